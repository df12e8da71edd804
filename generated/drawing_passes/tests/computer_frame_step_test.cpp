/*
 * Tests the computer player's frame step, which calls a driver routine when its countdown is at
 * zero, and the pacing routine that moves a goal and two control values through phases. FrameBench
 * writes a player record with harmless pacing defaults, points the record table at a second record
 * and stands in for the driver and the debug print. Tests set record fields by offset, run one
 * step or one pacing call, and check the fields and the driver calls.
 */
#include <gtest/gtest.h>

#include "generated/testing/guest_machine.h"
#include "generated/testing/stand_ins.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;
using vantorelium::testkit::run_in_child;

namespace {

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kOther = 0x80113488;
constexpr uint32_t kGameMode = 0x800E44A8;
constexpr uint32_t kRecordPointers = 0x800E4470;
constexpr uint32_t kDriver = 0x800B296C;
constexpr uint32_t kDebugPrint = 0x80029760;

struct FrameBench {
    FrameBench() {
        // The driver's fifth argument is on the guest stack and must be read during the call, as
        // the slot may be reused afterwards.
        stand_ins.set(kDriver, [this](uint8_t* rdram, recomp_context* ctx) {
            driver_stack_word = mem_read_u32(rdram, guest_addr(static_cast<uint32_t>(ctx->gpr[reg::sp]) + 16));
        });
        stand_ins.set(kDebugPrint);
        m.write_u16(kRecord + 440, 9);
        m.write_u16(kRecord + 442, 12);
        m.write_u16(kRecord + 444, 3);
        m.write_u16(kRecord + 434, 0x7777);
        // Pacing divides by this field, and a zero would end the process at the guest break.
        m.write_u16(kRecord + 12836, 100);  // the percentage divisor
        // In phase 4 pacing leaves the goal and the phase alone, so tests that do not study phases
        // see stable values.
        m.write_u16(kRecord + 12834, 4);    // pacing phases done
        m.write_u32(kRecordPointers, kOther);
    }
    // Going through int16_t lets tests write negative values, such as the -1 that switches the
    // computer off.
    void set(uint32_t offset, int16_t v) { m.write_u16(kRecord + offset, static_cast<uint16_t>(v)); }
    int16_t get(uint32_t offset) const { return static_cast<int16_t>(m.read_u16(kRecord + offset)); }
    void step() {
        m.set_args({kRecord});
        m.call(func_800B2F10);
    }
    void pace() {
        m.set_args({kRecord});
        m.call(func_800B2C78);
    }
    GuestMachine m;
    StandIns stand_ins;
    uint32_t driver_stack_word = 0;
};

TEST(ComputerFrameStep, ADecisionReloadsTheCountdownPipeline) {
    FrameBench b;
    b.m.write_u16(kGameMode, 1);
    b.m.snapshot();
    b.step();
    const auto calls = b.stand_ins.calls_of(kDriver);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].a0, kRecord);
    EXPECT_EQ(calls[0].a1, kRecord + 446);
    EXPECT_EQ(calls[0].a2, 0u);
    EXPECT_EQ(calls[0].a3, 2u);
    EXPECT_EQ(b.driver_stack_word, 1u);
    // The reload values shift down one place: 9 moves from 440 to 438 and 12 from 442 to 440,
    // while 442 keeps its 12. The counter at 444 goes from 3 to 4.
    EXPECT_EQ(b.get(444), 4);
    EXPECT_EQ(b.get(438), 9);
    EXPECT_EQ(b.get(440), 12);
    EXPECT_EQ(b.get(434), 0);
    EXPECT_TRUE(b.m.only_changed({{kRecord + 434, kRecord + 436}, {kRecord + 438, kRecord + 442},
                                  {kRecord + 444, kRecord + 446}, {0x8037F000, 0x80380000}}));
}

TEST(ComputerFrameStep, NoDecisionWhileCountingDownOrSwitchedOff) {
    struct Case {
        const char* label;
        int16_t countdown, slot;
    };
    // The step does not count down itself: a countdown of 1 is still 1 afterwards, and nothing
    // else in memory changes either.
    for (const Case& c : {Case{"countdown running", 1, 0}, Case{"computer off", 0, -1}}) {
        FrameBench b;
        b.m.write_u16(kGameMode, 6);
        b.set(438, c.countdown);
        b.set(9076, c.slot);
        b.m.snapshot();
        b.step();
        EXPECT_TRUE(b.stand_ins.calls_of(kDriver).empty()) << c.label;
        EXPECT_TRUE(b.m.only_changed({})) << c.label;
    }
}

