// The entrant set-up screen of multi-player games: two entrants at a time type their names on a
// character grid, choose one of seven characters (shown as animated models with two gauges) and a
// number from 4 to 99; then the entrants go into the save image and the games start.
#include <bit>
#include <initializer_list>

#include "generated/guest_globals.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace guest_globals;

namespace {

// Entrant tables.
constexpr uint32_t kEntrantSetupNames = 0x800E0784;  // 9 bytes each
// Characters, numbers and marks hold one byte per entrant and the tallies one word, for eight
// entrants. The screen indexes them with kPair for the upper half and kPair + 1 for the lower
// half.
constexpr uint32_t kEntrantSetupCharacters = 0x800E07D4;
constexpr uint32_t kNumbers = 0x800E07DC;
constexpr uint32_t kMarks = 0x800E07E4;
constexpr uint32_t kTallies[3] = {0x800E07EC, 0x800E080C, 0x800E082C};

// Screen state.
constexpr uint32_t kEntrantCount = 0x800E0B0C;
// Index of the entrant in the upper half. It starts at 0 and moves in steps of two, so with five
// entrants the screen goes through 0, 2 and 4, the last time without a lower entrant.
constexpr uint32_t kPair = 0x80102D00;
constexpr uint32_t kEntrantSetupPhase = 0x800E1222;       // s16: -1 not running, 1 numbers, 2 names, 3 characters
// s16, one per half. A negative value means that this half has confirmed the current phase.
// Otherwise it is row * 8 + column on the name grid or the character 0 to 6; in the number phase
// just the sign counts, because the number itself is edited in kNumbers.
constexpr uint32_t kEntrantSetupCursor[2] = {0x800E1224, 0x800E1226};
// The character each half displays. draw_characters sets it from the cursor or the stored choice,
// and load_models and draw_models then read it in the same frame.
constexpr uint32_t kEntrantSetupShown[2] = {0x800E123E, 0x800E1240};
// The character whose model is in memory for each half, or -1 before the first load.
constexpr uint32_t kLoaded[2] = {0x800E1242, 0x800E1244};
// Heap position just after the pictures. load_models rewinds to it, so a change of character
// reuses the model memory and leaves the pictures alone.
constexpr uint32_t kEntrantSetupModelHeapMark = 0x800E1254;
constexpr uint32_t kEntrantSetupScene[2] = {0x800E1258, 0x800E126C};
constexpr uint32_t kEntrantSetupTextures[2] = {0x800E1260, 0x800E1274};
constexpr uint32_t kEntrantSetupModel[2] = {0x800E1264, 0x800E1278};
// Extra animation frames for the upper model, used up by its first drawing.
constexpr uint32_t kLeadFrames = 0x800E123A;
// First grid row of the page in use: 0 or 9. Both halves share it, so a switch by one player
// changes the grid for the other as well.
constexpr uint32_t kGridPage = 0x800E13C0;
// Eighteen pointers to NUL-terminated rows, nine for each of the two pages.
constexpr uint32_t kGridRows = 0x800E1160;
constexpr uint32_t kWinCounter = 0x800E088C;
constexpr uint32_t kExitRequest = 0x800E11FC;
constexpr uint32_t kClockPrev = 0x800E1210;
// Negative while this screen is in charge. Once complete sets it to 0, func_80044000 passes each
// later frame to func_80050BFC.
constexpr uint32_t kHandedOver = 0x800E122A;
constexpr uint32_t kStartPhase = 0x800E1232;
constexpr uint32_t kFadeCount = 0x800E1204;

// Game data.
constexpr uint32_t kCharacterNames = 0x800E08B4;
constexpr uint32_t kSceneEntries = 0x800E08F4;
constexpr uint32_t kEntrantSetupTextureEntries = 0x800E08D4;

// System layer.
constexpr uint32_t kEntrantSetupHeapTop = 0x800F22C0;
constexpr uint32_t kEntrantSetupHeapMark = 0x801026B8;
constexpr uint32_t kEntrantSetupModelSize = 0x801026B0;
constexpr uint32_t kRequestBusy = 0x800DFE84;
constexpr uint32_t kPlayRecords[2] = {0x80110220, 0x80113488};
constexpr uint32_t kEntrantSetupFrontEndArchive = 0x736C50;
// Row 8, column 4 of the grid: 8 * 8 + 4 = 0x44.
constexpr int kStartCursor = 0x44;
// The upper model and its scene and textures have to fit in this many bytes, or loading them would
// run into the lower model's data.
constexpr int kUpperModelRoom = 140000;  // the lower model loads this far above the upper one

struct EntrantSetupRgb {
    int64_t r, g, b;
};
constexpr EntrantSetupRgb kEntrantSetupWhite{0xFF, 0xFF, 0xFF};
constexpr EntrantSetupRgb kEntrantSetupOrange{0xE6, 0x61, 0x1E};
constexpr EntrantSetupRgb kGold{0xFF, 0xDC, 0x3E};
constexpr EntrantSetupRgb kBlue{0x2A, 0xE6, 0xFF};

int64_t entrant_setup_word(const uint8_t* rdram, uint32_t a) { return lw(rdram, guest_addr(a)); }
void entrant_setup_set_word(uint8_t* rdram, uint32_t a, int64_t v) { sw(rdram, guest_addr(a), v); }
// The read sign-extends, which the tests for -1 in cursors, phase and loaded characters depend on.
int64_t entrant_setup_half(const uint8_t* rdram, uint32_t a) { return lh(rdram, guest_addr(a)); }
void entrant_setup_set_half(uint8_t* rdram, uint32_t a, int64_t v) { sh(rdram, guest_addr(a), v); }
uint32_t entrant_setup_float_bits(float f) { return std::bit_cast<uint32_t>(f); }

int64_t name_of(int64_t entrant) { return addu(guest_addr(kEntrantSetupNames), mult(9, entrant).lo); }

// A view of one frame of the screen. It keeps no state of its own: whatever must last until the
// next frame lives in guest memory, and frame is the guest stack pointer after func_80044000 has
// made its stack frame.
struct Screen {
    uint8_t* rdram;
    recomp_context* ctx;
    int64_t frame;

