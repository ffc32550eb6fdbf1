#!/bin/sh
# Checks the formatting, builds the tree and runs the whole test suite.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh --all
# Every tracked C and C++ file as the project's .clang-format has it.
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
# A JACK server that crashed or was killed leaves its entry in the shared
# memory registry, and enough of them refuse every new test card ("Too many
# servers already active"): with no server running, none of them is live.
if ! pgrep -x jackd >/dev/null 2>&1; then
    rm -f /dev/shm/jack-shm-registry /dev/shm/jack-[0-9]* /dev/shm/jack_sem.* /dev/shm/jack_vokar* 2>/dev/null || true
    rm -rf /dev/shm/jack_db-* 2>/dev/null || true
fi
cd build && ctest --output-on-failure -j"$(nproc)" -E 'test_daemon_playout'
# The playout figures come from a real clock, and a loaded machine can stall
# the daemon's loop beyond the card's buffer once: run alone, with a retry.
ctest --output-on-failure -R test_daemon_playout --repeat until-pass:3
# The playout figures measure real-time pacing, which the sanitizers' cost
# distorts; the playout code's unit tests run sanitized all the same. The
# sanitized chaos run is scripts/chaos.sh --sanitize, at length.
cd .. && scripts/sanitize.sh -E 'test_daemon_playout|chaos_short' && scripts/fuzz.sh --seconds 20 && scripts/soak.sh --seconds 120 build
