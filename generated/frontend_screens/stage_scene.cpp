// The stage scene between two stages: three animated parts with the stage's message in the
// message window; a press moves the looping middle part on, a second press leaves. One call per
// frame while screen_phase is 100 (run by the stage start screen).
#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Plays a scene in three parts, each a front and a back model drawn together, with a message over
// it and two music players beside it. The first frame picks models, message and music by stage and
// game mode. After that each frame advances the current part, draws the message and then reads
// input. The part number and kScreenConfirmed, both in guest memory, steer it: 0 is no press, 1
// lets the middle part move on, and 2 means leaving has begun. When the transition state reaches
// 0, the phase and clock are reset.
constexpr uint32_t kStageSceneScenePart = 0x800E123E;
constexpr uint32_t kStageSceneSceneFile = 0x800E1258;
constexpr uint32_t kStageSceneTextureList = 0x800E1260;
constexpr uint32_t kPart0 = 0x800E1264, kPart0Back = 0x800E1280;
constexpr uint32_t kPart1 = 0x800E1278, kPart1Back = 0x800E1284;
constexpr uint32_t kPart2 = 0x800E1268, kPart2Back = 0x800E1288;
constexpr uint32_t kStageSceneScenePlayer = 0x80108828;
constexpr uint32_t kStagePlayer = 0x80109DC0;
constexpr uint32_t kStageSceneDemoPlay = 0x80113323;

// The stage whose scene and message are shown: the previous one in the two-player mode 6.
uint32_t scene_stage(const uint8_t* rdram) {
    const int16_t stage = rh(rdram, kStage);
    // Mode 6 needs a stage of at least 1, since the result indexes tables: stage 3 shows scene 2,
    // but stage 0 would wrap to a huge index.
    return static_cast<uint32_t>(rh(rdram, kGameMode) == 6 ? stage - 1 : stage);
}

// Readies music player `player` (playing, no fade) and starts `track` on it.
void play_track(Frame& f, uint8_t* rdram, uint32_t player, uint32_t track) {
    // These bytes are set before the track is handed over. Callers rely on resume_both afterwards,
    // which makes the second call on both players.
    wb(rdram, player + 5505, 1);
    wb(rdram, player + 5524, 0);
    wh(rdram, player + 5500, 0);
    f.call(func_8007F720, {track, player});
}

