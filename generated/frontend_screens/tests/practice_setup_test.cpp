// The practice set-up: the row order, the items that must stay on, the values and their wraps,
// the defaults and the save written only on a change, and how one or two players leave.
#include "generated/frontend_screens/tests/screens_fixture.h"

using namespace screens_test;

namespace {

constexpr uint32_t kRow = 0x800E1232, kItems = 0x800E0890, kLevel = 0x800E0898, kCount = 0x800E089C;
constexpr uint32_t kLength = 0x800E08A4, kSelected = 0x800E123E, kStartGame = 0x800CC6E0;

class PracticeSetup : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        b.stand_ins.set(kStartGame);
        b.m.write_cstring(0x800ECDF8, "ROUNDS");
        b.m.write_u16(kPlayerCount, 1);
        // The settings as a fresh save image holds them, already stored.
        for (uint32_t i = 0; i < 6; ++i) b.m.write_u8(kItems + i, i == 3 || i == 4 ? 1 : 0);
        b.m.write_u8(kLevel, 4);
        b.m.write_u16(kCount, 15);
        b.m.write_u16(kLength, 3);
        b.m.write_bytes(kSaveImage + 0x1AB, {15});
        // Level 4, match length 3 and the items as one bit each: items 3 and 4 give 0x08 + 0x10 =
        // 0x18. If these differed from the settings above, a press that changes nothing could
        // still cause a save write.
        b.m.write_bytes(kSaveImage + 0x1EC, {4, 3, 0x18});
        begin();
    }
    // Also opens the screen a second time within a test: leaving sets the row to -1, so it has to
    // go back to 0 before the start.
    void begin() {
        b.m.write_u16(kRow, 0);
        start(func_80060630);
    }
    // frame() drops the earlier call records, so this counts the writes of the last frame, not of
    // the whole test.
    size_t saves() { return b.stand_ins.calls_of(services::kEepromWrite).size(); }
};

TEST_F(PracticeSetup, RowsRunInScreenOrderBothWays) {
    std::vector<int16_t> down, up;
    for (int k = 0; k < 5; ++k) {
        frame(0x0400);
        down.push_back(h(kRow));
    }
    for (int k = 0; k < 5; ++k) {
        frame(0x0800);
        up.push_back(h(kRow));
    }
    // Down from row 0 goes to row 4 and then to 1, 2 and 3: the row numbers are not the order on
    // screen, so stepping the row by one would break this.
    EXPECT_EQ(down, (std::vector<int16_t>{4, 1, 2, 3, 0}));
    EXPECT_EQ(up, (std::vector<int16_t>{3, 2, 1, 4, 0}));
    EXPECT_EQ(saves(), 0u) << "nothing changed";
}

// Only items 3 and 4 are on at first, so switching 3 off is refused with effect 5 and no save.
// With item 0 on as well, the mask is 0x18 + 0x01 = 0x19 and three are on; now 3 may go off, which
// leaves 0 and 4.
TEST_F(PracticeSetup, TwoItemsStayOn) {
    b.m.write_u16(kRow, 1);
    b.m.write_u16(kSelected, 3);
    frame(0x8000);
    EXPECT_EQ(effects(), std::vector<uint32_t>{5});
    EXPECT_EQ(b.m.read_u8(kItems + 3), 1u);
    EXPECT_EQ(saves(), 0u);
    b.m.write_u16(kSelected, 0);
    frame(0x8000);
    EXPECT_EQ(b.m.read_u8(kItems), 1u);
    EXPECT_EQ(b.m.read_u8(kSaveImage + 0x1EE), 0x19u);
    EXPECT_EQ(saves(), 1u);
    b.m.write_u16(kSelected, 3);
    frame(0x2000);
    EXPECT_EQ(effects(), std::vector<uint32_t>{4});
    EXPECT_EQ(b.m.read_u8(kItems + 3), 0u);
}

TEST_F(PracticeSetup, ValuesWrapAndTheMatchLengthShowsTheRoundsNeeded) {
    b.m.write_u16(kRow, 2);
    b.m.write_u8(kLevel, 5);
    frame(0x0100);
    EXPECT_EQ(b.m.read_u8(kLevel), 1u);
    b.m.write_u16(kRow, 3);
    b.m.write_u16(kCount, 3);
    frame(0x0200);
    // The count runs from 3 to 99, so left from 3 lands on 99, as right from level 5 landed on 1.
    EXPECT_EQ(b.m.read_u16(kCount), 99u);
    EXPECT_EQ(b.m.read_u8(kSaveImage + 0x1AB), 99u);
    // With two players row 3 edits the match length instead of the count. It steps through 3, 5,
    // 7, 9 and back to 3, and the rounds needed are (length + 1) / 2, such as 4 for a length of 7.
    b.m.write_u16(kPlayerCount, 2);
    std::vector<uint32_t> lengths, needed;
    for (int k = 0; k < 5; ++k) {
        frame(0x0100);
        lengths.push_back(b.m.read_u16(kLength));
        frame();
        needed.push_back(b.m.read_u16(0x800E08A8));
    }
    EXPECT_EQ(lengths, (std::vector<uint32_t>{5, 7, 9, 3, 5}));
    EXPECT_EQ(needed, (std::vector<uint32_t>{3, 4, 5, 2, 3}));
    ASSERT_NE(find("3"), nullptr);
}

TEST_F(PracticeSetup, TheDefaultsAreWrittenOnlyWhenSomethingChanges) {
    b.m.write_u16(kRow, 4);
    frame(0x8000);
    EXPECT_EQ(b.m.read_u16(kCount), 5u);
    EXPECT_EQ(b.m.read_u8(kItems), 1u);
    EXPECT_EQ(b.m.read_u8(kItems + 3), 0u);
    EXPECT_EQ(saves(), 1u);
    // The defaults switch on items 0 and 1, so the mask is 0x01 + 0x02 = 0x03. Level 4 and length
    // 3 matched already; the count and the items are what caused the write.
    EXPECT_EQ(b.m.read_bytes(kSaveImage + 0x1EC, 3), (std::vector<uint8_t>{4, 3, 0x03}));
    frame(0x8000);
    EXPECT_EQ(saves(), 0u) << "already the defaults";
}

TEST_F(PracticeSetup, OnePlayerStartsTheGameAfterTheTransitionTwoPlayersEndAtOnce) {
    frame(0x8000);
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
    EXPECT_EQ(h(kRow), 0);
    b.m.write_u16(kTransitionState, 0);
    frame();
    EXPECT_EQ(h(kRow), -1);
    EXPECT_EQ(b.stand_ins.calls_of(kStartGame).size(), 1u);
    EXPECT_EQ(b.m.read_u32(0x80113328), 0x800ECDF4u);
    EXPECT_EQ(h(kMenuChoice), -1);

    b.m.write_u16(kPlayerCount, 2);
    begin();
    frame(0x8000);
    EXPECT_EQ(h(kRow), -1);
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 1u);
    EXPECT_TRUE(b.stand_ins.calls_of(services::kTransitionOut).empty());
}

}  // namespace
