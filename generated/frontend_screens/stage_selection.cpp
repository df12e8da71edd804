// The stage selection of a one-player game: a step and, where a mode has several, a stage, up to
// the furthest point of the player's record, then a short parade of the other characters and
// the game start. One call per frame while practice_screen_phase (the row) is not negative.
#include "generated/game_shell/screen_protocol.h"
#include "runtime/fatal.h"

using namespace guest_globals;
using namespace shell;

namespace {

// The cursor's row: 0 is the step row, 1 the stage row, and -1 closes the screen.
constexpr uint32_t kStageSelectionRow = 0x800E1232;
constexpr uint32_t kStageSelectionStep = 0x800E449C;        // round_level_kept
constexpr uint32_t kFurthestStep = 0x800E4498;  // round_level
constexpr uint32_t kFurthestStage = 0x80102666;
constexpr uint32_t kStageCount = 0x80102BA8;
constexpr uint32_t kStepCount = 0x80102BF0;
constexpr uint32_t kStartStep = 0x80102C38;
// Stays 0 while the player chooses. A confirm sets it to 1, and parade then counts it up once per
// drawn frame.
constexpr uint32_t kParade = 0x800E11FC;
constexpr uint32_t kParadeStart = 0x800E1214;
constexpr uint32_t kStageSelectionCharacters = 0x800E1280;
constexpr uint32_t kUnlockAll = 0x800E12DC;
constexpr uint32_t kStageSelectionPregamePhase = 0x800E1234;
constexpr uint32_t kStageSelectionPlayerStyle = 0x80113322;
constexpr uint32_t kStageSelectionNamePointer = 0x80113328;
constexpr uint32_t kStageSelectionNumberText = 0x80102670;

int16_t stage_selection_mode(const uint8_t* rdram) { return rh(rdram, kGameMode); }
// Mode 6 has no second row, because its single row already moves the stage.
bool stage_row_shown(const uint8_t* rdram) { return rh(rdram, kStageCount) >= 2 && stage_selection_mode(rdram) != 6; }

void stage_selection_first_frame(Frame& f, uint8_t* rdram) {
    // What lay above the mark is given up here, so every picture and model below has to be loaded
    // again on each visit.
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    wh(rdram, kStageCount, f.call(func_80089D60));
    wh(rdram, kStepCount, f.call(func_80089C9C));
    // The furthest values count from 0: with 8 steps and 3 stages this opens everything up to step
    // 7 of stage 2.
    if (rh(rdram, kUnlockAll) != 0) {
        wh(rdram, kFurthestStep, rh(rdram, kStepCount) - 1);
        wh(rdram, kFurthestStage, rh(rdram, kStageCount) - 1);
    }
    // The save check rejects records past the mode's stages, so no save reaches this.
    if (rh(rdram, kFurthestStage) >= rh(rdram, kStageCount)) {
        fatal_unsupported("func_8005EE48", static_cast<uint32_t>(rh(rdram, kFurthestStage)), 0x8005EE48,
                          "furthest_stage_out_of_range");
    }
    // Kept for mode 4, where stage_selection_leave compares it with the final choice. It is stored
    // before the clamp below, so it holds the step as it was on entry.
    wh(rdram, kStartStep, rh(rdram, kStageSelectionStep));
    const uint32_t pictures[][2] = {{3, 0x800E104C},  {30, 0x800E1050}, {127, 0x800E1054}, {25, 0x800E101C},
                                    {71, 0x800E1020}, {87, 0x800E1028}, {152, 0x800E10B4}};
    for (const auto& p : pictures) ww(rdram, p[1], load_entry(f, kFrontArchive, p[0]));
    if (rh(rdram, kStage) >= rh(rdram, kStageCount)) wh(rdram, kStage, rh(rdram, kStageCount) - 1);
    wh(rdram, kParade, 0);
    for (uint32_t i = 0; i < 7; ++i) {
        // The texture word must be filled before relocate_model, which gets its address. Both
        // scratch words are overwritten in each round, and the list keeps the relocated model.
        ww(rdram, 0x800E1260, load_textures(f, ruh(rdram, 0x800E09E4 + 2 * i)));
        ww(rdram, 0x800E1258, load_scene(f, ruh(rdram, 0x800E09F4 + 2 * i)));
        ww(rdram, kStageSelectionCharacters + 4 * i, relocate_model(f, rdram, ruw(rdram, 0x800E1258), 0x800E1260, 1));
    }
    // With 5 steps and a furthest step of 7, last is 4 and both the record and the cursor move to
    // 4. The comparison is unsigned, so a step count of 0 gives 65535 and clamps nothing; a count
    // of 1 gives 0 and is skipped.
    const uint32_t last = static_cast<uint16_t>(rh(rdram, kStepCount) - 1);
    if (last != 0 && last < ruh(rdram, kFurthestStep)) {
        wh(rdram, kFurthestStep, last);
        wh(rdram, kStageSelectionStep, last);
    }
    f.call(func_8003FC6C, {23, 70, 55, 220}, {255, 0, 255, 40, 225});
}

// The screen has gone out: back to the set-up screen, or the game starts.
void stage_selection_leave(Frame& f, uint8_t* rdram) {
    wh(rdram, kStageSelectionRow, -1);
    // A clock of 0 is what makes the next visit run stage_selection_first_frame again.
    set_screen_clocks(rdram, 0);
    if (stage_selection_mode(rdram) == 6) {
        wh(rdram, kFurthestStep, 0);
        wh(rdram, kStageSelectionStep, 0);
    }
    // No parade means that the player backed out, so the menu phases stay as they are and the
    // set-up screen can go on.
    if (rh(rdram, kParade) == 0) return;
    // The chosen step becomes the current one, which replaces the furthest step that limited the
    // choice.
    wh(rdram, kFurthestStep, rh(rdram, kStageSelectionStep));
    // The very first step of mode 5 opens the pregame phase and leaves the menu words alone; other
    // choices close the menus with -1.
    if (stage_selection_mode(rdram) == 5 && rh(rdram, kFurthestStep) == 0 && rh(rdram, kStage) == 0) {
        wh(rdram, kStageSelectionPregamePhase, 0);
    } else {
        for (uint32_t a : {kMenuChoice, kGameTypeChoice, kSetupScreenPhase, kMenuChoiceC}) wh(rdram, a, -1);
        if (stage_selection_mode(rdram) == 4) {
            // Both flags start set and a change of step clears one of them. Entering at step 3 and
            // choosing 1 clears 0x800DFD54, choosing 5 clears 0x800DFD50, and staying at 3 leaves
            // both at 1.
            wh(rdram, 0x800DFD54, 1);
            wh(rdram, 0x800DFD50, 1);
            if (rh(rdram, kStageSelectionStep) < rh(rdram, kStartStep)) wh(rdram, 0x800DFD54, 0);
            if (rh(rdram, kStartStep) < rh(rdram, kStageSelectionStep)) wh(rdram, 0x800DFD50, 0);
        }
    }
    wh(rdram, 0x801125C6, 1);
    f.call(func_800CC6E0);
    ww(rdram, 0x80112D18, 0);
}

class StageSelectionDrawing {
public:
    // The inactive row follows the fade at a lower strength: level 255 gives 140, level 128 gives
    // 70.
    StageSelectionDrawing(Frame& f, uint8_t* rdram, uint32_t level)
        : f_(f), rdram_(rdram), paint_(f, rdram), level_(level), dim_(140 * level / 255) {}

