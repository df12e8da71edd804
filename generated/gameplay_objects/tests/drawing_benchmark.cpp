// Figures for one player's field drawing: a half-full field, and the worst case of every window
// column open up to layer 6.
#include <benchmark/benchmark.h>

#include "generated/gameplay_objects/tests/field_pass_bench.h"

using namespace vantorelium::testkit;

static void FieldPass(benchmark::State& state) {
    GameplayMachine m;
    StandIns stand_ins;
    stand_ins.returns(0x800CB1E8, 1);
    m.write_u32(guest_globals::kObjectTable, m.kind_record(33));
    m.write_u16(0x80110220 + 0x23A8, 1);
    m.write_u16(0x80110220 + 0x3232, 22);
    m.write_u16(0x80110220 + 0x2B5A, 0xFFFF);
    lay_random_field(m, 7, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        draw_field_pass(m);
        stand_ins.forget_calls();
    }
}
BENCHMARK(FieldPass)->Args({4, 50})->Args({6, 100})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
