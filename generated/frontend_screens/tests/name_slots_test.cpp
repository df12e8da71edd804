// The name slots: the list's wrap and scroll, free and stored slots, playing under a stored name,
// deleting one with its save write, and the reset of the whole save.
#include "generated/frontend_screens/tests/screens_fixture.h"

using namespace screens_test;

namespace {

// The cursor and the dialogs are signed halfwords: -1 means closed or left, 0 and up is the
// current row or choice.
constexpr uint32_t kCursor = 0x800E1230, kScroll = 0x800E122A, kSlotDialog = 0x800E123E;
constexpr uint32_t kDeleteDialog = 0x800E1242, kResetDialog = 0x800E1240, kSlots = 0x801029E4;

class NameSlots : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        b.stand_ins.set(0x80066F18);
        b.m.write_cstring(0x800ECCFC, "FREE");
        b.lay_texts(0x800E11C8, 0x80250000, {"PLAY", "DELETE"});
        b.lay_texts(0x800E11D0, 0x80250100, {"NO", "YES"});
        b.m.fill(kSaveImage, 512, 0xFF);
        for (uint32_t k = 0; k < 8; k += 2) {  // names in slots 0, 2, 4 and 6
            b.m.write_bytes(kSlots + 20 * k + 4, {0xA1, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF});  // "AB"
            // The byte kept for each stored name takes k / 2, so slots 0, 2, 4 and 6 hold 0, 1, 2
            // and 3. They differ so that the play test can tell that slot 2's own byte, 1, became
            // the player's style.
            b.m.write_u8(kSaveImage + 0x194 + k, static_cast<uint8_t>(k / 2));
        }
        b.m.write_u16(kCursor, 0);
        start(func_80055A80);
    }
    std::vector<std::string> numbers() const {
        std::vector<std::string> out;
        for (const auto& d : drawn) {
            // Row numbers are told from names and the free text by their length of one and their
            // place left of x 109.
            if (d.x < 109 && d.text.size() == 1) out.push_back(d.text);
        }
        return out;
    }
};

TEST_F(NameSlots, TheListWrapsAndScrollsToShowTheCursor) {
    frame();
    EXPECT_EQ(numbers(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    frame(0x0800);
    EXPECT_EQ(h(kCursor), 7);
    // Six of the eight rows fit, so showing row 7 as the last one needs a scroll of 7 - 5 = 2,
    // which puts the numbers 3 to 8 on screen.
    EXPECT_EQ(h(kScroll), 2);
    frame();
    EXPECT_EQ(numbers(), (std::vector<std::string>{"3", "4", "5", "6", "7", "8"}));
    frame(0x0400);
    EXPECT_EQ(h(kCursor), 0);
    EXPECT_EQ(h(kScroll), 0);
    // Stored names are unpacked, free slots show the free text.
    const Drawn* name = find("AB");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->x, 254 - 14);
    EXPECT_NE(find("FREE"), nullptr);
}

TEST_F(NameSlots, AFreeSlotOpensNothing) {
    b.m.write_u16(kCursor, 1);
    frame(0x8000);
    EXPECT_EQ(effects(), std::vector<uint32_t>{5});
    EXPECT_EQ(h(kSlotDialog), -1);
}

TEST_F(NameSlots, PlayingUnderAStoredNameLeadsStraightToTheSetUp) {
    b.stand_ins.set(0x80065660);
    b.m.write_u16(kCursor, 2);
    frame(0x8000);
    EXPECT_EQ(h(kSlotDialog), 0);
    frame(0x8000);
    EXPECT_EQ(b.m.read_cstring(kPlayerNames), "AB");
    EXPECT_EQ(b.m.read_u8(kPlayerStyles), 1u);
    EXPECT_EQ(b.m.read_u8(0x80113322), 1u);
    EXPECT_EQ(b.stand_ins.calls_of(0x80065660).size(), 1u);
    EXPECT_EQ(h(kCursor), -1);
    EXPECT_EQ(h(kSetupScreenPhase), 0);
    EXPECT_EQ(h(kMenuChoice), 0);
    EXPECT_EQ(b.m.read_u32(kScreenClock), 0u);
    EXPECT_TRUE(b.stand_ins.calls_of(services::kTransitionOut).empty());
}

TEST_F(NameSlots, DeletingAStoredNameWritesTheSave) {
    b.m.write_u16(kCursor, 4);
    frame(0x8000);
    frame(0x0400);  // the slot dialog's second choice
    EXPECT_EQ(h(kSlotDialog), 1);
    EXPECT_EQ(effects(), std::vector<uint32_t>{4});
    frame(0x8000);
    EXPECT_EQ(h(kDeleteDialog), 0);
    frame(0x8000);  // "no"
    EXPECT_EQ(h(kDeleteDialog), -1);
    EXPECT_EQ(b.m.read_u8(kSlots + 80 + 4), 0xA1u);
    frame(0x8000);
    // Up from the dialog's first choice reaches the second just as down did, so the two choices
    // wrap.
    frame(0x0800);
    frame(0x8000);
    frame(0x0400);
    EXPECT_EQ(h(kDeleteDialog), 1);
    frame(0x1000);  // "yes"
    EXPECT_EQ(b.m.read_u8(kSlots + 80 + 4), 0xFFu);
    // frame() drops the earlier call records, so this counts the writes of the "yes" frame alone.
    EXPECT_EQ(b.stand_ins.calls_of(services::kEepromWrite).size(), 1u);
    // The checksum is worked out again over the image in memory and comes back in v0. It must
    // equal the image's last word, at 0x1FC of 512 bytes, so the name has to be cleared before the
    // checksum is stored.
    b.m.call(func_80066DB8);
    EXPECT_EQ(b.m.read_u32(kSaveImage + 0x1FC), b.m.v0()) << "written with its checksum";
}

TEST_F(NameSlots, CDownOffersToResetTheSave) {
    frame(0x0004);
    EXPECT_EQ(h(kResetDialog), 0);
    frame(0x8000);
    EXPECT_TRUE(b.stand_ins.calls_of(0x80066F18).empty());
    frame(0x0004);
    frame(0x0400);
    frame(0x8000);
    EXPECT_EQ(b.stand_ins.calls_of(0x80066F18).size(), 1u);
    EXPECT_EQ(h(kResetDialog), -1);
}

}  // namespace
