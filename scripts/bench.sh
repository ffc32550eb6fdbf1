#!/bin/sh
# Builds the benchmarks (with the build type the daemon ships with) and runs
# them; each prints the ratios of its chains to the bare codec call measured
# in the same run.
# Usage: scripts/bench.sh [build-dir] [extra benchmark arguments...]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[ $# -gt 0 ] && shift
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(for f in bench/bench_*.cpp; do basename "$f" .cpp; done)
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j"$(nproc)"
for t in $targets; do
    echo "== $t"
    # Interleaved repetitions spread the drift of a busy machine over all of them.
    "$build/bench/$t" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true "$@"
done
