/*
 * Checks how points are gathered, multiplied, banked and shown, and how a chain step turns into
 * attack charge. Removals add to pending words in the play record; the bank adds the pending
 * amount to the score, and the chain step calls for that bank before it charges the attack and
 * caps the chain. The multiplier throughout is 1 + chain level + chain bonus. The shown gain is
 * kept apart from the score and is often ten times as large, so the tests read both. A last test
 * pins the record offsets that the others address by name.
 */
#include <gtest/gtest.h>

#include "generated/gameplay_drivers/tests/drivers_test_support.h"
#include "generated/gameplay_objects/objects_kit.h"

namespace {

using namespace vantorelium::testkit;
using namespace gameplay::record;
using drivers_test::Popup;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kCharge = guest_globals::kAttackCharge;

// Members are built in the order they are declared, so stand_ins has to stay above fakes, which is
// built from it.
struct ScoreFixture : ::testing::Test {
    ScoreFixture() : m(false), fakes(stand_ins) {
        m.write_u16(kRecord + kPlayerNumber, 1);
        m.write_u16(kRecord + 10990, 1000);  // gauge limit far away: the chain step's gauge stays quiet
    }
    int32_t score() const { return static_cast<int32_t>(m.read_u32(kRecord + kScore)); }
    int32_t shown() const { return static_cast<int32_t>(m.read_u32(kRecord + kShownGain)); }
    // Sets both parts of the multiplier together, so a level or bonus from an earlier step can't
    // linger: (2, 1) gives 1 + 2 + 1 = 4.
    void set_chain(int16_t level, int16_t bonus) {
        m.write_u16(kRecord + kChainLevel, static_cast<uint16_t>(level));
        m.write_u16(kRecord + kChainBonus, static_cast<uint16_t>(bonus));
    }
    GameplayMachine m;
    StandIns stand_ins;
    drivers_test::DrawingFakes fakes;
};

// The power is held in 16 bits: 2^15 turns into -32768 and from 2^16 on nothing is left. A
// negative exponent gives 2, the same as an exponent of 1.
TEST(PowerOfTwo, SixteenBitProducts) {
    struct Case { int16_t n; int32_t expected; } cases[] = {
        {0, 1}, {1, 2}, {-3, 2}, {2, 4}, {5, 32}, {14, 16384}, {15, -32768}, {16, 0}, {40, 0},
    };
    for (const auto& c : cases) {
        GuestMachine m;
        // The argument goes in zero-extended, -3 as 0xFFFD, so the routine has to restore the sign
        // itself.
        m.set_args({static_cast<uint32_t>(static_cast<uint16_t>(c.n))});
        m.call(func_800C7AF8);
        // The whole 64-bit register is compared, so -32768 must also arrive sign-extended.
        EXPECT_EQ(static_cast<int64_t>(m.gpr(reg::v0)), c.expected) << "n " << c.n;
    }
}

TEST_F(ScoreFixture, BankingUsesTheMultiplierAndShowsTenTimes) {
    m.write_u32(kRecord + kPendingAmount, 30);
    set_chain(2, 0);
    m.write_u32(kRecord + kScore, 500);
    // The multiplier is 1 + 2 + 0 = 3, so 30 pending points become 90: the score goes from 500 to
    // 590 and the shown gain is 90 * 10.
    m.run(func_800C7B4C, {1});
    EXPECT_EQ(score(), 590);
    EXPECT_EQ(shown(), 900);
    EXPECT_EQ(m.read_u32(kRecord + kBestChainAmount), 90u);
    EXPECT_EQ(m.read_u32(kRecord + kPendingAmount), 30u) << "the frame clears it, not the bank";

    m.run(func_800C7B4C, {0});  // without the multiplier; 30 is below the best amount
    EXPECT_EQ(score(), 620);
    EXPECT_EQ(m.read_u32(kRecord + kBestChainAmount), 90u);
}

TEST_F(ScoreFixture, NothingPendingChangesNothing) {
    m.write_u32(kRecord + kBestChainAmount, 0);
    set_chain(3, 1);
    // The snapshot comes before the bonus is written, which is why the bonus word has to be listed
    // among the permitted changes further down.
    m.snapshot();
    m.run(func_800C7B4C, {1});
    m.write_u32(kRecord + kPendingBonus, 70);
    // An argument of 0 leaves the pending 70 alone; with 1 it is shown as 700.
    m.run(func_800C7BE4, {0});
    EXPECT_TRUE(m.only_changed({GameplayMachine::stack_range(), {kRecord + kPendingBonus, kRecord + kPendingBonus + 4}}));
    EXPECT_TRUE(stand_ins.calls_of(drivers_test::kShowGain).empty());

    m.run(func_800C7BE4, {1});
    EXPECT_EQ(shown(), 700);
    EXPECT_EQ(score(), 0) << "the bonus is only shown";
}

TEST_F(ScoreFixture, HundredEventScoresWithAPopupEightLayersUp) {
    // 0xFFFE is a signed 16-bit coordinate and must reach the popup as -2.
    m.run(func_800C7C2C, {0x80200000, 7, 0xFFFE});
    EXPECT_EQ(score(), 100);
    EXPECT_EQ(shown(), 0);
    ASSERT_EQ(fakes.popups.size(), 1u);
    EXPECT_EQ(fakes.popups[0], (Popup{60, 10, 0x80200000, 7, -2, 8}));
}

TEST_F(ScoreFixture, StageBonusRewardsEachStageOnce) {
    m.write_u16(guest_globals::kGameMode, 2);
    m.write_u32(kRecord + kPlayClock, 1000);
    m.write_u16(guest_globals::kRoundLevel, 3);
    // Round level 3 is stage 4, worth 100 * 2^4 = 1600 points. The stage number is then stored,
    // and that is what makes the second call add nothing.
    m.run(func_800C7C90, {});
    EXPECT_EQ(score(), 1600);
    EXPECT_EQ(shown(), 16000);
    EXPECT_EQ(m.read_u16(kRecord + kStageRewarded), 4);
    m.run(func_800C7C90, {});
    EXPECT_EQ(score(), 1600) << "the same stage twice";

    // In 16 bits 2^15 is negative, so the bonus falls back to 32: 100 * 32 * 3 = 9600 points.
    set_chain(1, 1);  // multiplier 3, and s = 15: the negative power counts as 32
    m.write_u16(guest_globals::kRoundLevel, 14);
    m.run(func_800C7C90, {});
    EXPECT_EQ(score(), 1600 + 100 * 32 * 3);
    EXPECT_EQ(shown(), 16000 + 1000 * 32 * 3);

    m.write_u16(guest_globals::kRoundLevel, 15);
    m.run(func_800C7C90, {});
    EXPECT_EQ(score(), 1600 + 9600) << "stage 16 and up add 0";
}

TEST_F(ScoreFixture, StageBonusNeedsModeTwoAndARunningClock) {
    m.write_u16(guest_globals::kRoundLevel, 3);
    m.write_u16(guest_globals::kGameMode, 2);
    m.run(func_800C7C90, {});  // play clock 0
    m.write_u16(guest_globals::kGameMode, 5);
    m.write_u32(kRecord + kPlayClock, 10);
    m.run(func_800C7C90, {});
    EXPECT_EQ(score(), 0);
    EXPECT_EQ(m.read_u16(kRecord + kStageRewarded), 0);
}

TEST_F(ScoreFixture, ThousandEventScalesWithTheChainAndSkipsModesThreeAndFour) {
    set_chain(2, 1);
    // The counter is checked as well as the score: in these modes the event isn't even counted.
    for (const int16_t mode : {3, 4}) {
        m.write_u16(guest_globals::kGameMode, static_cast<uint16_t>(mode));
        m.run(func_800C7DB4, {0x1234});
    }
    EXPECT_EQ(m.read_u16(kRecord + kThousandEvents), 0);
    EXPECT_EQ(score(), 0);

    m.write_u16(guest_globals::kGameMode, 1);
    m.run(func_800C7DB4, {});
    EXPECT_EQ(m.read_u16(kRecord + kThousandEvents), 1);
    // 1000 times the multiplier 4. Unlike the bank, this event shows the same amount that it
    // scores.
    EXPECT_EQ(score(), 4000);
    EXPECT_EQ(shown(), 4000);
}

TEST_F(ScoreFixture, RemovalAmountsAndPictures) {
    // Entries are 20 bytes long, so this is the one at index 3. Its halfword at 4 is an index into
    // the object table, here 5, which leads to the object handed to the popup.
    constexpr uint32_t kEntry = kRecord + kPlacedTable + 20 * 3;
    m.write_u32(guest_globals::kObjectTable + 4 * 5, 0x80201000);
    // Flag 0x40 makes the removal large: 100 points instead of 10, times streak + 1. The factor
    // stops at 10 for large and at 9 for small ones, so a streak of 20 gives 1000 or 90. Flag 0x20
    // cancels the points, and a mark copies the amount into the bonus. The picture follows from
    // the amount: 30 small points give 3, 1000 large points give 9 + 10 = 19.
    struct Case {
        const char* label;
        int16_t flags, mark, streak, layer;
        int32_t pending, bonus;
        bool popup;
        uint32_t picture;
        int16_t height;
    } cases[] = {
        {"large, streak 20", 0x40, 0, 20, 5, 1000, 0, true, 19, 7},
        {"small, streak 20", 0, 0, 20, 4, 90, 0, true, 9, 5},
        {"small, streak 2", 0, 0, 2, 1, 30, 0, true, 3, 5},
        {"no points", 0x60, 1, 4, 1, 0, 0, false, 0, 0},
        {"small with bonus mark: no popup", 0, 1, 0, 1, 10, 10, false, 0, 0},
        {"large with bonus mark", 0x40, 1, 0, 1, 100, 100, true, 10, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fakes.popups.clear();
        // The machine is shared by the cases and removals add to these words, so they must start
        // from 0.
        m.write_u32(kRecord + kPendingAmount, 0);
        m.write_u32(kRecord + kPendingShown, 0);
        m.write_u32(kRecord + kPendingBonus, 0);
        m.write_u16(kRecord + kRemovalStreak, static_cast<uint16_t>(c.streak));
        m.write_u16(kEntry + 4, 5);
        m.write_u16(kEntry + 10, 12);
        m.write_u16(kEntry + 12, 31);
        m.write_u16(kEntry + 14, static_cast<uint16_t>(c.layer));
        m.write_u16(kEntry + 16, static_cast<uint16_t>(c.flags));
        m.write_u16(kEntry + 18, static_cast<uint16_t>(c.mark));
        m.snapshot();
        m.run(func_800C7E5C, {kEntry});
        EXPECT_EQ(static_cast<int32_t>(m.read_u32(kRecord + kPendingAmount)), c.pending);
        EXPECT_EQ(static_cast<int32_t>(m.read_u32(kRecord + kPendingShown)), c.pending);
        EXPECT_EQ(static_cast<int32_t>(m.read_u32(kRecord + kPendingBonus)), c.bonus);
        // The permitted range runs from the pending amount through the bonus word; the score and
        // the entry itself must stay as they were.
        EXPECT_TRUE(m.only_changed({GameplayMachine::stack_range(), {kRecord + kPendingAmount, kRecord + kPendingBonus + 4}}));
        if (c.popup) {
            ASSERT_EQ(fakes.popups.size(), 1u);
            EXPECT_EQ(fakes.popups[0], (Popup{60, c.picture, 0x80201000, 12, 31, c.height}));
        } else {
            EXPECT_TRUE(fakes.popups.empty());
        }
    }
    EXPECT_EQ(score(), 0) << "removals only gather";
}

TEST_F(ScoreFixture, ChainStepBanksChargesThenCaps) {
    m.write_u16(kRecord + kPlayerNumber, 2);
    m.write_u32(kRecord + kPendingAmount, 40);
    // The level is at its cap and the bonus above it. The level first rises to 10, the charge
    // grows by 10 + 12, and only then are the two cut back to 9 and 10.
    set_chain(9, 12);
    m.write_u16(kCharge + 2, 5);
    m.run(func_800C7FC4, {});
    EXPECT_EQ(score(), 40) << "banked without the multiplier";
    EXPECT_EQ(shown(), 400);
    EXPECT_EQ(m.read_u16(kCharge + 2), 5 + 10 + 12) << "charged with the level counted up, before the caps";
    // Player 2 charges the second halfword, so the first one must stay 0.
    EXPECT_EQ(m.read_u16(kCharge), 0);
    EXPECT_EQ(m.read_u16(kRecord + kChainLevel), 9);
    EXPECT_EQ(m.read_u16(kRecord + kChainBonus), 10);
    EXPECT_EQ(m.read_u16(kRecord + kChainEvents), 1);
    EXPECT_EQ(m.read_u16(kRecord + kChainSteps), 1);
    EXPECT_EQ(m.read_u16(kRecord + kChainStepFlag), 1);
    EXPECT_EQ(m.read_u16(kRecord + 10988), 3) << "the gauge grew by 3";
}

TEST(AttackCharge, AddsBytesPerPlayerAndWraps) {
    GuestMachine m;
    m.write_u16(kCharge, 0xFFF0);
    m.set_args({0x101, 0x320});  // both arguments are taken as bytes: player 1, amount 0x20
    m.call(func_800CA554);
    // The sum is kept in 16 bits: 0xFFF0 + 0x20 = 0x10010, stored as 0x0010.
    EXPECT_EQ(m.read_u16(kCharge), 0x0010);
    m.set_args({2, 0xFF});
    m.call(func_800CA554);
    EXPECT_EQ(m.read_u16(kCharge + 2), 0xFF);
}

}  // namespace

namespace {

// The record layout as the rest of the gameplay code addresses it: the two records 12,904 bytes
// apart, and a sample of fields by their decimal offsets.
TEST(PlayRecordLayout, RecordsAndSampleOffsets) {
    EXPECT_EQ(guest_globals::kPlayRecord1, 0x80110220u);
    EXPECT_EQ(guest_globals::kPlayRecord2 - guest_globals::kPlayRecord1, 12904u);
    EXPECT_EQ(vantorelium::testkit::kPlayerGrids[1].record, guest_globals::kPlayRecord2);
    struct Field { const char* name; int16_t offset; int16_t expected; } fields[] = {
        {"shown_gain", kShownGain, 1844},       {"removal_streak", kRemovalStreak, 9404},
        {"group_list", kGroupList, 9408},       {"placed_table", kPlacedTable, 9676},
        {"placed_count", kPlacedCount, 9674},   {"cell_counters", kCellCounters, 4736},
        {"chain_level", kChainLevel, 10982},    {"score", kScore, 11000},
        {"view_column", kViewColumn, 11040},    {"placed_hit", kPlacedHit, 11088},
        {"theme_clock", kThemeClock, 12868},    {"sweep_x", kSweepX, 12890},
        {"stage_rewarded", kStageRewarded, 12858},
    };
    for (const auto& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
    // Two headers name the same table and count on their own; if one moved alone, code using the
    // other would address the wrong bytes.
    EXPECT_EQ(kPlacedTable, gameplay::objects::kEntries);
    EXPECT_EQ(kPlacedCount, gameplay::objects::kEntryCount);
}

}  // namespace
