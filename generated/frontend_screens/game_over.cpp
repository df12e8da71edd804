// The game over after a game has ended: the ranking offer with its page first, then the player's
// models with two or three choices (go on, back to the menu, a training game). One call per
// frame while the dispatcher runs it; screen_phase is the cursor.
#include <utility>

#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Holds the number of choices, 2 or 3, so the highest cursor value is one less.
constexpr uint32_t kLastChoice = 0x801026C0;
constexpr uint32_t kEndingScene = 0x801026C4;
constexpr uint32_t kGameOverChoiceMade = 0x800E0780;
constexpr uint32_t kGameOverModelDone = 0x800E11FE;
constexpr uint32_t kGameOverMainModel = 0x800E1264;
constexpr uint32_t kGameOverSecondModel = 0x800E1268;
constexpr uint32_t kGameOverTextures = 0x800E1260;
constexpr uint32_t kGameOverScenePlayer = 0x80108828;

int16_t game_over_mode(const uint8_t* rdram) { return rh(rdram, kGameMode); }

void offer_ranking(Frame& f, uint8_t* rdram) {
    // Only modes 1, 2 and 5 are offered a ranking. An accepted offer stores page 0, 3 or 1 for
    // them, and that non-negative phase makes func_80058100 run the page.
    const int16_t m = game_over_mode(rdram);
    if (m != 1 && m != 2 && m != 5) return;
    if (offer_to_ranking(f, rdram, ruw(rdram, 0x80112D18))) {
        wh(rdram, kTextScreenPhase, m == 1 ? 0 : m == 2 ? 3 : 1);
        ww(rdram, 0x800E0760, 1200);
    }
}

// The player's models: the game-over animation and the pose after it, by the player's style,
// or at the end of a block of mode 5 by the block. The tables pair like the win and after-win
// tables of the versus result.
void game_over_load_models(Frame& f, uint8_t* rdram) {
    const bool ending = rh(rdram, kEndingScene) != 0;
    const uint32_t style = rub(rdram, kPlayerStyles + ruw(rdram, kPlayer1Slot));
    // At the end of a block the index counts blocks of five levels and wraps after seven: level 4
    // gives 0, level 34 gives 6 and level 39 gives 0 again.
    const uint32_t index = ending ? static_cast<uint32_t>(rh(rdram, kRoundLevel) / 5 % 7) : style;
    ww(rdram, kGameOverTextures, load_textures(f, ruh(rdram, 0x800E08D4 + 2 * index)));
    ww(rdram, kGameOverMainModel, relocate_model(f, rdram, load_scene(f, ruh(rdram, 0x800E0924 + 2 * index)), kGameOverTextures, 1));
    const uint32_t second = ruh(rdram, 0x800E0944 + 2 * index);
    // A zero table entry means there is no pose model. The stored 0 is what the drawing and rate
    // code test before using the pointer.
    ww(rdram, kGameOverSecondModel, second != 0 ? relocate_model(f, rdram, load_scene(f, second), kGameOverTextures, 1) : 0);
    f.call(func_8007ADF8, {kGameOverScenePlayer});
    f.call(func_80079B80, {0x7FFF, kGameOverScenePlayer});
    f.call(func_8007F720, {ruh(rdram, (ending ? 0x800E0A68 : 0x800E0A58) + 2 * index), kGameOverScenePlayer});
}

void game_over_first_frame(Frame& f, uint8_t* rdram) {
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    wh(rdram, 0x800DFDFC, 1);
    ww(rdram, 0x800E1014, load_entry(f, kFrontArchive, 194));
    f.call(func_80038284, {ruw(rdram, 0x800E1014)});
    const int16_t m = game_over_mode(rdram);
    // Set in mode 5 on the last level of each block of five: 4, 9, 14 and so on. It must precede
    // the model loading, which reads it to choose the tables.
    wh(rdram, kEndingScene, m == 5 && rh(rdram, kRoundLevel) % 5 == 4 ? 1 : 0);
    game_over_load_models(f, rdram);
    wh(rdram, kGameOverModelDone, 0);
    // The third choice appears only when modes 1, 4 or 5 end at level 0 of stage 0.
    const bool very_first = (m == 1 || m == 4 || m == 5) && rh(rdram, kRoundLevel) == 0 && rh(rdram, kStage) == 0;
    wh(rdram, kLastChoice, very_first ? 3 : 2);
    f.call(func_8003FC6C, {80, 10, 30, 0}, {0, 0, 0, 0, 0});
}

