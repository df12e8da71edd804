#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "generated/gameplay_field/tests/computer_test_support.h"
#include "generated/testing/stand_ins.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;
using namespace field_tests;

namespace computer_driver_test {

namespace {

constexpr uint32_t kRandom = 0x80081E90;
constexpr uint32_t kBusy = 0x800B9090;
constexpr uint32_t kPathFinder = 0x800B02B4;
constexpr uint32_t kStrategy1 = 0x800B1310;
constexpr uint32_t kStrategy2 = 0x800B16FC;
constexpr uint32_t kStrategy3 = 0x800B1D20;
constexpr uint32_t kGaugeThreshold = 0x800F10D0;
constexpr uint32_t kObjectTable = 0x8014CBC8;

// Scripted random draws: each call logs its n and returns the next value.
struct ScriptedRandom {
    // The handler captures this, so the object must stay where it is and outlive each run that may
    // draw. Once the values are used up a draw returns 0, but its n is still logged, so surplus
    // draws show up in ns.
    ScriptedRandom(StandIns& stand_ins, std::deque<uint32_t> values) : values_(std::move(values)) {
        stand_ins.set(kRandom, [this](uint8_t*, recomp_context* ctx) {
            ns.push_back(static_cast<uint32_t>(ctx->gpr[reg::a0]));
            ctx->gpr[reg::v0] = values_.empty() ? 0 : values_.front();
            if (!values_.empty()) values_.pop_front();
        });
    }
    std::vector<uint32_t> ns;

private:
    std::deque<uint32_t> values_;
};

// Baseline in which a decision gets past its early exits: the busy check answers 0, and a
// threshold of 1e9 keeps the gauge gate shut until a test lowers it.
struct DriverBench {
    DriverBench() {
        m.set_play(9138, 1);
        m.write_f64(kGaugeThreshold, 1e9);
        stand_ins.returns(kBusy, 0);
        stand_ins.set(0x80029760);
    }
    // The second list carries the fifth argument, which no longer fits in a0 to a3.
    void decide() { m.run(func_800B296C, {kPlay, kComputer, 0, 2}, {1}); }
    void move_step() { m.run(func_800B2724, {kPlay, kComputer}); }
    ComputerMachine m;
    StandIns stand_ins;
};

// Positions wrap at 32 and the step takes the shorter way round. From 2 to 30 is 4 down in x
// through 0, pressed as 0x0100; from 17 to 0 is 15 up in x, pressed as 0x0200. At exactly 16 both
// ways are equal and 0x0100 wins. The button is also held once the distance reaches the tap limit:
// 4 steps are held at limit 4 and tapped at limit 5.
TEST(ComputerCursorStep, PressesTowardTheAimOverTheShorterWay) {
    struct Case {
        const char* label;
        int16_t cursor_x, cursor_y, aim_x, aim_y, tap_limit;
        uint16_t pressed, held;
    };
    const Case cases[] = {
        {"28 left is 4 right, held at limit 4", 2, 0, 30, 0, 4, 0x0100, 0x0100},
        {"4 right is a tap under limit 5", 2, 0, 30, 0, 5, 0x0100, 0},
        {"16 apart, aim higher", 0, 0, 16, 0, 30, 0x0100, 0},
        {"16 apart, aim lower", 16, 0, 0, 0, 30, 0x0100, 0},
        {"17 lower is 15 left", 17, 0, 0, 0, 30, 0x0200, 0},
        {"17 higher is 15 right", 0, 0, 17, 0, 30, 0x0100, 0},
        {"down and up axes", 3, 5, 3, 3, 2, 0x0400, 0x0400},
        {"an aim beyond 31 is reduced first", 3, 5, 35, 40, 30, 0x0800, 0},
    };
    for (const Case& c : cases) {
        DriverBench b;
        // The 0x0010 already in the pressed word must survive, since the step adds its button to
        // the word and does not replace it.
        b.m.set_cp({{kCursorX, c.cursor_x}, {kCursorY, c.cursor_y}, {kAimX, c.aim_x}, {kAimY, c.aim_y},
                    {kTapLimit, c.tap_limit}, {kPressed, 0x0010}});
        b.m.snapshot();
        EXPECT_EQ(b.m.run(func_800B223C, {kComputer}), 1u) << c.label;
        EXPECT_EQ(b.m.cp(kPressed), static_cast<int16_t>(c.pressed | 0x0010)) << c.label;
        EXPECT_EQ(b.m.cp(kHeld), static_cast<int16_t>(c.held)) << c.label;
        EXPECT_EQ(b.m.cp(kAimX), c.aim_x & 31) << c.label;
        // The aim is written back reduced to 0..31, so 35 and 40 become 3 and 8. No other computer
        // field may change, the cursor included: the step just presses buttons.
        EXPECT_TRUE(b.m.only_changed({ComputerMachine::fields(kAimX, kAimY), ComputerMachine::fields(kPressed, kHeld)}))
            << c.label;
    }
    // The result tells whether a step was still needed. 36 reduces to 4, which is the cursor's own
    // column, so the routine returns 0 and presses nothing.
    DriverBench on_aim;
    on_aim.m.set_cp({{kCursorX, 4}, {kCursorY, 9}, {kAimX, 36}, {kAimY, 9}});
    EXPECT_EQ(on_aim.m.run(func_800B223C, {kComputer}), 0u);
    EXPECT_EQ(on_aim.m.cp(kPressed), 0);
}

// The stacked legs are taken from the top: with kSubGoals 2, entry 1 is copied out first, then
// entry 0, and the count falls by one each time. Entry e holds 100 * e + 10 + k in field k, so a
// swapped entry or field shows at once.
TEST(ComputerSubGoals, EntryOneThenEntryZeroThenBackToSearching) {
    DriverBench b;
    b.m.set_cp({{kSubGoals, 2}, {kExtraDelay, 15}, {kResume, 3}, {kStrategy, 2}, {kRepeats, 5}, {kState, 2}});
    b.m.set_play(440, 12);
    for (int e = 0; e < 2; ++e) {
        for (int k = 0; k < 7; ++k) b.m.set_cp(sub_goal(k, e), static_cast<int16_t>(100 * e + 10 + k));
    }
    const Field order[7] = {kAimX, kAimY, kAimLayer, kEndX, kEndY, kEndLayer, kAction};
    for (int e : {1, 0}) {
        b.m.run(func_800B2674, {kPlay, kComputer});
        EXPECT_EQ(b.m.cp(kSubGoals), e);
        EXPECT_EQ(b.m.cp(kState), 0);
        EXPECT_EQ(b.m.cp(kRepeats), 0);
        for (int k = 0; k < 7; ++k) EXPECT_EQ(b.m.cp(order[k]), 100 * e + 10 + k) << "entry " << e << " field " << k;
        // Set again so that the next call has to clear it itself, the last one on an empty stack
        // included.
        b.m.set_cp(kRepeats, 5);
    }
    // With no leg left the routine prepares a new search: state 1, the strategy taken from kResume
    // (3), and the extra delay moved into play field 440, 12 + 15 = 27, then cleared so that it
    // counts once.
    b.m.run(func_800B2674, {kPlay, kComputer});
    EXPECT_EQ(b.m.play(440), 27);
    EXPECT_EQ(b.m.cp(kExtraDelay), 0);
    EXPECT_EQ(b.m.cp(kState), 1);
    EXPECT_EQ(b.m.cp(kStrategy), 3);
    EXPECT_EQ(b.m.cp(kSubGoals), 0);
    EXPECT_EQ(b.m.cp(kRepeats), 0);
}

// A leg that ends where the cursor stands, with the action bits `action`.
void arrive(ComputerMachine& m, int16_t action, int16_t layer) {
    // Marks for the later checks: kDropMark 9 shows whether a drop reset it, and the one stacked
    // leg begins with 20, so kAimX 20 means that leg was taken.
    m.set_cp({{kCursorX, 6}, {kCursorY, 7}, {kAimX, 6}, {kAimY, 7}, {kAimLayer, layer}, {kEndX, 6}, {kEndY, 7},
              {kEndLayer, layer}, {kAction, action}, {kKind, 4}, {kSubGoals, 1}, {kDropMark, 9}});
    for (int k = 0; k < 7; ++k) m.set_cp(sub_goal(k, 0), static_cast<int16_t>(20 + k));
}

// On arrival the action bits choose the press: 1 drops, 4 presses and holds B, 8 presses C-down,
// and action 5 shows that the drop bit goes before B. A drop is refused at layer 7 or without a
// block at the mask centre; a refusal presses nothing and leaves kActed 0, yet the leg still
// counts as finished.
TEST(ComputerMoveStep, ArrivalActionsThenTheNextSubGoal) {
    struct Case {
        const char* label;
        int16_t action, layer;
        bool centre_block;
        uint16_t pressed, held;
        int16_t acted;
    };
    const Case cases[] = {
        {"drop", 1, 3, true, 0xA000, 0, 1},
        {"drop refused at layer 7", 1, 7, true, 0, 0, 0},
        {"drop refused over an empty centre", 1, 3, false, 0, 0, 0},
        {"C-down", 8, 3, false, 0x0004, 0, 1},
        {"B", 4, 3, false, 0x4000, 0x4000, 1},
        {"drop bit wins over B", 5, 3, true, 0xA000, 0, 1},
        {"no action", 0, 3, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        DriverBench b;
        b.m.add_kind(4, kFullMask);
        // The cursor (6, 7) is the corner of the piece's 3 by 3 mask, so its centre lies one
        // further on each axis, at (7, 8).
        if (c.centre_block) b.m.set_cell(7, 8, c.layer, 40);
        arrive(b.m, c.action, c.layer);
        b.move_step();
        EXPECT_EQ(static_cast<uint16_t>(b.m.cp(kPressed)), c.pressed) << c.label;
        EXPECT_EQ(static_cast<uint16_t>(b.m.cp(kHeld)), c.held) << c.label;
        EXPECT_EQ(b.m.cp(kActed), c.acted) << c.label;
        // An accepted drop resets the mark; B, C-down and a refused drop leave it at 9.
        EXPECT_EQ(b.m.cp(kDropMark), c.pressed == 0xA000 ? 0 : 9) << c.label;
        EXPECT_EQ(b.m.cp(kSubGoals), 0) << c.label;  // the stacked leg is taken in every case
        EXPECT_EQ(b.m.cp(kAimX), 20) << c.label;
    }
}

// Action 2 is a leg steered by the path finder. A button from it is pressed together with B, so
// 0x0800 gives 0x4800, and kRepeats counts the presses. From 7 the count goes to 8 and the leg
// goes on; from 8 the press is still made, but the count is cleared and state 2 ends the leg. A
// result of -1 presses nothing and asks for a new search with strategy 1.
TEST(ComputerMoveStep, PathLegsPressBUntilTheyArriveOrGiveUp) {
    struct Case {
        const char* label;
        int32_t finder;
        int16_t repeats;
        uint16_t pressed;
        int16_t repeats_after, state, strategy;
    };
    const Case cases[] = {
        {"a first move", 0x0800, 0, 0x4800, 1, 0, 2},
        {"the eighth press", 0x0100, 7, 0x4100, 8, 0, 2},
        {"the ninth gives up", 0x0100, 8, 0x4100, 0, 2, 2},
        {"no path searches again", -1, 4, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        DriverBench b;
        b.stand_ins.returns(kPathFinder, static_cast<uint32_t>(c.finder));
        arrive(b.m, 2, 3);
        b.m.set_cp({{kRepeats, c.repeats}, {kStrategy, 2}, {kState, 0}});
        b.move_step();
        EXPECT_EQ(static_cast<uint16_t>(b.m.cp(kPressed)), c.pressed) << c.label;
        EXPECT_EQ(b.m.cp(kRepeats), c.repeats_after) << c.label;
        EXPECT_EQ(b.m.cp(kState), c.state) << c.label;
        EXPECT_EQ(b.m.cp(kStrategy), c.strategy) << c.label;
        // Neither a press nor a failure counts as arrival, so the stacked leg must still be
        // waiting.
        EXPECT_EQ(b.m.cp(kSubGoals), 1) << c.label;
    }
    // A finder result of 0 means the cursor already stands on the goal: the stacked leg is taken
    // and no button is pressed in that step.
    DriverBench there;
    there.stand_ins.returns(kPathFinder, 0);
    arrive(there.m, 2, 3);
    there.move_step();
    EXPECT_EQ(there.m.cp(kSubGoals), 0);
    EXPECT_EQ(there.m.cp(kPressed), 0);
}

// A path leg has two parts: first the cursor goes to the aim, then the end position is copied over
// the aim and the path begins from there with kRepeats at 0. The finder is asked at this switch,
// and -1 gives up with state 2, unlike a failure later on the path, which gives state 1.
TEST(ComputerMoveStep, ReachingTheAimOfAPathLegStartsThePath) {
    for (const int32_t finder : {0x0200, -1}) {
        DriverBench b;
        b.stand_ins.returns(kPathFinder, static_cast<uint32_t>(finder));
        b.m.set_cp({{kCursorX, 6}, {kCursorY, 7}, {kAimX, 6}, {kAimY, 7}, {kAimLayer, 1}, {kEndX, 9}, {kEndY, 10},
                    {kEndLayer, 2}, {kAction, 2}, {kRepeats, 3}});
        b.move_step();
        EXPECT_EQ(b.m.cp(kAimX), 9);
        EXPECT_EQ(b.m.cp(kAimY), 10);
        EXPECT_EQ(b.m.cp(kAimLayer), 2);
        EXPECT_EQ(b.m.cp(kRepeats), 0);
        // Just B is pressed in the switching step; the direction 0x0200 that the finder returned
        // is not added yet.
        EXPECT_EQ(static_cast<uint16_t>(b.m.cp(kPressed)), finder < 0 ? 0 : 0x4000);
        EXPECT_EQ(b.m.cp(kState), finder < 0 ? 2 : 0);
    }
}

TEST(ComputerWander, DrawsAnOffsetWithAtLeastOneNonZeroPart) {
    struct Case {
        const char* label;
        bool near_empty;
        std::deque<uint32_t> draws;
        std::vector<uint32_t> ns;
        int16_t end_x, end_y;
    };
    // Each part takes a gate draw, a size draw and a sign draw. In "both drawn" x passes the gate
    // with 10, has size 7 + 8 = 15 and a positive sign from 90, so 10 + 15 = 25; y has size 1 + 8
    // = 9 and a negative sign from 10, so 20 - 9 = 11. Near the empty column the offset starts
    // from that column and is smaller: 5 + 4 = 9, so 3 + 9 = 12.
    const Case cases[] = {
        {"x skipped, y drawn", false, {60, 3, 70}, {100, 8, 100}, 10, 31},
        {"x drawn negative, y kept 0", false, {10, 0, 20, 80}, {100, 8, 100, 100}, 2, 20},
        {"both drawn", false, {10, 7, 90, 30, 1, 10}, {100, 8, 100, 100, 8, 100}, 25, 11},
        {"near the empty column", true, {10, 5, 90, 99}, {100, 6, 100, 100}, 12, 3},
    };
    for (const Case& c : cases) {
        DriverBench b;
        ScriptedRandom random(b.stand_ins, c.draws);
        b.m.set_cp({{kCursorX, 10}, {kCursorY, 20}, {kEmptySeen, 1}, {kEmptyX, 3}, {kEmptyY, 3},
                    {kNearEmpty, static_cast<int16_t>(c.near_empty)}, {kState, 2}, {kAimLayer, 5}});
        b.m.run(func_800B2488, {kComputer});
        // The logged n values fix the order of the draws. When x is skipped, y goes straight to
        // its size without a gate draw, which is what rules out a zero offset.
        EXPECT_EQ(random.ns, c.ns) << c.label;
        EXPECT_EQ(b.m.cp(kEndX), c.end_x) << c.label;
        EXPECT_EQ(b.m.cp(kEndY), c.end_y) << c.label;
        EXPECT_EQ(b.m.cp(kAimX), c.end_x) << c.label;
        EXPECT_EQ(b.m.cp(kAimY), c.end_y) << c.label;
        EXPECT_EQ(b.m.cp(kAimLayer), 0) << c.label;
        EXPECT_EQ(b.m.cp(kState), 0) << c.label;
        EXPECT_EQ(b.m.cp(kNearEmpty), 0) << c.label;
    }
}

// Two separate reasons stop the decision, and each is tried without the other: the busy check
// answering 1, and play field 9140 being set.
TEST(ComputerDriver, ABusyPlayerClearsThePressedWordOnly) {
    for (const bool busy : {true, false}) {
        DriverBench b;
        b.stand_ins.returns(kBusy, busy ? 1 : 0);
        b.m.set_play(9140, busy ? 0 : 1);
        b.m.set_cp({{kPressed, 0x0100}, {kHeld, 0x0200}, {kState, 0}});
        b.m.snapshot();
        b.decide();
        EXPECT_EQ(b.m.cp(kPressed), 0);
        EXPECT_EQ(b.m.cp(kHeld), 0x0200);
        // Besides the pressed word, the early exit may touch just its stack and the listed global
        // words. The state and the held word are not in the list, so a button held before stays
        // held.
        EXPECT_TRUE(b.m.only_changed({ComputerMachine::fields(kPressed, kPressed), GameplayMachine::stack_range(),
                                      {0x8013DD04, 0x8013DD08}, {0x800E44E8, 0x800E44EC}, {0x8015D76C, 0x8015D770},
                                      {0x8015D774, 0x8015D778}, {0x8014D258, 0x8014D260}, {0x8015D978, 0x8015D97C},
                                      {0x800E44E0, 0x800E44E4}}));
        // This word lies outside the permitted ranges, so it must have held kPlay before the call
        // as well.
        EXPECT_EQ(b.m.read_u32(0x8013DD00), kPlay);
    }
}

TEST(ComputerDriver, TheCursorComesFromTheHeldPieceTheEmptyColumnOrTheView) {
    struct Case {
        const char* label;
        int16_t b_held, companion, acted;
        int16_t x, y, layer;
    };
    // The order of choice is held piece, then empty column, then view. The held piece's position
    // is copied as it is (40, 41, 5), even with kActed set. The empty column is reduced, 33 to 1
    // and -30 to 2. The view gives its origin plus 7: 34 + 7 = 41 wraps to 9, and -8 + 7 = -1
    // wraps to 31.
    const Case cases[] = {
        {"B held on a piece", 1, 1, 1, 40, 41, 5},
        {"after an action", 1, 0, 1, 1, 2, 0},
        {"the view", 0, 1, 0, 9, 31, 0},
    };
    for (const Case& c : cases) {
        DriverBench b;
        b.stand_ins.set(kRandom);
        b.m.set_play(11090, c.b_held);
        b.m.set_play(11092, c.companion);
        b.m.set_play(11106, 40);
        b.m.set_play(11108, 41);
        b.m.set_play(11110, 5);
        b.m.write_u32(kPlay + 11056, 34);
        b.m.write_u32(kPlay + 11060, 0xFFFFFFF8);
        b.m.set_cp({{kActed, c.acted}, {kEmptyX, 33}, {kEmptyY, -30}, {kState, 7}, {kStateSeen, 1}});
        b.decide();
        EXPECT_EQ(b.m.cp(kCursorX), c.x) << c.label;
        EXPECT_EQ(b.m.cp(kCursorY), c.y) << c.label;
        EXPECT_EQ(b.m.cp(kCursorLayer), c.layer) << c.label;
        EXPECT_EQ(b.m.cp(kStateSeen), 7) << c.label;
    }
}

// A failed search hands over to another strategy and asks for a search again: 2 goes to 1, and 1
// goes to 3. Strategy 3 is the end of that chain, so its failure leaves state 2 standing. A plan
// clears kActed, and kNearEmpty is set just for plans of strategies 1 and 2.
TEST(ComputerDriver, SearchOutcomesChangeTheStrategy) {
    struct Case {
        const char* label;
        int16_t strategy;
        int16_t state_left;  // what the search leaves
        int16_t strategy_after, state_after, near_empty, acted;
    };
    const Case cases[] = {
        {"strategy 1 plans", 1, 0, 1, 0, 1, 0},
        {"strategy 1 fails: 3 next", 1, 2, 3, 1, 0, 1},
        {"strategy 2 plans", 2, 0, 2, 0, 1, 0},
        {"strategy 2 fails: 1 next", 2, 2, 1, 1, 0, 1},
        {"strategy 3 fails", 3, 2, 3, 2, 0, 1},
        {"strategy 3 plans", 3, 0, 3, 0, 0, 0},
    };
    const uint32_t searches[3] = {kStrategy1, kStrategy2, kStrategy3};
    for (const Case& c : cases) {
        DriverBench b;
        for (const uint32_t s : searches) {
            b.stand_ins.set(s, [state = c.state_left](uint8_t* rdram, recomp_context*) {
                mem_write_u16(rdram, guest_addr(kComputer + kState), static_cast<uint16_t>(state));
            });
        }
        // The piece's kind is found through play field 9076: slot 3 of the table points to the
        // record, whose halfword at offset 2 holds the kind, here 11.
        b.m.write_u32(kObjectTable + 4 * 3, 0x80301000);
        b.m.write_u16(0x80301002, 11);
        b.m.set_play(9076, 3);
        b.m.set_cp({{kStrategy, c.strategy}, {kState, 1}, {kActed, 1}});
        b.decide();
        const auto calls = b.stand_ins.calls_of(searches[c.strategy - 1]);
        ASSERT_EQ(calls.size(), 1u) << c.label;
        EXPECT_EQ(calls[0].a0, kPlay);
        EXPECT_EQ(calls[0].a1, kComputer);
        EXPECT_EQ(b.m.cp(kKind), 11) << c.label;
        EXPECT_EQ(b.m.cp(kStrategy), c.strategy_after) << c.label;
        EXPECT_EQ(b.m.cp(kState), c.state_after) << c.label;
        EXPECT_EQ(b.m.cp(kNearEmpty), c.near_empty) << c.label;
        EXPECT_EQ(b.m.cp(kActed), c.acted) << c.label;
    }
}

// With the permission set, a gate byte of 0 replaces the search by a leg to the empty column that
// ends in C-down (action 8). The byte is read as signed, so 0xFF is -1 and the search runs as
// usual.
TEST(ComputerDriver, WanderPermissionTurnsASearchIntoAnEmptyColumnTrip) {
    for (const int8_t gate : {int8_t{0}, int8_t{-1}}) {
        DriverBench b;
        b.stand_ins.set(kStrategy2);
        b.m.write_u32(kObjectTable, 0x80301000);
        b.m.write_u8(kPlay + 1794, static_cast<uint8_t>(gate));
        b.m.set_cp({{kStrategy, 2}, {kState, 1}, {kWanderPermission, 1}, {kEmptyX, 12}, {kEmptyY, 13}, {kActed, 1},
                    {kNearEmpty, 0}});
        b.decide();
        if (gate >= 0) {
            EXPECT_TRUE(b.stand_ins.calls_of(kStrategy2).empty());
            EXPECT_EQ(b.m.cp(kAction), 8);
            EXPECT_EQ(b.m.cp(kState), 0);
            EXPECT_EQ(b.m.cp(kAimX), 12);
            EXPECT_EQ(b.m.cp(kEndY), 13);
            EXPECT_EQ(b.m.cp(kNearEmpty), 1);
            EXPECT_EQ(b.m.cp(kActed), 0);
        } else {
            EXPECT_EQ(b.stand_ins.calls_of(kStrategy2).size(), 1u);
        }
    }
}

// The gate fires at a threshold of 500.0 but not at 500.5, so reaching the threshold is enough. It
// needs a state other than 1 and a strategy other than 1, and the comparison must come out false
// for NaN.
TEST(ComputerDriver, TheGaugeGateForcesAStrategyOneSearch) {
    struct Case {
        const char* label;
        double threshold;
        int16_t state, strategy;
        bool fires;
    };
    const Case cases[] = {
        {"at the threshold", 500.0, 2, 2, true},
        {"below it", 500.5, 2, 2, false},
        {"already strategy 1", 500.0, 2, 1, false},
        {"while searching", 500.0, 1, 2, false},
        {"NaN never fires", std::nan(""), 0, 2, false},
    };
    for (const Case& c : cases) {
        DriverBench b;
        b.stand_ins.set(kStrategy1);
        b.stand_ins.set(kStrategy2);
        b.stand_ins.set(kRandom);
        b.stand_ins.set(kPathFinder);
        b.m.write_u32(kObjectTable, 0x80301000);
        b.m.write_f64(kGaugeThreshold, c.threshold);
        b.m.set_play(9238, 5);
        b.m.set_cp({{kState, c.state}, {kStrategy, c.strategy}});
        b.decide();
        // kStateSeen is recorded after the gate, so 1 here proves that the gate turned state 2
        // into a search within the same decision.
        EXPECT_EQ(b.m.cp(kStateSeen), c.fires ? 1 : c.state) << c.label;
        if (c.fires) {
            EXPECT_EQ(b.stand_ins.calls_of(kStrategy1).size(), 1u) << c.label;
        }
    }
}

}  // namespace

namespace {

// The lookup of an empty slot ends the whole process, so the decision runs in a child, and the
// parent checks the exit code and the message.
TEST(ComputerDriver, AnEmptyObjectSlotEndsAtTheCheckedAccessor) {
    DriverBench b;
    b.m.set_cp({{kState, 1}, {kStrategy, 2}});
    b.m.set_play(9076, 5);  // object_table slot 5 holds no record
    const auto result = vantorelium::testkit::run_in_child([&] { b.decide(); });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 71);
    EXPECT_NE(result.err.find("fatal_unsupported"), std::string::npos) << result.err;
}

}  // namespace

}  // namespace computer_driver_test
