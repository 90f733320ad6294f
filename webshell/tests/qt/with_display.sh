#!/bin/sh
# Runs a command under its own virtual display, with trayer as the notification-area host.
# Usage: with_display.sh <program> [arguments...]
set -u
if [ -z "${WEBSHELL_IN_DISPLAY:-}" ]; then
  WEBSHELL_IN_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
tray_pid=""
if command -v trayer >/dev/null 2>&1; then
  trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 \
    >/dev/null 2>&1 &
  tray_pid=$!
  # Give the tray host a moment to claim the notification-area selection.
  sleep 0.5
fi
"$@"
status=$?
if [ -n "$tray_pid" ]; then kill "$tray_pid" 2>/dev/null; wait "$tray_pid" 2>/dev/null; fi
exit $status
