#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "generated/testing/gameplay_bench.h"
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;

namespace {
namespace square_rules_test {

constexpr uint32_t kRec = 0x80110220;
constexpr uint32_t kRec2 = 0x80113488;
constexpr uint32_t kRunMasks = 0x80164F5C;
constexpr uint32_t kObjectTable = 0x8014CBC8;
constexpr uint32_t kGameMode = 0x800E44A8;
constexpr uint32_t kPlayerCount = 0x8015D980;
constexpr uint32_t kSquareGoal = 0x8013D262;
constexpr uint32_t kRenewed = 0x80160C26;
constexpr uint32_t kBackdrop = 0x80160C1E;
constexpr uint32_t kGlow1 = 0x8015E590;
constexpr uint32_t kGlow2 = 0x8015E998;
constexpr uint32_t kBreakNow = 0x800A9BA8;
constexpr uint32_t kRequest = 0x800A9E6C;
constexpr uint32_t kCountdown = 0x800AA4B0;
constexpr uint32_t kScore = 0x800C7DB4;
constexpr uint32_t kStageBonus = 0x800C7C90;
constexpr uint32_t kReport = 0x800AC78C;
constexpr uint32_t kEmptyShell = 0x80070104;
constexpr uint32_t kClearRowBit = 0x8008A83C;
constexpr uint32_t kMarker = 0x800C04B8;
constexpr uint32_t kLocated = 0x80200000;

// Row masks with bit c for column c, and run masks of the low w bits, so that a run rotated
// left x times covers the columns x to x + w - 1.
struct RulesBench {
    RulesBench() {
        // Width w has the low w bits set, so 4 gives 0xF. Entry 0 is 1 and not 0, which makes a
        // width of 0 behave like one column.
        for (uint32_t w = 0; w <= 8; ++w) m.write_u32(kRunMasks + 4 * w, w == 0 ? 0x1u : (1u << w) - 1);
        m.write_u16(kGameMode, 1);
        m.write_u16(kPlayerCount, 1);
    }
    // Marks the cells as full in the row masks alone; the cell values are separate and are set
    // with set_cell where a rule reads them. Bits are added, so fills can overlap or share a row.
    void fill(int x, int y, int w, int h) {
        for (int r = 0; r < h; ++r) {
            const uint32_t row = m.row_address(y + r);
            uint32_t bits = m.read_u32(row);
            // Columns wrap at 32, which also keeps the shift count in range for a negative x:
            // column -1 becomes bit 31.
            for (int c = 0; c < w; ++c) bits |= 1u << ((x + c) & 31);
            m.write_u32(row, bits);
        }
    }
    // Calls a handler with the located record (kind, x, y) by value and halfword arguments.
    uint32_t handle(recomp_func_t fn, int16_t kind, int16_t x, int16_t y, std::initializer_list<uint32_t> halves) {
        return handle(fn, kind, x, y, std::vector<uint32_t>(halves));
    }
    // The record is 20 bytes and passed by value: four words in registers and the fifth on the
    // stack at offset 16. The kind is the halfword at +4, x at +10 and y at +12, so on this
    // big-endian machine kind and y sit in upper halves and x in a lower one. The halfword
    // arguments follow from offset 20, one word each.
    uint32_t handle(recomp_func_t fn, int16_t kind, int16_t x, int16_t y, const std::vector<uint32_t>& halves) {
        const uint32_t w1 = static_cast<uint32_t>(static_cast<uint16_t>(kind)) << 16;
        // Going through uint16_t keeps a negative x within its half: -1 becomes 0x0000FFFF, where
        // direct widening would also fill the neighbouring halfword.
        const uint32_t w2 = static_cast<uint16_t>(x);
        const uint32_t w3 = static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16;
        std::vector<uint32_t> stack{0x0BADF00D};
        stack.insert(stack.end(), halves.begin(), halves.end());
        m.set_args({0x11112222, w1, w2, w3});
        uint32_t offset = 16;
        for (const uint32_t s : stack) {
            m.set_stack_word(offset, s);
            offset += 4;
        }
        m.call(fn);
        return m.v0();
    }
    int16_t rec(uint32_t offset) const { return static_cast<int16_t>(m.read_u16(kRec + offset)); }

