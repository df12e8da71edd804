#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "generated/testing/gameplay_bench.h"
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;

namespace {
namespace event_routine_test {

constexpr uint32_t kRec = 0x80110220;
constexpr uint32_t kRec2 = 0x80113488;
constexpr uint32_t kGameMode = 0x800E44A8;
constexpr uint32_t kTheme = 0x800E44A4;
constexpr uint32_t kPlayerCount = 0x8015D980;
constexpr uint32_t kEventPiece = 0x80300000;
constexpr uint32_t kDebugPrint = 0x80029760;
constexpr uint32_t kStop = 0x800ADC44;
constexpr uint32_t kFullRows = 0x800AA3A4;
constexpr uint32_t kThemeThreeFinish = 0x800AC8E8;
constexpr uint32_t kCountdown = 0x800AA4B0;

// The handlers by address, with the number of halfword arguments each takes after the record.
struct Handler {
    uint32_t address;
    const char* name;
    int halves;
};
constexpr Handler kHandlers[] = {
    {0x800AA5A8, "w", 6}, {0x800AA694, "two", 5}, {0x800AA85C, "three", 4}, {0x800AA9DC, "lights", 4},
    {0x800AABB0, "four", 4}, {0x800AAD54, "locked", 4}, {0x800AB270, "collect", 3}, {0x800AAFE8, "five", 4},
};

// Every handler call as "name kind,x,y: halves", each returning count + `step`.
struct EventBench {
    EventBench() {
        m.write_u16(kGameMode, 1);
        for (const Handler& h : kHandlers) {
            stand_ins.set(h.address, [this, h](uint8_t* rdram, recomp_context* ctx) {
                const uint32_t sp = static_cast<uint32_t>(ctx->gpr[reg::sp]);
                std::ostringstream line;
                std::vector<int32_t> halves;
                int32_t kind, x, y;
                // This handler gets a pointer to the record, with the kind at 4, x at 10 and y at
                // 12. That leaves a1 to a3 and the word at sp + 16 for its four halfwords.
                if (h.address == 0x800AAFE8) {
                    const uint32_t l = static_cast<uint32_t>(ctx->gpr[reg::a0]);
                    kind = static_cast<int16_t>(mem_read_u16(rdram, guest_addr(l + 4)));
                    x = static_cast<int16_t>(mem_read_u16(rdram, guest_addr(l + 10)));
                    y = static_cast<int16_t>(mem_read_u16(rdram, guest_addr(l + 12)));
                    halves = {static_cast<int16_t>(ctx->gpr[reg::a1]), static_cast<int16_t>(ctx->gpr[reg::a2]),
                              static_cast<int16_t>(ctx->gpr[reg::a3]),
                              static_cast<int16_t>(mem_read_u32(rdram, guest_addr(sp + 16)))};
                    // This writes to the record the routine handed over, which is how a handler
                    // can change what the scan compares the next piece with.
                    if (move_five) mem_write_u16(rdram, guest_addr(l + 10), static_cast<uint16_t>(x - 3));
                } else {
                    // The others get the record by value. Its first four words fill a0 to a3, so
                    // the kind is the upper half of a1, x the lower half of a2 and y the upper
                    // half of a3. A fifth word takes sp + 16, and the further arguments start at
                    // sp + 20.
                    kind = static_cast<int16_t>(ctx->gpr[reg::a1] >> 16);
                    x = static_cast<int16_t>(ctx->gpr[reg::a2]);
                    y = static_cast<int16_t>(static_cast<uint32_t>(ctx->gpr[reg::a3]) >> 16);
                    for (int k = 0; k < h.halves; ++k) {
                        const uint32_t word = mem_read_u32(rdram, guest_addr(sp + 20 + 4 * k));
                        // The first argument of collect is an address. Less the base it becomes a
                        // plain offset, which grows by 1896 bytes from call to call in the
                        // expected log.
                        halves.push_back(h.address == 0x800AB270 && k == 0 ? static_cast<int32_t>(word - 0x8012A960)
                                                                           : static_cast<int16_t>(word));
                    }
                }
                line << h.name << " " << kind << "," << x << "," << y << ":";
                for (const int32_t v : halves) line << " " << v;
                log.push_back(line.str());
                ctx->gpr[reg::v0] = halves.empty() ? 0 : halves[0] + step;
            });
        }
        stand_ins.set(kStop);
        stand_ins.set(kThemeThreeFinish);
        stand_ins.set(kCountdown);
    }
    // A departed piece whose mask holds the elements listed as (i, j).
    void event_mask(std::initializer_list<std::pair<int, int>> cells) {
        for (const auto& [i, j] : cells) m.write_u16(kEventPiece + 10 + 6 * i + 2 * j, 1);
    }
    void place(int kind, int x, int y, int layer) {
        m.set_args({m.kind_record(kind), static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(layer)});
        m.set_stack_word(16, 0);
        m.call(func_8008D90C);
    }
    int32_t event(uint32_t x, uint32_t y, uint32_t recheck = 0) {
        return static_cast<int32_t>(m.run(func_800AB4C8, {kEventPiece, x, y, recheck}));
    }
    int16_t rec(uint32_t offset) const { return static_cast<int16_t>(m.read_u16(kRec + offset)); }

