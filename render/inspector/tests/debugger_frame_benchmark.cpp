// One debugger frame on a headless Dear ImGui context for a workload of 2,000 draw calls with
// every header closed: the colouring pass, statistics and the closed headers.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include "render/core/video_interface.h"
#include "render/core/workload.h"
#include "render/inspector/debugger_window.h"
#include "render/inspector/presets.h"
#include "render/inspector/tests/headless_interface.h"

namespace dravix {
namespace {

// Times whole debugger frames against a workload built once before the timing loop, so its
// construction stays out of the result. The services here return nothing, which leaves the
// window's own work to be measured. One window object lives through all iterations, so state it
// keeps between frames carries over, while each iteration opens and closes its own ImGui frame.
class NoServices : public DebuggerServices {
public:
    TexturePanelSource* texturePanel() override { return nullptr; }
    std::optional<TileCopyView> findTileCopy(uint64_t) override { return std::nullopt; }
    std::optional<std::vector<uint8_t>> textureTmem(uint64_t, uint64_t) override { return std::nullopt; }
};

Workload syntheticWorkload() {
    Workload workload;
    workload.fbPairs.resize(4);
    workload.fbPairCount = 4;
    workload.drawData.rdpTiles.resize(2);
    workload.drawData.rdpTiles[1].nativeSampler = 1;
    for (FramebufferPair& pair : workload.fbPairs) {
        // Four pairs of five projections with 100 calls each give 4 * 5 * 100 = 2,000. The
        // counters are raised beside the lists because the workload carries both.
        for (uint32_t j = 0; j < 5; j++) {
            Projection& projection = pair.projections.emplace_back();
            projection.type = j % 2 == 0 ? Perspective : Rectangle;
            pair.projectionCount++;
            for (uint32_t k = 0; k < 100; k++) {
                DrawCall call;
                call.tileIndex = 0;
                // The range covers tile 0, which is not native, and tile 1, which is, so each call
                // mixes both sampler kinds.
                call.tileCount = 2;
                call.triangleCount = 12;
                projection.drawCalls.push_back(call);
                projection.drawCallCount++;
                workload.drawCallCount++;
            }
        }
    }
    return workload;
}

void BM_DebuggerFrame(benchmark::State& state) {
    testkit::createHeadlessInterface(ImVec2(1280, 1024));

    const Workload workload = syntheticWorkload();
    VI vi;
    DebuggerWindow window;
    window.viewNativeSamplers = true;
    NoServices services;
    DrawCallKey key;
    bool createMod = false;
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::Begin("Game editor");
        window.draw(vi, workload, services, key, createMod);
        ImGui::End();
        ImGui::Render();
    }
    state.counters["drawCalls"] = double(workload.drawCallCount);
    ImGui::DestroyContext();
}
BENCHMARK(BM_DebuggerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dravix
