#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program started with files, on a private Xvfb display: two files
# show the list of files; a name that is no file is named in one error box;
# one file shows no list, exactly as if it had been browsed.
#   file_arguments_test.sh PROGRAM X11_DRIVER
set -euo pipefail
program=$(realpath "$1")
driver=$(realpath "$2")

source "$(dirname "$0")/xvfb_session.sh"
start_xvfb

mkdir "$work/cwd"
for name in a.mp4 -b.mp4; do
  ffmpeg -v error -nostdin -f lavfi -i testsrc2=s=320x240:d=0.2 -pix_fmt yuv420p "file:$work/cwd/$name"
done

title="Video Converter"
# The colour of a point in the spare space between Cancel and the bar, as #RRGGBB.
spare_pixel() {
  read -r x y _ _ < <("$driver" geometry "$title")
  import -window root -crop "1x1+$((x + 225))+$((y + 630))" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -n1
}
window_colour="#1C1F26"
quit() {
  "$driver" close "$title"
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  local status=0
  wait "$app_pid" || status=$?
  app_pid=
  [ "$status" -eq 0 ] || fail "exit status $status"
}

# Two files, one of them named with a leading "-", and one that is not there.
(cd "$work/cwd" && exec "$program" a.mp4 -- -b.mp4 missing.mp4 >"$work/out" 2>"$work/err") &
app_pid=$!
"$driver" wait "$title" 20 || fail "no window appeared"
"$driver" wait "Error" 20 || fail "no box named the missing file"
"$driver" close "Error"
poll test "$(spare_pixel)" != "$window_colour" || fail "no list of files shown ($(spare_pixel))"
quit

# One file: the window as if it had been browsed, no list, no box.
(cd "$work/cwd" && exec "$program" a.mp4 >"$work/out" 2>"$work/err") &
app_pid=$!
"$driver" wait "$title" 20 || fail "no window appeared"
poll test "$(spare_pixel)" = "$window_colour" || fail "one file showed a list ($(spare_pixel))"
"$driver" wait "Error" 1 && fail "a box appeared for one existing file"
quit
echo "ok: files given to the program fill the window"
