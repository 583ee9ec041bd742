#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the documentation's screenshots of a conversion on a private Xvfb display.
#   tests/gui/screenshots.sh BUILD_DIR [OUTPUT_DIR]    (OUTPUT_DIR defaults to docs/)
# In another language: LANG=de_DE.UTF-8 VC_SCREENSHOT_TESTS=gui_i18n_tests (with
# VC_LOCALEDIR=BUILD_DIR/locale) and VC_SCREENSHOTS='I18nTest.DISABLED_*'.
set -euo pipefail
build=$(realpath "$1")
out=$(realpath "${2:-$(dirname "$0")/../../docs}")
work=$(mktemp -d)
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 800x760x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb VC_SCREENSHOT_DIR="$out"
export XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work/config"
"$build/tests/gui/${VC_SCREENSHOT_TESTS:-gui_tests}" --gtest_filter="${VC_SCREENSHOTS:-Screenshots.*}" --gtest_also_run_disabled_tests
