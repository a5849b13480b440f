#!/usr/bin/env bash
# Builds the tests of the child-process helper, the download job, the
# transfer, the stream downloads, the download control, kavio-get and the
# player's placing of videos with ThreadSanitizer and runs them. By hand, not
# in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DKAVIO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan --target child_process_test download_worker_test stream_transfer_test download_control_test \
  kavio_get_test kavio-get player_slots_test transfer_test
export TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 suppressions=$PWD/tests/tsan.supp"
build-tsan/tests/child_process_test
build-tsan/tests/download_worker_test
build-tsan/tests/transfer_test
build-tsan/tests/stream_transfer_test
build-tsan/tests/download_control_test
# A kavio-get held to sixteen descriptors leaves the checker none to name the
# frames of what it sees, so the suppressions above cannot match: that run
# is the plain build's alone.
build-tsan/tests/kavio_get_test --gtest_filter=-ManyAtOnceTest.WithoutDescriptorsToSpareTheFailureSaysSo
build-tsan/tests/player_slots_test