void stage_scene_first_frame(Frame& f, uint8_t* rdram) {
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    // The request is cleared once served, so the music restarts only once for it. The level is
    // applied afterwards in either case.
    if (rh(rdram, kMusicRestartRequest) != 0) {
        start_front_music(f, rdram);
        wh(rdram, kMusicRestartRequest, 0);
    }
    f.call(func_80079B80, {static_cast<uint32_t>(static_cast<int32_t>(rh(rdram, kMusicLevel))), kFrontMusicPlayer});
    wh(rdram, kScreenConfirmed, 0);
    wh(rdram, 0x800E076C, 0);
    ww(rdram, 0x800E1014, load_entry(f, kFrontArchive, 194));
    f.call(func_80038284, {ruw(rdram, 0x800E1014)});
    ww(rdram, 0x80103374, load_entry(f, kFrontArchive, 202));
    ww(rdram, 0x80103388, load_entry(f, kFrontArchive, 166));

    const uint32_t s = scene_stage(rdram);
    // The three tables lie 20 bytes apart, ten halfwords each, and not in part order: the second
    // file loaded belongs to part 1 and comes from the last table.
    ww(rdram, kStageSceneSceneFile, load_scene(f, ruh(rdram, 0x800E0AC0 + 2 * s)));
    ww(rdram, 0x800E126C, load_scene(f, ruh(rdram, 0x800E0AE8 + 2 * s)));
    ww(rdram, 0x800E125C, load_scene(f, ruh(rdram, 0x800E0AD4 + 2 * s)));
    ww(rdram, kStageSceneTextureList, load_textures(f, 12));
    ww(rdram, kPart0, relocate_model(f, rdram, ruw(rdram, kStageSceneSceneFile), kStageSceneTextureList, 1));
    ww(rdram, kPart1, relocate_model(f, rdram, ruw(rdram, 0x800E126C), kStageSceneTextureList, 1));
    ww(rdram, kPart2, relocate_model(f, rdram, ruw(rdram, 0x800E125C), kStageSceneTextureList, 1));
    const uint32_t backs[3][2] = {{49, kPart0Back}, {50, kPart1Back}, {289, kPart2Back}};
    // The scene word is reused for each back model, so part 0 must have been relocated from it
    // before this loop. All six models share the one texture list.
    for (const auto& b : backs) {
        ww(rdram, kStageSceneSceneFile, load_scene(f, b[0]));
        ww(rdram, b[1], relocate_model(f, rdram, ruw(rdram, kStageSceneSceneFile), kStageSceneTextureList, 1));
    }

    wh(rdram, kStageSceneScenePart, 0);
    // A mode without a row in the table below keeps a zero message, and stage_scene_message then
    // draws nothing.
    for (uint32_t a : {kCurrentMessage, 0x8010395Cu, 0x80103960u}) ww(rdram, a, 0);
    const struct {
        int16_t mode;
        uint32_t table;
    } messages[] = {{5, 0x800E14FC}, {1, 0x800E150C}, {9, 0x800E1530}, {6, 0x800E1540}};
    for (const auto& m : messages) {
        if (rh(rdram, kGameMode) == m.mode) ww(rdram, kCurrentMessage, ruw(rdram, m.table + 4 * s));
    }
    play_track(f, rdram, kStageSceneScenePlayer, 312);
    play_track(f, rdram, kStagePlayer, ruh(rdram, 0x800E1550 + 2 * s));
    if (rh(rdram, kGameMode) == 3) wh(rdram, kGameMode, -1);
    f.call(func_8003FC6C, {88, 50, 64, 220}, {255, 0, 100, 80, 255});
}

// Advances the scene by one frame. An object is made for each call and keeps nothing between
// frames; the part number and the animation positions live in guest memory.
class Scene {
public:
    Scene(Frame& f, uint8_t* rdram, uint32_t step) : f_(f), rdram_(rdram), step_(step) {}

    // Draws a part's model without matrices; true at the end of its animation.
    bool draw(uint32_t word) { return f_.call(func_8002D93C, {ruw(rdram_, word), step_, 0, 0}) != 0; }
    // The same for a looping model, which starts again at its end.
    bool loop(uint32_t word) {
        if (!draw(word)) return false;
        ww(rdram_, ruw(rdram_, word) + 0x24, 0);
        return true;
    }
    void resume_both() {
        f_.call(func_8007ACFC, {kStageSceneScenePlayer});
        f_.call(func_8007ACFC, {kStagePlayer});
    }
    void copy_blend(uint32_t from, uint32_t to) {
        // The word at +0x28 is carried over from the model being left to the one that follows it.
        ww(rdram_, ruw(rdram_, to) + 0x28, ruw(rdram_, ruw(rdram_, from) + 0x28));
    }

    void run() {
        switch (rh(rdram_, kStageSceneScenePart)) {
        case 0:
            // Zero at +0x24 is a model's starting position, so the music is set going together
            // with the first drawn frame of part 0.
            if (ruw(rdram_, ruw(rdram_, kPart0) + 0x24) == 0) resume_both();
            draw(kPart0Back);
            // Only the front model's end moves the scene on; the result for the back model is
            // ignored.
            if (draw(kPart0)) wh(rdram_, kStageSceneScenePart, 1);
            break;
        case 1:
            loop(kPart1Back);
            // The loop call must stand first: it draws the model, and with the operands swapped
            // nothing would be drawn before a press. A press waits for the end of the current
            // round, so part 2 follows without a jump.
            if (loop(kPart1) && rh(rdram_, kScreenConfirmed) != 0) {
                wh(rdram_, kStageSceneScenePart, 2);
                copy_blend(kPart1, kPart2);
                copy_blend(kPart1Back, kPart2Back);
                play_track(f_, rdram_, kStageSceneScenePlayer, 311);
                play_track(f_, rdram_, kStagePlayer, 313);
                resume_both();
            }
            break;
        case 2:
            draw(kPart2Back);
            if (draw(kPart2)) {
                wh(rdram_, kStageSceneScenePart, 3);
                // Without a second press the scene starts leaving by itself here. At 2,
                // stage_scene_input has already done so, and the calls must not be repeated.
                if (rh(rdram_, kScreenConfirmed) != 2) {
                    f_.call(func_8003F8D8);
                    f_.call(func_8003FD78);
                    wh(rdram_, kScreenConfirmed, 2);
                }
            }
            break;
        default:
            break;
        }
    }

private:
    Frame& f_;
    uint8_t* rdram_;
    uint32_t step_;
};

