// Walking a synthetic F3D frame into the workload, the cost per command of a state-only list, and
// the full sync of that frame on the null backend and, rendered into guest memory, on the software
// Vulkan device.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "render/core/command_list_context.h"
#include "render/dlist/tests/dlist_test_kit.h"
#include "render/rhi/null/null_backend.h"
#include "render/shaders/shader_cache.h"
#include "render/shaders/shader_library.h"
#include "render/textures/texture_cache.h"

namespace dravix {
namespace {

using namespace testkit;

// Times the display-list path with Google Benchmark, from the bare command walk up to a complete
// render. The benchmarks that walk a list write it to guest memory once, before the loop, and walk
// the same bytes on each pass, so building the list is not measured. What has to be put back
// between passes differs: some reset the workload in place, while the full-sync ones return queued
// workloads through Harness::drain and pause the timer for the walk. Those two also lend renderer
// objects to the State by pointer, so they create them before the Harness and let them outlive it.
void BM_SyntheticFrame(benchmark::State& bench) {
    Harness h;
    const std::vector<Command> list = syntheticFrame(h.image);
    h.image.putCommands(Harness::kList, list);
    // The walk takes the list twice, as a guest address and as a host pointer, and both must name
    // the same place.
    auto* dl = reinterpret_cast<DisplayList*>(h.image.data() + Harness::kList);
    for (auto _ : bench) {
        // Without this the draws of each pass would pile up on those of the pass before. The RSP
        // reset and the microcode load then follow in the order the Harness constructor uses.
        h.state->workload().reset(0);
        h.state->rsp->reset();
        h.interpreter->loadUCodeGBI(Harness::kText, Harness::kData, true);
        h.interpreter->processDisplayLists(Harness::kList, dl);
        // Inside the loop on purpose, so the work flush does for the last pending state counts
        // towards the frame.
        h.state->flush();
    }
    // A plain count of the commands in one frame, the end command included; it is not scaled by
    // the number of passes.
    bench.counters["commands"] = static_cast<double>(list.size());
}
BENCHMARK(BM_SyntheticFrame)->Unit(benchmark::kMicrosecond);

// Four kinds of command in equal shares, 1024 of each, none of which draws or loads. Most of them
// carry i as their value, so each such command differs from the one before it of its kind.
void BM_StateOnlyCommand(benchmark::State& bench) {
    Harness h;
    std::vector<Command> list;
    for (int i = 0; i < 4096; ++i) {
        switch (i % 4) {
            case 0: list.push_back(enc::setPrimColor(0, 0, static_cast<uint32_t>(i))); break;
            case 1: list.push_back(enc::setEnvColor(static_cast<uint32_t>(i))); break;
            case 2: list.push_back(enc::setGeometryMode(0x200)); break;
            default: list.push_back(enc::setFillColor(static_cast<uint32_t>(i))); break;
        }
    }
    list.push_back(enc::endDisplayList());
    h.image.putCommands(Harness::kList, list);
    auto* dl = reinterpret_cast<DisplayList*>(h.image.data() + Harness::kList);
    // No reset is needed between passes, since the list records no draw calls, rectangles or loads
    // that could pile up.
    for (auto _ : bench) h.interpreter->processDisplayLists(Harness::kList, dl);
    // Items are commands: 4096 plus the end command makes 4097 per pass, from which the library
    // derives a rate per command.
    bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations()) * static_cast<int64_t>(list.size()));
}
BENCHMARK(BM_StateOnlyCommand)->Unit(benchmark::kMicrosecond);

// Sets the state up with what the application lends it for rendering.
void lendRenderer(Harness& h, glimra::RenderDevice* device, CommandListContext* context,
                  const glimra::ShaderLibrary* library, BufferUploader* uploaders,
                  glimra::ShaderCache* shaderCache = nullptr, glimra::TextureCache* textures = nullptr) {
    // Starts from the settings the Harness constructor made, so the interpreter, queue and flags
    // stay in place when setup runs again with the renderer added.
    StateExt ext = h.state->ext;
    ext.device = device;
    ext.framebufferContext = context;
    ext.shaderLibrary = library;
    ext.shaderCache = shaderCache;
    ext.textures = textures;
    // The caller's array must hold at least three uploaders and outlive the State, because their
    // addresses are handed over.
    for (int i = 0; i < 3; ++i) ext.uploaders[i] = &uploaders[i];
    h.state->setup(ext);
}

