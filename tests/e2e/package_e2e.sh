#!/usr/bin/env bash
# The Debian package of this build: made by cpack, its programs stripped,
# its Depends those of scripts/runtime-packages.txt, its menu entry, icon,
# manifests and AppStream metainfo in place and accepted by their checkers,
# lintian without errors; then installed into this very system with dpkg
# (as root only), kavio-get run from it, and removed again.
#
#   package_e2e.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
source=$2
version=$3

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing the package into the system needs root"
  exit 77
fi
# Another clone's run of this test on the same system installs the same
# package: one at a time, or the second's dpkg finds the first's lock.
exec 9>/run/lock/kavio-package-test.lock
flock -w 600 9 || { echo "FAILED: another run held the package test for ten minutes" >&2; exit 1; }
if dpkg-query -W -f='${Status}' kavio 2>/dev/null | grep -q 'install ok installed'; then
  echo "SKIPPED: a kavio package is installed here already, and is left alone"
  exit 77
fi

work=$(mktemp -d)
installed=
cleanup() {
  [ -n "$installed" ] && dpkg --purge kavio >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/kavio_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb"

lintian --fail-on error "$deb" || fail "lintian found errors"

dpkg-deb -x "$deb" "$work/root"
for program in kavio kavio-get kavio-browser-host; do
  file="$work/root/usr/bin/$program"
  [ -x "$file" ] || fail "$program is not in the package"
  ! readelf -S "$file" | grep -qE '\.(symtab|debug_info)' || fail "$program is not stripped"
done
desktop-file-validate "$work/root/usr/share/applications/kavio.desktop" || fail "the menu entry is refused"
grep -qx 'Exec=/usr/bin/kavio %U' "$work/root/usr/share/applications/kavio.desktop" || fail "the entry starts another program"
[ -f "$work/root/usr/share/icons/hicolor/scalable/apps/kavio.svg" ] || fail "no icon"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/example.quillmere.kavio.metainfo.xml" \
  || fail "the metainfo is refused"
for manifest in etc/chromium/native-messaging-hosts usr/lib/mozilla/native-messaging-hosts; do
  grep -qF '"path": "/usr/bin/kavio-browser-host"' "$work/root/$manifest/example.quillmere.kavio.json" \
    || fail "$manifest: no manifest naming the installed host"
done
depends=$(dpkg-deb -f "$deb" Depends)
while read -r package; do
  case "$package" in ''|'#'*) continue ;; esac
  [[ ", $depends," == *", $package,"* || ", $depends," == *", $package ("* ]] || fail "Depends lacks $package: $depends"
done < "$source/scripts/runtime-packages.txt"

dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
installed=1
[ "$(/usr/bin/kavio-get --version)" = "kavio-get $version" ] || fail "the installed kavio-get says: $(/usr/bin/kavio-get --version)"
/usr/bin/kavio --help | grep -q 'kavio --install-browser-host' || fail "the installed kavio does not run"

dpkg --purge kavio >/dev/null
installed=
[ ! -e /usr/bin/kavio-get ] || fail "kavio-get stayed after the removal"
[ ! -e /etc/chromium/native-messaging-hosts/example.quillmere.kavio.json ] || fail "the manifest stayed after the purge"
echo "built, checked, installed, run and removed: $(basename "$deb")"
