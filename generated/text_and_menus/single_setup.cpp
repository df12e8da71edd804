// The one-player set-up screen: the player's name, the game-type list, the name keyboard with its
// name codes, the style panel with the turning style model, the no-free-slot dialog, and the
// start of the chosen game. One call per frame, no arguments; setup_screen_phase is the item.
#include <bit>
#include <utility>

#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Runs one frame of a menu whose whole state lives in guest memory, so the object can be built
// anew for each call. Two halfwords steer it: the item, 0 to 3, and a cursor that is negative
// while the item's panel is closed. A frame goes to an open sub-screen if there is one; otherwise
// it loads on clock zero, animates, draws and only then reads the buttons, so a press shows in the
// next frame. kScreenConfirmed counts the way out from 0 to 4: the idle model finishes, the chosen
// model plays, the screen goes out, and leave() picks what follows.
constexpr int16_t kSingleSetupFrameSize = 0x60;
constexpr uint32_t kKeyText = 0x48;   // a one-character text in the frame
constexpr uint32_t kLastText = 0x4C;  // the edit text's last character

// Screen phases are signed halfwords: a negative value means closed, and storing 0 opens the
// screen.
constexpr uint32_t kSingleSetupPregamePhase = 0x800E1234;
constexpr uint32_t kSingleSetupPracticeScreenPhase = 0x800E1232;
constexpr uint32_t kSingleSetupOptionsScreenBPhase = 0x800E1230;
constexpr uint32_t kDialog = 0x800E1240;
constexpr uint32_t kSingleSetupCurrentName = 0x800E13C8;
// This buffer is both the text being typed and the first player's name. While the screen runs, the
// real name is kept in kSingleSetupCurrentName, and it has to be copied back here before another
// screen takes over.
constexpr uint32_t kEdit = 0x800E0784;  // player_names entry 0
constexpr uint32_t kSingleSetupNamePointer = 0x80113328;
constexpr uint32_t kPlayerByte = 0x800E07E4;
constexpr uint32_t kSingleSetupDemoPlay = 0x80113323;
constexpr uint32_t kSingleSetupVsListExtra = 0x800E12E4;
constexpr uint32_t kStageSelectCode = 0x800E12DC;
constexpr uint32_t kLeaveCode = 0x800E12EC;
constexpr uint32_t kCodeE = 0x800E12F4;
constexpr uint32_t kPanelLevel = 0x800E13C4;
constexpr uint32_t kShownStyle = 0x800E123E;
constexpr uint32_t kLoadedStyle = 0x800E1242;
constexpr uint32_t kSingleSetupModelHeapMark = 0x800E1254;
constexpr uint32_t kIdleScene = 0x800E1258;
constexpr uint32_t kChosenScene = 0x800E125C;
constexpr uint32_t kSingleSetupTextureList = 0x800E1260;
constexpr uint32_t kSingleSetupIdleModel = 0x800E1264;
constexpr uint32_t kChosenModel = 0x800E1268;
constexpr uint32_t kBlend = 0x80102CF0;
constexpr uint32_t kBlendTarget = 0x80102CF4;
constexpr uint32_t kSingleSetupYaw = 0x80102CF8;
constexpr uint32_t kSingleSetupPitch = 0x80102CFC;
constexpr uint32_t kKeyboardPage = 0x800E13C0;
constexpr uint32_t kKeyboardRows = 0x800E1160;
constexpr uint32_t kSetupLevel = 0x80102666;
constexpr uint32_t kSingleSetupSoundRequestBusy = 0x800DFE84;

constexpr uint32_t kSingleSetupTranslation = 0x80102B28;
constexpr uint32_t kSingleSetupScaleTurn = 0x80102B68;
constexpr uint32_t kSingleSetupTurn = 0x80102BB0;

// Name codes, in the order they are tried: the word holding the code text's address.
constexpr uint32_t kCodes[5] = {0x800E12D8, 0x800E12E0, 0x800E12E8, 0x800E12F8, 0x800E12F0};
// Held with nothing else, L + R + Z switches the keyboard's page.
constexpr uint32_t kPageCombination = 0x2030;

double single_setup_rd(const uint8_t* rdram, uint32_t a) {
    return std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, sx32(a))));
}
// Guest calls take plain words, so a float travels as its bit pattern: 1.0f goes as 0x3F800000,
// where a numeric cast would pass 1.
uint32_t single_setup_fbits(float v) { return std::bit_cast<uint32_t>(v); }
// The level is a fraction of 256: 256 leaves v as it is, and 64 turns 255 into 63.
uint32_t single_setup_scaled(int32_t v, int32_t level) { return static_cast<uint32_t>((v * level) >> 8); }
// Brightness of anything not in focus: a fade of 255 becomes 140, and 128 becomes 70.
int32_t dim(int32_t v) { return v * 140 / 255; }

class SetupScreen {
public:
    SetupScreen(uint8_t* rdram, recomp_context* ctx) : rdram_(rdram), ctx_(ctx), f_(rdram, ctx, kSingleSetupFrameSize) {}
    void run();

private:
    void effect(uint32_t number) { screen_effect(f_, number); }
    void set_clocks(int32_t v) { set_screen_clocks(rdram_, v); }
    void go_out() { leave_through_black(f_); }
    // Read as a signed byte, because a negative value means no controller has been picked yet;
    // run() then looks for one. pressed() and held() use it as an index, so the input handlers run
    // only once it is 0 or more.
    int32_t port() const { return rb(rdram_, kSlotPorts); }
    uint32_t pressed() const { return ruw(rdram_, kPortButtonsPressed + 4 * port()); }
    uint32_t held() const { return ruw(rdram_, kPortButtonsHeld + 4 * port()); }
    int16_t item() const { return rh(rdram_, kSetupScreenPhase); }
    int16_t cursor() const { return rh(rdram_, kMenuChoiceC); }
    void set_cursor(int32_t v) { wh(rdram_, kMenuChoiceC, v); }
    // Clock ticks since the last sampled frame. Movement is multiplied by this, so its speed does
    // not depend on the frame rate.
    int32_t steps() const { return rw(rdram_, kScreenClock) - rw(rdram_, kScreenClockPrev); }
    bool style_panel_open() const { return item() == 3 && cursor() >= 0; }
    // Copies all nine bytes without stopping at the terminator, so no tail of a longer old name is
    // left behind.
    void copy_name(uint32_t to, uint32_t from) {
        for (uint32_t k = 0; k < 9; ++k) wb(rdram_, to + k, rub(rdram_, from + k));
    }
    void clear_edit() {
        for (uint32_t k = 0; k < 9; ++k) wb(rdram_, kEdit + k, 0);
    }
    // Stops at nine, the size of the buffer, even if no terminator is found.
    uint32_t edit_length() const {
        uint32_t n = 0;
        while (n < 9 && rub(rdram_, kEdit + n) != 0) ++n;
        return n;
    }
    int32_t width(uint32_t text) { return f_.call(func_800388BC, {text}); }
    void picture(uint32_t word, int32_t x, int32_t y, const uint32_t (&c)[3], uint32_t alpha) {
        f_.call(func_8003396C, {kDisplayListHead, ruw(rdram_, word), static_cast<uint32_t>(x), static_cast<uint32_t>(y)},
                {c[0], c[1], c[2], alpha});
    }
    void string(int32_t x, int32_t y, uint32_t text, const uint32_t (&c)[3], uint32_t alpha) {
        f_.call(func_80038478, {kDisplayListHead, static_cast<uint32_t>(x), static_cast<uint32_t>(y), text},
                {c[0], c[1], c[2], alpha});
    }

