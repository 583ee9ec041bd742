#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# --version and --help of the window's program answer and end with status 0
# where no window can open: no display, and Qt told to use X11.
#   command_line_test.sh PROGRAM VERSION
set -uo pipefail
program=$1
version=$2
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; sed 's/^/  stderr: /' "$err" >&2; failures=$((failures + 1)); }

run() {
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" "$@" >"$out" 2>"$err"
}

run --version
status=$?
[ "$status" -eq 0 ] || fail "--version ended with status $status"
[ "$(cat "$out")" = "video-converter $version" ] || fail "--version printed '$(cat "$out")'"
[ -s "$err" ] && fail "--version wrote to standard error"

for option in --help -h; do
    run "$option"
    status=$?
    [ "$status" -eq 0 ] || fail "$option ended with status $status"
    grep -q "^Usage: video-converter " "$out" || fail "$option printed no usage line"
    grep -q -- '--version' "$out" || fail "$option does not mention --version"
    [ -s "$err" ] && fail "$option wrote to standard error"
done

[ "$failures" -eq 0 ] || exit 1
echo "ok: --version and --help answer without a display"
