// The sound settings: the balance between effects and music, the music mode and the track, each
// change applied and written to the save at once. Run by the main menu (screen_phase) and by the
// in-game menu (inner_screen_phase); screen_phase is the cursor. One call per frame.
#include <bit>

#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Draws three setting rows with their models and applies changes as soon as a direction is
// pressed. The first frame loads pictures and models and prepares the matrices the models are
// drawn with. Each later frame draws the rows, advances the models and then reads input, unless
// the input lock is still counting down after a track change. A change goes to the sound calls and
// the settings bytes together, so what is heard and what is saved stay in step. The inner screen
// phase tells which menu is the caller, and that decides the lowest track and the way out.
constexpr uint32_t kInputLock = 0x800E14A8;
constexpr uint32_t kSoundSettingsModelDone = 0x800E11FE;
constexpr uint32_t kSettingsByte = 0x80102B08;  // save image +0x1F0, then the track at +0x1F1
// The stage scene keeps its own models in these same three words, so each screen must fill them in
// its first frame before drawing.
constexpr uint32_t kSoundSettingsFirstModel = 0x800E1264, kSoundSettingsIdleModel = 0x800E1268, kSoundSettingsSecondModel = 0x800E1278;
constexpr uint32_t kSoundSettingsTurn = 0x80102C40;
constexpr uint32_t kSoundSettingsM1 = 0x80102B28, kSoundSettingsM2 = 0x80102B68, kSoundSettingsM3 = 0x80102BB0, kSoundSettingsM4 = 0x80102BF8;

uint32_t sound_settings_fbits(float v) { return std::bit_cast<uint32_t>(v); }
bool in_game(const uint8_t* rdram) { return rh(rdram, kInnerScreenPhase) >= 0; }

uint32_t model_from(Frame& f, uint8_t* rdram, uint32_t scene, uint32_t textures) {
    ww(rdram, 0x800E1258, load_scene(f, scene));
    // Zero keeps the textures of the previous call in the shared word. The scene word is
    // overwritten by every call, so only the returned model address may be kept.
    if (textures != 0) ww(rdram, 0x800E1260, load_textures(f, textures));
    return relocate_model(f, rdram, ruw(rdram, 0x800E1258), 0x800E1260, 1);
}

void sound_settings_first_frame(Frame& f, uint8_t* rdram) {
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    const uint32_t pictures[][2] = {{25, 0x800E101C}, {71, 0x800E1020}, {84, 0x800E1018}, {85, 0x800E1024},
                                    {92, 0x800E1030}, {93, 0x800E1034}, {94, 0x800E1038}, {101, 0x800E103C},
                                    {91, 0x800E104C}, {90, 0x800E1050}, {86, 0x800E102C}, {88, 0x800E10B0},
                                    {89, 0x800E10AC}, {87, 0x800E10A8}, {152, 0x800E10B4}};
    for (const auto& p : pictures) ww(rdram, p[1], load_entry(f, kFrontArchive, p[0]));
    ww(rdram, kSoundSettingsFirstModel, model_from(f, rdram, 86, 29));
    wf(rdram, ruw(rdram, kSoundSettingsFirstModel) + 0x28, 1.0f);
    ww(rdram, ruw(rdram, kSoundSettingsFirstModel) + 0x2C, ruw(rdram, 0x800EDC58));
    ww(rdram, kSoundSettingsSecondModel, model_from(f, rdram, 87, 30));
    wf(rdram, ruw(rdram, kSoundSettingsSecondModel) + 0x28, 1.0f);
    ww(rdram, ruw(rdram, kSoundSettingsSecondModel) + 0x2C, ruw(rdram, 0x800EDC5C));
    // Depends on the second model having been loaded just before; a load with other textures in
    // between would change what this model uses.
    ww(rdram, kSoundSettingsIdleModel, model_from(f, rdram, 149, 0));  // entry 30's textures still loaded
    // kSoundSettingsTurn serves twice: it is filled with 140 for M1, then refilled with -140 for
    // M3. The M1 product must therefore be made before the second fill.
    f.call(func_800D4D70, {kSoundSettingsTurn, 0, sound_settings_fbits(140.0f), 0});
    f.call(func_800D4510, {kSoundSettingsM1, sound_settings_fbits(0.4f), sound_settings_fbits(0.4f), sound_settings_fbits(0.4f)});
    f.call(func_800D41B0, {kSoundSettingsM1, kSoundSettingsTurn, kSoundSettingsM1});
    f.call(func_800D4070, {kSoundSettingsM2, sound_settings_fbits(-168.0f), sound_settings_fbits(100.0f), 0});
    f.call(func_800D4D70, {kSoundSettingsTurn, 0, sound_settings_fbits(-140.0f), 0});
    f.call(func_800D4510, {kSoundSettingsM3, sound_settings_fbits(0.25f), sound_settings_fbits(0.25f), sound_settings_fbits(0.25f)});
    f.call(func_800D41B0, {kSoundSettingsM3, kSoundSettingsTurn, kSoundSettingsM3});
    f.call(func_800D4070, {kSoundSettingsM4, sound_settings_fbits(223.0f), sound_settings_fbits(101.0f), 0});
    ww(rdram, kMusicTrackChoice, ruh(rdram, 0x8010880C));
    // Opens with the second model showing; the idle model takes over when this is 0.
    wh(rdram, kSoundSettingsModelDone, 1);
    f.call(func_8003FC6C, {62, 48, 73, 220}, {255, 0, 255, 0, 192});
    // Clears a lock left over from an earlier visit, which would otherwise swallow the first
    // presses.
    ww(rdram, kInputLock, 0);
}

