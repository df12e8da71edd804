// Figure for one player's frame of the effect passes at full lists: 36 light columns, every
// visible column glowing over an empty field, 8 bobbing markers with trails, 8 glints, 3 flying
// markers, an arriving piece and the finish fade, with the surface routines as plain fakes.
#include <benchmark/benchmark.h>

#include "generated/testing/gameplay_bench.h"
#include "runtime/guest_stand_ins.h"

using namespace vantorelium::testkit;

namespace {

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kVertices = 0x80340000;
constexpr uint32_t kGlow1 = 0x8015E590;
constexpr uint32_t kSlots = 0x8013D380;
constexpr uint32_t kPiece = 0x80300000;

struct PassBench {
    PassBench() : m(false) {
        // Visible inside the 14 x 14 window at the origin; the point is the position itself.
        // Registered without the call record, so the figure counts the passes, not the bench.
        register_guest_stand_in(0x80098D8C, [](uint8_t* rdram, recomp_context* ctx) {
            const uint32_t x = static_cast<uint32_t>(ctx->gpr[reg::a0] >> 8) & 31;
            const uint32_t y = static_cast<uint32_t>(ctx->gpr[reg::a1] >> 8) & 31;
            if (x >= 14 || y >= 14) {
                ctx->gpr[reg::v0] = 1;
                return;
            }
            for (int k = 0; k < 3; ++k) {
                mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 4 * k), static_cast<uint32_t>(ctx->gpr[reg::a0 + k]));
            }
            mem_write_u16(rdram, guest_addr(0x8015F7EA), 600);
            ctx->gpr[reg::v0] = 0;
        });
        for (const uint32_t a : {0x8009849C, 0x8009C330, 0x80093A00}) stand_ins.set(a);
        stand_ins.returns(0x800BA5D0, 0x80310000);
        m.write_u16(kRecord + 9138, 1);
        m.write_u16(guest_globals::kPlayerCount, 1);
        m.write_u16(guest_globals::kFrameSteps, 1);
        m.write_u16(guest_globals::kPlayFadeLevel, 255);
        for (uint32_t k = 0; k < 1024; ++k) m.write_u16(0x800EA350 + 2 * k, static_cast<uint16_t>(k * 32));
        for (int y = 0; y < 14; ++y) {
            for (int x = 0; x < 14; ++x) m.set_cell(x, y, 0, 5);
        }
        for (int i = 0; i < 36; ++i) {
            m.write_bytes(kRecord + 117 + 7 * static_cast<uint32_t>(i), {static_cast<uint8_t>(i % 14), static_cast<uint8_t>(i / 14), 255, 200, 100, 50, 0});
        }
        for (int n = 0; n < 8; ++n) {
            m.run(func_800C04B8, {static_cast<uint32_t>(0x100 * n + 0x80), 0x300, 0x100, 0x400});
            m.run(func_800C0BF8, {static_cast<uint32_t>(0x100 * n + 0x80), 0x500, 0x100});
        }
        m.write_u16(kPiece + 10, 1);
        m.write_u16(kPiece + 12, 2);
        m.write_u16(kPiece + 16, 3);
        m.write_u8(kRecord + 5760, 2);
        m.write_u32(kRecord + 5764, 3000);
    }
    // What each frame uses up: the glow, the markers' flight and the arriving piece's life.
    void refill() {
        for (uint32_t k = 0; k < 1024; k += 4) m.write_u32(kGlow1 + k, 0xC0C0C0C0u);
        m.write_u8(0x8013D467, 3);
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t s = kSlots + 76 * i;
            m.write_bytes(s, {static_cast<uint8_t>(i), 1, 1, 5, 5, 1});
            m.write_u32(s + 32, (0x200u + 0x100 * i) << 16);
            m.write_u32(s + 36, 0x200u << 16);
            m.write_u32(s + 40, 0x800u << 16);
            m.write_u16(s + 68, 30);
        }
        m.write_u32(kRecord + 1640, kPiece);
        m.write_u8(kRecord + 1644, 255);
        m.write_u16(kRecord + 1646, 0x300);
        m.write_u16(kRecord + 1648, 0x100);
        m.write_u16(kRecord + 1650, 2432);
        m.write_u16(kRecord + 1658, 100);
        m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
    }
    void frame() {
        const recomp_func_t passes[] = {func_800BE974, func_800BF8B0, func_800C090C, func_800C0EE8, func_800C25FC, func_800BFDA4};
        for (const recomp_func_t pass : passes) {
            m.write_u32(guest_globals::kVertexCursor, kVertices);
            m.write_u32(guest_globals::kVertexCount, 0);
            m.call(pass);
        }
        m.call(func_800C3058);
    }
    GameplayMachine m;
    StandIns stand_ins;
};

}  // namespace

static void OnePlayerPassFrame(benchmark::State& state) {
    PassBench b;
    for (auto _ : state) {
        b.refill();
        b.frame();
        b.stand_ins.forget_calls();
    }
    state.counters["commands"] = static_cast<double>(b.m.read_u32(guest_globals::kDisplayListHead) - kDisplayList) / 8;
}
BENCHMARK(OnePlayerPassFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
