#!/usr/bin/env bash
# Many downloads at once in kavio-get: COUNT addresses, each a SIZE MiB file
# sent at RATE MiB a second from a local server (through it as the proxy),
# so that all of them transfer at the same time. Reports the peak resident
# memory, the time taken, and whether every file is whole. Runs with the
# soft open-file limit at 1024 (or SOFT_NOFILE) and the hard limit as it is.
# By hand, not in CI.
#
#   [SOFT_NOFILE=N] scripts/bench-many.sh [BUILD_DIR] [COUNT] [SIZE_MIB] [RATE_MIB_PER_S] [KAVIO_GET]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-1000}
size=${3:-4}
rate=${4:-1}
kavio_get=${5:-$build/cli/kavio-get}

cmake --build "$build" --target kavio-get serve_file >/dev/null

work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; rm -rf "$work"' EXIT
head -c $((size * 1024 * 1024)) /dev/urandom > "$work/clip.flv"

# The server needs a thread and a descriptor per connection.
ulimit -Sn "$(ulimit -Hn)"
coproc SERVER { "$build/tests/serve_file" "$work/clip.flv" "*" "$rate"; }
exec 3>&"${SERVER[1]}"
read -r port <&"${SERVER[0]}"

addresses=()
for i in $(seq "$count"); do addresses+=("http://www.jibjab.com/many/$i.flv"); done
# All of them at once: kavio-get lets only --jobs transfer at a time (an
# older one, given as KAVIO_GET, may not know the option and runs them all).
jobs=()
if "$kavio_get" --help 2>&1 | grep -q -- --jobs; then jobs=(--jobs "$count"); fi

(
  ulimit -Sn "${SOFT_NOFILE:-1024}"
  echo "open files: soft $(ulimit -Sn), hard $(ulimit -Hn)"
  http_proxy=http://127.0.0.1:$port /usr/bin/time -f "%M %e" -o "$work/time" \
    "$kavio_get" --dir "$work/out" "${jobs[@]}" "${addresses[@]}" > "$work/lines" || true
)
read -r peak_kb seconds < <(tail -n 1 "$work/time")
downloaded=$(grep -c $'\tdownloaded\t' "$work/lines" || true)
whole=0
for f in "$work"/out/*.flv; do cmp -s "$f" "$work/clip.flv" && whole=$((whole + 1)); done
echo "downloads: $count of $size MiB at $rate MiB/s each"
echo "downloaded: $downloaded, whole files: $whole"
grep -v $'\tdownloaded\t' "$work/lines" | cut -f2- | sort | uniq -c | head -5 || true
printf "peak resident memory: %d MB\n" $((peak_kb / 1024))
echo "time: $seconds s"
