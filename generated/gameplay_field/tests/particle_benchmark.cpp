// Figure for the polygon particle pass: one call over 256 live quads of one player, each with a
// texture load (the three kinds in turn), state keys that change every other record, spin,
// motion, fade and the tilt on some, as host time per call.
#include <benchmark/benchmark.h>

#include <cmath>

#include "generated/testing/gameplay_bench.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;

namespace {

constexpr uint32_t kParticles = 0x8013FAF8;
constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kVertices = 0x80340000;

struct ParticleField {
    ParticleField() {
        m.write_u16(guest_globals::kPlayRecord1 + 9138, 1);
        m.call(func_800A80E4);
        m.write_u32(guest_globals::kRetraceTicks, 1);
        for (int k = 0; k < 1024; ++k) {
            m.write_u16(0x800EA350 + 2 * k, static_cast<uint16_t>(std::lround(32767.0 * std::sin(k * 3.14159265358979 / 2048.0))));
        }
        const float tilt[9] = {1, 0, 0, 0, 0.8f, -0.6f, 0, 0.6f, 0.8f};
        for (uint32_t e = 0; e < 9; ++e) m.write_f32(guest_globals::kTiltMatrix + 4 * e, tilt[e]);
        // The free-slot count: a vertex area of 0x24000 bytes in a two-player frame.
        m.write_u16(guest_globals::kPlayerCount, 2);
        m.write_u32(guest_globals::kFramePoolTop, kVertices);
        m.write_u32(guest_globals::kFramePoolBase, kVertices);
        for (uint32_t i = 0; i < 256; ++i) {
            m.call(func_800A70B0);
            const uint32_t r = kParticles + 208 * m.v0();
            for (uint32_t k = 0; k < 12; ++k) m.write_u16(r + 10 + 2 * k, static_cast<uint16_t>((k % 3 == 2) ? 10 : (k & 1 ? 20 : -20)));
            m.write_u32(r + 0x3C, (i & 15) << 20);
            m.write_u32(r + 0x40, (i >> 4) << 20);
            m.write_u32(r + 0x48, 0x100);
            m.write_u32(r + 0x4C, 0xFFFFFF00);
            for (uint32_t k = 0; k < 3; ++k) m.write_u32(r + 0x60 + 4 * k, 0x01000000u * (k + 1));
            m.write_u32(r + 0xC4, i % 3 == 1 ? 0x800E2AD0 : 0x80240000);
            m.write_u32(r + 0xC8, i % 3 == 0 ? 0 : 0x800E3AD8 + 32 * (i % 16));
            if (i & 1) {
                m.set_gpr(reg::a0, m.v0());
                m.call(func_800A8158);
            }
            m.write_u16(r + 8, static_cast<uint16_t>(i % 4 == 3 ? 0x0F : 0x0B));
        }
    }
    void reset_lives() {
        for (uint32_t i = 0; i < 256; ++i) {
            m.write_u32(kParticles + 208 * i, 1000000);
            m.write_u32(kParticles + 208 * i + 0xAC, 0xFFFF);
            m.write_u32(kParticles + 208 * i + 0xB0, static_cast<uint32_t>(-10));
        }
    }
    GameplayMachine m{false};
};

}  // namespace

static void ParticlePass256Quads(benchmark::State& state) {
    ParticleField field;
    field.reset_lives();
    for (auto _ : state) {
        field.m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        field.m.set_args({kVertices});
        field.m.call(func_800A742C);
    }
    state.counters["vertices"] = static_cast<double>(field.m.read_u32(guest_globals::kVertexCount));
}
BENCHMARK(ParticlePass256Quads)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