void sound_settings_draw(Frame& f, uint8_t* rdram, uint32_t level) {
    const int16_t cursor = rh(rdram, kScreenPhase);
    // Rows without the cursor are dimmed to 140/255 of the fade level: 255 becomes 140 and 200
    // becomes 109.
    auto focus = [&](int16_t row) { return row == cursor ? level : level * 140 / 255; };
    auto picture = [&](uint32_t word, int32_t x, int32_t y, const uint32_t (&c)[3], uint32_t alpha) {
        f.call(func_8003396C, {kDisplayListHead, ruw(rdram, word), static_cast<uint32_t>(x), static_cast<uint32_t>(y)},
               {c[0], c[1], c[2], alpha});
    };
    auto string = [&](int32_t x, int32_t y, uint32_t text, const uint32_t (&c)[3], uint32_t alpha) {
        f.call(func_80038478, {kDisplayListHead, static_cast<uint32_t>(x), static_cast<uint32_t>(y), text},
               {c[0], c[1], c[2], alpha});
    };
    f.call(func_800335F0, {kDisplayListHead});
    picture(0x800E101C, 206, 210, kOrange, level);
    picture(0x800E1020, 206, 210, kYellow, level);
    picture(0x800E1024, 31, 31, kWhite, level);
    picture(0x800E1018, 206, 47, kWhite, level);
    const struct {
        uint32_t word;
        int32_t x, y;
    } labels[3] = {{0x800E1030, 217, 42}, {0x800E1034, 202, 90}, {0x800E103C, 213, 128}};
    for (int16_t row = 0; row < 3; ++row) {
        const auto& l = labels[row];
        if (row == cursor) {
            // The selected label takes its alpha from the pulse alone, without the fade level.
            picture(l.word, l.x, l.y, kWhite, rub(rdram, kPulseAlpha));
        } else {
            picture(l.word, l.x, l.y, kYellow, level);
        }
    }
    const bool on_track = cursor == 2;
    // The arrows follow their own brightness only while the cursor is on the track row; elsewhere
    // they are dimmed like an unselected row.
    picture(0x800E10A8, 53, 141, kWhite, on_track ? level * rub(rdram, kArrowBrightness + 4) / 255 : level * 140 / 255);
    picture(0x800E10B4, 53, 141, kWhite, on_track ? level * rub(rdram, kArrowBrightness) / 255 : level * 140 / 255);
    // The track's name, read from the name table by the track number as the game does.
    const uint32_t track = ruw(rdram, 0x800E0B28 + 4 * ruw(rdram, kMusicTrackChoice));
    string(247 - f.call(func_800388BC, {track}), 141, track, kOrange, focus(2));
    const int32_t balance = rw(rdram, kAudioBalance);
    picture(0x800E102C, 98, 58, kWhite, focus(0));
    // Thirteen marks stand 11 apart, and the one at the balance is left out for the larger marker.
    // With balance 5 the mark at x 158 is missing and the marker is drawn at 154.
    for (int32_t k = 0; k <= 12; ++k) {
        if (k != balance) picture(0x800E10B0, 103 + 11 * k, 69, kWhite, focus(0));
    }
    picture(0x800E10AC, 99 + 11 * balance, 65, kYellow, focus(0));
    for (int32_t m = 0; m < 3; ++m) {
        const uint32_t name = ruw(rdram, 0x800E11A8 + 4 * static_cast<uint32_t>(m));
        // The integer division adds the extra 10 only for the third name, which gives centres at
        // 85, 151 and 227.
        const int32_t centre = 85 + 66 * m + 10 * (m / 2);
        string(centre - f.call(func_800388BC, {name}) / 2, 105, name, m == rw(rdram, kMusicMode) ? kYellow : kOrange,
               focus(1));
    }
    f.call(func_800338B0, {kDisplayListHead});
}

