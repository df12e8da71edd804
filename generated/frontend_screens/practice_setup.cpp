// The practice set-up: a start row, six switchable items shown as small models, a value 1-5, a
// count 3-99 (one player) or the match length (two players), and a row restoring the defaults;
// every change is written to the save in the same frame. One call per frame while
// practice_screen_phase (the row) is not negative.
#include <bit>

#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

constexpr uint32_t kPracticeSetupRow = 0x800E1232;
constexpr uint32_t kSelected = 0x800E123E;
constexpr uint32_t kItems = 0x800E0890;  // 6 bytes
constexpr uint32_t kLevel = 0x800E0898;
constexpr uint32_t kPracticeSetupCount = 0x800E089C;
constexpr uint32_t kMatchLength = 0x800E08A4;
constexpr uint32_t kPracticeSetupWinsNeeded = 0x800E08A8;
constexpr uint32_t kPracticeSetupRoundWins = 0x800E08AC;
constexpr uint32_t kItemModels = 0x800E1280;
// The save keeps each setting in one byte, while count and length are halfwords in play; their top
// values, 99 and 9, fit.
constexpr uint32_t kSavedCount = 0x80102918 + 0x1AB;
constexpr uint32_t kPracticeSetupSavedLevel = 0x80102918 + 0x1EC;
constexpr uint32_t kSavedLength = 0x80102918 + 0x1ED;
constexpr uint32_t kSavedItems = 0x80102918 + 0x1EE;

// The arguments of f.call are integers, so a float has to go over as its bit pattern; a plain
// conversion would turn 0.25 into 0.
uint32_t practice_setup_fbits(float v) { return std::bit_cast<uint32_t>(v); }
double practice_setup_rd(const uint8_t* rdram, uint32_t a) {
    return std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, sx32(a))));
}
bool practice_setup_two_players(const uint8_t* rdram) { return rh(rdram, kPlayerCount) == 2; }

void practice_setup_first_frame(Frame& f, uint8_t* rdram) {
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    const uint32_t pictures[][2] = {{25, 0x800E101C}, {71, 0x800E1020},  {110, 0x800E1018}, {85, 0x800E1024},
                                    {58, 0x800E1030}, {111, 0x800E1034}, {113, 0x800E1038}, {18, 0x800E1040}};
    for (const auto& p : pictures) ww(rdram, p[1], load_entry(f, kFrontArchive, p[0]));
    ww(rdram, 0x800E103C, load_entry(f, kFrontArchive, practice_setup_two_players(rdram) ? 14 : 114));
    const uint32_t more[][2] = {{112, 0x800E102C}, {188, 0x800E1028}, {87, 0x800E10A8}, {152, 0x800E10B4}};
    for (const auto& p : more) ww(rdram, p[1], load_entry(f, kFrontArchive, p[0]));
    ww(rdram, 0x800E1014, load_entry(f, kFrontArchive, 194));
    f.call(func_80038284, {ruw(rdram, 0x800E1014)});
    for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t scene = load_scene(f, ruh(rdram, 0x800E0AA8 + 2 * i));
        // All six items go through this one texture word. relocate_model is given its address, so
        // the word has to be filled before that call, and the next pass overwrites it.
        ww(rdram, 0x800E1260, load_textures(f, ruh(rdram, 0x800E0AB4 + 2 * i)));
        const uint32_t model = relocate_model(f, rdram, scene, 0x800E1260, 1);
        ww(rdram, kItemModels + 4 * i, model);
        wb(rdram, model + 0x48, 1);
    }
    wh(rdram, kSelected, 0);
    // practice_setup_leave() reads this to tell a start from backing out, so it has to begin at 0.
    wh(rdram, kScreenConfirmed, 0);
    f.call(func_8003FC6C, {23, 70, 55, 220}, {255, 0, 255, 40, 225});
}

void practice_setup_leave(Frame& f, uint8_t* rdram) {
    set_screen_clocks(rdram, 0);
    wh(rdram, kPracticeSetupRow, -1);
    wh(rdram, kInnerScreenPhase, -1);
    // With two players both outcomes lead to the set-up screen. With one, an unconfirmed exit
    // stops after closing the two phases above, and a confirmed one goes on to write the play
    // settings.
    if (practice_setup_two_players(rdram)) {
        wh(rdram, kSetupScreenPhase, 0);
        return;
    }
    if (rh(rdram, kScreenConfirmed) == 0) return;
    wh(rdram, kMenuChoice, -1);
    wh(rdram, kGameTypeChoice, -1);
    wb(rdram, kPlayRecord1 + 0x3100, rub(rdram, kSlotPorts + ruw(rdram, kPlayer1Slot)));
    wb(rdram, 0x80113323, 0);
    ww(rdram, 0x80113328, 0x800ECDF4);
    wb(rdram, 0x80113322, 4);
    wh(rdram, 0x801125C6, 1);
    f.call(func_800CC6E0);
    ww(rdram, 0x80112D18, 0);
}

