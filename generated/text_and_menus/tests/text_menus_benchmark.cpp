// Guest cost per frame of the front-end layer: a covered-transition frame with the backdrop.
#include <benchmark/benchmark.h>

#include <memory>

#include "runtime/guest_memory.h"
#include "runtime/guest_stand_ins.h"
#include "runtime/rdram.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

namespace {

// The image is value-initialised, so each global the benchmark does not set reads as 0.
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
    // State and last state are both 1, so func_8003B800 skips its state-change branch: no piece
    // setup and no effect call get into the timing.
    m.half(0x800DFF08, 1);  // covered
    m.half(0x800DFF10, 1);
    // Targets equal the colours in effect and both alphas are non-zero, so the backdrop is drawn
    // with no colour fade pending.
    for (uint32_t i = 0; i < 8; ++i) {
        m.byte(0x800DFECC + i, 0x30);
        m.byte(0x800DFEF4 + i, 0x30);
    }
    m.word(0x800EDAA0, 0x461C4000);  // far planes: 10000.0
    m.word(0x800EDA9C, 0x461C4000);
    uint32_t clock = 1;
    for (auto _ : state) {
        // Rewinding the head each iteration keeps the list from growing through guest memory and
        // leaves exactly one frame in it for the counter below.
        m.word(0x800F22B4, 0x80200000);
        m.word(0x800DFF18, clock);
        m.word(0x800DFEE8, clock);
        clock += 2;
        func_8003B800(m.rdram(), &m.ctx);
        func_80038A88(m.rdram(), &m.ctx);
        benchmark::DoNotOptimize(m.image.get());
    }
    // A command takes 8 bytes, so the distance the head moved in the last iteration, divided by 8,
    // is the frame's command count.
    state.counters["commands"] = static_cast<double>((mem_read_u32(m.rdram(), guest_addr(0x800F22B4)) - 0x80200000u) / 8);
}
BENCHMARK(BM_CoveredTransitionAndBackdropFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
