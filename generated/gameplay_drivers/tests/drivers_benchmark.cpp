// Figures for the score events of one chain (removal, bank, chain step, 1000-point event), each
// call timed on its own with the drawing passes' rising-number and popup calls faked; and for the
// blast start over a field whose 17 x 17 columns around the centre all hold an object, with the
// real cell readers and a plain fake of the removal schedule.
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

struct BlastBench {
    BlastBench() : m(false) {
        for (const uint32_t a : {0x8007D45C, 0x800B8DF0, 0x80098D8C, 0x800B4740, 0x800AF424, 0x800AB4C8}) stand_ins.set(a);
        const uint32_t kind = 0x80300800;
        m.write_u16(kind, 10);
        m.write_u16(kind + kPieceId, 1);
        m.write_u16(kind + 10, 1);
        m.write_u32(guest_globals::kKindObjectTable + 4, kind);
        m.write_u32(kRecord + kViewColumn, 12);
        m.write_u32(kRecord + kViewRow, 12);
        lay();
        for (uint32_t k = 0; k < 256; ++k) m.write_u8(0x800E9190 + k, 255);
    }
    // One object on top of each column around the centre (19, 19); the columns on the window's
    // edge are removed at once, so each start needs them laid again.
    void lay() {
        for (int x = 11; x <= 27; ++x) {
            for (int y = 11; y <= 27; ++y) {
                m.set_cell(x, y, 1, 10);
                m.write_u8(m.height_address(x, y), 1);
            }
        }
    }
    GameplayMachine m;
    StandIns stand_ins;
};

}  // namespace

static void BlastStart(benchmark::State& state) {
    BlastBench b;
    for (auto _ : state) {
        b.m.call(func_800C5254);
        state.PauseTiming();
        b.m.write_u8(kRecord + kBlastActive, 0);
        b.lay();
        b.stand_ins.forget_calls();
        state.ResumeTiming();
    }
    b.m.call(func_800C5254);
    state.counters["scheduled"] = static_cast<double>(b.stand_ins.calls_of(0x800B4740).size());
}
BENCHMARK(BlastStart)->Unit(benchmark::kMicrosecond);

static void ScoreRemoval(benchmark::State& state) { run_score_event(state, func_800C7E5C, {kRecord + kPlacedTable}); }
static void ScoreBank(benchmark::State& state) { run_score_event(state, func_800C7B4C, {1}); }
static void ScoreChainStep(benchmark::State& state) { run_score_event(state, func_800C7FC4, {}); }
static void ScoreThousand(benchmark::State& state) { run_score_event(state, func_800C7DB4, {}); }
BENCHMARK(ScoreRemoval);
BENCHMARK(ScoreBank);
BENCHMARK(ScoreChainStep);
BENCHMARK(ScoreThousand);
BENCHMARK_MAIN();
