// The stage start between the stages of a game: the player's models with two choices (go on or
// quit), or in mode 5 a timed scene with the block's markers; it decides what follows (next
// stage, stage scene, course end, match result, ranking page or the menu). One call per frame
// while overlay_state is 2; screen_phase is the cursor, 100 while the stage scene runs.
#include <bit>

#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Set when the block scene is over; course_ends reports nothing while it is 0.
constexpr uint32_t kBlockFlag = 0x800E1242;
// Also set by moving the cursor, which stops the automatic choice.
constexpr uint32_t kStageStartChoiceMade = 0x800E0780;
constexpr uint32_t kStageStartModelDone = 0x800E11FE;
// 0 while the scene plays, otherwise the clock value at which the fade to black began.
constexpr uint32_t kStageStartScenePart = 0x800E123E;
constexpr uint32_t kStageStartMainModel = 0x800E1264;
constexpr uint32_t kStageStartSecondModel = 0x800E1268;
constexpr uint32_t kOverlayModel = 0x800E1278;
// The same address as the character list of the stage selection, so the two screens can't keep
// their models at the same time.
constexpr uint32_t kMarkers = 0x800E1280;
// Begins 28 bytes after kMarkers, directly behind its seven words. The limit of 7 in the loops
// keeps one list from running into the other.
constexpr uint32_t kSecondMarkers = 0x800E129C;
constexpr uint32_t kStageStartTextures = 0x800E1260;
constexpr uint32_t kStageStartScenePlayer = 0x80108828;
constexpr uint32_t kScenePlayerStarted = 0x80109DBC;
constexpr uint32_t kOverlayPlayer = 0x80109DC0;
constexpr uint32_t kStageStartScene = 0x490B10;
constexpr uint32_t kStageStartM1 = 0x80102B28, kStageStartM2 = 0x80102B68, kStageStartM3 = 0x80102BB0, kStageStartM4 = 0x80102BF8;

// Guest calls take plain words, so a float travels as its bits: 1.0f is passed as 0x3F800000.
uint32_t stage_start_fbits(float v) { return std::bit_cast<uint32_t>(v); }
double stage_start_rd(const uint8_t* rdram, uint32_t a) {
    return std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, sx32(a))));
}
int16_t stage_start_mode(const uint8_t* rdram) { return rh(rdram, kGameMode); }
int16_t stage(const uint8_t* rdram) { return rh(rdram, kStage); }
uint32_t stage_start_character(const uint8_t* rdram) { return rub(rdram, kPlayerStyles + ruw(rdram, kPlayer1Slot)); }
bool overlay_requested(const uint8_t* rdram) { return rh(rdram, kOverlayState) != 0; }

// Loads scene `entry` with texture `texture` and relocates it at the aligned heap top; the heap
// then moves past the file and 0x400 bytes more.
uint32_t stage_start_load_model(Frame& f, uint8_t* rdram, uint32_t entry, uint32_t texture) {
    const uint32_t file = load_scene(f, entry);
    ww(rdram, kStageStartTextures, load_textures(f, texture));
    return relocate_model(f, rdram, file, kStageStartTextures, 1, 0x400);
}

