#!/usr/bin/env bash
# Installs the Debian 12 packages Kavio needs to build, run and test.
# Only what is missing is installed, so a second run is quick. Run by a user
# other than root, it installs through sudo and says so.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # core and forms
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
  # a window raised for a later start names that start (X11)
  libxcb1-dev
  # the pictures (SVG drawings)
  qt6-svg-dev
  # the remote page and its API: Qt's HTTP server and WebSockets
  qt6-httpserver-dev qt6-websockets-dev
  libcurl4-openssl-dev
  # AES-128 segments of streams, decrypted by Kavio
  libssl-dev
  # player: Qt Multimedia over GStreamer, QML document on a Qt Quick view.
  # FLV demuxing and PulseAudio/PipeWire output are in -good, h264parse
  # (without it H.264 plays sound only) in -bad, the Sorenson Spark, H.264,
  # MP3 and AAC decoders in -libav; the WMV (ASF) demuxer in -ugly; ALSA
  # output where no sound server runs; scaletempo (speed with the pitch
  # kept) in -good.
  qt6-multimedia-dev qt6-declarative-dev
  qml6-module-qtmultimedia qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-window qml6-module-qtqml-workerscript
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-alsa
  # OpenGL for Qt Quick, also under Xvfb (Mesa's software rasteriser)
  libgl1-mesa-dri libglx-mesa0
  # converter
  ffmpeg
  # the resolver of last resort for pages no site rule reads
  yt-dlp
  # tests, benchmarks and screenshots
  googletest libgtest-dev libgmock-dev
  # the test server's encoded answers
  zlib1g-dev
  xvfb xauth xdotool imagemagick curl bc procps time python3
  # the remote's TLS test makes its own certificate
  openssl
  # where a hung end-to-end run's threads were
  gdb
  # the downloaders scripts/bench-peers.sh compares kavio-get with (and
  # yt-dlp, above)
  aria2
  # the desktop install's check, and a tray for the tray icon under Xvfb
  desktop-file-utils trayer x11-utils
  # a session bus of the tests' own, for the desktop's notifications
  dbus-daemon
  # the Debian package: its shared-library dependencies, its check and
  # the check of its AppStream metainfo
  dpkg-dev lintian appstream
  # the icons of the file pickers' toolbars
  adwaita-icon-theme
  # the browser extension tested in a real browser, driven from Node.js;
  # a window manager for the screenshots
  chromium chromium-driver nodejs openbox
  clang libclang-rt-14-dev
)
# What Kavio needs to run, also the Depends of its package.
while read -r runtime; do
  case "$runtime" in ''|'#'*) ;; *) packages+=("$runtime") ;; esac
done < "$(dirname "$0")/runtime-packages.txt"
# The browser test installs its driver with npm: Debian's own Node.js keeps
# it in a package of its own, while other builds of Node.js bring it along.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: ${missing[*]} missing, and no sudo to install them" >&2; exit 1; }
  sudo=(sudo)
  echo "install-deps: installing ${missing[*]} through sudo"
else
  echo "install-deps: installing ${missing[*]}"
fi
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