    // Keyboard.
    uint32_t row_text(int32_t row) const {
        // The table holds both pages one after the other. The page value is 0 or 9 and is added to
        // the row, so rows 0 to 8 come from entries 0 to 8 or 9 to 17.
        return ruw(rdram_, kKeyboardRows + 4 * static_cast<uint32_t>(rw(rdram_, kKeyboardPage) + row));
    }
    // A key's number is 8 * row + column: 68 is row 8, column 4. The column just past a row's text
    // reads as 0, which the cursor code uses to find the row's end.
    uint32_t key_at(int32_t c) const { return rub(rdram_, row_text(c >> 3) + static_cast<uint32_t>(c & 7)); }
    int32_t row_length(int32_t row) const {
        const uint32_t text = row_text(row);
        int32_t n = 0;
        while (rub(rdram_, text + static_cast<uint32_t>(n)) != 0) ++n;
        return n;
    }
    void page_combination();
    void keyboard_input();
    void finish_name();

    bool run_sub_screen();
    void first_frame();
    void animate();
    void item_input();
    void panel_input();
    void dialog_input();
    void choose_game();
    void leave();
    void turn_with_c_buttons();
    void draw();
    void draw_items(int32_t fade, int32_t level, int32_t pulse);
    void draw_name_entry(uint32_t alpha, int32_t pulse_factor);
    void draw_keyboard(uint32_t p);
    void load_style_models();
    void draw_style_model();
    void draw_style_values();
    void draw_dialog(uint32_t fade);

    uint8_t* rdram_;
    recomp_context* ctx_;
    Frame f_;
};

// The first open phase in this order gets the frame. Returning true makes run() stop at once, so
// this screen neither samples the clock nor reads buttons while a sub-screen is open.
bool SetupScreen::run_sub_screen() {
    if (rh(rdram_, kSingleSetupPregamePhase) >= 0) {
        f_.call(func_8006224C);
    } else if (rh(rdram_, kInnerScreenPhase) >= 0) {
        f_.call(func_80050BFC);
    } else if (rh(rdram_, kSingleSetupPracticeScreenPhase) >= 0) {
        f_.call(func_8005EE48);
    } else {
        return false;
    }
    return true;
}

// Runs whenever the screen clock is 0, so any code that zeroes the clocks also causes a full
// reload here. The heap top goes back to the front mark first, and the loads below then reuse that
// memory.
void SetupScreen::first_frame() {
    ww(rdram_, kHeapTop, ruw(rdram_, kFrontHeapMark));
    drain_frames(f_, rdram_);
    // Puts the cancel key, '/', in column 2 of the last row on both pages: entry 8 is row 8 of the
    // first page, entry 17 is row 8 of the second.
    wb(rdram_, ruw(rdram_, kKeyboardRows + 4 * 8) + 2, '/');
    wb(rdram_, ruw(rdram_, kKeyboardRows + 4 * 17) + 2, '/');
    // Pairs of archive entry and the word that receives the loaded picture's address. draw() steps
    // through the seven words from 0x800E1030 by style number, so those must stay consecutive and
    // in style order.
    const uint32_t pictures[][2] = {
        {25, 0x800E101C},  {71, 0x800E1020},  {26, 0x800E1028},  {27, 0x800E102C},  {58, 0x800E1018},
        {28, 0x800E1030},  {29, 0x800E1034},  {119, 0x800E1038}, {31, 0x800E103C},  {32, 0x800E1040},
        {33, 0x800E1044},  {34, 0x800E1048},  {287, 0x800E104C}, {288, 0x800E1050}, {74, 0x800E1054},
    };
    for (const auto& p : pictures) ww(rdram_, p[1], load_entry(f_, kFrontArchive, p[0]));
    for (uint32_t s = 0; s < 7; ++s) ww(rdram_, 0x800E1058 + 4 * s, load_entry(f_, kFrontArchive, 280 + s));
    for (uint32_t s = 0; s < 7; ++s) ww(rdram_, 0x800E1074 + 4 * s, load_entry(f_, kFrontArchive, 290 + s));
    ww(rdram_, 0x800E1090, load_entry(f_, kFrontArchive, 120));
    ww(rdram_, 0x800E1094, load_entry(f_, kFrontArchive, 297));
    ww(rdram_, 0x800E1098, load_entry(f_, kFrontArchive, 272));
    ww(rdram_, 0x800E10AC, load_entry(f_, kFrontArchive, 115));
    start_front_music(f_, rdram_);
    wh(rdram_, kSetupScreenPhase, 0);
    // Marked after the pictures are loaded, so that a change of style can give back the models'
    // memory and keep the pictures.
    ww(rdram_, kSingleSetupModelHeapMark, ruw(rdram_, kHeapTop));
    // No style is numbered -1, so the first draw() is sure to load models. load_style_models()
    // also takes it as the sign of a first load.
    wh(rdram_, kLoadedStyle, -1);
    ww(rdram_, kSingleSetupIdleModel, 0);
    ww(rdram_, kChosenModel, 0);
    wh(rdram_, kScreenConfirmed, 0);
    set_cursor(-1);
    wh(rdram_, kShownStyle, rb(rdram_, kPlayerStyles));
    wh(rdram_, kDialog, -1);
    for (uint32_t a : {kBlend, kBlendTarget, kSingleSetupYaw, kSingleSetupPitch}) wf(rdram_, a, 0.0f);
    f_.call(func_800656C8);
    if (rub(rdram_, kEdit) == 0) {
        // Eight characters and the terminator fill the nine-byte name exactly.
        const char player1[9] = "PLAYER 1";
        for (uint32_t k = 0; k < 9; ++k) wb(rdram_, kEdit + k, static_cast<uint8_t>(player1[k]));
        ww(rdram_, kSingleSetupNamePointer, kEdit);
    }
    f_.call(func_80066854);
    // Moves the name out of the edit buffer and empties it, so typing starts from nothing.
    // finish_name() replaces the kept copy only if something was typed.
    copy_name(kSingleSetupCurrentName, kEdit);
    clear_edit();
    ww(rdram_, kKeyboardPage, 0);
    f_.call(func_8003FC6C, {90, 40, 60, 220}, {255, 0, 100, 80, 255});
}