    // Calls a guest function with up to four values in a0 to a3 and the rest as words from frame +
    // 0x10. The stack area ends at 0x34, where s0 is saved, so nine words are the limit; the
    // longest call here passes eight. The result is whatever the function leaves in v0.
    int64_t call(recomp_func_t fn, std::initializer_list<int64_t> regs = {}, std::initializer_list<int64_t> stack = {}) {
        int r = a0;
        for (int64_t v : regs) ctx->gpr[r++] = v;
        int16_t offset = 0x10;
        for (int64_t v : stack) {
            sw(rdram, addiu(frame, offset), v);
            offset = static_cast<int16_t>(offset + 4);
        }
        fn(rdram, ctx);
        return ctx->gpr[v0];
    }

    int64_t head() const { return guest_addr(kDisplayListHead); }
    // 36 bytes up to the end of the stack frame. single and default_name both write here, so a
    // string from one of them has to be drawn or copied before the next call to either.
    int64_t buffer() const { return addiu(frame, 0x4C); }
    int64_t pair() const { return entrant_setup_word(rdram, kPair); }
    // Tells whether the lower half has an entrant. With three entrants and kPair at 2, 3 < 4 holds
    // and the lower half is empty; with four it is filled.
    bool lower_present() const { return !(entrant_setup_word(rdram, kEntrantCount) < addiu(pair(), 2)); }

    void effect(int64_t number) { call(func_8007D45C, {guest_addr(kEffectPlayer), guest_addr(kFrontEndEffects), number}); }

    void picture_at(int64_t image, int64_t x, int64_t y, EntrantSetupRgb c, int64_t alpha) {
        call(func_8003396C, {head(), image, x, y}, {c.r, c.g, c.b, alpha});
    }
    void picture(uint32_t pointer, int64_t x, int64_t y, EntrantSetupRgb c, int64_t alpha) {
        picture_at(entrant_setup_word(rdram, pointer), x, y, c, alpha);
    }
    void text(int64_t x, int64_t y, int64_t string, EntrantSetupRgb c, int64_t alpha) {
        call(func_80038478, {head(), x, y, string}, {c.r, c.g, c.b, alpha});
    }
    int64_t width(int64_t string) { return call(func_800388BC, {string}); }

    // One character as a text of its own in the frame's buffer.
    int64_t single(int64_t c) {
        sb(rdram, buffer(), c);
        sb(rdram, addiu(buffer(), 1), 0);
        return buffer();
    }

    // The default name of an entrant ("PLAYER " and its digit) in the frame's buffer.
    int64_t default_name(int64_t entrant) {
        static constexpr char kText[] = "PLAYER ";
        // Seven letters, the digit and the NUL make nine bytes, exactly one slot of the name
        // table. The digit counts from 1, so entrant 0 becomes "PLAYER 1".
        for (int i = 0; i < 7; ++i) sb(rdram, addiu(buffer(), static_cast<int16_t>(i)), kText[i]);
        sb(rdram, addiu(buffer(), 7), addiu(entrant, '1'));
        sb(rdram, addiu(buffer(), 8), 0);
        return buffer();
    }
    bool has_default_name(int64_t entrant) {
        return call(func_80033504, {name_of(entrant), default_name(entrant)}) != 0;
    }
    // Empties the name if it is still the default one. A default name has eight characters and so
    // a nonzero byte 6, which names_input takes as a full name; without this step the player could
    // not type over it.
    void clear_default_name(int64_t entrant) {
        if (!has_default_name(entrant)) return;
        for (int16_t i = 0; i < 9; ++i) sb(rdram, addiu(name_of(entrant), i), 0);
    }
    void give_default_name_if_empty(int64_t entrant) {
        if (lbu(rdram, name_of(entrant)) != 0) return;
        const int64_t text = default_name(entrant);
        for (int16_t i = 0; i < 9; ++i) sb(rdram, addiu(name_of(entrant), i), lbu(rdram, addiu(text, i)));
    }

    // The grid character under cursor Q.
    int64_t grid_row(int64_t row) { return lw(rdram, guest_addr(kGridRows) + 4 * addu(row, entrant_setup_word(rdram, kGridPage))); }
    // The upper bits of the cursor give the row and the low three bits the column. The NUL that
    // ends a row comes back as 0, which the cursor moves use to notice the row's end.
    int64_t grid_char(int64_t q) { return lbu(rdram, addu(grid_row(sra(q, 3)), q & 7)); }
    int64_t row_length(int64_t row) {
        const int64_t text = grid_row(row);
        int64_t n = 0;
        while (lbu(rdram, addu(text, n)) != 0) ++n;
        return n;
    }

    // Runs func_8002A140 until the word at 0x800DF714 has caught up with the one at 0x800DF710.
    // start_up and load_models do this before they load new data into the heap they are reusing.
    void wait_for_frames() {
        while (entrant_setup_word(rdram, 0x800DF714) < entrant_setup_word(rdram, 0x800DF710)) call(func_8002A140);
    }

