#!/usr/bin/env bash
# The real program under Xvfb: a video downloaded from a local server is sent
# to the Converter tab by the list's Convert (Alt+C), MP4 is chosen and
# Convert pressed, all by the keyboard. The converter is held part-way (its
# process group stopped and let on in short bursts) for a screenshot of the
# gauge, then finishes: a message box opens, the marker is gone and ffprobe
# reads an MP4 with H.264. Then a second conversion is left running while
# Kavio is told to end: Kavio exits, and the job finishes by itself and
# removes its marker.
#
#   convert_e2e.sh KAVIO SERVE_FILE [SCREENSHOT.png]
set -euo pipefail
. "$(dirname "$0")/e2e_common.sh"
kavio=$1
serve_file=$2
shot=${3:-}

# A conversion held part-way is let go before Kavio ends, and ended after it.
before_cleanup() { if [ -n "${job:-}" ]; then kill -CONT -- "-$job" 2>/dev/null || true; fi; }
after_cleanup() { if [ -n "${job:-}" ]; then kill -KILL -- "-$job" 2>/dev/null || true; fi; }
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

# The list's Convert; the tab opens with the keyboard on its first field:
# Tab to the kinds, Down from AVI to MP4, Tab past the quality to Convert.
xdotool key alt+c
sleep 0.5
xdotool key Tab Tab Tab Tab Down Tab Tab space

# The script is Kavio's child and leads the job's process group.
script_pid() { pgrep -P "$kavio_pid" -x sh; }
wait_for 10 script_pid
job=$(script_pid)
kill -STOP -- "-$job"
# On in bursts until the converter has reported a tenth of the clip, not the
# end. A burst starts at a few milliseconds and grows only while nothing is
# reported, so that a fast machine does not convert the whole clip in one;
# the converter reports by the clock, which runs on while it is held.
progressed() {
  local us
  us=$(grep '^out_time_us=' "$workspace/~tmp.prg" 2>/dev/null | tail -1 | cut -d= -f2)
  [ "${us:-0}" -ge 2000000 ] 2>/dev/null
}
burst=0.002
for round in $(seq 400); do
  progressed && break
  kill -CONT -- "-$job"; sleep "$burst"; kill -STOP -- "-$job"
  sleep 0.05
  if [ $((round % 15)) -eq 0 ] && [ "$(echo "$burst < 0.2" | bc -l)" = 1 ]; then
    burst=$(echo "$burst * 2" | bc -l)
  fi
done
progressed || { echo "the converter reported no progress" >&2; exit 1; }
! grep -q '^progress=end' "$workspace/~tmp.prg" || { echo "converted before it could be held" >&2; exit 1; }
sleep 1  # a few timer ticks
[ -n "$shot" ] && import -window root "${shot%.png}-progress.png"
kill -CONT -- "-$job"

wait_for 60 xdotool search --onlyvisible --name '^Kavio ver\.1\.0\.3$'
sleep 0.5
[ -n "$shot" ] && import -window root "$shot"
[ ! -e "$workspace/~tmp.cnv" ] || { echo "marker left behind" >&2; exit 1; }
codec=$(ffprobe -v error -select_streams v -show_entries stream=codec_name -of csv=p=0 "$output")
[ "$codec" = h264 ] || { echo "converted video holds '$codec'" >&2; exit 1; }
box=$(xdotool search --onlyvisible --name '^Kavio ver\.1\.0\.3$' | head -1)
xdotool windowfocus --sync "$box"
xdotool key Return
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Kavio ver\.1\.0\.3$'"

# Again, and Kavio ends while the converter runs.
rm -f "$output"
xdotool windowfocus --sync "$main"
xdotool key space
wait_for 10 script_pid
job=$(script_pid)
kill -STOP -- "-$job"
kill -TERM "$kavio_pid"
wait_for 10 bash -c "! kill -0 $kavio_pid"
wait "$kavio_pid" || { echo "kavio exited with $?" >&2; exit 1; }
kavio_pid=
[ -e "$workspace/~tmp.cnv" ] && [ -L "$workspace/cnvrt" ] || { echo "the running job lost its files" >&2; exit 1; }
kill -CONT -- "-$job"
wait_for 60 bash -c "[ ! -e '$workspace/~tmp.cnv' ]"
wait_for 10 bash -c "! kill -0 $job"
job=
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$output")
[ "$(echo "$seconds > 19.5" | bc -l)" = 1 ] || { echo "the job left alone made $seconds s" >&2; exit 1; }
echo "converted through the window; a job left running at exit made $seconds s of MP4"
