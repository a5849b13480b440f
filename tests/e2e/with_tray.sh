#!/usr/bin/env bash
# Runs a command on the current X display with a notification area (trayer)
# in place, and ends the tray afterwards. The command's status is the result.
#
#   with_tray.sh COMMAND [ARGS...]
set -euo pipefail
. "$(dirname "$0")/e2e_common.sh"

trayer --edge top --align right --widthtype request --height 32 --expand true --transparent false &
tray=$!
trap 'kill "$tray" 2>/dev/null; wait "$tray" 2>/dev/null || true' EXIT
wait_for 20 xdotool search --classname '^panel$'
"$@"
