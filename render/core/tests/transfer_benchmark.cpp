// One compared upload of a 320 x 240 16-bit framebuffer from guest memory on the software Vulkan
// device: the byte conversion, the copy, the decode-and-compare dispatch and the count read back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/core/command_list_context.h"
#include "render/core/framebuffer_manager.h"
#include "render/shaders/shader_library.h"

namespace dravix {
namespace {

using namespace glimra;

void BM_ComparedUpload(benchmark::State& bench) {
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    auto renderInterface = MakeVulkanInterface();
    if (!renderInterface) {
        bench.SkipWithError("no Vulkan interface");
        return;
    }
    auto device = renderInterface->createDevice("");
    {
        CommandListContext context(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
        ShaderLibrary library(false, true);
        library.setupCommonPipelines(renderInterface.get(), device.get());
        FramebufferManager manager;
        Framebuffer& fb = manager.get(0x100000, 2, 320, 240);
        fb.maxBytes = 320 * 240 * 2;
        std::vector<uint8_t> rdram(0x200000);
        for (size_t i = 0; i < rdram.size(); ++i) rdram[i] = uint8_t(i * 31);
        const uint32_t addresses[] = {0x100000};
        std::vector<FramebufferOperation> operations;
        std::vector<uint32_t> erase;
        context.commandList->begin();
        // The first upload of the frame has nothing to compare with.
        fb.uploadBytes(&context, manager.targetPool, 1, 0, rdram.data() + 0x100000, fb.maxBytes, 240, &library);
        uint32_t frame = 0;
        for (auto _ : bench) {
            rdram[0x100000 + (frame++ % 1000) * 2] ^= 1;
            manager.uploadRAM(&context, addresses, manager.targetPool, {rdram.data(), rdram.size()}, false,
                              operations, erase, &library);
            bench.PauseTiming();
            manager.targetPool.releaseAll();
            fb.transfer->reset();
            bench.ResumeTiming();
        }
        context.commandList->end();
        context.execute();
        context.wait();
    }
}
BENCHMARK(BM_ComparedUpload)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dravix

BENCHMARK_MAIN();
