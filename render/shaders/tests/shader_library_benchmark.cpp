// Start-up cost of the shader library: the library's own CPU work on the null device, and the
// set-up and the pipeline builds on the software Vulkan device (mostly the driver compiling).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "render/rhi/null/null_backend.h"
#include "render/shaders/shader_library.h"

namespace glimra {
namespace {

// Argument 0: the set-up calls alone (what start-up pays); 1: then every pipeline built, as their
// first uses do one by one.
void setUpLibrary(benchmark::State& state, RenderInterface* renderInterface, RenderDevice* device) {
    const MultisampleSetup setup = makeMultisampleSetup(4, device->getCapabilities().sampleLocations);
    for (auto _ : state) {
        ShaderLibrary library(false, false);
        library.setupCommonPipelines(renderInterface, device);
        library.setupMultisamplingPipelines(renderInterface, device, setup);
        for (uint32_t i = 0; state.range(0) != 0 && i < kLibraryPipelineCount; i++) {
            benchmark::DoNotOptimize(library.pipeline(static_cast<LibraryPipeline>(i)));
        }
    }
}

void BM_SetupOnNullDevice(benchmark::State& state) {
    std::unique_ptr<RenderInterface> renderInterface = MakeNullInterface();
    std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
    setUpLibrary(state, renderInterface.get(), device.get());
}
BENCHMARK(BM_SetupOnNullDevice)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SetupOnSoftwareVulkan(benchmark::State& state) {
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    std::unique_ptr<RenderInterface> renderInterface = MakeVulkanInterface();
    std::unique_ptr<RenderDevice> device = renderInterface ? renderInterface->createDevice("") : nullptr;
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    setUpLibrary(state, renderInterface.get(), device.get());
}
BENCHMARK(BM_SetupOnSoftwareVulkan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace glimra

BENCHMARK_MAIN();
