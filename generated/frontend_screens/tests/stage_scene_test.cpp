// The stage scene: its three parts, the presses that move it on and leave it, the demonstration's
// own press, the stage whose scene and message it shows, and how it ends.
#include <set>

#include "generated/frontend_screens/tests/screens_fixture.h"

using namespace screens_test;

namespace {

// Steps the scene through its parts by telling the bench which model's animation has ended, and
// follows the part number and the confirmation count. Part 0 gives way to part 1 when its
// animation ends, part 1 repeats until a press has been counted, and the end of part 2 starts the
// transition out. A confirmation count of 1 lets the loop move on and 2 means the scene is
// leaving. The ending set stays in force over later frames until a test replaces or clears it.
constexpr uint32_t kScenePart = 0x800E123E;
constexpr uint32_t kPart0 = 0x800E1264, kPart1 = 0x800E1278, kPart2 = 0x800E1268;
constexpr uint32_t kPart1Back = 0x800E1284, kPart2Back = 0x800E1288;

class StageScene : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        b.stand_ins.set(0x800743BC);  // the message window
        b.model_ends = [this](uint32_t model, uint32_t) { return ending.count(model) != 0; };
        for (uint32_t s = 0; s < 8; ++s) {
            // Values carry the stage number, so a result shows which entry was read: stage 3 gives
            // 103, 403 and 0x80250003.
            b.m.write_u16(0x800E0AC0 + 2 * s, 100 + s);
            b.m.write_u16(0x800E1550 + 2 * s, 400 + s);
            b.m.write_u32(0x800E14FC + 4 * s, 0x80250000 + s);
        }
        b.m.write_u16(kScreenPhase, 100);
        b.m.write_u16(kGameMode, 5);
        b.m.write_u16(kStage, 3);
        start(func_80063F1C);
    }
    // Reads the model's address now and replaces the whole set, so the word must already hold its
    // model and one model ends at a time.
    void end_of(uint32_t word) { ending = {b.m.read_u32(word)}; }
    std::vector<uint32_t> tracks() {
        std::vector<uint32_t> out;
        for (const auto& c : b.stand_ins.calls_of(services::kStartTrack)) out.push_back(c.a0);
        return out;
    }
    int16_t part() { return h(kScenePart); }

    std::set<uint32_t> ending;
};

TEST_F(StageScene, TheFirstFrameTakesTheStagesSceneMessageAndMusic) {
    b.m.write_u32(kScreenClock, 0);
    b.m.write_u32(kScreenRetraces, 0);
    // A step of 0 keeps the retrace count at zero; the default step would make it 1.
    frame(0, 0);
    EXPECT_EQ(b.loads().at(3), std::make_pair(0x490B10u, 103u));
    EXPECT_EQ(b.m.read_u32(kCurrentMessage), 0x80250003u);
    EXPECT_EQ(tracks(), (std::vector<uint32_t>{312, 403}));
    // Mode 6 shows the previous stage's.
    b.m.write_u16(kGameMode, 6);
    b.m.write_u32(kScreenClock, 0);
    b.m.write_u32(kScreenRetraces, 0);
    frame(0, 0);
    // With the stage still 3, mode 6 reads entry 2, hence 102 here and 402 for the music.
    EXPECT_EQ(b.loads().at(3), std::make_pair(0x490B10u, 102u));
    EXPECT_EQ(tracks(), (std::vector<uint32_t>{312, 402}));
}

TEST_F(StageScene, OnePressMovesTheLoopOnAndTheLastPartLeaves) {
    // The next frame runs at 81, and the press in part 1 two frames later at 83, both short of 90.
    b.m.write_u32(kScreenRetraces, 80);
    frame(0x8000);  // part 0 and before retrace 90: ignored
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 0u);
    end_of(kPart0);
    frame();
    EXPECT_EQ(part(), 1);
    frame(0x8000);  // before retrace 90
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 0u);
    b.m.write_u32(kScreenRetraces, 100);
    end_of(kPart1);
    frame();
    EXPECT_EQ(part(), 1) << "part 1 loops until a press";
    // The model's time at + 0x24 is back at 0, so the animation starts over instead of ending the
    // part.
    EXPECT_EQ(b.m.read_u32(b.m.read_u32(kPart1) + 0x24), 0u);
    ending.clear();
    frame(0x1000);
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 1u);
    // A value the test can recognise: it must turn up in the model of part 2 when that part takes
    // over.
    b.m.write_f32(b.m.read_u32(kPart1) + 0x28, 0.5f);
    end_of(kPart1);
    frame();
    EXPECT_EQ(part(), 2);
    EXPECT_EQ(b.m.read_f32(b.m.read_u32(kPart2) + 0x28), 0.5f);
    EXPECT_EQ(tracks(), (std::vector<uint32_t>{311, 313}));
    // No press is needed here: the end of part 2 itself raises the count to 2 and starts the
    // transition.
    end_of(kPart2);
    frame();
    EXPECT_EQ(part(), 3);
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 2u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
    b.m.write_u16(kTransitionState, 0);
    frame();
    EXPECT_EQ(h(kScreenPhase), -1);
    EXPECT_EQ(b.m.read_u32(kScreenClock), 0u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kStopMusic).size(), 2u);
}

TEST_F(StageScene, ASecondPressLeavesAtOnce) {
    b.m.write_u32(kScreenRetraces, 100);
    end_of(kPart0);
    frame();
    ending.clear();
    // A marker word that leaving must copy to + 0x2C of the model of the current part.
    b.m.write_u32(0x800EDE04, 0x3F000000);
    frame(0x8000);
    frame(0x8000);
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 2u);
    EXPECT_EQ(b.m.read_u32(b.m.read_u32(kPart1) + 0x2C), 0x3F000000u);
    // frame() forgot the first press's calls, so this one transition belongs to the second press.
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
    EXPECT_EQ(part(), 1);
}

TEST_F(StageScene, ADemonstrationPressesForThePlayerAfter301Retraces) {
    b.m.write_u8(0x80113323, 1);
    end_of(kPart0);
    frame();
    ending.clear();
    // The two frames below run at 300 and 301, and the count rises in the second.
    b.m.write_u32(kScreenRetraces, 299);
    frame();
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 0u);
    frame();
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 1u);
    // At retrace 351 the count is still 1, so a demonstration does not go on to leave by a second
    // press.
    frame(0, 50);
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 1u) << "only the first press is made for the player";
}

}  // namespace