// The style model's blend moves toward its target, its turn back toward rest.
void SetupScreen::animate() {
    const int32_t n = steps();
    // Adds the step once per elapsed tick, then clamps so the value lands exactly on the limit.
    // With 3 ticks, a yaw of 12 goes to 12 - 15 = -3 and is set to 0. The sum is made in double
    // and narrowed after each tick, so replacing the loop by one multiplication could round
    // differently.
    auto step_toward = [&](uint32_t a, double by, bool up, float limit) {
        float v = rf(rdram_, a);
        for (int32_t k = 0; k < n; ++k) v = static_cast<float>(v + by);
        if (up ? v > limit : v < limit) v = limit;
        wf(rdram_, a, v);
    };
    const float target = rf(rdram_, kBlendTarget);
    if (rf(rdram_, kBlend) < target) {
        step_toward(kBlend, single_setup_rd(rdram_, 0x800EDAC8), true, target);
    } else if (rf(rdram_, kBlend) > target) {
        step_toward(kBlend, -single_setup_rd(rdram_, 0x800EDAD0), false, target);
    }
    // With the panel closed the model swings back at 5 per tick, which outruns the 1 per tick of
    // turn_with_c_buttons(). With it open the player's turn is left alone.
    if (style_panel_open()) return;
    for (uint32_t a : {kSingleSetupYaw, kSingleSetupPitch}) {
        if (rf(rdram_, a) > 0.0f) step_toward(a, -5.0, false, 0.0f);
    }
    for (uint32_t a : {kSingleSetupYaw, kSingleSetupPitch}) {
        if (rf(rdram_, a) < 0.0f) step_toward(a, 5.0, true, 0.0f);
    }
}

void SetupScreen::page_combination() {
    const uint32_t previous = ruw(rdram_, kPortButtonsPrevious + 4 * port());
    // The held buttons must equal the combination exactly, and must not have done so in the
    // previous sample, so holding it flips the page once. The exclusive or with 9 switches between
    // 0 and 9.
    if (held() == kPageCombination && previous != kPageCombination) {
        ww(rdram_, kKeyboardPage, rw(rdram_, kKeyboardPage) ^ 9);
    }
}

// Tries the typed text against each code before taking it as a name. A match sets its flag, plays
// effect 10 and returns, so a code never becomes the player's name. An empty text leaves the old
// name in place.
void SetupScreen::finish_name() {
    for (uint32_t code = 0; code < 5; ++code) {
        const uint32_t text = ruw(rdram_, kCodes[code]);
        uint32_t i = 0;
        while (rub(rdram_, text + i) != 0 && rub(rdram_, text + i) == rub(rdram_, kEdit + i)) ++i;
        // The loop above stops at the first difference or at the code's end. Equal bytes here can
        // therefore only be two terminators, so a typed text that merely begins with a code does
        // not match.
        if (rub(rdram_, text + i) != rub(rdram_, kEdit + i)) continue;
        switch (code) {
        case 0: wh(rdram_, kStageSelectCode, 1); break;
        case 1: wh(rdram_, kSingleSetupVsListExtra, 1); break;
        case 2:
            wh(rdram_, kLeaveCode, 1);
            // Starts the way out; kLeaveCode then makes leave() open the auxiliary screen instead
            // of closing this one normally.
            go_out();
            break;
        case 3: wh(rdram_, kMusicTrackLimit, 22); break;
        default: wh(rdram_, kCodeE, 1); break;
        }
        effect(10);
        return;
    }
    if (rub(rdram_, kEdit) != 0) copy_name(kSingleSetupCurrentName, kEdit);
}

void SetupScreen::keyboard_input() {
    page_combination();
    const uint32_t buttons = pressed();
    // Spaces in the row texts are gaps the cursor may not rest on, so it goes on in the direction
    // of travel to the next real key.
    auto skip_spaces = [&](int32_t c, int32_t by) {
        while (key_at(c) == ' ') c += by;
        return c;
    };
    // Rows are drawn flush right, so the distance from the row's end is kept, not the column. From
    // column 2 of a 7-key row k is -5; a 6-key row gives column 1, while a 4-key row gives -1,
    // which is raised to 0. The row wraps between 0 and 8.
    auto vertical = [&](int32_t row_step) {
        effect(2);
        const int32_t c = cursor();
        int32_t row = c >> 3;
        int32_t k = (c & 7) - row_length(row);
        row = row_step > 0 ? (row == 8 ? 0 : row + 1) : (row == 0 ? 8 : row - 1);
        k += row_length(row);
        if (k < 0) k = 0;
        set_cursor(skip_spaces(8 * row + k, 1));
    };
    if (buttons & 0x0400) vertical(1);
    if (buttons & 0x0800) vertical(-1);
    if (buttons & 0x0200) {
        effect(2);
        int32_t c = cursor();
        // From column 0 the cursor wraps to the last key of the same row: in a row of five, 16
        // becomes 20.
        if ((c & 7) == 0) {
            while (key_at(c + 1) != 0) ++c;
        } else {
            --c;
        }
        set_cursor(skip_spaces(c, -1));
    }
    if (buttons & 0x0100) {
        effect(2);
        int32_t c = cursor() + 1;
        // Stepping past the last key reads the terminator, and clearing the low three bits returns
        // to column 0: in a row of five, 20 goes to 21 and then to 16.
        if (key_at(c) == 0) c &= ~7;
        set_cursor(skip_spaces(c, 1));
    }
    if (buttons & 0xA000) {
        uint32_t key = key_at(cursor());
        // A real space in a row is a gap, so the quote key stands in for it and types a space.
        if (key == '"') key = ' ';
        // '/' closes the keyboard and drops the text, leaving item 2 selected. '_' accepts the
        // text and returns to item 0. ')' deletes the last character. Any other key is typed.
        if (key == '/') {
            effect(4);
            set_cursor(-1);
            clear_edit();
        } else if (key == '_') {
            effect(3);
            set_cursor(-1);
            finish_name();
            clear_edit();
            wh(rdram_, kSetupScreenPhase, 0);
        } else if (key == ')') {
            effect(4);
            const uint32_t n = edit_length();
            if (n != 0) wb(rdram_, kEdit + n - 1, 0);
        } else {
            effect(4);
            // Byte 6 is the seventh character, so a name that long takes no more. This works
            // because clear_edit() zeroes the whole buffer, not just its first byte.
            if (rub(rdram_, kEdit + 6) == 0) {
                const uint32_t n = edit_length();
                wb(rdram_, kEdit + n, key);
                wb(rdram_, kEdit + n + 1, 0);
                // After the seventh character the cursor jumps to key 68, the one the keyboard
                // opens on.
                if (n + 1 == 7) set_cursor(68);
            }
        }
    }
    if (buttons & 0x4000) {
        effect(4);
        const uint32_t n = edit_length();
        // With nothing typed this button closes the keyboard. Otherwise the first press only moves
        // the cursor to key 64, and a press made there deletes a character.
        if (n == 0) {
            set_cursor(-1);
        } else {
            if (cursor() == 64) wb(rdram_, kEdit + n - 1, 0);
            set_cursor(64);
        }
    }
}

