#!/usr/bin/env bash
# Builds Kavio and its whole test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer (any undefined behaviour ends the test that
# meets it) and runs the suite, the end-to-end tests and the programs they
# start included. By hand, not in CI: the instrumented suite takes about
# three times as long as the plain one. JOBS sets how many tests run at
# once (2 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -G Ninja -DKAVIO_ASAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-asan
# Leaks are not what this run looks for (Qt's own caches stay until exit);
# a child process the tests start reports to the test's output too.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build-asan
# The package is built from the plain tree by its own test.
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 900 -j"${JOBS:-2}" -E '^DebianPackageBuiltInstalledAndRemoved$'
