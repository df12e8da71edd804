// Host time of one content frame of each front-end screen on a synthetic state. Real: the
// screens, the matrix and trigonometry routines, the number text and the controller-count
// tests; trivial stand-ins: the archive loaders, the model maker and drawer, the 2-D drawing,
// strings and widths, the transition, the backdrop, the rectangles and every sound call.
#include <benchmark/benchmark.h>

#include <functional>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;

namespace {

// Builds a state shared by the screens, lets setup open the one to measure, makes its first call
// untimed and then times repeated frames. A new ShellBench for each run keeps one benchmark's
// guest memory out of the next.
void screen_frames(benchmark::State& state, recomp_func_t screen, const std::function<void(ShellBench&)>& setup,
                   const std::function<void(ShellBench&)>& before_each = {}) {
    ShellBench b;
    b.install_services();
    b.stand_ins.set(0x800388BC, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 42; });
    for (uint32_t a : {0x8003FC6Cu, 0x800353F4u, 0x800382B4u, 0x8006FA28u, 0x8006FE64u, 0x80039854u, 0x80079BC0u,
                       0x8007AEE0u, 0x8007B038u, 0x8007AF98u, 0x800743BCu, 0x800CC6E0u, 0x8006EC00u, 0x80048000u, 0x800660B8u}) {
        b.stand_ins.set(a);
    }
    // An answer of 0 means that no result was entered, so the statistics are not led on to a
    // ranking page.
    b.stand_ins.returns(0x800658A8, 0);
    b.stand_ins.returns(0x80065EDC, 0);
    b.m.write_u32(kDisplayListHead, 0x80600000);
    b.m.write_u32(kCurrentFrameRecord, kFrameRecords);
    b.m.write_u32(kFrameRecords + 0x1910, 0x80700000);
    b.m.write_u32(kHeapTop, 0x80400000);
    b.m.write_u32(kFrontHeapMark, 0x80400000);
    b.m.write_u32(kHeapStart, 0x80400000);
    // Closes the fourteen phase halfwords with -1. This has to come before setup, which opens the
    // screen under test; another open phase could hand the frame to a different screen, as an open
    // inner phase does in the slot ranking.
    for (uint32_t phase = 0x800E121C; phase <= 0x800E1236; phase += 2) b.m.write_u16(phase, 0xFFFF);
    b.m.write_u8(kControllerMask, 3);
    b.m.write_u32(kAudioBalance, 6);
    b.m.write_u32(kSeatCount, 4);
    b.m.write_u32(kPlayer2Slot, 1);
    for (uint32_t s = 0; s < 8; ++s) b.m.write_cstring(kPlayerNames + 9 * s, "PLAYER");
    // Each play record points to its player's name; the second name lies 9 bytes after the first.
    b.m.write_u32(kPlayRecord1 + 0x3108, kPlayerNames);
    b.m.write_u32(kPlayRecord2 + 0x3108, kPlayerNames + 9);
    b.m.write_cstring(0x80250000, "TEXT");
    // Seven label tables get eight pointers each, all to the same short text, so the labels cost
    // the same on each screen.
    for (uint32_t table : {0x800E031Cu, 0x800E0FC8u, 0x800E0FE8u, 0x800E11B4u, 0x800E1144u, 0x800E10CCu, 0x800E14B0u}) {
        for (uint32_t k = 0; k < 8; ++k) b.m.write_u32(table + 4 * k, 0x80250000);
    }
    setup(b);
    // With both clocks at 0 the call below is the screen's first one, which keeps its one-time
    // work out of the timed loop.
    b.m.write_u32(kScreenClock, 0);
    b.m.write_u32(kScreenRetraces, 0);
    b.m.call(screen);
    // Written after the first call, because that call may leave a transition still coming in, as
    // the reset screen does with state 4. State 1 and a text fade already at its target make the
    // timed frames full content frames.
    b.m.write_u16(kTransitionState, 1);
    b.m.write_u16(kTextFadeLevel, 255);
    b.m.write_u16(kTextFadeTarget, 255);
    b.m.write_u32(kScreenRetraces, 100);
    b.m.write_u32(kScreenClock, 100);
    for (auto _ : state) {
        // The list head goes back to its start so that the drawing commands of many iterations do
        // not run on through guest memory, and the call records are dropped so that they do not
        // pile up. These steps and before_each are part of the measured time, so they should stay
        // small.
        b.m.write_u32(kDisplayListHead, 0x80600000);
        b.m.write_u32(kScreenRetraces, b.m.read_u32(kScreenRetraces) + 1);
        b.stand_ins.forget_calls();
        if (before_each) before_each(b);
        b.m.call(screen);
    }
}

