#!/usr/bin/env bash
# Kavio with a long kept list (10,000 rows by default). Run by hand, not in CI.
#
# 1. The window in-process (tests/bench/list_startup.cpp): start-up time,
#    how late a 100 ms timer of the window thread ticks while the list is shown,
#    scrolled end to end and saved after changes (the aim: never more than
#    50 ms), the exit's save and the resident memory.
# 2. The real kavio under Xvfb with such a list: time until its window shows
#    and its resident memory (the aim: under 150 MB).
#
#   scripts/bench-list.sh [BUILD_DIR] [ROWS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rows=${2:-10000}
cmake --build "$build" --target list_startup kavio >/dev/null

if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
  echo "== in-process, on an X server (Xvfb)"
  xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb "$build/tests/list_startup" "$rows"
else
  echo "== in-process, offscreen"
  QT_QPA_PLATFORM=offscreen "$build/tests/list_startup" "$rows"
  exit 0
fi

echo "== the real kavio under Xvfb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/run.sh" <<'INNER'
set -euo pipefail
kavio=$1 rows=$2 work=$3
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb
mkdir -p "$HOME/Documents" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/Quillmere/Kavio" "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
python3 - "$rows" "$XDG_DATA_HOME/Quillmere/Kavio/download-list.json" <<'PY'
import json, sys
rows, path = int(sys.argv[1]), sys.argv[2]
hosts = ["http://www.youtube.com/watch?v=", "http://www.jibjab.com/v/", "http://www.dailymotion.com/video/x",
         "https://media.example.org/films/"]
items = []
for i in range(rows):
    name = "Video number %d" % i
    items.append({"name": name, "url": hosts[i % 4] + str(100000 + i),
                  "file": "/home/someone/Documents/Kavio Downloads/%s.flv" % name, "format": 0,
                  "result": 1 if i % 4 == 1 else 0, "total": 50000000 + i, "received": (50000000 + i) // (1 + i % 4),
                  "downloaded": i % 4 == 0, "started": i % 4 != 3})
json.dump({"kind": "kavio-download-list", "version": 1, "items": items}, open(path, "w"), indent=4)
PY
start=$(date +%s.%N)
"$kavio" &
pid=$!
until xdotool search --onlyvisible --name '^Kavio - Flash Video To Desktop Software$' >/dev/null 2>&1; do sleep 0.02; done
shown=$(date +%s.%N)
sleep 2
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
hwm=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
kill -TERM $pid
wait $pid
printf '%d rows: window shown after %.0f ms; resident %.1f MiB (peak %.1f MiB)\n' "$rows" \
  "$(echo "($shown - $start) * 1000" | bc)" "$(echo "$rss / 1024" | bc -l)" "$(echo "$hwm / 1024" | bc -l)"
INNER
xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/run.sh" "$(realpath "$build/app/kavio")" "$rows" "$work"
