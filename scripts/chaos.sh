#!/bin/sh
# Chaos run: the real daemon among the project's peers for a given time
# (default 60 minutes), under a seeded random schedule of room traffic,
# operator actions and faults, with the gateway's invariants checked all the
# time. Prints a line per violation and, last, the summary line.
# Usage: scripts/chaos.sh [--minutes N] [--seed S] [build-dir]
set -eu
cd "$(dirname "$0")/.."
minutes=60
seed=$(date +%s)
while [ $# -gt 0 ]; do
    case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) break ;;
    esac
done
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target vokar-chaos vokar-appliance-local -j8 >/dev/null
ALSA_CONFIG_PATH=$(pwd)/tests/support/alsa-test.conf QT_QPA_PLATFORM=offscreen \
    "$build/tests/chaos/vokar-chaos" --minutes "$minutes" --seed "$seed" 2>"$build/chaos-$seed.log"
