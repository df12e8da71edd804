#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan and runs
# every test, the benchmarks as short smoke runs, each test program in one process. Any sanitizer
# report fails the run. Debug information is line tables only (file:line in reports). The build
# recognises the synthetic cartridge image's graphics microcode, so the whole game runs on that
# image in the scenario tests. The build and the tests each print their wall and processor time.
set -euo pipefail
cd "$(dirname "$0")/.."
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The software Vulkan device compiles each shader variant the first time a draw needs it, on its one
# queue thread, with LLVM's optimisation passes and, here, through the sanitizer's allocator: on a
# slow machine a game's first minute cost that thread a minute of processor time and more, and the
# game, which waits for its frames, ran at a frame a second or less (its menu handed over to the
# idle demonstration before it had faded in; the installed game's run fell far short of the main
# menu). Every test that starts the game or draws here compiles without the passes.
export GALLIVM_PERF="${GALLIVM_PERF:-nopt}"
TIMEFORMAT="asan-tests: %0R s wall, %1U s user + %1S s sys"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTORELIUM_SANITIZE=address \
  -DVANTORELIUM_DEBUG_INFO=lines -DVANTORELIUM_LINKER=mold -DVANTORELIUM_TEST_PER_CASE=OFF \
  -DVANTORELIUM_FIXTURE_GFX_UCODE_TEXT_XXH3=ef7cfee89dbbd9dd -DVANTORELIUM_FIXTURE_GFX_UCODE_DATA_XXH3=fef386ff2c8824f4
echo "asan-tests: building"
time cmake --build build-asan
echo "asan-tests: testing"
# The scenario programs first, one at a time (they run the game against real retraces, so any load
# beside them stretches them), then the rest. The processes of the session VANTORELIUM_HOLD_SESSION
# names (the CI's background build) are held stopped while the scenarios run and go on after them.
hold() {
    if [ -n "${VANTORELIUM_HOLD_SESSION:-}" ]; then
        pkill "-$1" -s "$VANTORELIUM_HOLD_SESSION" 2>/dev/null || true
    fi
}
trap 'hold CONT' EXIT
hold STOP
# A process the held session started a moment before it was held (a compiler's next stage).
sleep 1
hold STOP
status=0
time ctest --test-dir build-asan --output-on-failure -L scenario -j "$(nproc)" || status=$?
hold CONT
time ctest --test-dir build-asan --output-on-failure -LE scenario -j "$(nproc)" || status=$?
exit "$status"