    GameplayMachine m;
    StandIns stand_ins;
    std::vector<std::string> log;
    int step = 1;
    bool move_five = false;
};

TEST(EventRoutine, ModeFourAndThemeSevenDoNothing) {
    for (const auto& [mode, theme] : {std::pair{4, 1}, std::pair{1, 7}}) {
        EventBench b;
        b.m.write_u16(kGameMode, static_cast<uint16_t>(mode));
        b.m.write_u16(kTheme, static_cast<uint16_t>(theme));
        b.event_mask({{0, 0}});
        // Kind 2 has its block one cell in from its corner on both axes, so (-1, -1) puts it at
        // (0, 0), right under the mask. Without a piece there the routine would have nothing to do
        // in any mode.
        b.place(2, -1, -1, 0);
        b.m.snapshot();
        EXPECT_EQ(b.event(0, 0), 0);
        EXPECT_TRUE(b.log.empty());
        EXPECT_TRUE(b.m.only_changed({}));
    }
}

TEST(EventRoutine, EachThemeRunsItsRules) {
    struct Case {
        int theme;
        std::vector<std::string> calls;
        int32_t result;
        int stops;
    };
    // One layer-0 piece of kind 10 with its corner at (4, 6).
    const Case cases[] = {
        {1, {"three 10,4,6: 0 1 1 1", "four 10,4,6: 1 1 1 1", "five 10,4,6: 2 1 1 1"}, 3, 0},
        {2, {"five 10,4,6: 0 1 2 1"}, 1, 0},
        {3, {"two 10,4,6: 0 0 1 1 0"}, 1, 0},
        {4, {"locked 10,4,6: 0 1 1 1"}, 1, 1},
        {5, {"w 10,4,6: 0 2 10 0 0 0", "collect 10,4,6: 0 0 0", "w 10,4,6: 0 2 11 0 0 0", "collect 10,4,6: 1896 1 0",
             "w 10,4,6: 0 2 12 0 0 0", "collect 10,4,6: 3792 2 0", "w 10,4,6: 0 2 13 0 0 0", "collect 10,4,6: 5688 3 0",
             "w 10,4,6: 0 2 14 0 0 0", "collect 10,4,6: 7584 4 0", "w 10,4,6: 0 2 15 0 0 0", "collect 10,4,6: 9480 5 0",
             "w 10,4,6: 0 2 16 0 0 0", "collect 10,4,6: 11376 6 0", "w 10,4,6: 0 2 17 0 0 0", "collect 10,4,6: 13272 7 0"},
         0, 0},
        {6, {}, 0, 0},
        {8, {"two 10,4,6: 0 0 1 0 1"}, 1, 0},
        {9, {"lights 10,4,6: 0 0 0 1"}, 0, 0},
        {10, {"five 10,4,6: 0 1 3 1"}, 1, 1},
        {11, {"five 10,4,6: 0 1 3 1"}, 1, 1},
        {12, {}, 0, 0},
        {0, {}, 0, 0},
    };
    for (const Case& c : cases) {
        EventBench b;
        b.m.write_u16(kTheme, static_cast<uint16_t>(c.theme));
        b.m.write_u16(kRec + 9186, 2);
        b.m.write_u8(kRec + 11115, 3);
        b.event_mask({{1, 1}});
        b.place(10, 4, 6, 0);
        EXPECT_EQ(b.event(3, 5), c.result) << "theme " << c.theme;
        EXPECT_EQ(b.log, c.calls) << "theme " << c.theme;
        EXPECT_EQ(b.rec(12856), 1) << "theme " << c.theme;
        EXPECT_EQ(b.stand_ins.calls_of(kStop).size(), static_cast<size_t>(c.stops)) << "theme " << c.theme;
        if (c.theme == 10 || c.theme == 11) {
            EXPECT_EQ(b.rec(12896), 1) << "theme " << c.theme;
        }
        // From 3 the byte falls to 2. The next test starts it at 1, where it stays, and the lights
        // handler then gets 0 1 1 1 in place of 0 0 0 1.
        if (c.theme == 9) {
            EXPECT_EQ(b.m.read_u8(kRec + 11115), 2);
        }
    }
}

// Mode 3 runs three, four and five while the count goes from 0 to 3. Theme 2 then adds its own
// call of five, which starts from 3 and makes the result 4.
TEST(EventRoutine, ModeThreeRulesRunBeforeTheThemeAndVariantsOfThemesEightAndNine) {
    EventBench b;
    b.m.write_u16(kGameMode, 3);
    b.m.write_u16(kTheme, 2);
    b.event_mask({{0, 0}});
    b.place(10, 0, 0, 0);
    EXPECT_EQ(b.event(0, 0), 4);
    EXPECT_EQ(b.log, (std::vector<std::string>{"three 10,0,0: 0 1 1 1", "four 10,0,0: 1 1 1 1", "five 10,0,0: 2 1 2 1",
                                               "five 10,0,0: 3 1 2 1"}));

    EventBench eight;
    eight.m.write_u16(kTheme, 8);
    eight.m.write_u16(kRec + 9186, 1);
    eight.event_mask({{0, 0}});
    eight.place(10, 0, 0, 0);
    eight.event(0, 0);
    EXPECT_EQ(eight.log, (std::vector<std::string>{"two 10,0,0: 0 1 1 1 1"}));

    EventBench nine;
    nine.m.write_u16(kTheme, 9);
    nine.m.write_u8(kRec + 11115, 1);
    nine.event_mask({{0, 0}});
    nine.place(10, 0, 0, 0);
    EXPECT_EQ(nine.event(0, 0), 0);
    EXPECT_EQ(nine.log, (std::vector<std::string>{"lights 10,0,0: 0 1 1 1"}));
    EXPECT_EQ(nine.m.read_u8(kRec + 11115), 1);
}

TEST(EventRoutine, APieceIsHandledOnceInARowAndAgainAfterAnother) {
    struct Case {
        const char* label;
        bool blocked, move;
        size_t handled;
    };
    // The scan meets A, A, B, A. The first A is handled, the second is passed over as the same
    // piece, B is handled and the last A counts again, which makes 3. A blocked B is skipped
    // without ending the run of A, so 1 is left. When the handler shifts x in the record, the next
    // cell no longer matches it, so all 4 are handled.
    const Case cases[] = {
        {"A, A, B, A", false, false, 3},
        {"B under an occupied layer 1", true, false, 1},
        {"the five-square rule moves the record", false, true, 4},
    };
    for (const Case& c : cases) {
        EventBench b;
        b.m.write_u16(kTheme, 2);
        b.move_five = c.move;
        b.event_mask({{0, 0}, {0, 1}, {0, 2}, {1, 0}});  // scanned (0,0), (0,1), (0,2), (1,0) from (3, 3)
        b.place(10, 3, 3, 0);                           // A covers (3..4, 3..4)
        b.place(2, 2, 4, 0);                            // B: one block at (3, 5)
        if (c.blocked) b.m.set_cell(3, 5, 1, 9);
        b.event(3, 3);
        EXPECT_EQ(b.log.size(), c.handled) << c.label;
    }
}

TEST(EventRoutine, WithTheRecheckFlagThemeThreeFinishesEveryCompletedSquare) {
    struct Case {
        const char* label;
        uint16_t theme;
        uint32_t recheck;
        size_t finishes;
    };
    // The flag is read as a halfword: 0x10001 has its low half set, while 0x10000 does not,
    // although the whole word is not zero.
    for (const Case& c : {Case{"theme 3", 3, 0x10001, 2}, Case{"flag clear", 3, 0x10000, 0}, Case{"theme 1", 1, 1, 0}}) {
        EventBench b;
        b.m.write_u16(kTheme, c.theme);
        b.m.write_u16(kRec + 9188, 4);
        b.stand_ins.set(kFullRows, [](uint8_t*, recomp_context* ctx) {
            const auto x = ctx->gpr[reg::a0], y = ctx->gpr[reg::a1];
            ctx->gpr[reg::v0] = ((x == 2 && y == 4) || (x == 30 && y == 0)) ? ctx->gpr[reg::a2] : 0;
        });
        EXPECT_EQ(b.event(0, 0, c.recheck), 0) << c.label;
        EXPECT_EQ(b.stand_ins.calls_of(kThemeThreeFinish).size(), c.finishes) << c.label;
        EXPECT_EQ(b.stand_ins.calls_of(kCountdown).size(), c.finishes) << c.label;
        // 256 calls are 16 columns by 16 rows, which fits squares that start on every second cell
        // of the 32 by 32 field.
        EXPECT_EQ(b.stand_ins.calls_of(kFullRows).size(), c.recheck & 0xFFFF && c.theme == 3 ? 256u : 0u) << c.label;
    }
}

// ---- square finish and the player finish steps ----

struct FinishBench {
    FinishBench() {
        m.write_u16(kGameMode, 1);
        m.write_u16(kPlayerCount, 1);
        stand_ins.set(kDebugPrint, [this](uint8_t*, recomp_context* ctx) {
            prints.push_back(static_cast<uint32_t>(ctx->gpr[reg::a0]));
        });
        for (const uint32_t a : {0x8007D45Cu, 0x800C38F4u, 0x800C3374u, 0x800C7C90u, 0x80092454u, 0x800C2848u}) {
            stand_ins.set(a);
        }
    }
    int16_t rec(uint32_t offset) const { return static_cast<int16_t>(m.read_u16(kRec + offset)); }
    GameplayMachine m;
    StandIns stand_ins;
    std::vector<uint32_t> prints;
};

TEST(SquareFinish, TheReportMovesTheCursorTheShortestWay) {
    struct Case {
        const char* label;
        uint16_t mode;
        uint8_t glow_off;
        int32_t cursor_x, cursor_y;
        uint32_t x, y, side;
        int32_t x_after, y_after;
        int16_t locks, guard;
    };
    // The target is the square's start plus half its side less 8, in the first row 0 + 2 - 8 = -6.
    // From x = 10 that is 16 away in both directions round the 32 cells, and the tie goes upward,
    // to 26. In the second row x goes to 2 + 2 - 8 = -4 and y to 12 + 2 - 8 = 6, as 5 / 2 is cut
    // to 2.
    const Case cases[] = {
        {"16 away moves +16", 1, 0, 10, 3, 0, 0, 4, 26, -6, 1, 9},
        {"a near square: target + side / 2 - 8", 1, 0, 10, 20, 2, 12, 5, -4, 6, 1, 9},
        {"mode 3 does nothing", 3, 0, 10, 3, 0, 0, 4, 10, 3, 0, 9},
        {"glow off only clears the guard", 1, 1, 10, 3, 0, 0, 4, 10, 3, 0, 0},
    };
    for (const Case& c : cases) {
        FinishBench b;
        b.m.write_u16(kGameMode, c.mode);
        b.m.write_u8(kRec + 4724, c.glow_off);
        b.m.write_u16(kRec + 12854, 9);
        b.m.write_u32(kRec + 0x2B28, static_cast<uint32_t>(c.cursor_x));
        b.m.write_u32(kRec + 0x2B2C, static_cast<uint32_t>(c.cursor_y));
        b.m.run(func_800AC78C, {c.x, c.y, c.side});
        EXPECT_EQ(static_cast<int32_t>(b.m.read_u32(kRec + 0x2B28)), c.x_after) << c.label;
        EXPECT_EQ(static_cast<int32_t>(b.m.read_u32(kRec + 0x2B2C)), c.y_after) << c.label;
        EXPECT_EQ(b.rec(9134), c.locks) << c.label;
        EXPECT_EQ(b.rec(9136), c.locks) << c.label;
        EXPECT_EQ(b.m.read_u8(kRec + 5772), c.locks) << c.label;
        EXPECT_EQ(b.rec(12854), c.guard) << c.label;
    }
}

TEST(SquareFinish, ThemeThreeFinishesOnceAndHandsBackThePiecesOnTheSquare) {
    FinishBench b;
    b.m.write_u16(kTheme, 3);
    b.m.write_u16(kRec + 9188, 2);
    b.m.write_u32(kRec + 0x2B28, 0);
    b.m.write_u32(kRec + 0x2B2C, 0);
    // The two pieces differ in kind and in layer, so the calls below show both that layers above 0
    // are searched and which piece was reached first.
    b.m.set_args({b.m.kind_record(2), 0xFFFFFFFF, 0, 3});  // one block at (0, 1, 3)
    b.m.set_stack_word(16, 0);
    b.m.call(func_8008D90C);
    b.m.set_args({b.m.kind_record(3), 0, 0xFFFFFFFF, 5});  // and one at (1, 0, 5)
    b.m.call(func_8008D90C);
    b.m.call(func_800AC8E8);
    EXPECT_EQ(b.rec(12854), 1);
    EXPECT_EQ(b.rec(12896), 1);
    EXPECT_EQ(b.rec(9122), 0);  // stopped
    const auto placed = b.stand_ins.calls_of(0x80092454);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].a0, b.m.kind_record(2));
    EXPECT_EQ(static_cast<int32_t>(placed[0].a1), -1 & 31);
    EXPECT_EQ(placed[1].a3, 5u);
    EXPECT_EQ(b.stand_ins.calls_of(0x800C2848).size(), 2u);
    // The first call has set the guard at 12854, so the second must leave all of guest memory as
    // it is.
    b.m.snapshot();
    b.m.call(func_800AC8E8);
    EXPECT_TRUE(b.m.only_changed({}));
}

