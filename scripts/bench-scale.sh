#!/usr/bin/env bash
# Kavio at scale, run by hand (not in CI), with the soft open-file limit at
# 1,024 and the hard one left as it is:
#  - kavio-get downloading 1,000 addresses of a local server at once, with
#    the default --jobs and with --jobs 1000: time, peak resident memory,
#    how many files are whole;
#  - the window's commands (tests/bench/window_scale.cpp): a list file of
#    100,000 addresses loaded, 2,000 rows started at once, and a list file
#    of 1,000 addresses all started: timer lateness, ticks missed, peak
#    resident memory, files whole.
#
#   scripts/bench-scale.sh [BUILD_DIR] [KIB_EACH]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
kib=${2:-1024}
count=1000

cmake --build "$build" --target kavio-get serve_many window_scale >/dev/null
ulimit -Sn 1024
echo "open files: soft $(ulimit -Sn), hard $(ulimit -Hn); $(nproc) processors; load average $(cut -d' ' -f1-3 /proc/loadavg)"

work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; rm -rf "$work"' EXIT
bytes=$((kib * 1024))
"$build/tests/serve_many" --body "$bytes" > "$work/body.flv"

prefix=http://www.jibjab.com/v
coproc SERVER { "$build/tests/serve_many" "$bytes" "$count" "$prefix"; }
exec 3>&"${SERVER[1]}"
read -r port <&"${SERVER[0]}"
addresses=()
for i in $(seq 0 $((count - 1))); do addresses+=("$prefix$i.flv"); done

echo
echo "kavio-get, $count addresses of $kib KiB each"
echo "jobs   time (s)  peak RSS (MiB)  downloaded  failed  whole files"
for jobs in default 1000; do
  rm -rf "$work/out"
  options=()
  [[ $jobs == default ]] || options=(--jobs "$jobs")
  start=$(date +%s.%N)
  http_proxy=http://127.0.0.1:$port /usr/bin/time -f %M -o "$work/rss" \
    "$build/cli/kavio-get" --dir "$work/out" "${options[@]}" "${addresses[@]}" > "$work/lines" 2>/dev/null || true
  end=$(date +%s.%N)
  whole=0
  for file in "$work/out"/*.flv; do
    [[ -e $file ]] && cmp -s "$file" "$work/body.flv" && whole=$((whole + 1))
  done
  printf "%-7s %8.1f  %14d  %10d  %6d  %11d\n" "$jobs" "$(echo "$end - $start" | bc -l)" \
    $(( $(tail -n 1 "$work/rss") / 1024 )) "$(grep -c $'\tdownloaded\t' "$work/lines" || true)" \
    "$(grep -c $'\tfailed\t' "$work/lines" || true)" "$whole"
  { grep $'\tfailed\t' "$work/lines" || true; } | cut -f3 | sort | uniq -c | sed 's/^/        failed: /' | head -5
done
exec 3>&-

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
echo
echo "window: a list file of 100,000 addresses"
"$build/tests/window_scale" load 100000 || true
echo
echo "window: 2,000 rows started at once (256 KiB each, at a network's pace of 64 KiB/s each)"
"$build/tests/window_scale" start 2000 256 64 || true
echo
echo "window: a list file of $count addresses, all started ($kib KiB each, full speed)"
"$build/tests/window_scale" start "$count" "$kib" || true
echo
echo "window: the same with \"Maximum running downloads\" at 8"
"$build/tests/window_scale" start "$count" "$kib" 0 8 || true
