#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan and runs
# every test (benchmarks excepted). Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTORELIUM_SANITIZE=address
cmake --build build-asan
ctest --test-dir build-asan -LE benchmark --output-on-failure -j "$(nproc)"