TEST(PlayerFinish, TheSoundPlaysOnceAndTheNamedRecordIsNotified) {
    FinishBench b;
    b.m.write_u16(kPlayerCount, 2);
    // This is entry 1 of the record table, and halfword 9144 names that entry, so the second
    // record is the one notified. In the one-player part below, 0xFFFF is -1 and names no record.
    b.m.write_u32(0x800E4470 + 4, kRec2);
    b.m.write_u16(kRec + 9144, 1);
    b.m.write_u16(kRec + 11636, 9);
    b.m.run(func_800AC62C, {kRec});
    b.m.run(func_800AC62C, {kRec});
    EXPECT_EQ(b.stand_ins.calls_of(0x8007D45C).size(), 1u);
    EXPECT_EQ(b.stand_ins.calls_of(0x8007D45C)[0].a2, 30u);
    EXPECT_EQ(b.stand_ins.calls_of(0x800C38F4).size(), 2u);
    EXPECT_EQ(b.rec(11636), 0);
    EXPECT_EQ(b.rec(9174), 0);  // two players leave the finish flags
    EXPECT_EQ(b.m.read_u16(kRec2 + 9176), 1);

    FinishBench one;
    one.m.write_u16(kRec + 9144, 0xFFFF);
    one.m.write_u16(kRec + 9178, 4);
    one.m.run(func_800AC62C, {kRec});
    EXPECT_EQ(one.rec(9174), 1);
    EXPECT_EQ(one.rec(9178), 0);
}

