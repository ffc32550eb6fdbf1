#!/bin/sh
# Chaos run: the real daemon among the project's peers for a given time
# (default 60 minutes), under a seeded random schedule of room traffic,
# operator actions and faults, with the gateway's invariants checked all the
# time. Prints a line per violation and, last, the summary line; the daemon's
# log with the run's time goes to <build>/chaos-<seed>.log.
# --sanitize runs the daemon of the AddressSanitizer build (build-asan).
# --no-card-faults leaves out the sound card going away (see tests/long/chaos/main.cpp).
# Usage: scripts/chaos.sh [--minutes N] [--seed S] [--sanitize] [--no-card-faults] [build-dir]
set -eu
cd "$(dirname "$0")/.."
minutes=60
seed=$(date +%s)
build=build
flags=
extra=
while [ $# -gt 0 ]; do
    case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --sanitize) build=build-asan; flags=-DVOKAR_SANITIZE=ON; shift ;;
    --no-card-faults) extra=--no-card-faults; shift ;;
    *) build=$1; shift ;;
    esac
done
# A crash leaves a core in the daemon's root for a backtrace.
ulimit -c unlimited 2>/dev/null || true
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo $flags >/dev/null
cmake --build "$build" --target vokar-chaos vokar-appliance-local -j"$(nproc)" >/dev/null
# A small quarantine: the memory check follows the daemon's own growth, not
# the sanitizer's store of freed blocks filling up (256 MB by default).
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:quarantine_size_mb=16
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$(pwd)/cmake/lsan.supp:print_suppressions=0
ALSA_CONFIG_PATH=$(pwd)/tests/support/fakes/alsa-test.conf QT_QPA_PLATFORM=offscreen \
    "$build/tests/long/chaos/vokar-chaos" --minutes "$minutes" --seed "$seed" $extra 2>"$build/chaos-$seed.log"
