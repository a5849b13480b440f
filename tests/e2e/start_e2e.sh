#!/usr/bin/env bash
# The real program under Xvfb: its window opens with its caption and tabs
# (seen in a screenshot), and a second start shows "The Kavio is running yet!"
# in a box, ends when it is answered, and leaves the first one running.
#
#   start_e2e.sh KAVIO [SCREENSHOT.png]
set -euo pipefail
. "$(dirname "$0")/e2e_common.sh"
kavio=$1
shot=${2:-}

work=$(mktemp -d)
cleanup() {
  for pid in ${first:-} ${second:-}; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
use_throwaway_home "$work"
export QT_QPA_PLATFORM=xcb


"$kavio" &
first=$!
wait_for 20 xdotool search --onlyvisible --name '^Kavio - Flash Video To Desktop Software$'
[ -n "$shot" ] && import -window root "$shot"

"$kavio" &
second=$!
# The second start's box, titled with the application title.
wait_for 20 xdotool search --onlyvisible --name '^Kavio ver\.1\.0\.3$'
box=$(xdotool search --onlyvisible --name '^Kavio ver\.1\.0\.3$' | head -1)
[ "$(xdotool search --onlyvisible --name '^Kavio - Flash Video To Desktop Software$' | wc -l)" -eq 1 ]
[ -n "$shot" ] && import -window root "${shot%.png}-second.png"
xdotool windowfocus --sync "$box"
xdotool key Return
wait_for 10 bash -c "! kill -0 $second"
wait "$second"
second=
kill -0 "$first"  # the first one runs on
echo "one window, and the second start refused"