TEST(PlayerFinish, TheNotifiedRecordsStep) {
    // Both modes raise halfword 11634 by one and stop the player. Mode 3 also sets the flags at
    // 0x8013FAD4 and 9178, where mode 1 calls 0x800C3374 instead.
    for (const uint16_t mode : {uint16_t{3}, uint16_t{1}}) {
        FinishBench b;
        b.m.write_u16(kGameMode, mode);
        b.m.write_u16(kRec2 + 9138, 2);
        b.m.write_u16(kRec2 + 11634, 4);
        b.m.write_u16(kRec2 + 9122, 1);
        b.m.run(func_800AC700, {kRec2});
        EXPECT_EQ(b.m.read_u16(kRec2 + 11634), 5);
        EXPECT_EQ(b.m.read_u16(kRec2 + 9122), 0);  // stopped
        EXPECT_EQ(b.m.read_u16(0x8013FAD4), mode == 3 ? 1 : 0);
        EXPECT_EQ(b.m.read_u16(kRec2 + 9178), mode == 3 ? 1 : 0);
        EXPECT_EQ(b.stand_ins.calls_of(0x800C3374).size(), mode == 3 ? 0u : 1u);
        // The step works on the second record, but afterwards this word must point at the first
        // again, or the code that follows would go on with the wrong player.
        EXPECT_EQ(b.m.read_u32(0x8013DD00), kRec);  // the selection is restored
    }
}