void first_frame_block(Frame& f, uint8_t* rdram) {
    // The level already points to the next step, so one is taken off to find the block just
    // played. Level 10 gives 9 / 5 = 1, and with character 1 this moves up to 2, because the
    // player's own character is left out. The remainder keeps the table index below 7.
    uint32_t b = static_cast<uint32_t>((rh(rdram, kRoundLevel) - 1) / 5);
    if (b >= stage_start_character(rdram)) ++b;
    b %= 7;
    ww(rdram, kStageStartMainModel, stage_start_load_model(f, rdram, ruh(rdram, 0x800E0984 + 2 * b), ruh(rdram, 0x800E08D4 + 2 * b)));
    const uint32_t style = rub(rdram, 0x80113322);
    // In mode 5 this word holds the player's model, and kStageStartSecondModel below holds the
    // backdrop. BlockScene relies on both meanings.
    ww(rdram, kOverlayModel, stage_start_load_model(f, rdram, ruh(rdram, 0x800E09B4 + 2 * style), ruh(rdram, 0x800E08D4 + 2 * style)));
    f.call(func_800D4070, {kStageStartM1, stage_start_fbits(-120.0f), stage_start_fbits(-70.0f), 0});
    ww(rdram, kStageStartSecondModel, stage_start_load_model(f, rdram, 150, 48));
    // One marker per finished block: level 12 gives 2, and a level below 5 gives none.
    const uint32_t blocks = static_cast<uint32_t>(rh(rdram, kRoundLevel) / 5);
    for (uint32_t i = 0; i < blocks && i < 7; ++i) {
        ww(rdram, kMarkers + 4 * i, stage_start_load_model(f, rdram, ruh(rdram, 0x800E09D4 + 2 * i), ruh(rdram, 0x800E09E4 + 2 * i)));
        // The second set replaces the first in BlockScene::markers once the block model has ended,
        // which happens just with an overlay requested.
        if (overlay_requested(rdram)) {
            ww(rdram, kSecondMarkers + 4 * i,
               stage_start_load_model(f, rdram, ruh(rdram, 0x800E09C4 + 2 * i), ruh(rdram, 0x800E09E4 + 2 * i)));
        }
    }
    wh(rdram, kStageStartScenePart, 0);
    // In mode 5 the phase is no cursor but a countdown, which BlockScene::fading uses up after the
    // fade.
    wh(rdram, kScreenPhase, 4);
    wh(rdram, kScreenConfirmed, 0);
    start_track(f, rdram, kStageStartScenePlayer, ruh(rdram, 0x800E0A88 + 2 * b), false);
}

void first_frame_player(Frame& f, uint8_t* rdram) {
    ww(rdram, 0x800E125C, 0);
    // Cleared first because a character may have no second model; later code takes 0 as none.
    ww(rdram, kStageStartSecondModel, 0);
    if (overlay_requested(rdram)) ww(rdram, kOverlayModel, stage_start_load_model(f, rdram, 226, 91));
    const uint32_t c = stage_start_character(rdram);
    ww(rdram, kStageStartMainModel, stage_start_load_model(f, rdram, ruh(rdram, 0x800E0934 + 2 * c), ruh(rdram, 0x800E08D4 + 2 * c)));
    const uint32_t second = ruh(rdram, 0x800E0954 + 2 * c);
    if (second != 0) ww(rdram, kStageStartSecondModel, stage_start_load_model(f, rdram, second, ruh(rdram, 0x800E08D4 + 2 * c)));
    for (uint32_t word : {kStageStartMainModel, kStageStartSecondModel}) {
        if (ruw(rdram, word) != 0) wb(rdram, ruw(rdram, word) + 0x3A, 1);
    }
    wf(rdram, ruw(rdram, kStageStartMainModel) + 0x28, 1.0f);
    ww(rdram, ruw(rdram, kStageStartMainModel) + 0x2C, ruw(rdram, 0x800EDC74));
    start_track(f, rdram, kStageStartScenePlayer, ruh(rdram, 0x800E0A48 + 2 * c), false);
    if (overlay_requested(rdram)) start_track(f, rdram, kOverlayPlayer, 322, false);
}

void stage_start_first_frame(Frame& f, uint8_t* rdram) {
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    if (stage_start_mode(rdram) == 5) {
        first_frame_block(f, rdram);
    } else {
        first_frame_player(f, rdram);
    }
    wh(rdram, kStageStartModelDone, 0);
    ww(rdram, kStageStartChoiceMade, 0);
    if (overlay_requested(rdram)) {
        f.call(func_8003FC6C, {40, 20, 60, 0}, {0, 0, 0, 0, 0});
    } else {
        f.call(func_8003FC6C, {10, 70, 30, 0}, {0, 0, 0, 0, 0});
    }
}

// Returns true when the call reports the end of the model's run. Callers that want it to repeat
// then set the word at +0x24 back to 0.
bool stage_start_draw(Frame& f, uint32_t model, uint32_t step, uint32_t a2, uint32_t a3) {
    return f.call(func_8002D93C, {model, step, a2, a3}) != 0;
}

