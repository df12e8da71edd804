// Cost of the scheduler's retrace handling with nothing to start and three clients, of a save
// request on a 512-byte image with one changed block, of decoding a 100 KiB asset packed with S
// then D, and of pass A on 100,000 bytes. No guest thread switches: the calling thread stands
// for the running game thread.
#include <benchmark/benchmark.h>

#include <random>

#include "generated/guest_globals.h"
#include "generated/system_layer/tests/asset_encoder.h"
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

// Decoded bytes per second appear as "bytes_per_second".
void DecodeWindowThenDelta(benchmark::State& state) {
    Machine m;
    std::mt19937 rng(5);
    asset_encoder::Bytes data;
    while (data.size() < 100 * 1024) {
        if (rng() % 3 == 0 && data.size() > 64) {
            const size_t from = data.size() - 1 - rng() % 60;
            for (size_t k = 0; k < 4 + rng() % 12; ++k) data.push_back(data[from + k]);
        } else {
            data.push_back(static_cast<uint8_t>(rng() % 16));
        }
    }
    data.resize(100 * 1024);
    const asset_encoder::Bytes packed = asset_encoder::pack("SD", data);
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t k = 0; k < packed.size(); ++k) mem_write_u8(m.rdram(), guest_addr(0x80000400u + static_cast<uint32_t>(k)), packed[k]);
        m.args(0x80000400);
        m.ctx.gpr[reg::a1] = sx32(0x80200000u);
        state.ResumeTiming();
        func_80081BE8(m.rdram(), &m.ctx);
    }
    if (static_cast<size_t>(m.ctx.gpr[reg::v0]) != data.size()) state.SkipWithError("wrong decoded size");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(DecodeWindowThenDelta)->Unit(benchmark::kMillisecond);

void AdaptiveDeltaPass(benchmark::State& state) {
    Machine m;
    for (int i = 0; i < 16; ++i) mem_write_u32(m.rdram(), guest_addr(0x800E28F0u + 4u * i), static_cast<uint32_t>(asset_encoder::kAdpcmIndexTable[i]));
    for (int i = 0; i < 89; ++i) mem_write_u32(m.rdram(), guest_addr(0x800E2930u + 4u * i), static_cast<uint32_t>(asset_encoder::kAdpcmStepTable[i]));
    std::mt19937 rng(9);
    for (uint32_t k = 0; k < 100000; ++k) mem_write_u8(m.rdram(), guest_addr(0x80100000u + k), static_cast<uint8_t>(rng()));
    for (auto _ : state) {
        mem_write_u32(m.rdram(), guest_addr(0x8010FDB0), 0x80100000u);
        mem_write_u32(m.rdram(), guest_addr(0x8010FDBC), 0x80200000u);
        mem_write_u32(m.rdram(), guest_addr(0x8010FDB4), 100000u);
        m.args(0);
        func_80080FF4(m.rdram(), &m.ctx);
    }
    if (mem_read_u32(m.rdram(), guest_addr(0x8010FDB4)) != 400000u) state.SkipWithError("wrong output size");
}
BENCHMARK(AdaptiveDeltaPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
