/*
 * Checks how message text is laid out, paged and revealed, and how button highlights fade. The
 * show helper stores a text and its reveal position in guest memory and calls the layout routine,
 * whose drawn words arrive in the bench's strings list and whose page end and flags land in guest
 * words. Paging then works on those same words, so it needs a layout first. The highlight test
 * needs none of this and uses a bench of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;
namespace services = vantorelium::testkit::shell_services;

namespace {

constexpr uint32_t kPageEnd = 0x8010395C;
constexpr uint32_t kReveal = 0x80103960;
constexpr uint32_t kHistoryWrite = 0x800E23E4;
constexpr uint32_t kHistoryRead = 0x800E23E8;
constexpr uint32_t kPageDone = 0x801039A8;
constexpr uint32_t kFinalPage = 0x800E23F0;
constexpr uint32_t kMarkerOn = 0x800E23EC;
constexpr uint32_t kCounterPointer = 0x800E23D0;
constexpr uint32_t kCounter = 0x800E23D4;
constexpr uint32_t kText = 0x80260000;

class MessageWindow : public ::testing::Test {
protected:
    void SetUp() override {
        b.install_services();
        b.m.write_u16(kGameMode, 1);
    }
    // Shows `text` fully revealed in the paging box at the given opacity.
    void show(const std::string& text, uint32_t opacity = 255, bool revealed = true) {
        b.m.write_cstring(kText, text);
        b.m.write_u32(kCurrentMessage, kText);
        // A reveal position at the end of the text shows it whole; 0 makes the routine start
        // revealing at the first character.
        b.m.write_u32(kReveal, revealed ? kText + static_cast<uint32_t>(text.size()) : 0);
        b.strings.clear();
        b.m.set_args({160, 19, 296, 110});
        b.m.set_stack_word(16, opacity);
        b.m.call(func_800743BC);
    }
    std::vector<int32_t> lines() const {
        std::vector<int32_t> ys;
        for (const auto& s : b.strings) ys.push_back(s.y);
        return ys;
    }
    ShellBench b;
};

TEST_F(MessageWindow, WordsLineBreaksAndColours) {
    show("AB CD-0EF G-1H IJ");
    ASSERT_EQ(b.strings.size(), 5u);
    EXPECT_EQ(b.strings[0].text, "AB");
    EXPECT_EQ(std::make_pair(b.strings[0].x, b.strings[0].y), std::make_pair(160, 19));
    EXPECT_EQ(std::make_pair(b.strings[1].x, b.strings[1].y), std::make_pair(160 + 14 + 6, 19));
    EXPECT_EQ(b.strings[2].text, "EF");
    // The -0 break moves down 19, more than the 15 of a wrapped line in the next test.
    EXPECT_EQ(std::make_pair(b.strings[2].x, b.strings[2].y), std::make_pair(160, 38));
    // The code inside G-1H is cut out of the text, and its colour applies to the whole word, the G
    // in front of it included.
    EXPECT_EQ(b.strings[3].text, "GH");
    EXPECT_EQ(std::vector<uint32_t>({b.strings[3].red, b.strings[3].green, b.strings[3].blue, b.strings[3].alpha}),
              std::vector<uint32_t>({255, 220, 62, 255}));
    EXPECT_EQ(std::vector<uint32_t>({b.strings[4].red, b.strings[4].green, b.strings[4].blue}),
              std::vector<uint32_t>({230, 97, 30}));
    EXPECT_EQ(b.m.read_u16(kPageDone), 1u);
    EXPECT_EQ(b.m.read_u32(kPageEnd), kText + 17);
}

TEST_F(MessageWindow, AFullPageStopsInFrontOfTheFirstWordThatDoesNotFit) {
    std::string text;
    // Each word is 10 x 7 = 70 wide, so a second one would end at 160 + 70 + 6 + 70 = 306, beyond
    // the right edge 296. That puts one word on each line, and the y values list the lines.
    for (int k = 0; k < 10; ++k) text += std::string(10, static_cast<char>('A' + k)) + " ";
    show(text);
    EXPECT_EQ(lines(), (std::vector<int32_t>{19, 34, 49, 64, 79, 94}));
    EXPECT_EQ(b.m.read_u16(kPageDone), 0u);
    EXPECT_EQ(b.m.read_u32(kPageEnd), kText + 6 * 11);

    b.m.write_u16(kGameMode, 3);
    show(text);
    EXPECT_EQ(lines(), (std::vector<int32_t>{19, 31, 43, 55, 67, 79, 91}));
}

TEST_F(MessageWindow, PageCodesEndTheLayoutBehindTheCode) {
    show("AB XY-2 CD");
    // XY touches the code and is not drawn; only AB is. The page end still counts all 7 characters
    // up to and including -2.
    ASSERT_EQ(b.strings.size(), 1u);
    EXPECT_EQ(b.m.read_u16(kPageDone), 1u);
    EXPECT_EQ(b.m.read_u16(kFinalPage), 0u);
    EXPECT_EQ(b.m.read_u32(kPageEnd), kText + 7);

    b.m.write_u16(kMarkerOn, 1);
    b.m.write_u32(0x80103388, 0x80270000);
    show("AB -5 CD");
    EXPECT_EQ(b.m.read_u16(kFinalPage), 1u);
    EXPECT_EQ(b.m.read_u32(kPageEnd), kText + 5);
    const auto markers = b.stand_ins.calls_of(services::kPicture);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].a1, 0x80270000u);
    EXPECT_EQ(markers[0].a2, static_cast<uint32_t>(228 - 28));
    EXPECT_EQ(markers[0].a3, 116u);
}

TEST_F(MessageWindow, TheTypewriterRevealsOneCharacterPerCall) {
    show("AB CD", 255, false);
    // Only A was revealed: the drawn copy holds A, the word is measured whole.
    ASSERT_EQ(b.strings.size(), 2u);
    EXPECT_EQ(b.strings[0].text, "A");
    EXPECT_EQ(b.strings[1].text, "");
    EXPECT_EQ(b.strings[1].x, 160 + 14 + 6);
    EXPECT_EQ(b.m.read_u32(kReveal), kText + 1);
    b.m.call(func_800743BC);
    EXPECT_EQ(b.m.read_u32(kReveal), kText + 3);  // B, then the space it lands on
    for (int k = 0; k < 5; ++k) b.m.call(func_800743BC);
    EXPECT_EQ(b.m.read_u32(kReveal), kText + 5);  // never beyond the page end
}

TEST_F(MessageWindow, CounterCodesCountOnlyWhenLayingOut) {
    b.m.write_u32(kCounterPointer, 0x80270000);
    b.m.write_u16(kCounter, 2);
    show("A-3 B-4 C-4", 255);
    EXPECT_EQ(b.m.read_u16(kCounter), 2u);
    // Opacity 0 lays the text out without drawing, and only then do the codes act: -3 adds one, -4
    // takes one away. The pointer moves on by 12, two 6-byte entries.
    show("A-3 B-4 C-4", 0);
    EXPECT_EQ(b.m.read_u16(kCounter), 1u);  // +1, -1, -1
    EXPECT_EQ(b.m.read_u32(kCounterPointer), 0x80270000u + 12);
    EXPECT_TRUE(b.strings.empty());
}

TEST_F(MessageWindow, NoMessageAndNoDefaultDrawsNothing) {
    b.m.write_u16(kPageDone, 1);
    b.m.write_u16(kFinalPage, 1);
    b.m.write_u32(kReveal, 0x1234);
    // The snapshot comes before the arguments are set, so the allowed stack range has to cover
    // them. The reveal word is not in the list: 0x1234 must survive.
    b.m.snapshot();
    b.m.set_args({160, 19, 296, 110});
    b.m.set_stack_word(16, 255);
    b.m.call(func_800743BC);
    EXPECT_TRUE(b.m.only_changed({{kPageDone, kPageDone + 2}, {kFinalPage, kFinalPage + 2}, {0x80370000, 0x80380020}}));
    EXPECT_TRUE(b.strings.empty());
    EXPECT_TRUE(b.m.callee_saved_preserved());
}

TEST_F(MessageWindow, ALongWordIsCutAtItsRoomInTheFrame) {
    const std::string word(400, 'W');
    // Zero width keeps the word on one line whatever its length, so only the copy buffer limits
    // it: 159 characters and a terminator.
    b.glyph_width = 0;
    b.m.snapshot();
    show(word);
    ASSERT_EQ(b.strings.size(), 1u);
    EXPECT_EQ(b.strings[0].text, std::string(159, 'W'));
    // Nothing of the frame's neighbours was touched: only the window's own frame and its outputs.
    EXPECT_TRUE(b.m.only_changed({{0x80380000 - 0x180, 0x80380020}, {kText, kText + 401},
                                  {kCurrentMessage, kCurrentMessage + 12}, {kPageDone, kPageDone + 2},
                                  {kFinalPage, kFinalPage + 2}}));
    EXPECT_TRUE(b.m.callee_saved_preserved());
}

TEST_F(MessageWindow, PagingAndHistory) {
    show("AB -2 CD");
    b.m.call(func_80074B00);
    EXPECT_EQ(b.m.v0(), 1u);
    EXPECT_EQ(b.m.read_u32(kCurrentMessage), kText + 5);  // behind the page code
    EXPECT_EQ(b.m.read_u32(kPageEnd), kText + 8);

    for (uint32_t k = 1; k <= 16; ++k) {
        b.m.write_u32(kCurrentMessage, k);
        b.m.call(func_8007431C);
    }
    std::vector<uint32_t> popped;
    for (int k = 0; k < 16; ++k) {
        b.m.write_u32(kCurrentMessage, 0xDEAD);
        b.m.call(func_80074374);
        // The history keeps 15 of the 16 entries and returns the newest first. A pop from an empty
        // one leaves the marker 0xDEAD in place.
        if (b.m.read_u32(kCurrentMessage) != 0xDEAD) popped.push_back(b.m.read_u32(kCurrentMessage));
    }
    ASSERT_EQ(popped.size(), 15u);
    EXPECT_EQ(popped.front(), 16u);
    EXPECT_EQ(popped.back(), 2u);  // page 1 was dropped
    b.m.write_u16(kHistoryWrite, 5);
    b.m.call(func_80074308);
    EXPECT_EQ(b.m.read_u16(kHistoryRead), 5u);
}

TEST(ButtonHighlights, LightOnPressAndFadeByFifteen) {
    ShellBench b;
    constexpr uint32_t kLevels = 0x800E22E0 + 10;
    b.m.write_u16(kLevels + 12 * 4, 100);  // B lit
    b.m.set_args({0x8000 | 0x0800});       // A and D-up
    b.m.call(func_80074CD0);
    EXPECT_EQ(b.m.read_u16(kLevels + 12 * 5), 240u);
    EXPECT_EQ(b.m.read_u16(kLevels + 12 * 3), 240u);
    EXPECT_EQ(b.m.read_u16(kLevels + 12 * 4), 85u);
    EXPECT_EQ(b.m.read_u16(kLevels + 12 * 0), 0u);
    b.m.set_args({0});
    // 240 / 15 = 16 calls bring the level to exactly 0. A pressed button is put to 240 without
    // fading in the same call.
    for (int k = 0; k < 16; ++k) b.m.call(func_80074CD0);
    EXPECT_EQ(b.m.read_u16(kLevels + 12 * 5), 0u);
}

}  // namespace
