// The message page: its message, the presses it takes and how it ends.
#include "generated/frontend_screens/tests/screens_fixture.h"

using namespace screens_test;

namespace {

class MessagePage : public ScreenTest {
protected:
    // The page is started here with the message's address in place and a game mode of 7, which the
    // start is expected to replace with -1.
    void SetUp() override {
        ScreenTest::SetUp();
        b.stand_ins.set(0x800743BC);
        b.m.write_u32(0x800E1564, 0x80250000);
        b.m.write_u16(0x800E121E, 0);
        b.m.write_u16(kGameMode, 7);
        start(func_80064BBC);
    }
};

TEST_F(MessagePage, BLeavesLikeAWithTheConfirmSound) {
    EXPECT_EQ(h(kGameMode), -1);
    EXPECT_EQ(b.m.read_u32(kCurrentMessage), 0x80250000u);
    // The second pointer is set 100000 bytes past the start of the message.
    EXPECT_EQ(b.m.read_u32(0x80103960), 0x80250000u + 100000);
    frame(0x4000);
    EXPECT_EQ(effects(), std::vector<uint32_t>{3});
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
    // The first press has begun the transition, so even A makes no sound now.
    frame(0x8000);
    EXPECT_TRUE(effects().empty()) << "later presses are ignored";
    b.m.write_u16(kTransitionState, 0);
    frame();
    EXPECT_EQ(h(0x800E121E), -1);
    EXPECT_EQ(b.m.read_u32(kScreenClock), 0u);
}

TEST_F(MessagePage, NoPressBeforeRetrace60OrWhileTheTextIsFadedOut) {
    // Too early for a press, even with the text showing.
    b.m.write_u32(kScreenRetraces, 50);
    frame(0x8000);
    EXPECT_TRUE(effects().empty());
    b.m.write_u16(kTextFadeLevel, 0);
    frame(0x8000);
    EXPECT_TRUE(effects().empty());
    // The window is not drawn while the fade level is 0. Once the level is back, one frame draws
    // it a single time and also takes the press.
    EXPECT_TRUE(b.stand_ins.calls_of(0x800743BC).empty());
    b.m.write_u16(kTextFadeLevel, 255);
    b.m.write_u32(kScreenRetraces, 100);
    frame(0x1000);
    EXPECT_EQ(effects(), std::vector<uint32_t>{3});
    const auto window = b.stand_ins.calls_of(0x800743BC);
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>({window[0].a0, window[0].a1, window[0].a2, window[0].a3}),
              std::vector<uint32_t>({32, 32, 288, 210}));
}

}  // namespace
