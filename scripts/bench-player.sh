#!/usr/bin/env bash
# How soon a 100 MB video plays after the play request (the aim: within half
# a second), and how late the window's 100 ms timer ticks while the file is
# placed in its slot (the aim: never more than 50 ms). An FLV from the
# workspace's file system (placed by a hard link) and from /dev/shm, a
# different file system (placed by a copy), and an MP4 (H.264, AAC) from the
# workspace's file system. Runs the real window under Xvfb.
# Run by hand, not in CI.
#
#   scripts/bench-player.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-4}
cmake --build "$build" --target player_start >/dev/null

work=$(mktemp -d)
shm=
trap 'rm -rf "$work" ${shm:+"$shm"}' EXIT
video=$work/big.flv
# About 100 MB: a noisy picture keeps the bit rate high.
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=s=640x360:r=25,noise=alls=40:allf=t" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 13 \
  -c:v flv -q:v 2 -c:a libmp3lame -ar 44100 "$video"
mp4=$work/big.mp4
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=s=1280x720:r=25,noise=alls=40:allf=t" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 13 \
  -c:v libx264 -preset ultrafast -b:v 60M -maxrate 60M -bufsize 60M -pix_fmt yuv420p -c:a aac "$mp4"

# The benchmark runs in a throw-away home. The graphics driver keeps the
# shaders it compiled in its cache, as it does in a user's home after the
# first run on a machine: the first pass below starts with that cache empty
# (the first run ever on the machine), the others with it filled.
export MESA_SHADER_CACHE_DIR=$work/shader-cache
run() { xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb "$build/tests/player_start" "$1" "$runs" 2>/dev/null; }

echo "== on the workspace's file system, the graphics driver's shader cache empty"
run "$video"
echo "== on the workspace's file system"
run "$video"
echo "== an MP4 on the workspace's file system"
run "$mp4"
if [ -d /dev/shm ]; then
  shm=$(mktemp -d /dev/shm/kavio-bench-XXXXXX)
  cp "$video" "$shm/big.flv"
  echo "== on another file system"
  run "$shm/big.flv"
fi
