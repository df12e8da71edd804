// Figures for the score events of one chain (removal, bank, chain step, 1000-point event), each
// call timed on its own with the drawing passes' rising-number and popup calls faked.
#include <benchmark/benchmark.h>

#include "generated/gameplay_drivers/tests/drivers_test_support.h"

using namespace vantorelium::testkit;
using namespace gameplay::record;

namespace {

constexpr uint32_t kRecord = 0x80110220;

struct ScoreBench {
    ScoreBench() : m(false), fakes(stand_ins) {
        m.write_u16(kRecord + kPlayerNumber, 1);
        m.write_u16(kRecord + 10990, 30000);
        m.write_u16(guest_globals::kGameMode, 1);
        m.write_u32(guest_globals::kObjectTable, 0x80300000);
        stand_ins.set(0x8007D45C);  // the gauge's completion sound
    }
    GameplayMachine m;
    StandIns stand_ins;
    drivers_test::DrawingFakes fakes;
};

void run_score_event(benchmark::State& state, recomp_func_t fn, std::initializer_list<uint32_t> args) {
    ScoreBench b;
    const uint32_t entry = kRecord + kPlacedTable;
    b.m.write_u16(entry + 16, 0x40);
    for (auto _ : state) {
        b.m.write_u32(kRecord + kPendingAmount, 30);
        b.m.write_u16(kRecord + kChainLevel, 2);
        b.m.run(fn, args);
        b.fakes.popups.clear();
        b.stand_ins.forget_calls();
    }
}

}  // namespace

static void ScoreRemoval(benchmark::State& state) { run_score_event(state, func_800C7E5C, {kRecord + kPlacedTable}); }
static void ScoreBank(benchmark::State& state) { run_score_event(state, func_800C7B4C, {1}); }
static void ScoreChainStep(benchmark::State& state) { run_score_event(state, func_800C7FC4, {}); }
static void ScoreThousand(benchmark::State& state) { run_score_event(state, func_800C7DB4, {}); }
BENCHMARK(ScoreRemoval);
BENCHMARK(ScoreBank);
BENCHMARK(ScoreChainStep);
BENCHMARK(ScoreThousand);
BENCHMARK_MAIN();
