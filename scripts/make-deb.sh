#!/usr/bin/env bash
# Builds the Debian package of Kavio from scratch (a release build in
# build-deb/, without the tests) and leaves it at the top of the repository
# as kavio_VERSION_ARCH.deb; install it with `sudo apt install ./kavio_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
rm -rf build-deb
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVIO_BUILD_TESTS=OFF
cmake --build build-deb
(cd build-deb && cpack -G DEB)
cp build-deb/packages/kavio_*.deb .
ls kavio_*.deb
