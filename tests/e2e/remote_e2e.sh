#!/usr/bin/env bash
# `kavio --headless` without a display, driven through its remote: its page
# in Debian's Chromium under Xvfb (tests/browser/remote_page.mjs: log in, add
# two addresses, watch them finish, stop one, delete one, at a desk's width
# and a phone's), the API with curl, a later `kavio URL` handing its address
# over, and SIGTERM ending it cleanly with the list kept. Screenshots of the
# page at both widths go to SHOT_PREFIX-desk.png and SHOT_PREFIX-phone.png.
#
#   remote_e2e.sh KAVIO SOURCE_DIR [SHOT_PREFIX]
set -euo pipefail
. "$(dirname "$0")/e2e_common.sh"
kavio=$1
source_dir=$2
shots=${3:-}
npm_cache=${npm_config_cache:-$HOME/.npm}

before_cleanup() {
  [ -n "${site_pid:-}" ] && kill "$site_pid" 2>/dev/null
  [ -n "${headless_pid:-}" ] && kill -KILL "$headless_pid" 2>/dev/null
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
  return 0
}
begin_e2e
store_downloads_folder "$work/videos/"

driver=$work/driver
mkdir -p "$driver"
cp "$source_dir"/tests/browser/{package.json,package-lock.json,remote_page.mjs} "$driver"/
(cd "$driver" && npm_config_cache=$npm_cache npm ci --no-audit --no-fund --loglevel=error)

# Two videos that come at once and one that comes slowly.
coproc SITE { exec python3 -c '
import http.server, os, sys, time
quick = os.urandom(200 * 1024)
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        slow = self.path == "/slow.mp4"
        if self.path not in ("/quick1.mp4", "/quick2.mp4", "/slow.mp4"):
            self.send_error(404); return
        size = 20 * 1024 * 1024 if slow else len(quick)
        self.send_response(200)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        try:
            if not slow:
                self.wfile.write(quick); return
            for _ in range(size // 8192):
                self.wfile.write(b"\0" * 8192); time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()'; }
site_pid=$SITE_PID
read -r site_port <&"${SITE[0]}"
site=http://127.0.0.1:$site_port

printf 'remote pass\n' > "$work/password"
chmod 600 "$work/password"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base=http://127.0.0.1:$port

# No display at all.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$kavio" --headless --listen "127.0.0.1:$port" \
  --password-file "$work/password" 2> "$work/headless.log" &
headless_pid=$!
wait_for 20 grep -q "remote listening on $base/" "$work/headless.log"

# The page, at both widths.
openbox >/dev/null 2>&1 &
wm=$!
node "$driver/remote_page.mjs" "$base" "remote pass" "$site/quick1.mp4" "$site/quick2.mp4" "$site/slow.mp4" \
  "${shots:-$work/shot}" | tee "$work/steps.txt"
for expected in "a wrong password is refused" "logged in" "downloading" "stopped" "desk screenshot" \
  "no sideways scrolling" "phone screenshot"; do
  grep -q "$expected" "$work/steps.txt" || { echo "the page did not show: $expected" >&2; exit 1; }
done
! grep -q "^failed" "$work/steps.txt"
# The deleted row's file went with it; the other finished one is whole.
[ "$(find "$work/videos" -name '*.mp4' -size 200k | wc -l)" = 1 ]

# The API with curl: log in, see the rows, a later start hands its address over.
curl -sf -c "$work/cookies" -H 'Content-Type: application/json' -d '{"password":"remote pass"}' \
  "$base/api/v1/login" > "$work/login.json"
rows() { curl -sf -b "$work/cookies" "$base/api/v1/downloads" | python3 -c '
import json, sys; print(" ".join(row["state"] for row in json.load(sys.stdin)["downloads"]))'; }
[ "$(rows)" = "downloaded stopped" ]
QT_QPA_PLATFORM=offscreen "$kavio" "$site/quick1.mp4"
wait_for 30 bash -c "[ \"\$(curl -sf -b '$work/cookies' '$base/api/v1/downloads' | python3 -c 'import json,sys; print([r[\"state\"] for r in json.load(sys.stdin)[\"downloads\"]])')\" = \"['downloaded', 'stopped', 'downloaded']\" ]"

# SIGTERM ends it at once and cleanly, the list kept with its three rows.
kill -TERM "$headless_pid"
deadline=$((SECONDS + 10))
while kill -0 "$headless_pid" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { echo "still running after SIGTERM" >&2; exit 1; }
  sleep 0.1
done
wait "$headless_pid" && status=0 || status=$?
headless_pid=
[ "$status" = 0 ] || { echo "headless exit status $status" >&2; cat "$work/headless.log" >&2; exit 1; }
list=$XDG_DATA_HOME/Quillmere/Kavio/download-list.json
python3 -c '
import json, sys
rows = json.load(open(sys.argv[1]))["items"]
assert len(rows) == 3, rows
assert [bool(r.get("downloaded")) for r in rows] == [True, False, True], rows' "$list"
echo "remote e2e: ok"
