// The game over: the ranking offer and its page, two or three choices, and where each leads.
#include "generated/frontend_screens/tests/screens_fixture.h"

using namespace screens_test;

namespace {

class GameOver : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // The match result screen is replaced, because mode 6 leads on to it and only the call
        // matters here.
        b.stand_ins.set(0x80050BFC);
        b.stand_ins.returns(0x800658A8, 0);  // not entered unless a test says so
        b.lay_texts(0x800E1144, 0x80250000, {"RETRY", "MENU", "TRAINING"});
        b.m.write_cstring(0x800ECD48, "NEW");
        b.m.write_cstring(0x800ECD68, "PLAYER");
        b.m.write_u16(kScreenPhase, 0);
    }
    // The choice goes back to 0 and no ranking page is pending, so a test that wants another
    // choice has to write kScreenPhase after this call. Old calls are forgotten before start(),
    // which keeps those of the first frame countable.
    void begin(uint16_t mode, uint16_t level, uint16_t stage) {
        b.m.write_u16(kGameMode, mode);
        b.m.write_u16(kRoundLevel, level);
        b.m.write_u16(kStage, stage);
        b.m.write_u16(kScreenPhase, 0);
        b.m.write_u16(kTextScreenPhase, 0xFFFF);
        b.stand_ins.forget_calls();
        start(func_80058100);
    }
};

TEST_F(GameOver, TheResultIsOfferedToTheRankingOfItsMode) {
    b.stand_ins.returns(0x800658A8, 1);
    b.stand_ins.set(0x8005C978);
    const struct {
        uint16_t mode;
        int16_t page;
    } cases[] = {{1, 0}, {2, 3}, {5, 1}, {4, -1}, {6, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        b.m.write_u32(0x800E0760, 0);
        begin(c.mode, 1, 1);
        EXPECT_EQ(h(kTextScreenPhase), c.page);
        EXPECT_EQ(b.m.read_u32(0x800E0760), c.page >= 0 ? 1200u : 0u);
        EXPECT_EQ(b.stand_ins.calls_of(0x8005C978).size(), c.page >= 0 ? 1u : 0u) << "the page runs at once";
    }
}

TEST_F(GameOver, ThreeChoicesOnlyAtTheVeryFirstLevelOfModesOneFourAndFive) {
    const struct {
        uint16_t mode, level, stage;
        size_t choices;
    } cases[] = {{1, 0, 0, 3}, {4, 0, 0, 3}, {5, 0, 0, 3}, {2, 0, 0, 2}, {1, 1, 0, 2}, {1, 0, 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode * 100 + c.level * 10 + c.stage);
        begin(c.mode, c.level, c.stage);
        frame();
        size_t shown = 0;
        for (const char* text : {"RETRY", "MENU", "TRAINING"}) shown += find(text) != nullptr;
        EXPECT_EQ(shown, c.choices);
        // The two extra strings are drawn only along with the third choice.
        EXPECT_EQ(b.stand_ins.calls_of(services::kString1).size(), c.choices == 3 ? 2u : 0u);
    }
    // The cursor wraps over the choices offered.
    begin(2, 1, 1);
    // Up from choice 0 gives 1, not 2, so with two choices the third is left out of the cycle;
    // down from 1 then wraps to 0.
    frame(0x0800);
    EXPECT_EQ(h(kScreenPhase), 1);
    frame(0x0400);
    EXPECT_EQ(h(kScreenPhase), 0);
}

TEST_F(GameOver, TheThirdChoiceStartsATrainingGame) {
    begin(4, 0, 0);
    // Index 2 is the third choice; it is written after begin(), which would reset it.
    b.m.write_u16(kScreenPhase, 2);
    frame(0x8000);
    EXPECT_EQ(b.m.read_u16(kGameMode), 3u);
    EXPECT_EQ(b.m.read_u16(0x800E44AC), 3u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
    // State 0 plays the end of the transition, and only the frame after it closes the screen.
    b.m.write_u16(kTransitionState, 0);
    b.m.write_u16(kRoundLevel, 0);
    frame();
    EXPECT_EQ(h(kScreenPhase), -1);
    EXPECT_EQ(b.m.read_u32(kScreenClock), 0u);
}

TEST_F(GameOver, BackToTheMenuAtOnceOrOnToTheMatchResultInModeSix) {
    // The menu opens on the choice kept here, so kMenuChoice is expected to take this 1.
    b.m.write_u16(kMenuReturnChoice, 1);
    begin(2, 1, 1);
    b.m.write_u16(kScreenPhase, 1);
    frame(0x1000);
    EXPECT_EQ(h(kScreenPhase), -1);
    EXPECT_EQ(h(kMenuChoice), 1);
    EXPECT_TRUE(b.stand_ins.calls_of(services::kTransitionOut).empty());
    // Here choice 0 is confirmed. In mode 6 that frame only sets the inner phase to 0; the match
    // result is called from the next frame on.
    begin(6, 1, 1);
    frame(0x1000);
    EXPECT_EQ(h(kInnerScreenPhase), 0);
    frame();
    EXPECT_EQ(b.stand_ins.calls_of(0x80050BFC).size(), 1u);
}

}  // namespace
