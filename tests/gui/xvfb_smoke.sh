#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the real program on a private Xvfb display from a foreign working
# directory: the window must appear with its icon in the dark theme, turn light
# when the switch is clicked, and end with status 0 when closed like a window
# manager closes it. With a third argument, the two screenshots are kept there.
#   xvfb_smoke.sh PROGRAM X11_DRIVER [SCREENSHOT_DIR]
set -euo pipefail
program=$(realpath "$1")
driver=$(realpath "$2")
shots=${3:+$(realpath "$3")}

source "$(dirname "$0")/xvfb_session.sh"
start_xvfb

mkdir "$work/cwd"
(cd "$work/cwd" && exec "$program" >"$work/out" 2>"$work/err") &
app_pid=$!

title="Video Converter"
"$driver" wait "$title" 20 || fail "no window appeared"
read -r x y w h < <("$driver" geometry "$title")
[ "$w $h" = "450 700" ] || fail "window is ${w}x${h}, not 450x700"
[ -n "$("$driver" icon "$title")" ] || fail "the window has no icon"

# The colour on screen at a blank point of the window, as #RRGGBB.
pixel() { import -window root -crop "1x1+$((x + 3))+$((y + 300))" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -n1; }
shows() { [ "$(pixel)" = "$1" ]; }

poll shows "#1C1F26" || fail "dark window colour not shown (got $(pixel))"
[ -n "$shots" ] && import -window root -crop "${w}x${h}+${x}+${y}" +repage "$shots/window-dark.png"

"$driver" click "$title" 30 23   # the Dark Mode switch
poll shows "#F4F5F7" || fail "light window colour not shown after the switch (got $(pixel))"
[ -n "$shots" ] && import -window root -crop "${w}x${h}+${x}+${y}" +repage "$shots/window-light.png"

"$driver" close "$title"
status=0
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "program still runs 10 s after the window was closed"
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q . "$work/err" && fail "unexpected output on standard error"
echo "ok: window shown dark and light, closed with status 0"
