#!/bin/sh
# Checks the formatting, builds the tree and runs the whole test suite.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh --all
# Every tracked C and C++ file as the project's .clang-format has it.
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
cd build && ctest --output-on-failure -j"$(nproc)"
cd .. && scripts/sanitize.sh && scripts/fuzz.sh --seconds 20 && scripts/soak.sh --seconds 120 build