void BM_Statistics(benchmark::State& s) {
    screen_frames(s, func_8004FBF8, [](ShellBench& b) {
        // Two players give the fuller page, with both columns and the time row.
        b.m.write_u16(kPlayerCount, 2);
        b.m.write_u16(kInnerScreenPhase, 0);
    });
}
void BM_SlotRanking(benchmark::State& s) {
    screen_frames(s, func_80052F68, [](ShellBench& b) { b.m.write_u16(kScreenPhase, 0); });
}
void BM_RankingPages(benchmark::State& s) {
    screen_frames(s, func_8005C978, [](ShellBench& b) { b.m.write_u16(kTextScreenPhase, 0); });
}
void BM_PregameScene(benchmark::State& s) {
    screen_frames(s, func_8006224C, [](ShellBench& b) { b.m.write_u16(0x800E1234, 0); });
}
void BM_MatchResult(benchmark::State& s) {
    screen_frames(s, func_80050BFC, [](ShellBench& b) {
        b.m.write_u16(kGameMode, 7);
        b.m.write_u16(kInnerScreenPhase, 0);
        b.m.write_u16(0x8011585E, 1);
        b.m.write_u32(kStageAttempts, 1);
    });
}
void BM_CourseEnd(benchmark::State& s) {
    screen_frames(s, func_80057128, [](ShellBench& b) { b.m.write_u16(kGameMode, 1); });
}
void BM_GameOver(benchmark::State& s) {
    screen_frames(s, func_80058100, [](ShellBench& b) {
        b.m.write_u16(kGameMode, 4);
        b.m.write_u16(kScreenPhase, 0);
    });
}
void BM_StageStart(benchmark::State& s) {
    screen_frames(s, func_8005907C, [](ShellBench& b) {
        b.m.write_u16(kGameMode, 1);
        b.m.write_u16(kScreenPhase, 0);
    });
}
void BM_StageScene(benchmark::State& s) {
    screen_frames(s, func_80063F1C, [](ShellBench& b) {
        b.m.write_u16(kGameMode, 1);
        b.m.write_u16(kScreenPhase, 100);
        b.m.write_u32(kCurrentMessage, 0x80250000);
    });
}
void BM_VersusResult(benchmark::State& s) {
    screen_frames(s, func_8005AFE8, [](ShellBench& b) {
        b.m.write_u16(kScreenPhase, 0);
        b.m.write_u16(0x8011585E, 1);
    });
}
void BM_StageSelection(benchmark::State& s) {
    screen_frames(s, func_8005EE48, [](ShellBench& b) {
        b.m.write_u16(kGameMode, 1);
        // The practice benchmark uses this same halfword for its row.
        b.m.write_u16(0x800E1232, 0);
        b.m.write_u32(0x80113328, 0x80250000);
    });
}

void BM_NameSlots(benchmark::State& s) {
    screen_frames(s, func_80055A80, [](ShellBench& b) {
        b.m.write_u16(0x800E1230, 0);
        // All eight slots are filled, so the visible rows have a stored name to unpack instead of
        // showing the free text.
        for (uint32_t k = 0; k < 8; ++k) b.m.write_bytes(0x801029E4 + 20 * k + 4, {0xA1, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF});
    });
}
void BM_PracticeSetup(benchmark::State& s) {
    screen_frames(s, func_80060630, [](ShellBench& b) {
        b.m.write_u16(0x800E1232, 1);
        b.m.write_u16(kPlayerCount, 1);
        for (uint32_t i = 0; i < 6; ++i) b.m.write_u8(0x800E0890 + i, 1);
    });
}
// One balance change on the sound settings, with its save write (checksum and the hand-over to
// the EEPROM writer, whose request is a stand-in).
void BM_SoundSettingChange(benchmark::State& s) {
    // The balance starts at 6 in the shared state. Right is pressed at 6 and left otherwise, so
    // the value steps away and back, and the timed frames keep changing the setting. Holding one
    // button could stop at the end of the range, where nothing changes and no save is written.
    screen_frames(
        s, func_80054098, [](ShellBench& b) { b.m.write_u16(kScreenPhase, 0); },
        [](ShellBench& b) { b.m.write_u32(kButtonsPressed, b.m.read_u32(kAudioBalance) == 6 ? 0x0100 : 0x0200); });
}

BENCHMARK(BM_NameSlots);
BENCHMARK(BM_PracticeSetup);
BENCHMARK(BM_SoundSettingChange);
BENCHMARK(BM_Statistics);
BENCHMARK(BM_SlotRanking);
BENCHMARK(BM_RankingPages);
BENCHMARK(BM_PregameScene);
BENCHMARK(BM_MatchResult);
BENCHMARK(BM_CourseEnd);
BENCHMARK(BM_GameOver);
BENCHMARK(BM_StageStart);
BENCHMARK(BM_StageScene);
BENCHMARK(BM_VersusResult);
BENCHMARK(BM_StageSelection);

}  // namespace

// Expands to the program's main, so the target must not link a second one.
BENCHMARK_MAIN();
