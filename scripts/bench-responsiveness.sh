#!/usr/bin/env bash
# How late a 100 ms timer of the window thread ticks while twenty downloads run at once
# (worst and 99th percentile; the aim is under 50 ms): first at a network's
# pace (2 MiB/s each), then as fast as loopback goes. Run by hand, not in CI.
#
#   scripts/bench-responsiveness.sh [BUILD_DIR] [DOWNLOADS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target window_responsiveness >/dev/null
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$build/tests/window_responsiveness" "${2:-20}" 20 2
"$build/tests/window_responsiveness" "${2:-20}" 256
