// The versus result: who may confirm and when, the slide to the centre, the winner's animation
// paced by its music, and the end of a match between two demonstration slots.
#include <set>

#include "generated/frontend_screens/tests/screens_fixture.h"

using namespace screens_test;

namespace {

// Sets up a match that player 2 has won, with slot 0 on port 0 and slot 1 on port 3, and checks
// which port, retrace or animation closes the screen. Some tests call the screen directly instead
// of through frame(), to keep an exact retrace count or to press on a chosen port; recorded calls
// then pile up until they are forgotten. The music flag decides whether the win animation
// advances, and the ending set decides when the loop model replaces it.
constexpr uint32_t kWinnerMain = 0x800E1278, kWinnerLoop = 0x800E127C, kLoserLoop = 0x800E1268;
constexpr uint32_t kStageMatrix = 0x80102BF8, kMusicStarted = 0x80109DBC;

class VersusResult : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        b.model_ends = [this](uint32_t model, uint32_t) { return ending.count(model) != 0; };
        b.m.write_u32(kPlayer1Slot, 0);
        b.m.write_u32(kPlayer2Slot, 1);
        b.m.write_u8(kSlotPorts, 0);
        b.m.write_u8(kSlotPorts + 1, 3);
        b.m.write_u8(kPlayerStyles, 2);
        b.m.write_u8(kPlayerStyles + 1, 5);
        for (uint32_t s = 0; s < 7; ++s) {
            // Tens tell the table and units the style, so the winner's style 5 has 15, 25 and 45,
            // and the loser's style 2 has 32 for losing.
            b.m.write_u16(0x800E0934 + 2 * s, 10 + s);  // win
            b.m.write_u16(0x800E0954 + 2 * s, 20 + s);  // after the win
            b.m.write_u16(0x800E0964 + 2 * s, 30 + s);  // losing
            b.m.write_u16(0x800E0A48 + 2 * s, 40 + s);  // win track
        }
        b.m.write_u16(0x8011585E, 1);  // player 2 won
        b.m.write_u16(kScreenPhase, 0);
        start(func_8005AFE8);
    }
    // The press stays until it is overwritten, so a test must release one port before trying
    // another.
    void press_on(uint32_t port, uint32_t buttons) { b.m.write_u32(kPortButtonsPressed + 4 * port, buttons); }
    std::set<uint32_t> ending;
};

TEST_F(VersusResult, OnlyTheWinnersPortConfirmsFromRetrace60) {
    EXPECT_EQ(b.m.read_u16(kResultPort), 3u);
    // The direct call adds no retrace, so the press is seen at 57 exactly.
    b.m.write_u32(kScreenRetraces, 57);
    press_on(3, 0x8000);
    b.m.call(func_8005AFE8);
    EXPECT_EQ(h(kScreenPhase), 0) << "before retrace 60";
    b.m.write_u32(kScreenRetraces, 80);
    press_on(3, 0);
    press_on(0, 0x8000);
    b.m.call(func_8005AFE8);
    EXPECT_EQ(h(kScreenPhase), 0) << "the loser's port";
    press_on(0, 0);
    press_on(3, 0x1000);
    // Direct calls do not clear the records, and the effect and music checks below must see this
    // call alone.
    b.stand_ins.forget_calls();
    b.m.call(func_8005AFE8);
    EXPECT_EQ(h(kScreenPhase), -1);
    EXPECT_EQ(b.m.read_u32(kScreenClock), 0u);
    EXPECT_EQ(effects(), std::vector<uint32_t>{3});
    EXPECT_EQ(b.stand_ins.calls_of(services::kStopMusic).size(), 2u);
}

TEST_F(VersusResult, BothHalvesSlideToTheCentreAndTheLoserFadesIn) {
    const struct {
        uint32_t clock;
        float factor;
    } cases[] = {{400, 1.0f}, {550, 0.5f}, {600, 0.0f}, {900, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        b.m.write_u32(kScreenRetraces, c.clock);
        b.m.call(func_8005AFE8);
        EXPECT_EQ(b.m.read_f32(b.m.read_u32(kLoserLoop) + 0x28), 1.0f - c.factor);
        EXPECT_EQ(b.m.read_f32(kStageMatrix + 48), 120.0f * c.factor) << "the winner's stage half";
    }
    EXPECT_EQ(b.m.read_u8(b.m.read_u32(kWinnerMain) + 0x3A), 1u) << "player 2's half is mirrored";
    EXPECT_EQ(b.m.read_f32(b.m.read_u32(kLoserLoop) + 0x30), 0.5f);
}

TEST_F(VersusResult, TheWinAnimationWaitsForItsMusicThenLoops) {
    const auto tracks = b.stand_ins.calls_of(services::kStartTrack);
    b.m.write_u8(kMusicStarted, 0);
    frame(0, 2);
    auto draws = b.stand_ins.calls_of(services::kDrawModel);
    const uint32_t main = b.m.read_u32(kWinnerMain);
    auto step_of = [&](uint32_t model) {
        for (const auto& d : draws) {
            // The second argument of a draw is the time step. A result of 0 is a model drawn but
            // held still, and -1 one not drawn at all.
            if (d.a0 == model) return static_cast<int32_t>(d.a1);
        }
        return -1;
    };
    EXPECT_EQ(step_of(main), 0);
    b.m.write_u8(kMusicStarted, 1);
    // The animation ends in the same frame that first advances it: it is still drawn with step 2,
    // and the word at 0x800E1200 becomes 1 so that the next frame draws the loop instead.
    ending = {main};
    frame(0, 2);
    draws = b.stand_ins.calls_of(services::kDrawModel);
    EXPECT_EQ(step_of(main), 2);
    EXPECT_EQ(b.m.read_u16(0x800E1200), 1u);
    ending.clear();
    frame(0, 2);
    draws = b.stand_ins.calls_of(services::kDrawModel);
    EXPECT_EQ(step_of(main), -1) << "the win animation is over";
    EXPECT_EQ(step_of(b.m.read_u32(kWinnerLoop)), 2);
}

TEST_F(VersusResult, TwoDemonstrationSlotsEndOnceBothAnimationsHaveFinished) {
    // One flag for each slot; with both set, no button is pressed in this test.
    b.m.write_u8(0x800E07E4, 1);
    b.m.write_u8(0x800E07E5, 1);
    b.m.write_u8(kMusicStarted, 1);
    b.m.write_u16(kScreenPhase, 1);
    b.m.write_u16(kMenuReturnChoice, 2);
    frame();
    // Phase 1 alone does not close the screen while the winner's animation runs; its end does so
    // in the next frame, and the menu choice is taken from the return choice.
    EXPECT_EQ(h(kScreenPhase), 1);
    ending = {b.m.read_u32(kWinnerMain)};
    frame();
    EXPECT_EQ(h(kScreenPhase), -1);
    EXPECT_EQ(h(kMenuChoice), 2);
    EXPECT_EQ(h(kGameTypeChoice), -1);
}

}  // namespace
