#!/usr/bin/env bash
# Conversion speed of Kavio's job (script, session, progress report, the
# 100 ms poll) against the same ffmpeg command run directly: a 60-second
# clip to MP4 and to AVI, the two alternating, each round timed by wall
# clock. Prints each round and the median ratio per kind; the aim is 1.02 or
# less. Run by hand, not in CI.
#
#   scripts/bench-convert.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-3}

cmake --build "$build" --target convert_job >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The job's workspace goes into a private temporary folder of its own.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

ffmpeg -v error -f lavfi -i testsrc=size=640x360:rate=25:duration=60 -f lavfi -i sine=duration=60 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -f flv "$work/clip.flv"

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1 </dev/null; end=$(date +%s.%N); echo "$end - $start" | bc -l; }

# kind index, extension, the kind's options as the job passes them (no
# output is there, so neither replaces a file)
kinds=(
  "4 mp4 -acodec mp2"
  "0 avi -f avi -acodec libmp3lame -vcodec msmpeg4"
)

for entry in "${kinds[@]}"; do
  read -r kind ext options <<<"$entry"
  echo "$ext: round  ffmpeg (s)  Kavio (s)  ratio"
  ratios=()
  for round in $(seq "$rounds"); do
    # shellcheck disable=SC2086 # the options are words
    t_direct=$(seconds ffmpeg -i "$work/clip.flv" $options "$work/direct.$ext")
    t_kavio=$(seconds "$build/tests/convert_job" "$work/clip.flv" "$work/kavio.$ext" "$kind")
    [ -s "$work/kavio.$ext" ] || { echo "Kavio's job made nothing" >&2; exit 1; }
    ratio=$(echo "$t_kavio / $t_direct" | bc -l)
    ratios+=("$ratio")
    printf "%5d  %10.3f  %9.3f  %5.3f\n" "$round" "$t_direct" "$t_kavio" "$ratio"
    rm -f "$work/direct.$ext" "$work/kavio.$ext"
  done
  median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf "%s: median ratio Kavio / ffmpeg: %.3f\n" "$ext" "$median"
done
