#!/bin/sh
# Builds the tree and runs the whole test suite.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
cd build && ctest --output-on-failure -j"$(nproc)"
cd .. && scripts/sanitize.sh && scripts/fuzz.sh --seconds 20 && scripts/soak.sh --seconds 120 build
