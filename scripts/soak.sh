#!/bin/sh
# Soak run: the daemon on the demo network for a given time (default 10
# minutes), three room members taking turns and the squelch toggling, with
# memory, descriptors and CPU time sampled every second. Fails when memory
# or descriptors grow by 2 % or more after the first minute.
# Usage: scripts/soak.sh [--seconds N] [build-dir]
set -eu
cd "$(dirname "$0")/.."
seconds=600
if [ "${1:-}" = "--seconds" ]; then
    seconds=$2
    shift 2
fi
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target vokar-soak vokar-appliance-local -j"$(nproc)"
ALSA_CONFIG_PATH=$(pwd)/tests/support/fakes/alsa-test.conf QT_QPA_PLATFORM=offscreen \
    "$build/tests/long/soak/vokar-soak" --seconds "$seconds" 2>/dev/null
