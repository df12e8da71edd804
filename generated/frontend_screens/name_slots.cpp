// The name slots: the eight stored names of the save in a list of six rows; a stored name can be
// played under (straight into the one-player set-up) or deleted, and the whole save reset. One
// call per frame while options_screen_b_phase (the highlighted slot) is not negative.
#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

constexpr int16_t kNameSlotsFrameSize = 0x60;
// Eight letters and a closing zero: 0x48 + 9 = 0x51 stays inside the 0x60-byte frame, so a larger
// offset or length needs a larger frame.
constexpr uint32_t kNameOffset = 0x48;  // 9 bytes
constexpr uint32_t kNameSlotsCursor = 0x800E1230;
constexpr uint32_t kScroll = 0x800E122A;
constexpr uint32_t kSlotCount = 0x80103204;
// Each dialog word is negative when closed, else 0 or 1 for the lit choice. The practice set-up
// and the pre-game scene keep other values at this same address, so the first frame has to set it.
constexpr uint32_t kSlotDialog = 0x800E123E;
constexpr uint32_t kDeleteDialog = 0x800E1242;
constexpr uint32_t kResetDialog = 0x800E1240;
constexpr uint32_t kNameSlotsSlots = 0x80102918 + 0x0CC;  // 20 bytes each
constexpr uint32_t kNameSlotsSlotStyles = 0x80102918 + 0x194;

// The name starts 4 bytes into a slot, and 0xFF as its first byte marks the slot free. A cursor of
// -1 arrives here as a huge unsigned number and counts as free, so it does not index the slots.
bool slot_free(const uint8_t* rdram, uint32_t k) { return k >= 8 || rub(rdram, kNameSlotsSlots + 20 * k + 4) == 0xFF; }
bool any_dialog(const uint8_t* rdram) {
    return rh(rdram, kSlotDialog) >= 0 || rh(rdram, kDeleteDialog) >= 0 || rh(rdram, kResetDialog) >= 0;
}

// Runs while the screen clock is 0. The heap top goes back to the front-end mark before anything
// is loaded, and each picture's word is filled because the drawing class names pictures by these
// addresses.
void name_slots_first_frame(Frame& f, uint8_t* rdram) {
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    const uint32_t pictures[][2] = {{25, 0x800E101C},  {71, 0x800E1020}, {102, 0x800E1018}, {85, 0x800E1024},
                                    {128, 0x800E104C}, {78, 0x800E10AC}, {73, 0x800E1050},  {74, 0x800E1054},
                                    {66, 0x800E1074},  {48, 0x800E1078}, {129, 0x800E1028}, {151, 0x800E10B4}};
    for (const auto& p : pictures) ww(rdram, p[1], load_entry(f, kFrontArchive, p[0]));
    wh(rdram, kScroll, 0);
    for (uint32_t a : {kDeleteDialog, kSlotDialog, kResetDialog}) wh(rdram, a, -1);
    wh(rdram, kSlotCount, 8);
    start_front_music(f, rdram);
    f.call(func_8003FC6C, {62, 48, 73, 220}, {255, 0, 255, 0, 192});
}

// level is the alpha of the whole screen. With a dialog open, a_ is a quarter of it (255 gives 63)
// and dims the list behind. This is settled once in the constructor, so drawing has to finish
// before the input code opens or closes a dialog.
class NameSlotsDrawing {
public:
    NameSlotsDrawing(Frame& f, uint8_t* rdram, uint32_t level)
        : f_(f), rdram_(rdram), paint_(f, rdram), level_(level), a_(any_dialog(rdram) ? level / 4 : level) {}

