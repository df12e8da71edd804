// The start-up screens: the logo part with the save read and check (once per boot), the screen
// shown while no controller is connected, the title, and the model sequence that replaces every
// tenth title.
#include "generated/game_shell/shell_loading.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Runs the start-up one frame per call: func_800685FC picks a screen from guest flags, and that
// screen's function loads its data on its first call, then animates, draws and watches the
// buttons. The state between calls lives in guest memory, and the screens reuse the same picture,
// model and heap-mark words, so each must load its own before drawing. update_clocks has to run
// before the models are drawn, since they advance by the difference of its two clocks. Later
// drawing covers earlier drawing, which is how the fades work.
constexpr uint32_t kTitleLeft = 0x800E16B4;
// Halfword count of finished titles: 0 to 9 show the title, 10 shows the model sequence, which
// sets it back to 0.
constexpr uint32_t kTitleCount = 0x800E16B8;
constexpr uint32_t kSaveCheckStarted = 0x800E160C;
constexpr uint32_t kSaveCheckClock = 0x800E1658;
// Heap top as it stood before a screen's own loads; writing it back to kHeapTop gives all of them
// up at once.
constexpr uint32_t kStartupHeapMark = 0x801028D0;
constexpr uint32_t kGreyRampPalette = 0x801026C8;
// The picture words are slots, not fixed pictures: A holds entry 144 on the logo screen, 16
// without a controller and 20 on the title.
constexpr uint32_t kStartupScreensPictureA = 0x800E1634;
constexpr uint32_t kStartupScreensPictureB = 0x800E1610;
constexpr uint32_t kStartupScreensPictureC = 0x800E1614;
constexpr uint32_t kPictureD = 0x800E1638;
constexpr uint32_t kNoControllerFont = 0x800E1014;
constexpr uint32_t kSceneWord = 0x800E1660;
constexpr uint32_t kStartupScreensTextureList = 0x800E1668;
constexpr uint32_t kLogoTextures = 0x801028D8;
constexpr uint32_t kLogoTextureEntries = 0x800E16A8;
// Slots as well: the logo uses 1 and 2, the no-controller screen 3, the title 2 and 3, the model
// sequence 2. On the title, 0 means that the model has played out.
constexpr uint32_t kModel1 = 0x800E166C;
constexpr uint32_t kModel2 = 0x800E1670;
constexpr uint32_t kModel3 = 0x800E1674;
constexpr uint32_t kLogoMusicPlayer = 0x80109DC0;
constexpr uint32_t kSequenceMusicPlayer = 0x80108828;
constexpr uint32_t kFrameRecordImages = 0x800FC5D0;  // record 0's colour image word