void stage_scene_message(Frame& f, uint8_t* rdram, uint32_t level) {
    if (level == 0 || ruw(rdram, kCurrentMessage) == 0) return;
    // In mode 1 at stage 7 the message window gets 100 instead of 120 as its second value.
    const bool low = rh(rdram, kGameMode) == 1 && rh(rdram, kStage) == 7;
    f.call(func_800335F0, {kDisplayListHead});
    f.call(func_800743BC, {32, low ? 100u : 120u, 288, 210}, {level});
    f.call(func_800338B0, {kDisplayListHead});
}

void stage_scene_input(Frame& f, uint8_t* rdram) {
    // Presses are ignored before clock 90 and throughout part 0, so the opening part cannot be cut
    // short.
    if (rw(rdram, kScreenClock) < 90 || rh(rdram, kStageSceneScenePart) == 0) return;
    const bool pressed = (ruw(rdram, kButtonsPressed) & 0xB000) != 0;
    // The demonstration stands in for the first press only, from clock 301 on; the requirement of
    // 0 keeps it from giving the second.
    const bool demonstration = rub(rdram, kStageSceneDemoPlay) != 0 && rw(rdram, kScreenClock) >= 301 &&
                               rh(rdram, kScreenConfirmed) == 0;
    if (!pressed && !demonstration) return;
    const int16_t confirmed = rh(rdram, kScreenConfirmed);
    if (confirmed == 1) {
        // The order matches the four words read from 0x800EDE00, one for each model. The models of
        // part 0 are absent because input is refused during that part.
        const uint32_t models[4] = {kPart2, kPart1, kPart1Back, kPart2Back};
        for (uint32_t k = 0; k < 4; ++k) ww(rdram, ruw(rdram, models[k]) + 0x2C, ruw(rdram, 0x800EDE00 + 4 * k));
        f.call(func_8003F8D8);
        f.call(func_8003FD78);
        wh(rdram, kScreenConfirmed, 2);
    } else if (confirmed == 0) {
        wh(rdram, kScreenConfirmed, 1);
    }
}

}  // namespace

// The stage scene, once per frame while the stage start screen's phase is 100.
void func_80063F1C(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    if (rw(rdram, kScreenClock) == 0) stage_scene_first_frame(f, rdram);
    const int32_t step = sample_screen_clock(rdram);
    f.call(func_8003B800);
    if (rw(rdram, kScreenClock) < 60) return;
    // Checked before the scene is run, so no model is drawn once the players have been handed to
    // func_8007ADF8 and the phase has been reset.
    if (rh(rdram, kTransitionState) == 0) {
        f.call(func_8007ADF8, {kStageSceneScenePlayer});
        f.call(func_8007ADF8, {kStagePlayer});
        wh(rdram, kScreenPhase, -1);
        set_screen_clocks(rdram, 0);
        f.call(func_8007AEE0, {0x8010B358});
        return;
    }
    Scene(f, rdram, static_cast<uint32_t>(step)).run();
    stage_scene_message(f, rdram, text_fade_step(rdram));
    // Input comes last, so a press registered here reaches Scene::run in the next frame.
    stage_scene_input(f, rdram);
}
