#!/bin/sh
# Builds the whole tree with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan and runs the test suite there; the first report of either
# fails the test that caused it. End-to-end tests run the sanitized daemon.
# Usage: scripts/sanitize.sh [extra ctest arguments...]
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=build-asan
cmake -S . -B "$build" -DVOKAR_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
# The daemon and the peers inherit these through ctest.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/cmake/lsan.supp:print_suppressions=0
cd "$build" && ctest --output-on-failure -j"$(nproc)" "$@"