    void start_up();
    void draw_layer(int64_t level);
    void draw_names(int64_t level, int64_t la, int64_t lb);
    void draw_characters(int64_t level, int64_t la, int64_t lb);
    void load_models();
    void draw_models();
    void claim_ports();
    void input(int half_index);
    void names_input(int half_index, int64_t port, int64_t pressed);
    void complete();
};

constexpr struct {
    int entry;
    uint32_t pointer;
} kPictures[] = {
    {25, 0x800E101C},  {71, 0x800E1020},  {79, 0x800E1028},  {80, 0x800E102C},  {58, 0x800E1018},
    {87, 0x800E1024},  {152, 0x800E10B4}, {28, 0x800E1030},  {29, 0x800E1034},  {119, 0x800E1038},
    {31, 0x800E103C},  {32, 0x800E1040},  {33, 0x800E1044},  {34, 0x800E1048},  {114, 0x800E104C},
    {73, 0x800E1050},  {74, 0x800E1054},  {19, 0x800E1058},  {35, 0x800E105C},  {37, 0x800E1060},
};

// Runs when kScreenClock is 0, which is the state this screen leaves behind when it closes or
// hands over. It loads the pictures, resets the screen to the first pair and the name phase, and
// clears the tallies.
void Screen::start_up() {
    entrant_setup_set_word(rdram, kEntrantSetupHeapTop, entrant_setup_word(rdram, kEntrantSetupHeapMark));
    wait_for_frames();
    call(func_800657FC);
    // Blanks column 2 in the last row of both pages (pointers 8 and 17). Cursor moves skip cells
    // that hold a space, so this cell can no longer be reached.
    sb(rdram, addiu(entrant_setup_word(rdram, kGridRows + 4 * 8), 2), 0x20);
    sb(rdram, addiu(entrant_setup_word(rdram, kGridRows + 4 * 17), 2), 0x20);
    for (const auto& p : kPictures) entrant_setup_set_word(rdram, p.pointer, call(func_8002A8B4, {kEntrantSetupFrontEndArchive, p.entry, 8}));
    // One number picture per entrant, in consecutive words, so that draw_layer can index them with
    // the entrant.
    for (uint32_t i = 0; i < 8; ++i) entrant_setup_set_word(rdram, 0x800E1074 + 4 * i, call(func_8002A8B4, {kEntrantSetupFrontEndArchive, 130 + i, 8}));

    const int64_t track = entrant_setup_word(rdram, 0x800E0B20) == 2 ? entrant_setup_word(rdram, 0x800E0B24) : entrant_setup_half(rdram, 0x800E94B0);
    call(func_8007F720, {track, guest_addr(0x80107290)});
    call(func_8007ACFC, {guest_addr(0x80107290)});

    entrant_setup_set_half(rdram, kEntrantSetupPhase, 0);
    // Has to come after the picture loads: everything above this mark is overwritten whenever a
    // model is loaded.
    entrant_setup_set_word(rdram, kEntrantSetupModelHeapMark, entrant_setup_word(rdram, kEntrantSetupHeapTop));
    // No character is numbered -1, so load_models loads both halves the first time, and it also
    // takes the negative value as the sign to set up the model's starting words.
    entrant_setup_set_half(rdram, kLoaded[0], -1);
    entrant_setup_set_half(rdram, kLoaded[1], -1);
    entrant_setup_set_half(rdram, kEntrantSetupShown[0], lbu(rdram, guest_addr(kEntrantSetupCharacters)));
    entrant_setup_set_half(rdram, kEntrantSetupShown[1], lbu(rdram, guest_addr(kEntrantSetupCharacters + 1)));
    entrant_setup_set_word(rdram, kEntrantSetupModel[0], 0);
    entrant_setup_set_word(rdram, kEntrantSetupModel[1], 0);
    entrant_setup_set_half(rdram, kExitRequest, 0);
    entrant_setup_set_half(rdram, kEntrantSetupPhase, 2);
    entrant_setup_set_half(rdram, kEntrantSetupCursor[1], kStartCursor);
    entrant_setup_set_half(rdram, kEntrantSetupCursor[0], kStartCursor);
    for (int64_t i = 0; i < 8; ++i) {
        for (uint32_t t : kTallies) sw(rdram, guest_addr(t) + 4 * i, 0);
        // Default names left from an earlier run are removed, while names that were typed in stay
        // as they are.
        clear_default_name(i);
    }
    entrant_setup_set_word(rdram, kPair, 0);
    entrant_setup_set_word(rdram, kWinCounter, 0);
    entrant_setup_set_half(rdram, kLeadFrames, 10);
    entrant_setup_set_word(rdram, kGridPage, 0);
    call(func_8003FC6C, {0x58, 0x32, 0x40, 0xDC}, {0xFF, 0, 100, 0x50, 0xFF});
}

void Screen::draw_layer(int64_t level) {
    const int64_t k = pair();
    const bool present = lower_present();
    // Three brightness levels follow from the fade level: full for a half still choosing, 140/255
    // for one that has confirmed, 100/255 for a lower half without an entrant. At level 255 these
    // are 255, 140 and 100; at level 128 they are 128, 70 and 50.
    const int64_t l2 = present ? level : div32(mult(level, 100).lo, 255).lo;
    const int64_t la = entrant_setup_half(rdram, kEntrantSetupCursor[0]) < 0 ? div32(mult(level, 140).lo, 255).lo : level;
    const int64_t lb = !present ? div32(mult(level, 100).lo, 255).lo
                                : entrant_setup_half(rdram, kEntrantSetupCursor[1]) < 0 ? div32(mult(level, 140).lo, 255).lo : level;
    call(func_800335F0, {head()});
    picture(0x800E101C, 206, 210, kEntrantSetupOrange, level);
    picture(0x800E1020, 206, 210, kGold, level);
    picture(0x800E102C, 17, 23, kEntrantSetupWhite, level);
    picture(0x800E1028, 23, 29, kEntrantSetupWhite, level);
    picture(0x800E102C, 17, 115, kEntrantSetupWhite, l2);
    picture(0x800E1028, 23, 121, kEntrantSetupWhite, l2);
    if (lbu(rdram, guest_addr(kMarks) + k) != 0) text(76, 32, guest_addr(0x800ECC3C), kGold, level);
    if (lbu(rdram, guest_addr(kMarks) + addiu(k, 1)) != 0) text(76, 125, guest_addr(0x800ECC40), kBlue, level);
    const int64_t upper_number = lw(rdram, guest_addr(0x800E1074) + 4 * k);
    // The picture's first halfword is its width, so numbers of different widths all end at x = 42.
    picture_at(upper_number, subu(42, lhu(rdram, upper_number)), 41, kEntrantSetupWhite, level);
    // The table address is one word further on, which makes this the picture of entrant k + 1.
    const int64_t lower_number = lw(rdram, guest_addr(0x800E1078) + 4 * k);
    picture_at(lower_number, subu(42, lhu(rdram, lower_number)), 133, kEntrantSetupWhite, l2);

    switch (entrant_setup_half(rdram, kEntrantSetupPhase)) {
        case 1: {
            picture(0x800E104C, 85, 50, kGold, la);
            const int64_t upper = call(func_8003E358, {lbu(rdram, guest_addr(kNumbers) + k)});
            // Subtracting the text width keeps the right edge at x = 143 whether the number has
            // one digit or two.
            text(subu(143, width(upper)), 73, upper, kEntrantSetupOrange, la);
            picture(0x800E104C, 85, 142, kBlue, lb);
            const int64_t lower = call(func_8003E358, {lbu(rdram, guest_addr(kNumbers) + addiu(k, 1))});
            text(subu(143, width(lower)), 165, lower, kEntrantSetupOrange, lb);
            picture(0x800E1024, 100, 73, kEntrantSetupWhite, la);
            picture(0x800E10B4, 100, 73, kEntrantSetupWhite, la);
            picture(0x800E1024, 100, 165, kEntrantSetupWhite, lb);
            picture(0x800E10B4, 100, 165, kEntrantSetupWhite, lb);
            break;
        }
        case 2: draw_names(level, la, lb); break;
        case 3: draw_characters(level, la, lb); break;
        default: break;
    }
    call(func_800338B0, {head()});
}

// Draws both names right-aligned at x = 150 and then the shared character grid. Each name also
// previews what the cell under its cursor would do: add a character or delete the last one.
void Screen::draw_names(int64_t level, int64_t la, int64_t lb) {
    const int64_t k = pair();
    const bool present = lower_present();
    const int64_t blink = lbu(rdram, guest_addr(kPulseAlpha));
    for (int h = 0; h < 2; ++h) {
        const int64_t alpha = h == 0 ? la : lb;
        const EntrantSetupRgb own = h == 0 ? kGold : kBlue;
        picture(0x800E1050, 118, h == 0 ? 57 : 148, own, alpha);
        const int64_t name = name_of(addiu(k, static_cast<int16_t>(h)));
        const int64_t y = h == 0 ? 67 : 158;
        const int64_t q = entrant_setup_half(rdram, kEntrantSetupCursor[h]);
        // Rows 0 to 7 lie below cursor 64. Byte 6 of the name is 0 while it has fewer than seven
        // characters, so there is room; the candidate character then takes the right edge and the
        // name moves left by its width.
        if (q >= 0 && q < 64 && lbu(rdram, addiu(name, 6)) == 0) {
            const int64_t p = single(grid_char(q));
            const int64_t pw = width(p);
            text(subu(150, pw), y, p, own, alpha);
            text(subu(subu(150, width(name)), pw), y, name, kEntrantSetupOrange, alpha);
        } else if (q >= 0 && grid_char(q) == 0x29 && lbu(rdram, name) != 0) {
            const int64_t whole = width(name);
            int64_t n = 0;
            while (lbu(rdram, addu(name, n)) != 0) ++n;
            const int64_t last_at = addu(name, n - 1);
            const int64_t last = lbu(rdram, last_at);
            sb(rdram, last_at, 0);
            text(subu(150, whole), y, name, kEntrantSetupOrange, alpha);
            sb(rdram, last_at, last);
            const int64_t c = single(last);
            text(subu(150, width(c)), y, c, kEntrantSetupOrange, blink);
        } else {
            text(subu(150, width(name)), y, name, kEntrantSetupOrange, alpha);
        }
    }
    const int64_t q1 = entrant_setup_half(rdram, kEntrantSetupCursor[0]), q2 = entrant_setup_half(rdram, kEntrantSetupCursor[1]);
    for (int64_t r = 0; r < 9; ++r) {
        const int64_t row = grid_row(r);
        const int64_t n = row_length(r);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t c = single(lbu(rdram, addu(row, i)));
            // Cells are counted from the right end of the row, 14 apart, and each row starts 6
            // further left than the one above. The last character of row 0 is centred on 302 - 14
            // = 288, that of row 8 on 302 - 48 - 14 = 240.
            const int64_t x = subu(subu(302 - 6 * r, mult(14, subu(n, i)).lo), sra(width(c), 1));
            // Both cursors can rest on the same cell; white then stands for the two colours
            // together. The lower cursor keeps its value even without a lower entrant, hence the
            // extra test of present.
            const bool on1 = q1 >= 0 && sra(q1, 3) == r && (q1 & 7) == i;
            const bool on2 = q2 >= 0 && sra(q2, 3) == r && (q2 & 7) == i;
            if (on1 && on2 && present) {
                text(x, 37 + 18 * r, c, kEntrantSetupWhite, blink);
            } else if (on1) {
                text(x, 37 + 18 * r, c, kGold, blink);
            } else if (on2 && present) {
                text(x, 37 + 18 * r, c, kBlue, blink);
            } else {
                text(x, 37 + 18 * r, c, kEntrantSetupOrange, level);
            }
        }
    }
}