    GameplayMachine m{false};
    StandIns stand_ins;
};

TEST(SquareSupport, RotationsByOneBit) {
    RulesBench b;
    EXPECT_EQ(b.m.run(func_800AA118, {0x80000001}), 0xC0000000u);
    EXPECT_EQ(b.m.run(func_800AA138, {0x80000001}), 0x00000003u);
    b.m.run(func_800AA118, {0x00000001});
    // Registers are 64 bits wide and hold 32-bit results sign-extended, so bit 31 must be repeated
    // in the upper half. Comparing 32 bits would not show this.
    EXPECT_EQ(b.m.gpr(reg::v0), static_cast<int64_t>(INT32_MIN));  // sign-extended
}

// A row counts when all columns of the run are full, and a gap does not stop the count: from row
// 4, the empty row is passed over and rows 5 to 7 give 3. Starting at column 2 gives 0, as that
// column is empty in each row. A negative x leaves the run at column 0.
TEST(SquareSupport, FullRowsCountTheRunAtItsColumnAndWrapTheRows) {
    struct Case {
        const char* label;
        uint32_t x, y, w, h;
        uint32_t expected;
    };
    const Case cases[] = {
        {"square at 3, 5", 3, 5, 4, 4, 4},
        {"one column short", 2, 5, 4, 4, 0},
        {"fewer rows", 3, 4, 4, 4, 3},
        {"rows wrap from 31", 0, 30, 2, 3, 3},
        {"negative x is not rotated", 0xFFFE, 30, 2, 3, 3},
        {"height 0", 3, 5, 4, 0, 0},
        {"negative height", 3, 5, 4, 0xFFFF, 0},
        {"width 0 uses the first mask word", 0, 30, 0, 3, 3},
    };
    for (const Case& c : cases) {
        RulesBench b;
        b.fill(3, 5, 4, 4);
        b.fill(0, 30, 2, 2);
        b.fill(0, 0, 2, 1);
        b.m.snapshot();
        EXPECT_EQ(b.m.run(func_800AA3A4, {c.x, c.y, c.w, c.h}), c.expected) << c.label;
        // The count is a pure query; an empty list of ranges means that not even the stack may be
        // written.
        EXPECT_TRUE(b.m.only_changed({}));
    }
}

struct DebrisBench : RulesBench {
    DebrisBench() {
        stand_ins.set(kBreakNow);
        m.write_u32(kObjectTable + 4 * 46, 0x80301000);  // a one-cell piece of kind 3
        m.write_u16(0x80301002, 3);
        m.write_u16(0x80301000 + 10, 1);
        // The next two words are the view origin, column 2 and row 30. Distances from it wrap at
        // 32, so row 1 is (1 - 30) mod 32 = 3 rows on.
        m.write_u32(kRec + 0x2B20, 2);
        m.write_u32(kRec + 0x2B24, 30);
        m.write_u16(kRec + 9138, 1);
    }
    // The last argument is the address of a flag, which the routine sets to 1 if it renews a
    // running timer in place of starting one.
    void request(uint32_t x, uint32_t y) { m.run(func_800A9E6C, {46, x, y, kRenewed}); }
    // A timer takes 6 bytes: object index, column byte, row byte and the frames left. The 32
    // entries take 192 bytes and end at 1446 + 192 = 1638, where the count byte follows.
    uint32_t timer(int e) const { return kRec + 1446 + 6 * e; }
    uint8_t count() const { return m.read_u8(kRec + 1638); }
};

TEST(DebrisRequest, ANewTimerLightsTheGlowOfItsMatchingCells) {
    DebrisBench b;
    // A cell value divided by 9 gives the kind: 3 * 9 + 2 belongs to kind 3, like the piece, and
    // lights up. The value 4 * 9 used further down belongs to kind 4 and stays dark.
    b.m.set_cell(5, 1, 0, 3 * 9 + 2);
    // Marks the entry as free. An entry that still names an object would have that object broken
    // before being reused.
    b.m.write_u16(b.timer(0), 0xFFFF);
    b.m.snapshot();
    b.request(5, 1);
    EXPECT_EQ(b.count(), 1);
    EXPECT_EQ(b.m.read_u16(b.timer(0)), 46);
    EXPECT_EQ(b.m.read_u8(b.timer(0) + 2), 5);
    EXPECT_EQ(b.m.read_u8(b.timer(0) + 3), 1);
    EXPECT_EQ(b.m.read_u16(b.timer(0) + 4), 60);
    EXPECT_EQ(b.m.read_u8(kBackdrop), 1);
    // The table has 32 columns per row, so the cell three down and three across is byte 3 * 32 + 3
    // = 99.
    EXPECT_EQ(b.m.read_u8(kGlow1 + 3 * 32 + 3), 255);  // (dy, dx) = (3, 3) from the view origin
    EXPECT_TRUE(b.m.only_changed({{kRec + 1446, kRec + 1452}, {kRec + 1638, kRec + 1639}, {kBackdrop, kBackdrop + 1},
                                  {kGlow1 + 99, kGlow1 + 100}, GameplayMachine::stack_range()}));
    EXPECT_TRUE(b.stand_ins.calls_of(kBreakNow).empty());

    DebrisBench other;  // player 2 lights the second table; another kind lights nothing
    other.m.write_u16(kRec + 9138, 2);
    other.m.set_cell(5, 1, 0, 4 * 9);
    other.m.write_u16(other.timer(0), 0xFFFF);
    other.request(5, 1);
    EXPECT_EQ(other.m.read_u8(kGlow2 + 99), 0);
    other.m.set_cell(6, 2, 0, 3 * 9);
    other.request(6, 2);
    // Cell (6, 2) is four columns and four rows from the origin, hence byte 4 * 32 + 4 in the
    // second player's table.
    EXPECT_EQ(other.m.read_u8(kGlow2 + 4 * 32 + 4), 255);
}

// The match is by position and not by object: the entry keeps object 7, though 46 was requested,
// and just its frames go back to 60. The count stays 2, and the flag tells the caller that this
// was a renewal.
TEST(DebrisRequest, ASecondRequestAtThePositionRenewsTheTimer) {
    DebrisBench b;
    b.m.write_u8(kRec + 1638, 2);
    b.m.write_u16(b.timer(1), 7);
    b.m.write_u8(b.timer(1) + 2, 5);
    b.m.write_u8(b.timer(1) + 3, 1);
    b.m.write_u16(b.timer(1) + 4, 3);
    b.request(5, 1);
    EXPECT_EQ(b.count(), 2);
    EXPECT_EQ(b.m.read_u16(b.timer(1)), 7);
    EXPECT_EQ(b.m.read_u16(b.timer(1) + 4), 60);
    EXPECT_EQ(b.m.read_u16(kRenewed), 1);
}

// The window is 15 x 15 cells from the view origin. Column 16 is 16 - 2 = 14 on and gets a timer;
// column 17 and row 13, each 15 on, are outside. There the piece breaks at once and the timer
// count stays as it was, as it does when all 32 entries are taken.
TEST(DebrisRequest, OutsideTheWindowOrWithEveryTimerInUseThePieceBreaksAtOnce) {
    struct Case {
        const char* label;
        uint8_t count;
        uint32_t x, y;
        bool breaks;
    };
    const Case cases[] = {
        {"14 columns on", 0, 16, 30, false},
        {"15 columns on", 0, 17, 30, true},
        {"15 rows on", 0, 2, 13, true},
        {"the 32nd timer is appended", 31, 3, 30, false},
        {"then none is left", 32, 3, 30, true},
    };
    for (const Case& c : cases) {
        DebrisBench b;
        for (int e = 0; e < 32; ++e) b.m.write_u16(b.timer(e), 0xFFFF);
        b.m.write_u8(kRec + 1638, c.count);
        b.request(c.x, c.y);
        const auto breaks = b.stand_ins.calls_of(kBreakNow);
        EXPECT_EQ(breaks.size(), c.breaks ? 1u : 0u) << c.label;
        if (c.breaks) {
            EXPECT_EQ(breaks[0].a0, 46u) << c.label;
            EXPECT_EQ(breaks[0].a1, c.x & 0xFF) << c.label;
            EXPECT_EQ(b.count(), c.count) << c.label;
        } else {
            EXPECT_EQ(b.count(), c.count + 1) << c.label;
        }
    }
    DebrisBench stale;  // an entry still holding a slot is broken before it is reused
    stale.m.write_u16(stale.timer(0), 12);
    stale.m.write_u8(stale.timer(0) + 2, 9);
    stale.m.write_u8(stale.timer(0) + 3, 8);
    stale.request(5, 1);
    const auto breaks = stale.stand_ins.calls_of(kBreakNow);
    ASSERT_EQ(breaks.size(), 1u);
    // The break gets the old entry's object and position, 12 at (9, 8), so it has to happen before
    // the new request overwrites them.
    EXPECT_EQ((std::array<uint32_t, 3>{breaks[0].a0, breaks[0].a1, breaks[0].a2}), (std::array<uint32_t, 3>{12, 9, 8}));
    EXPECT_EQ(stale.m.read_u16(stale.timer(0)), 46);
}

// The length is 120 frames, 180 in mode 3 and 90 with two players. A script in mode 3 keeps the
// countdown from starting, but the stage bonus is called even then. Starting values other than 0
// in both player records make it visible who is stopped and whose drop table is emptied.
TEST(CountdownStart, LengthByModeAndBothPlayersStoppedInTwoPlayerGames) {
    struct Case {
        const char* label;
        uint16_t mode, players, script;
        int16_t running, frames;
    };
    const Case cases[] = {
        {"normal", 1, 1, 0, 1, 120},
        {"mode 3", 3, 1, 0, 1, 180},
        {"mode 3 while scripted", 3, 1, 1, 0, 0},
        {"two players", 1, 2, 0, 1, 90},
    };
    for (const Case& c : cases) {
        RulesBench b;
        b.stand_ins.set(kStageBonus);
        b.m.write_u16(kGameMode, c.mode);
        b.m.write_u16(kPlayerCount, c.players);
        b.m.write_u16(kRec + 9148, c.script);
        for (const uint32_t r : {kRec, kRec2}) {
            b.m.write_u16(r + 9122, 1);
            b.m.write_u16(r + 9674, 3);
        }
        b.m.run(func_800AA4B0, {5});
        EXPECT_EQ(b.stand_ins.calls_of(kStageBonus).at(0).a0, 5u) << c.label;
        EXPECT_EQ(b.rec(9140), c.running) << c.label;
        EXPECT_EQ(b.rec(9142), c.frames) << c.label;
        const bool both = c.players == 2;
        for (const uint32_t r : {kRec, kRec2}) {
            EXPECT_EQ(b.m.read_u16(r + 9122), both ? 0 : 1) << c.label;  // stopped
            EXPECT_EQ(b.m.read_u16(r + 9674), both ? 0 : 3) << c.label;  // drop table emptied
        }
    }
}

// Handlers, with the shared routines stood in so that their calls show.
struct HandlerBench : RulesBench {
    HandlerBench() {
        stand_ins.set(kRequest, [this](uint8_t* rdram, recomp_context* ctx) {
            // The call is recorded before this body runs, so a size of 1 means the first request.
            // Writing through the fourth argument imitates a renewed timer exactly once.
            if (renew_first && stand_ins.calls_of(kRequest).size() == 1) {
                mem_write_u16(rdram, guest_addr(static_cast<uint32_t>(ctx->gpr[reg::a3])), 1);
            }
        });
        for (const uint32_t a : {kCountdown, kScore, kReport, kEmptyShell, kClearRowBit, kMarker}) stand_ins.set(a);
    }
    std::vector<std::array<int32_t, 3>> requests() const {
        std::vector<std::array<int32_t, 3>> out;
        for (const auto& c : stand_ins.calls_of(kRequest)) {
            // Positions are cut to signed halfwords, so that a square reaching over the edge
            // compares as -1 and not as 65535.
            out.push_back({static_cast<int32_t>(c.a0), static_cast<int16_t>(c.a1), static_cast<int16_t>(c.a2)});
        }
        return out;
    }
    bool renew_first = false;
};

// Kind 13 is the far corner, so the square starts two cells back in both directions, at (-1, -1).
// Rows wrap, giving 31, 0, 1 and 2, but a negative column leaves the run at 0 to 3, which is why
// the cells are filled there. The requests still carry the unwrapped -1.
TEST(SquareRules, AFourSquareOfKind13AtOneOneTestsRows31To2AndColumns0To3) {
    HandlerBench b;
    b.fill(0, 31, 4, 1);
    b.fill(0, 0, 4, 3);
    EXPECT_EQ(b.handle(func_800AABB0, 13, 1, 1, {2, 1, 1, 1}), 3u);
    EXPECT_EQ(b.stand_ins.calls_of(kCountdown).at(0).a0, 3u);
    EXPECT_EQ(b.requests(), (std::vector<std::array<int32_t, 3>>{{46, -1, -1}, {45, 1, -1}, {44, -1, 1}, {43, 1, 1}}));
    EXPECT_EQ(b.stand_ins.calls_of(kScore).size(), 1u);
    EXPECT_EQ(b.m.read_u16(kRenewed), 0);
}

// The square still counts and its four timers are still requested; just the score is withheld. A
// square that was already scored while its timers run is thus not paid twice.
TEST(SquareRules, ARenewedFirstTimerBlocksTheScore) {
    HandlerBench b;
    b.renew_first = true;
    b.fill(4, 4, 4, 4);
    EXPECT_EQ(b.handle(func_800AABB0, 10, 4, 4, {0, 0, 1, 0}), 1u);
    EXPECT_EQ(b.requests().size(), 4u);
    EXPECT_TRUE(b.stand_ins.calls_of(kScore).empty());
    EXPECT_TRUE(b.stand_ins.calls_of(kCountdown).empty());
}

// A handler returns the count it was given, plus 1 if the square is complete; a wrong kind or an
// incomplete square returns it unchanged and requests nothing. Kind 11 is a right-hand corner, so
// 6 becomes 4 before the rows are tested. The 4 x 4 square from (6, 6) fails because column 9 is
// empty.
TEST(SquareRules, KindsAndSquaresOfEachHandler) {
    struct Case {
        const char* label;
        recomp_func_t fn;
        int16_t kind, x, y;
        std::vector<uint32_t> halves;  // count first
        uint32_t expected;
        std::vector<std::array<int32_t, 3>> requests;
    };
    // A 5 x 5 block of full cells at (4, 4).
    const Case cases[] = {
        {"4 x 4 kind 11 shifts x", func_800AABB0, 11, 6, 4, {0, 0, 1, 0}, 1, {{46, 4, 4}, {45, 6, 4}, {44, 4, 6}, {43, 6, 6}}},
        {"4 x 4 kind 9 is not a corner", func_800AABB0, 9, 4, 4, {7, 1, 1, 1}, 7, {}},
        {"4 x 4 kind 14 neither", func_800AABB0, 14, 4, 4, {7, 1, 1, 1}, 7, {}},
        {"4 x 4 outside the block", func_800AABB0, 10, 6, 6, {7, 1, 1, 1}, 7, {}},
        {"w x w of kind k + 8", func_800AA5A8, 20, 4, 4, {2, 5, 12, 0, 1, 0}, 3, {{36, 4, 4}}},
        {"w x w needs kind k + 8", func_800AA5A8, 19, 4, 4, {2, 5, 12, 0, 1, 0}, 2, {}},
        {"2 x 2 of kind 10", func_800AA694, 10, 7, 7, {0, 0, 1, 0, 0}, 1, {{46, 7, 7}}},
        {"3 x 3 of kind 8", func_800AA85C, 8, 5, 5, {4, 0, 1, 0}, 5, {{47, 5, 5}}},
        {"3 x 3 needs full rows", func_800AA85C, 8, 7, 7, {4, 0, 1, 0}, 4, {}},
    };
    for (const Case& c : cases) {
        HandlerBench b;
        b.fill(4, 4, 5, 5);
        EXPECT_EQ(b.handle(c.fn, c.kind, c.x, c.y, c.halves), c.expected) << c.label;
        EXPECT_EQ(b.requests(), c.requests) << c.label;
    }
}

// Completing the wanted square lowers both counters from 5 to 4, except that mode 7 leaves the
// shared goal alone. The row bits of all 2 x 2 cells are then cleared one at a time.
TEST(SquareRules, TheWantedSquareAndTheClearedRowBits) {
    for (const uint16_t mode : {uint16_t{1}, uint16_t{7}}) {
        HandlerBench b;
        b.m.write_u16(kGameMode, mode);
        b.m.write_u16(kSquareGoal, 5);
        b.m.write_u16(kRec + 9186, 5);
        b.fill(7, 7, 2, 2);
        EXPECT_EQ(b.handle(func_800AA694, 10, 7, 7, {0, 1, 1, 0, 1}), 1u);
        EXPECT_EQ(b.m.read_u16(kSquareGoal), mode == 7 ? 5 : 4);
        EXPECT_EQ(b.rec(9186), 4);
        const auto cleared = b.stand_ins.calls_of(kClearRowBit);
        ASSERT_EQ(cleared.size(), 4u);
        EXPECT_EQ((std::array<uint32_t, 2>{cleared[1].a0, cleared[1].a1}), (std::array<uint32_t, 2>{7, 8}));  // c outer, r inner
    }
}

TEST(SquareRules, TheLockedSquareNeedsItsFourCornerPieces) {
    for (const bool all : {true, false}) {
        HandlerBench b;
        const uint32_t ids[4] = {0x80136238, 0x801369E8, 0x80137158, 0x80137908};
        const int cells[4][2] = {{4, 5}, {6, 5}, {4, 7}, {6, 7}};
        for (int k = 0; k < 4; ++k) {
            b.m.write_u16(ids[k], static_cast<uint16_t>(90 + k));
            // In the second pass the last corner holds 0 in place of 93. The rows are still full,
            // so only the comparison of the pieces can reject the square.
            b.m.set_cell(cells[k][0], cells[k][1], 0, static_cast<int16_t>(all || k < 3 ? 90 + k : 0));
        }
        b.fill(4, 4, 4, 4);
        EXPECT_EQ(b.handle(func_800AAD54, 10, 4, 4, {0, 0, 1, 0}), all ? 1u : 0u);
        EXPECT_EQ(b.rec(9136), all ? 1 : 0);
        EXPECT_EQ(b.rec(11100), all ? 1 : 0);
        EXPECT_EQ(b.requests().size(), all ? 4u : 0u);
    }
}

// This handler gets the record's address and writes the square's first cell back into it: kind 14
// takes 2 from y, 17 takes 3 from x, and 15 does both. The write precedes the test of the rows, so
// (9, 9) becomes (6, 7) even though that square is incomplete. A caller cannot expect the old
// position after a result of 0.
TEST(SquareRules, TheFiveSquareMovesTheCallersRecordAndActsByMode) {
    struct Case {
        const char* label;
        int16_t kind, x, y;
        uint32_t countdown, mode;
        int16_t moved_x, moved_y;
        uint32_t expected;
        size_t requests, reports, shells;
    };
    const Case cases[] = {
        {"kind 14 moves y", 14, 4, 6, 1, 1, 4, 4, 1, 4, 0, 0},
        {"kind 15 moves both", 15, 7, 6, 1, 0, 4, 4, 1, 0, 0, 0},
        {"kind 17 moves x", 17, 7, 4, 0, 0, 4, 4, 1, 0, 0, 1},
        {"kind 16 stays", 16, 4, 4, 1, 2, 4, 4, 1, 4, 1, 0},
        {"mode 3 reports only", 16, 4, 4, 1, 3, 4, 4, 1, 0, 1, 0},
        {"moved but incomplete", 15, 9, 9, 1, 1, 6, 7, 0, 0, 0, 0},
        {"kind 13 is not one", 13, 4, 4, 1, 1, 4, 4, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        HandlerBench b;
        b.fill(4, 4, 5, 5);
        b.m.write_u16(kLocated + 4, static_cast<uint16_t>(c.kind));
        b.m.write_u16(kLocated + 10, static_cast<uint16_t>(c.x));
        b.m.write_u16(kLocated + 12, static_cast<uint16_t>(c.y));
        EXPECT_EQ(b.m.run(func_800AAFE8, {kLocated, 0, c.countdown, c.mode}, {1}), c.expected) << c.label;
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kLocated + 10)), c.moved_x) << c.label;
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kLocated + 12)), c.moved_y) << c.label;
        EXPECT_EQ(b.requests().size(), c.requests) << c.label;
        EXPECT_EQ(b.stand_ins.calls_of(kReport).size(), c.reports) << c.label;
        EXPECT_EQ(b.stand_ins.calls_of(kEmptyShell).size(), c.shells) << c.label;
        // Modes 2 and 3 both report, with different first arguments, but mode 3 requests no
        // timers.
        if (c.reports != 0) {
            const auto report = b.stand_ins.calls_of(kReport)[0];
            EXPECT_EQ(report.a0, c.mode == 3 ? 3u : 4u) << c.label;
            EXPECT_EQ(report.a1, c.mode == 3 ? 2u : 4u) << c.label;
            EXPECT_EQ(report.a2, 5u) << c.label;
            EXPECT_EQ(b.rec(12876), 5) << c.label;
            EXPECT_EQ(b.rec(12878), 5) << c.label;
        }
    }
}

