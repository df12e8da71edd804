// The in-game menu over a paused game: four entries (resume, the stage message once per game,
// sound settings or end of training, quit) with the players' character models turning beside
// them, read from the controller that paused. The cursor is screen_phase.
#include "generated/game_shell/shell_hooks.h"
#include "generated/game_shell/shell_loading.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Halfword with the number of the port that paused. pressed uses it as an index, so the other
// ports cannot move this menu.
constexpr uint32_t kIngameMenuPausePort = 0x800DFE00;
// Button words lie four bytes apart, one per port: port 2 is read at 0x800DFDDC.
constexpr uint32_t kPortPressed = 0x800DFDD4;
// 1 after a confirm, 0 after the first frame or a 0x4000 press. after_transition needs it set
// before it acts on cursor 2.
constexpr uint32_t kChosen = 0x800E11FC;
// Worked out once on the first frame. Drawing and cursor movement both read it, so they agree on
// whether entry 1 exists.
constexpr uint32_t kEntryOneSkip = 0x80102C84;
// The main menu uses this same halfword as kMenuListAlpha, so its value means nothing until the
// first frame has written it.
constexpr uint32_t kSecondModelDelay = 0x800E1240;
constexpr uint32_t kBackgroundModel = 0x800E1268;
constexpr uint32_t kIngameMenuPlayer1Model = 0x800E1264;
constexpr uint32_t kIngameMenuPlayer2Model = 0x800E1278;
// Table of text pointers indexed by entry number, not by drawn row.
constexpr uint32_t kEntryTexts = 0x800E1134;
constexpr uint32_t kStageMessage = 0x8013D25C;
constexpr uint32_t kIngameMenuStatusKept = 0x800E44FC;
// Both character models share this matrix and kScale, so draw_character has to fill them again
// before each model.
constexpr uint32_t kIngameMenuTranslation = 0x80102B28;
constexpr uint32_t kScale = 0x80102B68;
constexpr uint32_t kFontSlot1Picture = 0x800E1014;
constexpr uint32_t kIngameMenuPictureA = 0x800E101C;
constexpr uint32_t kIngameMenuPictureB = 0x800E1020;
constexpr uint32_t kIngameMenuPictureC = 0x800E10B0;

uint32_t pressed(const uint8_t* rdram) { return ruw(rdram, kPortPressed + 4 * ruh(rdram, kIngameMenuPausePort)); }

void effect(Frame& f, uint32_t number) { f.call(func_8007D45C, {0x8010B358, 0x800E2818, number}); }

// The two words go together: the next frame copies kScreenRetraces into kScreenClock, so zeroing
// the clock alone would let it jump back to its old value after the first frame.
void ingame_menu_set_clocks(uint8_t* rdram, int32_t v) {
    ww(rdram, kScreenClock, v);
    ww(rdram, kScreenRetraces, v);
}

// The phases go to -1 so that the main menu finds neither a sub-screen nor an open list, and the
// zeroed clocks make it run its own first frame. The cursor comes back from the choice the main
// menu last remembered.
void return_to_main_menu(uint8_t* rdram) {
    wh(rdram, kMenuChoice, rh(rdram, kMenuReturnChoice));
    wh(rdram, kGameTypeChoice, -1);
    wh(rdram, kSetupScreenPhase, -1);
    wh(rdram, kMenuChoiceC, -1);
    wh(rdram, kScreenPhase, -1);
    ingame_menu_set_clocks(rdram, 0);
}

// `into` and `motion` are guest addresses of words: the first receives the model pointer, the
// second is read for the value placed at +0x2C. Confirming or leaving the menu later replaces that
// value.
uint32_t ingame_menu_load_model(Frame& f, uint8_t* rdram, uint32_t scene, uint32_t textures, uint32_t into, uint32_t motion) {
    const uint32_t scene_file = load_scene(f, scene);
    const uint32_t model = make_model_with(f, rdram, scene_file, load_textures(f, textures));
    ww(rdram, into, model);
    wf(rdram, model + 0x28, 1.0f);
    ww(rdram, model + 0x2C, ruw(rdram, motion));
    return model;
}

