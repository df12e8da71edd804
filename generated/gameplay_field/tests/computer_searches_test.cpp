#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <vector>

#include "generated/gameplay_field/tests/computer_test_support.h"
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;
using namespace field_tests;

namespace {
namespace computer_searches_test {

constexpr uint32_t kPlanner = 0x800B0B30;
constexpr uint32_t kRandom = 0x80081E90;

// One planner answer: v0, the position written, and sub-goals left in the record (0 none).
struct PlannerAnswer {
    uint32_t ok;
    int16_t x, y, layer;
    int16_t sub_goals;
};

// Real kinds (1 to 7 are one block at the mask centre) placed on player 1's field; the drop
// planner stands in with scripted answers.
struct SearchBench {
    // An empty column is already remembered, at (30, 30), well away from the cursor. Without it a
    // search would store the first empty column it met, and tests that expect an unchanged record
    // would fail.
    SearchBench() {
        m.set_cp({{kCursorX, 10}, {kCursorY, 10}, {kKind, 2}, {kState, 1}, {kEmptySeen, 1}, {kEmptyX, 30},
                  {kEmptyY, 30}, {kChance, 50}, {kMobilityLimit, 3}});
    }
    // A block of `kind` with its column at (x, y), as the piece store lays it.
    void place(int kind, int x, int y, int layer) {
        // The record's corner lies one column before its centre on both axes, so a block wanted at
        // (14, 10) is laid at (13, 9). The aims that the tests expect are these corners.
        m.set_args({m.kind_record(kind), static_cast<uint32_t>(x - 1), static_cast<uint32_t>(y - 1),
                    static_cast<uint32_t>(layer)});
        // The fifth argument goes on the guest stack at offset 16, behind the four passed in
        // registers.
        m.set_stack_word(16, 0);
        m.call(func_8008D90C);
    }
    void script_planner(std::deque<PlannerAnswer> answers) {
        answers_ = std::move(answers);
        // The lambda holds a pointer to this bench, so the bench must not be copied or moved once
        // the planner is scripted.
        stand_ins.set(kPlanner, [this](uint8_t* rdram, recomp_context* ctx) {
            permissions.push_back(mem_read_u32(rdram, guest_addr(static_cast<uint32_t>(ctx->gpr[reg::sp]) + 16)));
            // The search puts the record's cursor on the candidate before it asks for a plan, so
            // these fields tell which piece is being tried.
            targets.push_back({m.cp(kCursorX), m.cp(kCursorY), m.cp(kCursorLayer), 0});
            // When the script runs out the planner fails, so a surplus call adds to the logs but
            // cannot produce a plan.
            const PlannerAnswer a = answers_.empty() ? PlannerAnswer{0, 0, 0, 0, 0} : answers_.front();
            if (!answers_.empty()) answers_.pop_front();
            if (a.ok != 0) {
                mem_write_u16(rdram, guest_addr(static_cast<uint32_t>(ctx->gpr[reg::a1])), static_cast<uint16_t>(a.x));
                mem_write_u16(rdram, guest_addr(static_cast<uint32_t>(ctx->gpr[reg::a2])), static_cast<uint16_t>(a.y));
                mem_write_u16(rdram, guest_addr(static_cast<uint32_t>(ctx->gpr[reg::a3])), static_cast<uint16_t>(a.layer));
            }
            if (a.sub_goals != 0) {
                mem_write_u16(rdram, guest_addr(kComputer + kSubGoals), static_cast<uint16_t>(a.sub_goals));
                // The second sub-goal, index 1, gets the values 5, 6 and 7.
                for (int k = 3; k < 6; ++k) {
                    mem_write_u16(rdram, guest_addr(kComputer + sub_goal(k, 1)), static_cast<uint16_t>(k + 2));
                }
            }
            ctx->gpr[reg::v0] = a.ok;
        });
        stand_ins.set(kRandom, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 30; });
    }
    void search(recomp_func_t fn) { m.run(fn, {kPlay, kComputer}); }
    void expect_plan(const char* label, int16_t aim_x, int16_t aim_y, int16_t aim_layer, int16_t end_x, int16_t end_y,
                     int16_t end_layer, int16_t action) const {
        EXPECT_EQ(m.cp(kState), 0) << label;
        EXPECT_EQ(m.cp(kAimX), aim_x) << label;
        EXPECT_EQ(m.cp(kAimY), aim_y) << label;
        EXPECT_EQ(m.cp(kAimLayer), aim_layer) << label;
        EXPECT_EQ(m.cp(kEndX), end_x) << label;
        EXPECT_EQ(m.cp(kEndY), end_y) << label;
        EXPECT_EQ(m.cp(kEndLayer), end_layer) << label;
        EXPECT_EQ(m.cp(kAction), action) << label;
        // The search borrows the cursor while it tries candidates, so it must be back at its
        // starting place when a plan is stored.
        EXPECT_EQ(m.cp(kCursorX), 10) << label;
        EXPECT_EQ(m.cp(kCursorY), 10) << label;
        EXPECT_EQ(m.cp(kCursorLayer), 0) << label;
    }