// Draws the seven character pictures, the chosen names and two gauges per half. It also sets
// kEntrantSetupShown, so it has to run before load_models for the model to follow the cursor in
// the same frame.
void Screen::draw_characters(int64_t level, int64_t la, int64_t lb) {
    const int64_t k = pair();
    const bool present = lower_present();
    for (int h = 0; h < 2; ++h) {
        const int64_t alpha = h == 0 ? la : lb;
        picture(0x800E1054, 136, h == 0 ? 35 : 127, h == 0 ? kGold : kBlue, alpha);
        const int64_t q = entrant_setup_half(rdram, kEntrantSetupCursor[h]);
        // While the player is choosing, the character under the cursor is shown; after confirming,
        // when the cursor is -1, the stored one is.
        entrant_setup_set_half(rdram, kEntrantSetupShown[h], q >= 0 ? q : lbu(rdram, guest_addr(kEntrantSetupCharacters) + addiu(k, static_cast<int16_t>(h))));
        const int64_t name = lw(rdram, guest_addr(kCharacterNames) + 4 * entrant_setup_half(rdram, kEntrantSetupShown[h]));
        text(subu(93, sra(width(name), 1)), h == 0 ? 93 : 185, name, kEntrantSetupOrange, alpha);
    }
    const int64_t q1 = entrant_setup_half(rdram, kEntrantSetupCursor[0]), q2 = entrant_setup_half(rdram, kEntrantSetupCursor[1]);
    for (int64_t i = 0; i < 7; ++i) {
        // Splits the seven pictures into slanted lines of 2, 3 and 2. Within a line each step goes
        // 27 left and 32 down: 0 is at (234, 40) and 1 at (207, 72), then 2 starts the next line
        // at (244, 72).
        const int64_t q = (i + 1) / 3;
        EntrantSetupRgb colour = kEntrantSetupOrange;
        if (q1 == i && q2 == i && present) {
            colour = kEntrantSetupWhite;
        } else if (q1 == i) {
            colour = kGold;
        } else if (q2 == i && present) {
            colour = kBlue;
        }
        // The seven picture pointers are consecutive words from 0x800E1030, loaded by way of
        // kPictures.
        picture(0x800E1030 + 4 * static_cast<uint32_t>(i), 234 + 64 * q - 27 * i, 40 + 32 * i - 32 * q, colour, level);
    }
    for (int h = 0; h < 2; ++h) {
        const int64_t q = entrant_setup_half(rdram, kEntrantSetupCursor[h]);
        const int64_t c = q >= 0 ? q : lbu(rdram, guest_addr(kEntrantSetupCharacters) + addiu(k, static_cast<int16_t>(h)));
        const int64_t record = guest_addr(kPlayRecords[h]);
        // The two gauge values are read from the record after this call, which gets the character
        // being shown; each half has a record of its own.
        call(func_800905A4, {record, c});
        picture(0x800E105C, 140, h == 0 ? 24 : 118, kEntrantSetupWhite, level);
        picture(0x800E1060, 140, h == 0 ? 107 : 201, kEntrantSetupWhite, level);
        const int64_t gauge = entrant_setup_word(rdram, 0x800E1058);
        const int64_t w = lhu(rdram, gauge), gh = lhu(rdram, addiu(gauge, 2));
        int64_t first = lh(rdram, addiu(record, 0x246A));
        // Above 15 the first row computed below would lie past the last row of the gauge picture.
        if (first > 15) first = 15;
        const int64_t second = lh(rdram, addiu(record, 0x246C));
        // First picture row to draw; a smaller value gives a taller bar. With a height of 31 and
        // first = 5, 30 * 10 / 15 = 20 and the bar covers rows 10 to 30. A value of 0 shows the
        // whole picture and 15 just the last row; the second gauge does the same over 3 to 18.
        const int64_t top[2] = {
            addiu(subu(gh, div32(mult(addiu(gh, -1), subu(15, first)).lo, 15).lo), -1),
            addiu(subu(gh, div32(mult(addiu(gh, -1), subu(18, second)).lo, 15).lo), -1),
        };
        const int64_t base_y = h == 0 ? 46 : 140;
        // Adding the first row to y as well keeps the foot of the bar in place while its top
        // moves.
        call(func_800353F4, {head(), gauge, 0, top[0]},
             {addiu(w, -1), addiu(gh, -1), 157, addu(base_y, top[0]), 0x60, 0xC0, 0xFF, level});
        call(func_800353F4, {head(), gauge, 0, top[1]},
             {addiu(w, -1), addiu(gh, -1), 163, addu(base_y, top[1]), 0xFF, 0xDC, 0x00, level});
    }
}