void ingame_menu_first_frame(Frame& f, uint8_t* rdram) {
    // The loads below reuse the memory above this mark, so models and pictures loaded there
    // earlier are lost. drain_frames comes before the first load.
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    ww(rdram, kFontSlot1Picture, load_entry(f, kFrontArchive, 194));
    f.call(func_80038284, {ruw(rdram, kFontSlot1Picture)});
    ww(rdram, kIngameMenuPictureA, load_entry(f, kFrontArchive, 25));
    ww(rdram, kIngameMenuPictureB, load_entry(f, kFrontArchive, 71));
    ww(rdram, kIngameMenuPictureC, load_entry(f, kFrontArchive, 36));
    wh(rdram, kChosen, 0);
    const uint32_t background = ingame_menu_load_model(f, rdram, 257, 106, kBackgroundModel, 0x800EDAA4);
    wb(rdram, background + 0x48, 0);
    // The character number indexes two halfword tables, scenes and textures. Character 3 reads its
    // scene at 0x800E08FA and its textures at 0x800E08DA.
    const uint32_t c1 = rub(rdram, kPlayRecord1 + 0x3102);
    ingame_menu_load_model(f, rdram, ruh(rdram, 0x800E08F4 + 2 * c1), ruh(rdram, 0x800E08D4 + 2 * c1), kIngameMenuPlayer1Model, 0x800EDAA8);
    if (rh(rdram, kPlayerCount) == 2) {
        // In mode 6 from stage 3 on, character 7 replaces the one in the record. func_8003FE3C
        // repeats this test to pick the placement, and the two must stay the same or the model is
        // drawn with another character's position and scale.
        const uint32_t c2 = rh(rdram, kGameMode) == 6 && rh(rdram, kStage) >= 3 ? 7u : rub(rdram, kPlayRecord2 + 0x3102);
        ingame_menu_load_model(f, rdram, ruh(rdram, 0x800E08F4 + 2 * c2), ruh(rdram, 0x800E08D4 + 2 * c2), kIngameMenuPlayer2Model,
                   0x800EDAAC);
    }
    wh(rdram, kSecondModelDelay, 20);
    f.call(func_8003FC6C, {88, 50, 64, 220}, {255, 0, 100, 80, 255});
    // Entry 1 is offered only in mode 5, with a stage message present and the byte that confirming
    // it sets still 0.
    const bool skip = rh(rdram, kGameMode) != 5 || ruw(rdram, kStageMessage) == 0 || rub(rdram, kIngameMenuStatusKept) != 0;
    ww(rdram, kEntryOneSkip, skip ? 1 : 0);
}

// The action of a confirmed entry once the transition out has finished.
void after_transition(Frame& f, uint8_t* rdram) {
    const int16_t cursor = rh(rdram, kScreenPhase);
    // Cursor 3 needs no look at kChosen, because leaving with 0x4000 moves the cursor to 0 first.
    if (cursor == 3) {
        return_to_main_menu(rdram);
        return;
    }
    if (cursor == 2 && rh(rdram, kChosen) != 0) {
        if (rh(rdram, kGameMode) == 3) {
            wh(rdram, 0x800E076C, 1);
            wh(rdram, kResultState, 1);
            wh(rdram, 0x801125F6, 1);
            if (rh(rdram, kScenePending) != 0) wh(rdram, kOverlayState, 1);
            wh(rdram, kScreenPhase, -1);
            ingame_menu_set_clocks(rdram, 0);
        } else {
            // A phase of 0 or more hands the following frames to func_80054098. The cursor returns
            // to entry 0 for when the menu is shown again.
            wh(rdram, kInnerScreenPhase, 2);
            wh(rdram, kScreenPhase, 0);
            ingame_menu_set_clocks(rdram, 0);
        }
        return;
    }
    (void)f;
    wh(rdram, kScreenPhase, -1);
}