// Handles the buttons while no panel is open. Opening a panel just means giving the cursor a value
// of 0 or more, after which run() sends input to panel_input().
void SetupScreen::item_input() {
    const uint32_t buttons = pressed();
    if (buttons & 0x0800) {
        effect(2);
        wh(rdram_, kSetupScreenPhase, item() == 0 ? 3 : item() - 1);
    }
    if (buttons & 0x0400) {
        effect(2);
        wh(rdram_, kSetupScreenPhase, item() == 3 ? 0 : item() + 1);
    }
    if (buttons & 0x4000) {
        // The address is 0 from first_frame() until load_style_models() has stored a model, hence
        // the test.
        const uint32_t idle = ruw(rdram_, kSingleSetupIdleModel);
        if (idle != 0) ww(rdram_, idle + 0x2C, ruw(rdram_, 0x800EDAE0));
        effect(4);
        go_out();
    }
    // Read after the moves above, so a direction and an accept button pressed in the same frame
    // act on the new item.
    const int16_t at = item();
    if (at == 0 && (buttons & 0xB000)) {
        effect(3);
        // Opens the list on the row that panel_input() last remembered.
        set_cursor(rh(rdram_, kMenuListCursors));
    } else if (at == 1 && (buttons & 0xA000)) {
        effect(3);
        // The edit buffer is empty at this point, so the name pointer is turned to the kept copy
        // before the call.
        ww(rdram_, kSingleSetupNamePointer, kSingleSetupCurrentName);
        f_.call(func_80065660);
        set_clocks(0);
        wh(rdram_, kSingleSetupOptionsScreenBPhase, 0);
    } else if (at == 2) {
        page_combination();
        if (buttons & 0xA000) {
            effect(3);
            set_cursor(0x44);
        }
    } else if (at == 3 && (buttons & 0xA000)) {
        // A target of 1 makes animate() bring the model to its open-panel position; closing the
        // panel sets it back to 0.
        wf(rdram_, kBlendTarget, 1.0f);
        effect(3);
        set_cursor(rb(rdram_, kPlayerStyles));
    }
    if (at >= 1 && at <= 3 && (buttons & 0x1000)) {
        effect(3);
        wh(rdram_, kSetupScreenPhase, 0);
    }
}

// Turns the list row into a game mode and its settings, then decides between the dialog and the
// confirmed exit, and last opens a sub-screen if the mode needs one. Rows 0 to 5 give modes 1, 5,
// 4, 2, 6 and 9.
void SetupScreen::choose_game() {
    wh(rdram_, 0x800DFD4C, 1);
    wh(rdram_, kPlayerCount, 1);
    wh(rdram_, 0x800DFD50, 1);
    wh(rdram_, 0x800DFD54, 1);
    auto zero_levels = [&] {
        wh(rdram_, kRoundLevel, 0);
        wh(rdram_, kRoundLevelKept, 0);
        wh(rdram_, kStage, 0);
    };
    zero_levels();
    wh(rdram_, kSetupLevel, 0);
    switch (cursor()) {
    case 0: wh(rdram_, kGameMode, 1); break;
    case 1: wh(rdram_, kGameMode, 5); break;
    case 2: wh(rdram_, kGameMode, 4); break;
    case 3: wh(rdram_, kGameMode, 2); break;
    case 4:
        wh(rdram_, 0x800E44A4, 1);
        wh(rdram_, kPlayerCount, 2);
        wh(rdram_, kGameMode, 6);
        wh(rdram_, 0x801125F6, 1);
        wh(rdram_, 0x8011585E, 0);
        wh(rdram_, 0x800E08A8, 1);
        wh(rdram_, 0x800E08AC, 0);
        wh(rdram_, 0x800E08B0, 0);
        ww(rdram_, kStageAttempts, 0);
        break;
    case 5:
        // Row 5 can be reached only when this flag has lengthened the list.
        if (rh(rdram_, kSingleSetupVsListExtra) == 1) {
            wh(rdram_, kGameMode, 9);
            wh(rdram_, 0x800DFD4C, 2);
        }
        break;
    default: break;
    }
    effect(3);
    zero_levels();
    wb(rdram_, kPlayRecord1 + 0x3100, rub(rdram_, kSlotPorts));
    wb(rdram_, kPlayRecord1 + 0x3102, rub(rdram_, kPlayerStyles));
    ww(rdram_, kSingleSetupNamePointer, kSingleSetupCurrentName);
    wb(rdram_, kSingleSetupDemoPlay, rub(rdram_, kPlayerByte));
    f_.call(func_80065D74);
    const int32_t has_record = f_.call(func_80066854);
    f_.call(func_80065660);
    // The second call is made only if the first returned 0. If both return 0 the dialog opens, and
    // the game is not confirmed until it is answered.
    if (has_record == 0 && f_.call(func_80066CE8) == 0) {
        wh(rdram_, kDialog, 0);
    } else {
        wh(rdram_, kScreenConfirmed, 1);
    }
    const int16_t mode = rh(rdram_, kGameMode);
    uint32_t next = 0;
    if (mode == 1 || mode == 4 || mode == 5 || mode == 6 || mode == 9) {
        // The levels were zeroed above, so a level of 1 or more here comes from the calls made
        // since. This test precedes the one for mode 6, so with the stage code set mode 6 also
        // goes to the practice screen.
        if (rh(rdram_, kRoundLevel) >= 1 || rh(rdram_, kSetupLevel) >= 1 || rh(rdram_, kStageSelectCode) != 0) {
            next = kSingleSetupPracticeScreenPhase;
        } else if (mode == 6) {
            next = kInnerScreenPhase;
        }
    }
    if (next != 0) {
        // Puts the name back in its slot before the sub-screen starts, since the edit buffer has
        // been empty since the name was moved out.
        copy_name(kEdit, kSingleSetupCurrentName);
        wh(rdram_, next, 0);
        set_clocks(0);
    }
}

