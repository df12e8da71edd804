/*
 * Checks the probes the computer player uses to read the field: wrapped distance, whether a piece
 * fits, sits or covers at a layer, whether it can be reached, and a partial scan of its mask.
 * Table-driven tests build a fresh ComputerMachine for each row, lay a hand-made piece or a few
 * cells where needed, and run the guest function on that state. Where the number of reads matters,
 * StandIns replaces the lookup and records its calls. Tests that call only_changed take the
 * snapshot after the set-up, so only writes made by the probes count.
 */
#include <gtest/gtest.h>

#include "generated/gameplay_field/tests/computer_test_support.h"
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;
using namespace field_tests;

namespace {

constexpr uint32_t kCellValue = 0x8008A7A0;
constexpr uint32_t kTopLayer = 0x8008E684;
constexpr uint32_t kMatchKind = 0x80131F7A;

// Keeps the low 16 bits as a signed number, so the upper half of a result cannot affect a
// comparison.
int16_t h(uint32_t v) { return static_cast<int16_t>(v); }

TEST(ComputerProbes, DistanceFoldsOverTheWrap) {
    struct Case {
        const char* label;
        uint32_t x1, y1, x2, y2;
        int16_t expected;
    };
    // On each axis a difference d counts as the smaller of d and 32 - d, and the larger axis is
    // the distance. In the fourth row x gives 1 and y gives 25, which folds to 7.
    const Case cases[] = {
        {"0 and 31 are neighbours", 0, 0, 31, 0, 1},
        {"16 stays 16", 0, 0, 16, 0, 16},
        {"17 folds to 15", 0, 0, 17, 0, 15},
        {"the larger axis wins", 3, 5, 4, 30, 7},
        {"halfword arguments", 0xFFFF0001, 0x00010000, 0xFFFF, 0, 2},
    };
    for (const Case& c : cases) {
        ComputerMachine m;
        m.snapshot();
        EXPECT_EQ(h(m.run(func_800AF958, {c.x1, c.y1, c.x2, c.y2})), c.expected) << c.label;
        // The empty list allows no changed byte at all, not even on the guest stack.
        EXPECT_TRUE(m.only_changed({})) << c.label;
    }
}

struct CellTestCase {
    const char* label;
    int16_t value;
    int fit, sit, cover;  // cover with the matched kind 3: values 27 to 35
};

TEST(ComputerProbes, FitSitAndCoverJudgeEveryCellUnderTheMask) {
    // The rows sit on both sides of each limit. Fit accepts only the empty cell, sit accepts empty
    // or 9 to 71, and cover accepts the nine values from 3 * 9 = 27.
    const CellTestCase cases[] = {
        {"empty", 0, 1, 1, 0},    {"value 8", 8, 0, 0, 0},  {"value 9", 9, 0, 1, 0},
        {"value 26", 26, 0, 1, 0}, {"value 27", 27, 0, 1, 1}, {"value 35", 35, 0, 1, 1},
        {"value 36", 36, 0, 1, 0}, {"value 71", 71, 0, 1, 0}, {"value 72", 72, 0, 0, 0},
        {"negative", -9, 0, 0, 0},
    };
    for (const CellTestCase& c : cases) {
        ComputerMachine m;
        const uint32_t piece = m.add_kind(2, kFullMask);
        m.write_u16(kMatchKind, 3);
        m.stamp(kFullMask, 30, 4, 5, 27);  // wraps over column 31
        // The stamp fills columns 30, 31 and 0 with 27, which sit and cover both accept, so this
        // one cell decides their answers. It has to be written after the stamp, which would
        // overwrite it.
        m.set_cell(31, 5, 5, c.value);     // the middle element
        m.snapshot();
        EXPECT_EQ(m.run(func_800AFA1C, {piece, 30, 4, 5}), 0u) << c.label;  // the other cells hold 27
        EXPECT_EQ(m.run(func_800AFB44, {piece, 30, 4, 5}), static_cast<uint32_t>(c.sit)) << c.label;
        EXPECT_EQ(m.run(func_800AFC84, {piece, 30, 4, 5}), static_cast<uint32_t>(c.cover)) << c.label;
        EXPECT_TRUE(m.only_changed({GameplayMachine::stack_range()})) << c.label;

        // Fit needs its own field, because the stamped cells above make it 0 in every row.
        ComputerMachine alone;  // the value alone under a one-cell piece
        const uint32_t single = alone.add_kind(2, kSingleCell);
        alone.set_cell(7, 8, 3, c.value);
        EXPECT_EQ(alone.run(func_800AFA1C, {single, 7, 8, 3}), static_cast<uint32_t>(c.fit)) << c.label;
    }
}

TEST(ComputerProbes, LayersOutsideOneToSevenReadNoCell) {
    ComputerMachine m;
    StandIns stand_ins;
    // Cells read as empty, which fit and sit would accept, so their 0 for a bad layer cannot come
    // from the cells.
    stand_ins.returns(kCellValue, 0);
    const uint32_t piece = m.add_kind(2, kFullMask);
    const uint32_t empty = m.add_kind(3, {});
    for (const uint32_t layer : {0u, 8u, 0xFFFFu}) {
        EXPECT_EQ(m.run(func_800AFA1C, {piece, 0, 0, layer}), 0u);
        EXPECT_EQ(m.run(func_800AFB44, {piece, 0, 0, layer}), 0u);
        EXPECT_EQ(m.run(func_800AFC84, {piece, 0, 0, layer}), 0u);
    }
    EXPECT_TRUE(stand_ins.calls_of(kCellValue).empty());
    for (uint32_t layer = 1; layer <= 7; ++layer) {
        EXPECT_EQ(m.run(func_800AFC84, {empty, 0, 0, layer}), 1u) << layer;
    }
    // A full piece over an empty field: nine reads, the first failing cell ends the loop.
    EXPECT_EQ(m.run(func_800AFA1C, {piece, 0, 0, 1}), 1u);
    EXPECT_EQ(stand_ins.calls_of(kCellValue).size(), 9u);
    stand_ins.forget_calls();
    stand_ins.returns(kCellValue, 5);
    EXPECT_EQ(m.run(func_800AFA1C, {piece, 0, 0, 1}), 0u);
    EXPECT_EQ(stand_ins.calls_of(kCellValue).size(), 1u);
}

TEST(ComputerProbes, ReachNeedsAFreeMarkAndClearLayersAbove) {
    struct Case {
        const char* label;
        int layer;
        uint8_t flags;
        int blocked_layer;  // a block over the piece at this layer (0 none)
        uint32_t reach, strict, clear;
    };
    // Reach fails when 0x80, 0x40 and 0x20 are all set, strict fails on 0x20 alone, and clear
    // ignores the flags. A block counts only above the piece: one at layer 7 stops a piece at 3,
    // one at layer 2 does not.
    const Case cases[] = {
        {"free and clear", 3, 0x00, 0, 1, 1, 1},
        {"all three marks", 3, 0xE0, 0, 0, 0, 1},
        {"two marks", 3, 0xC0, 0, 1, 1, 1},
        {"mark 0x20", 3, 0x20, 0, 1, 0, 1},
        {"blocked at 7", 3, 0x00, 7, 0, 0, 0},
        {"blocked below the piece", 3, 0x00, 2, 1, 1, 1},
        {"layer 6 tests 7", 6, 0x00, 7, 0, 0, 0},
        {"layer 7 tests nothing", 7, 0x00, 8, 1, 1, 1},
    };
    for (const Case& c : cases) {
        ComputerMachine m;
        const uint32_t piece = m.add_kind(4, kFullMask);
        m.set_flags(10, 20, c.layer, c.flags);
        if (c.blocked_layer != 0) m.set_cell(11, 21, c.blocked_layer, 9);
        m.snapshot();
        EXPECT_EQ(m.run(func_800B0784, {piece, 10, 20, static_cast<uint32_t>(c.layer)}), c.reach) << c.label;
        EXPECT_EQ(m.run(func_800B096C, {piece, 10, 20, static_cast<uint32_t>(c.layer)}), c.strict) << c.label;
        EXPECT_EQ(m.run(func_800B0898, {piece, 10, 20, static_cast<uint32_t>(c.layer)}), c.clear) << c.label;
        EXPECT_TRUE(m.only_changed({GameplayMachine::stack_range()})) << c.label;
    }
}

TEST(ComputerProbes, MaskScanStopsBeforeTheEndElement) {
    // Mask elements (i, j) occupied: (0, 0), (1, 1), (2, 1). Column (x + 2, y + 1) has top layer 4.
    const Mask mask = {{{1, 0, 0}, {0, 1, 0}, {0, 1, 0}}};
    struct Case {
        const char* label;
        uint32_t x_end, y_end;
        uint32_t expected;
    };
    // The scan starts at (5, 7) and runs x fastest, then y. End (7, 8) stops after (6, 8) and
    // misses the tall column; end (8, 8) takes in (7, 8), whose top layer 4 reaches the piece's
    // layer 4, so the answer is 0.
    const Case cases[] = {
        {"end at the start reads nothing", 5, 7, 1},
        {"whole first mask column", 5, 8, 1},
        {"the end element itself is not scanned", 7, 8, 1},
        {"past it", 8, 8, 0},
        {"second mask column whole", 5, 9, 0},
        {"end before the start scans nothing", 3, 2, 1},
    };
    for (const Case& c : cases) {
        ComputerMachine m;
        StandIns stand_ins;
        stand_ins.set(kTopLayer, [](uint8_t*, recomp_context* ctx) {
            const bool tall = (ctx->gpr[reg::a0] & 31) == 7 && (ctx->gpr[reg::a1] & 31) == 8;
            ctx->gpr[reg::v0] = tall ? 4 : 1;
        });
        const uint32_t piece = m.add_kind(5, mask);
        EXPECT_EQ(m.run(func_800B114C, {piece, 5, 7, 4}, {c.x_end, c.y_end}), c.expected) << c.label;
        // Element (0, 0) is occupied, so even one step of the loop would have asked for a top
        // layer.
        if (c.x_end == 5 && c.y_end == 7) {
            EXPECT_TRUE(stand_ins.calls_of(kTopLayer).empty());
        }
    }
}

}  // namespace
