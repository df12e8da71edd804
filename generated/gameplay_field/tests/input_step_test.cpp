/*
 * Tests one call of func_800ACB94, which takes this sample's buttons, the bits it returned last
 * time and the play record at kRec, and returns the buttons that count. A bench sets up guest
 * memory with some routines stood in; a test writes record fields by byte offset, steps one or
 * more samples, then reads back the record, the guest globals and the logged calls. The returned
 * bits go into the next step, so fresh and held buttons follow from the order of steps. The last
 * test calls func_800B2E94, which supplies the computer's buttons, directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "generated/testing/gameplay_bench.h"
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;

namespace {

constexpr uint32_t kRec = 0x80110220;
constexpr uint32_t kScript = 0x80200000;
constexpr uint32_t kRandom = 0x80081E90;
constexpr uint32_t kSound = 0x8007D45C;
constexpr uint32_t kOpenMessage = 0x80074B00;
constexpr uint32_t kHighlights = 0x80074CD0;
constexpr uint32_t kFullGaugeBurst = 0x800940F0;
constexpr uint32_t kWindowState = 0x801033D0;
constexpr uint32_t kMessagePause = 0x800E44FC;
constexpr uint32_t kMessageWaits = 0x800E23EC;
constexpr uint32_t kScriptReal = 0x800E6DD0;
constexpr uint32_t kPage = 0x8010395C;
constexpr uint32_t kShownEnd = 0x80103960;
constexpr uint32_t kGameMode = 0x800E44A8;
constexpr uint32_t kGaugeFull = 0x800F10B0;
constexpr uint32_t kGaugeRiseLimit = 0x800F10B8;
constexpr uint32_t kPlayOption = 0x800DFD4C;

struct InputBench {
    InputBench() {
        // 0xFFFF means no window is up. With 0 the step ends right after its random draw, and the
        // tests of moves, gauge and action would see nothing happen.
        m.write_u16(kWindowState, 0xFFFF);
        m.write_u16(kGameMode, 1);
        m.write_f64(kGaugeFull, 30000.0);
        // The limit lies above the full mark, so a full gauge of 30000 is still below it; the
        // gauge test lowers it to 20000 to get past it.
        m.write_f64(kGaugeRiseLimit, 40000.0);
        set(9138, 2);
        for (const uint32_t a : {kRandom, kSound, kOpenMessage, kHighlights, kFullGaugeBurst}) stand_ins.set(a);
        stand_ins.set(0x80029760);
    }
    void set(uint32_t offset, int16_t v) { m.write_u16(kRec + offset, static_cast<uint16_t>(v)); }
    int16_t get(uint32_t offset) const { return static_cast<int16_t>(m.read_u16(kRec + offset)); }
    int32_t word(uint32_t offset) const { return static_cast<int32_t>(m.read_u32(kRec + offset)); }
    // One sample; the result becomes the next call's previous bits, as the caller stores it.
    uint16_t step(uint16_t buttons) {
        m.run(func_800ACB94, {buttons, last, kRec});
        last = static_cast<uint16_t>(m.v0());
        return last;
    }
    // Lays the entries as halfword pairs, frames then code, four bytes apart, and marks the script
    // as running. No end marker is added, so a test that steps past its last entry must supply its
    // own 0x0300.
    void script(std::initializer_list<std::pair<uint16_t, uint16_t>> entries) {
        uint32_t at = kScript;
        for (const auto& [frames, buttons] : entries) {
            m.write_u16(at, frames);
            m.write_u16(at + 2, buttons);
            at += 4;
        }
        m.write_u32(kRec + 9160, kScript);
        set(9148, 1);
    }
    GameplayMachine m{false};
    StandIns stand_ins;
    // Starts at 0, so a button in a bench's first step counts as a fresh press.
    uint16_t last = 0;
};

// The first wait is one frame longer than its delay: with 9320 at 3 and 9322 at 2, left moves at
// 0, then 4, then every second frame. With B held, 9324 at 5 serves both waits, giving 0, 6 and
// 11.
TEST(InputStep, AHeldDirectionRepeatsAfterTheFirstDelayThenEveryRepeatDelay) {
    struct Case {
        const char* label;
        uint16_t buttons;
        std::vector<int> move_frames;
        uint32_t sound;
    };
    const Case cases[] = {
        {"left", 0x0200, {0, 4, 6, 8, 10}, 44},
        {"left with B", 0x4200, {0, 6, 11}, 27},
    };
    for (const Case& c : cases) {
        InputBench b;
        b.set(9122, 1);
        b.set(9320, 3);
        b.set(9322, 2);
        b.set(9324, 5);
        std::vector<int> moved;
        for (int frame = 0; frame <= 11; ++frame) {
            const int32_t before = b.word(11048);
            b.step(c.buttons);
            if (b.word(11048) != before) moved.push_back(frame);
        }
        EXPECT_EQ(moved, c.move_frames) << c.label;
        const auto sounds = b.stand_ins.calls_of(kSound);
        ASSERT_EQ(sounds.size(), c.move_frames.size()) << c.label;
        EXPECT_EQ(sounds[0].a0, 0x8010B358u);
        EXPECT_EQ(sounds[0].a1, 0x800E2828u);
        EXPECT_EQ(sounds[0].a2, c.sound) << c.label;
        EXPECT_EQ(b.word(11048), static_cast<int32_t>(c.move_frames.size())) << c.label;
        b.step(0);
        EXPECT_EQ(b.get(9304), 0) << c.label;
        EXPECT_EQ(b.get(9306), 0) << c.label;
    }
    // Right lowers the word that left raises. Up and down are pressed in turn and must cancel out
    // in the word at 11052.
    InputBench four;
    four.set(9122, 1);
    four.step(0x0100);
    four.step(0);
    four.step(0x0800);
    four.step(0x0400);
    EXPECT_EQ(four.word(11048), -1);
    EXPECT_EQ(four.word(11052), 0);
}

// Runs one step over one entry. For code 0x0F00 the frames halfword is a command number, not a
// duration, and 9156 ends at -1; 0x0C00 and 0x0E00 take the 3 as frames and leave 2. The 777 and
// the 9s are written beforehand, so they mark the fields a code leaves alone.
TEST(InputStep, ScriptCodes) {
    struct Case {
        const char* label;
        uint16_t frames, code;
        uint32_t rate_after;  // W[+0x240C]
        int16_t flag_9402, flag_12852, running, count_left;
    };
    const Case cases[] = {
        {"command 0", 0, 0x0F00, 1200, 9, 9, 1, -1},
        {"command 1", 1, 0x0F00, 4200, 9, 9, 1, -1},
        {"command 2 parks the rate", 2, 0x0F00, 0, 1, 1, 1, -1},
        {"command 3 restarts the player", 3, 0x0F00, 0, 0, 0, 1, -1},
        {"command 4", 4, 0x0F00, 0, 9, 9, 1, -1},
        {"command 5", 5, 0x0F00, 777, 9, 0, 1, -1},
        {"command 6", 6, 0x0F00, 777, 9, 1, 1, -1},
        {"command 7 does nothing", 7, 0x0F00, 777, 9, 9, 1, -1},
        {"stop timing", 3, 0x0C00, 0, 9, 9, 1, 2},
        {"end of script restarts the player", 3, 0x0300, 0, 9, 9, 0, 0},
        {"countdown", 3, 0x0E00, 777, 9, 9, 1, 2},
    };
    for (const Case& c : cases) {
        InputBench b;
        // The second entry would return 0x8000, so a step that ran on past the entry under test
        // would show in the result.
        b.script({{c.frames, c.code}, {5, 0x8000}});
        b.set(9402, 9);
        b.set(12852, 9);
        b.m.write_u32(kRec + 0x240C, 777);
        b.set(9152, 0x0040);
        EXPECT_EQ(b.step(0x0010), 0) << c.label;
        EXPECT_EQ(b.m.read_u32(kRec + 0x240C), c.rate_after) << c.label;
        EXPECT_EQ(b.get(9402), c.flag_9402) << c.label;
        EXPECT_EQ(b.get(12852), c.flag_12852) << c.label;
        EXPECT_EQ(b.get(9148), c.running) << c.label;
        EXPECT_EQ(b.get(9156), c.count_left) << c.label;
        // The index counts halfwords, so passing one entry makes it 2.
        EXPECT_EQ(b.get(9150), 2) << c.label;
        EXPECT_EQ(b.get(9152), 0) << c.label;
        EXPECT_EQ(b.get(9154), 0) << c.label;
        EXPECT_EQ(b.m.read_u16(kScriptReal), 0x0010) << c.label;
        if (c.code == 0x0E00) {
            EXPECT_EQ(b.get(9140), 1);
            EXPECT_EQ(b.get(9142), 15);
        }
    }
}

// An entry's count includes the sample that reads it: 2 frames of 0x0200 give two samples, 0x0700
// takes the third and returns no buttons, and 0x8000 comes on the fourth. The controller's 0x1234
// does not reach the result.
TEST(InputStep, ScriptButtonsAreGivenForTheirFramesAndTheMessageCodeOpensTheWindow) {
    InputBench b;
    b.script({{2, 0x0200}, {1, 0x0700}, {1, 0x8000}});
    EXPECT_EQ(b.step(0x1234), 0x0200);
    EXPECT_EQ(b.step(0), 0x0200);
    EXPECT_EQ(b.step(0), 0);
    EXPECT_EQ(b.m.read_u16(kMessageWaits), 1);
    EXPECT_EQ(b.stand_ins.calls_of(kOpenMessage).size(), 1u);
    EXPECT_EQ(b.step(0), 0x8000);
}

// A person leaves the wait with a fresh A once the text is fully shown; a press while it is still
// showing completes the text and the wait goes on. The computer uses the countdown at 12548
// instead: it is set to 150 while text shows, then counts 3 to 2, and at 0 the script moves on.
TEST(InputStep, TheWaitCodeHoldsTheScriptUntilTheMessageIsDone) {
    struct Case {
        const char* label;
        uint8_t computer;
        uint16_t real, real_before;
        bool text_showing;
        int16_t countdown;
        int16_t index_after, countdown_after;
        uint16_t waits_after;
        bool text_completed;
    };
    const Case cases[] = {
        {"person, no press", 0, 0, 0, false, 0, 0, 0, 1, false},
        {"person, held A is no press", 0, 0x8000, 0x8000, false, 0, 0, 0, 1, false},
        {"person presses down with text showing", 0, 0x0400, 0, true, 0, 0, 0, 1, true},
        {"person presses A at the end", 0, 0x8000, 0, false, 0, 2, 0, 0, false},
        {"computer, text showing", 1, 0, 0, true, 3, 0, 150, 1, false},
        {"computer, counting", 1, 0, 0, false, 3, 0, 2, 1, false},
        {"computer goes on", 1, 0, 0, false, 0, 2, 0, 0, false},
    };
    for (const Case& c : cases) {
        InputBench b;
        b.script({{1, 0x0B00}});
        b.m.write_u8(kRec + 12547, c.computer);
        b.set(12548, c.countdown);
        b.m.write_u16(kMessageWaits, 1);
        // A press is found by comparing with this stored sample, not with the previous bits passed
        // to the call: those are 0 here, yet A held in both samples must not count.
        b.m.write_u16(kScriptReal, c.real_before);
        b.m.write_u32(kPage, 0x80201000);
        b.m.write_u32(kShownEnd, c.text_showing ? 0x80200F00 : 0x80201000);
        EXPECT_EQ(b.step(c.real), 0) << c.label;
        EXPECT_EQ(b.get(9150), c.index_after) << c.label;
        EXPECT_EQ(b.get(12548), c.countdown_after) << c.label;
        EXPECT_EQ(b.m.read_u16(kMessageWaits), c.waits_after) << c.label;
        EXPECT_EQ(b.m.read_u32(kShownEnd), c.text_completed || !c.text_showing ? 0x80201000u : 0x80200F00u) << c.label;
    }
}

// The locks take A, B and Z (0xE000) out of the controller's bits, so 0xE100 leaves 0x0100. The
// same bits from a script or from the computer pass: 0xA000 comes through in both.
TEST(InputStep, TheActionLockFiltersOnlyTheController) {
    InputBench b;
    b.set(9134, 1);
    b.set(9136, 1);
    b.set(9122, 1);
    b.set(9124, 1);
    EXPECT_EQ(b.step(0xE100), 0x0100);  // A, B and Z removed, right kept
    EXPECT_EQ(b.get(9124), 1);          // no action while locked

    InputBench scripted;
    scripted.set(9134, 1);
    scripted.script({{1, 0xA000}});
    EXPECT_EQ(scripted.step(0), 0xA000);

    InputBench computer;
    computer.set(9134, 1);
    computer.set(9122, 1);
    computer.m.write_u8(kRec + 12547, 1);
    computer.set(438, 2);
    computer.set(440, 2);
    computer.set(478, static_cast<int16_t>(0xA000));
    EXPECT_EQ(computer.step(0x4000), 0xA000);

    InputBench finished;  // the end state lifts the locks
    finished.set(9134, 1);
    finished.m.write_u8(kRec + 5760, 1);
    EXPECT_EQ(finished.step(0x8000), 0x8000);
    EXPECT_EQ(finished.m.read_u8(kRec + 5768), 0x80);
}

TEST(InputStep, AWindowUpStopsAfterTheOneRandomDraw) {
    InputBench b;
    b.m.write_u16(kWindowState, 0);
    b.set(9138, 1);
    b.set(9122, 1);
    // A wobble strength and a gauge rate give the later parts of the step something to do, so a
    // step that ran on would change memory outside the listed ranges.
    b.set(9350, 100);
    b.m.write_u32(kRec + 0x2404, 0x00050000);
    b.m.snapshot();
    EXPECT_EQ(b.step(0x0200), 0x0200);
    const auto draws = b.stand_ins.calls_of(kRandom);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].a0, 1u);
    EXPECT_TRUE(b.m.only_changed({{0x800E4484, 0x800E4486}, {0x800E4478, 0x800E447C}, GameplayMachine::stack_range()}));
    EXPECT_EQ(b.m.read_u16(0x800E4484), 1);
    EXPECT_EQ(b.m.read_u32(0x800E4478), 1u);
}

// Five frames with a script that runs and ends, plus one with the message pause set, make six
// draws. A path that skipped its draw would shift the random sequence for whatever draws next.
TEST(InputStep, EveryStepDrawsOnceWhateverItDoes) {
    InputBench b;
    b.set(9122, 1);
    b.script({{1, 0x0F00}, {1, 0x0200}, {1, 0x0300}});
    for (int frame = 0; frame < 5; ++frame) b.step(frame % 2 ? 0x8000 : 0);
    b.m.write_u8(kMessagePause, 1);
    b.step(0);
    EXPECT_EQ(b.stand_ins.calls_of(kRandom).size(), 6u);
}

// The rate is 16.16, so 0x00058000 is 5.5 and a level of 100 reads 105 afterwards. A nonzero 9184
// stops the rise, and so does the counter at 9382 when 9674 is nonzero too. The shown level still
// moves then, and steps up by one even when it equals the level.
TEST(InputStep, GaugeRisesAndTheShownLevelChasesIt) {
    struct Case {
        const char* label;
        int16_t level, shown, hold, counter, table;
        int16_t level_after, shown_after;
    };
    const Case cases[] = {
        {"rises by the rate", 100, 0, 0, 0, 0, 105, 12},
        {"held", 100, 0, 1, 0, 0, 100, 12},
        {"action counter with a table", 100, 100, 0, 2, 1, 100, 101},
        {"action counter alone", 100, 100, 0, 2, 0, 105, 101},
        {"over the rise limit", 30000, 30000, 0, 0, 0, 30000, 30001},
        {"the shown level comes down", 0, 100, 1, 0, 0, 0, 90},
    };
    for (const Case& c : cases) {
        InputBench b;
        b.set(9236, c.level);
        b.set(9238, c.shown);
        b.set(9184, c.hold);
        b.set(9382, c.counter);
        b.set(9674, c.table);
        b.m.write_f64(kGaugeRiseLimit, 20000.0);
        b.m.write_u32(kRec + 0x2404, 0x00058000);
        b.step(0);
        EXPECT_EQ(b.get(9236), c.level_after) << c.label;
        EXPECT_EQ(b.get(9238), c.shown_after) << c.label;
    }
}

// A fresh A fires the armed action, and so does a full gauge without a press; both disarm 9124 and
// set the level to 20150, whether it was 100 or 30000. Under option 2, Z on a full gauge bursts
// instead: the level falls to 17050 and the action stays armed.
TEST(InputStep, TheActionFiresOncePerArming) {
    struct Case {
        const char* label;
        uint16_t buttons;
        int16_t shown, option;
        int16_t armed_after, hold_after, value_after, level_after;
        size_t bursts;
    };
    const Case cases[] = {
        {"fresh A, gauge low", 0x8000, 100, 0, 0, 0, 0, 20150, 0},
        {"no press, gauge low", 0, 100, 0, 1, 0, 9, 100, 0},
        {"no press, gauge full", 0, 30000, 0, 0, 1, 1, 20150, 0},
        {"option 2 bursts a full gauge", 0x2000, 30000, 2, 1, 0, 9, 17050, 1},
        {"option 2 with a low gauge", 0x2000, 100, 2, 1, 0, 9, 100, 0},
    };
    for (const Case& c : cases) {
        InputBench b;
        b.set(9122, 1);
        b.set(9124, 1);
        b.set(9238, c.shown);
        b.set(9236, c.shown);
        // Holds the gauge, so the levels checked below come from the action and not from the
        // ordinary rise.
        b.set(9184, 1);
        b.set(9396, 9);
        b.set(9076, 5);
        b.m.write_u16(kPlayOption, static_cast<uint16_t>(c.option));
        b.m.write_u32(kRec + 11048, 30);
        b.m.write_u32(kRec + 11052, 1);
        b.step(c.buttons);
        EXPECT_EQ(b.get(9124), c.armed_after) << c.label;
        EXPECT_EQ(b.get(9398), c.hold_after) << c.label;
        EXPECT_EQ(b.get(9396), c.value_after) << c.label;
        EXPECT_EQ(b.get(9236), c.level_after) << c.label;
        EXPECT_EQ(b.stand_ins.calls_of(kFullGaugeBurst).size(), c.bursts) << c.label;
        if (c.armed_after == 0) {
            EXPECT_EQ(b.get(9386), 5) << c.label;
            EXPECT_EQ(b.get(9388), 5) << c.label;
            EXPECT_EQ(b.get(9390), 8) << c.label;
            EXPECT_EQ(b.get(9392), 8) << c.label;
            EXPECT_EQ(b.get(9382), 1) << c.label;
            EXPECT_EQ(b.get(9132), 1) << c.label;
            EXPECT_EQ(b.get(9394), 0x5595) << c.label;
            EXPECT_EQ(b.get(11100), 1) << c.label;
        }
    }
}

// A strength above 32 loses 32, and one at 32 or less stays. If none is above 32 afterwards, all
// three are cleared and both flags go to 0: 33, 32, 0 would become 1, 32, 0 and so ends as zeros,
// while 33, 100, 0 ends as 1, 68, 0.
TEST(InputStep, WobbleSpeedsDecayAndStrengthsFade) {
    struct Case {
        const char* label;
        int16_t s0, s1, s2;
        int16_t a0, a1, a2, active;
    };
    const Case cases[] = {
        {"33 drops to 1 while another stays up", 33, 100, 0, 1, 68, 0, 1},
        {"all faded clears them", 33, 32, 0, 0, 0, 0, 0},
        {"32 is never lowered", 32, 65, 20, 32, 33, 20, 1},
    };
    for (const Case& c : cases) {
        InputBench b;
        b.set(9350, c.s0);
        b.set(9352, c.s1);
        b.set(9354, c.s2);
        // The phase takes the speed before its decay: 0x7FF0 + 100 is 0x8054, where the decayed 50
        // would give 0x8022. The speeds themselves go from 100 to 50, from -3.5 to -3 and from 4.5
        // to 4.
        b.set(9344, 0x7FF0);
        b.set(9362, 100);
        b.set(9364, -7);
        b.set(9366, 3);
        b.m.write_f32(kRec + 9368, 0.5f);
        b.m.write_f32(kRec + 9372, 0.5f);
        b.m.write_f32(kRec + 9376, 1.5f);
        b.step(0);
        EXPECT_EQ(b.get(9350), c.a0) << c.label;
        EXPECT_EQ(b.get(9352), c.a1) << c.label;
        EXPECT_EQ(b.get(9354), c.a2) << c.label;
        EXPECT_EQ(b.get(9334), c.active) << c.label;
        EXPECT_EQ(b.get(9336), c.active) << c.label;
        EXPECT_EQ(b.get(9344), static_cast<int16_t>(0x8054)) << c.label;  // the phase wraps
        EXPECT_EQ(b.get(9362), 50) << c.label;
        EXPECT_EQ(b.get(9364), -3) << c.label;  // toward zero
        EXPECT_EQ(b.get(9366), 4) << c.label;
    }
}

// The first call, with 438 equal to 440, gives the halfword at 478; later calls give the one at
// 480, even after 438 has run down to 0. With -1 at 9076 the result is 0.
TEST(ComputerButtons, TheMarkButtonsOnceThenTheHeldOnes) {
    InputBench b;
    b.set(438, 3);
    b.set(440, 3);
    b.set(478, static_cast<int16_t>(0xA000));
    b.set(480, 0x0100);
    b.set(482, 0x0004);
    std::vector<uint32_t> given;
    for (int frame = 0; frame < 5; ++frame) given.push_back(b.m.run(func_800B2E94, {kRec}));
    EXPECT_EQ(given, (std::vector<uint32_t>{0xA000, 0x0100, 0x0100, 0x0100, 0x0100}));
    EXPECT_EQ(b.get(438), 0);
    b.set(9076, -1);
    EXPECT_EQ(b.m.run(func_800B2E94, {kRec}), 0u);
}

}  // namespace
