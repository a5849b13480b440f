#!/usr/bin/env bash
# Stream download speed of kavio-get against running ffmpeg on the stream
# directly: a 200-segment HLS stream from a loopback server, segments of
# SEGMENT seconds (4 by default, a usual length; with 1-second segments the
# whole copy takes a third of a second on loopback, and kavio-get's fixed
# start of about 25 ms - its own start, the page and the playlist it reads
# before ffmpeg starts - weighs 7 %). kavio-get takes its whole road: the video page, the generic rule's
# search, the playlist, then ffmpeg copying into an MP4. Kavio's workers, and
# so their ffmpeg, run 10 notches nicer than the window; the direct ffmpeg is
# run as nice, so that a busy machine weighs on both alike. Run by hand, not
# in CI.
#
#   scripts/bench-hls.sh [BUILD_DIR] [ROUNDS] [SEGMENT]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-3}
segment=${3:-4}

cmake --build "$build" --target kavio-get >/dev/null

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/site/stream"
echo "making the stream..."
length=$((200 * segment))
ffmpeg -v error -nostdin -f lavfi -i testsrc=size=1280x720:rate=25:duration=$length \
  -f lavfi -i sine=frequency=440:duration=$length -c:v libx264 -preset ultrafast -g 25 -keyint_min 25 \
  -sc_threshold 0 -b:v 5000k -c:a aac -f hls -hls_time "$segment" -hls_playlist_type vod \
  -hls_segment_filename "$work/site/stream/%03d.ts" "$work/site/stream/index.m3u8"
segments=$(grep -c '\.ts$' "$work/site/stream/index.m3u8")
echo '<html><body><video controls src="stream/index.m3u8"></video></body></html>' > "$work/site/page.html"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/page.html" && break; sleep 0.1; done
base=http://127.0.0.1:$port

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
duration() { ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1"; }

echo "$segments segments of $(du -sh "$work/site/stream" | cut -f1)"
echo "round  ffmpeg -c copy (s)  kavio-get (s)  ratio"
ratios=()
for round in $(seq "$rounds"); do
  rm -rf "$work/direct.mp4" "$work/out"
  t_ffmpeg=$(seconds nice -n 10 ffmpeg -v error -nostdin -y -i "$base/stream/index.m3u8" -c copy "$work/direct.mp4")
  t_kavio=$(seconds env -u http_proxy -u https_proxy "$build/cli/kavio-get" --dir "$work/out" --name got "$base/page.html")
  [ -f "$work/out/got.mp4" ] || { echo "kavio-get made no MP4" >&2; exit 1; }
  d_direct=$(duration "$work/direct.mp4"); d_kavio=$(duration "$work/out/got.mp4")
  echo "$d_direct $d_kavio" | awk '{ if ($1 - $2 > 0.5 || $2 - $1 > 0.5) exit 1 }' ||
    { echo "durations differ: ffmpeg $d_direct s, kavio-get $d_kavio s" >&2; exit 1; }
  ratio=$(echo "$t_kavio / $t_ffmpeg" | bc -l)
  ratios+=("$ratio")
  printf "%5d  %18.3f  %13.3f  %5.3f\n" "$round" "$t_ffmpeg" "$t_kavio" "$ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
printf "median ratio kavio-get / ffmpeg: %.3f\n" "$median"
