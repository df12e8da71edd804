// The reset screen and the fault screen: the reset's fade to black and its hidden model scene,
// and the fault screen's texts.
#include "generated/frontend_screens/tests/screens_fixture.h"

using namespace screens_test;

namespace {

constexpr uint32_t kSceneFlag = 0x800E12F4, kSample = 0x800DFF14;

class ResetScreen : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        for (uint32_t a : {0x8006F894u, 0x800334D8u}) b.stand_ins.set(a);
        // Unlike the recorded calls, this counter is not cleared by a frame, so it sums the black
        // draws over a whole test.
        b.stand_ins.set(0x8006FA28, [this](uint8_t*, recomp_context*) { ++black; });
        b.m.write_u32(kHeapStart, 0x80400000);
        b.m.write_u32(kScreenClock, 0);
        b.m.write_u32(kScreenRetraces, 0);
        screen_ = func_8005C410;
        b.m.call(func_8005C410);
    }
    int black = 0;
};

TEST_F(ResetScreen, TheClearColourFadesToBlackOverFortySamples) {
    EXPECT_EQ(b.m.read_u16(kTransitionState), 4u);
    EXPECT_EQ(b.stand_ins.calls_of(0x8006F894).size(), 1u);
    // Each colour channel is scaled by (40 - sample) / 40, so 78, 40, 54 become 39, 20, 27 at
    // sample 20. From sample 40 on the result is held at 0, and 41 checks that it does not go
    // below zero and wrap; alpha stays 255.
    const struct {
        uint32_t sample;
        std::vector<uint8_t> colour;
    } cases[] = {{0, {78, 40, 54, 255}}, {20, {39, 20, 27, 255}}, {40, {0, 0, 0, 255}}, {41, {0, 0, 0, 255}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        b.m.write_u32(kSample, c.sample);
        frame();
        EXPECT_EQ(b.m.read_bytes(kTransitionColour, 4), c.colour);
    }
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransition).size(), 1u) << "drawn while coming in";
}

TEST_F(ResetScreen, BlackFromTheShownStateAndTheSceneOnceAfter300Retraces) {
    b.m.write_u16(kSceneFlag, 1);
    b.m.write_u16(kTransitionState, 1);
    // A plain frame adds one retrace, so the next two run at 299 and 300 and must load nothing:
    // the count has to be past 300.
    b.m.write_u32(kScreenRetraces, 298);
    frame();
    frame();
    EXPECT_EQ(black, 2);
    EXPECT_TRUE(b.loads().empty());
    frame(0, 1);  // retrace 301: the scene is due
    EXPECT_EQ(b.loads().front(), std::make_pair(0x490B10u, 304u));
    EXPECT_EQ(b.loads().size(), 10u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kStartTrack).at(0).a0, 323u);
    frame();
    EXPECT_TRUE(b.loads().empty()) << "loaded once";
    EXPECT_EQ(b.stand_ins.calls_of(services::kDrawModel).size(), 1u);
    // This matches the four frames that have run in the shown state, the two before the scene and
    // the two with it.
    EXPECT_EQ(h(0x800E123E), 4);
}

class FaultScreen : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        const char* texts[6] = {"A FAULT", "PLEASE", "TURN OFF", "POWER", "AND ON", "THANKS"};
        const uint32_t at[6] = {0x800ED890, 0x800ED8AC, 0x800ED8B8, 0x800ED8C4, 0x800ED8CC, 0x800ED8E0};
        for (int k = 0; k < 6; ++k) b.m.write_cstring(at[k], texts[k]);
        start(func_80064EBC);
    }
};

TEST_F(FaultScreen, TextsFromRetrace60FadingIn) {
    // The next frame runs at retrace 51, too early for any text, so the fade's step count stays 0
    // although its level and target already differ.
    b.m.write_u32(kScreenRetraces, 50);
    b.m.write_u16(kTextFadeLevel, 0);
    b.m.write_u16(kTextFadeTarget, 255);
    frame();
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(b.m.read_u16(kTextFadeSteps), 0u);
    b.m.write_u32(kScreenRetraces, 59);
    frame();
    EXPECT_EQ(b.m.read_u16(kTextFadeSteps), 20u) << "the fade starts at retrace 60";
    // A half-way level is put in by hand: the texts must take it as their alpha while red stays at
    // 255. The A press in the same frame must do nothing.
    b.m.write_u16(kTextFadeLevel, 128);
    frame(0x8000);
    ASSERT_EQ(drawn.size(), 5u);
    const Drawn* third = find("POWER");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(std::make_pair(third->x, third->y), std::make_pair(61 + 7 * 8, 100));
    EXPECT_EQ(third->red, 255u);
    EXPECT_EQ(third->alpha, 128u);
    EXPECT_TRUE(effects().empty()) << "no input";
}

}  // namespace