TEST(FieldDumps, BitsFromThirtyOneDownAndRowsFromThirtyOneDown) {
    FinishBench b;
    b.m.run(func_800AA150, {0x80000005});
    ASSERT_EQ(b.prints.size(), 32u);
    std::string bits;
    // The two addresses are the texts printed for 1 and 0, and any other address becomes '?' and
    // fails the comparison. 0x80000005 has bits 31, 2 and 0 set.
    for (const uint32_t p : b.prints) bits += p == 0x800F0734 ? '1' : (p == 0x800F0730 ? '0' : '?');
    EXPECT_EQ(bits, "10000000000000000000000000000101");

    FinishBench rows;
    rows.m.write_u32(rows.m.row_address(31), 0xFFFFFFFF);
    rows.m.call(func_800AA20C);
    // A row takes 32 prints for its cells and one more, 0x800F0738, to end it. Row 31 comes first
    // and is all ones, so print 32 is its end and print 33 the first zero of row 30.
    ASSERT_EQ(rows.prints.size(), 32u * 33u);
    EXPECT_EQ(rows.prints[0], 0x800F0734u);
    EXPECT_EQ(rows.prints[32], 0x800F0738u);
    EXPECT_EQ(rows.prints[33], 0x800F0730u);
}

TEST(FieldDumps, KindRangeTest) {
    struct Case {
        const char* label;
        int16_t first, second;
        uint32_t expected;
    };
    // One masked cell whose kind lies within the bounds 4 and 6 is enough, whether it is scanned
    // first or second. Kind 4 itself counts, while an empty cell, kind 0, does not.
    const Case cases[] = {
        {"below then inside", 2, 5, 1}, {"above then inside", 9, 5, 1}, {"both below", 1, 2, 0},
        {"both above", 9, 7, 0},        {"at the bounds", 4, 0, 1},
    };
    for (const Case& c : cases) {
        FinishBench b;
        b.m.write_u16(kEventPiece + 10, 1);      // (0, 0)
        b.m.write_u16(kEventPiece + 10 + 2, 1);  // (0, 1)
        b.m.set_cell(7, 7, 0, static_cast<int16_t>(9 * c.first));
        b.m.set_cell(7, 8, 0, static_cast<int16_t>(9 * c.second));
        EXPECT_EQ(b.m.run(func_800AA280, {kEventPiece, 7, 7, 4}, {6}), c.expected) << c.label;
    }
}

}  // namespace event_routine_test
}  // namespace