void SetupScreen::panel_input() {
    const uint32_t buttons = pressed();
    const int16_t at = item();
    // A shortcut that accepts the name or style and goes straight to item 0. It returns at once so
    // the same press is not handled again below.
    if ((at == 2 || at == 3) && (buttons & 0x1000)) {
        if (at == 2) {
            page_combination();
            effect(3);
            wh(rdram_, kSetupScreenPhase, 0);
            set_cursor(-1);
            finish_name();
            clear_edit();
        } else {
            wf(rdram_, kBlendTarget, 0.0f);
            effect(3);
            wb(rdram_, kPlayerStyles, cursor());
            set_cursor(-1);
            wh(rdram_, kSetupScreenPhase, 0);
        }
        return;
    }
    if (at == 0) {
        // The last row is 4, or 5 when the extra entry is on. draw() works out the list's length
        // the same way, so change both together.
        const int32_t last = rh(rdram_, kSingleSetupVsListExtra) + 4;
        if (buttons & 0x0800) {
            effect(2);
            set_cursor(cursor() == 0 ? last : cursor() - 1);
        }
        if (buttons & 0x0400) {
            effect(2);
            set_cursor(cursor() >= last ? 0 : cursor() + 1);
        }
        // Stored before the button below can set the cursor to -1; otherwise item_input() would
        // have no row to return to.
        wh(rdram_, kMenuListCursors, cursor());
        if (buttons & 0xB000) choose_game();
        if (buttons & 0x4000) {
            effect(4);
            set_cursor(-1);
        }
    } else if (at == 2) {
        keyboard_input();
    } else if (at == 3) {
        auto turn_back = [&] {
            wf(rdram_, kSingleSetupYaw, 0.0f);
            wf(rdram_, kSingleSetupPitch, 0.0f);
        };
        // Either of two direction bits steps back and either of two others steps forward, wrapping
        // over styles 0 to 6. The turn is cleared first, so each new model starts from rest.
        if (buttons & 0x0A00) {
            turn_back();
            effect(2);
            set_cursor(cursor() == 0 ? 6 : cursor() - 1);
        }
        if (buttons & 0x0500) {
            turn_back();
            effect(2);
            set_cursor(cursor() == 6 ? 0 : cursor() + 1);
        }
        if (buttons & 0xA000) {
            effect(3);
            wb(rdram_, kPlayerStyles, cursor());
            set_cursor(-1);
            wf(rdram_, kBlendTarget, 0.0f);
        }
        if (buttons & 0x4000) {
            // Cancelling goes back to the stored style. The turn is cleared only if another style
            // was on show, because only then does the model change.
            if (cursor() != rb(rdram_, kPlayerStyles)) turn_back();
            effect(4);
            set_cursor(-1);
            wf(rdram_, kBlendTarget, 0.0f);
        }
    }
}

// The phase itself is the answer, 0 or 1. Answer 0 confirms the game and answer 1 opens the
// options screen. Closing the dialog without an answer returns to the game list, whose cursor is
// still set.
void SetupScreen::dialog_input() {
    const uint32_t buttons = pressed();
    if (buttons & 0x0C00) {
        effect(2);
        wh(rdram_, kDialog, rh(rdram_, kDialog) == 0 ? 1 : 0);
    }
    if (buttons & 0xB000) {
        effect(3);
        const int16_t answer = rh(rdram_, kDialog);
        wh(rdram_, kDialog, -1);
        if (answer == 0) {
            wh(rdram_, kScreenConfirmed, 1);
        } else {
            wh(rdram_, kSingleSetupOptionsScreenBPhase, 0);
            set_clocks(0);
        }
    }
    if (buttons & 0x4000) {
        effect(4);
        wh(rdram_, kDialog, -1);
    }
}

void SetupScreen::turn_with_c_buttons() {
    const uint32_t now = held();
    // Either bit of 0x0030, L or R in the page combination, stops the turning.
    if (now & 0x0030) return;
    const int32_t n = steps();
    auto turn = [&](uint32_t a, float by, uint32_t limit, uint32_t wrap, bool below) {
        float v = rf(rdram_, a);
        for (int32_t k = 0; k < n; ++k) v += by;
        // The range is checked once, after all the ticks, and the wrap amount is then added or
        // subtracted. Limits and wraps are doubles read from guest memory, one pair for each
        // direction.
        if (below ? v < single_setup_rd(rdram_, limit) : v > single_setup_rd(rdram_, limit)) {
            v = static_cast<float>(below ? v + single_setup_rd(rdram_, wrap) : v - single_setup_rd(rdram_, wrap));
        }
        wf(rdram_, a, v);
    };
    if (now & 0x0002) turn(kSingleSetupYaw, -1.0f, 0x800EDB00, 0x800EDB08, true);
    if (now & 0x0001) turn(kSingleSetupYaw, 1.0f, 0x800EDB10, 0x800EDB18, false);
    if (now & 0x0004) turn(kSingleSetupPitch, -1.0f, 0x800EDB20, 0x800EDB28, true);
    if (now & 0x0008) turn(kSingleSetupPitch, 1.0f, 0x800EDB30, 0x800EDB38, false);
}

