#!/usr/bin/env bash
# Installs what the machine lacks, builds the programs (the game, its synthetic-digest test build,
# the launcher) in build, then builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan and runs every test through CTest there, benchmarks as short smoke runs
# (scripts/asan-tests.sh). Both builds carry line tables only for debug information.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTORELIUM_DEBUG_INFO=lines -DVANTORELIUM_LINKER=mold
TIMEFORMAT="build-and-test: the programs took %0R s wall, %1U s user + %1S s sys"
time cmake --build build --target vantorelium vantorelium_synthetic_digest_for_tests carrowdunes-launcher
bash scripts/asan-tests.sh
