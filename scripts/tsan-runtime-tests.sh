#!/usr/bin/env bash
# Builds the guest-runtime tests and the game-start scenarios with ThreadSanitizer in build-tsan and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTORELIUM_SANITIZE=thread
cmake --build build-tsan --target runtime_foundation_tests runtime_scheduler_tests runtime_devices_tests runtime_replacements_tests \
  guest_system_thread_tests render_core_gpu_tests
ctest --test-dir build-tsan -L runtime -LE benchmark --output-on-failure -j "$(nproc)"
# The game's own threads started through its translated entry.
ctest --test-dir build-tsan -L guest-system -R '^GameStart\.' --output-on-failure -j "$(nproc)"
# The renderer core's buffer uploader and the pacing of interpolated frames.
ctest --test-dir build-tsan -L render-core -R 'Uploader|Scope|FrameStream|SharedResources' --output-on-failure -j "$(nproc)"