// Draws one character model with its placement tables (floats indexed by character).
void draw_character(Frame& f, uint8_t* rdram, uint32_t model, uint32_t character, uint32_t x_table, uint32_t y_table,
                    uint32_t scale_table, uint32_t step) {
    // The table entries are float bit patterns and are passed on as raw words, without conversion.
    f.call(func_800D4070, {kIngameMenuTranslation, ruw(rdram, x_table + 4 * character), ruw(rdram, y_table + 4 * character), 0});
    const uint32_t s = ruw(rdram, scale_table + 4 * character);
    f.call(func_800D4510, {kScale, s, s, s});
    if (f.call(func_8002D93C, {model, step, kScale, kIngameMenuTranslation}) != 0) ww(rdram, model + 0x24, 0);
}

void draw_entries(Frame& f, uint8_t* rdram, recomp_context* ctx, uint32_t level) {
    const bool skip = ruw(rdram, kEntryOneSkip) != 0;
    const int16_t cursor = rh(rdram, kScreenPhase);
    const bool mode3 = rh(rdram, kGameMode) == 3;
    uint32_t row = 0;
    // `row` counts drawn entries, so a skipped entry leaves no gap: without entry 1, entry 2 takes
    // row 1 at y 112.
    for (uint32_t e = 0; e < 4; ++e) {
        if (e == 1 && skip) continue;
        const bool highlighted = static_cast<int32_t>(e) == cursor;
        uint32_t text = ruw(rdram, kEntryTexts + 4 * e);
        // The width comes from `measured`, which differs from the drawn text only for entry 2 in
        // mode 3, where each state has a separate string for measuring.
        uint32_t measured = text;
        uint32_t site = highlighted ? 0x80040954 : 0x80040A84;
        if (e == 2 && mode3) {
            text = highlighted ? 0x800ECBF8 : 0x800ECC08;
            measured = highlighted ? 0x800ECBF0 : 0x800ECC00;
            site = highlighted ? 0x800408BC : 0x800409F0;
        }
        const int32_t width = f.call(func_800388BC, {measured});
        // Text is right-aligned on a slanted edge: row 0 ends at x 114 and y 94, row 3 at x 96 and
        // y 148.
        const int32_t x = 114 - 6 * static_cast<int32_t>(row) - width;
        const uint32_t y = 94 + 18 * row;
        ui_tag_begin_hook_site(rdram, ctx, site, 7);
        if (highlighted) {
            f.call(func_80038478, {kDisplayListHead, static_cast<uint32_t>(x), y, text},
                   {255, 255, 255, rub(rdram, kPulseAlpha)});
        } else {
            f.call(func_80038478, {kDisplayListHead, static_cast<uint32_t>(x), y, text}, {230, 97, 30, level});
        }
        ui_tag_end_hook_site(rdram, ctx, site);
        // The drawing branches share their ends, and each end calls its own hook.
        if (highlighted) ui_tag_end_hook_site(rdram, ctx, 0x80040954);
        ui_tag_end_hook_site(rdram, ctx, 0x80040A84);
        ++row;
    }
}

