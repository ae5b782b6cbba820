#!/bin/bash
# Runs a window test program on a throw-away X server: Xvfb on a display it
# picks itself (-displayfd, so runs side by side never collide), 1280x1024
# in 24-bit colour, reachable only through its local socket. The program gets
# DISPLAY and QV_GUI_REAL_SCREEN=1 (testing/qvguitest.h) and its arguments;
# its exit code is this script's. Without Xvfb, or when the server does not
# come up, the test is skipped: exit code 77 and a line that says why.
#
#   qvxvfbrun.sh PROGRAM [ARGUMENTS...]
set -u

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIPPED: no X server for the real-screen test (Xvfb is not installed; scripts/install-deps installs it)"
  exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/qvxvfb.XXXXXX")"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb writes the display number it took, and a line feed, once it accepts
# connections; the read below waits for that line (or for the end of the
# pipe when the server gives up).
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
read -r -t 30 display <"$work/display"
if [ -z "$display" ]; then
  echo "SKIPPED: the X server for the real-screen test did not start:"
  sed 's/^/  /' "$work/xvfb.log"
  exit 77
fi

DISPLAY=":$display" QV_GUI_REAL_SCREEN=1 XDG_RUNTIME_DIR="$work" "$@"
