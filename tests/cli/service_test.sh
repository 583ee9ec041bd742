#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The user service that watches a folder: systemd reads an instance of the
# template without a complaint, for a folder whose name has a space.
#   service_test.sh UNIT_FILE
# (Its Documentation= page is checked where it is installed: scripts/package-check.)
set -uo pipefail
unit=$(realpath "$1")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/config" "$work/units" "$work/Videos/In coming"
cp "$unit" "$work/units/"
instance="video-converter-watch@$(systemd-escape --path "$work/Videos/In coming").service"
ln -s "$(basename "$unit")" "$work/units/$instance"

said=$(XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" \
  systemd-analyze --user verify --man=no "$work/units/$instance" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$said" ]; then
  echo "FAIL: systemd-analyze verify $instance exits $status:" >&2
  echo "$said" >&2
  exit 1
fi
echo "ok: $instance verifies"
