#!/usr/bin/env bash
# Kavio's browser extension in Debian's Chromium (under Xvfb, with a window
# manager): with the host's manifests installed by `kavio
# --install-browser-host`, a link of a local page sent from the extension's
# context-menu entry and the page itself from its toolbar button reach the
# running Kavio, which opens the Add dialog with each address in turn; both
# rows are added. A screenshot of the first dialog goes to SCREENSHOT.
#
#   browser_e2e.sh KAVIO SOURCE_DIR [SCREENSHOT.png]
set -euo pipefail
. "$(dirname "$0")/e2e_common.sh"
kavio=$1
source_dir=$2
shot=${3:-}
npm_cache=${npm_config_cache:-$HOME/.npm}

before_cleanup() {
  [ -n "${site_pid:-}" ] && kill "$site_pid" 2>/dev/null
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
  return 0
}
begin_e2e
export QT_QPA_PLATFORM=xcb
store_downloads_folder "$work/videos"

# The driver, pinned by its lock file, from the npm registry.
driver=$work/driver
mkdir -p "$driver"
cp "$source_dir"/tests/browser/{package.json,package-lock.json,send_page.mjs} "$driver"/
(cd "$driver" && npm_config_cache=$npm_cache npm ci --no-audit --no-fund --loglevel=error)

openbox >/dev/null 2>&1 &
wm=$!

# A local page with a link.
mkdir -p "$work/site"
printf '<html><body><a href="/clip.html">the clip</a></body></html>' > "$work/site/index.html"
coproc SITE { exec python3 -c '
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()' "$work/site" 2>/dev/null; }
site_pid=$SITE_PID
read -r port <&"${SITE[0]}"
page=http://127.0.0.1:$port/index.html

"$kavio" --install-browser-host
start_kavio "$kavio"

node "$driver/send_page.mjs" "$source_dir/browser" "$HOME/.config/chromium" "$page" > "$work/steps.txt" &
driver_pid=$!

add_dialog() { search_windows --onlyvisible --name '^Kavio - Add$'; }
add_dialog_open() { add_dialog | grep -qx "$1"; }
# Each hand-off opens the Add dialog with its address; a name and Enter
# twice (to the address, then Add) add the row.
confirm_add() {
  wait_for 60 add_dialog
  local add
  add=$(add_dialog | head -1)
  [ -n "$shot" ] && [ "$1" = fromlink ] && import -window root "$shot"
  xdotool windowfocus --sync "$add"
  xdotool type --delay 20 "$1"
  xdotool key Return
  sleep 0.2  # at least that long for the address field to take the keyboard
  xdotool key Return
  # This dialog closes; the next hand-off's may open at once.
  wait_for 10 eval "! add_dialog_open $add"
}
confirm_add fromlink
confirm_add frompage
wait "$driver_pid"
cat "$work/steps.txt"

grep -qx '{"what":"extension","value":"emgopgghhkfiebbdhopfigbfapodooip"}' "$work/steps.txt"
grep -qx '{"what":"menu","value":true}' "$work/steps.txt"
grep -qx '{"what":"link","value":{"ok":true}}' "$work/steps.txt"
grep -qx '{"what":"page","value":{"ok":true}}' "$work/steps.txt"
grep -qx '{"what":"not web","value":{"ok":false,"error":"not an http or https address"}}' "$work/steps.txt"

list="$XDG_DATA_HOME/Quillmere/Kavio/download-list.json"
wait_for 10 grep -q "\"url\": \"http://127.0.0.1:$port/clip.html\"" "$list"
wait_for 10 grep -q "\"url\": \"$page\"" "$list"
echo "the link and the page went from Chromium through the extension and its host to the running Kavio"