TEST(SquareRules, EightCollectedPiecesCompleteTogether) {
    HandlerBench b;
    for (int i = 0; i < 7; ++i) {
        // Each piece has its own index, and its record is copied into that 20-byte entry of the
        // player record. Seven of eight must not start the countdown yet.
        b.handle(func_800AB270, 30, static_cast<int16_t>(i), static_cast<int16_t>(20 + i), {0x80300000, static_cast<uint32_t>(i), 1});
    }
    EXPECT_EQ(b.stand_ins.calls_of(kMarker).size(), 7u);
    // Markers take positions in 256ths of a cell at its centre: column 2 gives 2 * 256 + 128 =
    // 640.
    EXPECT_EQ(b.stand_ins.calls_of(kMarker)[2].a0, 2u * 256 + 128);
    EXPECT_TRUE(b.stand_ins.calls_of(kCountdown).empty());
    b.handle(func_800AB270, 30, 3, 3, {0x80300000, 3, 1});  // again: not copied, no marker
    EXPECT_EQ(b.stand_ins.calls_of(kMarker).size(), 7u);
    EXPECT_EQ(b.rec(11134 + 20 * 3 + 10), 3);
    // The row is still 23 from the first delivery and not 3 from the repeat, so an entry is filled
    // once and later records for it are ignored.
    EXPECT_EQ(b.rec(11134 + 20 * 3 + 12), 23);
    EXPECT_EQ(b.rec(11134 + 20 * 3 + 4), 30);
    b.handle(func_800AB270, 30, 7, 27, {0x80300000, 7, 0});
    EXPECT_EQ(b.stand_ins.calls_of(kCountdown).at(0).a0, 1u);
    const auto r = b.requests();
    ASSERT_EQ(r.size(), 8u);
    // The requests use the stored positions of all eight pieces, not just that of the last one,
    // with object indexes running down from 38 to 31.
    EXPECT_EQ(r[0], (std::array<int32_t, 3>{38, 0, 20}));
    EXPECT_EQ(r[7], (std::array<int32_t, 3>{31, 7, 27}));
    EXPECT_EQ(b.stand_ins.calls_of(kScore).size(), 8u);
}

}  // namespace square_rules_test
}  // namespace