void sound_settings_models(Frame& f, uint8_t* rdram, uint32_t step) {
    auto sound_settings_draw = [&](uint32_t word, uint32_t s, uint32_t a, uint32_t b) {
        const uint32_t model = ruw(rdram, word);
        const bool ended = f.call(func_8002D93C, {model, s, a, b}) != 0;
        // Zero at +0x24 starts the animation over, so a model that has ended loops unless the
        // caller switches to another.
        if (ended) ww(rdram, model + 0x24, 0);
        return ended;
    };
    sound_settings_draw(kSoundSettingsFirstModel, step, kSoundSettingsM1, kSoundSettingsM2);
    const int16_t done = rh(rdram, kSoundSettingsModelDone);
    if (done != 0) {
        // The value is also a speed: 3 with a step of 2 advances the second model by 6. Above 1,
        // the end of the animation hands over to the idle model; at 1 the second model keeps
        // looping.
        if (sound_settings_draw(kSoundSettingsSecondModel, step * static_cast<uint32_t>(done), kSoundSettingsM3, kSoundSettingsM4) && done > 1) wh(rdram, kSoundSettingsModelDone, 0);
    } else if (sound_settings_draw(kSoundSettingsIdleModel, step, kSoundSettingsM3, kSoundSettingsM4)) {
        // The idle model plays through once, then the second model returns at normal speed.
        wh(rdram, kSoundSettingsModelDone, 1);
    }
}

void save_settings(Frame& f, uint8_t* rdram) {
    // The balance takes the low four bits and the mode the bits above: balance 9 with mode 2 is
    // stored as 0x29. A balance above 15 would spill into the mode.
    wb(rdram, kSettingsByte, rw(rdram, kAudioBalance) | (rw(rdram, kMusicMode) << 4));
    f.call(func_80066E6C);
}

void sound_settings_start_track(Frame& f, uint8_t* rdram) {
    // This word is 1 only while the track is being changed, so it must be cleared after both
    // player calls.
    ww(rdram, 0x800DFE84, 1);
    f.call(func_8007F720, {ruw(rdram, kMusicTrackChoice), kFrontMusicPlayer});
    f.call(func_8007ACFC, {kFrontMusicPlayer});
    ww(rdram, 0x800DFE84, 0);
    wb(rdram, kSettingsByte + 1, ruw(rdram, kMusicTrackChoice));
    f.call(func_80066E6C);
    // Input is ignored for the next 15 calls, which also holds back auto-repeat from changing
    // tracks on every frame.
    ww(rdram, kInputLock, 15);
}

