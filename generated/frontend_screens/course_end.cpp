// The course end after a course's last stage: an animated scene faded in and out through black
// (no screen transition), then the credits roll in aux_screen_phase, then the ranking offer with
// its page. One call per frame while the stage start screen or the dispatcher runs it.
#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Holds 1 for the finished-course scene and 0 for the scene of a single character; it decides
// whether a second part follows and what is cleared at the end.
constexpr uint32_t kSceneKind = 0x800E14AC;
constexpr uint32_t kCourseEndPregamePhase = 0x800E1234;
constexpr uint32_t kCourseEndTextures = 0x800E12B0;  // up to 10 words
constexpr uint32_t kCourseEndMainModel = 0x800E1264;
constexpr uint32_t kCourseEndSecondModel = 0x800E1268;
constexpr uint32_t kCourseEndScenePlayer = 0x80108828;
constexpr uint32_t kSceneMusicStarted = 0x80109DBC;
// The black fade: its alpha is kept in the text-fade target; 0x800E11FC says the scene ended.
constexpr uint32_t kBlack = 0x800E11FA;
constexpr uint32_t kSceneEnded = 0x800E11FC;

uint32_t course_end_character(const uint8_t* rdram) { return rub(rdram, kPlayerStyles + ruw(rdram, kPlayer1Slot)); }

void play(Frame& f, uint32_t track, uint32_t player) { f.call(func_8007F720, {track, player}); }

void front_track(Frame& f, uint32_t track, uint32_t sequence) {
    play(f, track, kFrontMusicPlayer);
    f.call(func_80079B80, {sequence, kFrontMusicPlayer});
    f.call(func_8007ACFC, {kFrontMusicPlayer});
}

// The scene of the last stage of a run, or of a finished course.
void course_end_first_frame(Frame& f, uint8_t* rdram) {
    // Rewinds the heap to its mark and drains the frames before the loads below reuse that space.
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    // Either test is enough: the stage has reached the first call's result less one, or the second
    // call returns 127. The second call is made only when the stage test fails.
    const bool finished = rh(rdram, kStage) >= f.call(func_80089C40) - 1 || f.call(func_80065EDC) == 127;
    wh(rdram, kSceneKind, finished ? 1 : 0);
    if (!finished) {
        const uint32_t c = course_end_character(rdram);
        f.call(func_800660B8, {1});
        const uint32_t course_end_scene = load_scene(f, ruh(rdram, 0x800E0974 + 2 * c));
        const uint32_t texture_tables[3] = {0x800E08D4, 0x800E08E4, 0x800E0A14};
        // The tables hold halfwords, hence the 2 * c. Three texture sets are loaded for every
        // character, but only c == 1 passes all three to its models.
        for (uint32_t k = 0; k < 3; ++k) ww(rdram, kCourseEndTextures + 4 * k, load_textures(f, ruh(rdram, texture_tables[k] + 2 * c)));
        const uint32_t count = c == 1 ? 3 : 2;
        ww(rdram, kCourseEndMainModel, relocate_model(f, rdram, course_end_scene, kCourseEndTextures, count));
        if (c == 0) wb(rdram, ruw(rdram, kCourseEndMainModel) + 0x48, 0);
        // Character 1 has no second model; the others relocate theirs against the same texture
        // list as the main one.
        if (c != 1) ww(rdram, kCourseEndSecondModel, relocate_model(f, rdram, load_scene(f, ruh(rdram, 0x800E0A04 + 2 * c)), kCourseEndTextures, count));
        if (c == 6) {
            front_track(f, 0x122, 0x4FFF);
        } else {
            front_track(f, ruh(rdram, 0x800E94B8), 0x3FFF);
        }
        // A zero entry means that this character has no second track.
        const uint32_t second_track = ruh(rdram, 0x800E0A78 + 2 * c);
        if (second_track != 0) play(f, second_track, kCourseEndScenePlayer);
    } else {
        f.call(func_8006EAD8, {0x15000, 0});
        // The finished scene starts from the bottom of the heap, replacing the rewind to the mark
        // made above.
        ww(rdram, kHeapTop, ruw(rdram, kHeapStart));
        front_track(f, ruh(rdram, 0x800E94B8), 0x3FFF);
        const uint32_t course_end_scene = load_scene(f, 0x105);
        const uint32_t textures[10] = {0x6D, 0, 1, 0x31, 3, 4, 5, 6, 0x2F, 0x3D};
        for (uint32_t k = 0; k < 10; ++k) ww(rdram, kCourseEndTextures + 4 * k, load_textures(f, textures[k]));
        ww(rdram, kCourseEndMainModel, relocate_model(f, rdram, course_end_scene, kCourseEndTextures, 10));
        f.call(func_8007AF98, {0x8010B358});
        play(f, 0x135, kCourseEndScenePlayer);
        // Phase 0 lets a second part follow and 1 rules it out. If the call returns 8, stage 6
        // stores 1 and stage 7 stores 0.
        wh(rdram, kScreenPhase, rh(rdram, kStage) < f.call(func_80089D60) - 1 ? 1 : 0);
    }
    // Starts fully black, so the scene fades in from there. The clocks are then set to 1, because
    // a clock of 0 would send the caller through this setup again.
    wh(rdram, kBlack, 255);
    wh(rdram, kSceneEnded, 0);
    set_screen_clocks(rdram, 1);
}

