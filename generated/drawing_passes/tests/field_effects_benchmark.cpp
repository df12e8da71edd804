// Figures for the field effects: one player's frame of the block, quad, number and mark passes
// and the cell-event step at full lists (32 flying blocks, 9 appearing blocks, 32 quads, 4
// six-digit numbers, 8 field marks, 255 live events), and one five-face break-up. The face
// emitters, the shading and the particle allocator are plain fakes.
#include <benchmark/benchmark.h>

#include "generated/testing/gameplay_bench.h"
#include "runtime/guest_stand_ins.h"

using namespace vantorelium::testkit;

namespace {

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kVertices = 0x80340000;
constexpr uint32_t kKindRecord = 0x80200000;
constexpr int kKind = 3;
// Cell values are built as nine times the kind plus a remainder, so this one, 29, belongs to kind
// 3.
constexpr uint16_t kValue = 9 * kKind + 2;

void plain(uint32_t address) {
    register_guest_stand_in(address, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 0; });
}

// The surface point of a position in the window at the origin is the position itself.
void surface_fake() {
    register_guest_stand_in(0x80098D8C, [](uint8_t* rdram, recomp_context* ctx) {
        // Positions carry eight fraction bits, so the shift yields the cell and the mask wraps it
        // at 32: 0x0C00 is cell 12.
        const uint32_t x = static_cast<uint32_t>(ctx->gpr[reg::a0] >> 8) & 31;
        const uint32_t y = static_cast<uint32_t>(ctx->gpr[reg::a1] >> 8) & 31;
        // A nonzero result reports a position outside the 14 by 14 window, and then no surface
        // point is written.
        ctx->gpr[reg::v0] = x >= 14 || y >= 14;
        for (int k = 0; k < 3 && ctx->gpr[reg::v0] == 0; ++k) {
            mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 4 * k), static_cast<uint32_t>(ctx->gpr[reg::a0 + k]));
        }
    });
}

struct EffectsBench {
    EffectsBench() : m(false) {
        surface_fake();
        for (const uint32_t a : {0x8009849C, 0x8009C330, 0x8009C6D4, 0x8009CA98, 0x8009CE38, 0x8009D1D4, 0x8009D570}) plain(a);
        m.write_u16(guest_globals::kPlayerCount, 1);
        m.write_u16(guest_globals::kFrameSteps, 1);
        // The table holds one 4-byte pointer per kind, so only the entry for kind 3 needs filling
        // for the blocks used here.
        m.write_u32(guest_globals::kKindObjectTable + 4 * kKind, kKindRecord);
        m.write_u8(kKindRecord + 8, 0x1B);
        m.write_u32(kRecord + 1852, 1000000);  // the running total stays hidden
    }
    // What each frame uses up, refilled: every list full and long-lived.
    void refill() {
        // Columns run from 1 to 12 and rows from 1 to 3, with entry 31 at column 8, row 3. All
        // stay below 14, so the surface fake accepts them and the passes do their full work.
        for (uint32_t i = 0; i < 32; ++i) {
            const uint32_t e = kRecord + 3302 + 44 * i;
            const uint16_t h[] = {kValue, 0, static_cast<uint16_t>((i % 12 + 1) << 8), static_cast<uint16_t>((i / 12 + 1) << 8),
                                  0x300, 1, 2, 3, static_cast<uint16_t>((i % 12 + 1) << 8), static_cast<uint16_t>((i / 12 + 1) << 8),
                                  0x300, 100, 200, 300, 64, 32, 16, 1000};
            for (uint32_t k = 0; k < 18; ++k) m.write_u16(e + 2 * k, h[k]);
            m.write_u8(e + 36, 3);
            const uint32_t q = kRecord + 2344 + 28 * i;
            m.write_u16(q + 2, static_cast<uint16_t>((i % 12 + 1) << 8));
            m.write_u16(q + 4, 0x300);
            m.write_u16(q + 6, 0x200);
            m.write_u32(q + 8, 0x100000);
            m.write_u32(q + 16, 0x800000);
            m.write_u16(q + 24, 1000);
            m.write_u8(q + 26, 1);
            // Alternating this byte gives the pass an even mix of both values within one frame.
            m.write_u8(q + 27, static_cast<uint8_t>(i & 1));
        }
        for (uint32_t i = 0; i < 9; ++i) {
            const uint32_t e = kRecord + 8 + 12 * i;
            m.write_bytes(e, {static_cast<uint8_t>(i + 1), 2, 1});
            m.write_u16(e + 4, kValue);
            m.write_u16(e + 6, 0x1F);
            m.write_u16(e + 8, 1000);
            m.write_u16(e + 10, 1000);
        }
        // Numbers are queued through the guest's own routine instead of being written as bytes, so
        // their entries are laid out as in the game.
        for (int i = 0; i < 4; ++i) m.run(func_800B3668, {123456});
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t e = kRecord + 1856 + 16 * i;
            const uint16_t h[] = {0x0100, 60, 90, 0, static_cast<uint16_t>((i + 1) << 8), 0x300, 0x100, 0};
            for (uint32_t k = 0; k < 8; ++k) m.write_u16(e + 2 * k, h[k]);
        }
        for (uint32_t i = 0; i < 255; ++i) {
            const uint32_t e = kRecord + 5774 + 10 * i;
            // The timers are far above the frame step of 1, so no event comes due and the step is
            // measured over waiting events of kinds 1 to 11.
            m.write_u16(e, 30000);
            m.write_u8(e + 7, static_cast<uint8_t>(1 + i % 11));
        }
        // Rewinding the display list on each refill stops it growing from frame to frame, and
        // leaves only the last frame's commands to be counted.
        m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
    }
    void frame() {
        const recomp_func_t passes[] = {func_800BBCA4, func_800BD418, func_800BABB4, func_800B3C3C, func_800B4394};
        for (const recomp_func_t pass : passes) {
            // Each pass starts with an empty vertex buffer at the same address. The display list
            // head is not reset here, so the output of all five passes accumulates.
            m.write_u32(guest_globals::kVertexCursor, kVertices);
            m.write_u32(guest_globals::kVertexCount, 0);
            m.call(pass);
        }
        m.call(func_800B4A54);
    }
    GameplayMachine m;
};