void choose(Frame& f, uint8_t* rdram) {
    f.call(func_8007ADF8, {kStageStartScenePlayer});
    f.call(func_8007ADF8, {kOverlayPlayer});
    // Without this the automatic choice would call choose again in the following frames, while the
    // screen goes out.
    ww(rdram, kStageStartChoiceMade, 1);
    f.call(func_8007AEE0, {0x8010B358});
    screen_effect(f, 3);
    const int16_t choice = rh(rdram, kScreenPhase);
    if (choice == 0 && stage_start_mode(rdram) == 6) {
        // Going on in mode 6 either moves to the next stage, with the step and attempts back at 0
        // and its scene first (phase 100), or returns to the inner screen for the same stage.
        const bool scene = rh(rdram, kScenePending) != 0;
        if (scene) {
            ww(rdram, kStageAttempts, 0);
            wh(rdram, kRoundLevelKept, 0);
            wh(rdram, kRoundLevel, 0);
            wh(rdram, kStage, stage(rdram) + 1);
            ww(rdram, kFrameSerial, 0);
            ww(rdram, kPlaySteps, 0);
        }
        wh(rdram, kScreenPhase, scene ? 100 : 0);
        wh(rdram, kInnerScreenPhase, 0);
        set_screen_clocks(rdram, 0);
    } else if (choice == 0) {
        ww(rdram, ruw(rdram, kStageStartMainModel) + 0x2C, ruw(rdram, 0x800EDCE8));
        if (ruw(rdram, kStageStartSecondModel) != 0) ww(rdram, ruw(rdram, kStageStartSecondModel) + 0x2C, ruw(rdram, 0x800EDCEC));
    } else {
        set_screen_clocks(rdram, 0);
        return_to_menu(rdram);
        const int16_t m = stage_start_mode(rdram);
        if (m == 1 || m == 2 || m == 5) {
            // If the ranking takes the result, its page opens and this returns without the black
            // or phase -1. func_8005907C sets -1 when the page closes.
            if (offer_to_ranking(f, rdram, ruw(rdram, 0x80112D18))) {
                wh(rdram, kTextScreenPhase, m == 1 ? 0 : m == 2 ? 3 : 1);
                ww(rdram, 0x800E0760, 1200);
                return;
            }
        }
        wh(rdram, kScreenPhase, -1);
    }
    leave_through_black(f);
}