// Draws the black at its current alpha, advances the models by n, then moves the alpha: down while
// the scene runs, up once it has ended. With n = 1 the fade from 255 to 0 takes 16 calls.
void course_end_scene(Frame& f, uint8_t* rdram, int32_t n) {
    const int16_t black = rh(rdram, kBlack);
    if (black != 0) f.call(func_8006FA28, {0, 0, 319, 239}, {0, 0, 0, static_cast<uint32_t>(black)});
    // Until the music flag is set the models get a step of 0, which ties the start of the
    // animation to the music.
    const uint32_t step = rub(rdram, kSceneMusicStarted) == 0 ? 0 : static_cast<uint32_t>(n);
    const uint32_t second = ruw(rdram, kCourseEndSecondModel);
    if (second != 0) f.call(func_8002D93C, {second, step, 0, 0});
    // Only the main model's result ends the scene; the second model's is ignored.
    const bool ended = f.call(func_8002D93C, {ruw(rdram, kCourseEndMainModel), step, 0, 0}) != 0;
    f.call(func_8006FE64, {0, 0, 319, 239});
    if (rh(rdram, kSceneEnded) == 0 && !ended) {
        wh(rdram, kBlack, black - 16 * n < 0 ? 0 : black - 16 * n);
        return;
    }
    // Setting the phase to 1 makes this branch run once. kSceneEnded stays 0, so the new model
    // plays until it ends too, and only then does the fade out begin.
    if (rh(rdram, kSceneEnded) == 0 && rh(rdram, kSceneKind) == 1 && rh(rdram, kScreenPhase) == 0) {
        // The finished course's second part.
        wh(rdram, kScreenPhase, 1);
        drain_frames(f, rdram);
        ww(rdram, kHeapTop, ruw(rdram, kHeapStart));
        const uint32_t file = load_scene(f, 0x12F);
        ww(rdram, kCourseEndTextures, load_textures(f, 0x7A));
        ww(rdram, kCourseEndMainModel, relocate_model(f, rdram, file, kCourseEndTextures, 1));
        play(f, 0x141, kCourseEndScenePlayer);
        return;
    }
    // Latches the end, so later calls keep darkening whatever the model call returns.
    wh(rdram, kSceneEnded, 1);
    // From 0 with n = 1 the alpha reaches 240 after 15 calls; the next gives 256, which is held at
    // 255 and falls through to the handover.
    const int32_t darker = black + 16 * n;
    if (darker < 255) {
        wh(rdram, kBlack, darker);
        return;
    }
    wh(rdram, kBlack, 255);
    if (rh(rdram, kSceneKind) == 1) {
        wh(rdram, 0x800DFD5C, 0);
        ww(rdram, kCurrentEffectBank, 0);
    }
    // An aux phase of 0 sends the next call to the credits branch instead of the scene.
    set_screen_clocks(rdram, 0);
    wh(rdram, kAuxScreenPhase, 0);
}

// After the credits: the ranking offer of the finished run.
void after_credits(Frame& f, uint8_t* rdram) {
    wh(rdram, kAuxScreenPhase, -1);
    set_screen_clocks(rdram, 0);
    // This pair also steps the stage back by one when it equals the call's result. Mode 6 is not
    // among the modes below, so no ranking offer follows.
    if (rh(rdram, kPlayerCount) == 2 && rh(rdram, kGameMode) == 6) {
        if (f.call(func_80089D04) == rh(rdram, kStage)) wh(rdram, kStage, rh(rdram, kStage) - 1);
        wh(rdram, kScreenPhase, -1);
        wh(rdram, kCourseEndPregamePhase, -1);
    }
    const int16_t mode = rh(rdram, kGameMode);
    if (rh(rdram, kStage) >= f.call(func_80089D60) - 1 && (mode == 1 || mode == 2 || mode == 4 || mode == 5)) {
        // Mode 4 ranks a different word, divided by 60 with the remainder dropped: 7259 gives 120.
        const uint32_t value = mode == 4 ? static_cast<uint32_t>(rw(rdram, 0x80112D2C) / 60) : ruw(rdram, 0x80112D18);
        if (offer_to_ranking(f, rdram, value)) {
            // Picks the page by mode: 1 gives 0, 2 gives 3, 4 gives 2 and 5 gives 1. A phase of 0
            // or more is also what makes func_80057128 run the ranking page.
            wh(rdram, kTextScreenPhase, mode == 1 ? 0 : mode == 2 ? 3 : mode == 4 ? 2 : 1);
            ww(rdram, 0x800E0760, 1200);
        }
    }
    wh(rdram, kScreenPhase, -1);
    wh(rdram, kCourseEndPregamePhase, -1);
}

}  // namespace

// The course end, once per frame while its caller runs it.
void func_80057128(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    // The order of the branches sets the sequence: the ranking page needs the credits phase at -1,
    // running credits come next, and the scene plays only when neither applies.
    if (rh(rdram, kAuxScreenPhase) == -1 && rh(rdram, kTextScreenPhase) >= 0) {
        f.call(func_8006EC00);
        f.call(func_8005C978);
        // Read again after the call, since the page reports its end by making the phase negative.
        if (rh(rdram, kTextScreenPhase) < 0) {
            return_to_menu(rdram);
            wh(rdram, kScreenPhase, -1);
            wh(rdram, kCourseEndPregamePhase, -1);
            set_screen_clocks(rdram, 0);
        }
        return;
    }
    if (rh(rdram, kAuxScreenPhase) >= 0) {
        f.call(func_8006EC00);
        f.call(func_80048000);
        if (rh(rdram, kAuxScreenPhase) < 0) after_credits(f, rdram);
        return;
    }
    if (rw(rdram, kScreenClock) == 0) course_end_first_frame(f, rdram);
    course_end_scene(f, rdram, sample_screen_clock(rdram));
}