// The full sync of the synthetic frame on the null backend: draw-call completion, draw-data
// uploads, the vertex pass and the render into guest memory (CPU time only).
void BM_FullSyncNull(benchmark::State& bench) {
    auto renderInterface = glimra::MakeNullInterface();
    auto device = renderInterface->createDevice("");
    CommandListContext context(device.get(), "Framebuffer Graphics", glimra::RenderCommandListType::DIRECT);
    glimra::ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface.get(), device.get());
    library.setupMultisamplingPipelines(renderInterface.get(), device.get(), glimra::MultisampleSetup());
    BufferUploader uploaders[3] = {BufferUploader(device.get()), BufferUploader(device.get()),
                                   BufferUploader(device.get())};
    // Declared after the renderer objects, so C++ destroys it before them and the State does not
    // outlast what it was lent.
    Harness h;
    lendRenderer(h, device.get(), &context, &library, uploaders);
    const std::vector<Command> list = syntheticFrame(h.image);
    h.image.putCommands(Harness::kList, list);
    auto* dl = reinterpret_cast<DisplayList*>(h.image.data() + Harness::kList);
    uint32_t drawCalls = 0;
    for (auto _ : bench) {
        // The walk is preparation here. The timer stops while the queue is emptied and the frame
        // is walked again, and runs for fullSync alone.
        bench.PauseTiming();
        h.drain();
        h.state->rsp->reset();
        h.interpreter->loadUCodeGBI(Harness::kText, Harness::kData, true);
        h.interpreter->processDisplayLists(Harness::kList, dl);
        // Read between the walk and the sync, while the workload still is the one the walk has
        // just filled.
        drawCalls = h.workload().drawCallCount;
        bench.ResumeTiming();
        h.state->fullSync();
    }
    bench.counters["drawCalls"] = static_cast<double>(drawCalls);
}
BENCHMARK(BM_FullSyncNull)->Unit(benchmark::kMicrosecond);

