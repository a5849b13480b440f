#!/usr/bin/env bash
# A desktop install into a fresh prefix (with a space, a $ and a % in its
# path, as a user's folder may have): the programs, the help file, the icon,
# a menu entry the desktop's checker accepts and whose Exec starts exactly
# the installed program with the addresses it is given, and the browser
# host's manifests naming the installed host; a staged install (DESTDIR)
# names the final place; and the installed programs run.
#
#   install_e2e.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/e2e_common.sh"
build=$1

work=$(mktemp -d)
cleanup() {
  [ -n "${kavio_pid:-}" ] && kill "$kavio_pid" 2>/dev/null && wait "$kavio_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

prefix="$work/usr local \$HOME 100%"
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/kavio bin/kavio-get bin/kavio-browser-host; do
  [ -x "$prefix/$file" ] || fail "$file is not installed as a program"
done
cmp -s "$prefix/share/kavio/KavioHelp.html" "$build/app/KavioHelp.html" || fail "the help file is not installed"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/kavio.svg" || fail "the icon is not installed"

entry="$prefix/share/applications/kavio.desktop"
desktop-file-validate "$entry" || fail "the desktop entry is refused"
grep -qx 'Icon=kavio' "$entry" || fail "the entry does not name the icon"
# Every kind the Player plays is offered to it by the file manager.
for type in video/x-flv video/mp4 video/webm video/x-matroska video/quicktime video/x-msvideo video/mpeg \
            video/x-ms-wmv video/3gpp audio/mpeg audio/mp4; do
  grep -q "^MimeType=.*$type;" "$entry" || fail "the entry does not offer Kavio for $type"
done
[ -f "$prefix/share/metainfo/example.quillmere.kavio.metainfo.xml" ] || fail "the AppStream metainfo is not installed"
grep -qxF "$entry" "$build/install_manifest.txt" || fail "the entry is not in the install manifest"

# The Exec key, read as a launcher reads it: string escapes first, then %%,
# then the quoting (the same as sh's inside double quotes).
exec_value=$(sed -n 's/^Exec=//p' "$entry")
exec_value=${exec_value//\\\\/\\}
exec_value=${exec_value//%%/%}
eval "set -- $exec_value"
[ $# -eq 2 ] || fail "Exec holds $# words: $exec_value"
[ "$1" = "$prefix/bin/kavio" ] || fail "Exec names $1"
[ "$2" = "%U" ] || fail "Exec passes no addresses: $2"

for folder in etc/chromium/native-messaging-hosts etc/opt/chrome/native-messaging-hosts \
              lib/mozilla/native-messaging-hosts; do
  manifest="$prefix/$folder/example.quillmere.kavio.json"
  grep -qF "\"path\": \"$prefix/bin/kavio-browser-host\"" "$manifest" || fail "$folder: no manifest naming the host"
  grep -qxF "$manifest" "$build/install_manifest.txt" || fail "$folder: the manifest is not in the install manifest"
done
grep -q 'chrome-extension://emgopgghhkfiebbdhopfigbfapodooip/' \
  "$prefix/etc/chromium/native-messaging-hosts/example.quillmere.kavio.json" || fail "Chromium's manifest allows another id"
grep -q '"kavio@quillmere.example"' "$prefix/lib/mozilla/native-messaging-hosts/example.quillmere.kavio.json" \
  || fail "Firefox's manifest allows another id"

# Staged for a package: the files under DESTDIR, the entry naming the final place.
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/kavio >/dev/null
grep -qx 'Exec=/opt/kavio/bin/kavio %U' "$work/stage/opt/kavio/share/applications/kavio.desktop" \
  || fail "a staged entry does not name the final place"
grep -qF '"path": "/opt/kavio/bin/kavio-browser-host"' \
  "$work/stage/opt/kavio/etc/chromium/native-messaging-hosts/example.quillmere.kavio.json" \
  || fail "a staged manifest does not name the final place"

# Staged for /usr, as the Debian package is: Chromium's manifest in /etc,
# where Chromium reads it (not /usr/etc), Firefox's in /usr/lib.
DESTDIR="$work/usr-stage" cmake --install "$build" --prefix /usr >/dev/null
grep -qF '"path": "/usr/bin/kavio-browser-host"' \
  "$work/usr-stage/etc/chromium/native-messaging-hosts/example.quillmere.kavio.json" \
  || fail "an install into /usr puts Chromium's manifest elsewhere than /etc"
[ -f "$work/usr-stage/usr/lib/mozilla/native-messaging-hosts/example.quillmere.kavio.json" ] \
  || fail "an install into /usr puts Firefox's manifest elsewhere than /usr/lib"
[ ! -e "$work/usr-stage/usr/etc" ] || fail "an install into /usr writes /usr/etc"

# The installed programs run: kavio-get knows its seventy sites, and kavio
# starts (its workspace appears) and ends on a termination signal, cleaning up.
[ "$("$prefix/bin/kavio-get" --list-sites | wc -l)" -eq 70 ] || fail "the installed kavio-get does not run"
use_throwaway_home "$work/run"
QT_QPA_PLATFORM=offscreen "$prefix/bin/kavio" &
kavio_pid=$!
workspace="$XDG_RUNTIME_DIR/kavio/kavXtmp"
wait_for 30 test -d "$workspace"
kill -TERM "$kavio_pid"
wait "$kavio_pid" || fail "the installed kavio ended with status $?"
kavio_pid=
[ ! -e "$workspace" ] || fail "the installed kavio left its workspace"
echo "installed, accepted and started"
