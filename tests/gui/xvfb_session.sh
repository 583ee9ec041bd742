# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the tests that run the real program on a private Xvfb display:
# a scratch directory, clean-up of the program and the server, fail and poll,
# and start_xvfb, which exports DISPLAY and XDG_RUNTIME_DIR for the program.
work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; [ -f "$work/err" ] && sed 's/^/program stderr: /' "$work/err" >&2; exit 1; }

# Polls a command until it succeeds or about 20 s have passed.
poll() {
  for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

start_xvfb() {
  Xvfb -displayfd 3 -screen 0 800x760x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  poll test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  # The window remembers its choices; these runs must neither see nor change the user's.
  export XDG_CONFIG_HOME="$work/config"
  unset QT_QPA_PLATFORM
}
