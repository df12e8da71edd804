// Guest cost per frame of the front-end layer: a covered-transition frame with the backdrop.
#include <benchmark/benchmark.h>

#include <memory>

#include "runtime/guest_memory.h"
#include "runtime/guest_stand_ins.h"
#include "runtime/rdram.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

namespace {

struct Machine {
    std::unique_ptr<uint8_t[]> image{new uint8_t[kGuestImageSize]()};
    recomp_context ctx{};
    uint8_t* rdram() { return image.get(); }
    void word(uint32_t a, uint32_t v) { mem_write_u32(rdram(), guest_addr(a), v); }
    void half(uint32_t a, uint16_t v) { mem_write_u16(rdram(), guest_addr(a), v); }
    void byte(uint32_t a, uint8_t v) { mem_write_u8(rdram(), guest_addr(a), v); }
};

void BM_CoveredTransitionAndBackdropFrame(benchmark::State& state) {
    Machine m;
    m.ctx.gpr[reg::sp] = guest_addr(0x80380000);
    m.ctx.odd_fpr_view = m.ctx.fpr[0] + 4;
    m.word(0x801028D4, 0x80250000);
    m.word(0x80250000 + 0x1884, 0x80260000);
    m.word(0x800DFEFC, 0x80310000);
    m.word(0x800DFF00, 0x80330000);
    for (uint32_t i = 0; i < 7; ++i) m.word(0x800DFEB0 + 4 * i, 0x80340000 + 0x1000 * i);
    m.half(0x800DFF08, 1);  // covered
    m.half(0x800DFF10, 1);
    for (uint32_t i = 0; i < 8; ++i) {
        m.byte(0x800DFECC + i, 0x30);
        m.byte(0x800DFEF4 + i, 0x30);
    }
    m.word(0x800EDAA0, 0x461C4000);  // far planes: 10000.0
    m.word(0x800EDA9C, 0x461C4000);
    uint32_t clock = 1;
    for (auto _ : state) {
        m.word(0x800F22B4, 0x80200000);
        m.word(0x800DFF18, clock);
        m.word(0x800DFEE8, clock);
        clock += 2;
        func_8003B800(m.rdram(), &m.ctx);
        func_80038A88(m.rdram(), &m.ctx);
        benchmark::DoNotOptimize(m.image.get());
    }
    state.counters["commands"] = static_cast<double>((mem_read_u32(m.rdram(), guest_addr(0x800F22B4)) - 0x80200000u) / 8);
}
BENCHMARK(BM_CoveredTransitionAndBackdropFrame)->Unit(benchmark::kMicrosecond);

// One name-entry frame of the entrant set-up screen: both halves, their name fields and the grid,
// over the covered transition and the backdrop.
void BM_NameEntryFrame(benchmark::State& state) {
    Machine m;
    m.ctx.gpr[reg::sp] = guest_addr(0x80380000);
    m.ctx.odd_fpr_view = m.ctx.fpr[0] + 4;
    m.word(0x801028D4, 0x80250000);
    m.word(0x80250000 + 0x1884, 0x80260000);
    m.word(0x800DFEFC, 0x80310000);
    m.word(0x800DFF00, 0x80330000);
    for (uint32_t i = 0; i < 7; ++i) m.word(0x800DFEB0 + 4 * i, 0x80340000 + 0x1000 * i);
    for (uint32_t i = 0; i < 8; ++i) {
        m.byte(0x800DFECC + i, 0x30);
        m.byte(0x800DFEF4 + i, 0x30);
    }
    m.half(0x800DFF08, 1);
    m.half(0x800DFF10, 1);
    // Pictures: 16 x 16 RGBA images for every picture word of the screen.
    const uint32_t picture = 0x80400000;
    m.half(picture, 16);
    m.half(picture + 2, 16);
    for (uint32_t w = 0x800E1018; w <= 0x800E10B4; w += 4) m.word(w, picture);
    // Font slot 0: an 8-wide font; the grid rows and two names.
    const uint32_t font = 0x80500000;
    m.half(font, 8);
    m.half(font + 2, 640);
    m.half(font + 4, 2);
    m.word(0x80102D48, font);
    m.half(0x80102D48 + 0x84, 8);
    m.half(0x80102D48 + 0x86, 10);
    for (uint32_t g = 0; g < 64; ++g) m.half(0x80102D48 + 4 + 2 * g, 7);
    const char* rows[9] = {"ABCDEFG", "HIJKLMN", "OPQRSTU", "VWXYZ", "01234", "56789", "!.,", "ABC", "\"- )_"};
    for (uint32_t r = 0; r < 9; ++r) {
        for (uint32_t c = 0; rows[r][c] != 0; ++c) m.byte(0x80140000 + 0x10 * r + c, static_cast<uint8_t>(rows[r][c]));
        m.word(0x800E1160 + 4 * r, 0x80140000 + 0x10 * r);
    }
    for (uint32_t c = 0; c < 4; ++c) m.byte(0x800E0784 + c, static_cast<uint8_t>("KATE"[c]));
    for (uint32_t c = 0; c < 3; ++c) m.byte(0x800E078D + c, static_cast<uint8_t>("BOB"[c]));
    m.word(0x800E0B0C, 2);
    m.half(0x800E122A, 0xFFFF);
    m.half(0x800E1222, 2);
    m.half(0x800E1224, 0x12);
    m.half(0x800E1226, 0x44);
    m.half(0x800E1242, 0);  // the shown characters' models are loaded
    m.half(0x800E1244, 1);
    m.half(0x800E123E, 0);
    m.half(0x800E1240, 1);
    m.byte(0x800E07CC, 0xFF);
    m.byte(0x800E07CD, 0xFF);
    m.half(0x800E1202, 255);
    m.half(0x800E11FA, 255);
    m.word(0x800EDAA0, 0x461C4000);
    m.word(0x800EDA9C, 0x461C4000);
    uint32_t clock = 100;
    for (auto _ : state) {
        m.word(0x800F22B4, 0x80200000);
        m.word(0x800E1208, clock);
        m.word(0x800E120C, clock + 2);
        m.word(0x800DFF18, clock);
        m.word(0x800DFEE8, clock);
        clock += 2;
        func_80044000(m.rdram(), &m.ctx);
        benchmark::DoNotOptimize(m.image.get());
    }
    state.counters["commands"] = static_cast<double>((mem_read_u32(m.rdram(), guest_addr(0x800F22B4)) - 0x80200000u) / 8);
}
BENCHMARK(BM_NameEntryFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