// Loads a half's model when the character shown differs from the one in memory. Each half has its
// own region above the heap mark, so one can be replaced while the other stays valid.
void Screen::load_models() {
    for (int h = 0; h < 2; ++h) {
        if (h == 1 && !lower_present()) return;
        const int64_t c = entrant_setup_half(rdram, kEntrantSetupShown[h]);
        if (c == entrant_setup_half(rdram, kLoaded[h])) continue;
        wait_for_frames();
        // Rewinding the heap discards this half's previous scene, textures and model. That is why
        // the wait comes first.
        entrant_setup_set_word(rdram, kEntrantSetupHeapTop, addu(entrant_setup_word(rdram, kEntrantSetupModelHeapMark), h == 0 ? 0 : kUpperModelRoom));
        entrant_setup_set_word(rdram, kRequestBusy, 1);
        entrant_setup_set_word(rdram, kEntrantSetupScene[h], call(func_8002A0C0, {lh(rdram, guest_addr(kSceneEntries) + 2 * c)}));
        entrant_setup_set_word(rdram, kEntrantSetupTextures[h], call(func_8002A100, {lh(rdram, guest_addr(kEntrantSetupTextureEntries) + 2 * c)}));
        // Rounds the model's address up to a multiple of 16: an address ending in 0x01 becomes one
        // ending in 0x10, and one already aligned stays.
        entrant_setup_set_word(rdram, kEntrantSetupHeapTop, addiu(entrant_setup_word(rdram, kEntrantSetupHeapTop), 15) & ~int64_t{15});
        const int64_t model = call(func_8002CF70, {entrant_setup_word(rdram, kEntrantSetupHeapTop), entrant_setup_word(rdram, kEntrantSetupScene[h]), guest_addr(kEntrantSetupTextures[h]), 1},
                                   {guest_addr(kEntrantSetupModelSize)});
        entrant_setup_set_word(rdram, kEntrantSetupModel[h], model);
        // The size is read back from kEntrantSetupModelSize, whose address was passed to the call
        // above, and the heap top moves past the model.
        entrant_setup_set_word(rdram, kEntrantSetupHeapTop, addu(entrant_setup_word(rdram, kEntrantSetupHeapTop), entrant_setup_word(rdram, kEntrantSetupModelSize)));
        // Done on the first load of each half, while kLoaded is still -1; kLoaded must therefore
        // be updated after this test.
        if (entrant_setup_half(rdram, kLoaded[h]) < 0) {
            sw(rdram, addiu(model, 0x28), entrant_setup_float_bits(1.0f));
            sw(rdram, addiu(model, 0x2C), entrant_setup_word(rdram, h == 0 ? 0x800EDB40 : 0x800EDB44));
        }
        entrant_setup_set_word(rdram, kRequestBusy, 0);
        entrant_setup_set_half(rdram, kLoaded[h], entrant_setup_half(rdram, kEntrantSetupShown[h]));
    }
}

