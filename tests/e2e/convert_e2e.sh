#!/usr/bin/env bash
# The real program under Xvfb: a video downloaded from a local server is sent
# to the Converter tab by the list's Convert (Alt+C), MP4 is chosen and
# Convert pressed, all by the keyboard. The converter reads the video
# through a named pipe that the script feeds: half of it first, so the
# conversion is held midway for a screenshot of the gauge on any machine,
# then the rest; it finishes: a message box opens, the marker is gone and
# ffprobe reads an MP4 with H.264. Then a second conversion, its input held
# back, is left running while Kavio is told to end: Kavio exits, and the job,
# given its input, finishes by itself and removes its marker.
#
#   convert_e2e.sh KAVIO SERVE_FILE [SCREENSHOT.png]
set -euo pipefail
. "$(dirname "$0")/e2e_common.sh"
kavio=$1
serve_file=$2
shot=${3:-}

# What the script leaves running is ended with it: a feeder waiting for its
# release, a job waiting for its input.
after_cleanup() {
  if [ -n "${feeder:-}" ]; then kill "$feeder" 2>/dev/null || true; fi
  if [ -n "${job:-}" ]; then kill -KILL -- "-$job" 2>/dev/null || true; fi
}
begin_e2e
downloads=$work/videos/
store_downloads_folder "$downloads"
workspace=$XDG_RUNTIME_DIR/kavio/kavXtmp
output="$HOME/Documents/Kavio Converted Video/e2e video.mp4"

# Twenty seconds of Flash video, as a site would serve it.
ffmpeg -v error -f lavfi -i testsrc=size=640x360:rate=25:duration=20 -f lavfi -i sine=duration=20 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -f flv "$work/e2e.flv"
address=http://www.jibjab.com/e2e.flv
serve_video "$serve_file" "$work/e2e.flv" "$address"

start_kavio "$kavio"
# Download it, as the download test does.
add_video 'e2e video' "$address"
xdotool key ctrl+a Return
wait_for 30 cmp -s "$work/e2e.flv" "$downloads/e2e video.flv"

# The video goes on as a named pipe in the downloaded file's place.
source=$work/e2e-source.flv
size=$(stat -c %s "$downloads/e2e video.flv")
mv "$downloads/e2e video.flv" "$source"
mkfifo "$downloads/e2e video.flv" "$work/release"
# feed BYTES: into the pipe, once the converter opens it, the video's first
# BYTES, then a block at a time until the script makes $work/held (the
# converter reports only while it has something to convert), then, once the
# script writes a line to $work/release, the rest.
feed() {
  exec 5<"$source"
  {
    [ "$1" -eq 0 ] || dd bs="$1" count=1 iflag=fullblock status=none <&5
    until [ -e "$work/held" ]; do dd bs=4096 count=1 status=none <&5; sleep 0.1; done
    read -r _ < "$work/release"
    cat <&5
  } > "$downloads/e2e video.flv"
}
release() { echo go > "$work/release"; wait "$feeder"; feeder=; }
# How much of the video the feeder has taken from its file.
fed() { awk '$1 == "pos:" { print $2 }' "/proc/$feeder/fdinfo/5"; }
feed $((size * 2 / 5)) &
feeder=$!

# The list's Convert; the tab opens with the keyboard on its first field:
# Tab to the kinds, Down from AVI to MP4, Tab past the quality to Convert.
xdotool key alt+c
sleep 0.5  # at least that long for the tab to take the keyboard
xdotool key Tab Tab Tab Tab Down Tab Tab space
# The script is Kavio's child and leads the job's process group.
script_pid() { pgrep -P "$kavio_pid" -x sh; }
wait_for 10 script_pid
job=$(script_pid)

# Until the converter has reported a fifth of the clip; then its input stops
# short of the end, where it waits.
progressed() {
  local us
  us=$(grep '^out_time_us=' "$workspace/~tmp.prg" 2>/dev/null | tail -1 | cut -d= -f2)
  [ "${us:-0}" -ge 4000000 ] 2>/dev/null
}
wait_for 60 progressed
touch "$work/held"
[ "$(fed)" -lt "$size" ] || { echo "the converter had the whole video before it could be held" >&2; exit 1; }
! grep -q '^progress=end' "$workspace/~tmp.prg" || { echo "converted before it could be held" >&2; exit 1; }
sleep 1  # for the picture only: the gauge redraws on its next ticks
[ -n "$shot" ] && import -window root "${shot%.png}-progress.png"
release
rm "$work/held"

wait_for 60 xdotool search --onlyvisible --name '^Kavio ver\.1\.0\.3$'
sleep 0.5  # for the picture only
[ -n "$shot" ] && import -window root "$shot"
[ ! -e "$workspace/~tmp.cnv" ] || { echo "marker left behind" >&2; exit 1; }
codec=$(ffprobe -v error -select_streams v -show_entries stream=codec_name -of csv=p=0 "$output")
[ "$codec" = h264 ] || { echo "converted video holds '$codec'" >&2; exit 1; }
box=$(xdotool search --onlyvisible --name '^Kavio ver\.1\.0\.3$' | head -1)
xdotool windowfocus --sync "$box"
xdotool key Return
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Kavio ver\.1\.0\.3$'"
job=

# Again, and Kavio ends while the converter waits for its input.
rm -f "$output"
touch "$work/held"
feed 0 &
feeder=$!
xdotool windowfocus --sync "$main"
xdotool key space
wait_for 10 script_pid
job=$(script_pid)
kill -TERM "$kavio_pid"
wait_for 10 bash -c "! kill -0 $kavio_pid"
wait "$kavio_pid" || { echo "kavio exited with $?" >&2; exit 1; }
kavio_pid=
[ -e "$workspace/~tmp.cnv" ] && [ -L "$workspace/cnvrt" ] || { echo "the running job lost its files" >&2; exit 1; }
[ "$(fed)" -eq 0 ] || { echo "the second job was given its input too early" >&2; exit 1; }
release
wait_for 60 bash -c "[ ! -e '$workspace/~tmp.cnv' ]"
wait_for 10 bash -c "! kill -0 $job"
job=
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$output")
[ "$(echo "$seconds > 19.5" | bc -l)" = 1 ] || { echo "the job left alone made $seconds s" >&2; exit 1; }
echo "converted through the window; a job left running at exit made $seconds s of MP4"