void ingame_menu_confirm(Frame& f, uint8_t* rdram) {
    effect(f, 3);
    const int16_t cursor = rh(rdram, kScreenPhase);
    const int16_t mode = rh(rdram, kGameMode);
    // A single player quitting in mode 1, 2 or 5 may get the text screen first. If func_800658A8
    // returns 0, the quit goes on as usual.
    if (cursor == 3 && rh(rdram, kPlayerCount) == 1 && (mode == 1 || mode == 2 || mode == 5)) {
        const int32_t entered = f.call(func_800658A8, {static_cast<uint32_t>(mode), ruw(rdram, 0x80113328),
                                                       ruw(rdram, 0x80112D18), rub(rdram, 0x80113321)});
        if (entered != 0) {
            ingame_menu_set_clocks(rdram, 0);
            // Modes 1, 2 and 5 start the text screen at phases 0, 3 and 1. Once that phase turns
            // negative, func_8003FE3C goes to the main menu.
            wh(rdram, kTextScreenPhase, mode == 1 ? 0 : mode == 2 ? 3 : 1);
            ww(rdram, 0x800E0760, 1200);
            return;
        }
    }
    // The models switch to the confirm values here; the second player's pointer is used only with
    // two players, since otherwise that model was not loaded.
    ww(rdram, ruw(rdram, kIngameMenuPlayer1Model) + 0x2C, ruw(rdram, 0x800EDAB0));
    ww(rdram, ruw(rdram, kBackgroundModel) + 0x2C, ruw(rdram, 0x800EDAB4));
    if (rh(rdram, kPlayerCount) == 2) ww(rdram, ruw(rdram, kIngameMenuPlayer2Model) + 0x2C, ruw(rdram, 0x800EDAB8));
    f.call(func_8003FD78);
    // Only the two ways out of the game, quitting and ending training, make this extra call.
    if (cursor == 3 || (cursor == 2 && mode == 3)) f.call(func_8003F8D8);
    if (cursor == 1) {
        wh(rdram, 0x801033A2, 255);
        wh(rdram, 0x801033AC, 1);
        // Hides entry 1 the next time the first frame runs.
        wb(rdram, kIngameMenuStatusKept, 1);
        ww(rdram, kCurrentMessage, ruw(rdram, kStageMessage));
        f.call(func_80074308);
        ww(rdram, 0x8010395C, 0);
        ww(rdram, 0x80103960, 0);
        f.call(func_80071DD8, {0});
        f.call(func_800ADC98, {kPlayRecord1});
        wh(rdram, 0x801126DA, 1);
        wh(rdram, 0x80113454, 1);
    }
    wh(rdram, kChosen, 1);
}

}  // namespace