// Advances and draws the models in the character phase. The step is the time between the last two
// values of kScreenClock, so the animation keeps its speed when frames take longer.
void Screen::draw_models() {
    if (entrant_setup_half(rdram, kEntrantSetupPhase) != 3 || entrant_setup_word(rdram, kEntrantSetupModel[0]) == 0) return;
    const int64_t elapsed = subu(entrant_setup_word(rdram, kScreenClock), entrant_setup_word(rdram, kClockPrev));
    struct Place {
        uint32_t translation, scale, x, y, s;
    };
    constexpr Place kPlaces[2] = {{0x80102B28, 0x80102BB0, 0x800E0E24, 0x800E0E40, 0x800E0E5C},
                                  {0x80102B68, 0x80102BF8, 0x800E0E78, 0x800E0E94, 0x800E0EB0}};
    for (int h = 0; h < 2; ++h) {
        if (h == 1) {
            entrant_setup_set_half(rdram, kLeadFrames, 0);
            if (!lower_present() || entrant_setup_word(rdram, kEntrantSetupModel[1]) == 0) return;
        }
        const Place& p = kPlaces[h];
        const int64_t c = entrant_setup_half(rdram, kEntrantSetupShown[h]);
        // Position and scale come from tables with one float per character. They are passed on as
        // raw bits in integer registers, and the word 0 for the third coordinate is 0.0f.
        call(func_800D4070, {guest_addr(p.translation), lw(rdram, guest_addr(p.x) + 4 * c), lw(rdram, guest_addr(p.y) + 4 * c), 0});
        const int64_t s = lw(rdram, guest_addr(p.s) + 4 * c);
        call(func_800D4510, {guest_addr(p.scale), s, s, s});
        const int64_t model = entrant_setup_word(rdram, kEntrantSetupModel[h]);
        const int64_t frames = h == 0 ? addu(entrant_setup_half(rdram, kLeadFrames), elapsed) : elapsed;
        if (call(func_8002D93C, {model, frames, guest_addr(p.scale), guest_addr(p.translation)}) != 0) {
            sw(rdram, addiu(model, 0x24), 0);  // the animation loops
        }
        if (h == 0) entrant_setup_set_half(rdram, kLeadFrames, 0);
    }
}

// Gives an unclaimed half, marked by a negative port, to a controller on which something was
// pressed. The upper half comes first; the lower one can be claimed from the next frame on.
void Screen::claim_ports() {
    const int64_t k = pair();
    const int64_t upper = addu(guest_addr(kSlotPorts), k);
    const int64_t lower = addiu(upper, 1);
    if (lb(rdram, upper) < 0) {
        for (uint32_t p = 0; p < 4; ++p) {
            // The loop does not stop at the first match, so when several controllers are pressed
            // in one frame the highest port gets the half. The same press also reaches input later
            // in this frame.
            if (entrant_setup_word(rdram, kPortButtonsPressed + 4 * p) != 0) sb(rdram, upper, p);
        }
    } else if (lb(rdram, lower) < 0) {
        for (uint32_t p = 0; p < 4; ++p) {
            // Skipping the upper half's port keeps one controller from steering both halves.
            if (p != lb(rdram, upper) && entrant_setup_word(rdram, kPortButtonsPressed + 4 * p) != 0) sb(rdram, lower, p);
        }
    }
}

// Handles one half's buttons. It reads pair and phase afresh on each call, so when the upper
// half's press changes the phase, the lower half's press in the same frame already counts for the
// new one.
void Screen::input(int h) {
    const int64_t k = pair();
    const int64_t entrant = addiu(k, static_cast<int16_t>(h));
    const int64_t port = lb(rdram, addu(guest_addr(kSlotPorts), entrant));
    if (port < 0 || lhu(rdram, guest_addr(kTransitionState)) == 5) return;
    if (h == 1 && !(entrant < entrant_setup_word(rdram, kEntrantCount))) return;
    const int64_t pressed = lw(rdram, guest_addr(kPortButtonsPressed) + 4 * port);
    const int64_t phase = entrant_setup_half(rdram, kEntrantSetupPhase);
    const uint32_t cursor = kEntrantSetupCursor[h];
    const int64_t number_at = addu(guest_addr(kNumbers), entrant);
    const int64_t character_at = addu(guest_addr(kEntrantSetupCharacters), entrant);

    if (phase == 2) {
        names_input(h, port, pressed);
        return;
    }
    // A confirmed half reacts to 0x4000 alone, which reopens its choice. Returning here keeps the
    // same press from also taking the screen back a phase below.
    if (entrant_setup_half(rdram, cursor) < 0) {
        if (pressed & 0x4000) {
            effect(4);
            entrant_setup_set_half(rdram, cursor, phase == 1 ? lbu(rdram, number_at) : phase == 3 ? lbu(rdram, character_at) : entrant_setup_half(rdram, cursor));
        }
        return;
    }
    if (phase == 1) {
        if (pressed & 0x0200) {
            effect(2);
            int64_t n = addiu(lbu(rdram, number_at), -1);
            // Numbers wrap within 4 to 99: one step down from 4 gives 99 and one step up from 99
            // gives 4.
            if (n < 4) n = 99;
            sb(rdram, number_at, n);
        }
        if (pressed & 0x0100) {
            effect(2);
            int64_t n = addiu(lbu(rdram, number_at), 1);
            if (n >= 100) n = 4;
            sb(rdram, number_at, n);
        }
        if (pressed & 0xB000) {
            effect(3);
            // The number is already stored at this point, so confirming needs no more than the
            // negative cursor that complete looks for.
            entrant_setup_set_half(rdram, cursor, -1);
        }
        if (pressed & 0x4000) {
            effect(4);
            // Going back moves both halves, even one that had confirmed: both cursors become
            // non-negative again, at the stored characters.
            entrant_setup_set_half(rdram, kEntrantSetupPhase, 3);
            entrant_setup_set_half(rdram, kEntrantSetupCursor[0], lbu(rdram, guest_addr(kEntrantSetupCharacters) + k));
            entrant_setup_set_half(rdram, kEntrantSetupCursor[1], lbu(rdram, guest_addr(kEntrantSetupCharacters) + addiu(k, 1)));
        }
    } else if (phase == 3) {
        if (pressed & 0x0A00) {
            effect(2);
            int64_t q = addiu(entrant_setup_half(rdram, cursor), -1);
            if (q < 0) q = 6;
            entrant_setup_set_half(rdram, cursor, q);
        }
        if (pressed & 0x0500) {
            effect(2);
            int64_t q = addiu(entrant_setup_half(rdram, cursor), 1);
            if (q > 6) q = 0;
            entrant_setup_set_half(rdram, cursor, q);
        }
        if (pressed & 0xB000) {
            effect(3);
            // The character is stored on confirming, so moving the cursor alone leaves the table
            // unchanged.
            sb(rdram, character_at, entrant_setup_half(rdram, cursor));
            entrant_setup_set_half(rdram, cursor, -1);
        }
        if (pressed & 0x4000) {
            effect(4);
            entrant_setup_set_half(rdram, kEntrantSetupPhase, 2);
            entrant_setup_set_half(rdram, kEntrantSetupCursor[0], kStartCursor);
            entrant_setup_set_half(rdram, kEntrantSetupCursor[1], kStartCursor);
            clear_default_name(k);
            clear_default_name(addiu(k, 1));
        }
    }
}