// A block of kind 3 at (6, 7, 2) over a built field, in view; the pool hands out 0 to 4.
struct BreakUpBench {
    BreakUpBench() : m(false) {
        // Besides handing out indices 0 to 4 in turn, next counts every request, which the
        // benchmark later reports.
        register_guest_stand_in(0x800A70B0, [this](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = next++ % 5; });
        m.write_u16(guest_globals::kPlayerCount, 1);
        m.write_u32(guest_globals::kKindObjectTable + 4 * kKind, kKindRecord);
        m.write_u8(kKindRecord + 8, 6);
        m.write_u16(0x80134BF8, 0x7FFF);
        // Gives the grid varied heights instead of a flat field. The largest value, 4094 * 7 =
        // 28658, still fits a signed halfword.
        for (uint32_t k = 0; k < 4096; k += 2) m.write_u16(m.grid(guest_globals::kVertexGridPointer) + k, static_cast<uint16_t>(k * 7));
    }
    void once() {
        // Restores the block before each call, so every iteration starts from the same cell value.
        // This write is part of the measured time.
        m.set_cell(6, 7, 2, static_cast<int16_t>(kValue));
        // 0x18000, 16 and 60 are the numbers the event step passes for a kind 2 event with two
        // players; the last argument takes the place of the cell's flag byte.
        m.run(func_800B5DBC, {6, 7, 2, 0x18000}, {16, 60, 0x1F});
    }
    GameplayMachine m;
    int next = 0;
};

}  // namespace

static void OnePlayerFieldEffectsFrame(benchmark::State& state) {
    EffectsBench b;
    for (auto _ : state) {
        // Refilling is kept out of the measured time, and it must happen before every frame
        // because the passes use up the lists.
        state.PauseTiming();
        b.refill();
        state.ResumeTiming();
        b.frame();
    }
    // A display list command is 8 bytes long, so the distance the head moved gives the command
    // count of the last frame.
    state.counters["commands"] = static_cast<double>(b.m.read_u32(guest_globals::kDisplayListHead) - kDisplayList) / 8;
}
BENCHMARK(OnePlayerFieldEffectsFrame)->Unit(benchmark::kMicrosecond);

static void FiveFaceBreakUp(benchmark::State& state) {
    BreakUpBench b;
    for (auto _ : state) b.once();
    // The bench is built anew for each run, so next starts at 0 and dividing it by the iterations
    // gives the average number of pool requests per break-up.
    state.counters["quads"] = benchmark::Counter(static_cast<double>(b.next), benchmark::Counter::kAvgIterations);
}
BENCHMARK(FiveFaceBreakUp)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
