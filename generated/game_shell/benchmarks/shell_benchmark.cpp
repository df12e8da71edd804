// Cost of the shell's own code per built frame (play and title) and of the rescue snapshot. The
// services around the shell are empty stand-ins, so the figures are the shell's share.
#include <benchmark/benchmark.h>

#include "generated/guest_globals.h"
#include "generated/testing/guest_machine.h"
#include "runtime/guest_stand_ins.h"
#include "runtime/message_queue.h"
#include "vantorelium/guest_functions.h"
#include "generated/testing/stand_ins.h"

using namespace guest_globals;
using vantorelium::testkit::GuestMachine;

namespace {

// Times single guest entry points of the shell on a hand-built machine state. Each benchmark
// creates its own GuestMachine and writes the guest words its entry point reads; those that need
// faked functions replace them through quiet. The timed loop then restores whatever one call uses
// up, such as the display list head or the sample indices, so that passes stay comparable. Faked
// functions are registered outside the machine, so they are cleared before a setup and again after
// its loop.
constexpr uint32_t kRecord0 = 0x800FACC0;
// Records lie 0x1918 bytes apart, which puts this one at 0x800FC5D8. The highest field written
// below, the word at +0x1910, still fits inside a record.
constexpr uint32_t kRecord1 = kRecord0 + 0x1918;
constexpr uint32_t kQueue = 0x80250000;

// Every listed function does nothing but return 0 in v0, so a caller that tests the result always
// takes its zero path.
void quiet(std::initializer_list<uint32_t> addresses) {
    for (uint32_t a : addresses) register_guest_stand_in(a, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 0; });
}

// A machine in one-player play (mode 1), the game layout prepared, the gameplay frame faked.
void prepare_play(GuestMachine& m) {
    clear_guest_stand_ins();
    quiet({0x80081E90, 0x8003E724, 0x800B7E3C, 0x800CD3B8, 0x8002D93C, 0x800ACB94, 0x8002A140});
    for (uint32_t rec : {kRecord0, kRecord1}) {
        // The two records get different addresses at +0x18E8 but share those at +0x18EC and
        // +0x1910.
        m.write_u32(rec + 0x18E8, rec == kRecord0 ? 0x80200000 : 0x80220000);
        m.write_u32(rec + 0x18EC, 0x80240000);
        m.write_u32(rec + 0x1910, 0x80300000);
    }
    m.write_u32(0x800FDEC0, 0x80220000);
    m.write_u32(0x800DF75C, 0x80010000);
    m.write_u32(0x800E24F0, 0x80280000);
    // Room for 8 messages, stored from +0x40 so that they stay clear of the queue structure
    // itself.
    vantorelium::osCreateMesgQueue(m.rdram(), kQueue, kQueue + 0x40, 8);
    m.write_u32(0x800FE178, kQueue);
    m.write_u16(kStartupDone, 1);
    // 0xFFFF reads as -1 when the halfword is taken as signed.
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
        // One call changes the frame count and the sample indices, so they are put back on every
        // pass; otherwise later passes would find no samples waiting.
        m.write_u32(kFramesInFlight, 1);
        m.write_u16(kSampleRead, 0);
        m.write_u16(kSampleWrite, 4);  // four rows of samples, two ports
        m.set_args({kRecord0});
        m.call(func_800CCE7C);
        vantorelium::drain_external_messages(m.rdram());
        // The word at +8 is the queue's count of valid messages. Zeroing it empties the queue, so
        // its 8 places cannot fill up over many passes.
        m.write_u32(kQueue + 8, 0);
    }
    // Frames built per iteration and controller samples consumed per frame (expected: 1 and 4 rows of 2 ports).
    state.counters["frames"] = benchmark::Counter(m.read_u32(kFramesSent), benchmark::Counter::kAvgIterations);
    // A plain value rather than an average: the read index restarts at 0 on each pass, so this
    // shows what the last pass consumed.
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
    // Level and target are equal, so the title fade is at rest and does not alter the work from
    // pass to pass.
    m.write_u16(kTitleFadeLevel, 255);
    m.write_u16(kTitleFadeTarget, 255);
    for (auto _ : state) {
        // Rewinds the display list; without this, each pass would append further into guest
        // memory.
        m.write_u32(kDisplayListHead, 0x80200000);
        m.write_u32(kScreenRetraces, 150);
        m.call(func_800685FC);
    }
    clear_guest_stand_ins();
}
BENCHMARK(BM_TitleFrame);

// Both picture addresses are multiples of 4, so func_8006F894 takes its block copy of 2 * 320 *
// 240 = 153600 bytes instead of the halfword loop. The copy changes none of the setup words, so
// nothing is reset between passes.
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