// Auto-repeat can change a setting, and write the save, about 30 times a second; the EEPROM
// writer only writes the blocks that changed.
void sound_settings_input(Frame& f, uint8_t* rdram) {
    const uint32_t buttons = ruw(rdram, kButtonsPressed);
    if (buttons & 0x0400) {
        screen_effect(f, 2);
        wh(rdram, kScreenPhase, rh(rdram, kScreenPhase) == 2 ? 0 : rh(rdram, kScreenPhase) + 1);
    }
    if (buttons & 0x0800) {
        screen_effect(f, 2);
        wh(rdram, kScreenPhase, rh(rdram, kScreenPhase) == 0 ? 2 : rh(rdram, kScreenPhase) - 1);
    }
    // Read after the cursor has moved, so a sideways press in the same frame acts on the new row.
    const int16_t row = rh(rdram, kScreenPhase);
    const bool left = (buttons & 0x0200) != 0, right = (buttons & 0x0100) != 0;
    if (row == 0) {
        for (const auto& [pressed, by] : {std::pair{left, -1}, std::pair{right, 1}}) {
            // Read afresh for each direction, since the left pass may already have changed it. At
            // balance 0 with both pressed, left is refused and right moves it to 1.
            const int32_t balance = rw(rdram, kAudioBalance);
            if (!pressed || (by < 0 && balance <= 0) || (by > 0 && balance >= 12)) continue;
            // Switches to the idle model and rewinds it, so each change of balance plays it from
            // the start.
            wh(rdram, kSoundSettingsModelDone, 0);
            ww(rdram, ruw(rdram, kSoundSettingsIdleModel) + 0x24, 0);
            ww(rdram, kAudioBalance, balance + by);
            const int32_t b = balance + by;
            // Effects rise by 5462 a step and are capped at 32767: balance 5 gives 27310 and 6
            // reaches the cap.
            f.call(func_80079BD4, {static_cast<uint32_t>(b * 5462 < 0x7FFF ? b * 5462 : 0x7FFF)});
            // Music runs the other way: up to balance 6 it is held at 20479, 7 gives 17070 and 12
            // gives exactly 0. Around the middle, 6, both sides are at their caps.
            const uint32_t music = static_cast<uint32_t>(40968 - b * 3414);
            const uint32_t volume = music < 0x4FFF ? music : 0x4FFF;
            // Kept besides being applied, because the stage scene reads this level when it opens.
            wh(rdram, kMusicLevel, volume);
            f.call(func_80079B80, {volume, kFrontMusicPlayer});
            screen_effect(f, 2);
            save_settings(f, rdram);
        }
    } else if (row == 1) {
        for (const auto& [pressed, by] : {std::pair{left, -1}, std::pair{right, 1}}) {
            if (!pressed) continue;
            screen_effect(f, 2);
            const int32_t m = rw(rdram, kMusicMode) + by;
            ww(rdram, kMusicMode, m < 0 ? 2 : m > 2 ? 0 : m);
            // Mode 2 does not allow track 0, so the choice moves to track 1 and starts at once.
            // The same rule sets the lowest track in the row below.
            if (rw(rdram, kMusicMode) == 2 && rw(rdram, kMusicTrackChoice) == 0) {
                ww(rdram, kMusicTrackChoice, 1);
                sound_settings_start_track(f, rdram);
            }
            // Needed even after a track start, which writes only the track byte and not the mode.
            save_settings(f, rdram);
        }
    } else if (row == 2) {
        const int32_t lowest = in_game(rdram) || rw(rdram, kMusicMode) == 2 ? 1 : 0;
        const int32_t limit = rh(rdram, kMusicTrackLimit);
        for (const auto& [pressed, by] : {std::pair{left, -1}, std::pair{right, 1}}) {
            if (!pressed) continue;
            screen_effect(f, 2);
            const int32_t t = rw(rdram, kMusicTrackChoice) + by;
            // Wraps at both ends: with lowest 1 and limit 9, right from 9 gives 1 and left from 1
            // gives 9.
            ww(rdram, kMusicTrackChoice, t < lowest ? limit : t > limit ? lowest : t);
            sound_settings_start_track(f, rdram);
        }
    }
    if (buttons & 0xB000) {
        screen_effect(f, 3);
        // From the main menu a confirmation closes the screen in this frame. In the game the
        // phases are left to the callback in func_80054098.
        if (!in_game(rdram)) {
            set_screen_clocks(rdram, 0);
            wh(rdram, kScreenPhase, -1);
            wh(rdram, kGameTypeChoice, -1);
        } else {
            f.call(func_8003FD78);
        }
    }
    if (buttons & 0x4000) {
        screen_effect(f, 4);
        f.call(func_8003FD78);
        if (!in_game(rdram)) f.call(func_8003F8D8);
    }
}

}  // namespace

// The sound settings, once per frame while the caller's phase is not negative.
void func_80054098(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    if (rw(rdram, kScreenClock) == 0) sound_settings_first_frame(f, rdram);
    const uint32_t level = screen_frame_steps(f, rdram, [&] {
        set_screen_clocks(rdram, 0);
        wh(rdram, kScreenPhase, -1);
        // Only the in-game caller uses the inner phase, and clearing it also makes in_game false
        // from here on.
        if (in_game(rdram)) wh(rdram, kInnerScreenPhase, -1);
    });
    if (level == 0) return;
    sound_settings_draw(f, rdram, level);
    sound_settings_models(f, rdram, screen_steps(rdram));
    // The lock is checked after drawing, so the screen and its models keep moving while input is
    // held back.
    if (rw(rdram, kInputLock) != 0) {
        ww(rdram, kInputLock, rw(rdram, kInputLock) - 1);
        return;
    }
    sound_settings_input(f, rdram);
}