    void run() {
        const int16_t row = rh(rdram_, kStageSelectionRow);
        picture(0x800E104C, 180, 120, kYellow, level_);
        picture(0x800E1050, 249, 121, kWhite, level_);
        picture(0x800E1054, 31, 107, kWhite, level_);
        arrows(232, 144, row == 0);
        if (stage_row_shown(rdram_)) arrows(227, 163, row == 1);
        string(61, 31, 0x800ECDA4, kOrange, level_);
        const uint32_t name = ruw(rdram_, kStageSelectionNamePointer);
        string(166, 31, name, kYellow, level_);
        // Placed by the measured width of the name, so the text follows directly whatever the
        // name's length.
        string(166 + width(name), 31, 0x800ECDB0, kYellow, level_);
        string(92, 50, 0x800ECDB4, kOrange, level_);
        const uint32_t type = ruw(rdram_, 0x800E10CC + 4 * static_cast<uint32_t>(rh(rdram_, kMenuListCursors)));
        // Modes 5 and 2 put the type label higher, at 122 instead of on the line of the step row
        // at 143.
        const bool upper = stage_selection_mode(rdram_) == 5 || stage_selection_mode(rdram_) == 2;
        string(upper ? 58 : 51, upper ? 122 : 143, type, kOrange, level_);
        const bool six = stage_selection_mode(rdram_) == 6;
        if (row == 0) {
            string(130, 143, six ? 0x800ECDC4 : 0x800ECDCC, kWhite, rub(rdram_, kPulseAlpha));
        } else {
            string(130, 143, six ? 0x800ECDD4 : 0x800ECDDC, kYellow, dim_);
        }
        const uint32_t value = step_value();
        // The value is aligned to the right edge at 225: a width of 16 starts it at 209.
        string(225 - width(value), 143, value, kOrange, row == 0 ? level_ : dim_);
        if (stage_row_shown(rdram_)) {
            if (row == 1) {
                string(125, 162, 0x800ECDE4, kWhite, rub(rdram_, kPulseAlpha));
            } else {
                string(125, 162, 0x800ECDEC, kYellow, dim_);
            }
            const uint32_t stage = static_cast<uint32_t>(f_.call(func_8003E358, {static_cast<uint32_t>(rh(rdram_, kStage) + 1)}));
            string(220 - width(stage), 162, stage, kOrange, row == 1 ? level_ : dim_);
        }
        picture(0x800E101C, 206, 210, kOrange, level_);
        picture(0x800E1020, 206, 210, kYellow, level_);
    }

private:
    // "stage:step" from 1:1 in mode 5, the stage in mode 6, else the step, counted from 1.
    uint32_t step_value() {
        const int16_t step = rh(rdram_, kStageSelectionStep);
        if (stage_selection_mode(rdram_) == 5) {
            // Step 7 gives 7 / 5 = 1 and 7 % 5 = 2, so the text is "2:3". Each part is a single
            // character, which holds up to step 44, "9:5".
            wb(rdram_, kStageSelectionNumberText, 0x31 + step / 5);
            wb(rdram_, kStageSelectionNumberText + 1, 0x3A);
            wb(rdram_, kStageSelectionNumberText + 2, 0x31 + step % 5);
            wb(rdram_, kStageSelectionNumberText + 3, 0);
            return kStageSelectionNumberText;
        }
        const int32_t shown = stage_selection_mode(rdram_) == 6 ? rh(rdram_, kStage) + 1 : step + 1;
        return static_cast<uint32_t>(f_.call(func_8003E358, {static_cast<uint32_t>(shown)}));
    }
    void arrows(uint32_t x, uint32_t y, bool active) {
        // Each arrow has its own brightness, scaled by the fade: 200 at level 128 gives 100. In
        // the inactive row both use the dimmed level.
        const uint32_t right = active ? rub(rdram_, kArrowBrightness + 4) * level_ / 255 : dim_;
        const uint32_t left = active ? rub(rdram_, kArrowBrightness) * level_ / 255 : dim_;
        picture(0x800E1028, x, y, kWhite, right);
        picture(0x800E10B4, x, y, kWhite, left);
    }
    int32_t width(uint32_t text) { return paint_.width(text); }
    void picture(uint32_t word, int32_t x, int32_t y, const uint32_t (&c)[3], uint32_t alpha) {
        paint_.picture(word, x, y, c, alpha);
    }
    void string(int32_t x, int32_t y, uint32_t text, const uint32_t (&c)[3], uint32_t alpha) {
        paint_.string(x, y, text, c, alpha);
    }