// Parts that are not lit use dim_, 140/255 of the level: level 255 gives 140 and 128 gives 70. As
// it is derived from the level, it follows the screen's fade.
class PracticeSetupDrawing {
public:
    PracticeSetupDrawing(Frame& f, uint8_t* rdram, uint32_t level)
        : f_(f), rdram_(rdram), paint_(f, rdram), level_(level), dim_(140 * level / 255) {}

    void run() {
        const int16_t row = rh(rdram_, kPracticeSetupRow);
        picture(0x800E101C, 206, 210, kOrange, level_);
        picture(0x800E1020, 206, 210, kYellow, level_);
        picture(0x800E1024, 31, 31, kWhite, level_);
        picture(0x800E1018, 215, 47, kWhite, level_);
        label(0x800E1030, 237, 43, row == 0);
        label(0x800E1034, 216, 82, row == 1);
        label(0x800E1038, 179, 148, row == 2);
        arrows(55, 145, row == 2);
        number(82, 145, rub(rdram_, kLevel), row == 2);
        const bool two = practice_setup_two_players(rdram_);
        label(0x800E103C, two ? 166 : 147, 168, row == 3);
        label(0x800E1040, 217, 61, row == 4);
        arrows(48, 167, row == 3);
        if (!two) {
            number(75, 167, static_cast<uint32_t>(rh(rdram_, kPracticeSetupCount)), row == 3);
        } else {
            // This text is scaled by a further 200/255: at full level it gets 200 when lit and 109
            // when dim.
            const uint32_t alpha = (row == 3 ? level_ : dim_) * 200 / 255;
            f_.call(func_800384E4, {kDisplayListHead, 75, 167, 0x800ECDF8}, {255, 220, 62, alpha});
            // The wins needed are a majority of the match length: 3 gives 2, 5 gives 3, 9 gives 5.
            // The value is derived here on each two-player frame. Length changes on rows 3 and 4
            // while a start needs row 0, so a new length passes through here before the start.
            wh(rdram_, kPracticeSetupWinsNeeded, (rh(rdram_, kMatchLength) >> 1) + 1);
            wh(rdram_, kPracticeSetupRoundWins, 0);
            wh(rdram_, kPracticeSetupRoundWins + 4, 0);
            number(106, 167, static_cast<uint32_t>(rh(rdram_, kPracticeSetupWinsNeeded)), row == 3);
            number(135, 167, static_cast<uint32_t>(rh(rdram_, kMatchLength)), row == 3);
        }
        picture(0x800E102C, 61, 102, kWhite, row == 1 ? level_ : dim_);
        if (row == 1) picture(0x800E1028, 61 + 33 * rh(rdram_, kSelected), 108, kWhite, level_);
    }

private:
    void picture(uint32_t word, int32_t x, int32_t y, const uint32_t (&c)[3], uint32_t alpha) {
        paint_.picture(word, x, y, c, alpha);
    }
    void label(uint32_t word, int32_t x, int32_t y, bool lit) {
        if (lit) {
            picture(word, x, y, kWhite, rub(rdram_, kPulseAlpha));
        } else {
            picture(word, x, y, kYellow, dim_);
        }
    }
    void arrows(int32_t x, int32_t y, bool lit) {
        picture(0x800E10A8, x, y, kWhite, lit ? rub(rdram_, kArrowBrightness + 4) * level_ / 255 : dim_);
        picture(0x800E10B4, x, y, kWhite, lit ? rub(rdram_, kArrowBrightness) * level_ / 255 : dim_);
    }
    void number(uint32_t x, uint32_t y, uint32_t value, bool lit) {
        const uint32_t text = static_cast<uint32_t>(f_.call(func_8003E358, {value}));
        f_.call(func_80038478, {kDisplayListHead, x, y, text}, {230, 97, 30, lit ? level_ : dim_});
    }

    Frame& f_;
    uint8_t* rdram_;
    Painter paint_;
    uint32_t level_, dim_;
};