// The frame's TMEM loads written into TMEM: 200 tile, block and TLUT loads of about 2 KiB each.
void BM_TmemReplay(benchmark::State& bench) {
    // Here the RDP is driven directly, without a command list. The calls below record load
    // operations, and the timed loop writes those into TMEM again.
    Harness h;
    for (uint32_t i = 0; i < 0x10000; ++i) h.image.putByte(0x300000 + i, static_cast<uint8_t>(i * 7));
    RDP& rdp = *h.state->rdp;
    for (int i = 0; i < 200; ++i) {
        // The sources step through 16 blocks of 2 KiB and then start over: i = 17 reads from
        // 0x300800. The highest byte used stays below 0x308000, well inside the 64 KiB filled
        // above.
        const uint32_t source = 0x300000 + static_cast<uint32_t>(i % 16) * 0x800;
        // Over 200 rounds this gives 67 tile loads, 67 block loads and 66 palette loads.
        switch (i % 3) {
            case 0:  // 32 x 32 16-bit texels
                rdp.setTextureImage(0, 2, 32, source);
                // A line of 8 is counted in 64-bit words: 32 texels of 2 bytes are 64 bytes, or 8
                // words.
                rdp.setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
                // Corners are in quarter texels and inclusive, so 0 to 31 << 2 covers 32 texels
                // each way.
                rdp.loadTile(7, 0, 0, 31 << 2, 31 << 2);
                break;
            case 1:  // 1024 16-bit texels
                rdp.setTextureImage(0, 2, 1, source);
                rdp.setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
                // The end texel is inclusive and unscaled. A dxt of 256 is an eighth in 1.11 fixed
                // point, so a new line starts every 8 words.
                rdp.loadBlock(7, 0, 0, 1023, 256);
                break;
            default:  // a 256-entry palette
                rdp.setTextureImage(0, 2, 256, source);
                // TMEM address 256 is in 64-bit words, which is byte 2048, the start of the upper
                // half where palettes go.
                rdp.setTile(7, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
                rdp.loadTLUT(7, 0, 0, 255 << 2, 0);
                break;
        }
    }
    // A copy, so the replay loop walks a list of its own rather than the one in the live workload.
    const std::vector<LoadOperation> loads = h.workload().drawData.loadOperations;
    for (auto _ : bench)
        for (const LoadOperation& load : loads) rdp.replayLoad(load);
    bench.counters["loads"] = static_cast<double>(loads.size());
}
BENCHMARK(BM_TmemReplay)->Unit(benchmark::kMicrosecond);

// A scaled 320 x 240 16-bit background broken into strips (loads and rectangles recorded).
void BM_ScaledBackground(benchmark::State& bench) {
    // The list holds an s2 command whose opcode, 0x01, means a matrix in the base encoding, so the
    // harness must recognise a descriptor other than its default one.
    Harness h(92);
    GuestImage::Background b;
    // Sizes are in quarter pixels, 320 << 2 = 1280, the same unit as the scissor of 1280 by 960
    // below.
    b.imgW = 320 << 2;
    b.imgH = 240 << 2;
    b.frmW = 320 << 2;
    b.frmH = 240 << 2;
    b.imgPtr = 0x310000;
    h.image.putBackground(0x300000, b);
    // The State holds a pointer to these settings, so a change made after construction still
    // reaches the walk.
    h.presentation.backgroundFastPath = 0;
    h.image.putCommands(Harness::kList, {enc::setColorImage(0, 2, 320, 0x400000), enc::setScissor(0, 0, 0, 1280, 960),
                                         enc::s2::bgRect1Cycle(0x300000), enc::endDisplayList()});
    auto* dl = reinterpret_cast<DisplayList*>(h.image.data() + Harness::kList);
    for (auto _ : bench) {
        h.state->workload().reset(0);
        h.interpreter->processDisplayLists(Harness::kList, dl);
        h.state->flush();
    }
}
BENCHMARK(BM_ScaledBackground)->Unit(benchmark::kMicrosecond);

// The full sync of the synthetic frame rendered into guest memory at scale 1 on the software
// Vulkan device (wall time: the GPU work is waited for).
void BM_FullSyncRenderToRAM(benchmark::State& bench) {
    // Set before the interface is created, because the Vulkan loader picks its drivers from the
    // environment. Loaders differ in which of the two variables they read, so both are set.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    auto renderInterface = glimra::MakeVulkanInterface();
    // A machine without Vulkan gets a reported skip, and the return keeps the null interface from
    // being used.
    if (!renderInterface) {
        bench.SkipWithError("no Vulkan interface");
        return;
    }
    auto device = renderInterface->createDevice("");
    {
        // The inner block ends the life of everything built on the device before the device and
        // the interface go.
        CommandListContext context(device.get(), "Framebuffer Graphics", glimra::RenderCommandListType::DIRECT);
        CommandListContext textureDirect(device.get(), "Texture Direct", glimra::RenderCommandListType::DIRECT);
        CommandListContext textureCopy(device.get(), "Texture Copy", glimra::RenderCommandListType::COPY);
        glimra::ShaderLibrary library(false, true);
        library.setupCommonPipelines(renderInterface.get(), device.get());
        library.setupMultisamplingPipelines(renderInterface.get(), device.get(), glimra::MultisampleSetup());
        glimra::ShaderCache shaderCache(1, 2);
        shaderCache.setup(device.get(), glimra::RenderShaderFormat::SPIRV, &library, glimra::MultisampleSetup());
        glimra::TextureCache textures(&textureDirect, &textureCopy, 1, &library);
        BufferUploader uploaders[3] = {BufferUploader(device.get()), BufferUploader(device.get()),
                                       BufferUploader(device.get())};
        Harness h;
        lendRenderer(h, device.get(), &context, &library, uploaders, &shaderCache, &textures);
        std::vector<Command> list = syntheticFrame(h.image);
        // Goes in right behind setColorImage, the first command, so the scissor is in force before
        // anything is drawn. 1280 by 960 quarter pixels is the full 320 by 240 target.
        list.insert(list.begin() + 1, enc::setScissor(0, 0, 0, 1280, 960));
        h.image.putCommands(Harness::kList, list);
        auto* dl = reinterpret_cast<DisplayList*>(h.image.data() + Harness::kList);
        // One routine for the warm-up and the timed passes, so both sync exactly the same frame.
        auto walk = [&] {
            h.drain();
            h.state->rsp->reset();
            h.interpreter->loadUCodeGBI(Harness::kText, Harness::kData, true);
            h.interpreter->processDisplayLists(Harness::kList, dl);
        };
        // The first frame waits for the ubershader's pipelines; it is not measured.
        walk();
        h.state->fullSync();
        for (auto _ : bench) {
            bench.PauseTiming();
            walk();
            bench.ResumeTiming();
            h.state->fullSync();
        }
        // Drops the State while the caches, contexts and uploaders it points to still exist. The
        // walk lambda uses it and must not be called after this.
        h.state.reset();
    }
}
// By default the library judges a benchmark by the CPU time of its thread, which would leave out
// time spent waiting for the device.
BENCHMARK(BM_FullSyncRenderToRAM)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dravix

// Defines the global main, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