// The in-game menu, once per frame while the pause request stands.
void func_8003FE3C(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    if (rh(rdram, kTextScreenPhase) >= 0) {
        f.call(func_8005C978);
        // The phase is read again because the screen may have closed itself during the call just
        // made.
        if (rh(rdram, kTextScreenPhase) < 0) return_to_main_menu(rdram);
        return;
    }
    if (rh(rdram, kInnerScreenPhase) >= 0) {
        f.call(func_80054098);
        return;
    }
    if (rw(rdram, kScreenClock) == 0) ingame_menu_first_frame(f, rdram);
    // The old clock must be saved before it is overwritten, as the difference is the animation
    // step: from 40 to 42 gives 2.
    ww(rdram, kScreenClockPrev, rw(rdram, kScreenClock));
    ww(rdram, kScreenClock, rw(rdram, kScreenRetraces));
    const int32_t clock = rw(rdram, kScreenClock);
    auto sine = [&](int32_t angle) { return f.call(func_800D4D00, {static_cast<uint32_t>(angle)}); };
    wb(rdram, kTransitionColour, 50 + sine(57 * clock + 12798) / 1524);
    wb(rdram, kTransitionColour + 1, 60 + sine(31 * clock - 23897) / 1524);
    wb(rdram, kTransitionColour + 2, 70 + sine(10 * clock) / 1524);
    f.call(func_8003B800);
    // State 0 means the transition is over, so the chosen action runs and nothing more is drawn.
    if (rh(rdram, kTransitionState) == 0) {
        after_transition(f, rdram);
        return;
    }
    if (clock < 30) return;
    const uint32_t step = static_cast<uint32_t>(clock - rw(rdram, kScreenClockPrev));
    const uint32_t background = ruw(rdram, kBackgroundModel);
    if (f.call(func_8002D93C, {background, step, 0, 0}) != 0) ww(rdram, background + 0x24, 0);
    // Text fade bookkeeping of the screens.
    if (rh(rdram, kTextFadeTarget) == rh(rdram, kTextFadeLevel)) {
        // At the target the next fade is set to start from the present level. A level off its
        // target with no steps left gets a new fade of 20 steps.
        wh(rdram, kTextFadeSteps, 0);
        wh(rdram, kTextFadeStart, rh(rdram, kTextFadeLevel));
    } else if (rh(rdram, kTextFadeSteps) == 0) {
        wh(rdram, kTextFadeSteps, 20);
    }
    const uint32_t level = ruh(rdram, kTextFadeLevel);
    // This leaves before the input code too, so buttons do nothing while the text is invisible.
    if (level == 0) return;
    f.call(func_800335F0, {kDisplayListHead});
    f.call(func_8003396C, {kDisplayListHead, ruw(rdram, kIngameMenuPictureC), 0, 85}, {255, 255, 255, level});
    f.call(func_8003396C, {kDisplayListHead, ruw(rdram, kIngameMenuPictureA), 206, 210}, {230, 97, 30, level});
    f.call(func_8003396C, {kDisplayListHead, ruw(rdram, kIngameMenuPictureB), 206, 210}, {255, 220, 62, level});
    draw_entries(f, rdram, ctx, level);
    f.call(func_800338B0, {kDisplayListHead});
    const uint32_t c1 = rub(rdram, kPlayRecord1 + 0x3102);
    if (rh(rdram, kPlayerCount) != 2) {
        draw_character(f, rdram, ruw(rdram, kIngameMenuPlayer1Model), c1, 0x800E0D28, 0x800E0D44, 0x800E0D60, step);
    } else {
        const uint32_t c2 = rh(rdram, kGameMode) == 6 && rh(rdram, kStage) >= 3 ? 7u : rub(rdram, kPlayRecord2 + 0x3102);
        draw_character(f, rdram, ruw(rdram, kIngameMenuPlayer1Model), c1, 0x800E0D7C, 0x800E0D98, 0x800E0DB4, step);
        draw_character(f, rdram, ruw(rdram, kIngameMenuPlayer2Model), c2, 0x800E0DD0, 0x800E0DEC, 0x800E0E08,
                       step + ruh(rdram, kSecondModelDelay));
        // The 20 extra steps count for a single drawn frame, which puts the second model 20 steps
        // ahead of the first from then on.
        wh(rdram, kSecondModelDelay, 0);
    }
    // In this state the menu is still drawn but takes no input.
    if (rh(rdram, kTransitionState) == 5) return;
    const uint32_t buttons = pressed(rdram);
    const bool skip = ruw(rdram, kEntryOneSkip) != 0;
    if (buttons & 0x0400) {
        effect(f, 2);
        int16_t c = rh(rdram, kScreenPhase);
        c = c == 3 ? 0 : c + 1;
        // With entry 1 skipped, down goes 0, 2, 3, 0 and up goes 0, 3, 2, 0. One extra step is
        // enough because no other entry can be missing.
        if (c == 1 && skip) c += 1;
        wh(rdram, kScreenPhase, c);
    }
    if (buttons & 0x0800) {
        effect(f, 2);
        int16_t c = rh(rdram, kScreenPhase);
        c = c == 0 ? 3 : c - 1;
        if (c == 1 && skip) c -= 1;
        wh(rdram, kScreenPhase, c);
    }
    // Any of 0x8000, 0x2000 and 0x1000 confirms. The cursor moves above come first, so a move in
    // the same frame counts.
    if (buttons & 0xB000) {
        ingame_menu_confirm(f, rdram);
        return;
    }
    if (buttons & 0x4000) {
        effect(f, 4);
        ww(rdram, ruw(rdram, kIngameMenuPlayer1Model) + 0x2C, ruw(rdram, 0x800EDABC));
        ww(rdram, ruw(rdram, kBackgroundModel) + 0x2C, ruw(rdram, 0x800EDAC0));
        if (rh(rdram, kPlayerCount) == 2) ww(rdram, ruw(rdram, kIngameMenuPlayer2Model) + 0x2C, ruw(rdram, 0x800EDAC4));
        f.call(func_8003FD78);
        wh(rdram, kChosen, 0);
        // With cursor 0 and kChosen 0, after_transition falls through to its last line and only
        // closes the menu.
        wh(rdram, kScreenPhase, 0);
    }
}