    void run() {
        picture(0x800E104C, 86, 44, kYellow, a_);
        picture(0x800E1050, 220, 48, kYellow, a_);
        picture(0x800E101C, 206, 210, kOrange, level_);
        picture(0x800E1020, 206, 210, kYellow, level_);
        picture(0x800E1074, 30, 210, kOrange, a_);
        picture(0x800E1078, 30, 210, kYellow, a_);
        picture(0x800E1024, 31, 31, kWhite, a_);
        picture(0x800E1018, 214, 47, kWhite, a_);
        rows();
        const bool open = any_dialog(rdram_);
        // With no dialog the two arrow pictures follow their brightness bytes: a_ 200 and
        // brightness 128 give 200 * 128 / 255 = 100. Under a dialog they keep the plain dimmed
        // value.
        picture(0x800E10AC, 62, 173, kWhite, open ? a_ : a_ * rub(rdram_, kArrowBrightness + 12) / 255);
        picture(0x800E10B4, 62, 173, kWhite, open ? a_ : a_ * rub(rdram_, kArrowBrightness + 8) / 255);
        if (!open) return;
        picture(0x800E1028, 70, 78, kWhite, level_);
        if (rh(rdram_, kSlotDialog) >= 0) {
            choices(0x800E11C8, rh(rdram_, kSlotDialog), 205, 99, 18);
        } else if (rh(rdram_, kDeleteDialog) >= 0) {
            right_aligned(222, 90, 0x800ECD04, kOrange, level_);
            choices(0x800E11D0, rh(rdram_, kDeleteDialog), 215, 115, 18);
        } else {
            string(100, 85, 0x800ECD14, kOrange, level_);
            string(95, 100, 0x800ECD1C, kOrange, level_);
            choices(0x800E11D0, rh(rdram_, kResetDialog), 215, 120, 17);
        }
    }

private:
    void rows() {
        const uint32_t name = f_.sp() + kNameOffset;
        // Rows step 18 down and 6 left, which slants the list: row 0 has its right edges at 109
        // and 254 with y 65, row 5 at 79 and 224 with y 155.
        for (int32_t i = 0; i < 6; ++i) {
            const int32_t k = rh(rdram_, kScroll) + i;
            if (k >= rh(rdram_, kSlotCount)) continue;
            const bool lit = k == rh(rdram_, kNameSlotsCursor);
            const uint32_t(&c)[3] = lit ? kWhite : kOrange;
            const uint32_t alpha = lit ? a_ * rub(rdram_, kPulseAlpha) / 255 : a_;
            const int32_t y = 65 + 18 * i;
            right_aligned(109 - 6 * i, y, static_cast<uint32_t>(f_.call(func_8003E358, {static_cast<uint32_t>(k + 1)})),
                          c, alpha);
            uint32_t text = 0x800ECCFC;
            // A stored name goes through a buffer in the guest frame, where a zero can be put
            // after its eighth byte to end the text; a free slot keeps the fixed text instead.
            if (!slot_free(rdram_, static_cast<uint32_t>(k))) {
                f_.call(func_800654C8, {name, kNameSlotsSlots + 20 * static_cast<uint32_t>(k) + 4});
                wb(rdram_, name + 8, 0);
                text = name;
            }
            right_aligned(254 - 6 * i, y, text, c, alpha);
        }
    }
    void choices(uint32_t table, int16_t lit, int32_t right, int32_t y, int32_t spacing) {
        for (int32_t i = 0; i < 2; ++i) {
            const uint32_t text = ruw(rdram_, table + 4 * static_cast<uint32_t>(i));
            if (i == lit) {
                right_aligned(right - 5 * i, y + spacing * i, text, kWhite, rub(rdram_, kPulseAlpha));
            } else {
                right_aligned(right - 5 * i, y + spacing * i, text, kOrange, level_);
            }
        }
    }
    void picture(uint32_t word, int32_t x, int32_t y, const uint32_t (&c)[3], uint32_t alpha) {
        paint_.picture(word, x, y, c, alpha);
    }
    void string(int32_t x, int32_t y, uint32_t text, const uint32_t (&c)[3], uint32_t alpha) {
        paint_.string(x, y, text, c, alpha);
    }
    void right_aligned(int32_t right, int32_t y, uint32_t text, const uint32_t (&c)[3], uint32_t alpha) {
        paint_.right_aligned(right, y, text, c, alpha);
    }

    Frame& f_;
    uint8_t* rdram_;
    Painter paint_;
    uint32_t level_, a_;
};

// Plays under the highlighted slot's name: straight into the one-player set-up.
void play_under_slot(Frame& f, uint8_t* rdram) {
    // Needs the cursor on a filled slot. The list opens the slot dialog on no other, and the
    // cursor stays put while that dialog is open.
    const uint32_t k = static_cast<uint32_t>(rh(rdram, kNameSlotsCursor));
    f.call(func_800654C8, {kPlayerNames, kNameSlotsSlots + 20 * k + 4});
    wb(rdram, kPlayerNames + 8, 0);
    ww(rdram, 0x80113328, kPlayerNames);
    wb(rdram, kPlayerStyles, rub(rdram, kNameSlotsSlotStyles + k));
    wb(rdram, 0x80113322, rub(rdram, kNameSlotsSlotStyles + k));
    f.call(func_80065660);
    wh(rdram, kPlayerCount, 1);
    // Clock 0 is what the screens here take as their first frame, so it is cleared before the
    // hand-over; the cursor at -1 closes this screen and the 0 in kSetupScreenPhase opens the
    // next.
    set_screen_clocks(rdram, 0);
    wh(rdram, kNameSlotsCursor, -1);
    wh(rdram, kMenuReturnChoice, 0);
    wh(rdram, kMenuChoice, 0);
    wh(rdram, kGameTypeChoice, -1);
    wh(rdram, kSetupScreenPhase, 0);
}

