#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The user service that watches a folder: systemd reads an instance of the
# template without a complaint, for a folder whose name has a space; an
# install goes where the user's manager looks, and one under a prefix of its
# own starts its own program.
#   service_test.sh UNIT_FILE BUILD_DIR CMAKE
# (Its Documentation= page is checked where it is installed:
# scripts/package-check; the real manager runs it in scripts/test-service.)
set -uo pipefail
unit=$(realpath "$1")
build=$2
cmake=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

verify() { # UNIT_FILE
  rm -rf "$work/units" && mkdir -p "$work/units"
  cp "$1" "$work/units/"
  instance="video-converter-watch@$(systemd-escape --path "$work/Videos/In coming").service"
  ln -s "$(basename "$1")" "$work/units/$instance"
  said=$(XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" \
    systemd-analyze --user verify --man=no "$work/units/$instance" 2>&1)
  status=$?
  if [ $status -ne 0 ] || [ -n "$said" ]; then
    echo "$said" >&2
    fail "systemd-analyze verify $instance ($1) exits $status"
  fi
  echo "ok: $instance verifies"
}
exec_start() { sed -n 's/^ExecStart=//p' "$1"; }

mkdir -p "$work/run" "$work/config" "$work/Videos/In coming"
verify "$unit"

# A prefix with a space: the unit names its program whole.
prefix="$work/my local"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install --prefix failed"
installed="$prefix/share/systemd/user/video-converter-watch@.service"
[ -f "$installed" ] || fail "no $installed"
[ ! -e "$prefix/lib/systemd" ] || fail "a unit under $prefix/lib, where no user manager looks"
[ "$(exec_start "$installed")" = "\"$prefix/bin/video-converter-cli\" --watch --notify \
\$VIDEO_CONVERTER_WATCH_OPTIONS -- %f" ] || fail "$installed starts $(exec_start "$installed")"
verify "$installed"

# The package's prefix: the bare name, where systemd looks under /usr.
DESTDIR="$work/package" "$cmake" --install "$build" --prefix /usr >/dev/null ||
  fail "cmake --install --prefix /usr failed"
installed="$work/package/usr/lib/systemd/user/video-converter-watch@.service"
[ -f "$installed" ] || fail "no $installed"
[[ $(exec_start "$installed") == "video-converter-cli --watch "* ]] ||
  fail "$installed starts $(exec_start "$installed")"
echo "ok: installed under a prefix of its own and under /usr"