// Both players' counter badges in one frame (matrices real, the text routines faked).
void BM_TwoBadges(benchmark::State& state) {
    GuestMachine m;
    clear_guest_stand_ins();
    quiet({0x800335F0, 0x800338B0, 0x80038478, 0x800388BC, 0x80038A50, 0x80038760});
    m.write_u32(kCurrentGfxRecord, 0x80200000);
    m.write_u16(kPlayFadeLevel, 255);
    m.write_u16(kFrameSteps, 1);
    // The halfword at +0x23B2 is the player number, from which the badge code picks its record and
    // matrix slots, so the two must differ.
    m.write_u16(kPlayRecord1 + 0x23B2, 1);
    m.write_u16(kPlayRecord2 + 0x23B2, 2);
    // Counters 12 and 7 select different target rows, 5 and 3. The badge records are not reset
    // between passes: starting from 0, player 1's quad 4 opacity needs 240 / 2 = 120 passes to
    // settle.
    m.write_u16(kPlayRecord1 + 0x2B14, 12);
    m.write_u16(kPlayRecord2 + 0x2B14, 7);
    for (uint32_t k = 0; k < 4; ++k) m.write_f64(0x800EDF20 + 8 * k, 1.5);
    // This double and the one at 0x800EDF58 are divisors of an angle in func_800699B4, so they
    // must not be 0.
    m.write_f64(0x800EDF48, 8.0);
    m.write_f64(0x800EDF58, 8.0);
    for (auto _ : state) {
        m.write_u32(kDisplayListHead, 0x80250000);
        // Player 1 goes first because only that call writes the projection matrices, which player
        // 2's commands also use.
        for (uint32_t rec : {kPlayRecord1, kPlayRecord2}) {
            m.write_u32(kCurrentPlayRecord, rec);
            m.call(func_800699B4);
        }
    }
    clear_guest_stand_ins();
}
BENCHMARK(BM_TwoBadges);

// The in-game interface of a two-player game in mode 6 (headers, gauges, emblem palettes, round
// marks) with both badges, and of a one-player game in mode 2; the drawing routines of the 2-D
// layer are faked.
void interface_state(GuestMachine& m, int16_t mode, int16_t players) {
    clear_guest_stand_ins();
    quiet({0x800335F0, 0x800338B0, 0x80038478, 0x800388BC, 0x80038A50, 0x80038760, 0x8003396C, 0x800382B4,
           0x80036FE4, 0x8007D45C, 0x800388F4, 0x800384E4, 0x8002D93C, 0x800ADD50, 0x800C3DE4});
    // Gives each of the 96 asset words its own nonzero address, so no asset pointer reads as null.
    for (uint32_t off = 0; off < 0x180; off += 4) m.write_u32(kIngameAssets + off, 0x80270000 + off);
    m.write_u32(kCurrentGfxRecord, 0x80200000);
    m.write_u16(kPlayFadeLevel, 255);
    m.write_u16(kPlayFadeTarget, 255);
    m.write_u16(kFrameSteps, 1);
    m.write_u16(kGameMode, static_cast<uint16_t>(mode));
    m.write_u16(kPlayerCount, static_cast<uint16_t>(players));
    m.write_u16(kStageModelState, 0xFFFF);
    m.write_u16(0x800E08A8, 3);
    m.write_u16(0x800E08AC, 1);
    m.write_u32(kCurrentPlayRecord, kPlayRecord1);
    // 540, written as 9 times 60.
    m.write_u32(kPlayRecord1 + 0x2B0C, 9 * 60);
    for (uint32_t rec : {kPlayRecord1, kPlayRecord2}) {
        m.write_u16(rec + 0x2B10, 150);
        m.write_u16(rec + 0x2AEC, 10);
    }
    m.write_u16(kPlayRecord1 + 0x23B2, 1);
    m.write_u16(kPlayRecord2 + 0x23B2, 2);
}

void BM_InterfaceTwoPlayers(benchmark::State& state) {
    GuestMachine m;
    interface_state(m, 6, 2);
    for (auto _ : state) {
        // One rewind covers the whole pass: the interface and both badges append to the same list,
        // as they would within one frame.
        m.write_u32(kDisplayListHead, 0x80250000);
        m.call(func_80075CD8);
        for (uint32_t rec : {kPlayRecord1, kPlayRecord2}) {
            m.write_u32(kCurrentPlayRecord, rec);
            m.call(func_800699B4);
        }
    }
    clear_guest_stand_ins();
}
BENCHMARK(BM_InterfaceTwoPlayers);

// Measures func_80075CD8 alone; unlike the two-player case, no badge is drawn.
void BM_InterfaceModeTwo(benchmark::State& state) {
    GuestMachine m;
    interface_state(m, 2, 1);
    for (auto _ : state) {
        m.write_u32(kDisplayListHead, 0x80250000);
        m.call(func_80075CD8);
    }
    clear_guest_stand_ins();
}
BENCHMARK(BM_InterfaceModeTwo);

}  // namespace

BENCHMARK_MAIN();
