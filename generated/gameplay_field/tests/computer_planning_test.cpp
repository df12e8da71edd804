/*
 * Checks how the computer player finds a way to its aim and turns it into a drop or a pushed move.
 * PathBench runs the path finder and its recursive search with a one-cell piece on small direction
 * tables, and looks at the search stack, the call count and the result. LiftBench puts a real
 * piece on a plateau, where the finder and the drop planner have to take it off the field while
 * they test positions. For that reason those tests compare the field bytes before and after, on
 * success and on failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "generated/gameplay_field/tests/computer_test_support.h"
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;
using namespace field_tests;

namespace {

// Entries are four halfwords, 8 bytes: x, y, layer and the button of the step, which entry() reads
// as fields 0 to 3.
constexpr uint32_t kPathStack = 0x8015EE80;
constexpr uint32_t kPathTop = 0x8015F4D0;
// Counts calls upward from 0; at 256 the budget is spent.
constexpr uint32_t kPathBudget = 0x8015F4D8;
constexpr uint32_t kPathFound = 0x800E9060;
constexpr uint32_t kPathDepth = 0x800E9064;
constexpr uint32_t kPathLift = 0x800E9068;
constexpr uint32_t kPathClimb = 0x8015F4FA;
constexpr uint32_t kButtons = 0x800E8F9C;
constexpr uint32_t kStepX = 0x800E8FAC;
constexpr uint32_t kStepY = 0x800E8FBC;
constexpr uint32_t kOrders = 0x800E8FCC;
constexpr uint32_t kPreferred = 0x800E9054;

constexpr int16_t kWall = 80;  // a value the piece neither fits nor sits on

// Directions 0 right, 1 down, 2 left, 3 up (+x, +y, -x, -y), then the four diagonals; each row
// tries its own direction first and then the others in turn. The button words are 0x10 + d so
// a wrong index shows.
struct PathBench {
    PathBench() {
        const int16_t steps[8][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
        for (int d = 0; d < 8; ++d) {
            m.write_u16(kButtons + 2 * d, static_cast<uint16_t>(0x10 + d));
            m.write_u16(kStepX + 2 * d, static_cast<uint16_t>(steps[d][0]));
            m.write_u16(kStepY + 2 * d, static_cast<uint16_t>(steps[d][1]));
            for (int k = 0; k < 8; ++k) m.write_u16(kOrders + 16 * d + 2 * k, static_cast<uint16_t>((d + k) % 8));
        }
        // Rows by the sides (sx, sy) of the goal: sx -1 means the goal lies at higher x.
        const int16_t rows[3][3] = {{4, 0, 7}, {1, 0, 3}, {5, 2, 6}};  // [sx + 1][sy + 1]
        for (int sx = -1; sx <= 1; ++sx) {
            for (int sy = -1; sy <= 1; ++sy) {
                // kPreferred is the middle of a 3 by 3 table of halfwords, so the offsets run from
                // -8 to 8. The corner (-1, -1) falls at 0x800E904C, directly after the eight
                // 16-byte rows of kOrders.
                m.write_u16(kPreferred + 6 * sx + 2 * sy, static_cast<uint16_t>(rows[sx + 1][sy + 1]));
            }
        }
        m.add_kind(6, kSingleCell);
        m.set_cp(kKind, 6);
    }
    void route(int16_t x, int16_t y, int16_t layer, int16_t ax, int16_t ay, int16_t al) {
        m.set_cp({{kCursorX, x}, {kCursorY, y}, {kCursorLayer, layer}, {kAimX, ax}, {kAimY, ay}, {kAimLayer, al}});
    }
    // Fills all 32 rows, because y wraps and a single open row would let the search walk round the
    // wall.
    void wall_column(int x, int layer) {
        for (int y = 0; y < 32; ++y) m.set_cell(x, y, layer, kWall);
    }
    int32_t find() { return static_cast<int32_t>(m.run(func_800B02B4, {kComputer})); }
    int16_t global(uint32_t a) const { return static_cast<int16_t>(m.read_u16(a)); }
    int16_t entry(int i, int field) const { return static_cast<int16_t>(m.read_u16(kPathStack + 8 * i + 2 * field)); }
    // Covers the stack, the top and the budget word but ends before kPathClimb, so a search that
    // changed its own permission would be noticed.
    static GuestRange search_globals() { return {kPathStack, kPathBudget + 4}; }

    ComputerMachine m;
};

TEST(ComputerPathFinder, AStraightPathReturnsTheFirstStepsButton) {
    PathBench b;
    b.route(2, 34, 1, 37, 2, 1);  // positions are reduced first
    b.m.snapshot();
    EXPECT_EQ(b.find(), 0x10);
    EXPECT_EQ(b.global(kPathFound), 1);
    EXPECT_EQ(b.global(kPathTop), 0);
    EXPECT_EQ(b.global(kPathDepth), 2);
    // The start is entry 0 and costs no call; the calls are for x = 3, 4 and 5, which makes 3.
    // Entries 0 to 2 therefore hold x = 2, 3 and 4.
    EXPECT_EQ(b.m.read_u32(kPathBudget), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.entry(i, 0), 2 + i);
        EXPECT_EQ(b.entry(i, 1), 2);
        EXPECT_EQ(b.entry(i, 2), 1);
    }
    EXPECT_EQ(b.entry(2, 3), 0x10);  // the preferred row's button, recorded on the way back
    EXPECT_EQ(b.m.cp(kAimX), 5);
    EXPECT_TRUE(b.m.only_changed({PathBench::search_globals(), {kPathFound, kPathFound + 2},
                                  {kPathDepth, kPathDepth + 2}, ComputerMachine::fields(kAimX, kAimY),
                                  GameplayMachine::stack_range()}));
}

// The early return comes before the search is set up, so the 77 in the budget word stays and the
// aim is not rewritten. The found flag is cleared although the result 0 means arrival.
TEST(ComputerPathFinder, StartOnTheAimTouchesOnlyTheFoundFlag) {
    PathBench b;
    b.m.write_u16(kPathFound, 1);
    b.m.write_u32(kPathBudget, 77);
    b.route(4, 4, 3, 4, 4, 3);
    b.m.snapshot();
    EXPECT_EQ(b.find(), 0);
    EXPECT_EQ(b.global(kPathFound), 0);
    EXPECT_EQ(b.m.read_u32(kPathBudget), 77u);
    EXPECT_TRUE(b.m.only_changed({{kPathFound, kPathFound + 2}, GameplayMachine::stack_range()}));
}

TEST(ComputerPathFinder, ABoxedInStartFailsAfterEightCalls) {
    PathBench b;
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            if (dx != 0 || dy != 0) {
                b.m.set_cell(10 + dx, 10 + dy, 1, kWall);
                // Layer 2 is walled as well because climbing is allowed here; with layer 1 alone
                // the piece could step up onto a neighbour. Each of the eight directions then
                // costs exactly one failing call.
                b.m.set_cell(10 + dx, 10 + dy, 2, kWall);
            }
        }
    }
    b.m.write_u16(kPathClimb, 1);
    b.route(10, 10, 1, 20, 10, 1);
    EXPECT_EQ(b.find(), -1);
    EXPECT_EQ(b.m.read_u32(kPathBudget), 8u);
    EXPECT_EQ(b.global(kPathFound), 0);
    EXPECT_EQ(b.global(kPathTop), 0);
}

TEST(ComputerPathFinder, AWallIsClimbedOnlyWithPermission) {
    // Without climbing there is no way: the wall fills column 3 in each row, and the other way
    // round in x is 28 columns, far deeper than the stack allows. With climbing the path goes over
    // column 3 at layer 2.
    for (const int16_t climb : {int16_t{0}, int16_t{1}}) {
        PathBench b;
        b.wall_column(3, 1);
        b.m.write_u16(kPathClimb, static_cast<uint16_t>(climb));
        b.route(1, 2, 1, 5, 2, 1);
        EXPECT_EQ(b.find(), climb ? 0x10 : -1) << climb;
        EXPECT_LE(b.m.read_u32(kPathBudget), 256u);
        if (climb) {
            EXPECT_EQ(b.entry(2, 0), 3);
            EXPECT_EQ(b.entry(2, 2), 2);  // on top of the wall
        }
    }
}

// Branches cut off by the depth limit are followed by the next direction one level up, so the
// number of calls would grow very large; the count of 256 is what ends the search. The stack top
// must be back at 0 even then.
TEST(ComputerPathFinder, TheBudgetEndsAHopelessSearch) {
    PathBench b;
    b.route(2, 2, 1, 18, 18, 1);  // 16 columns away: deeper than the stack allows
    EXPECT_EQ(b.find(), -1);
    EXPECT_EQ(b.m.read_u32(kPathBudget), 256u);
    EXPECT_EQ(b.global(kPathTop), 0);
    EXPECT_EQ(b.global(kPathFound), 0);
}

// The search returns 0 for failure, otherwise 1 on the goal and one more for each step before it.
// A piece first falls until something holds it: from layer 4 it lands on the goal at layer 1, but
// with the goal at layer 2 it ends up too low, and the climb permission does not help on open
// ground. In the last case it climbs to layer 2 at x = 4, steps to x = 5 and falls to layer 1,
// which gives 2.
TEST(ComputerPathSearch, FallsClimbsAndReportsItsDistance) {
    struct Case {
        const char* label;
        int16_t x, layer, climb, aim_layer;
        int floor_to;  // wall cells at column x of layers 1 .. floor_to - 1 of every row
        int16_t expected;
    };
    const Case cases[] = {
        {"on the goal", 5, 1, 0, 1, 0, 1},
        {"one step away", 4, 1, 0, 1, 0, 2},
        {"falls to the goal's layer", 5, 4, 0, 1, 0, 1},
        {"falls below the goal without climb", 4, 3, 0, 2, 0, 0},
        {"falls below the goal with climb", 4, 3, 1, 2, 0, 0},
        {"blocked without climb", 4, 1, 0, 1, 2, 0},
        {"climbs one layer", 4, 1, 1, 1, 2, 2},
    };
    for (const Case& c : cases) {
        PathBench b;
        for (int l = 1; l < c.floor_to; ++l) b.wall_column(c.x, l);
        b.m.set_cp({{kAimX, 5}, {kAimY, 2}, {kAimLayer, c.aim_layer}});
        b.m.write_u16(kPathStack, 0x7F);  // entry 0 is not a position of this route
        const uint32_t r = b.m.run(func_800AFDEC, {static_cast<uint32_t>(c.x), 2, static_cast<uint32_t>(c.layer), kComputer},
                                   {static_cast<uint32_t>(c.climb)});
        EXPECT_EQ(static_cast<int16_t>(r), c.expected) << c.label;
        EXPECT_EQ(b.global(kPathTop), 0) << c.label;
    }
}

// The start is the goal itself, so a result of 0 proves that both limits are tested before the
// goal. A stack top of 8 still costs a call, while a spent budget is not counted further.
TEST(ComputerPathSearch, DeepStacksAndSpentBudgetsFailAtOnce) {
    PathBench b;
    b.m.set_cp({{kAimX, 5}, {kAimY, 2}, {kAimLayer, 1}});
    b.m.write_u16(kPathTop, 8);
    EXPECT_EQ(b.m.run(func_800AFDEC, {5, 2, 1, kComputer}, {0}), 0u);
    EXPECT_EQ(b.m.read_u32(kPathBudget), 1u);
    b.m.write_u16(kPathTop, 0);
    b.m.write_u32(kPathBudget, 256);
    EXPECT_EQ(b.m.run(func_800AFDEC, {5, 2, 1, kComputer}, {0}), 0u);
    EXPECT_EQ(b.m.read_u32(kPathBudget), 256u);
}

// The real kind 1 (one block at its mask centre) standing at (3, 3, 2) on a plateau of blocks at
// layer 1 under row 4, columns 4 to `plateau_end`.
struct LiftBench {
    explicit LiftBench(int plateau_end) {
        PathBench tables;  // the direction tables, laid into this machine below
        for (uint32_t a = 0x800E8F9C; a < 0x800E9070; a += 2) m.write_u16(a, tables.m.read_u16(a));
        // Must follow the copy, whose block runs to 0x800E9070 and so writes over kPathLift too.
        m.write_u16(kPathLift, 1);
        for (int x = 4; x <= plateau_end; ++x) m.set_cell(x, 4, 1, kWall);
        m.set_cell(4, 4, 1, kWall);
        piece = m.kind_record(1);
        // The position is the mask corner, so the piece's block comes to lie at (4, 4, 2), on the
        // plateau block at (4, 4, 1). The fifth argument is the stack word at offset 16, past the
        // room kept for a0 to a3.
        m.set_args({piece, 3, 3, 2});
        m.set_stack_word(16, 0);
        m.call(func_8008D90C);
        m.set_cp({{kKind, 1}, {kCursorX, 3}, {kCursorY, 3}, {kCursorLayer, 2}});
    }
    // Writes the record's list of moves: a halfword count at 1866, then pairs of signed bytes from
    // 1868. An empty list just sets the count to 0 and leaves older pairs in memory, so the count
    // alone decides what is tried.
    void moves(std::initializer_list<std::pair<int8_t, int8_t>> pairs) {
        m.write_u16(piece + 1866, static_cast<uint16_t>(pairs.size()));
        uint32_t at = piece + 1868;
        for (const auto& [mx, my] : pairs) {
            m.write_u8(at++, static_cast<uint8_t>(mx));
            m.write_u8(at++, static_cast<uint8_t>(my));
        }
    }
    // Joins cells, flags, graphics, heights and rows, so that one comparison shows whether a
    // lifted piece was put back in all of them.
    std::vector<uint8_t> field() const {
        std::vector<uint8_t> out;
        for (const GuestRange r : {m.cells_range(), m.flags_range(), m.graphics_range(), m.heights_range(), m.rows_range()}) {
            const auto bytes = m.read_bytes(r.begin, r.end - r.begin);
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        return out;
    }
    // Runs the planner; returns v0 and fills the planned position.
    uint32_t plan(uint32_t permission, int16_t out[3]) {
        // The three results are adjacent halfwords here. They are read back even when the planner
        // returns 0, so out has a meaning just after a result of 1.
        const uint32_t at = 0x80200000;
        const uint32_t r = m.run(func_800B0B30, {kComputer, at, at + 2, at + 4}, {permission});
        for (int i = 0; i < 3; ++i) out[i] = static_cast<int16_t>(m.read_u16(at + 2 * i));
        return r;
    }
    int16_t global(uint32_t a) const { return static_cast<int16_t>(m.read_u16(a)); }

    ComputerMachine m{true};
    uint32_t piece = 0;
};

// Equal field bytes would say little if the piece had never been stored, so its block at (4, 4, 2)
// is checked first.
TEST(ComputerPathFinder, LiftsTheComputersPieceAndStoresItBack) {
    LiftBench b(9);
    b.m.set_cp({{kAimX, 8}, {kAimY, 3}, {kAimLayer, 2}});
    const auto before = b.field();
    ASSERT_EQ(b.m.cell(4, 4, 2), 9);
    EXPECT_EQ(static_cast<int32_t>(b.m.run(func_800B02B4, {kComputer})), 0x10);
    EXPECT_EQ(b.field(), before);
    EXPECT_EQ(b.global(kPathLift), 1);
    EXPECT_EQ(b.global(kPathFound), 1);
}

// Aim layer 1 gives a drop position at layer 2, from which the piece falls onto its target. The
// aim field itself reads 1 again afterwards, while its x stays reduced from 40 to 8.
TEST(ComputerDropPlanner, PlansADropOneLayerAboveTheAim) {
    LiftBench b(9);
    b.m.set_cp({{kAimX, 40}, {kAimY, 3}, {kAimLayer, 1}});
    const auto before = b.field();
    int16_t out[3];
    EXPECT_EQ(b.plan(0, out), 1u);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(out[2], 2);
    EXPECT_EQ(b.m.cp(kAimX), 8);  // left reduced by the path finder
    EXPECT_EQ(b.m.cp(kAimLayer), 1);
    EXPECT_EQ(b.m.cp(kSubGoals), 0);
    EXPECT_EQ(b.field(), before);
    EXPECT_EQ(b.global(kPathLift), 1);
}

// The first pair with a part larger than 1 is used, so (1, 0) is passed over and (-3, 0) is not
// reached. The pair's x is subtracted and its y added: from the aim (8, 3) the pair (-2, 1) leads
// to (10, 4), and its unit step to (9, 4).
TEST(ComputerDropPlanner, WithPermissionALongMoveBecomesTwoSubGoals) {
    LiftBench b(9);
    b.moves({{1, 0}, {-2, 1}, {-3, 0}});
    b.m.set_cp({{kAimX, 8}, {kAimY, 3}, {kAimLayer, 1}});
    const auto before = b.field();
    int16_t out[3];
    EXPECT_EQ(b.plan(1, out), 1u);
    EXPECT_EQ(b.m.cp(kSubGoals), 2);
    // Entry 1 is taken first by the sub-goal routine, so it holds the way from the cursor to the
    // point above the aim; entry 0 then goes from one unit step away to the full offset. Both
    // carry action 2, a path leg.
    const int16_t entry1[7] = {3, 3, 2, 8, 3, 2, 2};
    const int16_t entry0[7] = {9, 4, 1, 10, 4, 1, 2};  // the first long pair (-2, 1), unit step (1, 1)
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(b.m.cp(sub_goal(k, 1)), entry1[k]) << k;
        EXPECT_EQ(b.m.cp(sub_goal(k, 0)), entry0[k]) << k;
    }
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(b.m.cp(kAimX), 8);
    EXPECT_EQ(b.m.cp(kAimLayer), 1);
    EXPECT_EQ(b.field(), before);
    EXPECT_EQ(b.global(kPathLift), 1);
}

// Pairs are tried in list order with x subtracted from the aim. (2, 0) gives (6, 3), whose block
// would be at (7, 4), inside the plateau. (1, 0) gives (7, 3) with its block at (8, 4), which is
// free at layer 1, so the result is (7, 3, 1).
TEST(ComputerDropPlanner, FallsBackToAnOffsetMoveThenGivesUp) {
    LiftBench b(7);  // no block under (9, 4): the direct drop point cannot be held
    b.moves({{2, 0}, {1, 0}, {-1, 0}});  // (6, 3) lies over the plateau: its move test fails
    b.m.set_cp({{kAimX, 8}, {kAimY, 3}, {kAimLayer, 1}});
    const auto before = b.field();
    int16_t out[3] = {0, 0, 0};
    EXPECT_EQ(b.plan(0, out), 1u);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(b.m.cp(kAimX), 8);
    EXPECT_EQ(b.field(), before);

    b.moves({});
    // A mark over the first two result halfwords: a planner that finds nothing must return 0
    // without writing them, and must still restore the aim and the field.
    b.m.write_u32(0x80200000, 0x11112222);
    EXPECT_EQ(b.plan(0, out), 0u);
    EXPECT_EQ(b.m.read_u32(0x80200000), 0x11112222u);
    EXPECT_EQ(b.m.cp(kAimX), 8);
    EXPECT_EQ(b.m.cp(kAimLayer), 1);
    EXPECT_EQ(b.field(), before);
    EXPECT_EQ(b.global(kPathLift), 1);
}

// The three bits of 0xE0 are set on the cell where the piece's own block stands. With permission 0
// the planner returns 0 and leaves no change outside its stack, neither in the aim nor in the
// field.
TEST(ComputerDropPlanner, ATargetWithAllThreeMarksNeedsPermission) {
    LiftBench b(9);
    b.m.set_flags(4, 4, 2, 0xE0);
    b.m.set_cp({{kAimX, 8}, {kAimY, 3}, {kAimLayer, 1}});
    b.m.snapshot();
    int16_t out[3];
    EXPECT_EQ(b.plan(0, out), 0u);
    EXPECT_TRUE(b.m.only_changed({GameplayMachine::stack_range()}));
}

}  // namespace