void stage_start_body(Frame& f, uint8_t* rdram, uint32_t d) {
    if (rw(rdram, kScreenClock) < 30) return;
    if (rh(rdram, kTransitionState) == 0) {
        // Once the screen is out, going on with a scene pending leads to phase 100; quitting or
        // having no scene ends with -1.
        const bool scene = rh(rdram, kScenePending) != 0 && rh(rdram, kScreenPhase) == 0;
        wh(rdram, kScreenPhase, scene ? 100 : -1);
        set_screen_clocks(rdram, 0);
        return;
    }
    const uint32_t level = text_fade_step(rdram);
    if (level == 0) return;
    if (overlay_requested(rdram)) {
        const uint32_t overlay = ruw(rdram, kOverlayModel);
        // The overlay repeats: its track is called for at the start of a run, and at the end of a
        // run the model goes back to 0 and the track is handled again.
        if (ruw(rdram, overlay + 0x24) == 0) f.call(func_8007ACFC, {kOverlayPlayer});
        if (stage_start_draw(f, overlay, d, 0, 0)) {
            ww(rdram, overlay + 0x24, 0);
            f.call(func_8007B038, {kOverlayPlayer});
        }
    }
    f.call(func_800335F0, {kDisplayListHead});
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t text = ruw(rdram, 0x800E11B4 + 4 * i);
        const int32_t x = 130 - 5 * static_cast<int32_t>(i) - f.call(func_800388BC, {text});
        const bool lit = static_cast<int32_t>(i) == rh(rdram, kScreenPhase);
        f.call(func_80038478, {kDisplayListHead, static_cast<uint32_t>(x), 100 + 18 * i, text},
               {lit ? 255u : 230u, lit ? 255u : 97u, lit ? 255u : 30u, lit ? rub(rdram, kPulseAlpha) : level});
    }
    f.call(func_800338B0, {kDisplayListHead});
    const uint32_t c = stage_start_character(rdram);
    const uint32_t k = ruw(rdram, 0x800E0BD8 + 4 * c);
    f.call(func_800D4510, {kStageStartM1, k, k, k});
    f.call(func_800D4320, {kStageStartM2, stage_start_fbits(9.0f), 0, stage_start_fbits(1.0f)}, {0});
    // M2 serves as scratch space up to here. It has to be combined into M1 before the next call
    // overwrites it with the character's translation.
    f.call(func_800D41B0, {kStageStartM2, kStageStartM1, kStageStartM1});
    f.call(func_800D4070, {kStageStartM2, ruw(rdram, 0x800E0BF4 + 4 * c), ruw(rdram, 0x800E0C10 + 4 * c), 0});
    f.call(func_800D4510, {kStageStartM3, stage_start_fbits(-1.0f), stage_start_fbits(1.0f), stage_start_fbits(1.0f)});
    f.call(func_800D41B0, {kStageStartM2, kStageStartM3, kStageStartM2});
    const uint32_t main = ruw(rdram, kStageStartMainModel), second = ruw(rdram, kStageStartSecondModel);
    if (rh(rdram, kStageStartModelDone) == 0) {
        f.call(func_8007ACFC, {kStageStartScenePlayer});
        // The model is drawn but stands still until the track has started, so that movement and
        // sound begin together.
        const uint32_t step = rub(rdram, kScenePlayerStarted) != 0 ? d : 0;
        if (stage_start_draw(f, main, step, kStageStartM1, kStageStartM2)) {
            // The second model takes over from the main one in the next frame and continues with
            // its value at +0x28.
            if (second != 0) ww(rdram, second + 0x28, ruw(rdram, main + 0x28));
            wh(rdram, kStageStartModelDone, 1);
        }
    } else if (second != 0 && stage_start_draw(f, second, d, kStageStartM1, kStageStartM2)) {
        ww(rdram, second + 0x24, 0);
    }
    if (rw(rdram, kScreenClock) < 75) return;
    const uint32_t buttons = ruw(rdram, kButtonsPressed);
    // Buttons count just in transition state 1, so a choice can't be changed while the screen goes
    // out.
    const bool shown = rh(rdram, kTransitionState) == 1;
    if ((buttons & 0x0C00) && shown) {
        ww(rdram, kStageStartChoiceMade, 1);
        screen_effect(f, 2);
        wh(rdram, kScreenPhase, rh(rdram, kScreenPhase) ^ 1);
    }
    // With the byte at 0x800E07E4 set, the current choice is taken by itself once the main model
    // has ended, unless the player has already moved the cursor.
    const bool automatic = rub(rdram, 0x800E07E4) != 0 && rh(rdram, kStageStartModelDone) != 0 && rw(rdram, kStageStartChoiceMade) == 0;
    if (((buttons & 0xB000) && shown) || automatic) choose(f, rdram);
}

// The mode-5 timed scene: the block model, its markers and the player's model, then the black.
class BlockScene {
public:
    BlockScene(Frame& f, uint8_t* rdram, uint32_t d) : f_(f), rdram_(rdram), d_(d) {}

