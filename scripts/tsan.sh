#!/usr/bin/env bash
# Builds the tests of the child-process helper, the download job, the
# transfer, the stream downloads, the download session and control, kavio-get, the
# player's placing of videos and the updates of Kavio's own yt-dlp with
# ThreadSanitizer and runs them. By hand, not in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DKAVIO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
engine_tests="http_transfer_test resume_test file_parts_test target_file_test video_fetch_test download_run_test
  rule_pool_test direct_link_test"
cmake --build build-tsan --target child_process_test $engine_tests stream_transfer_test download_control_test \
  kavio_get_test kavio-get player_slots_test ytdlp_release_test transfer_test session_test
export TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 suppressions=$PWD/tests/support/tsan.supp"
build-tsan/tests/child_process_test
for program in $engine_tests; do build-tsan/tests/$program; done
build-tsan/tests/transfer_test
build-tsan/tests/stream_transfer_test
build-tsan/tests/session_test
build-tsan/tests/download_control_test
build-tsan/tests/kavio_get_test
build-tsan/tests/player_slots_test
build-tsan/tests/ytdlp_release_test