TEST(ComputerFrameStep, ModeSixCapsThePlannerChance) {
    struct Case {
        const char* label;
        int16_t goal, counts, strong, medium;
        int16_t chance, mobility, wander;
    };
    // The total is compared with the goal. For goal 6, totals of 3, 4, 5 and 6 give chances of 75,
    // 50, 100 and 0, while goals of 20 and 21 give 100. The strong control forces chance 0,
    // mobility 2 and wander 1; the medium one lowers mobility from 7 to 6.
    const Case cases[] = {
        {"one short of the goal", 6, 4, 0, 0, 50, 7, 0},
        {"one short, strong", 6, 4, 1, 0, 0, 2, 1},
        {"two short, medium", 6, 3, 0, 1, 75, 6, 0},
        {"far goal", 21, 0, 0, 0, 100, 7, 0},
        {"at the goal minus one", 6, 5, 0, 0, 100, 7, 0},
        {"goal reached", 6, 6, 0, 1, 0, 6, 0},
        {"goal of 20 or more", 20, 25, 0, 0, 100, 7, 0},
    };
    for (const Case& c : cases) {
        FrameBench b;
        b.m.write_u16(kGameMode, 6);
        b.set(12828, c.goal);
        // The total is split over two fields to show that the step adds them: 25 is stored as 12
        // and 13.
        b.set(10982, static_cast<int16_t>(c.counts / 2));
        b.set(10984, static_cast<int16_t>(c.counts - c.counts / 2));
        b.set(12830, c.strong);
        b.set(12832, c.medium);
        b.step();
        EXPECT_EQ(b.get(526), c.chance) << c.label;
        EXPECT_EQ(b.get(530), c.mobility) << c.label;
        EXPECT_EQ(b.get(532), c.wander) << c.label;
        EXPECT_EQ(b.stand_ins.calls_of(kDriver).size(), 1u) << c.label;
    }
}

TEST(ComputerPacing, PhasesAdvanceOnTheirConditions) {
    struct Case {
        const char* label;
        int16_t phase, goal, counts, rounds;
        int16_t phase_after, goal_after, strong, medium;
    };
    // One call advances at most one phase: phase 1 stops at 2 although phase 2 moves on without a
    // condition. With goal 6, a count of 1 waits and 2 is enough.
    const Case cases[] = {
        {"phase 0 sets the first goal", 0, 0, 0, 0, 1, 6, 0, 0},
        {"phase 1 short of half", 1, 6, 1, 0, 1, 6, 0, 0},
        {"phase 1 at half", 1, 6, 2, 0, 2, 6, 0, 1},
        {"phase 2 raises the goal", 2, 6, 0, 0, 3, 21, 0, 0},
        {"phase 3 before 20", 3, 21, 0, 19, 3, 21, 0, 0},
        {"phase 3 at 20", 3, 21, 0, 20, 4, 21, 1, 0},
        {"phase 4 stays", 4, 21, 0, 30, 4, 21, 0, 0},
    };
    for (const Case& c : cases) {
        FrameBench b;
        b.set(12834, c.phase);
        b.set(12828, c.goal);
        b.set(10982, c.counts);
        b.set(11398, c.rounds);
        b.pace();
        EXPECT_EQ(b.get(12834), c.phase_after) << c.label;
        EXPECT_EQ(b.get(12828), c.goal_after) << c.label;
        EXPECT_EQ(b.get(12830), c.strong) << c.label;
        EXPECT_EQ(b.get(12832), c.medium) << c.label;
    }
}

TEST(ComputerPacing, TheOtherPlayersProgressSetsTheControls) {
    struct Case {
        const char* label;
        int16_t progress, divisor;
        int16_t strong, medium;
    };
    // The percentage is progress * 100 / divisor, so 3 of 4 gives 75 and 1 of 2 gives 50. The
    // product is kept in 16 bits: 40000 becomes -25536, which is below both limits, but dividing
    // it by -1 gives 25536, which passes the upper one.
    const Case cases[] = {
        {"75 percent", 3, 4, 1, 0},
        {"50 percent", 1, 2, 0, 1},
        {"49 percent", 49, 100, 7, 7},
        {"400 x 100 wraps negative first", 400, 1, 7, 7},
        {"the wrapped product over -1", 400, -1, 1, 0},
    };
    for (const Case& c : cases) {
        FrameBench b;
        // Starting both controls at 7 tells a value left alone from one written as 0.
        b.set(12830, 7);
        b.set(12832, 7);
        b.m.write_u16(kOther + 11396, static_cast<uint16_t>(c.progress));
        b.set(12836, c.divisor);
        b.pace();
        EXPECT_EQ(b.get(12830), c.strong) << c.label;
        EXPECT_EQ(b.get(12832), c.medium) << c.label;
    }
}

TEST(ComputerPacing, AZeroDivisorStopsAtTheGuestBreak) {
    FrameBench b;
    b.set(12836, 0);
    // The guest break ends the process, so the call runs in a child and the test binary can carry
    // on to check the exit code.
    const auto result = run_in_child([&] { b.pace(); });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 71);
}

}  // namespace
