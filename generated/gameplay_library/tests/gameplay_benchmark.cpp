// Figures for the hot gameplay routines: one generator draw (trace off), a tested placement of a
// full 3 x 3 piece with its neighbour refreshes, and one run of the kind builder.
#include <benchmark/benchmark.h>

#include "generated/testing/gameplay_bench.h"

using vantorelium::testkit::GameplayMachine;

static void GeneratorDraw(benchmark::State& state) {
    GameplayMachine m(false);
    for (auto _ : state) {
        m.set_args({100});
        m.call(func_80081E90);
        benchmark::DoNotOptimize(m.v0());
    }
}
BENCHMARK(GeneratorDraw);

static void TestedPlacementOfANineCellPiece(benchmark::State& state) {
    GameplayMachine m;
    const uint32_t piece = m.kind_record(14);
    for (auto _ : state) {
        m.set_args({piece, 10, 10, 2});
        m.call(func_8008BB24);
        state.PauseTiming();
        m.set_args({piece, 10, 10, 2});
        m.call(func_8008CB98);
        state.ResumeTiming();
    }
}
BENCHMARK(TestedPlacementOfANineCellPiece);

static void KindBuilder(benchmark::State& state) {
    GameplayMachine m(false);
    for (auto _ : state) {
        m.call(func_800857E8);
    }
}
BENCHMARK(KindBuilder);

BENCHMARK_MAIN();