// Called from run() when the transition state is 0. Without a confirmed game it closes the screen
// or, after the leave code, opens the auxiliary one. With one, mode 5 goes on to the pregame
// screen and the other modes close the menus. The clocks are zeroed on each path, so the next
// screen starts from 0.
void SetupScreen::leave() {
    copy_name(kEdit, kSingleSetupCurrentName);
    f_.call(func_80065660);
    if (rh(rdram_, kScreenConfirmed) == 0) {
        set_clocks(0);
        if (rh(rdram_, kLeaveCode) == 0) {
            wh(rdram_, kSetupScreenPhase, -1);
        } else {
            wh(rdram_, kAuxScreenPhase, 0);
            wh(rdram_, kLeaveCode, 0);
        }
        return;
    }
    if (rh(rdram_, kGameMode) == 6) {
        wh(rdram_, kRoundLevel, 0);
        wh(rdram_, kRoundLevelKept, 0);
    }
    wh(rdram_, 0x801125C6, 1);
    f_.call(func_800CC6E0);
    ww(rdram_, 0x80112D18, 0);
    if (rh(rdram_, kGameMode) == 5) {
        copy_name(kEdit, kSingleSetupCurrentName);
        wh(rdram_, kSingleSetupPregamePhase, 0);
    } else {
        for (uint32_t a : {kMenuChoice, kGameTypeChoice, kSetupScreenPhase, kMenuChoiceC}) wh(rdram_, a, -1);
    }
    set_clocks(0);
}

// The typed name beside item 2, flush right at x = 170.
void SetupScreen::draw_name_entry(uint32_t alpha, int32_t pulse_factor) {
    // The text routines take guest addresses, so single characters are built in this call's guest
    // stack frame.
    const uint32_t key_text = f_.sp() + kKeyText;
    const int32_t c = cursor();
    const bool open = item() == 2 && c >= 0;
    const uint32_t n = edit_length();
    if (open && c < 64) {
        // Previews the key under the cursor after the name, or nothing once seven characters are
        // in. With a name 40 wide and a key 8 wide, the key is drawn at 162 and the name at 122.
        wb(rdram_, key_text, n <= 6 ? key_at(c) : 0);
        wb(rdram_, key_text + 1, 0);
        const int32_t key_width = width(key_text);
        string(170 - key_width, 96, key_text, kWhite, alpha);
        string(170 - width(kEdit) - key_width, 96, kEdit, kOrange, alpha);
    } else if (open && key_at(c) == ')' && n != 0) {
        const int32_t whole = width(kEdit);
        const uint32_t last_text = f_.sp() + kLastText;
        const uint32_t last = rub(rdram_, kEdit + n - 1);
        wb(rdram_, last_text, last);
        wb(rdram_, last_text + 1, 0);
        // Cuts off the last character so it can pulse by itself, as the one the delete key would
        // remove. The start is still worked out from the full width, so the name does not shift,
        // and the byte is put back after both calls.
        wb(rdram_, kEdit + n - 1, 0);
        string(170 - whole, 96, kEdit, kOrange, alpha);
        string(170 - width(last_text), 96, last_text, kOrange,
               static_cast<uint32_t>(static_cast<int32_t>(alpha) * pulse_factor / 30));
        wb(rdram_, kEdit + n - 1, last);
    } else {
        string(170 - width(kEdit), 96, kEdit, kOrange, alpha);
    }
}

void SetupScreen::draw_keyboard(uint32_t p) {
    const uint32_t key_text = f_.sp() + kKeyText;
    for (int32_t i = 0; i < 9; ++i) {
        const uint32_t text = row_text(i);
        const int32_t n = row_length(i);
        for (int32_t j = 0; j < n; ++j) {
            wb(rdram_, key_text, rub(rdram_, text + static_cast<uint32_t>(j)));
            wb(rdram_, key_text + 1, 0);
            const int32_t w = width(key_text);
            // Counts columns from the row's end, 14 apart, with each row 6 further left than the
            // one above. The last key of row 2, if 8 wide, is drawn at 302 - 12 - 14 - 4 = 272.
            const int32_t x = 302 - 6 * i - 14 * (n - j) - (w >> 1);
            if (8 * i + j == cursor()) {
                string(x, 37 + 18 * i, key_text, kWhite, rub(rdram_, kPulseAlpha));
            } else {
                string(x, 37 + 18 * i, key_text, kOrange, p);
            }
        }
    }
}

void SetupScreen::draw_items(int32_t fade, int32_t level, int32_t pulse) {
    const struct {
        uint32_t word;
        int32_t x, y;
    } items[4] = {{0x800E1018, 148, 32}, {0x800E104C, 108, 63}, {0x800E1050, 102, 82}, {0x800E1054, 138, 116}};
    for (int32_t i = 0; i < 4; ++i) {
        const bool highlighted = i == item();
        const int32_t base = highlighted ? fade : dim(fade);
        // The highlighted item pulses only while its panel is closed; once open, the pulse passes
        // to the entry under the cursor.
        const int32_t high = highlighted && cursor() < 0 ? fade * pulse / 30 : base;
        const uint32_t b = single_setup_scaled(base, level);
        if (highlighted) {
            picture(items[i].word, items[i].x, items[i].y, kWhite, single_setup_scaled(high, level));
        } else {
            picture(items[i].word, items[i].x, items[i].y, kYellow, b);
        }
        if (i == 0) {
            string(183 - width(kSingleSetupCurrentName), 45, kSingleSetupCurrentName, kOrange, b);
        } else if (i == 2) {
            draw_name_entry(b, pulse);
        } else if (i == 3) {
            // This also decides which model is on show: draw() compares the value with the loaded
            // style afterwards, so the items must be drawn before that test.
            wh(rdram_, kShownStyle, style_panel_open() ? cursor() : rb(rdram_, kPlayerStyles));
        }
    }
}

