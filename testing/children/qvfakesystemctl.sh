#!/bin/sh
# A stand-in for systemctl in tests of the systemd service manager: appends
# its arguments as one line to $QV_FAKE_SYSTEMCTL_LOG. A unit counts as
# active while the file $QV_FAKE_SYSTEMCTL_LOG.active exists: "start" makes
# it, "stop" removes it, "is-active" answers 0 or 3 by it.
echo "$*" >>"$QV_FAKE_SYSTEMCTL_LOG"
case "$1" in
  is-active) [ -e "$QV_FAKE_SYSTEMCTL_LOG.active" ] && exit 0 || exit 3 ;;
  start) : >"$QV_FAKE_SYSTEMCTL_LOG.active" ;;
  stop) rm -f "$QV_FAKE_SYSTEMCTL_LOG.active" ;;
esac
exit 0
