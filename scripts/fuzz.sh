#!/bin/sh
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer included) in build-fuzz and runs each one for a
# given time, all at once, starting from its seed corpus in fuzz/corpus/.
# New inputs go to build-fuzz/corpus/<target>; a crash, leak, time-out or
# sanitizer report leaves its input in build-fuzz/artifacts/ and fails the run.
# Usage: scripts/fuzz.sh [--seconds N] [target...]   (default 60 s, every target)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=60
if [ "${1:-}" = "--seconds" ]; then
    seconds=$2
    shift 2
fi
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DVOKAR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzzers -j"$(nproc)"

targets=${*:-$(for f in fuzz/fuzz_*.cpp; do basename "$f" .cpp; done)}
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/cmake/lsan.supp:print_suppressions=0
mkdir -p "$build/artifacts" "$build/logs"
for t in $targets; do
    mkdir -p "$build/corpus/$t"
    "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
        "$build/corpus/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 &
done
# Each job's outcome is read from its log below.
wait || true
failed=0
printf '%-22s %12s %10s  %s\n' target executions exec/s result
for t in $targets; do
    log="$build/logs/$t.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    if grep -q '^==[0-9]*==ERROR\|^SUMMARY: \|runtime error\|^Test unit written\|ALARM: working on the last' "$log"; then
        result="FAILED (see $log)"
        failed=1
    elif [ -z "$runs" ]; then
        # No statistics: the target never ran through to its end.
        result="FAILED (no statistics, see $log)"
        failed=1
    else
        result=ok
    fi
    printf '%-22s %12s %10s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "$result"
done
exit $failed
