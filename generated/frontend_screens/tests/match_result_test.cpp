// The match result: the seats of the rotation after each game, the names fading with the camera,
// the camera's speed, the music's pan and volume, and the ways the screen ends.
#include "generated/frontend_screens/tests/screens_fixture.h"

using namespace screens_test;

namespace {
namespace match_result_test {

constexpr uint32_t kCameraAngle = 0x80102CF8, kCameraSpeed = 0x80102CFC, kDrawPicture = 0x800E1018;
// The two win counts are halfwords of the two players; the test of the rotation compares them to
// tell the loser or a draw.
constexpr uint32_t kWon1 = 0x801125F6, kWon2 = 0x8011585E, kPan = 0x80079BC0, kStartGame = 0x800CC6E0;

class MatchResult : public ScreenTest {
protected:
    // Eight slots get names 9 bytes apart and ports 0 and 1 by turns. Slot 2 is left without a
    // name on purpose, so that the rotation test can see the default one filled in.
    void SetUp() override {
        ScreenTest::SetUp();
        for (uint32_t a : {kPan, kStartGame, 0x80060630u}) b.stand_ins.set(a);
        b.m.write_u16(0x800E1232, 0xFFFF);
        b.m.write_u16(kInnerScreenPhase, 0);
        b.m.write_u16(kGameMode, 7);
        b.m.write_u8(kControllerMask, 0x3);
        const char* names[8] = {"ANN", "BOB", "", "DEE", "EVE", "FAY", "GUS", "HAL"};
        for (uint32_t s = 0; s < 8; ++s) {
            b.m.write_cstring(kPlayerNames + 9 * s, names[s]);
            b.m.write_u8(kSlotPorts + s, static_cast<uint8_t>(s & 1));
        }
        b.lay_doubles(0x800EDC08, {255.0, 0.0, 10.0, 2.0, 1.0, 1.0, 0.0, 1.0});
        b.m.write_cstring(0x800ECCF8, "VS");
    }
    // Sets up the result of the game just played and runs the first frame. The slots and kSeatNext
    // are not touched, so calls in a row carry the rotation on, and a test that needs other seats
    // writes them first.
    void game(uint32_t attempts, uint32_t seats, uint16_t won1, uint16_t won2) {
        b.m.write_u32(kStageAttempts, attempts);
        b.m.write_u32(kSeatCount, seats);
        b.m.write_u16(kWon1, won1);
        b.m.write_u16(kWon2, won2);
        b.m.write_u16(kInnerScreenPhase, 0);
        b.stand_ins.forget_calls();
        start(func_80050BFC);
    }
    std::pair<uint32_t, uint32_t> seats() { return {b.m.read_u32(kPlayer1Slot), b.m.read_u32(kPlayer2Slot)}; }
};

TEST_F(MatchResult, TheLoserGivesItsSeatToTheNextSlotOfTheRotation) {
    // With no attempts the wins of 0 to 0 are equal, yet this is a fresh start: slots 0 and 1 sit
    // down and the rotation stands at 1.
    game(0, 3, 0, 0);
    EXPECT_EQ(seats(), std::make_pair(0u, 1u));
    EXPECT_EQ(b.m.read_u32(kSeatNext), 1u);
    EXPECT_EQ(b.m.read_u32(kDrawPicture), 0u) << "a first game is never a draw";
    // Player 2 won: slot 2 takes player 1's seat, with its default name.
    game(1, 3, 0, 1);
    EXPECT_EQ(seats(), std::make_pair(2u, 1u));
    EXPECT_EQ(b.m.read_cstring(kPlayerNames + 18), "PLAYER 3");
    EXPECT_EQ(b.m.read_u32(kPlayRecord1 + 0x3108), kPlayerNames + 18);
    EXPECT_EQ(b.m.read_u16(kRoundLevel), 0u);
    // Player 1 won with two seats: the rotation wraps to slot 0 and counts a round.
    b.m.write_u32(kPlayer1Slot, 0);
    b.m.write_u32(kPlayer2Slot, 1);
    b.m.write_u32(kSeatNext, 1);
    // After slot 1 comes 2, which is past the two seats, so the rotation returns to 0 and the
    // round level rises to 1. The winner already holds slot 0, and slot 1 ends up in its seat
    // again.
    game(1, 2, 1, 0);
    EXPECT_EQ(seats(), std::make_pair(0u, 1u));
    EXPECT_EQ(b.m.read_u16(kRoundLevel), 1u);
    // A draw keeps the seats and shows its picture.
    b.m.write_u32(kPlayer2Slot, 1);
    // Equal wins count as a draw only once a game has been played, so the attempts must not be 0
    // here.
    game(2, 3, 1, 1);
    EXPECT_EQ(seats(), std::make_pair(0u, 1u));
    EXPECT_NE(b.m.read_u32(kDrawPicture), 0u);
    EXPECT_EQ(b.loads().front(), std::make_pair(0x736C50u, 148u));
}

TEST_F(MatchResult, NamesFadeWithTheCameraBetween20And25Degrees) {
    game(0, 2, 0, 0);
    const struct {
        float angle;
        int alpha;  // -1: not drawn
    } cases[] = {{0.0f, 255}, {19.9f, 255}, {22.5f, 127}, {24.9f, 5}, {25.0f, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        b.m.write_f32(kCameraAngle, c.angle);
        // A speed below zero does not turn the camera, and -100 is too low for one retrace to lift
        // it to zero, so the angle written above is the one used.
        b.m.write_f32(kCameraSpeed, -100.0f);  // keep the camera still
        frame();
        const Drawn* name = find("ANN");
        if (c.alpha < 0) {
            EXPECT_EQ(name, nullptr);
        } else {
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->alpha, static_cast<uint32_t>(c.alpha));
            EXPECT_EQ(name->x, 90 - 10);
        }
    }
}

TEST_F(MatchResult, TheCameraSpeedsUpToOneDegreePerRetrace) {
    game(0, 2, 0, 0);
    frame();
    b.m.write_f32(kCameraAngle, 0.0f);
    b.m.write_f32(kCameraSpeed, -0.5f);
    // The speed gains 1/256 per retrace, so 128 of them lift -0.5 to exactly 0 and the angle has
    // not moved yet. Another 255 stay just short of 1, and one more reaches it.
    frame(0, 128);
    EXPECT_EQ(b.m.read_f32(kCameraSpeed), 0.0f);
    EXPECT_EQ(b.m.read_f32(kCameraAngle), 0.0f);
    frame(0, 255);
    EXPECT_LT(b.m.read_f32(kCameraSpeed), 1.0f);
    frame(0, 1);
    EXPECT_EQ(b.m.read_f32(kCameraSpeed), 1.0f);
    const float angle = b.m.read_f32(kCameraAngle);
    // At full speed 3 retraces add exactly 3 degrees, which also shows that the speed no longer
    // grows.
    frame(0, 3);
    EXPECT_EQ(b.m.read_f32(kCameraAngle), angle + 3.0f);
}

TEST_F(MatchResult, PanAndVolumeFollowTheCamera) {
    game(0, 2, 0, 0);
    b.m.write_f32(kCameraAngle, 100.0f);
    b.m.write_f32(kCameraSpeed, -100.0f);
    frame();
    // Player 1: pan from (10 + a) × 2 = 220, volume from a × 1 = 100 (binary angles).
    auto trig = [&](recomp_func_t fn, uint32_t angle) {
        b.m.set_args({angle});
        b.m.call(fn);
        return static_cast<int32_t>(b.m.v0());
    };
    const auto pans = b.stand_ins.calls_of(kPan);
    ASSERT_EQ(pans.size(), 2u);
    // The division by 1025 scales the result to an offset around the middle pan of 64.
    EXPECT_EQ(static_cast<int32_t>(pans[0].a0), trig(func_800D4F10, 220) / 1025 + 64);
    EXPECT_EQ(pans[0].a1, 0x80108828u);
    EXPECT_EQ(static_cast<int32_t>(pans[1].a0), trig(func_800D4F10, 100) / 1025 + 64);
    std::vector<int32_t> volumes;
    for (const auto& c : b.stand_ins.calls_of(services::kMusicVolume)) volumes.push_back(static_cast<int32_t>(c.a0));
    // Only the last two volume calls are compared, as the frame may make others before them.
    ASSERT_GE(volumes.size(), 2u);
    EXPECT_EQ(volumes[volumes.size() - 2], trig(func_800D4D00, 100) / 4 + 0x5FFF);
    EXPECT_EQ(volumes.back(), trig(func_800D4D00, 100) / 4 + 0x5FFF);
}

TEST_F(MatchResult, ConfirmingStartsTheNextGameAndBLeavesForThePracticeSetUp) {
    game(0, 2, 0, 0);
    // Placed so that the first press comes just too early and the same press one frame later is
    // taken.
    b.m.write_u32(kScreenRetraces, 88);
    frame(0x8000);
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 0u) << "no input before retrace 90";
    b.m.write_u16(kRoundLevelKept, 4);
    frame(0x8000);
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 4u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
    b.m.write_u16(kTransitionState, 0);
    b.stand_ins.set(kStartGame, [](uint8_t* rdram, recomp_context*) { mem_write_u16(rdram, sx32(kRoundLevelKept), 9); });
    frame();
    EXPECT_EQ(b.stand_ins.calls_of(kStartGame).size(), 1u);
    EXPECT_EQ(h(kInnerScreenPhase), -1);
    EXPECT_EQ(h(kMenuChoice), -1);
    EXPECT_EQ(b.m.read_u16(kRoundLevelKept), 4u) << "kept across the game start";

    // The first part left -1 here, so the choice is set again before the second run.
    b.m.write_u16(kMenuChoice, 1);
    game(0, 2, 0, 0);
    b.m.write_u32(kScreenRetraces, 100);
    frame(0x4000);
    // B has its own sound, 4, and goes through the transition as well, but then sets 0x800E1232 to
    // 0 and never starts a game.
    EXPECT_EQ(effects(), std::vector<uint32_t>{4});
    b.m.write_u16(kTransitionState, 0);
    frame();
    EXPECT_EQ(h(0x800E1232), 0);
    EXPECT_TRUE(b.stand_ins.calls_of(kStartGame).empty());
}

TEST_F(MatchResult, TwoComputerSlotsConfirmAfter180Retraces) {
    // One flag byte per slot, for slots 0 and 1. They are set before game() so that its first
    // frame already sees two computer players.
    b.m.write_u8(0x800E07E4, 1);
    b.m.write_u8(0x800E07E5, 1);
    game(0, 2, 0, 0);
    b.m.write_u32(kScreenRetraces, 179);
    // No button is passed in either frame; the clock alone brings the confirmation.
    frame();
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 0u);
    frame();
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 4u);
}

}  // namespace match_result_test
}  // namespace
