#!/usr/bin/env bash
# kavio-get against the tools a user would pick instead, all served from
# loopback by tests/bench/peer_server.py (Nagle's algorithm off, as on real
# servers), in one run:
#  1. one 1 GiB file: kavio-get with the default settings and with
#     --connections 8, `curl -o`, `aria2c -x8 -s8`, and the limits of the
#     machine: `dd bs=1M` of the same file into the same folder (the disk)
#     and `curl -o /dev/null` (loopback);
#  2. one 256 MiB file from a server that holds each connection to 4 MiB/s
#     (where several connections pay): `aria2c -x8 -s8`, and a single-
#     connection `curl` for reference;
#  3. an HLS and a DASH stream of 200 one-second segments (video and sound
#     apart in DASH), 40 ms before each answer: `ffmpeg -i URL -c copy`,
#     `yt-dlp -N 8`; kavio-get also given the playlist's address itself;
#  4. 1,000 files of 256 KiB, 40 ms before each answer: `aria2c -j8 -i LIST`,
#     `xargs -P8 curl` (one curl a file); and kavio-get's peak memory;
#  5. the same 1,000 files as direct links (addresses of no known site that
#     answer with the video itself), without latency and with 40 ms before
#     each new connection's first answer: `curl --parallel --parallel-max 8`,
#     `aria2c -j8 -i LIST`.
# Prints each tool's seconds (the median when ROUNDS > 1), its CPU seconds
# (user and system, per GiB where the scenario is one file) and the ratio
# kavio-get / tool, then whether kavio-get meets its aims (below); every
# file is compared byte for byte with the served one, the streams are
# checked with ffprobe (length, video and audio). kavio-get reaches its site
# addresses through the server as its proxy, the others ask it directly.
# kavio-get runs with the default settings (a settings file of its own)
# unless a row says otherwise; in 1 to 3 also with --connections 8, as the
# others take eight at a time. Kavio's download threads and their ffmpeg run
# 10 notches nicer; the other tools are run as nice, so that a busy machine
# weighs on all alike. Run by hand, not in CI.
#
# Aims, default settings: the 1 GiB file in at most 1.3 times the loopback
# limit and at most 0.5 CPU seconds a GiB; the 1,000 direct links in at most
# the time of `curl --parallel`. With --connections 8, against `yt-dlp -N 8`:
# the HLS stream in at most 0.7 of its time, the DASH stream in at most 0.8,
# each from its page and by its address.
#
#   scripts/bench-peers.sh [BUILD_DIR] [ROUNDS]
#
# For a quick try, smaller sizes: BIG_MIB (1024), THROTTLED_MIB (256),
# SEGMENTS (200), FILES (1000); ONLY=big,throttled,stream,many,direct runs
# those scenarios alone.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-1}
big_mib=${BIG_MIB:-1024}
throttled_mib=${THROTTLED_MIB:-256}
segments=${SEGMENTS:-200}
files=${FILES:-1000}
only=${ONLY:-big,throttled,stream,many,direct}
wanted() { [[ ",$only," == *",$1,"* ]]; }
latency_ms=40
rate=$((4 * 1024 * 1024))

cmake --build "$build" --target kavio-get >/dev/null
kavio=$PWD/$build/cli/kavio-get
server_program=$PWD/tests/bench/peer_server.py
# Only kavio-get is given a proxy, and the tools read no configuration of
# this user's.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
# kavio-get reads the settings of a home of its own: the defaults.
mkdir -p "$work/config"
defaults=(env XDG_CONFIG_HOME="$work/config")

missing=()
have() { command -v "$1" >/dev/null 2>&1; }
for tool in aria2c:aria2 yt-dlp:yt-dlp ffmpeg:ffmpeg ffprobe:ffmpeg curl:curl; do
  have "${tool%%:*}" || missing+=("${tool%%:*} (Debian package ${tool#*:})")
