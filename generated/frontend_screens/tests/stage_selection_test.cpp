// The stage selection: the walk over (stage, step) up to the furthest point and its wrapping,
// the row texts by mode, the parade and its cut, where the screen leads, and the bound on the
// furthest stage that no save can break.
#include "generated/frontend_screens/tests/screens_fixture.h"

using namespace screens_test;

namespace stage_selection_test {

namespace {

constexpr uint32_t kRow = 0x800E1232, kStep = 0x800E449C, kFurthestStep = 0x800E4498;
constexpr uint32_t kFurthestStage = 0x80102666, kParade = 0x800E11FC, kPregamePhase = 0x800E1234;
constexpr uint32_t kStartGame = 0x800CC6E0;

class StageSelection : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        b.stand_ins.set(kStartGame);
        b.m.write_u8(kSlotPorts, 2);
        b.m.write_u32(kPlayer1Slot, 0);
        b.m.write_u16(kPregamePhase, 0xFFFF);
        b.m.write_u8(0x80113322, 3);
        b.lay_texts(0x80113328, 0x80250000, {"NEO"});
        b.lay_texts(0x800E10CC, 0x80250100, {"ARCADE", "QUEST", "ENDLESS", "PUZZLE", "COOP"});
    }
    void begin(uint16_t mode, int16_t furthest_stage, int16_t furthest_step, int16_t stage = 0, int16_t step = 0) {
        b.m.write_u16(kGameMode, mode);
        b.m.write_u16(kFurthestStage, static_cast<uint16_t>(furthest_stage));
        b.m.write_u16(kFurthestStep, static_cast<uint16_t>(furthest_step));
        b.m.write_u16(kStage, static_cast<uint16_t>(stage));
        b.m.write_u16(kStep, static_cast<uint16_t>(step));
        b.m.write_u16(kRow, 0);
        start(func_8005EE48);
    }
    void press(uint32_t buttons) {
        b.m.write_u32(kPortButtonsPressed + 8, buttons);
        frame();
        b.m.write_u32(kPortButtonsPressed + 8, 0);
    }
    using Point = std::pair<int16_t, int16_t>;
    Point at() { return {h(kStage), h(kStep)}; }
    const Drawn* at_y(int32_t y, int32_t min_x) const {
        for (const auto& d : drawn) {
            if (d.y == y && d.x >= min_x) return &d;
        }
        return nullptr;
    }
};

TEST_F(StageSelection, TheWalkWrapsBetweenTheStartAndTheFurthestPoint) {
    begin(1, 2, 4, 2, 4);
    press(0x0100);
    EXPECT_EQ(at(), Point(0, 0));
    press(0x0200);
    EXPECT_EQ(at(), Point(2, 4));
    // Within the stages before the furthest, all ten steps.
    b.m.write_u16(kStage, 0);
    b.m.write_u16(kStep, 9);
    press(0x0100);
    EXPECT_EQ(at(), Point(1, 0));
    // The stage row moves the stage.
    press(0x0400);
    EXPECT_EQ(h(kRow), 1);
    press(0x0100);
    EXPECT_EQ(at(), Point(2, 0));
    frame();  // drawn before the frame's input: the next frame shows the new stage
    ASSERT_NE(at_y(162, 200), nullptr);
    EXPECT_EQ(at_y(162, 200)->text, "3");
}

TEST_F(StageSelection, StepTextsByMode) {
    const struct {
        const char* label;
        uint16_t mode;
        int16_t furthest_stage, furthest_step, stage, step;
        const char* shown;
        bool stage_row;
    } cases[] = {{"mode 5 first step", 5, 0, 29, 0, 0, "1:1", true},
                 {"mode 5 last step", 5, 0, 29, 0, 29, "6:5", true},
                 {"mode 1", 1, 0, 6, 0, 6, "7", true},
                 {"mode 4, one stage", 4, 0, 60, 0, 42, "43", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        begin(c.mode, c.furthest_stage, c.furthest_step, c.stage, c.step);
        frame();
        const Drawn* value = at_y(143, 180);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->text, c.shown);
        EXPECT_EQ(value->x, 225 - 7 * static_cast<int32_t>(std::string(c.shown).size()));
        EXPECT_EQ(at_y(162, 0) != nullptr, c.stage_row);
    }
    // Mode 4: up and down do nothing, left wraps to the furthest step.
    press(0x0800);
    EXPECT_EQ(h(kRow), 0);
    b.m.write_u16(kStep, 0);
    press(0x0200);
    EXPECT_EQ(at(), Point(0, 60));
}

TEST_F(StageSelection, TheParadeRunsSixtyFramesUnlessCutShort) {
    begin(1, 2, 4);
    press(0x8000);
    EXPECT_EQ(h(kParade), 1);
    EXPECT_EQ(effects(), std::vector<uint32_t>{3});
    int transitions = 0;
    for (int k = 0; k < 60; ++k) {
        frame();
        transitions += static_cast<int>(b.stand_ins.calls_of(services::kTransitionOut).size());
        if (k == 0) {
            EXPECT_EQ(b.stand_ins.calls_of(services::kDrawModel).size(), 6u) << "every character but the player's";
        }
    }
    EXPECT_EQ(transitions, 1);
    EXPECT_EQ(h(kParade), 61);
    // A second confirmation cuts it short.
    begin(1, 2, 4);
    press(0x8000);
    b.m.write_u32(0x800EDD08, 0x40000000);
    press(0x1000);
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
    EXPECT_EQ(b.m.read_u32(b.m.read_u32(0x800E1280) + 0x2C), 0x40000000u);
    EXPECT_EQ(b.m.read_u32(b.m.read_u32(0x800E1280 + 12) + 0x2C), 0u) << "the player's own character is not drawn";
}

TEST_F(StageSelection, WhereTheScreenLeads) {
    // Mode 5 from (0, 0): the pre-game scene.
    begin(5, 1, 3);
    press(0x8000);
    b.m.write_u16(kTransitionState, 0);
    frame();
    EXPECT_EQ(h(kPregamePhase), 0);
    EXPECT_EQ(h(kRow), -1);
    EXPECT_EQ(b.stand_ins.calls_of(kStartGame).size(), 1u);
    // Mode 1 from a later step: straight into the game, the menus closed.
    b.m.write_u16(kPregamePhase, 0xFFFF);
    b.m.write_u16(kMenuChoice, 0);
    begin(1, 1, 3, 1, 2);
    press(0x8000);
    b.m.write_u16(kTransitionState, 0);
    frame();
    EXPECT_EQ(h(kPregamePhase), -1);
    EXPECT_EQ(h(kMenuChoice), -1);
    EXPECT_EQ(h(kFurthestStep), 2);
    // B: back to the set-up screen without a game.
    begin(1, 1, 3);
    press(0x4000);
    b.m.write_u16(kTransitionState, 0);
    frame();
    EXPECT_EQ(h(kRow), -1);
    EXPECT_TRUE(b.stand_ins.calls_of(kStartGame).empty());
}

TEST_F(StageSelection, AFurthestStagePastTheModesStagesNeverReachesTheScreen) {
    EXPECT_EXIT(begin(5, 5, 0), ::testing::ExitedWithCode(71), "func_8005EE48");
}

}  // namespace

}  // namespace stage_selection_test