// Keeps one style in memory at a time: the heap top returns to the mark, and the new scenes and
// textures are loaded over the old ones. The frames are drained before that memory is given up.
void SetupScreen::load_style_models() {
    drain_frames(f_, rdram_);
    ww(rdram_, kHeapTop, ruw(rdram_, kSingleSetupModelHeapMark));
    ww(rdram_, kSingleSetupSoundRequestBusy, 1);
    const uint32_t c = static_cast<uint32_t>(rh(rdram_, kShownStyle));
    ww(rdram_, kIdleScene, load_scene(f_, ruh(rdram_, 0x800E08F4 + 2 * c)));
    ww(rdram_, kChosenScene, load_scene(f_, ruh(rdram_, 0x800E0904 + 2 * c)));
    ww(rdram_, kSingleSetupTextureList, load_textures(f_, ruh(rdram_, 0x800E08D4 + 2 * c)));
    for (const auto& [scene, into] : {std::pair{kIdleScene, kSingleSetupIdleModel}, std::pair{kChosenScene, kChosenModel}}) {
        ww(rdram_, into, relocate_model(f_, rdram_, ruw(rdram_, scene), kSingleSetupTextureList, 1));
    }
    // True only for the first load after first_frame(), so a later change of style skips these two
    // writes. For the same reason kLoadedStyle is updated last.
    if (rh(rdram_, kLoadedStyle) == -1) {
        const uint32_t idle = ruw(rdram_, kSingleSetupIdleModel);
        wf(rdram_, idle + 0x28, 1.0f);
        ww(rdram_, idle + 0x2C, ruw(rdram_, 0x800EDAD8));
    }
    ww(rdram_, kSingleSetupSoundRequestBusy, 0);
    wh(rdram_, kLoadedStyle, rh(rdram_, kShownStyle));
}

void SetupScreen::draw_style_model() {
    const float t = rf(rdram_, kBlend);
    const uint32_t c = static_cast<uint32_t>(rh(rdram_, kShownStyle));
    // Mixes two tables, one for the open panel (t = 1) and one for the closed (t = 0). With 10 and
    // 20 and t = 0.25 the result is 2.5 + 15 = 17.5. The tables lie 0x1C apart, which is seven
    // floats, one per style.
    auto between = [&](uint32_t at_one, uint32_t at_zero) {
        const float near = t * rf(rdram_, at_one + 4 * c);
        return static_cast<float>(near + (1.0 - t) * rf(rdram_, at_zero + 4 * c));
    };
    const float x = between(0x800E0CD4, 0x800E0C80);
    const float y = between(0x800E0CF0, 0x800E0C9C);
    const float s = between(0x800E0D0C, 0x800E0CB8);
    f_.call(func_800D4070, {kSingleSetupTranslation, single_setup_fbits(x), single_setup_fbits(y), 0});
    f_.call(func_800D4510, {kSingleSetupScaleTurn, single_setup_fbits(s), single_setup_fbits(s), single_setup_fbits(s)});
    // The angles are read as words, not floats, since they already have the bit pattern the call
    // expects.
    f_.call(func_800D4D70, {kSingleSetupTurn, ruw(rdram_, kSingleSetupPitch), ruw(rdram_, kSingleSetupYaw), 0});
    f_.call(func_800D41B0, {kSingleSetupScaleTurn, kSingleSetupTurn, kSingleSetupScaleTurn});
    const uint32_t n = static_cast<uint32_t>(steps());
    const uint32_t idle = ruw(rdram_, kSingleSetupIdleModel);
    auto draw = [&](uint32_t model, uint32_t step) {
        return f_.call(func_8002D93C, {model, step, kSingleSetupScaleTurn, kSingleSetupTranslation}) != 0;
    };
    switch (rh(rdram_, kScreenConfirmed)) {
    case 0:
        if (draw(idle, n)) ww(rdram_, idle + 0x24, 0);
        break;
    case 1:
        // Once a game is confirmed the idle model runs at four times the speed until the call
        // reports its end; then the chosen model takes over.
        if (draw(idle, 4 * n)) {
            wh(rdram_, kScreenConfirmed, 2);
            effect(rb(rdram_, kPlayerStyles) == 5 ? 7 : 6);
        }
        break;
    case 2: {
        const uint32_t chosen = ruw(rdram_, kChosenModel);
        // A press cuts the chosen model short. kScreenConfirmed stays above 0, so leave() still
        // takes the confirmed path.
        if ((pressed() & 0xB000) && rh(rdram_, kTextFadeTarget) != 0) {
            ww(rdram_, chosen + 0x2C, ruw(rdram_, 0x800EDADC));
            effect(4);
            go_out();
        }
        // State 3 is the signal for run() to start the way out in the next frame.
        if (draw(chosen, n)) wh(rdram_, kScreenConfirmed, 3);
        break;
    }
    default: break;
    }
}

void SetupScreen::draw_style_values() {
    const uint32_t fade = ruh(rdram_, kTextFadeLevel);
    f_.call(func_800905A4, {kPlayRecord1, static_cast<uint32_t>(cursor())});
    f_.call(func_800335F0, {kDisplayListHead});
    picture(0x800E1090, 53, 188, kWhite, fade);
    picture(0x800E1098, 53, 188, kWhite, fade);
    const uint32_t bar = ruw(rdram_, 0x800E1094);
    const int32_t w = ruh(rdram_, bar), h = ruh(rdram_, bar + 2);
    const struct {
        uint32_t value;
        int32_t full;
        int32_t y;
        uint32_t colour[3];
    } bars[2] = {{0x8011268A, 15, 195, {96, 192, 255}}, {0x8011268C, 18, 201, {255, 220, 0}}};
    for (const auto& b : bars) {
        // A lower value gives a longer bar. With a picture 61 wide, a full value of 15 and a value
        // of 5, the extent is 60 * 10 / 15 = 40. The second bar starts from 18 but is also divided
        // by 15, so it fills at a value of 3.
        const int32_t extent = (w - 1) * (b.full - rh(rdram_, b.value)) / 15;
        f_.call(func_800353F4, {kDisplayListHead, bar, 0, 0},
                {static_cast<uint32_t>(extent), static_cast<uint32_t>(h - 1), 97, static_cast<uint32_t>(b.y),
                 b.colour[0], b.colour[1], b.colour[2], fade});
    }
    f_.call(func_800338B0, {kDisplayListHead});
}

void SetupScreen::draw_dialog(uint32_t fade) {
    // A block of its own is needed because draw() has already closed the earlier one, before the
    // model was drawn.
    f_.call(func_800335F0, {kDisplayListHead});
    picture(0x800E10AC, 20, 78, kWhite, fade);
    string(133, 90, 0x800ECC14, kOrange, fade);
    string(50, 108, 0x800ECC24, kOrange, fade);
    for (int32_t k = 0; k < 2; ++k) {
        const uint32_t text = ruw(rdram_, 0x800E11D8 + 4 * static_cast<uint32_t>(k));
        const int32_t x = 260 - 5 * k - width(text);
        if (k == rh(rdram_, kDialog)) {
            string(x, 130 + 18 * k, text, kWhite, rub(rdram_, kPulseAlpha));
        } else {
            string(x, 130 + 18 * k, text, kOrange, fade);
        }
    }
    picture(0x800E101C, 206, 210, kOrange, fade);
    picture(0x800E1020, 206, 210, kYellow, fade);
    f_.call(func_800338B0, {kDisplayListHead});
}

