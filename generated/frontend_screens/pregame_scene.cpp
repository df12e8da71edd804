// The pre-game scene of a mode-5 game: a sequence of models (the player's style, four picked at
// random, the style's own scene) over a looping one, seven lines of text revealed letter by
// letter, a skip, and a fade to black that closes every menu. No transition, backdrop or fade
// of its own texts. One call per frame while pregame_screen_phase is not negative.
#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

constexpr uint32_t kLetterOffset = 0x48;  // a one-character text in the frame
constexpr uint32_t kPregameSceneStep = 0x800E123E;
constexpr uint32_t kLine = 0x800E1240;
constexpr uint32_t kPregameSceneShown = 0x800E1242;
constexpr uint32_t kRevealed = 0x800E1244;
constexpr uint32_t kFadeStart = 0x800E1214;
// The order matters: the style's model is given all nine words, while the first and the picked
// models start at word 1 and take the eight shared ones.
constexpr uint32_t kPregameSceneTextures = 0x801028F0;  // 9 words: the style's, then 8 shared
constexpr uint32_t kPregameSceneFirstModel = 0x800E1264;
constexpr uint32_t kPickedModels = 0x800E1280;
constexpr uint32_t kStyleModel = 0x800E127C;
constexpr uint32_t kLoopModel = 0x800E1268;
constexpr uint32_t kPregameScenePlayerStyle = 0x80113322;

void pregame_scene_first_frame(Frame& f, uint8_t* rdram) {
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    const uint32_t c = rub(rdram, kPregameScenePlayerStyle);
    ww(rdram, 0x800E1258, load_scene(f, 234));
    ww(rdram, 0x800E1270, load_scene(f, ruh(rdram, 0x800E09A4 + 2 * c)));
    ww(rdram, kPregameSceneTextures, load_textures(f, ruh(rdram, 0x800E08D4 + 2 * c)));
    for (uint32_t i = 1; i <= 8; ++i) ww(rdram, kPregameSceneTextures + 4 * i, load_textures(f, ruh(rdram, 0x800E0A34 + 2 * i)));
    ww(rdram, kPregameSceneFirstModel, relocate_model(f, rdram, ruw(rdram, 0x800E1258), kPregameSceneTextures + 4, 8));
    for (uint32_t i = 0; i < 4; ++i) {
        // Gives an index from 0 to 6. The four draws are independent, so the same scene can come
        // up more than once.
        const uint32_t r = (static_cast<uint32_t>(f.call(func_80081E90, {7})) & 0xFFFF) % 7;
        ww(rdram, 0x800E125C, load_scene(f, ruh(rdram, 0x800E0994 + 2 * r)));
        ww(rdram, kPickedModels + 4 * i, relocate_model(f, rdram, ruw(rdram, 0x800E125C), kPregameSceneTextures + 4, 8));
    }
    ww(rdram, kStyleModel, relocate_model(f, rdram, ruw(rdram, 0x800E1270), kPregameSceneTextures, 9));
    // This word held scene 234 until its model was built above, so the reuse has to stay after
    // that call.
    ww(rdram, 0x800E1258, load_scene(f, 292));
    ww(rdram, 0x800E1260, load_textures(f, 111));
    ww(rdram, kLoopModel, relocate_model(f, rdram, ruw(rdram, 0x800E1258), 0x800E1260, 1));
    wf(rdram, ruw(rdram, kLoopModel) + 0x28, 1.0f);
    for (uint32_t a : {kScreenConfirmed, kPregameSceneStep, kLine, kPregameSceneShown, kRevealed}) wh(rdram, a, 0);
    // The clocks start at 1 because clock 0 would run this whole set-up again on the next frame.
    set_screen_clocks(rdram, 1);
}

bool pregame_scene_draw(Frame& f, uint32_t model, uint32_t step) { return f.call(func_8002D93C, {model, step, 0, 0}) != 0; }

// Callers first check that kScreenConfirmed is 0; a second call would move the start time and set
// the fade back.
void pregame_scene_start_fade(uint8_t* rdram) {
    wh(rdram, kScreenConfirmed, 1);
    ww(rdram, kFadeStart, rw(rdram, kScreenClock));
}

void pregame_scene_models(Frame& f, uint8_t* rdram, uint32_t n) {
    const int16_t step = rh(rdram, kPregameSceneStep);
    if (step >= 0 && step <= 4) {
        // Steps 1 to 4 map to picked models 0 to 3: step 3 reads the word at kPickedModels + 8.
        const uint32_t word = step == 0 ? kPregameSceneFirstModel : kPickedModels + 4 * static_cast<uint32_t>(step - 1);
        if (pregame_scene_draw(f, ruw(rdram, word), n)) wh(rdram, kPregameSceneStep, step + 1);
    } else if (step == 5) {
        // The draw call stands first in the condition and the step stays at 5, so the last model
        // is still drawn during the fade. With the tests swapped it would vanish as soon as the
        // fade began.
        if (pregame_scene_draw(f, ruw(rdram, kStyleModel), n) && rh(rdram, kScreenConfirmed) == 0) pregame_scene_start_fade(rdram);
    }
    const uint32_t loop = ruw(rdram, kLoopModel);
    if (pregame_scene_draw(f, loop, n)) ww(rdram, loop + 0x24, 0);
}

