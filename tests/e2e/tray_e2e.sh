#!/usr/bin/env bash
# The real program with a real notification area (run by with_tray.sh under
# Xvfb): its icon appears in the tray, a click on it hides the window and
# another shows it again, and the icon menu's Exit ends Kavio with its
# workspace removed. Screenshots of the tray menu go beside the first one.
#
#   tray_e2e.sh KAVIO [SCREENSHOT.png]
set -euo pipefail
. "$(dirname "$0")/e2e_common.sh"
kavio=$1
shot=${2:-}

begin_e2e
export QT_QPA_PLATFORM=xcb
caption='^Kavio - Flash Video To Desktop Software$'
workspace="$XDG_RUNTIME_DIR/kavio/kavXtmp"

# Kavio's windows docked in the tray's panel.
icon_window() {
  local panel
  panel=$(xdotool search --classname '^panel$' | head -1)
  xwininfo -tree -id "$panel" | awk '/\("kavio" / {print $1; exit}'
}
icon_shown() { [ -n "$(icon_window)" ]; }
window_shown() { xdotool search --onlyvisible --name "$caption" >/dev/null; }
window_hidden() { ! window_shown; }
# Kavio's pop-up menu: a shown window of its own, neither the icon nor the main window.
menu_shown() {
  local icon main
  icon=$(printf '%d' "$(icon_window)")
  main=$(xdotool search --name "$caption" | head -1)
  xdotool search --onlyvisible --classname '^kavio$' | grep -vx -e "$icon" -e "$main" >/dev/null
}
click_icon() {
  xdotool mousemove --window "$(icon_window)" 8 8 click "$1"
}

"$kavio" &
kavio_pid=$!
wait_for 20 window_shown
wait_for 20 icon_shown
[ -d "$workspace" ]
[ -n "$shot" ] && import -window root "$shot"

# A click hides the window; the next, after the double-click time, shows it.
click_icon 1
wait_for 10 window_hidden
kill -0 "$kavio_pid"
sleep 1  # at least the double-click time
click_icon 1
wait_for 10 window_shown
sleep 1  # at least the double-click time
click_icon 1
wait_for 10 window_hidden

# A right click opens the icon's menu at the pointer; Up takes its last
# entry, Exit, and Enter chooses it. Nothing runs: no question.
click_icon 3
wait_for 10 menu_shown
[ -n "$shot" ] && import -window root "${shot%.png}-menu.png"
xdotool key Up
sleep 0.3  # for the picture only
[ -n "$shot" ] && import -window root "${shot%.png}-menu-exit.png"
xdotool key Return
wait_for 20 bash -c "! kill -0 $kavio_pid"
status=0
wait "$kavio_pid" || status=$?
kavio_pid=
[ "$status" -eq 0 ] || { echo "Kavio ended with $status" >&2; exit 1; }
[ ! -e "$workspace" ] || { echo "the workspace is left: $(ls -A "$workspace")" >&2; exit 1; }
echo "icon shown, window hidden and shown by clicks, Exit from the icon's menu ended Kavio cleanly"
