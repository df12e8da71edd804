// Cost of the shell's own code per built frame (play and title) and of the rescue snapshot. The
// services around the shell are empty stand-ins, so the figures are the shell's share.
#include <benchmark/benchmark.h>

#include "generated/guest_globals.h"
#include "generated/testing/guest_machine.h"
#include "runtime/guest_stand_ins.h"
#include "runtime/message_queue.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::GuestMachine;

namespace {

constexpr uint32_t kRecord0 = 0x800FACC0;
constexpr uint32_t kRecord1 = kRecord0 + 0x1918;
constexpr uint32_t kQueue = 0x80250000;

void quiet(std::initializer_list<uint32_t> addresses) {
    for (uint32_t a : addresses) register_guest_stand_in(a, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 0; });
}

// A machine in one-player play (mode 1), the game layout prepared, the gameplay frame faked.
void prepare_play(GuestMachine& m) {
    clear_guest_stand_ins();
    quiet({0x80081E90, 0x8003E724, 0x800B7E3C, 0x800CD3B8, 0x8002D93C, 0x800ACB94, 0x8002A140});
    for (uint32_t rec : {kRecord0, kRecord1}) {
        m.write_u32(rec + 0x18E8, rec == kRecord0 ? 0x80200000 : 0x80220000);
        m.write_u32(rec + 0x18EC, 0x80240000);
        m.write_u32(rec + 0x1910, 0x80300000);
    }
    m.write_u32(0x800FDEC0, 0x80220000);
    m.write_u32(0x800DF75C, 0x80010000);
    m.write_u32(0x800E24F0, 0x80280000);
    vantorelium::osCreateMesgQueue(m.rdram(), kQueue, kQueue + 0x40, 8);
    m.write_u32(0x800FE178, kQueue);
    m.write_u16(kStartupDone, 1);
    m.write_u16(kMenuChoice, 0xFFFF);
    m.write_u16(kGameMode, 1);
    m.write_u16(kPlayerCount, 1);
    m.write_u16(0x800DFD64, 1);  // prepared for mode 1 at level 0
    m.write_u32(kSceneryModel, 0x80280000);
    m.write_u16(0x800E23BC, 1);
    m.write_u32(kPlaySteps, 100);
    m.write_u32(kFrameSerial, 100);
    m.write_u8(kControllerMask, 0b11);
    m.write_u16(kPlayRecord1 + 9120, 1);
    m.write_u8(kPlayRecord1 + 0x3100, 0);
    m.write_u8(kPlayRecord2 + 0x3100, 0xFF);
    m.write_u16(kStageModelState, 0xFFFF);
}

void BM_PlayFrame(benchmark::State& state) {
    GuestMachine m;
    prepare_play(m);
    for (auto _ : state) {
        m.write_u32(kFramesInFlight, 1);
        m.write_u16(kSampleRead, 0);
        m.write_u16(kSampleWrite, 4);  // four rows of samples, two ports
        m.set_args({kRecord0});
        m.call(func_800CCE7C);
        vantorelium::drain_external_messages(m.rdram());
        m.write_u32(kQueue + 8, 0);
    }
    // Frames built per iteration and controller samples consumed per frame (expected: 1 and 4 rows of 2 ports).
    state.counters["frames"] = benchmark::Counter(m.read_u32(kFramesSent), benchmark::Counter::kAvgIterations);
    state.counters["sample_rows"] = m.read_u16(kSampleRead);
    clear_guest_stand_ins();
}
BENCHMARK(BM_PlayFrame);

void BM_TitleFrame(benchmark::State& state) {
    GuestMachine m;
    clear_guest_stand_ins();
    quiet({0x800335F0, 0x800338B0, 0x8003396C, 0x8003B800, 0x80038A88, 0x8002D93C});
    m.write_u32(kDisplayListHead, 0x80200000);
    m.write_u16(kStartupLogosDone, 1);
    m.write_u32(kStartupTimer, 50);
    m.write_u16(kTransitionState, 1);
    m.write_u32(0x800E1670, 0x80280000);
    m.write_u32(0x800E1674, 0);
    m.write_u8(kControllerMask, 1);
    m.write_u16(kTitleFadeLevel, 255);
    m.write_u16(kTitleFadeTarget, 255);
    for (auto _ : state) {
        m.write_u32(kDisplayListHead, 0x80200000);
        m.write_u32(kScreenRetraces, 150);
        m.call(func_800685FC);
    }
    clear_guest_stand_ins();
}
BENCHMARK(BM_TitleFrame);

void BM_RescueSnapshot(benchmark::State& state) {
    GuestMachine m;
    m.write_u32(kPreviousFrameRecord, kRecord0);
    m.write_u32(kRecord0 + 0x1910, 0x80300000);
    m.write_u32(kSnapshotBuffer, 0x80400000);
    for (auto _ : state) {
        m.call(func_8006F894);
        benchmark::DoNotOptimize(m.rdram());
    }
}
BENCHMARK(BM_RescueSnapshot);

}  // namespace

BENCHMARK_MAIN();