    void run() {
        const int32_t clock = rw(rdram_, kScreenClock);
        if (clock < 150) f_.call(func_80039854, {ruw(rdram_, kSnapshotBuffer)});
        const uint32_t backdrop = ruw(rdram_, kStageStartSecondModel);
        stage_start_draw(f_, backdrop, d_, 0, 0);
        f_.call(func_8006FE64, {0, 0, 319, 239});
        const uint32_t point = ruw(rdram_, backdrop + 0x14);
        const double px = rf(rdram_, point + 0xA8), py = rf(rdram_, point + 0xAC), pz = rf(rdram_, point + 0xB0);
        // M4 places the markers and M3 the player's model, both from the same point of the
        // backdrop. A px of 20 gives (40 + 20) / 12 = 5.
        translation(kStageStartM4, (40.0 + px) / 12.0, (py + stage_start_rd(rdram_, 0x800EDCA0)) / 12.0, (pz + stage_start_rd(rdram_, 0x800EDCA8)) / 12.0);
        // Runs before the part is tested, because the markers can start the fade within this
        // frame.
        markers(clock);
        translation(kStageStartM3, (40.0 + px) / stage_start_rd(rdram_, 0x800EDCB0), (py + stage_start_rd(rdram_, 0x800EDCB8)) / stage_start_rd(rdram_, 0x800EDCC0),
                    (pz + stage_start_rd(rdram_, 0x800EDCC8)) / stage_start_rd(rdram_, 0x800EDCD0));
        if (rh(rdram_, kStageStartScenePart) == 0) {
            playing(clock);
        } else {
            fading(clock);
        }
        if (rh(rdram_, kScreenPhase) < 0) finish();
    }

private:
    void translation(uint32_t m, double x, double y, double z) {
        f_.call(func_800D4070, {m, stage_start_fbits(static_cast<float>(x)), stage_start_fbits(static_cast<float>(y)), stage_start_fbits(static_cast<float>(z))});
    }
    void player_model() {
        f_.call(func_8006FE64, {0, 0, 319, 239});
        const uint32_t player = ruw(rdram_, kOverlayModel);
        if (stage_start_draw(f_, player, d_, kStageStartM3, kStageStartM1)) ww(rdram_, player + 0x24, 0);
    }
    // The markers of the finished blocks; they also decide when the scene may end.
    void markers(int32_t clock) {
        const int32_t k = rh(rdram_, kRoundLevel) / 5;
        const bool deciding = rh(rdram_, kStageStartScenePart) == 0 && k != 0;
        // Assumes that all markers are done; a marker still running or just restarted takes this
        // back to 0 below. If none does, the stored clock starts the fade.
        if (deciding) wh(rdram_, kStageStartScenePart, clock);
        for (int32_t i = 0; i < k && i < 7; ++i) {
            const uint32_t slot = kMarkers + 4 * static_cast<uint32_t>(i);
            const uint32_t model = ruw(rdram_, slot);
            // A cleared slot is a marker that has finished both runs, so it no longer holds up the
            // end.
            if (model == 0) continue;
            if (!stage_start_draw(f_, model, d_, kStageStartM4, 0)) {
                if (deciding) wh(rdram_, kStageStartScenePart, 0);
                continue;
            }
            const uint32_t second = ruw(rdram_, kSecondMarkers + 4 * static_cast<uint32_t>(i));
            // The second marker has ended its run. Its slot is cleared and the part is left as it
            // is, so this marker counts as done.
            if (model == second) {
                ww(rdram_, slot, 0);
                continue;
            }
            // The swap waits for the end of the first marker's run, so it never breaks off in the
            // middle. The new model starts from 0 and must still play.
            if (rh(rdram_, kScreenConfirmed) != 0) {
                ww(rdram_, slot, second);
                if (deciding) screen_effect(f_, 9);
            }
            if (ruw(rdram_, slot) != 0) ww(rdram_, ruw(rdram_, slot) + 0x24, 0);
            if (deciding) wh(rdram_, kStageStartScenePart, 0);
        }
    }
    void playing(int32_t clock) {
        f_.call(func_8007ACFC, {kStageStartScenePlayer});
        const uint32_t block = ruw(rdram_, kStageStartMainModel);
        const bool ended = stage_start_draw(f_, block, d_, 0, 0);
        // A press can cut the scene short after clock 30, but not with an overlay requested.
        const bool skipped = clock > 30 && !overlay_requested(rdram_) && (ruw(rdram_, kButtonsPressed) & 0xB000) != 0;
        if (ended || ruw(rdram_, block + 0x24) > 450 || skipped) {
            f_.call(func_8007ADF8, {kStageStartScenePlayer});
            // Without an overlay the fade starts right here. With one, this just allows the
            // markers to swap, and the fade waits for them.
            if (!overlay_requested(rdram_)) {
                wh(rdram_, kStageStartScenePart, clock);
            } else {
                wh(rdram_, kScreenConfirmed, 1);
            }
        }
        player_model();
    }
    void fading(int32_t clock) {
        const int32_t e = clock - rh(rdram_, kStageStartScenePart);
        if (e < 30) {
            stage_start_draw(f_, ruw(rdram_, kStageStartMainModel), d_, 0, 0);
            player_model();
            // The black grows over 30 clock units: e = 15 gives 255 * 15 / 30 = 127.
            f_.call(func_8006FA28, {0, 0, 319, 239}, {0, 0, 0, static_cast<uint32_t>(255 * e / 30)});
            return;
        }
        // The phase counts down from 4 and ends the fifth frame after the fade, as in the game.
        if (rh(rdram_, kScreenPhase) < 0) {
            set_screen_clocks(rdram_, 0);
            wh(rdram_, kBlockFlag, 1);
        }
        // The five frames write 3, 2, 1, 0 and -1; run sees the -1 in the same frame and calls
        // finish.
        wh(rdram_, kScreenPhase, rh(rdram_, kScreenPhase) - 1);
        f_.call(func_8006FA28, {0, 0, 319, 239}, {0, 0, 0, 255});
    }
    void finish() {
        // Nothing follows without a pending scene or on the last stage: if the call returns 4,
        // stage 3 ends here.
        if (rh(rdram_, kScenePending) == 0 || stage(rdram_) >= f_.call(func_80089C40) - 1) {
            wh(rdram_, kScreenPhase, -1);
            return;
        }
        set_screen_clocks(rdram_, 0);
        wh(rdram_, kBlockFlag, 1);
        // Phase 0 lets course_ends take over in the next frame, by the same comparison; otherwise
        // the stage scene comes first.
        wh(rdram_, kScreenPhase, f_.call(func_80089D04) == stage(rdram_) + 1 ? 0 : 100);
    }