    Frame& f_;
    uint8_t* rdram_;
    Painter paint_;
    uint32_t level_, dim_;
};

// The characters of the parade: all but the player's, from the block's in mode 5.
uint32_t parade_first(const uint8_t* rdram) {
    if (stage_selection_mode(rdram) != 5) return 0;
    uint32_t first = static_cast<uint32_t>(rh(rdram, kStageSelectionStep) / 5);
    // The blocks skip the player's own character, so numbers from there on move up by one. With
    // player style 1, step 7 is block 1 and becomes character 2, while step 3 stays character 0.
    if (first >= rub(rdram, kStageSelectionPlayerStyle)) ++first;
    return first;
}

void parade(Frame& f, uint8_t* rdram, int32_t steps) {
    const int16_t counter = rh(rdram, kParade);
    if (counter == 0) return;
    if (counter < 60) {
        // The confirm stored its clock in kParadeStart, so the previous clock equals it in the
        // first frame of the parade.
        const bool first = rw(rdram, kScreenClockPrev) == rw(rdram, kParadeStart);
        for (uint32_t i = parade_first(rdram); i < 7; ++i) {
            if (i == rub(rdram, kStageSelectionPlayerStyle)) continue;
            // The first step is advanced by a different amount per character so that they don't
            // move in unison: characters 0 to 6 get 0, 12, 24, 8, 20, 4 and 16.
            const uint32_t offset = first ? (3 * i % 7) * 4 : 0;
            f.call(func_8002D93C, {ruw(rdram, kStageSelectionCharacters + 4 * i), offset + static_cast<uint32_t>(steps), 0, 0});
        }
    } else if (counter == 60) {
        leave_through_black(f);
    }
    // Counting goes on past 60, so the test for exactly 60 starts the black once.
    wh(rdram, kParade, counter + 1);
}

// Brings a moved cursor back into the record. The checks build on each other, so their order
// matters. With 8 steps and a record of stage 2, step 3, going up from there gives stage 3, step
// 0, then stage 0. Going down from stage 0, step 0 gives stage -1, step 7, then stage 2, step 3.
void wrap(uint8_t* rdram) {
    // Read from memory at each use, so that a check sees what the checks before it wrote.
    auto stage = [&] { return rh(rdram, kStage); };
    auto step = [&] { return rh(rdram, kStageSelectionStep); };
    if (step() >= rh(rdram, kStepCount)) {
        wh(rdram, kStage, stage() + 1);
        wh(rdram, kStageSelectionStep, 0);
    }
    if (stage() == rh(rdram, kFurthestStage) && rh(rdram, kFurthestStep) < step()) {
        wh(rdram, kStage, stage() + 1);
        wh(rdram, kStageSelectionStep, 0);
    }
    if (rh(rdram, kFurthestStage) < stage()) wh(rdram, kStage, 0);
    // Has to come before the test for a negative stage, which it can cause.
    if (step() < 0) {
        wh(rdram, kStage, stage() - 1);
        wh(rdram, kStageSelectionStep, rh(rdram, kStepCount) - 1);
    }
    if (stage() < 0) {
        wh(rdram, kStage, rh(rdram, kFurthestStage));
        wh(rdram, kStageSelectionStep, rh(rdram, kFurthestStep));
    }
}

void stage_selection_input(Frame& f, uint8_t* rdram) {
    const uint32_t port = rub(rdram, kSlotPorts + ruw(rdram, kPlayer1Slot));
    const uint32_t buttons = ruw(rdram, kPortButtonsPressed + 4 * port);
    // Taken before the confirm below changes the counter, so one press can't both start the parade
    // and cut it short.
    const bool choosing = rh(rdram, kParade) == 0;
    const bool moves_step = rh(rdram, kStageSelectionRow) == 0 && stage_selection_mode(rdram) != 6;
    // Pressing both directions in one frame adds and subtracts one, which leaves the cursor in
    // place.
    for (const auto& [mask, by] : {std::pair{0x0100u, 1}, std::pair{0x0200u, -1}}) {
        if (!(buttons & mask) || !choosing) continue;
        screen_effect(f, 2);
        const uint32_t target = moves_step ? kStageSelectionStep : kStage;
        wh(rdram, target, rh(rdram, target) + by);
    }
    wrap(rdram);
    if ((buttons & 0x0C00) && stage_selection_mode(rdram) != 6 && rh(rdram, kStageCount) >= 2 && choosing) {
        screen_effect(f, 2);
        // With just two rows, both directions do the same: 0 becomes 1 and 1 becomes 0.
        wh(rdram, kStageSelectionRow, rh(rdram, kStageSelectionRow) ^ 1);
    }
    if (buttons & 0xB000) {
        if (choosing) {
            screen_effect(f, 3);
            wh(rdram, kParade, 1);
            ww(rdram, kParadeStart, rw(rdram, kScreenClock));
            // Mode 6 shows no parade: this screen closes at once and the inner screen opens at
            // phase 0.
            if (stage_selection_mode(rdram) == 6) {
                wh(rdram, kFurthestStep, 0);
                wh(rdram, kStageSelectionStep, 0);
                ww(rdram, kStageAttempts, 0);
                ww(rdram, kSeatCount, 2);
                ww(rdram, kSeatNext, 1);
                ww(rdram, 0x801026A8, -1);
                ww(rdram, 0x801026AC, 1);
                wh(rdram, kInnerScreenPhase, 0);
                wh(rdram, kStageSelectionRow, -1);
                set_screen_clocks(rdram, 0);
            }
        } else {
            leave_through_black(f);
            // Walks the same characters as parade, so models that were not shown stay untouched.
            for (uint32_t i = parade_first(rdram); i < 7; ++i) {
                if (i == rub(rdram, kStageSelectionPlayerStyle)) continue;
                ww(rdram, ruw(rdram, kStageSelectionCharacters + 4 * i) + 0x2C, ruw(rdram, 0x800EDD08));
            }
        }
    }
    // The counter is read again here, so a confirm in the same frame wins over going back.
    if ((buttons & 0x4000) && rh(rdram, kParade) == 0) {
        screen_effect(f, 4);
        leave_through_black(f);
    }
}

}  // namespace

// The stage selection, once per frame while practice_screen_phase is not negative.
void func_8005EE48(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    if (rw(rdram, kScreenClock) == 0) stage_selection_first_frame(f, rdram);
    const int32_t steps = sample_screen_clock(rdram);
    f.call(func_8003B800);
    if (rw(rdram, kScreenClock) < 30) return;
    // The transition state is first looked at from clock 30 on; 0 then means that the screen has
    // gone out.
    if (rh(rdram, kTransitionState) == 0) {
        stage_selection_leave(f, rdram);
        return;
    }
    const uint32_t level = text_fade_step(rdram);
    if (level == 0) return;
    f.call(func_800335F0, {kDisplayListHead});
    StageSelectionDrawing(f, rdram, level).run();
    f.call(func_800338B0, {kDisplayListHead});
    // The parade runs before the input, so a confirm in this frame shows its first models in the
    // next one.
    parade(f, rdram, steps);
    stage_selection_input(f, rdram);
}
