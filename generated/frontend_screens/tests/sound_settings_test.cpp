// The sound settings: the balance and its volumes, the music mode and track, every change written
// to the save with a valid checksum, the input lock after a track starts, and both ways out.
#include "generated/frontend_screens/tests/screens_fixture.h"

using namespace screens_test;

namespace {

// Presses left and right on one settings row at a time and compares the game's words with the
// packed save bytes. The screen phase picks the row: 0 the balance, 1 the music mode, 2 the track.
// Each press goes through frame(), which forgets earlier calls, so the volumes and the save write
// must be checked before another frame runs. The input lock outlives a frame, and tests that press
// again clear it or count it down.
constexpr uint32_t kSettings = 0x80102B08, kInputLock = 0x800E14A8, kSaveWrite = 0x80066E6C;

class SoundSettings : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        b.lay_texts(0x800E11A8, 0x80250000, {"STEREO", "MONO", "TRACK"});
        // All 23 entries share one title, since the tests look at the track number and not at its
        // name; the limit of 20 is what the wrapping uses.
        for (uint32_t t = 0; t <= 22; ++t) b.m.write_u32(0x800E0B28 + 4 * t, 0x80250100);
        b.m.write_cstring(0x80250100, "SONG");
        b.m.write_u16(kMusicTrackLimit, 20);
        b.m.write_u16(0x8010880C, 0);
        b.m.write_u16(kScreenPhase, 0);
        // The phase and tables are written first because this already runs the screen once.
        start(func_80054098);
    }
    // The save image's checksum as the game computes it, against the one written.
    void expect_saved() {
        // Looks for a write since the last frame, then has the game recompute the checksum and
        // compares it with the word at 0x1FC of the image.
        EXPECT_FALSE(b.stand_ins.calls_of(services::kEepromWrite).empty());
        b.m.call(func_80066DB8);
        EXPECT_EQ(b.m.read_u32(kSaveImage + 0x1FC), b.m.v0());
    }
    std::pair<uint32_t, uint32_t> volumes() {
        // Takes the last call of each service, so both must have been called in the frame just
        // run.
        return {b.stand_ins.calls_of(services::kEffectVolume).back().a0,
                b.stand_ins.calls_of(services::kMusicVolume).back().a0};
    }
};

TEST_F(SoundSettings, TheBalanceSetsBothVolumesAndStopsAtItsEnds) {
    const struct {
        uint32_t from, to;
        uint32_t pressed;
        uint32_t effects, music;
    } cases[] = {{1, 0, 0x0200, 0, 0x4FFF}, {5, 6, 0x0100, 0x7FFF, 0x4FFF}, {11, 12, 0x0100, 0x7FFF, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        b.m.write_u32(kAudioBalance, c.from);
        frame(c.pressed);
        EXPECT_EQ(b.m.read_u32(kAudioBalance), c.to);
        EXPECT_EQ(volumes(), std::make_pair(c.effects, c.music));
        EXPECT_EQ(b.m.read_u16(kMusicLevel), c.music);
        EXPECT_EQ(b.m.read_u8(kSettings), c.to);
        expect_saved();
        frame(c.pressed);  // no wrap at either end
        // The second press stays at 0 and at 12, but from 6 it moves on to 7.
        EXPECT_EQ(b.m.read_u32(kAudioBalance), c.to == 6 ? 7u : c.to);
    }
}

TEST_F(SoundSettings, ModeTwoWithoutATrackStartsTrackOneAndLocksTheInput) {
    b.m.write_u16(kScreenPhase, 1);
    b.m.write_u32(kMusicMode, 1);
    b.m.write_u32(kMusicTrackChoice, 0);
    frame(0x0100);
    EXPECT_EQ(b.m.read_u32(kMusicMode), 2u);
    EXPECT_EQ(b.m.read_u32(kMusicTrackChoice), 1u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kStartTrack).at(0).a0, 1u);
    // The mode sits in the upper four bits, so mode 2 with balance 0 gives 0x20; the balance test
    // finds its value in the lower bits of the same byte.
    EXPECT_EQ(b.m.read_u8(kSettings), 2u << 4);
    EXPECT_EQ(b.m.read_u8(kSettings + 1), 1u);
    EXPECT_EQ(b.m.read_u32(kInputLock), 15u);
    expect_saved();
    // The lock of 15 swallows these fifteen presses, and the sixteenth takes the mode from 2 round
    // to 0.
    for (int k = 0; k < 15; ++k) frame(0x0100);
    EXPECT_EQ(b.m.read_u32(kMusicMode), 2u) << "locked for 15 frames";
    frame(0x0100);
    EXPECT_EQ(b.m.read_u32(kMusicMode), 0u);
}

TEST_F(SoundSettings, TheTrackWrapsAndIsNeverZeroInTheInGameMenu) {
    b.m.write_u16(kScreenPhase, 2);
    b.m.write_u32(kMusicMode, 0);
    b.m.write_u32(kMusicTrackChoice, 1);
    frame(0x0200);
    EXPECT_EQ(b.m.read_u32(kMusicTrackChoice), 0u) << "the main menu allows no track";
    // Without this, a lock left by the press before could swallow the next one.
    b.m.write_u32(kInputLock, 0);
    frame(0x0200);
    EXPECT_EQ(b.m.read_u32(kMusicTrackChoice), 20u);
    // An inner phase of 0 instead of -1 makes this the in-game menu: left from 1 skips 0 and lands
    // on 20, and right from 20 returns to 1.
    b.m.write_u16(kInnerScreenPhase, 0);
    b.m.write_u32(kMusicTrackChoice, 1);
    b.m.write_u32(kInputLock, 0);
    frame(0x0200);
    EXPECT_EQ(b.m.read_u32(kMusicTrackChoice), 20u);
    b.m.write_u32(kInputLock, 0);
    frame(0x0100);
    EXPECT_EQ(b.m.read_u32(kMusicTrackChoice), 1u);
    EXPECT_EQ(b.m.read_u8(kSettings + 1), 1u);
}

TEST_F(SoundSettings, AFromTheMainMenuEndsAtOnceBThroughTheTransition) {
    b.m.write_u16(kGameTypeChoice, 0);
    frame(0x8000);
    EXPECT_EQ(h(kScreenPhase), -1);
    EXPECT_EQ(h(kGameTypeChoice), -1);
    // A has closed both words, so they are opened again before the screen is restarted for B.
    b.m.write_u16(kScreenPhase, 0);
    b.m.write_u16(kGameTypeChoice, 0);
    start(func_80054098);
    frame(0x4000);
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kBlackBuffer).size(), 1u);
    // The test ends the transition by hand; the screen closes in the frame that finds state 0.
    b.m.write_u16(kTransitionState, 0);
    frame();
    EXPECT_EQ(h(kScreenPhase), -1);
    EXPECT_EQ(h(kGameTypeChoice), 0) << "back to the options list's first entry";
}

}  // namespace