int32_t clamp_byte(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// screen_clock_prev = screen_clock; screen_clock = screen_retraces. Returns the new clock.
int32_t update_clocks(uint8_t* rdram) {
    // The old clock is saved before it is overwritten: clock 10 and retraces 12 leave 10 and 12,
    // so the models advance by 2.
    ww(rdram, kScreenClockPrev, rw(rdram, kScreenClock));
    ww(rdram, kScreenClock, rw(rdram, kScreenRetraces));
    return rw(rdram, kScreenClock);
}

// Sets both words, because with the clock alone the next update_clocks would copy the old retrace
// count over it.
void startup_screens_set_clocks(uint8_t* rdram, int32_t v) {
    ww(rdram, kScreenClock, v);
    ww(rdram, kScreenRetraces, v);
}

void rectangle(Frame& f, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    f.call(func_8006FA28, {0, 0, 319, 239}, {r, g, b, a});
}

void startup_screens_picture(Frame& f, uint32_t pic, uint32_t x, uint32_t y, uint32_t alpha) {
    f.call(func_8003396C, {kDisplayListHead, pic, x, y}, {255, 255, 255, alpha});
}

// Animates model m by the frame's retraces; true when its animation has run through.
bool draw_model(Frame& f, uint8_t* rdram, uint32_t m) {
    const uint32_t step = static_cast<uint32_t>(rw(rdram, kScreenClock) - rw(rdram, kScreenClockPrev));
    return f.call(func_8002D93C, {m, step, 0, 0}) != 0;
}

void open_2d(Frame& f) { f.call(func_800335F0, {kDisplayListHead}); }
void close_2d(Frame& f) { f.call(func_800338B0, {kDisplayListHead}); }

// Notes the clock as the start of the closing fade and raises the flag that both callers in
// logo_frame test, so the check runs once per logo screen.
void run_save_check(Frame& f, uint8_t* rdram, int32_t c) {
    ww(rdram, kSaveCheckClock, c);
    ww(rdram, kSaveCheckStarted, 1);
    f.call(func_80067434);
}

// Loads the logo screen's data. The heap mark is taken before the first load so that logo_frame
// can give everything back, and frames already handed over are finished before the heap is filled.
void logo_first_frame(Frame& f, uint8_t* rdram) {
    f.call(func_80066E40);
    ww(rdram, kStartupHeapMark, ruw(rdram, kHeapTop));
    drain_frames(f, rdram);
    ww(rdram, kStartupScreensPictureA, load_entry(f, kFrontArchive, 144));
    ww(rdram, kStartupScreensPictureB, load_entry(f, kFrontArchive, 20));
    ww(rdram, kStartupScreensPictureC, load_entry(f, kFrontArchive, 301));
    ww(rdram, kSceneWord, load_scene(f, 58));
    ww(rdram, kStartupScreensTextureList, load_textures(f, 21));
    // make_model wants the address of a list of texture files. The word just written serves as a
    // list of one, so its address is passed and not its value.
    ww(rdram, kModel1, make_model(f, rdram, ruw(rdram, kSceneWord), kStartupScreensTextureList, 1));
    for (uint32_t i = 0; i < 5; ++i) {
        ww(rdram, kLogoTextures + 4 * i, load_textures(f, ruh(rdram, kLogoTextureEntries + 2 * i)));
    }
    ww(rdram, kSceneWord, load_scene(f, 204));
    ww(rdram, kModel2, make_model(f, rdram, ruw(rdram, kSceneWord), kLogoTextures, 5));
    // Started without the resume request, which logo_frame sends when the second model is about to
    // begin.
    start_track(f, rdram, kLogoMusicPlayer, 297, false);
    ww(rdram, kSaveCheckStarted, 0);
    // Clock 1 rather than 0, since 0 would make logo_frame load everything again.
    startup_screens_set_clocks(rdram, 1);
    ww(rdram, kSaveCheckClock, 0);
    for (uint32_t i = 0; i < 256; ++i) {
        // Eight neighbouring indices share one of 32 greys, packed as three 5-bit channels with
        // the lowest bit set: index 128 gives g = 16 and the entry 0x8421, index 255 gives 0xFFFF.
        const uint32_t g = i >> 3;
        wh(rdram, kGreyRampPalette + 2 * i, g << 11 | g << 6 | g << 1 | 1);
    }
}

void logo_frame(Frame& f, uint8_t* rdram) {
    if (rw(rdram, kScreenClock) == 0) {
        logo_first_frame(f, rdram);
    }
    const int32_t c = update_clocks(rdram);
    const uint32_t model1 = ruw(rdram, kModel1);
    const uint32_t model2 = ruw(rdram, kModel2);
    // The last full-screen rectangle has grey a and alpha 255 - b. It goes from black to white up
    // to clock 40, then clears up to 80: at 20 a is 127, at 60 b is 127.
    int32_t a = c <= 40 ? c * 255 / 40 : 255;
    int32_t b = c <= 40 ? 0 : c <= 80 ? (c * 255 - 10200) / 40 : 255;
    const int32_t time2 = rw(rdram, model2 + 0x24);
    // The black cover follows the second model's time, not the clock: time 90 gives 127, and from
    // 180 on it is full.
    const int32_t fade = time2 < 180 ? time2 * 255 / 180 : 255;
    // The pictures are skipped while the opening rectangle is still opaque and once the black
    // cover is full, as they would be hidden either way.
    if (b != 0 && fade < 255) {
        open_2d(f);
        append_command(rdram, kDisplayListHead, 0xBA000E02, 0x00008000);
        append_command(rdram, kDisplayListHead, 0xFD100000, kGreyRampPalette);
        append_command(rdram, kDisplayListHead, 0xE8000000, 0);
        append_command(rdram, kDisplayListHead, 0xF5000100, 0x07000000);
        append_command(rdram, kDisplayListHead, 0xE6000000, 0);
        append_command(rdram, kDisplayListHead, 0xF0000000, 0x073FC000);
        append_command(rdram, kDisplayListHead, 0xE7000000, 0);
        startup_screens_picture(f, ruw(rdram, kStartupScreensPictureA), 0, 0, 255);
        const float veil = rf(rdram, model1 + 0x30C);
        // The picture's alpha runs against the model's float: 0.0 gives 255, 1.0 gives 0.
        startup_screens_picture(f, ruw(rdram, kStartupScreensPictureC), 214, 58, static_cast<uint32_t>(255 - trunc_w_s(255.0f * veil)));
        close_2d(f);
    }
    if (fade != 0) {
        rectangle(f, 0, 0, 0, static_cast<uint32_t>(fade));
    }
    if (c > 40) {
        if (rw(rdram, model1 + 0x24) < 10000 && draw_model(f, rdram, model1)) {
            // 10000 marks the first model as finished: the test above then skips its drawing,
            // while the test for more than 689 below stays true.
            ww(rdram, model1 + 0x24, 10000);
        }
        if (rw(rdram, model1 + 0x24) > 689) {
            // The second model starts once the first is past 689, so the two can overlap. At time
            // 0 the music is resumed; after that func_8003A900 gets the image of the frame record
            // that kFrameIndex does not select.
            if (rw(rdram, model2 + 0x24) == 0) {
                f.call(func_8007ACFC, {kLogoMusicPlayer});
            } else {
                const uint32_t other = rw(rdram, kFrameIndex) == 0 ? 1 : 0;
                const uint32_t image = ruw(rdram, kFrameRecordImages + kFrameRecordSize * other);
                f.call(func_8003A900, {image, 255, 255, 255}, {rub(rdram, model2 + 0x39)});
            }
            // The save check waits for the save's read to be served, as the button path does; the
            // model stays on its last frame meanwhile.
            if (draw_model(f, rdram, model2) && rw(rdram, kSaveCheckStarted) == 0 &&
                rub(rdram, kEepromReadPending) == 0) {
                // draw_model comes first in the condition so that the model is still drawn after
                // the check has started; behind the flag tests it would vanish during the closing
                // fade.
                run_save_check(f, rdram, c);
            }
        }
    }
    if (b < 255) {
        a = clamp_byte(a);
        b = clamp_byte(b);
        rectangle(f, static_cast<uint32_t>(a), static_cast<uint32_t>(a), static_cast<uint32_t>(a),
                  static_cast<uint32_t>(255 - b));
    }
    open_2d(f);
    close_2d(f);
    // A button can cut the logos short from clock 250 on, but only while no save read is pending
    // and the check has not yet started.
    if ((ruw(rdram, kButtonsPressed) & 0xB000) != 0 && rw(rdram, kSaveCheckStarted) == 0 &&
        rub(rdram, kEepromReadPending) == 0 && c >= 250) {
        f.call(func_8007ADF8, {kLogoMusicPlayer});
        f.call(func_8007AEE0, {kEffectPlayer});
        run_save_check(f, rdram, c);
    }
    if (rw(rdram, kSaveCheckStarted) == 1) {
        // In the frame that starts the check d is 0, so the black cover begins clear. It is at 127
        // for d = 20 and full at 40; a late frame with d = 50 would give 318, hence the clamp.
        const int32_t d = c - rw(rdram, kSaveCheckClock);
        rectangle(f, 0, 0, 0, static_cast<uint32_t>(clamp_byte(d * 255 / 40)));
        if (d >= 40) {
            ww(rdram, kScreenClock, 0);
            // From the next call on, func_800685FC passes over the logo part. The heap top goes
            // back to the mark taken in logo_first_frame.
            wh(rdram, kStartupLogosDone, 1);
            ww(rdram, kHeapTop, ruw(rdram, kStartupHeapMark));
        }
    }
}

// Uses the same clock word as the logo screen to know its first call, and redraws the whole screen
// from black each time. It has no exit of its own: func_80067798 stops calling it once a
// controller is there.
void no_controller_frame(Frame& f, uint8_t* rdram) {
    if (rw(rdram, kScreenClock) == 0) {
        ww(rdram, kStartupHeapMark, ruw(rdram, kHeapTop));
        drain_frames(f, rdram);
        ww(rdram, kSceneWord, load_scene(f, 260));
        ww(rdram, kStartupScreensTextureList, load_textures(f, 65));
        ww(rdram, kModel3, make_model(f, rdram, ruw(rdram, kSceneWord), kStartupScreensTextureList, 1));
        ww(rdram, kStartupScreensPictureA, load_entry(f, kFrontArchive, 16));
        ww(rdram, kNoControllerFont, load_entry(f, kFrontArchive, 194));
        f.call(func_80038284, {ruw(rdram, kNoControllerFont)});
        startup_screens_set_clocks(rdram, 1);
        // The text fade word serves here as the alpha of a black cover that starts opaque.
        wh(rdram, kTextFadeTarget, 255);
    }
    update_clocks(rdram);
    rectangle(f, 0, 0, 0, 255);
    open_2d(f);
    startup_screens_picture(f, ruw(rdram, kStartupScreensPictureA), 60, 30, 255);
    const uint32_t texts[3][2] = {{0x800ED9EC, 180}, {0x800EDA0C, 192}, {0x800EDA24, 204}};
    for (const auto& t : texts) {
        const int32_t width = f.call(func_800388F4, {t[0]});
        // Centres each line on x = 160 by its measured width: a width of 100 starts at 110.
        f.call(func_800384E4, {kDisplayListHead, static_cast<uint32_t>(160 - (width >> 1)), t[1], t[0]},
               {230, 97, 30, 255});
    }
    close_2d(f);
    const uint32_t model = ruw(rdram, kModel3);
    if (draw_model(f, rdram, model)) {
        // Setting the time back to 0 makes the animation loop.
        ww(rdram, model + 0x24, 0);
    }
    const int16_t veil = rh(rdram, kTextFadeTarget);
    // Falls by 16 per call, not per retrace: 239 on the first frame, 15 on the fifteenth, then
    // held at 0 instead of going negative.
    if (veil > 0) {
        wh(rdram, kTextFadeTarget, veil - 16 < 0 ? 0 : veil - 16);
    }
    if (rh(rdram, kTextFadeTarget) != 0) {
        rectangle(f, 0, 0, 0, ruh(rdram, kTextFadeTarget));
    }
}

// Sets the title up when kStartupTimer is 0. The heap top first drops to the front mark, and the
// drain must come before the loads that write over that space.
void title_first_frame(Frame& f, uint8_t* rdram) {
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    wh(rdram, kTitleLeft, 0);
    ww(rdram, kStartupHeapMark, ruw(rdram, kHeapTop));
    drain_frames(f, rdram);
    f.call(func_8006F894);
    ww(rdram, kStartupScreensPictureA, load_entry(f, kFrontArchive, 20));
    ww(rdram, kStartupScreensPictureC, load_entry(f, kFrontArchive, 21));
    ww(rdram, kPictureD, load_entry(f, kFrontArchive, 70));
    uint32_t scene = load_scene(f, 258);
    ww(rdram, kStartupScreensTextureList, load_textures(f, 107));
    ww(rdram, kModel2, make_model(f, rdram, scene, kStartupScreensTextureList, 1));
    scene = load_scene(f, 259);
    ww(rdram, kStartupScreensTextureList, load_textures(f, 108));
    ww(rdram, kModel3, make_model(f, rdram, scene, kStartupScreensTextureList, 1));
    wh(rdram, 0x800E165C, -1);
    wh(rdram, 0x800E165E, -1);
    // Must not be 0 here, because title_frame takes 0 as the end of the title.
    wh(rdram, kTransitionState, 4);
    constexpr uint32_t kTitleColour[4] = {41, 60, 82, 255};
    for (uint32_t k = 0; k < 4; ++k) wb(rdram, kTransitionColour + k, kTitleColour[k]);
    ww(rdram, kMenuLightColours, 0xFFF00030);
    ww(rdram, kMenuLightColours + 4, 0xFF46AA30);
    ww(rdram, kMenuLightColours + 8, 0xFFF00000);
    constexpr uint32_t kSecondLight[4] = {0xFF, 0x46, 0xAA, 0x00};
    for (uint32_t k = 0; k < 4; ++k) wb(rdram, kMenuLightColours + 12 + k, kSecondLight[k]);
    ww(rdram, kStartupTimer, 1);
    startup_screens_set_clocks(rdram, 1);
    wb(rdram, kLogoMusicPlayer + 5505, 1);
    wb(rdram, kLogoMusicPlayer + 5524, 0);
    wh(rdram, kLogoMusicPlayer + 5500, 0);
    // Chooses the track only; title_frame sends the resume request while the word kModel3 points
    // to a model at time 0.
    f.call(func_8007F720, {308, kLogoMusicPlayer});
    wh(rdram, kTitleFadeLevel, 0);
    wh(rdram, kTitleFadeStart, 0);
    wh(rdram, kTitleFadeTarget, 255);
}

void title_frame(Frame& f, uint8_t* rdram) {
    if (rw(rdram, kStartupTimer) == 0) {
        title_first_frame(f, rdram);
    }
    const int32_t c = update_clocks(rdram);
    // Scales the transition colour from black to full between clocks 130 and 180: at 155 glow is
    // 25 and the colour 20, 30, 41.
    const int32_t glow = c < 130 ? 0 : c < 180 ? c - 130 : 50;
    wb(rdram, kTransitionColour, 41 * glow / 50);
    wb(rdram, kTransitionColour + 1, 60 * glow / 50);
    wb(rdram, kTransitionColour + 2, 82 * glow / 50);
    f.call(func_8003B800);
    if (c >= 100) f.call(func_80038A88);
    // The title's model 1 is the word 0x800E1670, its model 2 the word 0x800E1674.
    const uint32_t model1 = ruw(rdram, kModel2);
    int32_t level = 255;
    if (model1 != 0) {
        const int32_t t = rw(rdram, model1 + 0x24);
        // Ramps from 0 at time 126 to 255 at 192, for example 127 at 159. With the model gone,
        // level keeps its 255.
        level = t < 126 ? 0 : t < 192 ? (255 * t - 32130) / 66 : 255;
    }
    const uint32_t model2 = ruw(rdram, kModel3);
    if (model2 != 0) {
        if (rw(rdram, model2 + 0x24) == 0) f.call(func_8007ACFC, {kLogoMusicPlayer});
        // Clearing the word when the animation ends keeps later frames from drawing or resuming
        // anything for this model.
        if (draw_model(f, rdram, model2)) ww(rdram, kModel3, 0);
        f.call(func_8006FE64, {0, 0, 319, 239});
    }
    // This exit ends a title left by the path with the fade-out below; the direct path counts the
    // title itself.
    if (rh(rdram, kTransitionState) == 0) {
        startup_screens_set_clocks(rdram, 0);
        wh(rdram, kTitleCount, rh(rdram, kTitleCount) + 1);
        wh(rdram, kStartupDone, 1);
        return;
    }
    // Only start and step count are prepared here. A level off its target with no steps left gets
    // 40 new ones; on reaching the target the steps are cleared.
    if (ruh(rdram, kTitleFadeLevel) == ruh(rdram, kTitleFadeTarget)) {
        wh(rdram, kTitleFadeSteps, 0);
        wh(rdram, kTitleFadeStart, ruh(rdram, kTitleFadeTarget));
    } else if (rh(rdram, kTitleFadeSteps) == 0) {
        wh(rdram, kTitleFadeSteps, 40);
    }
    open_2d(f);
    append_command(rdram, kDisplayListHead, 0xB900031D, 0x00504340);
    // Multiplies the model's ramp by the title fade: 127 and 255 give 127, and either at 0 hides
    // the pictures.
    const uint32_t alpha = static_cast<uint32_t>(level * rh(rdram, kTitleFadeLevel) / 255);
    startup_screens_picture(f, ruw(rdram, kPictureD), 24, 21, alpha);
    if (level > 0) startup_screens_picture(f, ruw(rdram, kStartupScreensPictureC), 24, 21, alpha);
    close_2d(f);
    if (ruw(rdram, kModel2) != 0 && draw_model(f, rdram, ruw(rdram, kModel2))) {
        ww(rdram, kModel2, 0);
    }
    const bool pressed = (ruw(rdram, kButtonsPressed) & 0xB000) != 0;
    // Before clock 240 nothing leaves the title; from 901 on it leaves without a button, though
    // still only with a controller. kTitleLeft keeps the exit from running twice.
    if (rh(rdram, kTitleLeft) == 0 && rub(rdram, kControllerMask) != 0 && (pressed || c >= 901) && c >= 240) {
        f.call(func_8007ADF8, {kLogoMusicPlayer});
        f.call(func_8007AEE0, {kEffectPlayer});
        wh(rdram, kTitleLeft, 1);
        f.call(func_8003E460);
        ww(rdram, kHeapTop, ruw(rdram, kStartupHeapMark));
        if (rb(rdram, kBlankSaveStart) == 0) {
            wh(rdram, kStartupDone, 1);
            wh(rdram, kTitleCount, rh(rdram, kTitleCount) + 1);
            startup_screens_set_clocks(rdram, 0);
        } else {
            f.call(func_8003FD78);
            f.call(func_8003F8D8);
            // The title goes on drawing while it fades from its present level to 0, until the
            // transition state reaches 0.
            wh(rdram, kTitleFadeStart, rh(rdram, kTitleFadeLevel));
            wh(rdram, kTitleFadeTarget, 0);
            // A model whose animation has ended is gone (0); only the ones still shown are told.
            if (ruw(rdram, kModel2) != 0) ww(rdram, ruw(rdram, kModel2) + 0x2C, ruw(rdram, 0x800EDE84));
            if (ruw(rdram, kModel3) != 0) ww(rdram, ruw(rdram, kModel3) + 0x2C, ruw(rdram, 0x800EDE88));
        }
    }
}

void model_sequence_frame(Frame& f, uint8_t* rdram) {
    if (rw(rdram, kStartupTimer) == 0) {
        ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
        drain_frames(f, rdram);
        const uint32_t scene = load_scene(f, 188);
        ww(rdram, kStartupScreensTextureList, load_textures(f, 66));
        const uint32_t model = make_model(f, rdram, scene, kStartupScreensTextureList, 1);
        ww(rdram, kModel2, model);
        wb(rdram, model + 0x48, 0);
        wb(rdram, kSequenceMusicPlayer + 5505, 1);
        wb(rdram, kSequenceMusicPlayer + 5524, 0);
        wh(rdram, kSequenceMusicPlayer + 5500, 0);
        f.call(func_8007F720, {319, kSequenceMusicPlayer});
        f.call(func_8007ACFC, {kSequenceMusicPlayer});
        ww(rdram, kStartupTimer, 1);
        startup_screens_set_clocks(rdram, 1);
        wh(rdram, kScreenConfirmed, 0);
    }
    update_clocks(rdram);
    rectangle(f, 0, 0, 0, 255);
    const uint32_t model = ruw(rdram, kModel2);
    if (draw_model(f, rdram, model)) ww(rdram, model + 0x2C, ruw(rdram, 0x800EDE7C));
    if ((ruw(rdram, kButtonsPressed) & 0xB000) != 0) {
        wh(rdram, kScreenConfirmed, 1);
        // Written after the word for the animation's end, so a press in the same frame wins.
        ww(rdram, model + 0x2C, ruw(rdram, 0x800EDE80));
    }
    // The float at +0x28 ends the sequence. Clearing timer and count makes the next call set up a
    // title, and start-up is reported done only if a button was pressed.
    if (rf(rdram, model + 0x28) >= 1.0f) {
        f.call(func_8007ADF8, {kSequenceMusicPlayer});
        ww(rdram, kStartupTimer, 0);
        startup_screens_set_clocks(rdram, 0);
        wh(rdram, kTitleCount, 0);
        if (rh(rdram, kScreenConfirmed) == 1) wh(rdram, kStartupDone, 1);
    }
}

}  // namespace

// The logo part (with a controller) or the no-controller screen.
void func_80067798(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    if (rub(rdram, kControllerMask) != 0) {
        logo_frame(f, rdram);
    } else {
        no_controller_frame(f, rdram);
    }
}

// The start-up screens: the logo part once per boot, then the title, or every tenth time the
// model sequence.
void func_800685FC(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    if (rh(rdram, kStartupLogosDone) == 0) {
        f.call(func_80067798);
    } else if (rh(rdram, kTitleCount) == 10) {
        model_sequence_frame(f, rdram);
    } else {
        title_frame(f, rdram);
    }
}