void item_models(Frame& f, uint8_t* rdram, uint32_t steps) {
    const float offset = static_cast<float>(practice_setup_rd(rdram, 0x800EDD10));
    for (uint32_t i = 0; i < 6; ++i) {
        // The models stand 60 apart, shifted by the stored offset. Both addresses are filled again
        // for each item, so the draw call at the end of the same pass has to come before the next
        // item.
        f.call(func_800D4070, {0x80102B28, practice_setup_fbits(static_cast<float>(60 * static_cast<int32_t>(i)) - offset), 0, 0});
        f.call(func_800D4510, {0x80102B68, practice_setup_fbits(0.25f), practice_setup_fbits(0.25f), practice_setup_fbits(0.25f)});
        const uint32_t model = ruw(rdram, kItemModels + 4 * i);
        uint32_t step = steps;
        // A switched-off item runs on at four times the speed until its model's word at +0x24 is
        // 0, then gets step 0 and holds still. A switched-on item moves at the normal speed.
        if (rub(rdram, kItems + i) == 0) step = ruw(rdram, model + 0x24) != 0 ? 4 * steps : 0;
        float blend;
        // This test comes first, so the item under the cursor gets 0 whether it moves or not; the
        // others get 0.5 while moving and the stored constant at rest.
        if (rh(rdram, kPracticeSetupRow) == 1 && rh(rdram, kSelected) == static_cast<int32_t>(i)) {
            blend = 0.0f;
        } else {
            blend = step != 0 ? 0.5f : static_cast<float>(practice_setup_rd(rdram, 0x800EDD18));
        }
        wf(rdram, model + 0x28, blend);
        // A nonzero result sends +0x24 back to 0: a switched-on item then loops, and a
        // switched-off one comes to rest there.
        if (f.call(func_8002D93C, {model, step, 0x80102B68, 0x80102B28}) != 0) ww(rdram, model + 0x24, 0);
    }
}

// Packs the switches into one byte, item i in bit i: the defaults, with items 0 and 1 on, give 3.
// The save stores this value, and the input code counts its bits.
uint32_t item_bits(const uint8_t* rdram) {
    uint32_t bits = 0;
    for (uint32_t i = 0; i < 6; ++i) bits |= (rub(rdram, kItems + i) & 1) << i;
    return bits;
}

// Auto-repeat can change a value, and write the save, about 30 times a second; the EEPROM writer
// only writes the blocks that changed.
void save_if_changed(Frame& f, uint8_t* rdram) {
    const bool same = rub(rdram, kSavedCount) == static_cast<uint8_t>(rh(rdram, kPracticeSetupCount)) &&
                      rub(rdram, kPracticeSetupSavedLevel) == rub(rdram, kLevel) &&
                      rub(rdram, kSavedLength) == static_cast<uint8_t>(rh(rdram, kMatchLength)) &&
                      rub(rdram, kSavedItems) == item_bits(rdram);
    if (same) return;
    wb(rdram, kSavedCount, rh(rdram, kPracticeSetupCount));
    wb(rdram, kPracticeSetupSavedLevel, rub(rdram, kLevel));
    wb(rdram, kSavedLength, rh(rdram, kMatchLength));
    wb(rdram, kSavedItems, item_bits(rdram));
    f.call(func_80066E6C);
}