void Screen::names_input(int h, int64_t port, int64_t pressed) {
    const int64_t k = pair();
    const int64_t entrant = addiu(k, static_cast<int16_t>(h));
    const uint32_t cursor = kEntrantSetupCursor[h];
    const int64_t name = name_of(entrant);
    // True on the first frame in which exactly these buttons are held; the comparison with the
    // previous state keeps the page from flipping on every frame of a long press.
    const bool toggle = lw(rdram, guest_addr(kPortButtonsHeld) + 4 * port) == 0x001A &&
                        lw(rdram, guest_addr(kPortButtonsPrevious) + 4 * port) != 0x001A;
    const auto name_length = [&] {
        int64_t n = 0;
        while (lbu(rdram, addu(name, n)) != 0) ++n;
        return n;
    };
    const auto finish = [&] {
        entrant_setup_set_half(rdram, cursor, -1);
        // A player who finishes without typing gets "PLAYER " and a digit, so no name stays empty.
        give_default_name_if_empty(entrant);
    };

    if (entrant_setup_half(rdram, cursor) < 0) {
        if (toggle) entrant_setup_set_word(rdram, kGridPage, entrant_setup_word(rdram, kGridPage) ^ 9);
        if (pressed & 0x4000) {
            effect(4);
            entrant_setup_set_half(rdram, cursor, kStartCursor);
            clear_default_name(entrant);
        }
        return;
    }
    // XOR with 9 switches between first rows 0 and 9.
    if (toggle) entrant_setup_set_word(rdram, kGridPage, entrant_setup_word(rdram, kGridPage) ^ 9);
    // Moving down or up keeps the column counted from the right end of the rows.
    const auto vertical = [&](bool down) {
        effect(2);
        int64_t q = entrant_setup_half(rdram, cursor);
        // The rows are drawn aligned at the right, so the distance from the right end is what
        // looks like the same column. From column 5 of a 7-character row d is -2, which lands on
        // column 3 of a 5-character row.
        const int64_t d = subu(q & 7, row_length(sra(q, 3)));
        if (down) {
            // Adding 8 moves one row down; from row 8, subtracting 64 returns to row 0. Moving up
            // mirrors this.
            q = q < 64 ? addiu(q, 8) : addiu(q, -64);
        } else {
            q = q < 8 ? addiu(q, 64) : addiu(q, -8);
        }
        int64_t column = addu(d, row_length(sra(q, 3)));
        // A shorter row may have no cell that far left; the cursor then goes to its first one.
        if (column < 0) column = 0;
        q = addu(q & ~int64_t{7}, column);
        while (grid_char(q) == 0x20) q = addiu(q, 1);
        entrant_setup_set_half(rdram, cursor, q);
    };
    if (pressed & 0x0400) vertical(true);
    if (pressed & 0x0800) vertical(false);
    if (pressed & 0x0200) {
        effect(2);
        int64_t q = entrant_setup_half(rdram, cursor);
        // From column 0 the cursor wraps to the last character of the row. Spaces are then skipped
        // to the left, in the direction of travel.
        if ((q & 7) == 0) {
            while (grid_char(addiu(q, 1)) != 0) q = addiu(q, 1);
        } else {
            q = addiu(q, -1);
        }
        while (grid_char(q) == 0x20) q = addiu(q, -1);
        entrant_setup_set_half(rdram, cursor, q);
    }
    if (pressed & 0x0100) {
        effect(2);
        int64_t q = addiu(entrant_setup_half(rdram, cursor), 1);
        // Reaching the NUL means the row has ended; clearing the low three bits wraps to its first
        // column.
        if (grid_char(q) == 0) q = q & 0xF8;
        while (grid_char(q) == 0x20) q = addiu(q, 1);
        entrant_setup_set_half(rdram, cursor, q);
    }
    if (pressed & 0x1000) {
        effect(3);
        finish();
    }
    if (pressed & 0xA000) {
        int64_t c = grid_char(entrant_setup_half(rdram, cursor));
        // The cursor cannot rest on a space, so the cell holding 0x22 stands in for it and enters
        // one.
        if (c == 0x22) c = 0x20;
        if (c == 0x5F) {
            effect(3);
            finish();
        } else if (c == 0x29) {
            effect(4);
            const int64_t n = name_length();
            if (n != 0) sb(rdram, addu(name, n - 1), 0);
        } else {
            effect(3);
            // With seven characters byte 6 is set and the press adds nothing. The seventh
            // character goes to byte 6 and its NUL to byte 7, within the nine-byte slot.
            if (lbu(rdram, addiu(name, 6)) == 0) {
                const int64_t n = name_length();
                sb(rdram, addu(name, n), c);
                sb(rdram, addu(name, n + 1), 0);
                if (n == 6) entrant_setup_set_half(rdram, cursor, -1);  // the seventh character ends the entry
            }
        }
    }
    if (pressed & 0x4000) {
        effect(4);
        // The first pair has nothing before it, so going back leaves the screen. Later pairs
        // return to the number phase of the previous two: from kPair 2 to the numbers of entrants
        // 0 and 1.
        if (k == 0) {
            static constexpr uint32_t kRates[2][2] = {{0x800EDB48, 0x800EDB4C}, {0x800EDB50, 0x800EDB54}};
            for (int m = 0; m < 2; ++m) {
                const int64_t model = entrant_setup_word(rdram, kEntrantSetupModel[m]);
                if (model != 0) sw(rdram, addiu(model, 0x2C), entrant_setup_word(rdram, kRates[h][m]));
            }
            call(func_8003FD78);
            call(func_8003F8D8);
        } else {
            entrant_setup_set_word(rdram, kPair, addiu(k, -2));
            entrant_setup_set_half(rdram, kEntrantSetupPhase, 1);
            entrant_setup_set_half(rdram, kEntrantSetupCursor[0], lbu(rdram, guest_addr(kNumbers) + addiu(k, -2)));
            entrant_setup_set_half(rdram, kEntrantSetupCursor[1], lbu(rdram, guest_addr(kNumbers) + addiu(k, -1)));
        }
    }
}