    ComputerMachine m{true};
    StandIns stand_ins;
    std::vector<uint32_t> permissions;
    std::vector<std::array<int16_t, 4>> targets;

private:
    std::deque<PlannerAnswer> answers_;
};

TEST(ComputerStrategyOne, TiesKeepTheFirstPieceInScanOrder) {
    SearchBench b;
    b.place(2, 14, 10, 1);  // distances are taken to the piece's corner: 3
    b.place(2, 8, 10, 1);   // 3 as well, earlier in its row
    b.place(2, 10, 14, 1);  // 3, in a later row
    b.search(func_800B1310);
    // The corners (13, 9), (7, 9) and (9, 13) are all 3 from the cursor. (7, 9) wins although it
    // was placed second, so the order of the scan decides and not the order of placing. A plain
    // drop has the same aim and end.
    b.expect_plan("drop", 7, 9, 1, 7, 9, 1, 1);
    EXPECT_EQ(b.m.cp(kKind), 2);
    EXPECT_EQ(b.m.cp(kSubGoals), 0);
}

TEST(ComputerStrategyOne, ACoverOfTheMatchedKindScoresFromTheLastDistance) {
    SearchBench b;
    b.place(2, 8, 10, 1);   // distance 2: best 2
    b.place(2, 10, 13, 1);  // distance 3: not better, but now the last distance
    b.place(1, 14, 14, 1);  // the matched kind: 3 - 2 = 1 beats 2, and kind 2 covers it
    b.search(func_800B1310);
    // The aim is the corner of the kind 1 block, 3 from the cursor, while the kind 2 corner (9,
    // 12) is only 2 away. Plain distance would not choose it.
    b.expect_plan("cover", 13, 13, 1, 13, 13, 1, 4);
    EXPECT_EQ(b.m.cp(kKind), 2);
}

TEST(ComputerStrategyOne, NothingToDoMeansWander) {
    SearchBench b;
    b.place(3, 9, 9, 1);  // another kind
    b.place(2, 11, 11, 7);  // layer 7 is too high
    // Placing blocks writes guest memory, so the snapshot has to come after it.
    b.m.snapshot();
    b.search(func_800B1310);
    EXPECT_EQ(b.m.cp(kState), 2);
    EXPECT_TRUE(b.m.only_changed({ComputerMachine::fields(kState, kState), GameplayMachine::stack_range()}));
}

TEST(ComputerSearches, TheRememberedEmptyColumn) {
    struct Case {
        const char* label;
        recomp_func_t search;
        int16_t seen, x, y;
        int16_t x_after, y_after;
    };
    // With the cursor at (1, 1) the first column scanned is 1 - 6 = -5 on both axes. It is stored
    // as -5 and not wrapped to 27, so readers of these fields must reduce it themselves.
    const Case cases[] = {
        {"strategy 1 takes the first", func_800B1310, 0, 0, 0, -5, -5},
        {"strategy 1 walks it diagonally, unreduced", func_800B1310, 1, 0, 0, -1, -1},
        {"strategy 1 ignores others", func_800B1310, 1, 20, 20, 20, 20},
        {"strategy 2 takes the first", func_800B16FC, 0, 0, 0, -5, -5},
        {"strategy 3 never replaces", func_800B1D20, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SearchBench b;
        b.m.set_cp({{kCursorX, 1}, {kCursorY, 1}, {kEmptySeen, c.seen}, {kEmptyX, c.x}, {kEmptyY, c.y}});
        b.search(c.search);
        EXPECT_EQ(b.m.cp(kEmptySeen), 1) << c.label;
        EXPECT_EQ(b.m.cp(kEmptyX), c.x_after) << c.label;
        EXPECT_EQ(b.m.cp(kEmptyY), c.y_after) << c.label;
        EXPECT_EQ(b.m.cp(kState), 2) << c.label;
    }
}

TEST(ComputerStrategyTwo, ALowMobilityLimitGivesUpAtOnce) {
    SearchBench b;
    b.m.set_cp(kMobilityLimit, 2);
    b.place(2, 12, 10, 2);
    b.m.snapshot();
    b.search(func_800B16FC);
    EXPECT_EQ(b.m.cp(kState), 2);
    // The stack is not in the allowed list here, unlike in the wander test above, so the search
    // has to give up before it saves anything there.
    EXPECT_TRUE(b.m.only_changed({ComputerMachine::fields(kState, kState)}));
}

TEST(ComputerStrategyTwo, APlanWithSubGoalsStopsTheScan) {
    SearchBench b;
    b.place(2, 12, 10, 1);
    b.place(2, 12, 10, 2);  // on one of its kind: mobility 1, the only stage-A choice under limit 3
    b.place(2, 9, 10, 1);   // mobility 0: not a stage-A choice, stuck for stage B
    b.place(2, 10, 11, 1);  // stuck too, later in the scan and nearer: never planned
    b.script_planner({{1, 20, 21, 3, 2}, {1, 0, 0, 0, 0}});
    b.search(func_800B16FC);
    ASSERT_EQ(b.permissions.size(), 1u);
    EXPECT_EQ(b.permissions[0], 1u);  // draw 30 is under the chance 50
    EXPECT_EQ(b.targets[0], (std::array<int16_t, 4>{8, 9, 1, 0}));
    // With two sub-goals the aim comes from the last one and not from the piece: x 5, y 6, and a
    // layer one below the stored 7. The end is still the planner's answer.
    b.expect_plan("sub-goals", 5, 6, 6, 20, 21, 3, 2);
    EXPECT_EQ(b.m.cp(kSubGoals), 2);
    EXPECT_EQ(b.m.cp(kExtraDelay), 15);
    EXPECT_EQ(b.m.cp(kKind), 2);
}

TEST(ComputerStrategyTwo, AFailedPlanLeavesTheCursorOnTheCandidate) {
    SearchBench b;
    b.place(2, 12, 10, 1);
    b.place(2, 12, 10, 2);
    b.place(2, 9, 10, 1);
    b.place(2, 14, 12, 1);
    b.m.set_cp(kChance, 30);
    b.script_planner({{0, 0, 0, 0, 0}, {1, 20, 21, 3, 0}});
    b.search(func_800B16FC);
    ASSERT_EQ(b.permissions.size(), 2u);
    EXPECT_EQ(b.permissions[0], 0u);  // draw 30 is not under the chance 30
    EXPECT_EQ(b.targets[1], (std::array<int16_t, 4>{13, 11, 1, 0}));
    // Without sub-goals the aim is the corner of the piece that was planned, here the block at
    // (14, 12), and the extra delay stays 0.
    b.expect_plan("second candidate", 13, 11, 1, 20, 21, 3, 2);
    EXPECT_EQ(b.m.cp(kSubGoals), 0);
    EXPECT_EQ(b.m.cp(kExtraDelay), 0);
}

TEST(ComputerStrategyThree, StageBSkipsTheStageAPieceAndKeepsTheNearestPlan) {
    struct Case {
        const char* label;
        std::deque<PlannerAnswer> answers;
        size_t calls;
        int16_t aim_x, aim_y;
    };
    // Stage A takes the corner (10, 9) at distance 1. That leaves (12, 9) at 2 and (7, 11) at 3,
    // so the farther one is planned only when the nearer one fails.
    const Case cases[] = {
        {"first plan kept", {{1, 1, 2, 3, 0}}, 1, 12, 9},
        {"first plan fails", {{0, 0, 0, 0, 0}, {1, 1, 2, 3, 0}}, 2, 7, 11},
    };
    for (const Case& c : cases) {
        SearchBench b;
        b.place(2, 11, 10, 1);  // stage A: nearest
        b.place(2, 13, 10, 1);
        b.place(2, 8, 12, 1);
        b.script_planner(c.answers);
        b.search(func_800B1D20);
        EXPECT_EQ(b.permissions.size(), c.calls) << c.label;
        // The bench's draw of 30 against chance 50 gives permission 1 in strategy two, so a 0 here
        // shows that strategy three does not grant it on that draw.
        for (const uint32_t p : b.permissions) EXPECT_EQ(p, 0u) << c.label;
        b.expect_plan(c.label, c.aim_x, c.aim_y, 1, 1, 2, 3, 2);
    }
}

}  // namespace computer_searches_test
}  // namespace