void pregame_scene_text(Frame& f, uint8_t* rdram) {
    const int16_t line = rh(rdram, kLine);
    if (line >= 7) return;
    const uint32_t t = ruw(rdram, 0x800E14B0 + 4 * static_cast<uint32_t>(line));
    // Reveals one letter per frame. A space right after the new letter is passed in the same
    // frame, so "AB CD" takes four frames, not five. kRevealed does not count that space, and the
    // sound comes on every third letter.
    if (rub(rdram, t + ruh(rdram, kPregameSceneShown)) != 0) {
        wh(rdram, kPregameSceneShown, rh(rdram, kPregameSceneShown) + 1);
        wh(rdram, kRevealed, rh(rdram, kRevealed) + 1);
        if (rh(rdram, kRevealed) % 3 == 0) screen_effect(f, 11);
        if (rub(rdram, t + ruh(rdram, kPregameSceneShown)) == ' ') wh(rdram, kPregameSceneShown, rh(rdram, kPregameSceneShown) + 1);
        const uint32_t loop = ruw(rdram, kLoopModel);
        ww(rdram, loop + 0x2C, ruw(rdram, 0x800EDD4C));
    }
    f.call(func_800335F0, {kDisplayListHead});
    const uint32_t letter = f.sp() + kLetterOffset;
    int32_t x = 32, y = 32;
    // The line is drawn again from its start each frame, letter by letter through a two-byte text,
    // because x advances by the amount returned for each letter, and a newline goes 18 down and
    // back to x 32.
    for (int32_t k = 0; k < rh(rdram, kPregameSceneShown); ++k) {
        const uint32_t c = rub(rdram, t + static_cast<uint32_t>(k));
        if (c == 0) break;
        if (c == 10) {
            y += 18;
            x = 32;
            continue;
        }
        wb(rdram, letter, c);
        wb(rdram, letter + 1, 0);
        f.call(func_80038478, {kDisplayListHead, static_cast<uint32_t>(x), static_cast<uint32_t>(y), letter},
               {255, 255, 255, 255});
        x += f.call(func_800388BC, {letter});
    }
    f.call(func_800338B0, {kDisplayListHead});
    // The limit is compared with the screen clock, which runs across all the lines. Passing it
    // moves on even if letters are left, and the zeroed counters make the next line start from its
    // first letter.
    if (rh(rdram, 0x800E14CC + 4 * static_cast<uint32_t>(line)) < rw(rdram, kScreenClock)) {
        wh(rdram, kLine, line + 1);
        wh(rdram, kPregameSceneShown, 0);
        wh(rdram, kRevealed, 0);
    }
}

// The black fade; past full black every menu phase but 0x800E121E is cleared. The clocks are
// left as they are, as the game does.
void pregame_scene_fade(Frame& f, uint8_t* rdram) {
    // Black takes 30 ticks: 15 give 127 and 30 give 255. Tick 31 gives 263, which is cut to 255
    // and closes the menus.
    int32_t a = (rw(rdram, kScreenClock) - rw(rdram, kFadeStart)) * 255 / 30;
    if (a > 255) {
        a = 255;
        for (uint32_t phase = 0x800E121C; phase <= 0x800E1236; phase += 2) {
            if (phase != 0x800E121E) wh(rdram, phase, -1);
        }
    }
    f.call(func_8006FA28, {0, 0, 319, 239}, {0, 0, 0, static_cast<uint32_t>(a)});
}

}  // namespace

// The pre-game scene, once per frame while pregame_screen_phase is not negative.
void func_8006224C(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    if (rw(rdram, kScreenClock) == 0) pregame_scene_first_frame(f, rdram);
    const uint32_t n = static_cast<uint32_t>(sample_screen_clock(rdram));
    pregame_scene_models(f, rdram, n);
    pregame_scene_text(f, rdram);
    // A skip counts until a fade has begun. The fade is drawn last, over the models and the text.
    if ((ruw(rdram, kButtonsPressed) & 0xB000) && rh(rdram, kScreenConfirmed) == 0) pregame_scene_start_fade(rdram);
    if (rh(rdram, kScreenConfirmed) == 1) pregame_scene_fade(f, rdram);
}
