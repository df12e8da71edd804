#!/usr/bin/env bash
# Builds the threaded suites (the guest runtime's, the game-start scenarios, the renderer's threads)
# with ThreadSanitizer in build-tsan, line tables only for debug information, and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTORELIUM_SANITIZE=thread \
  -DVANTORELIUM_DEBUG_INFO=lines -DVANTORELIUM_LINKER=mold
TIMEFORMAT="tsan-runtime-tests: the build took %0R s wall, %1U s user + %1S s sys"
time cmake --build build-tsan --target runtime_foundation_tests runtime_scheduler_tests runtime_devices_tests runtime_replacements_tests \
  guest_system_thread_tests guest_sound_run_tests port_pages_threads_tests port_real_renderer_tests \
  raster_ubershader_tests shader_cache_tests texture_cache_tests replacement_pipeline_tests \
  render_core_thread_tests render_core_application_tests inspector_host_tests inspector_window_tests \
  cartridge_image_tests
ctest --test-dir build-tsan -L runtime -LE benchmark --output-on-failure -j "$(nproc)"
# The game's own threads started through its translated entry, and the sound driver on them.
ctest --test-dir build-tsan -L guest-system -R '^(GameStart|SoundRun)\.' --output-on-failure -j "$(nproc)"
# The renderer core's buffer uploaders (the interpolation groups' too) and the pacing of interpolated frames.
ctest --test-dir build-tsan -L render-core -R 'Uploader|Scope|FrameStream|SharedResources' --output-on-failure -j "$(nproc)"
# The renderer's workload, idle and present threads and the application's shutdown.
ctest --test-dir build-tsan -L render-core -R '^(WorkloadThread|PresentThread|ApplicationTest)\.' --output-on-failure -j "$(nproc)"
# The PC pages: the main thread's actions while a game thread draws.
ctest --test-dir build-tsan -L port -R '^PcPagesThreads\.' --output-on-failure
# The port's interface-span registry and rescue-request queue under concurrent producers, and the game's
# renderer context over the real renderer application (its graphics, workload and present threads).
ctest --test-dir build-tsan -L port -R '^(UiTagRegistry\.Concurrent|RescueSnapshots\.Concurrent|port_real_renderer_tests$)' \
  --output-on-failure
# The shader cache's and ubershader's threads, and the texture cache's upload and stream workers.
ctest --test-dir build-tsan -L 'shaders|textures' -R '^(RasterUbershaderTest|ShaderCache|TextureCacheTest|ReplacementPipelineTest)\.' \
  --output-on-failure -j "$(nproc)"
# The inspector's host (frames built while another thread records them) and the paused debugger.
ctest --test-dir build-tsan -L inspector -R '^(inspector_host_tests|DebuggerWindowTest\.)' --output-on-failure
# A build configured without the synthetic cartridge image's microcode digests (this one) does not
# recognise that image's graphics microcode; the sanitizer build above is configured with them.
ctest --test-dir build-tsan -R '^CartridgeImage\.RendererRecognisesTheFixtureMicrocodeOnlyWhenTheBuildNamesIt$' --output-on-failure