done
have ffmpeg && have ffprobe || { echo "ffmpeg and ffprobe are needed to make and check the stream" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time (Debian package time) is needed" >&2; exit 1; }
echo "$(nproc) processors; load average $(cut -d' ' -f1-3 /proc/loadavg); rounds: $rounds"
[ ${#missing[@]} -eq 0 ] || echo "not installed, left out: ${missing[*]}"

# The server of one scenario: FOLDER [--latency-ms N] [--rate BYTES]; sets
# port. It ends when its standard input closes.
start_server() {
  coproc SERVER { exec python3 "$server_program" "$@" 2>>"$work/server.log"; }
  server_pid=$SERVER_PID server_in=${SERVER[1]} server_out=${SERVER[0]}
  read -r port <&"$server_out"
}
stop_server() {
  eval "exec $server_in>&- $server_out<&-"
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

# Times and results: seconds["SCENARIO/TOOL"] holds one figure a round, or
# "failed" when the tool failed or its file differs; cpu["SCENARIO/TOOL"] the
# user and system seconds of each round, peak["SCENARIO/TOOL"] the largest
# resident memory in KiB.
declare -A seconds cpu peak
declare -a order
record() { seconds[$1]+="$2 "; [[ " ${order[*]} " == *" $1 "* ]] || order+=("$1"); }
failures=0

# run SCENARIO TOOL CHECK COMMAND...: times COMMAND, then CHECK (a command
# that says whether the output is right); its output goes to a log shown
# when anything goes wrong.
run() {
  local key=$1/$2 check=$3 start end used
  shift 3
  rm -rf "$work/out" && mkdir -p "$work/out"
  start=$EPOCHREALTIME
  if /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >"$work/tool.log" 2>&1; then
    end=$EPOCHREALTIME
    if eval "$check" 2>>"$work/tool.log"; then
      record "$key" "$(printf %.3f "$(echo "$end - $start" | bc -l)")"
      read -r user system kb < <(tail -n 1 "$work/time")
      cpu[$key]+="$(echo "$user + $system" | bc -l) "
      [ "${peak[$key]:-0}" -ge "$kb" ] || peak[$key]=$kb
      return
    fi
    echo "$key: wrong output" >&2
  else
    echo "$key: failed" >&2
  fi
  tail -n 5 "$work/tool.log" >&2
  record "$key" failed
  failures=$((failures + 1))
}

median() {
  tr ' ' '\n' | grep -v '^$' | sort -n |
    awk '{a[NR] = $1} END {if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'
}

# The median seconds of SCENARIO/TOOL; empty when a round failed.
seconds_of() { [[ ${seconds[$1]:-failed} == *failed* ]] || median <<< "${seconds[$1]}"; }

# The table of SCENARIO: each tool's seconds, its CPU seconds (per GiB when
# GIB, the scenario's size, is given) and kavio-get / tool.
report() {
  local scenario=$1 title=$2 gib=${3:-} key tool kavio_s s c figures cpu_label
  echo
  echo "$title"
  cpu_label="cpu s"
  [ -n "$gib" ] && cpu_label="cpu s/GiB"
  printf "  %-34s %9s %10s  %s\n" tool seconds "$cpu_label" "kavio-get / tool"
  kavio_s=$(seconds_of "$scenario/kavio-get")
  for key in "${order[@]}"; do
    [[ $key == "$scenario/"* ]] || continue
    tool=${key#*/} figures=${seconds[$key]}
    if [[ $figures == *failed* ]]; then
      printf "  %-34s %9s\n" "$tool" failed
      continue
    fi
    s=$(median <<< "$figures")
    c=$(median <<< "${cpu[$key]}")
    [ -n "$gib" ] && c=$(echo "$c / $gib" | bc -l)
    if [ "$tool" = kavio-get ]; then
      printf "  %-34s %9.3f %10.3f" "$tool" "$s" "$c"
      [ "$rounds" -gt 1 ] && printf "  %16s" ""
    elif [ -n "$kavio_s" ]; then
      printf "  %-34s %9.3f %10.3f  %16.3f" "$tool" "$s" "$c" "$(echo "$kavio_s / $s" | bc -l)"
    else
      printf "  %-34s %9.3f %10.3f  %16s" "$tool" "$s" "$c" -
    fi
    [ "$rounds" -gt 1 ] && printf "  (rounds: %s)" "${figures% }"
    echo
  done
  for tool in "${missing[@]}"; do
    case "$scenario:${tool%% *}" in
      big:aria2c | throttled:aria2c | many:aria2c | stream*:yt-dlp | big:curl | throttled:curl | many:curl | \
        direct*:aria2c | direct*:curl)
        printf "  %-34s %9s\n" "${tool%% *}" "not installed" ;;
    esac
  done
}

same() { cmp -s "$1" "$2"; }

# An aim of kavio-get's: WHAT, the figure, the bound; says whether it holds.
aims=()
aim() {
  local what=$1 figure=$2 bound=$3 verdict
  if [ -z "$figure" ]; then
    verdict="not measured"
  elif [ "$(echo "$figure <= $bound" | bc -l)" = 1 ]; then
    verdict=met
  else
    verdict="NOT met"
  fi
  aims+=("$(printf "  %-62s %8s (at most %s): %s" "$what" "${figure:+$(printf %.3f "$figure")}" "$bound" "$verdict")")
}
ratio() { [ -n "$1" ] && [ -n "$2" ] && echo "$1 / $2" | bc -l; }

# 1 and 2: one file, unthrottled and then throttled per connection.
one_file() {
  local scenario=$1 source=$2 round
  shift 2
  start_server "$(dirname "$source")" "$@"
  local name url
  name=$(basename "$source") url=http://127.0.0.1:$port/$name
  for round in $(seq "$rounds"); do
    run "$scenario" kavio-get "same '$source' '$work/out/got.flv'" \
      "${defaults[@]}" http_proxy=http://127.0.0.1:$port "$kavio" --dir "$work/out" --name got \
      "http://www.jibjab.com/$name"
    run "$scenario" "kavio-get --connections 8" "same '$source' '$work/out/got.flv'" \
      "${defaults[@]}" http_proxy=http://127.0.0.1:$port "$kavio" --connections 8 --dir "$work/out" --name got \
      "http://www.jibjab.com/$name"
    if have curl; then
      run "$scenario" "curl -o" "same '$source' '$work/out/curl.flv'" \
        nice -n 10 curl -q -sSf -o "$work/out/curl.flv" "$url"
    fi
    if have aria2c; then
      run "$scenario" "aria2c -x8 -s8" "same '$source' '$work/out/aria.flv'" \
        nice -n 10 aria2c --no-conf -q -x8 -s8 -d "$work/out" -o aria.flv "$url"
    fi
    if [ "$scenario" = big ]; then
      # The machine's own limits: the disk, and loopback.
      run "$scenario" "dd bs=1M (the disk)" "same '$source' '$work/out/dd.flv'" \
        nice -n 10 dd if="$source" of="$work/out/dd.flv" bs=1M status=none
      if have curl; then
        run "$scenario" "curl -o /dev/null (loopback)" true \
          nice -n 10 curl -q -sSf -o /dev/null "$url"
      fi
    fi
  done
  stop_server
}

mkdir -p "$work/big" "$work/throttled"
if wanted big; then
  echo "making a $big_mib MiB file..."
  head -c $((big_mib * 1024 * 1024)) /dev/urandom > "$work/big/big.flv"
  one_file big "$work/big/big.flv"
  big_gib=$(echo "$big_mib / 1024" | bc -l)
  report big "1. one $big_mib MiB file" "$big_gib"
  rm -rf "$work/big"
  aim "$big_mib MiB, against the loopback limit" \
    "$(ratio "$(seconds_of big/kavio-get)" "$(seconds_of "big/curl -o /dev/null (loopback)")")" 1.3
  [[ ${seconds[big/kavio-get]} == *failed* ]] ||
    aim "$big_mib MiB, CPU seconds a GiB" "$(echo "$(median <<< "${cpu[big/kavio-get]}") / $big_gib" | bc -l)" 0.5
fi

if wanted throttled; then
  echo "making a $throttled_mib MiB file..."
  head -c $((throttled_mib * 1024 * 1024)) /dev/urandom > "$work/throttled/big.flv"
  one_file throttled "$work/throttled/big.flv" --rate "$rate"
  report throttled "2. one $throttled_mib MiB file, each connection held to $((rate / 1024 / 1024)) MiB/s" \
    "$(echo "$throttled_mib / 1024" | bc -l)"
  rm -rf "$work/throttled"
fi

# 3. The streams, HLS and DASH: kavio-get is given the page that holds the
# stream's address, and the playlist's address itself.
if wanted stream; then
# Whole when it lasts the stream's length to within 2 % and has both streams.
whole_stream() {
  local file=$1 duration kinds
  [ -f "$file" ] || { echo "no $file" >&2; return 1; }
  duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$file")
  kinds=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$file" | sort -u | tr '\n' ' ')
  [ "$kinds" = "audio video " ] || { echo "streams of $file: $kinds" >&2; return 1; }
  echo "$duration $segments" | awk '{ d = $1 - $2; if (d < 0) d = -d; exit !(d <= 0.02 * $2) }' ||
    { echo "$file lasts $duration s" >&2; return 1; }
}

# stream_scenario KIND (hls or dash) PLAYLIST (its path under the stream's folder) BOUND
stream_scenario() {
  local kind=$1 path=$2 bound=$3 scenario=stream-$1 round
  start_server "$work/stream" --latency-ms "$latency_ms"
  local playlist=http://127.0.0.1:$port/$path
  echo "<html><body><video controls src=\"$path\"></video></body></html>" > "$work/stream/$kind.html"
  for round in $(seq "$rounds"); do
    run "$scenario" kavio-get "whole_stream '$work/out/got.mp4'" \
      "${defaults[@]}" "$kavio" --dir "$work/out" --name got "http://127.0.0.1:$port/$kind.html"
    run "$scenario" "kavio-get --connections 8" "whole_stream '$work/out/got.mp4'" \
      "${defaults[@]}" "$kavio" --connections 8 --dir "$work/out" --name got "http://127.0.0.1:$port/$kind.html"
    run "$scenario" "kavio-get --connections 8, its address" "whole_stream '$work/out/got.mp4'" \
      "${defaults[@]}" "$kavio" --connections 8 --dir "$work/out" --name got "$playlist"
    run "$scenario" "ffmpeg -c copy" "whole_stream '$work/out/ffmpeg.mp4'" \
      nice -n 10 ffmpeg -v error -nostdin -y -i "$playlist" -c copy "$work/out/ffmpeg.mp4"
    if have yt-dlp; then
      run "$scenario" "yt-dlp -N 8" "whole_stream '$work/out/yt.mp4'" \
        nice -n 10 yt-dlp --ignore-config -q --no-progress -N 8 --merge-output-format mp4 \
        -o "$work/out/yt.%(ext)s" "$playlist"
    fi
  done
  stop_server
  local label=${kind^^}
  report "$scenario" "3. an $label stream of $made one-second segments, $latency_ms ms before each answer"
  aim "$label, --connections 8, against yt-dlp -N 8" \
    "$(ratio "$(seconds_of "$scenario/kavio-get --connections 8")" "$(seconds_of "$scenario/yt-dlp -N 8")")" "$bound"
  aim "$label by its address, --connections 8, against yt-dlp -N 8" \
    "$(ratio "$(seconds_of "$scenario/kavio-get --connections 8, its address")" \
      "$(seconds_of "$scenario/yt-dlp -N 8")")" "$bound"
}

mkdir -p "$work/stream/hls" "$work/stream/dash"
echo "making an HLS and a DASH stream of $segments segments..."
ffmpeg -v error -nostdin -f lavfi -i "testsrc=size=640x360:rate=25:duration=$segments" \
  -f lavfi -i "sine=frequency=440:duration=$segments" -c:v libx264 -preset ultrafast -g 25 -keyint_min 25 \
  -sc_threshold 0 -c:a aac -shortest "$work/stream/clip.mp4"
ffmpeg -v error -nostdin -i "$work/stream/clip.mp4" -c copy -f hls -hls_time 1 -hls_playlist_type vod \
  -hls_segment_filename "$work/stream/hls/%03d.ts" "$work/stream/hls/index.m3u8"
ffmpeg -v error -nostdin -i "$work/stream/clip.mp4" -c copy -f dash -seg_duration 1 -use_template 1 \
  -use_timeline 0 -adaptation_sets "id=0,streams=v id=1,streams=a" "$work/stream/dash/manifest.mpd"
rm "$work/stream/clip.mp4"
grep -q '#EXT-X-ENDLIST' "$work/stream/hls/index.m3u8"
made=$(grep -c '\.ts$' "$work/stream/hls/index.m3u8")
stream_scenario hls hls/index.m3u8 0.7
stream_scenario dash dash/manifest.mpd 0.8
rm -rf "$work/stream"
fi

# 4 and 5. Many small files, cut from one so that the outputs put back
# together in order must give it again.
if wanted many || wanted direct; then
mkdir -p "$work/many/v"
echo "making $files files of 256 KiB..."
head -c $((files * 256 * 1024)) /dev/urandom > "$work/all.flv"
split -b 256K -a 5 -d --additional-suffix=.flv "$work/all.flv" "$work/many/v/"
names=()
for f in "$work"/many/v/*.flv; do names+=("${f##*/}"); done
# The addresses of the served files for each tool, once the port is known.
addresses_for() {
  kavio_addresses=() direct_addresses=() list="$work/list" pairs="$work/pairs" parallel="$work/parallel"
  : > "$list"; : > "$pairs"; : > "$parallel"
  for n in "${names[@]}"; do
    kavio_addresses+=("http://www.jibjab.com/v/$n")
    direct_addresses+=("http://127.0.0.1:$port/v/$n")
    echo "http://127.0.0.1:$port/v/$n" >> "$list"
    echo "$work/out/$n http://127.0.0.1:$port/v/$n" >> "$pairs"
    printf 'url = "http://127.0.0.1:%s/v/%s"\noutput = "%s/out/%s"\n' "$port" "$n" "$work" "$n" >> "$parallel"
  done
}
# kavio-get names each file after the site, so outputs are matched with the
# served files by their first bytes (random, so unique), then all put back
# together in the served order and compared with the whole.
all_there() {
  python3 - "$work/out" "$work/many/v" > "$work/order" <<'EOF' || return 1
import os, sys
out, served = sys.argv[1:]
def head(path):
    with open(path, "rb") as f:
        return f.read(64)
names = sorted(os.listdir(served))
by_head = {head(os.path.join(served, n)): n for n in names}
got = {}
for n in os.listdir(out):
    match = by_head.get(head(os.path.join(out, n)))
    if match is None or match in got:
        sys.exit("unexpected file " + n)
    got[match] = n
lost = [n for n in names if n not in got]
if lost:
    sys.exit("%d files missing, such as %s" % (len(lost), lost[0]))
for n in names:
    print(os.path.join(out, got[n]))
EOF
  xargs -d '\n' cat < "$work/order" | cmp -s - "$work/all.flv"
}
if wanted many; then
  start_server "$work/many" --latency-ms "$latency_ms"
  addresses_for
  for round in $(seq "$rounds"); do
    run many kavio-get all_there \
      "${defaults[@]}" http_proxy=http://127.0.0.1:$port "$kavio" --dir "$work/out" "${kavio_addresses[@]}"
    if have aria2c; then
      run many "aria2c -j8 -i LIST" all_there \
        nice -n 10 aria2c --no-conf -q -j8 -d "$work/out" -i "$list"
    fi
    if have curl; then
      run many "xargs -P8 curl" all_there \
        nice -n 10 xargs -P8 -n2 curl -q -sSf -o < "$pairs"
    fi
  done
  stop_server
  report many "4. $files files of 256 KiB, $latency_ms ms before each answer"
  printf "  kavio-get peak resident memory: %d MB\n" $((${peak[many/kavio-get]:-0} / 1024))
fi

# 5. The same files as direct links: each address answers with the video.
if wanted direct; then
  for connect_ms in 0 "$latency_ms"; do
    scenario=direct$connect_ms
    start_server "$work/many" --connect-latency-ms "$connect_ms"
    addresses_for
    for round in $(seq "$rounds"); do
      run "$scenario" kavio-get all_there \
        "${defaults[@]}" "$kavio" --dir "$work/out" "${direct_addresses[@]}"
      if have curl; then
        run "$scenario" "curl --parallel --parallel-max 8" all_there \
          nice -n 10 curl -q -sSf --parallel --parallel-max 8 -K "$parallel"
      fi
      if have aria2c; then
        run "$scenario" "aria2c -j8 -i LIST" all_there \
          nice -n 10 aria2c --no-conf -q -j8 -d "$work/out" -i "$list"
      fi
    done
    stop_server
    label="$files direct links"
    [ "$connect_ms" = 0 ] || label+=", $connect_ms ms a new connection"
    if [ "$connect_ms" = 0 ]; then
      report "$scenario" "5. $files direct links of 256 KiB"
    else
      report "$scenario" "5. $files direct links of 256 KiB, $connect_ms ms before each new connection's first answer"
    fi
    aim "$label, against curl --parallel" \
      "$(ratio "$(seconds_of "$scenario/kavio-get")" "$(seconds_of "$scenario/curl --parallel --parallel-max 8")")" 1.0
  done
fi
fi

if [ ${#aims[@]} -gt 0 ]; then
  echo
  echo "kavio-get's aims (default settings)"
  printf "%s\n" "${aims[@]}"
fi
[ -s "$work/server.log" ] && { echo; echo "server's complaints:"; tail -n 20 "$work/server.log"; }
[ "$failures" -eq 0 ] || { echo "$failures runs failed or gave a wrong output" >&2; exit 1; }