void SetupScreen::draw() {
    const int32_t fade = ruh(rdram_, kTextFadeLevel);
    const int32_t n = steps();
    const bool dialog = rh(rdram_, kDialog) >= 0;
    // The panel level moves 16 per retrace toward its target.
    const int32_t target = dialog ? 64 : style_panel_open() ? 0 : 256;
    int32_t level = rh(rdram_, kPanelLevel);
    if (level > target) {
        level -= 16 * n;
        if (level < target) level = target;
    } else if (level < target) {
        level += 16 * n;
        if (level > target) level = target;
    }
    wh(rdram_, kPanelLevel, level);
    const int32_t clock = rw(rdram_, kScreenClock);
    // Swings between 15 and 30 over 32 ticks: 30 at clock 0, 15 at 15, 16 at 16 and 30 again at
    // 30. Divided by 30, it gives half to full brightness.
    const int32_t pulse = (clock & 0x10) ? (clock & 0x1E) : ((15 - clock) & 15) + 15;

    f_.call(func_800335F0, {kDisplayListHead});
    if (!dialog) {
        picture(0x800E101C, 206, 210, kOrange, static_cast<uint32_t>(fade));
        picture(0x800E1020, 206, 210, kYellow, static_cast<uint32_t>(fade));
    }
    picture(0x800E102C, 22, 22, kWhite, single_setup_scaled(fade, level));
    picture(0x800E1028, 25, 28, kWhite, single_setup_scaled(fade, level));
    draw_items(fade, level, pulse);

    const uint32_t p = static_cast<uint32_t>(cursor() >= 0 ? fade : dim(fade));
    if (item() == 0) {
        for (int32_t k = 0; k <= rh(rdram_, kSingleSetupVsListExtra) + 4; ++k) {
            const uint32_t text = ruw(rdram_, 0x800E10CC + 4 * static_cast<uint32_t>(k));
            const int32_t x = 292 - 6 * k - width(text);
            if (k == cursor()) {
                string(x, 70 + 18 * k, text, kWhite, single_setup_scaled(rub(rdram_, kPulseAlpha), level));
            } else {
                string(x, 70 + 18 * k, text, kOrange, single_setup_scaled(static_cast<int32_t>(p), level));
            }
        }
    } else if (item() == 2) {
        draw_keyboard(p);
    } else if (item() == 3) {
        for (int32_t k = 0; k < 7; ++k) {
            // Sets the seven styles out in slanting groups of two, three and two. Style 2 has r =
            // 1, so it is drawn at x = 64 - 54 + 234 = 244, y = 64 - 32 + 40 = 72, level with
            // style 1.
            const int32_t r = (k + 1) / 3;
            const int32_t x = 64 * r - 27 * k + 234, y = 32 * k - 32 * r + 40;
            const uint32_t word = 0x800E1030 + 4 * static_cast<uint32_t>(k);
            if (cursor() >= 0 && k == cursor()) {
                picture(word, x, y, kWhite, dialog ? p : rub(rdram_, kPulseAlpha));
            } else if (cursor() < 0 && k == rb(rdram_, kPlayerStyles)) {
                picture(word, x, y, kWhite, p);
            } else {
                picture(word, x, y, kOrange, p);
            }
        }
    }
    if (rub(rdram_, kPlayerByte) != 0) string(80, 64, 0x800ECC10, kYellow, single_setup_scaled(fade, level));
    if (style_panel_open()) {
        const uint32_t c = static_cast<uint32_t>(cursor());
        picture(0x800E1074 + 4 * c, 33, 12, kWhite, static_cast<uint32_t>(fade));
        picture(0x800E1058 + 4 * c, 33, 12, kWhite, static_cast<uint32_t>(fade));
    }
    f_.call(func_800338B0, {kDisplayListHead});

    if (rh(rdram_, kShownStyle) != rh(rdram_, kLoadedStyle)) load_style_models();
    if (ruw(rdram_, kSingleSetupIdleModel) != 0 && rh(rdram_, kScreenConfirmed) < 3) draw_style_model();
    if (style_panel_open()) draw_style_values();
    // Drawn last so that it lies over the model.
    if (rh(rdram_, kDialog) >= 0) draw_dialog(static_cast<uint32_t>(fade));
}

void SetupScreen::run() {
    if (run_sub_screen()) return;
    if (rw(rdram_, kScreenClock) == 0) first_frame();
    sample_screen_clock(rdram_);
    animate();
    if (rh(rdram_, kScreenConfirmed) == 3) {
        // Moving on to 4 makes sure the way out is started only once.
        wh(rdram_, kScreenConfirmed, 4);
        go_out();
    }
    f_.call(func_8003B800);
    // The transition state is not looked at for the first 30 ticks, so a 0 there cannot make the
    // screen leave as soon as it opens.
    if (rw(rdram_, kScreenClock) < 30) return;
    if (rh(rdram_, kTransitionState) == 0) {
        leave();
        return;
    }
    f_.call(func_80038A88);
    if (rw(rdram_, kScreenClock) < 60) return;
    // While the text fade is 0 nothing is drawn and no button is read.
    if (text_fade_step(rdram_) == 0) return;
    draw();
    if (port() < 0) {
        // There is no break, so if several controllers are pressed in the same frame the highest
        // port wins.
        for (int32_t p = 0; p < 4; ++p) {
            if (ruw(rdram_, kPortButtonsPressed + 4 * static_cast<uint32_t>(p)) != 0) wb(rdram_, kSlotPorts, p);
        }
    }
    // Buttons are ignored in transition state 5 and once a game is confirmed. The dialog comes
    // before an open panel, and the panel before the item list.
    if (port() >= 0 && rh(rdram_, kTransitionState) != 5 && rh(rdram_, kScreenConfirmed) == 0) {
        if (rh(rdram_, kDialog) >= 0) {
            dialog_input();
        } else if (cursor() >= 0) {
            panel_input();
        } else {
            item_input();
        }
    }
    if (rh(rdram_, kScreenConfirmed) == 0) turn_with_c_buttons();
}

}  // namespace

// The one-player set-up screen, once per frame while setup_screen_phase is not negative.
void func_8004127C(uint8_t* rdram, recomp_context* ctx) { SetupScreen(rdram, ctx).run(); }
