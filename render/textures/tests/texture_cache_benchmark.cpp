// Texture-memory hashing per load, and one upload from the queue to the texture in the map on the
// null device (the CPU side) and on the software Vulkan device.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "render/rhi/null/null_backend.h"
#include "render/shaders/shader_library.h"
#include "render/textures/texture_cache.h"
#include "render/textures/tmem_hash.h"

namespace glimra {
namespace {

std::vector<uint8_t> randomTmem() {
    // The fixed seed gives the same bytes in every run, which keeps timings comparable.
    std::mt19937 random(1);
    std::vector<uint8_t> tmem(4096);
    for (uint8_t& b : tmem) b = uint8_t(random());
    return tmem;
}

void BM_HashRgba16Tile32x32(benchmark::State& state) {
    const std::vector<uint8_t> tmem = randomTmem();
    TileDescriptor tile;
    tile.siz = 2;
    // The line length counts 8-byte words: 32 texels of 2 bytes are 64 bytes, or 8 words.
    tile.line = 8;
    for (auto _ : state) benchmark::DoNotOptimize(computeTmemHash(tmem.data(), tile, 32, 32, 0, 5));
}
BENCHMARK(BM_HashRgba16Tile32x32);

void BM_HashCi8Tile64x32WithPalette(benchmark::State& state) {
    const std::vector<uint8_t> tmem = randomTmem();
    TileDescriptor tile;
    tile.fmt = 2;
    tile.siz = 1;
    // 64 texels of one byte also fill 8 words per line.
    tile.line = 8;
    for (auto _ : state) benchmark::DoNotOptimize(computeTmemHash(tmem.data(), tile, 64, 32, 0x8000, 5));
}
BENCHMARK(BM_HashCi8Tile64x32WithPalette);

void uploadLoop(benchmark::State& state, RenderInterface* renderInterface, RenderDevice* device, uint8_t fmt,
                uint8_t siz, uint32_t tlut) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface, device);
    TextureCommandContext direct(device, "Texture Direct", RenderCommandListType::DIRECT);
    TextureCommandContext copy(device, "Texture Copy", RenderCommandListType::COPY);
    // The cache is declared last because it uses the contexts and the library; being destroyed
    // first, it never outlives them.
    TextureCache cache(&direct, &copy, 1, &library);
    const std::vector<uint8_t> tmem = randomTmem();
    TileDescriptor tile;
    tile.fmt = fmt;
    tile.siz = siz;
    // For a width of 64, two-byte texels need 128 bytes or 16 words per line, one-byte texels 64
    // bytes or 8 words.
    tile.line = siz == 2 ? 16 : 8;
    uint64_t hash = 1;
    for (auto _ : state) {
        // The hash is new in each round, so every upload has to create a texture instead of
        // meeting one already in the map.
        cache.queueTmemUpload(hash, 0, tmem.data(), 4096, 64, 64, tlut, tile, true);
        // Waiting inside the loop puts the whole trip from queue to map into the measured time,
        // not just the queueing.
        cache.waitForUploadQueue();
        uint32_t index;
        benchmark::DoNotOptimize(cache.useTexture(hash, 0, index));
        std::vector<uint64_t> evicted;
        cache.evictTextures(1000000 + hash, evicted);  // keep the map small
        cache.incrementLockCounter();
        cache.decrementLockCounter();
        hash++;
    }
}

void BM_UploadNull(benchmark::State& state) {
    auto renderInterface = MakeNullInterface();
    auto device = renderInterface->createDevice("");
    // Argument 1 selects the one-byte format with a palette, argument 0 the two-byte format
    // without one.
    uploadLoop(state, renderInterface.get(), device.get(), state.range(0) ? 2 : 0, state.range(0) ? 1 : 2,
               state.range(0) ? 0x8000 : 0);
}
BENCHMARK(BM_UploadNull)->Arg(1)->Arg(0)->ArgNames({"ci8"})->Unit(benchmark::kMicrosecond);

void BM_UploadSoftwareVulkan(benchmark::State& state) {
    // The final 0 keeps a value already set in the environment, so another driver can be chosen
    // from outside. Both variables are set before the interface is created, so the Vulkan loader
    // sees them when it looks for drivers.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    auto renderInterface = MakeVulkanInterface();
    // A null interface yields a null device, so one check below covers both failures.
    auto device = renderInterface ? renderInterface->createDevice("") : nullptr;
    if (!device) {
        state.SkipWithError("no Vulkan device");
        // Returning here keeps the timing loop from being entered after the skip was reported.
        return;
    }
    uploadLoop(state, renderInterface.get(), device.get(), state.range(0) ? 2 : 0, state.range(0) ? 1 : 2,
               state.range(0) ? 0x8000 : 0);
}
BENCHMARK(BM_UploadSoftwareVulkan)->Arg(1)->Arg(0)->ArgNames({"ci8"})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace glimra

BENCHMARK_MAIN();