// Plays the animation until its call returns nonzero, then sets the done flag. The pose model
// takes over on the following call, and without one nothing more is drawn here.
void game_over_models(Frame& f, uint8_t* rdram, uint32_t step) {
    if (rh(rdram, kGameOverModelDone) == 0) {
        if (f.call(func_8002D93C, {ruw(rdram, kGameOverMainModel), step, 0, 0}) != 0) wh(rdram, kGameOverModelDone, 1);
        return;
    }
    const uint32_t second = ruw(rdram, kGameOverSecondModel);
    if (second != 0 && f.call(func_8002D93C, {second, step, 0, 0}) != 0) ww(rdram, second + 0x24, 0);
}

void choices(Frame& f, uint8_t* rdram, uint32_t level) {
    f.call(func_800335F0, {kDisplayListHead});
    const int16_t last = rh(rdram, kLastChoice);
    for (int32_t i = 0; i < last; ++i) {
        const uint32_t text = ruw(rdram, 0x800E1144 + 4 * static_cast<uint32_t>(i));
        // Right-aligns the text and shifts each row 5 further left: with a width of 100, row 0
        // starts at x = 170 and row 1 at 165.
        const int32_t x = 270 - f.call(func_800388BC, {text}) - 5 * i;
        // The row under the cursor is white and takes the pulse alpha; the others take the fade
        // level.
        const bool lit = i == rh(rdram, kScreenPhase);
        f.call(func_80038478, {kDisplayListHead, static_cast<uint32_t>(x), static_cast<uint32_t>(100 + 18 * i), text},
               {lit ? 255u : 230u, lit ? 255u : 97u, lit ? 255u : 30u, lit ? rub(rdram, kPulseAlpha) : level});
    }
    // These two extra lines belong to the three-choice layout. Each is centred on x = 160, so a
    // width of 120 starts at 100.
    if (last == 3) {
        for (const auto& [text, y] : {std::pair{0x800ECD48u, 190u}, std::pair{0x800ECD68u, 202u}}) {
            const int32_t x = 160 - f.call(func_800388F4, {text}) / 2;
            f.call(func_800384E4, {kDisplayListHead, static_cast<uint32_t>(x), y, text}, {255, 220, 62, level});
        }
    }
    f.call(func_800338B0, {kDisplayListHead});
}

// Copies a guest word into the field at +0x2C of each model. The main model must already be
// loaded, since only the second is tested for zero.
void game_over_set_rates(uint8_t* rdram, uint32_t first, uint32_t second) {
    ww(rdram, ruw(rdram, kGameOverMainModel) + 0x2C, ruw(rdram, first));
    if (ruw(rdram, kGameOverSecondModel) != 0) ww(rdram, ruw(rdram, kGameOverSecondModel) + 0x2C, ruw(rdram, second));
}

