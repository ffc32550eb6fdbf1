#!/bin/sh
# Builds the daemon and the demo, then runs the whole gateway network on
# loopback: no root, no sound card, nothing outside the tree. Stop it with
# Ctrl-C; the summary follows and the gateway's audio is left in
# demo-out/played.wav. Options go to the demo (--duration-s N,
# --talk-period-ms MS, --cos-period-ms MS, --tot-s N, --drop-after-s N,
# --out DIR, --help).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh --runtime
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target vokar-appliance-local vokar-demo -j"$(nproc)"
exec build/tests/vokar-demo "$@"
