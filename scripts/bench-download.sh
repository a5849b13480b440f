#!/usr/bin/env bash
# Download speed of kavio-get against `curl -o`: both fetch the same 1 GiB
# file from a local server, through it as their proxy (so kavio-get takes
# its usual road through the site rules). Run by hand, not in CI.
#
#   scripts/bench-download.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-3}

cmake --build "$build" --target kavio-get serve_file >/dev/null

work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; rm -rf "$work"' EXIT
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/big.flv"

# BENCH_ADDRESS: another address, e.g. a direct link of no known site.
address=${BENCH_ADDRESS:-http://www.jibjab.com/big.flv}
coproc SERVER { "$build/tests/serve_file" "$work/big.flv" "$address"; }
exec 3>&"${SERVER[1]}"
read -r port <&"${SERVER[0]}"
proxy=http://127.0.0.1:$port

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); echo "$end - $start" | bc -l; }

echo "round  curl -o (s)  kavio-get (s)  ratio"
ratios=()
for round in $(seq "$rounds"); do
  rm -f "$work/curl.flv" "$work/out/"*
  t_curl=$(seconds curl -s -x "$proxy" -o "$work/curl.flv" "$address")
  t_kavio=$(http_proxy=$proxy seconds "$build/cli/kavio-get" --dir "$work/out" --name got "$address")
  cmp -s "$work/big.flv" "$work/out/got.flv" || { echo "kavio-get's file differs" >&2; exit 1; }
  ratio=$(echo "$t_kavio / $t_curl" | bc -l)
  ratios+=("$ratio")
  printf "%5d  %11.3f  %13.3f  %5.3f\n" "$round" "$t_curl" "$t_kavio" "$ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
printf "median ratio kavio-get / curl: %.3f\n" "$median"
