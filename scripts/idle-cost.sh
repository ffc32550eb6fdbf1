#!/bin/sh
# Builds the daemon and the idle-cost probe, then measures on the JACK test
# card (a private jackd with the dummy driver) the daemon's CPU while it is
# logged in and in a room with nobody talking, next to arecord + aplay on
# the same card in the same run; and in a full-duplex over, as CPU seconds
# per audio second against the bare codec work for the same audio. Needs
# jackd2, libasound2-plugins and alsa-utils; do not run it alongside the
# end-to-end tests of the same build (they share the daemon's local root).
# Usage: scripts/idle-cost.sh [build-dir] [seconds] [idle|duplex|both]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-20}
mode=${3:-both}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target idle_cost -j"$(nproc)"
exec "$build/bench/idle_cost" "$seconds" "$mode"
