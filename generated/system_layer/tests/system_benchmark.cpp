// Cost of the scheduler's retrace handling with nothing to start and three clients, and of a save
// request on a 512-byte image with one changed block. No guest thread switches: the calling
// thread stands for the running game thread.
#include <benchmark/benchmark.h>

#include "generated/guest_globals.h"
#include "runtime/message_queue.h"
#include "runtime/rdram.h"
#include "runtime/recomp.h"
#include "runtime/threads.h"
#include "vantorelium/guest_functions.h"

namespace {

constexpr uint32_t kSched = 0x800FDEF0;
constexpr uint32_t kClientQueues[3] = {0x80202000, 0x80202100, 0x80202200};

struct Machine {
    vantorelium::RdramPtr image = vantorelium::allocate_rdram();
    recomp_context ctx{};
    uint8_t* rdram() { return image.get(); }
    void args(uint32_t a0) {
        ctx.gpr[reg::sp] = sx32(0x80380000u);
        ctx.gpr[reg::a0] = sx32(a0);
    }
};

void RetraceWithNothingToStart(benchmark::State& state) {
    vantorelium::mark_calling_thread_as_game_thread();
    Machine m;
    vantorelium::osCreateMesgQueue(m.rdram(), kSched + 64, kSched + 88, 8);
    vantorelium::osCreateMesgQueue(m.rdram(), kSched + 120, kSched + 144, 8);
    for (int i = 0; i < 3; ++i) {
        vantorelium::osCreateMesgQueue(m.rdram(), kClientQueues[i], kClientQueues[i] + 0x20, 8);
        m.ctx.gpr[reg::a0] = sx32(kSched);
        m.ctx.gpr[reg::a1] = sx32(0x80100180u + 8u * static_cast<uint32_t>(i));
        m.ctx.gpr[reg::a2] = sx32(kClientQueues[i]);
        func_800286A8(m.rdram(), &m.ctx);
    }
    for (auto _ : state) {
        m.args(kSched);
        func_80028964(m.rdram(), &m.ctx);
        state.PauseTiming();
        for (uint32_t q : kClientQueues) mem_write_u32(m.rdram(), guest_addr(q + 8), 0);  // room again
        state.ResumeTiming();
    }
}
BENCHMARK(RetraceWithNothingToStart);

void SaveRequestWithOneChangedBlock(benchmark::State& state) {
    vantorelium::mark_calling_thread_as_game_thread();
    Machine m;
    constexpr uint32_t kImage = 0x80200000;
    vantorelium::osCreateMesgQueue(m.rdram(), 0x800FAC68, 0x800FAC80, 16);
    mem_write_u32(m.rdram(), guest_addr(guest_globals::kEepromPresent), 1);
    uint8_t value = 0;
    for (auto _ : state) {
        mem_write_u8(m.rdram(), guest_addr(kImage + 5 * 8 + 3), ++value);
        m.args(kImage);
        func_80029780(m.rdram(), &m.ctx);
        mem_write_u32(m.rdram(), guest_addr(0x800FAC68 + 8), 0);  // the request queue has room again
    }
}
BENCHMARK(SaveRequestWithOneChangedBlock);

}  // namespace

BENCHMARK_MAIN();
