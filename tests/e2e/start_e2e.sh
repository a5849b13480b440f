#!/usr/bin/env bash
# The real program under Xvfb: its window opens with its caption and tabs
# (seen in a screenshot), and a second start shows "The Kavio is running yet!"
# in a box, ends when it is answered, and leaves the first one running.
#
#   start_e2e.sh KAVIO [SCREENSHOT.png]
set -euo pipefail
kavio=$1
shot=${2:-}

work=$(mktemp -d)
cleanup() {
  for pid in ${first:-} ${second:-}; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb
mkdir -p "$HOME" "$TMPDIR" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || { echo "timed out: $*" >&2; return 1; }
    sleep 0.2
  done
}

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
