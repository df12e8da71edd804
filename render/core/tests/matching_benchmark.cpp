// Matching one workload against its predecessor: 2,000 triangles in 200 draw calls over 300 world
// transforms under 4 cameras, every object moved a little between the two frames.
#include <benchmark/benchmark.h>

#include <memory>

#include "render/core/tests/match_fixture.h"

namespace dravix {
namespace {

void BM_MatchWorkload(benchmark::State& state) {
    auto ring = std::make_unique<WorkloadRing>();
    testkit::buildBusyFrame((*ring)[0], 0.0f);
    testkit::buildBusyFrame((*ring)[1], 0.5f);
    TransformMatcher matchers[2];
    uint32_t current = 0;
    uint32_t slot = 0;
    matchers[0].setup(*ring, &slot, 1);
    for (auto _ : state) {
        current ^= 1;
        slot ^= 1;
        matchers[current].setup(*ring, &slot, 1);
        const MatchResult result = matchers[current].match(nullptr, *ring, matchers[current ^ 1], nullptr);
        benchmark::DoNotOptimize(result);
    }
    uint32_t matched = 0;
    for (const TransformInterpolation& r : matchers[current].workloadMatches[slot].worldRecords) matched += r.matched;
    state.counters["matched_transforms"] = matched;
}
BENCHMARK(BM_MatchWorkload)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dravix

BENCHMARK_MAIN();
