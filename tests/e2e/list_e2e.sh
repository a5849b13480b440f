#!/usr/bin/env bash
# The real program under Xvfb, twice with the same home. First run: Load
# list... (Ctrl+O), a file name typed into the picker and Enter add three
# rows, and no message follows; the first row downloads from a throttled
# local server and the line beside the gauge shows its pace and time left
# (screenshot); Kavio is then ended. Second run: the three rows come back,
# the one that was downloading stopped with its count (screenshot), and the
# list is kept as it was when Kavio ends again.
#
#   list_e2e.sh KAVIO SERVE_FILE [SCREENSHOT.png]
set -euo pipefail
. "$(dirname "$0")/e2e_common.sh"
kavio=$1
serve_file=$2
shot=${3:-}

begin_e2e
downloads=$work/videos/
store_downloads_folder "$downloads"
list_file=$XDG_DATA_HOME/Quillmere/Kavio/download-list.json
box_title='^Kavio ver\.1\.0\.3$'

# A 16 MiB video sent at 1 MiB/s, far longer than the run lasts.
head -c $((16 * 1024 * 1024)) /dev/urandom > "$work/e2e.flv"
address=http://www.jibjab.com/e2e.flv
serve_video "$serve_file" "$work/e2e.flv" "$address" 1

printf '%s\n' "$address" http://www.jibjab.com/second.flv 'http://www.youtube.com/watch?v=third' > "$work/links.txt"

# The list file's rows: name, received, downloaded, started per line.
kept_rows() {
  python3 - "$list_file" <<'EOF'
import json, sys
for item in json.load(open(sys.argv[1]))["items"]:
    print(item["url"], item["received"], item["downloaded"], item["started"])
EOF
}

end_kavio() {
  kill -TERM "$kavio_pid"
  wait_for 10 bash -c "! kill -0 $kavio_pid"
  local status=0
  wait "$kavio_pid" || status=$?
  kavio_pid=
  [ "$status" -eq 0 ] || { echo "kavio exited with $status" >&2; exit 1; }
}

# --- first run ---
# The picker opens in the folder Kavio was started from.
start_kavio "$kavio" "$work"
xdotool key --window "$main" ctrl+o
wait_for 10 xdotool search --onlyvisible --name '^Open'
picker=$(xdotool search --onlyvisible --name '^Open' | head -1)
xdotool windowfocus --sync "$picker"
sleep 0.5  # at least that long for the picker to take the keyboard
xdotool type --delay 20 links.txt
# Enter is let go only once the picker has closed and the main window has
# the focus again, as a desktop gives it back: its release comes to the list.
xdotool keydown Return
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Open'"
xdotool windowfocus --sync "$main"
xdotool keyup Return
wait_for 10 test -s "$list_file"
wait_for 10 bash -c "[ \"\$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))[\"items\"]))' '$list_file')\" = 3 ]"
# The Enter that took the file must not come back as the Download command.
# Kavio takes its keys in order: once the Insert after it has opened the Add
# dialog, the Enter's box would have come, and would have taken the Insert.
xdotool key --window "$main" Insert
add_or_box() { xdotool search --onlyvisible --name '^Kavio - Add$' || xdotool search --onlyvisible --name "$box_title"; }
wait_for 10 add_or_box
if xdotool search --onlyvisible --name "$box_title" >/dev/null 2>&1; then
  [ -n "$shot" ] && import -window root "${shot%.png}-leak.png"
  echo "a message box followed the picker's Enter" >&2
  exit 1
fi
add=$(xdotool search --onlyvisible --name '^Kavio - Add$' | head -1)
xdotool windowfocus --sync "$add"
xdotool key Escape
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Kavio - Add$'"

xdotool windowfocus --sync "$main"
# Down and Up leave the first row selected, wherever the cursor was; Enter starts it.
xdotool key Down Up Return
wait_for 20 bash -c "f=\$(ls '$downloads'*.flv 2>/dev/null | head -1); [ -n \"\$f\" ] && [ \$(stat -c %s \"\$f\") -gt 2097152 ]"
sleep 1.5  # for the picture only: a pace needs a second of the transfer
[ -n "$shot" ] && import -window root "${shot%.png}-speed.png"
end_kavio

first_rows=$(kept_rows)
echo "kept after the first run:"; echo "$first_rows"
[ "$(echo "$first_rows" | wc -l)" -eq 3 ] || { echo "three rows expected" >&2; exit 1; }
read -r url received downloaded started <<<"$(echo "$first_rows" | head -1)"
[ "$url" = "$address" ] && [ "$received" -gt 2097152 ] && [ "$downloaded" = False ] && [ "$started" = True ] ||
  { echo "the downloading row was not kept with its count" >&2; exit 1; }
partial=$(ls "$downloads"*.flv)
partial_size=$(stat -c %s "$partial")

# --- second run ---
start_kavio "$kavio" "$work"
sleep 1  # for the picture only
[ -n "$shot" ] && import -window root "${shot%.png}-restarted.png"
end_kavio
[ "$(kept_rows)" = "$first_rows" ] || { echo "the list did not come back as it was:"; kept_rows; exit 1; } >&2
[ "$(stat -c %s "$partial")" -eq "$partial_size" ] || { echo "the partial file changed" >&2; exit 1; }
echo "three rows came back; the one downloading at $partial_size bytes stopped there"
