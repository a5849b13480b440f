#!/usr/bin/env bash
# The real program under Xvfb, driven by the keyboard as a user would: Insert
# opens the Add dialog, a name and a page address are typed, Enter adds the
# row, Down selects it and Enter starts the download from a local server (the
# page address is a JibJab video address, fetched through the server as the
# proxy). Passes when the video is on disk whole and Kavio, told to end,
# exits cleanly.
#
#   download_e2e.sh KAVIO SERVE_FILE [SCREENSHOT.png]
set -euo pipefail
. "$(dirname "$0")/e2e_common.sh"
kavio=$1
serve_file=$2
shot=${3:-}

begin_e2e
downloads=$work/videos/
store_downloads_folder "$downloads"

# A 24 MiB video, sent at 8 MiB/s so that the row shows its progress.
head -c $((24 * 1024 * 1024)) /dev/urandom > "$work/e2e.flv"
address=http://www.jibjab.com/e2e.flv
serve_video "$serve_file" "$work/e2e.flv" "$address" 8

start_kavio "$kavio"
add_video 'e2e video' "$address"
# The list has the keyboard: Select All (Ctrl+A) takes the one row, Enter starts it.
xdotool key ctrl+a Return
wait_for 10 test -s "$downloads/e2e video.flv"
sleep 1  # for the picture only
[ -n "$shot" ] && import -window root "${shot%.png}-progress.png"
wait_for 60 cmp -s "$work/e2e.flv" "$downloads/e2e video.flv"
sleep 0.5  # for the picture only
[ -n "$shot" ] && import -window root "$shot"

# The desktop's way to end a program at log-out.
kill -TERM "$kavio_pid"
wait_for 10 bash -c "! kill -0 $kavio_pid"
wait "$kavio_pid"
status=$?
kavio_pid=
[ "$status" -eq 0 ] || { echo "kavio exited with $status" >&2; exit 1; }
[ ! -e "$XDG_RUNTIME_DIR/kavio/kavXtmp" ] || { echo "workspace left behind" >&2; exit 1; }
echo "downloaded through the window: $(stat -c %s "$downloads/e2e video.flv") bytes"
