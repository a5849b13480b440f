#!/usr/bin/env bash
# The real program under Xvfb (with a window manager when one is installed):
# started with two page addresses it opens with their rows; a second start
# hands over to it and ends without a window or a box, one address opening
# the running one's Add dialog filled in (seen in a screenshot), while a
# second start that cannot reach the first shows "The Kavio is running yet!"
# in a box, ends when it is answered, and leaves the first one running.
#
#   start_e2e.sh KAVIO [SCREENSHOT.png]
set -euo pipefail
. "$(dirname "$0")/e2e_common.sh"
kavio=$1
shot=${2:-}

work=$(mktemp -d)
cleanup() {
  for pid in ${first:-} ${second:-} ${wm:-}; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
use_throwaway_home "$work"
export QT_QPA_PLATFORM=xcb
store_downloads_folder "$work/videos"
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 & wm=$!
  # Kavio's window is made once the window manager manages the screen.
  wait_for 10 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"
fi
caption='^Kavio - Flash Video To Desktop Software$'
list="$XDG_DATA_HOME/Quillmere/Kavio/download-list.json"
socket="$XDG_RUNTIME_DIR/kavio-hand-off/socket"

# Not running: Kavio starts with the addresses, added as list lines are.
"$kavio" https://www.youtube.com/watch?v=a1 https://www.youtube.com/watch?v=b2 not-an-address &
first=$!
wait_for 20 xdotool search --onlyvisible --name "$caption"
[ -n "$shot" ] && import -window root "$shot"
wait_for 10 grep -q 'watch?v=b2' "$list"
grep -q 'watch?v=a1' "$list"

# Running: a second start with nothing hands over and ends, no box, one window.
timeout 60 "$kavio"

# One address opens the running Kavio's Add dialog with it. The running one
# takes hand-offs in order: with this one's dialog open, whatever the start
# before made it show is there.
timeout 60 "$kavio" http://video.example/page.html
wait_for 20 xdotool search --onlyvisible --name '^Kavio - Add$'
[ "$(xdotool search --onlyvisible --name "$caption" | wc -l)" -eq 1 ]
if xdotool search --onlyvisible --name '^Kavio ver\.1\.0\.3$' >/dev/null; then echo "a box came" >&2; exit 1; fi
add=$(xdotool search --onlyvisible --name '^Kavio - Add$' | head -1)
[ -n "$shot" ] && import -window root "${shot%.png}-hand-off.png"
xdotool windowfocus --sync "$add"
xdotool key Escape
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Kavio - Add$'"

# A start that cannot reach the running Kavio says that it runs.
mv "$socket" "$socket.away"
"$kavio" &
second=$!
# The second start's box, titled with the application title.
wait_for 20 xdotool search --onlyvisible --name '^Kavio ver\.1\.0\.3$'
box=$(xdotool search --onlyvisible --name '^Kavio ver\.1\.0\.3$' | head -1)
[ "$(xdotool search --onlyvisible --name "$caption" | wc -l)" -eq 1 ]
[ -n "$shot" ] && import -window root "${shot%.png}-second.png"
xdotool windowfocus --sync "$box"
xdotool key Return
wait_for 10 bash -c "! kill -0 $second"
wait "$second"
second=
kill -0 "$first"  # the first one runs on
echo "started with its addresses, handed over to while running, and a start that cannot reach it refused"