void game_over_input(Frame& f, uint8_t* rdram) {
    // Transition state 5 blocks the cursor and the confirmation alike.
    if (rh(rdram, kTransitionState) == 5) return;
    const uint32_t buttons = ruw(rdram, kButtonsPressed);
    const int16_t last = rh(rdram, kLastChoice);
    if (buttons & 0x0800) {
        ww(rdram, kGameOverChoiceMade, 1);
        screen_effect(f, 2);
        const int16_t c = rh(rdram, kScreenPhase);
        // Wraps at the top: with three choices, 0 goes to 2. The other direction wraps from 2 to
        // 0.
        wh(rdram, kScreenPhase, c == 0 ? last - 1 : c - 1);
    }
    if (buttons & 0x0400) {
        screen_effect(f, 2);
        const int16_t c = rh(rdram, kScreenPhase);
        wh(rdram, kScreenPhase, c >= last - 1 ? 0 : c + 1);
    }
    // Takes the current choice without a button once the enabling byte is set, the animation is
    // done and the choice word is still 0. Confirming sets that word, so this cannot fire again
    // while it stays set.
    const bool automatic = rub(rdram, 0x800E07E4) != 0 && rh(rdram, kGameOverModelDone) != 0 && rw(rdram, kGameOverChoiceMade) == 0;
    if (!(buttons & 0xB000) && !automatic) return;
    f.call(func_8007ADF8, {kGameOverScenePlayer});
    ww(rdram, kGameOverChoiceMade, 1);
    screen_effect(f, 3);
    // The cursor moved earlier in this call, so a move and a confirmation in the same frame act on
    // the new position.
    switch (rh(rdram, kScreenPhase)) {
    case 0:
        if (game_over_mode(rdram) == 6) {
            wh(rdram, kScreenPhase, 0);
            // An inner phase of 0 hands the following calls to func_80050BFC, so mode 6 does not
            // leave through black here.
            wh(rdram, kInnerScreenPhase, 0);
            set_screen_clocks(rdram, 0);
        } else {
            game_over_set_rates(rdram, 0x800EDC64, 0x800EDC68);
            leave_through_black(f);
        }
        break;
    case 1:
        set_screen_clocks(rdram, 0);
        return_to_menu(rdram);
        wh(rdram, kScreenPhase, -1);
        break;
    case 2:
        wh(rdram, kRoundLevel, 0);
        wh(rdram, kRoundLevelKept, 0);
        wh(rdram, kStage, 0);
        // Must read the mode before the next line overwrites it with 3: mode 4 stores 3 here, any
        // other mode 1.
        wh(rdram, 0x800E44AC, game_over_mode(rdram) == 4 ? 3 : 1);
        wh(rdram, kGameMode, 3);
        wh(rdram, 0x800DFDFC, 1);
        game_over_set_rates(rdram, 0x800EDC6C, 0x800EDC70);
        leave_through_black(f);
        break;
    default:
        break;
    }
}

}  // namespace

// The game over, once per frame while the dispatcher runs it.
void func_80058100(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    // Offers the ranking only at clock 0 with neither sub-screen open. An accepted offer raises
    // the text phase, so the test below runs the page in this same call.
    if (rw(rdram, kScreenClock) == 0 && rh(rdram, kTextScreenPhase) < 0 && rh(rdram, kInnerScreenPhase) < 0) {
        offer_ranking(f, rdram);
    }
    if (rh(rdram, kTextScreenPhase) >= 0) {
        f.call(func_8005C978);
        if (rh(rdram, kTextScreenPhase) < 0) {
            // Resetting the clocks makes the next call reach offer_ranking again, so the value is
            // cleared first and that second offer is made with 0.
            ww(rdram, 0x80112D18, 0);
            wh(rdram, kScreenPhase, 0);
            set_screen_clocks(rdram, 0);
        }
        return;
    }
    if (rh(rdram, kInnerScreenPhase) >= 0) {
        f.call(func_80050BFC);
        return;
    }
    if (rw(rdram, kScreenClock) == 0) game_over_first_frame(f, rdram);
    const uint32_t step = static_cast<uint32_t>(sample_screen_clock(rdram));
    f.call(func_8003B800);
    if (rw(rdram, kScreenClock) < 30) return;
    // State 0 is the way out. The round level is kept except in mode 6; after the training choice
    // it is already 0, so 0 is what gets kept.
    if (rh(rdram, kTransitionState) == 0) {
        if (game_over_mode(rdram) != 6) wh(rdram, kRoundLevelKept, rh(rdram, kRoundLevel));
        wh(rdram, kScreenPhase, -1);
        set_screen_clocks(rdram, 0);
        return;
    }
    const uint32_t level = text_fade_step(rdram);
    // While the fade level is 0 the models do not advance and no input is read.
    if (level == 0) return;
    game_over_models(f, rdram, step);
    choices(f, rdram, level);
    game_over_input(f, rdram);
}
