/*
 * Runs the guest routines that start a player's finish sequence, advance it frame by frame and
 * draw its fade, checking the record fields, cells and display list they change. One start routine
 * enters state 1; the other picks state 2 to 6 from game mode, stage flag and theme. A step first
 * uses up the delay, then adds rate x frame steps to the timer while it is enabled, and both the
 * states' work and the fade depend on that timer. Tests start a sequence or write state and timer
 * directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "generated/testing/gameplay_bench.h"
#include "runtime/testing/child_process.h"

namespace finish_sequence_test {

namespace {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kRecord2 = 0x80113488;
constexpr uint32_t kState = kRecord + 5760;
constexpr uint32_t kTimer = kRecord + 5764;
constexpr uint32_t kRate = kRecord + 5768;
constexpr uint32_t kProgress = kRecord + 5770;
constexpr uint32_t kOutcomeA = kRecord + 9174;
constexpr uint32_t kOutcomeB = kRecord + 9178;
constexpr uint32_t kScene = 0x800C3AD8;
constexpr uint32_t kObjects = 0x800BCDCC;
constexpr uint32_t kDebris = 0x800A96CC;
constexpr uint32_t kThemeStep = 0x800CBFF4;
constexpr uint32_t kEffect = 0x8007D45C;
constexpr uint32_t kRandom = 0x80081E90;
constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kGlow1 = 0x8015E590;

struct Bench {
    Bench() : m(false), players(stand_ins) {
        // The scene loader: in one-player games it sets the delay and stops the timer until the
        // scene shows; in two-player games it only lets the timer run.
        stand_ins.set(kScene, [](uint8_t* rdram, recomp_context*) {
            if (mem_read_u16(rdram, guest_addr(guest_globals::kPlayerCount)) == 2) {
                mem_write_u8(rdram, guest_addr(guest_globals::kFinishTimerEnable), 1);
                return;
            }
            // The 150 also serves as a marker: it survives a start only if nothing clears the
            // delay after the loader has run.
            mem_write_u32(rdram, guest_addr(guest_globals::kFinishDelay), 150);
            mem_write_u8(rdram, guest_addr(guest_globals::kFinishTimerEnable), 0);
        });
        for (const uint32_t a : {kObjects, kDebris, kThemeStep, kEffect}) stand_ins.set(a);
        m.write_u16(kRecord + 9138, 1);
        m.write_u16(kRecord2 + 9138, 2);
        m.write_u16(guest_globals::kPlayerCount, 1);
        m.write_u16(guest_globals::kGameMode, 1);
        m.write_u16(guest_globals::kFrameSteps, 1);
        // Four different values, so that the argument passed to the loader tells which word was
        // picked.
        m.write_u32(0x8010343C, 0x11);
        m.write_u32(0x80103440, 0x22);
        m.write_u32(0x80103444, 0x33);
        m.write_u32(0x80103448, 0x44);
        m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
    }
    uint8_t state() const { return m.read_u8(kState); }
    GameplayMachine m;
    StandIns stand_ins;
    // Built from stand_ins, so it has to be declared after it; members are constructed in this
    // order.
    PlayerSwitchFake players;
};

TEST(FinishSequence, StartInStateOneWithItsSceneAndPalette) {
    Bench b;
    // Start and end values in pairs: red 2 to 30, green 4 to 4, blue 31 to 0.
    b.m.write_bytes(0x800E9440, {2, 30, 4, 4, 31, 0});
    b.m.write_u16(guest_globals::kOverlayState, 5);
    b.m.call(func_800C3374);
    EXPECT_EQ(b.state(), 1);
    EXPECT_EQ(b.m.read_u8(kRate), 13);
    EXPECT_EQ(b.m.read_u16(kOutcomeB), 1);
    EXPECT_EQ(b.m.read_u16(kOutcomeA), 0);
    EXPECT_EQ(b.m.read_u16(guest_globals::kOverlayState), 0);
    EXPECT_EQ(b.m.read_u8(guest_globals::kSceneEnabled), 1);
    const auto scene = b.stand_ins.calls_of(kScene);
    ASSERT_EQ(scene.size(), 1u);
    EXPECT_EQ(scene[0].a0, 0x33u);
    EXPECT_EQ(b.m.read_u32(guest_globals::kFinishDelay), 0u) << "stored after the scene's delay";
    EXPECT_EQ(b.m.read_u8(guest_globals::kFinishTimerEnable), 1);
    EXPECT_EQ(b.m.read_u8(guest_globals::kOpponentCheckCountdown), 3);
    EXPECT_EQ(b.m.read_u8(kRecord + 0x5A4), 1) << "suspended";
    EXPECT_EQ(b.stand_ins.calls_of(kEffect).at(0).a2, 25u);
    // Palette 13: entries 0-3 a 4-step ramp, 4-15 a 12-step ramp from (2, 4, 31) to (30, 4, 0).
    const auto colour = [](int r, int g, int bl) { return static_cast<uint16_t>(r * 2048 + g * 64 + bl * 2 + 1); };
    EXPECT_EQ(b.m.read_u16(0x800E3C78), colour(2, 4, 31));
    // Entry 3 is computed in whole numbers: red 2 + 84 / 4 = 23, blue 31 - 93 / 4 = 31 - 23 = 8.
    EXPECT_EQ(b.m.read_u16(0x800E3C78 + 6), colour(2 + 3 * 28 / 4, 4, 31 - 3 * 31 / 4));
    // The second ramp starts afresh at entry 4, 8 bytes in. Its last entry has red 2 + 25 = 27 and
    // blue 31 - 28 = 3, just short of the end colour.
    EXPECT_EQ(b.m.read_u16(0x800E3C80 + 2 * 11), colour(2 + 11 * 28 / 12, 4, 31 - 11 * 31 / 12));

    b.m.snapshot();
    b.m.call(func_800C3374);
    EXPECT_TRUE(b.m.only_changed({GameplayMachine::stack_range()})) << "a running sequence is not restarted";
}

TEST(FinishSequence, StateStartsByGameMode) {
    struct Case {
        const char* label;
        std::function<void(Bench&)> setup;
        uint8_t state, rate;
        size_t scenes;
        uint32_t delay;  // after the start: the scene's 150 survives only where it is loaded last
    };
    const std::vector<Case> cases = {
        {"default: state 2", [](Bench&) {}, 2, 16, 1, 150},
        {"mode 3", [](Bench& b) { b.m.write_u16(guest_globals::kGameMode, 3); }, 3, 64, 0, 0},
        {"mode 4", [](Bench& b) { b.m.write_u16(guest_globals::kGameMode, 4); }, 3, 64, 0, 0},
        {"stage flag", [](Bench& b) { b.m.write_u8(guest_globals::kStageFlagByte, 1); }, 4, 16, 1, 150},
        {"mode 5", [](Bench& b) { b.m.write_u16(guest_globals::kGameMode, 5); }, 5, 64, 0, 0},
        {"mode 5, theme 5", [](Bench& b) { b.m.write_u16(guest_globals::kGameMode, 5), b.m.write_u16(guest_globals::kStageTheme, 5); }, 6, 8, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bench b;
        c.setup(b);
        // A leftover delay, so that the cases expecting 0 show it was cleared.
        b.m.write_u32(guest_globals::kFinishDelay, 7);
        b.m.call(func_800C38F4);
        EXPECT_EQ(b.state(), c.state);
        EXPECT_EQ(b.m.read_u8(kRate), c.rate);
        EXPECT_EQ(b.m.read_u32(kTimer), 0u);
        EXPECT_EQ(b.m.read_u16(kOutcomeA), 1);
        EXPECT_EQ(b.m.read_u16(kOutcomeB), 0);
        EXPECT_EQ(b.stand_ins.calls_of(kScene).size(), c.scenes);
        if (c.scenes) {
            EXPECT_EQ(b.stand_ins.calls_of(kScene)[0].a1, 0x22u);
            EXPECT_EQ(b.m.read_u8(guest_globals::kSceneEnabled), 2);
        }
        if (c.state != 2) {
            EXPECT_EQ(b.m.read_u32(guest_globals::kFinishDelay), c.delay);
        }
        // The table has one byte per cell of a 32 x 32 grid, so 1023 is the last index.
        EXPECT_EQ(b.m.read_u8(kGlow1 + 1023), 255) << "the whole glow table is lit";
        if (c.state == 5) {
            EXPECT_EQ(b.m.read_u8(guest_globals::kThemeEventActive), 1);
        }
    }
}

TEST(FinishSequence, DecisionLeavesABusyOrRunningPlayerAlone) {
    for (const bool running : {false, true}) {
        Bench b;
        if (running) {
            b.m.write_u8(kState, 3);
        } else {
            b.m.write_u16(kRecord + 9674, 2);
        }
        b.m.call(func_800C38F4);
        // These two fields are set even though no sequence starts.
        EXPECT_EQ(b.m.read_u16(kRecord + 9140), 1);
        EXPECT_EQ(b.m.read_u16(kRecord + 9142), 30);
        EXPECT_EQ(b.state(), running ? 3 : 0);
        EXPECT_EQ(b.m.read_u8(kGlow1), 0);
    }
}

TEST(FinishSequence, DelayGatesTheTimer) {
    Bench b;
    b.m.write_u8(kState, 4);
    b.m.write_u8(kRate, 16);
    b.m.write_u8(guest_globals::kFinishTimerEnable, 1);
    b.m.write_u32(guest_globals::kFinishDelay, 5);
    b.m.write_u16(guest_globals::kFrameSteps, 3);
    b.m.call(func_800C2EF4);
    // The step of 3 leaves 2 of the 5, and while delay remains the timer gets nothing.
    EXPECT_EQ(b.m.read_u32(guest_globals::kFinishDelay), 2u);
    EXPECT_EQ(b.m.read_u32(kTimer), 0u);
    b.m.write_u16(guest_globals::kFrameSteps, 2);
    b.m.call(func_800C2EF4);
    EXPECT_EQ(b.m.read_u32(guest_globals::kFinishDelay), 0u);
    EXPECT_EQ(b.m.read_u32(kTimer), 32u) << "a step equal to the delay advances in the same frame";
    // Only steps that moved the timer are totalled; the 3 spent on the delay are not in it.
    EXPECT_EQ(b.m.read_u32(guest_globals::kFinishTicksTotal), 2u);
    EXPECT_EQ(b.m.read_f32(kRecord + 9276), 32.0f);
    b.m.write_u8(guest_globals::kFinishTimerEnable, 0);
    b.m.call(func_800C2EF4);
    EXPECT_EQ(b.m.read_u32(kTimer), 32u);
}

TEST(FinishSequence, StateOneLooksAtTheOtherPlayerFromItsThirdStep) {
    Bench b;
    b.m.write_u16(guest_globals::kPlayerCount, 2);
    b.m.call(func_800C3374);
    std::vector<int> other;
    for (int step = 1; step <= 4; ++step) {
        b.m.call(func_800C2EF4);
        other.push_back(b.m.read_u8(kRecord2 + 5760));
        // Cleared after each step so that a new start of the other player can be seen; the
        // countdown of 3 lets that happen from the third step on.
        b.m.write_u8(kRecord2 + 5760, 0);
    }
    EXPECT_EQ(other, (std::vector<int>{0, 0, 2, 2}));
    // Handling the other player must not leave its record as the current one when the step
    // returns.
    EXPECT_EQ(b.m.read_u32(guest_globals::kCurrentPlayRecord), kRecord);
    // Read as signed so that a countdown running past 0 would show as negative.
    EXPECT_EQ(static_cast<int8_t>(b.m.read_u8(guest_globals::kOpponentCheckCountdown)), 0);
    EXPECT_EQ(b.m.read_u16(kProgress), 4 * 13 / 4) << "a quarter of the timer";
    EXPECT_EQ(b.stand_ins.calls_of(kObjects).size(), 4u);
}

TEST(FinishSequence, StateTwoEmptiesRandomColumnsAndLiftsTheView) {
    Bench b;
    b.stand_ins.returns(kRandom, 5);
    b.m.write_u32(kRecord + 11040, 30);
    b.m.write_u32(kRecord + 11044, 20);
    b.m.write_u8(kState, 2);
    b.m.write_u8(kRate, 16);
    b.m.write_u8(guest_globals::kFinishTimerEnable, 1);
    // One step of 16 takes the timer from 250 to 266 and the progress from 0 to 1.
    b.m.write_u32(kTimer, 250);
    b.m.set_cell(30, 27, 1, 10);
    b.m.set_cell(30, 27, 2, 10);
    b.m.write_u8(b.m.height_address(30, 27), 2);
    b.m.call(func_800C2EF4);
    EXPECT_EQ(b.m.cell(30, 27, 1), 0);
    EXPECT_EQ(b.m.cell(30, 27, 2), 0);
    EXPECT_EQ(b.m.read_u8(kGlow1 + 32 * 27 + 30), 255);
    EXPECT_EQ(b.m.read_u16(kProgress), 1);
    EXPECT_EQ(b.m.read_f32(kRecord + 9248), 16.0f);
    EXPECT_EQ(static_cast<int32_t>(b.m.read_u32(kRecord + 11048)), -1);

    // A kind-31 cell on layer 1 is left alone, glow included; an empty column still glows.
    b.m.set_cell(3, 3, 1, 31 * 9);
    // A cell's kind is its value divided by 9, here 279 / 9 = 31. Row 35 is 3 modulo 32, the row
    // of that cell.
    b.m.run(func_800BED38, {3, 35});
    EXPECT_EQ(b.m.cell(3, 3, 1), 31 * 9);
    EXPECT_EQ(b.m.read_u8(kGlow1 + 32 * 3 + 3), 0);
    b.m.run(func_800BED38, {4, 3});
    EXPECT_EQ(b.m.read_u8(kGlow1 + 32 * 3 + 4), 255);
}

TEST(FinishSequence, StateFiveWaitsForTheThemeThenClears) {
    Bench b;
    b.m.write_u16(guest_globals::kGameMode, 5);
    b.m.call(func_800C38F4);
    ASSERT_EQ(b.state(), 5);
    b.m.call(func_800C2EF4);
    EXPECT_EQ(b.state(), 5);
    EXPECT_EQ(b.stand_ins.calls_of(kThemeStep).size(), 1u);
    b.m.write_u8(guest_globals::kThemeEventActive, 0);
    b.m.call(func_800C2EF4);
    EXPECT_EQ(b.state(), 2);
    EXPECT_EQ(b.m.read_u8(kRate), 16);
    EXPECT_EQ(b.m.read_u32(guest_globals::kFinishDelay), 150u) << "the scene is loaded last";
}

TEST(FinishSequence, StateSixSweepsColumnsByTheTimer) {
    Bench b;
    b.m.write_u32(kRecord + 11040, 31);
    b.m.write_u32(kRecord + 11044, 30);
    // Offset 2 from column 31 is column 1 after wrapping at 32, and row 31 is among the sixteen
    // rows from 30, so this cell falls inside the sweep.
    b.m.set_cell(1, 31, 0, 9 * 9);  // kind 9: no debris
    b.m.write_u8(kState, 6);
    // The timer is 202, and 202 / 64 = 3 offsets are due; with the progress at 1, offsets 1 and 2
    // are left to do.
    b.m.write_u32(kTimer, 3 * 64 + 10);
    b.m.write_u16(kProgress, 1);
    b.m.call(func_800C2CA8);
    const auto debris = b.stand_ins.calls_of(kDebris);
    EXPECT_EQ(debris.size(), 2u * 16 - 1) << "offsets 1 and 2, sixteen rows each, one kind-9 cell";
    // Offset 1 from column 31 wraps to column 0.
    EXPECT_EQ(debris.front().a0, 0u);
    EXPECT_EQ(debris.front().a1, 30u);
    EXPECT_EQ(b.m.read_u16(kProgress), 3);

    b.stand_ins.forget_calls();
    b.m.write_u16(kProgress, 16);
    b.m.write_u32(kTimer, 100000);
    b.m.call(func_800C2CA8);
    EXPECT_TRUE(b.stand_ins.calls_of(kDebris).empty()) << "16 reached: nothing more";

    // Since 15 is below 16 the sweep starts, and with 20 offsets due it runs on through 15 to 19.
    b.m.write_u16(kProgress, 15);
    b.m.write_u32(kTimer, 20 * 64);
    b.m.call(func_800C2CA8);
    EXPECT_EQ(b.stand_ins.calls_of(kDebris).size(), 5u * 16) << "the bound is tested on entry only";
}

TEST(FinishSequence, FadeRisesAndRaisesTheRequests) {
    struct Case {
        uint32_t timer;
        uint32_t alpha;
        bool result;
    };
    // Alpha is (timer - 2560) / 8 held within 0 to 255, so 3360 gives 100. The request waits until
    // the unclipped value passes 272: 4736 gives 272 and raises nothing, while 4744 gives 273.
    for (const Case& c : {Case{100, 0, false}, Case{2560 + 8 * 100, 100, false}, Case{4600, 255, false},
                          Case{2560 + 8 * 272, 255, false}, Case{4744, 255, true}}) {
        SCOPED_TRACE(c.timer);
        Bench b;
        b.m.write_u8(kState, 1);
        b.m.write_u16(kOutcomeB, 1);
        b.m.write_u32(kTimer, c.timer);
        // A nonzero value, so that its clearing together with the request is visible.
        b.m.write_u16(kRecord + 10976, 9);
        b.m.call(func_800C3058);
        std::vector<uint32_t> words;
        for (uint32_t k = 0; k < 22; ++k) words.push_back(b.m.read_u32(kDisplayList + 4 * k));
        EXPECT_EQ(words, (std::vector<uint32_t>{0x06000000, 0x010000D8, 0x03800010, 0x800E0770, 0xB6000000, 0x001F3204,
                                                0xBB000000, 0, 0xBA001402, 0, 0xB900031D, 0x00504340, 0xFCFFFFFF,
                                                0xFFFDF6FB, 0xF7000000, 0x00010001, 0xFA000000, c.alpha, 0xF64FC3BC, 0,
                                                0xE7000000, 0}));
        EXPECT_EQ(b.m.read_u16(guest_globals::kResultState), c.result ? 1 : 0);
        EXPECT_EQ(b.m.read_u16(guest_globals::kOverlayState), c.result ? 1 : 0) << "one player in state 1";
        EXPECT_EQ(b.m.read_u16(kRecord + 10976), c.result ? 0 : 9);
    }

    Bench idle;  // no sequence: only the call of the view's display list
    idle.m.call(func_800C3058);
    // The head moves by 8 bytes, one command of two words.
    EXPECT_EQ(idle.m.read_u32(guest_globals::kDisplayListHead), kDisplayList + 8);
}

TEST(FinishSequence, StateOneReachesTheEndOfItsFadeAfter365Ticks) {
    Bench b;
    b.m.call(func_800C3374);
    b.m.write_u8(guest_globals::kFinishTimerEnable, 1);
    b.m.write_u32(guest_globals::kFinishDelay, 0);
    int ticks = 0;
    // The limit of 1000 turns a request that is not raised into a failed check instead of an
    // endless loop.
    while (b.m.read_u16(guest_globals::kResultState) == 0 && ticks < 1000) {
        b.m.call(func_800C2EF4);
        // The list is rewound each tick; otherwise the fade commands of 365 frames would pile up
        // one after another.
        b.m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        b.m.call(func_800C3058);
        ++ticks;
    }
    // At rate 13, 364 ticks give 4732 and (4732 - 2560) / 8 = 271; tick 365 gives 4745 and so 273,
    // the first value above 272.
    EXPECT_EQ(ticks, 365);
}

}  // namespace

namespace {

TEST(FinishSequence, ASweepWithoutEndStops) {
    Bench b;
    b.m.write_u8(kState, 6);
    // The progress is still 0, so the entry test against 16 lets the loop begin.
    b.m.write_u32(kTimer, 0xFFFFFFC0u);  // 2^26 - 1 column offsets due at once
    // The routine is expected to end its whole process with code 71 and a message naming it, so it
    // runs in a child to keep the test program alive.
    const auto result = run_in_child([&] { b.m.call(func_800C2CA8); });
    EXPECT_EQ(result.exit_code, 71);
    EXPECT_NE(result.err.find("func_800C2CA8"), std::string::npos) << result.err;
}

}  // namespace

}  // namespace finish_sequence_test
