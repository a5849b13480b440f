#!/usr/bin/env bash
# Installs what is missing, builds Kavio with its tests from scratch and runs
# them all, then a short smoke run of each fuzzer (clang build): the page
# cuts and playlists, the stream readers, yt-dlp's answers, the kept
# download list.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

rm -rf build-tests build-fuzz
cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-tests

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKAVIO_FUZZ=ON -DKAVIO_BUILD_TESTS=OFF
cmake --build build-fuzz --target rules_fuzz stream_fuzz ytdlp_answer_fuzz list_file_fuzz

(cd build-fuzz && ctest --output-on-failure)
cd build-tests
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j2