// Moves on once both halves have confirmed; an absent lower half is not waited for. The order is
// names, characters, numbers, then the names of the next pair. Setting the cursors to stored,
// non-negative values reopens both halves, so the next phase is not passed over at once.
void Screen::complete() {
    if (entrant_setup_half(rdram, kEntrantSetupCursor[0]) >= 0 || (entrant_setup_half(rdram, kEntrantSetupCursor[1]) >= 0 && lower_present())) return;
    const int64_t k = pair();
    switch (entrant_setup_half(rdram, kEntrantSetupPhase)) {
        case 2:
            entrant_setup_set_half(rdram, kEntrantSetupCursor[0], lbu(rdram, guest_addr(kEntrantSetupCharacters) + k));
            entrant_setup_set_half(rdram, kEntrantSetupCursor[1], lbu(rdram, guest_addr(kEntrantSetupCharacters) + addiu(k, 1)));
            entrant_setup_set_half(rdram, kEntrantSetupPhase, 3);
            break;
        case 3:
            entrant_setup_set_half(rdram, kEntrantSetupCursor[0], lbu(rdram, guest_addr(kNumbers) + k));
            entrant_setup_set_half(rdram, kEntrantSetupCursor[1], lbu(rdram, guest_addr(kNumbers) + addiu(k, 1)));
            entrant_setup_set_half(rdram, kEntrantSetupPhase, 1);
            break;
        case 1:
            if (addiu(k, 2) < entrant_setup_word(rdram, kEntrantCount)) {
                entrant_setup_set_word(rdram, kPair, addiu(k, 2));
                entrant_setup_set_half(rdram, kEntrantSetupCursor[0], kStartCursor);
                entrant_setup_set_half(rdram, kEntrantSetupCursor[1], kStartCursor);
                entrant_setup_set_half(rdram, kEntrantSetupPhase, 2);
            } else {
                // No pair is left: later frames go to func_80050BFC, which starts with its phase,
                // clock and retrace count at 0.
                entrant_setup_set_half(rdram, kHandedOver, 0);
                entrant_setup_set_half(rdram, kStartPhase, 0);
                entrant_setup_set_word(rdram, kScreenClock, 0);
                entrant_setup_set_word(rdram, kScreenRetraces, 0);
                call(func_80065748);
            }
            break;
        default: break;
    }
}

}  // namespace

// One frame of the entrant set-up screen.
void func_80044000(uint8_t* rdram, recomp_context* ctx) {
    // 0x70-byte frame: outgoing arguments from 0x10, s0 at 0x34, s1 at 0x38, ra at 0x3C, the
    // text buffer at 0x4C.
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -0x70);
    const int64_t frame = ctx->gpr[sp];
    sw(rdram, addiu(frame, 0x3C), ctx->gpr[ra]);
    sw(rdram, addiu(frame, 0x38), ctx->gpr[s1]);
    sw(rdram, addiu(frame, 0x34), ctx->gpr[s0]);
    Screen s{rdram, ctx, frame};

    // The frame's work sits in a lambda so that each early return still reaches the code below
    // that restores the saved registers and the stack pointer.
    [&] {
        if (entrant_setup_half(rdram, kHandedOver) >= 0) {
            s.call(func_80050BFC);
            return;
        }
        if (entrant_setup_word(rdram, kScreenClock) == 0) s.start_up();
        // The old clock has to be saved before it is overwritten, since draw_models takes the
        // difference as the animation step.
        entrant_setup_set_word(rdram, kClockPrev, entrant_setup_word(rdram, kScreenClock));
        entrant_setup_set_word(rdram, kScreenClock, entrant_setup_word(rdram, kScreenRetraces));
        const int64_t frames = entrant_setup_word(rdram, kScreenClock);
        if (entrant_setup_half(rdram, kExitRequest) == 3) {
            // Changing 3 to 4 makes the two calls below run once for each request.
            entrant_setup_set_half(rdram, kExitRequest, 4);
            s.call(func_8003FD78);
            s.call(func_8003F8D8);
        }
        s.call(func_8003B800);
        // Nothing further happens in the first 30 retraces, and the layer and the input wait until
        // 60.
        if (frames < 30) return;
        // A transition state of 0 from here on closes the screen. The zeroed clock makes start_up
        // run again the next time the screen is entered.
        if (lhu(rdram, guest_addr(kTransitionState)) == 0) {
            entrant_setup_set_half(rdram, kEntrantSetupCursor[0], -1);
            entrant_setup_set_half(rdram, kEntrantSetupPhase, -1);
            entrant_setup_set_word(rdram, kScreenClock, 0);
            entrant_setup_set_word(rdram, kScreenRetraces, 0);
            s.call(func_80065748);
            return;
        }
        s.call(func_80038A88);
        if (frames < 60) return;
        const int64_t level = entrant_setup_half(rdram, kTextFadeLevel), target = entrant_setup_half(rdram, kTextFadeTarget);
        if (level == target) {
            entrant_setup_set_half(rdram, kFadeCount, 0);
            entrant_setup_set_half(rdram, kTextFadeLevel, target);
            entrant_setup_set_half(rdram, kTextFadeStart, target);
        } else if (entrant_setup_half(rdram, kFadeCount) == 0) {
            entrant_setup_set_half(rdram, kFadeCount, 20);
        }
        const int64_t shown_level = entrant_setup_half(rdram, kTextFadeLevel);
        if (shown_level == 0) return;
        // The order matters: drawing picks the character to show, loading fetches its model, and
        // then the model is drawn. Ports are claimed before input so that the claiming press
        // counts, and complete comes last to see both halves' confirmations.
        s.draw_layer(shown_level);
        s.load_models();
        s.draw_models();
        s.claim_ports();
        s.input(0);
        s.input(1);
        s.complete();
    }();

    // The registers come back from the guest stack, as their context values may have been changed
    // by the guest functions called above.
    ctx->gpr[s0] = lw(rdram, addiu(frame, 0x34));
    ctx->gpr[s1] = lw(rdram, addiu(frame, 0x38));
    ctx->gpr[ra] = lw(rdram, addiu(frame, 0x3C));
    ctx->gpr[sp] = addiu(frame, 0x70);
}
