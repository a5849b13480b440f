#!/usr/bin/env bash
# Installs what is missing, builds Kavio and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVIO_BUILD_TESTS=OFF
cmake --build build
exec ./build/app/kavio