    Frame& f_;
    uint8_t* rdram_;
    uint32_t d_;
};

bool course_ends(Frame& f, uint8_t* rdram) {
    if (rh(rdram, kBlockFlag) == 0 || stage_start_mode(rdram) == 7) return false;
    // Steps count from 0, so with 8 steps the course can end from level 7 on.
    if (rh(rdram, kRoundLevel) < f.call(func_80089C9C) - 1) return false;
    return f.call(func_80089D04) == stage(rdram) + 1 || (stage_start_mode(rdram) != 5 && f.call(func_80089C40) == stage(rdram) + 1);
}

}  // namespace

// The stage start, once per frame while overlay_state is 2.
void func_8005907C(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    // The screens are tried in a fixed order: ranking page, stage scene, inner screen, course end,
    // then this screen's own frame. Each branch returns, so one of them runs per call.
    if (rh(rdram, kTextScreenPhase) >= 0) {
        f.call(func_8005C978);
        // The page has just closed itself in the call above. On the last stage the game also goes
        // back to the menu.
        if (rh(rdram, kTextScreenPhase) < 0) {
            if (stage(rdram) >= f.call(func_80089C40) - 1) return_to_menu(rdram);
            wh(rdram, kScreenPhase, -1);
            set_screen_clocks(rdram, 0);
        }
        return;
    }
    if (rh(rdram, kScreenPhase) == 100) {
        f.call(func_80063F1C);
        // The scene ended while an inner screen is open, so the phase returns to 0 and the inner
        // screen gets the next call.
        if (rh(rdram, kScreenPhase) == -1 && rh(rdram, kInnerScreenPhase) >= 0) wh(rdram, kScreenPhase, 0);
        return;
    }
    if (rh(rdram, kInnerScreenPhase) >= 0) {
        f.call(func_80050BFC);
        return;
    }
    if (course_ends(f, rdram)) {
        f.call(func_80057128);
        // The course end is over, and the stage scene follows it. In mode 6 the inner screen is
        // opened too, and it waits until that scene ends.
        if (rh(rdram, kScreenPhase) < 0) {
            wh(rdram, kScreenPhase, 100);
            wh(rdram, kMenuChoice, -1);
            if (stage_start_mode(rdram) == 6) wh(rdram, kInnerScreenPhase, 0);
            set_screen_clocks(rdram, 0);
        }
        return;
    }
    if (rw(rdram, kScreenClock) == 0) stage_start_first_frame(f, rdram);
    const uint32_t d = static_cast<uint32_t>(sample_screen_clock(rdram));
    if (stage_start_mode(rdram) == 5) {
        // The object lives for one frame; what must last between frames is kept in guest memory.
        BlockScene(f, rdram, d).run();
        return;
    }
    f.call(func_8003B800);
    stage_start_body(f, rdram, d);
}