void practice_setup_input(Frame& f, uint8_t* rdram) {
    const uint32_t buttons = ruw(rdram, kButtonsPressed);
    // Rows on screen, top to bottom: 0, 4, 1, 2, 3.
    constexpr int16_t kBelow[5] = {4, 2, 3, 0, 1};
    // The exact reverse of kBelow: down from 0 goes to 4, and up from 4 goes to 0. A change to one
    // table needs the matching change in the other.
    constexpr int16_t kAbove[5] = {3, 4, 1, 2, 0};
    if (buttons & 0x0400) {
        screen_effect(f, 2);
        // The modulo keeps the index inside the table: row -1 becomes 65535, and 65535 % 5 is 0.
        wh(rdram, kPracticeSetupRow, kBelow[static_cast<uint16_t>(rh(rdram, kPracticeSetupRow)) % 5]);
    }
    if (buttons & 0x0800) {
        screen_effect(f, 2);
        wh(rdram, kPracticeSetupRow, kAbove[static_cast<uint16_t>(rh(rdram, kPracticeSetupRow)) % 5]);
    }
    // Read after the moves, so left, right and confirm in the same frame act on the new row.
    const int16_t row = rh(rdram, kPracticeSetupRow);
    const bool left = (buttons & 0x0200) != 0, right = (buttons & 0x0100) != 0;
    // Steps one value and wraps at both ends. The match length moves by 2 between 3 and 9, so an
    // odd length stays odd: 9 + 2 = 11 wraps to 3, and 3 - 2 = 1 wraps to 9. The level is a byte
    // and the other two are halfwords; the wrong width would touch the neighbouring byte.
    auto step = [&](bool pressed, uint32_t address, bool halfword, int32_t by, int32_t low, int32_t high) {
        if (!pressed) return;
        screen_effect(f, 2);
        const int32_t v = (halfword ? rh(rdram, address) : rub(rdram, address)) + by;
        const int32_t wrapped = v < low ? high : v > high ? low : v;
        if (halfword) {
            wh(rdram, address, wrapped);
        } else {
            wb(rdram, address, wrapped);
        }
    };
    if (row == 1) {
        if (left) {
            screen_effect(f, 2);
            wh(rdram, kSelected, rh(rdram, kSelected) == 0 ? 5 : rh(rdram, kSelected) - 1);
        }
        if (right) {
            screen_effect(f, 2);
            wh(rdram, kSelected, rh(rdram, kSelected) == 5 ? 0 : rh(rdram, kSelected) + 1);
        }
    } else if (row == 2) {
        step(left, kLevel, false, -1, 1, 5);
        step(right, kLevel, false, 1, 1, 5);
    } else if (row == 3 && !practice_setup_two_players(rdram)) {
        step(left, kPracticeSetupCount, true, -1, 3, 99);
        step(right, kPracticeSetupCount, true, 1, 3, 99);
    } else if (row == 3) {
        step(left, kMatchLength, true, -2, 3, 9);
        step(right, kMatchLength, true, 2, 3, 9);
    } else if (row == 4 && (buttons & 0xA000)) {
        screen_effect(f, 3);
        wh(rdram, kPracticeSetupCount, 5);
        wh(rdram, kMatchLength, 3);
        // Items 0 and 1 on meets the minimum of two. Count and length are both restored, whatever
        // the number of players.
        for (uint32_t i = 0; i < 6; ++i) wb(rdram, kItems + i, i < 2 ? 1 : 0);
        wb(rdram, kLevel, 4);
    }
    // The mask leaves out 0x1000, which on the other rows jumps to the start row. On row 0 that
    // button confirms, and the else-if below keeps one press from doing both.
    if (row == 1 && (buttons & 0xA000)) {
        const uint32_t item = kItems + static_cast<uint32_t>(rh(rdram, kSelected));
        // The bits are counted with the item still on, so three may drop to two, but with two on
        // the switch is refused.
        if (rub(rdram, item) == 0) {
            wb(rdram, item, 1);
            screen_effect(f, 3);
        } else if (__builtin_popcount(item_bits(rdram)) < 3) {
            screen_effect(f, 5);  // at least two items stay on
        } else {
            wb(rdram, item, 0);
            screen_effect(f, 4);
        }
    }
    if (row == 0 && (buttons & 0xB000)) {
        screen_effect(f, 3);
        // Two players close the screen at once with clock 0 and a negative row. One player makes
        // the same two calls as the 0x4000 button, and kScreenConfirmed at 1 is what makes
        // practice_setup_leave() treat the exit as a start.
        if (practice_setup_two_players(rdram)) {
            set_screen_clocks(rdram, 0);
            wh(rdram, kPracticeSetupRow, -1);
        } else {
            f.call(func_8003F8D8);
            f.call(func_8003FD78);
        }
        wh(rdram, kScreenConfirmed, 1);
    } else if (row != 0 && (buttons & 0x1000)) {
        screen_effect(f, 3);
        wh(rdram, kPracticeSetupRow, 0);
    }
    if (buttons & 0x4000) {
        screen_effect(f, 4);
        f.call(func_8003F8D8);
        f.call(func_8003FD78);
    }
    // Comes last, so that all changes of the frame reach the save in one call.
    save_if_changed(f, rdram);
}

}  // namespace

// The practice set-up, once per frame while practice_screen_phase is not negative.
void func_80060630(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    if (rw(rdram, kScreenClock) == 0) practice_setup_first_frame(f, rdram);
    const uint32_t level = screen_frame_steps(f, rdram, [&] { practice_setup_leave(f, rdram); });
    if (level == 0) return;
    f.call(func_800335F0, {kDisplayListHead});
    PracticeSetupDrawing(f, rdram, level).run();
    f.call(func_800338B0, {kDisplayListHead});
    item_models(f, rdram, screen_steps(rdram));
    practice_setup_input(f, rdram);
}