// One of the two dialogs that only confirm or close: `act` on choice 1.
template <typename Act>
void confirm_dialog(Frame& f, uint8_t* rdram, uint32_t dialog, uint32_t buttons, Act act) {
    if (buttons & 0xB000) {
        screen_effect(f, 3);
        if (rh(rdram, dialog) == 1) act();
        wh(rdram, dialog, -1);
    }
    if (buttons & 0x4000) {
        screen_effect(f, 4);
        wh(rdram, dialog, -1);
    }
    if (buttons & 0x0C00) {
        screen_effect(f, 2);
        // Switches between 0 and 1, so up and down do the same. If another button closed the
        // dialog in this frame, -1 becomes -2, which is still negative and so still closed for the
        // >= 0 tests.
        wh(rdram, dialog, rh(rdram, dialog) ^ 1);
    }
}

void name_slots_input(Frame& f, uint8_t* rdram) {
    const uint32_t buttons = ruw(rdram, kButtonsPressed);
    if (rh(rdram, kSlotDialog) >= 0) {
        if (buttons & 0xB000) {
            screen_effect(f, 3);
            if (rh(rdram, kSlotDialog) == 1) {
                // The delete dialog opens on choice 0, which just closes it, and the return below
                // keeps this press from reaching it. Deleting takes a move to choice 1 and a new
                // press.
                wh(rdram, kDeleteDialog, 0);
            } else {
                play_under_slot(f, rdram);
            }
            wh(rdram, kSlotDialog, -1);
        }
        if (buttons & 0x4000) {
            screen_effect(f, 4);
            wh(rdram, kSlotDialog, -1);
        }
        if (buttons & 0x0C00) {
            screen_effect(f, 4);
            wh(rdram, kSlotDialog, rh(rdram, kSlotDialog) ^ 1);
        }
        return;
    }
    if (rh(rdram, kResetDialog) >= 0) {
        confirm_dialog(f, rdram, kResetDialog, buttons, [&] { f.call(func_80066F18); });
        return;
    }
    if (rh(rdram, kDeleteDialog) >= 0) {
        confirm_dialog(f, rdram, kDeleteDialog, buttons, [&] {
            const int16_t slot = rh(rdram, kNameSlotsCursor);
            if (slot >= 0 && slot < 8) f.call(func_80066D50, {static_cast<uint32_t>(slot)});
        });
        return;
    }
    const int16_t count = rh(rdram, kSlotCount);
    if (buttons & 0x0800) {
        screen_effect(f, 2);
        // With 8 slots, up from 0 goes to 7, and down from 7 goes to 0.
        wh(rdram, kNameSlotsCursor, rh(rdram, kNameSlotsCursor) == 0 ? count - 1 : rh(rdram, kNameSlotsCursor) - 1);
    }
    if (buttons & 0x0400) {
        screen_effect(f, 2);
        wh(rdram, kNameSlotsCursor, rh(rdram, kNameSlotsCursor) >= count - 1 ? 0 : rh(rdram, kNameSlotsCursor) + 1);
    }
    if (buttons & 0xB000) {
        if (slot_free(rdram, static_cast<uint32_t>(rh(rdram, kNameSlotsCursor)))) {
            screen_effect(f, 5);
        } else {
            screen_effect(f, 3);
            wh(rdram, kSlotDialog, 0);
        }
    }
    if (buttons & 0x4000) {
        // The list still takes input while it fades out; a second B starts the fade again.
        screen_effect(f, 4);
        leave_through_black(f);
    }
    if (buttons & 0x0004) {
        screen_effect(f, 3);
        wh(rdram, kResetDialog, 0);
    }
}

// Keeps scroll <= cursor <= scroll + 5, the six visible rows. Cursor 7 with scroll 0 gives scroll
// 2, so slots 2 to 7 show; wrapping to cursor 0 gives scroll 0. It has to follow the input that
// moves the cursor, and the next frame draws the result.
void scroll(uint8_t* rdram) {
    const int16_t cursor = rh(rdram, kNameSlotsCursor);
    if (cursor < rh(rdram, kScroll)) wh(rdram, kScroll, cursor);
    if (rh(rdram, kScroll) + 5 < cursor) wh(rdram, kScroll, cursor - 5);
}

}  // namespace

// The name slots, once per frame while options_screen_b_phase is not negative.
void func_80055A80(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx, kNameSlotsFrameSize);
    if (rw(rdram, kScreenClock) == 0) name_slots_first_frame(f, rdram);
    // The lambda holds the closing steps: clock 0, so that the next visit runs the first frame
    // again, and a negative cursor, which ends the calls to this screen.
    const uint32_t level = screen_frame_steps(f, rdram, [&] {
        set_screen_clocks(rdram, 0);
        wh(rdram, kNameSlotsCursor, -1);
        wh(rdram, kScroll, -1);
    });
    if (level == 0) return;
    f.call(func_800335F0, {kDisplayListHead});
    NameSlotsDrawing(f, rdram, level).run();
    f.call(func_800338B0, {kDisplayListHead});
    name_slots_input(f, rdram);
    scroll(rdram);
}
