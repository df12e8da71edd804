// Figures for one player's round set-up with seven layers (fakes for the loaders and the music)
// and for the object step over 64 active entries in one frame.
#include <benchmark/benchmark.h>

#include "generated/testing/gameplay_bench.h"

using namespace vantorelium::testkit;

namespace {

constexpr uint32_t kRecord = 0x80110220;

void fake_services(StandIns& stand_ins) {
    for (const uint32_t a : {0x8002ACDCu, 0x8007F720u, 0x8007ACFCu, 0x8007FE4Cu, 0x800C04B8u, 0x8007D45Cu,
                             0x800AF424u, 0x800C7E5Cu, 0x800C2848u}) {
        stand_ins.set(a);
    }
    stand_ins.returns(0x800C8E24, 0);
    stand_ins.returns(0x800B9090, 0);
}

}  // namespace

static void RoundSetupWithSevenLayers(benchmark::State& state) {
    GameplayMachine m;
    StandIns stand_ins;
    fake_services(stand_ins);
    // The first byte is the layer count. The fake loader below holds this array by reference, so
    // it has to outlive the timed loop.
    const uint8_t entry[13] = {7, 0, 3, 2, 0, 1, 0, 8, 0, 2, 6, 0x07, 0};
    // The 13 bytes have to be in guest memory before func_80088914 runs on the same context.
    stand_ins.set(0x8002A870, [&entry](uint8_t* rdram, recomp_context* ctx) {
        for (int k = 0; k < 13; ++k) mem_write_u8(rdram, guest_addr(guest_globals::kStageEntry + k), entry[k]);
        func_80088914(rdram, ctx);
    });
    m.write_u32(0x800F22C0, 0x80166F20);
    m.write_u32(0x800FC5AC, 0x80266000);
    for (int i = 0; i < 6; ++i) m.write_u32(0x800E4508 + 4 * i, m.kind_record(32 + i));
    for (int i = 0; i < 11; ++i) m.write_u16(0x800E4520 + 2 * i, static_cast<uint16_t>(i));
    m.write_u16(guest_globals::kGameMode, 1);
    m.write_u16(kRecord + 0x25C2, 3);
    for (auto _ : state) {
        m.call(func_800906E8);
        // Recorded calls would pile up over the iterations, so they are dropped each time; the
        // drop is part of the measured time.
        stand_ins.forget_calls();
    }
}
BENCHMARK(RoundSetupWithSevenLayers)->Unit(benchmark::kMillisecond);

static void ObjectStepOverSixtyFourEntries(benchmark::State& state) {
    GameplayMachine m;
    StandIns stand_ins;
    fake_services(stand_ins);
    for (int s = 0; s < 48; ++s) m.write_u32(guest_globals::kObjectTable + 4 * s, m.kind_record(s));
    const uint32_t entries = kRecord + 9676;
    for (int i = 0; i < 64; ++i) {
        // Pieces stand 4 cells apart in an 8 by 8 pattern across the field, so entry 9 is at (4,
        // 4).
        const int x = 4 * (i % 8), y = 4 * (i / 8);
        m.set_args({m.kind_record(2), static_cast<uint32_t>(x), static_cast<uint32_t>(y), 1});
        m.call(func_8008B830);
        // The entry is written directly instead of through the creation routine: in use, slot 2,
        // then column, row and layer.
        m.write_u16(entries + 20 * i, 1);
        m.write_u16(entries + 20 * i + 4, 2);
        m.write_u16(entries + 20 * i + 10, static_cast<uint16_t>(x));
        m.write_u16(entries + 20 * i + 12, static_cast<uint16_t>(y));
        m.write_u16(entries + 20 * i + 14, 1);
    }
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            // Set before each step, so that later iterations measure the same path whatever the
            // step leaves in this halfword.
            m.write_u16(entries + 20 * i + 6, 0x0200);  // refresh: take the piece out and put it back
            m.set_args({entries + 20 * i});
            m.call(func_8009423C);
        }
    }
}
BENCHMARK(ObjectStepOverSixtyFourEntries)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
