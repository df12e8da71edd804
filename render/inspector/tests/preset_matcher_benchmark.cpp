// Per draw call at the frame's end: its key from the workload and the matcher's answer for a key
// seen before.
#include <benchmark/benchmark.h>

#include "render/core/workload.h"
#include "render/inspector/preset_matcher.h"

namespace dravix {
namespace {

void BM_KeyAndMatchOfARepeatedDrawCall(benchmark::State& state) {
    Workload workload;
    workload.drawData.callTiles.resize(2);
    workload.drawData.callTiles[0].textureHash = 0x1234;
    workload.drawData.callTiles[1].textureHash = 0x5678;
    DrawCall call;
    call.combineL = 0xFC121824;
    call.combineH = 0xFF33FFFF;
    call.otherModeL = 0x00552078;
    call.otherModeH = 0xEF182C00;
    call.geometryMode = 0x00022405;
    call.tileCount = 2;
    PresetMatcher matcher;
    MaterialLibrary library;
    library["M"] = PresetMaterial();
    PresetDrawCall preset;
    preset.materialPresetName = "M";
    matcher.drawCallLibrary["P"] = preset;
    matcher.match(makeDrawCallKey(call, workload), library);
    for (auto _ : state) {
        const std::vector<uint32_t>& indices = matcher.match(makeDrawCallKey(call, workload), library);
        benchmark::DoNotOptimize(indices.data());
    }
}
BENCHMARK(BM_KeyAndMatchOfARepeatedDrawCall);

}  // namespace
}  // namespace dravix

BENCHMARK_MAIN();
