#include <gtest/gtest.h>

#include "generated/gameplay_drivers/tests/drivers_test_support.h"

namespace {
namespace field_events_test {

using namespace vantorelium::testkit;
using namespace gameplay::record;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kPiece = 0x80300000;  // kind 1: values 10 at (x, y) and 11 at (x + 1, y)
constexpr uint32_t kEffect = 0x8007D45C;
constexpr uint32_t kBusy = 0x800B9090;
constexpr uint32_t kObjectRoutine = 0x800AB4C8;
constexpr uint32_t kFlyOff = 0x800BC850;
constexpr uint32_t kTiltReset = 0x800B84D0;
constexpr uint32_t kAreaRemoval = 0x800C2848;
constexpr uint32_t kListEntry = 0x800BA5D0;
constexpr uint32_t kEntry = 0x80310000;

// The shape is written in this constructor, so a derived fixture has to choose it through
// two_cells: either (x, y) and (x + 1, y), or (x, y) alone.
struct Events : ::testing::Test {
    explicit Events(bool two_cells = true) : m(false) {
        m.write_u16(kPiece + 0, 10);
        m.write_u16(kPiece + kPieceId, 100);
        m.write_u16(kPiece + 4, two_cells ? 2 : 1);
        m.write_u16(kPiece + 10, 1);
        if (two_cells) {
            m.write_u16(kPiece + 16, 2);  // mask [1][0]
        }
        m.write_u16(kPiece + kPieceWidth, 1);
        m.write_u16(kPiece + kPieceDepth, 1);
        m.write_u32(guest_globals::kKindObjectTable + 4, kPiece);
        m.write_u16(guest_globals::kPlayerCount, 1);
        stand_ins.set(kEffect);
        stand_ins.returns(kBusy, 0);
        stand_ins.set(kObjectRoutine);
        stand_ins.set(kFlyOff);
        stand_ins.set(kTiltReset);
        // The fifth and sixth arguments lie on the stack, which later code may reuse, so they are
        // copied while the call is running.
        stand_ins.set(kAreaRemoval, [this](uint8_t* rdram, recomp_context* ctx) {
            area_stack.push_back({static_cast<uint32_t>(lw(rdram, addiu(ctx->gpr[reg::sp], 16))),
                                  static_cast<uint32_t>(lw(rdram, addiu(ctx->gpr[reg::sp], 20)))});
        });
        stand_ins.returns(kListEntry, kEntry);
        stand_ins.returns(0x800AF318, 5);
    }
    std::vector<uint32_t> effects() const {
        std::vector<uint32_t> out;
        for (const auto& c : stand_ins.calls_of(kEffect)) out.push_back(c.a2);
        return out;
    }
    GameplayMachine m;
    StandIns stand_ins;
    std::vector<std::vector<uint32_t>> area_stack;
};

// ---- theme events ----------------------------------------------------------------------

struct Themes : Events {
    Themes() {
        m.write_u16(guest_globals::kStageTheme, 10);
        m.write_u8(guest_globals::kThemeEventActive, 1);
        m.write_u16(kRecord + kThemeX, 10);
        m.write_u16(kRecord + kThemeX + 2, 20);
    }
    // Sets the clock first, so a step starts at the chosen time whatever the last one left. The
    // routine adds the retraces itself: 28 and 5 leave 33.
    void step(int16_t clock, int16_t retraces) {
        m.write_u16(kRecord + kThemeClock, static_cast<uint16_t>(clock));
        m.write_u16(guest_globals::kFrameSteps, static_cast<uint16_t>(retraces));
        m.run(func_800CBFF4, {});
    }
};

// Passing 30, 60 or 90 on the clock strikes layer 7, 6 or 5. The struck cell is one column and one
// row on from the stored theme position (10, 20).
TEST_F(Themes, CrossingThirtyStrikesLayerSeven) {
    m.set_cell(11, 21, 7, 10);  // the centre of the area on layer 7, an object's origin
    step(28, 5);
    EXPECT_EQ(m.read_u16(kRecord + kThemeClock), 33);
    const auto removals = stand_ins.calls_of(kAreaRemoval);
    ASSERT_EQ(removals.size(), 1u) << "one occupied cell of the area";
    EXPECT_EQ(removals[0].a0, kPiece);
    EXPECT_EQ(removals[0].a1, 11u);
    EXPECT_EQ(removals[0].a2, 21u);
    EXPECT_EQ(removals[0].a3, 7u);
    EXPECT_EQ(area_stack[0], (std::vector<uint32_t>{31, 0}));
    // Positions are in 256ths of a cell, so column 11 is 2816. The height lies half a layer below
    // the layer's own: 7 * 256 - 128 = 1664.
    EXPECT_EQ(m.read_u16(kEntry + 2), 11 * 256);
    EXPECT_EQ(m.read_u16(kEntry + 4), 21 * 256);
    EXPECT_EQ(m.read_u16(kEntry + 6), 7 * 256 - 128);
    EXPECT_EQ(m.read_u32(kEntry + 12), 1310u);
    EXPECT_EQ(m.read_u32(kEntry + 16), 0x00C00000u);
    EXPECT_EQ(static_cast<int32_t>(m.read_u32(kEntry + 20)), -31457);
    EXPECT_EQ(m.read_u16(kEntry + 24), 400);
    EXPECT_EQ(m.read_u8(kEntry + 26), 1);
    EXPECT_EQ(m.read_u8(kEntry + 27), 1);
    EXPECT_EQ(effects(), (std::vector<uint32_t>{23}));
    EXPECT_EQ(m.read_u8(guest_globals::kThemeEventActive), 1);
}

// 25 + 40 = 65 passes two thresholds in one step. Both layers are occupied, yet a single entry is
// made, for the later threshold.
TEST_F(Themes, TwoThresholdsInOneFrameStrikeTheLowerLayer) {
    m.set_cell(11, 21, 6, 10);
    m.set_cell(11, 21, 7, 10);
    step(25, 40);  // crosses 30 and 60
    EXPECT_TRUE(stand_ins.calls_of(kAreaRemoval).empty()) << "the layer-7 sweep belongs to layer 7 only";
    ASSERT_EQ(stand_ins.calls_of(kListEntry).size(), 1u);
    EXPECT_EQ(m.read_u16(kEntry + 6), 6 * 256 - 128);
    EXPECT_EQ(effects(), (std::vector<uint32_t>{23}));
}

TEST_F(Themes, EmptyCentreOtherThemesAndTheEnd) {
    step(50, 20);  // crosses 60: layer 6, whose centre is empty
    EXPECT_TRUE(effects().empty());
    EXPECT_TRUE(stand_ins.calls_of(kListEntry).empty());

    m.write_u16(guest_globals::kStageTheme, 11);
    m.set_cell(11, 21, 5, 10);
    // 80 + 10 lands exactly on 90, which already counts as crossing it. Under theme 11 the object
    // flies off, with effect 24 in place of 23.
    step(80, 10);  // crosses 90: layer 5
    EXPECT_EQ(effects(), (std::vector<uint32_t>{24}));
    const auto fly = stand_ins.calls_of(kFlyOff);
    ASSERT_EQ(fly.size(), 1u);
    EXPECT_EQ(fly[0].a1, 21u);
    EXPECT_EQ(fly[0].a2, 5u);
    EXPECT_EQ(fly[0].a3, 0u);

    // Once the event is over, the step clears the active flag and leaves out the 5 retraces.
    step(271, 5);
    EXPECT_EQ(m.read_u8(guest_globals::kThemeEventActive), 0);
    EXPECT_EQ(m.read_u16(kRecord + kThemeClock), 271) << "the clock stops at the end";

    m.write_u8(guest_globals::kThemeEventActive, 1);
    m.write_u16(guest_globals::kStageTheme, 3);
    step(0, 5);
    EXPECT_EQ(m.read_u8(guest_globals::kThemeEventActive), 0);
}

TEST_F(Themes, ThemeSevenFliesTheObjectOffThenEnds) {
    m.write_u16(guest_globals::kStageTheme, 7);
    // Column, row and layer follow each other as halfwords. The call gets column and row plus one,
    // and 31 + 1 goes through as 32, not wrapped to 0.
    m.write_u16(kRecord + kTheme7X, 3);
    m.write_u16(kRecord + kTheme7X + 2, 31);
    m.write_u16(kRecord + kTheme7X + 4, 2);
    step(70, 2);
    const auto fly = stand_ins.calls_of(kFlyOff);
    ASSERT_EQ(fly.size(), 1u);
    EXPECT_EQ((std::vector<uint32_t>{fly[0].a0, fly[0].a1, fly[0].a2, fly[0].a3}), (std::vector<uint32_t>{4, 32, 2, 1}));
    // 175 + 4 = 179 is still inside the event; the next retrace, at 180, ends it.
    step(175, 4);
    EXPECT_EQ(m.read_u8(guest_globals::kThemeEventActive), 1);
    step(179, 1);
    EXPECT_EQ(stand_ins.calls_of(kTiltReset).size(), 1u);
    EXPECT_EQ(m.read_u8(guest_globals::kThemeEventActive), 0);
    EXPECT_EQ(stand_ins.calls_of(kFlyOff).size(), 1u);
}

// ---- stale-cell sweep ------------------------------------------------------------------

TEST_F(Events, SweepAdvancesTenOrFiveColumnsWhileIdle) {
    // A single player's sweep moves ten columns: 30 + 10 = 40 wraps to 8, and passing column 31
    // moves it on to the next row. With two players it moves five, 8 to 13.
    m.write_u16(kRecord + kSweepX, 30);
    m.write_u16(kRecord + kSweepX + 2, 31);
    m.run(func_800CC408, {});
    EXPECT_EQ(m.read_u16(kRecord + kSweepX), 8);
    EXPECT_EQ(m.read_u16(kRecord + kSweepX + 2), 0) << "the row wraps too";

    m.write_u16(guest_globals::kPlayerCount, 2);
    m.run(func_800CC408, {});
    EXPECT_EQ(m.read_u16(kRecord + kSweepX), 13);

    stand_ins.returns(kBusy, 1);
    m.run(func_800CC408, {});
    EXPECT_EQ(m.read_u16(kRecord + kSweepX), 13) << "a busy player is not swept";
}

TEST_F(Events, SweepEmptiesKindZeroAndClearsFragments) {
    m.set_cell(3, 0, 2, 5);   // kind 0
    m.set_cell(4, 0, 0, 5);   // layer 0 is never swept
    m.set_cell(6, 0, 1, 11);  // the second cell of an object whose origin (5, 0) is empty
    m.set_cell(8, 0, 3, 10);  // a whole object
    m.set_cell(9, 0, 3, 11);
    // Starting from column 0, one run covers columns 0 to 9, which takes in each cell laid above.
    m.write_u16(kRecord + kSweepX, 0);
    m.run(func_800CC408, {});
    EXPECT_EQ(m.cell(3, 0, 2), 0);
    EXPECT_EQ(m.cell(4, 0, 0), 5);
    EXPECT_EQ(m.cell(6, 0, 1), 0);
    EXPECT_EQ(m.cell(8, 0, 3), 10);
    EXPECT_EQ(m.cell(9, 0, 3), 11);
    const auto handed = stand_ins.calls_of(kObjectRoutine);
    ASSERT_EQ(handed.size(), 1u) << "the layer-1 fragment goes to the per-player object routine";
    // The call names the object's origin (5, 0), not the cell found at (6, 0), because value 11
    // marks a cell one column on from its origin.
    EXPECT_EQ((std::vector<uint32_t>{handed[0].a0, handed[0].a1, handed[0].a2, handed[0].a3}),
              (std::vector<uint32_t>{kPiece, 5, 0, 1}));
}

// ---- drop probe ------------------------------------------------------------------------

struct Drop : Events {
    // A one-cell piece with a single neighbour keeps the group easy to count: the dropped piece
    // and the one beside it make 2.
    Drop() : Events(false) {
        m.write_u16(kRecord + kPhaseDone, 1);
        m.write_u16(kRecord + kGroupThreshold, 1);
        m.write_u16(kPiece + kNeighbourCount, 1);
        m.write_u8(kPiece + kNeighbourOffsets, 0xFF);  // the neighbour at x + 1
    }
    void lay(int x, int y, int z) {
        m.run(func_8008D90C, {kPiece, static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z)}, {0});
    }
    uint32_t drop(int x, int y) { return m.run(func_800CB1E8, {kPiece, static_cast<uint32_t>(x), static_cast<uint32_t>(y)}); }
};

TEST_F(Drop, CompletingDropAnswersFourAndLeavesTheFieldAsItWas) {
    lay(5, 5, 0);
    lay(6, 5, 1);                      // a neighbour on the landing layer
    // Written last, so that it holds whatever laying did to the heights. The piece lands one layer
    // above this, next to the object at (6, 5, 1).
    m.write_u8(m.height_address(5, 5), 0);  // top visible layer 0: the drop lands on layer 1
    // The answer is about a drop that isn't carried out, so afterwards the cells must match this
    // copy byte for byte.
    const auto cells = m.read_bytes(m.cells_range().begin, m.cells_range().end - m.cells_range().begin);
    EXPECT_EQ(drop(5, 5), 4u);
    EXPECT_EQ(effects(), (std::vector<uint32_t>{43}));
    EXPECT_EQ(m.read_bytes(m.cells_range().begin, m.cells_range().end - m.cells_range().begin), cells);

    m.write_u16(kRecord + kDropProbeSilent, 1);
    EXPECT_EQ(drop(5, 5), 4u);
    EXPECT_EQ(effects().size(), 1u) << "silent";

    m.write_u16(kRecord + kGroupThreshold, 3);
    EXPECT_EQ(drop(5, 5), 1u) << "a group of 2 against 3";
}

TEST_F(Drop, RefusedDropsAnswerOneWithoutTouchingTheField) {
    lay(5, 5, 0);
    lay(6, 5, 1);
    m.write_u8(m.height_address(20, 20), 7);  // landing layer 8
    // Taken once the field is ready. The two halfwords excepted at the end are the ones this test
    // itself writes after this point.
    m.snapshot();
    EXPECT_EQ(drop(20, 20), 1u);
    m.write_u16(guest_globals::kPlayOption, 2);
    EXPECT_EQ(drop(5, 5), 1u);
    // Put back to 0 so that the next refusal can only come from kPhaseDone.
    m.write_u16(guest_globals::kPlayOption, 0);
    m.write_u16(kRecord + kPhaseDone, 0);
    EXPECT_EQ(drop(5, 5), 1u);
    EXPECT_TRUE(m.only_changed({GameplayMachine::stack_range(), {kRecord + kPhaseDone, kRecord + kPhaseDone + 2},
                                {guest_globals::kPlayOption, guest_globals::kPlayOption + 2}}));
    EXPECT_TRUE(effects().empty());
}

}  // namespace field_events_test
}  // namespace
