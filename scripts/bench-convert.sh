#!/usr/bin/env bash
# Conversion speed through Kavio's queue and job (script, session, progress
# report, the 100 ms poll) against the same ffmpeg command run directly: a
# 60-second clip to MP4 (the seven's and today's H.264 and AAC) and to AVI,
# and the MKV copy of a 1 GiB MP4 (no re-encoding: the disk's pace), Kavio
# and ffmpeg alternating, each round timed by wall clock. Prints each round
# and the median ratio per kind; the aim is 1.02 or less. Run by hand, not in
# CI; the 1 GiB file needs about 3 GiB free in the temporary folder.
#
#   scripts/bench-convert.sh [BUILD_DIR] [ROUNDS] [KIND...]
# KIND: the kind indices to measure (4, 7, 0, 9); all of them by default.
set -euo pipefail
# The options are words, never file patterns.
set -f
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-4}
only=" ${*:3} "

cmake --build "$build" --target convert_job >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The job's workspace goes into a private temporary folder of its own.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

ffmpeg -v error -f lavfi -i testsrc=size=640x360:rate=25:duration=60 -f lavfi -i sine=duration=60 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -f flv "$work/clip.flv"
# Whether a kind is to be measured.
wanted() { [ "$only" = "  " ] || [[ "$only" == *" $1 "* ]]; }

# About 1 GiB of MP4: a noisy picture kept nearly whole, looped by copying.
if wanted 9; then
  ffmpeg -v error -f lavfi -i "testsrc2=s=1280x720:r=25,noise=alls=40:allf=t" -f lavfi -i sine -t 8 \
    -c:v libx264 -preset ultrafast -qp 4 -pix_fmt yuv420p -c:a aac -shortest "$work/part.mp4"
  part=$(stat -c %s "$work/part.mp4")
  ffmpeg -v error -stream_loop $(( (1 << 30) / part )) -i "$work/part.mp4" -c copy "$work/big.mp4"
  rm -f "$work/part.mp4"
fi

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1 </dev/null; end=$(date +%s.%N); echo "$end - $start" | bc -l; }

# kind index, input, extension, the kind's options as the job passes them
# (no output is there, so neither replaces a file)
kinds=(
  "4 clip.flv mp4 -acodec mp2"
  "7 clip.flv mp4 -c:v libx264 -pix_fmt yuv420p -c:a aac -movflags +faststart -f mp4"
  "0 clip.flv avi -f avi -acodec libmp3lame -vcodec msmpeg4"
  "9 big.mp4 mkv -map 0 -map -0:s -map -0:d -c copy -f matroska"
)

for entry in "${kinds[@]}"; do
  read -r kind input ext options <<<"$entry"
  wanted "$kind" || continue
  echo "kind $kind, $input to $ext: round  ffmpeg (s)  Kavio (s)  ratio   (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  ratios=() directs=() kavios=()
  for round in $(seq "$rounds"); do
    # Each starts with the other's output on disk, not still being written
    # out; the two take turns at going first.
    direct() {
      sync
      # shellcheck disable=SC2086 # the options are words
      t_direct=$(seconds ffmpeg -i "$work/$input" $options "$work/direct.$ext")
    }
    kavio() {
      sync
      t_kavio=$(seconds "$build/tests/convert_job" "$work/$input" "$work/kavio.$ext" "$kind")
    }
    if (( round % 2 )); then direct; kavio; else kavio; direct; fi
    [ -s "$work/kavio.$ext" ] || { echo "Kavio's job made nothing" >&2; exit 1; }
    ratio=$(echo "$t_kavio / $t_direct" | bc -l)
    ratios+=("$ratio")
    directs+=("$t_direct")
    kavios+=("$t_kavio")
    printf "%5d  %10.3f  %9.3f  %5.3f\n" "$round" "$t_direct" "$t_kavio" "$ratio"
    rm -f "$work/direct.$ext" "$work/kavio.$ext"
  done
  median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
  # Whoever goes second in a round tends to be slower on a busy disk: an
  # even number of rounds evens that out.
  printf "kind %s: median ratio Kavio / ffmpeg: %.3f; medians %.3f s / %.3f s = %.3f\n" "$kind" \
    "$(median "${ratios[@]}")" "$(median "${kavios[@]}")" "$(median "${directs[@]}")" \
    "$(echo "$(median "${kavios[@]}") / $(median "${directs[@]}")" | bc -l)"
done
