// The slot ranking after a two-player match: the statistics first, then the name slots of the
// rotation ranked by wins (ties by losses, then by best streak) and two choices, go on or back to
// the main menu. One call per frame while result_state is 3; screen_phase is the cursor.
#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Ranks the name slots by three statistics, draws them as a table and lets the players pick one of
// two choices. The first frame clears both play records, loads the pictures and builds an order of
// slots, which the drawing then follows to look up names and numbers. Later frames reveal the
// screen in stages by the screen clock, and input is read only once the text has a fade level.
// While an inner screen is open, it runs instead and nothing else here does. Leaving resets the
// phase and the clock, so the next visit sorts afresh.
constexpr int16_t kSlotRankingFrameSize = 0x60;
constexpr uint32_t kKeptBytes = 0x40;     // the play records' two flags kept while they are cleared
constexpr uint32_t kNumberOffset = 0x48;  // 11 bytes
// These tables lie 0x20 bytes apart, which is eight words each; a seat count above eight would run
// from one into the next.
constexpr uint32_t kSlotRankingSlotWins = 0x800E07EC;
constexpr uint32_t kSlotRankingSlotLosses = 0x800E080C;
constexpr uint32_t kSlotRankingSlotBestStreak = 0x800E082C;
constexpr uint32_t kSlotRankingRankingValues = 0x800E084C;
constexpr uint32_t kRankingOrder = 0x800E086C;
constexpr uint32_t kSlotRankingDemoSlots = 0x800E07E4;
constexpr uint32_t kSlotRankingChoiceMade = 0x800E0780;
constexpr uint32_t kChoiceTexts = 0x800E11B4;

// Clears a play record; its lost and won flags come back as their low bytes.
void clear_record(Frame& f, uint8_t* rdram, uint32_t record) {
    const uint32_t kept = f.sp() + kKeptBytes;
    // Both flags lie inside the 12904 bytes handed to the clearing call, so they wait in the guest
    // frame meanwhile. Only a low byte survives: 1 comes back as 1, but -1 comes back as 255.
    wb(rdram, kept, rh(rdram, record + 0x23DA));
    wb(rdram, kept + 1, rh(rdram, record + 0x23D6));
    f.call(func_800D3A30, {record, 12904});
    wh(rdram, record + 0x23DA, rub(rdram, kept));
    wh(rdram, record + 0x23D6, rub(rdram, kept + 1));
}

// One ranking pass: fills the values from `table` (by the order so far, or by position on the
// first pass) and sorts positions and slots together, largest first unless `ascending`.
void ranking_pass(uint8_t* rdram, int32_t n, uint32_t table, bool first, bool ascending) {
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t at = 4 * static_cast<uint32_t>(i);
        if (first) ww(rdram, kRankingOrder + at, i);
        // The value is looked up through the order left by the pass before, so position and slot
        // stay paired: with order 2, 0, 1 the first value is that of slot 2.
        const uint32_t slot = ruw(rdram, kRankingOrder + at);
        ww(rdram, kSlotRankingRankingValues + at, rw(rdram, table + 4 * slot));
    }
    // Compares each position with those after it. Values 1, 4, 2 sorted largest first become 4, 1,
    // 2 and then 4, 2, 1, leaving the slots in order 1, 2, 0. With fewer than two seats nothing is
    // compared.
    for (int32_t k = 0; k + 1 < n; ++k) {
        for (int32_t m = k + 1; m < n; ++m) {
            const uint32_t ak = 4 * static_cast<uint32_t>(k), am = 4 * static_cast<uint32_t>(m);
            // Read again for every comparison, since an exchange changes the value at position k.
            const int32_t vk = rw(rdram, kSlotRankingRankingValues + ak), vm = rw(rdram, kSlotRankingRankingValues + am);
            if (ascending ? vm < vk : vk < vm) {
                ww(rdram, kSlotRankingRankingValues + ak, vm);
                ww(rdram, kSlotRankingRankingValues + am, vk);
                const int32_t sk = rw(rdram, kRankingOrder + ak);
                ww(rdram, kRankingOrder + ak, rw(rdram, kRankingOrder + am));
                ww(rdram, kRankingOrder + am, sk);
            }
        }
    }
}

void slot_ranking_first_frame(Frame& f, uint8_t* rdram) {
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    clear_record(f, rdram, kPlayRecord1);
    clear_record(f, rdram, kPlayRecord2);
    ww(rdram, 0x800E1018, load_entry(f, kFrontArchive, 81));
    ww(rdram, 0x800E1024, load_entry(f, kFrontArchive, 82));
    ww(rdram, 0x800E10AC, load_entry(f, kFrontArchive, 83));
    wh(rdram, kScreenConfirmed, 0);
    const int32_t n = rw(rdram, kSeatCount);
    // This pass must come first because it alone writes the starting order; the other two
    // rearrange what they find. Losses are the one statistic sorted smallest first.
    ranking_pass(rdram, n, kSlotRankingSlotBestStreak, true, false);
    ranking_pass(rdram, n, kSlotRankingSlotLosses, false, true);
    ranking_pass(rdram, n, kSlotRankingSlotWins, false, false);
    // Without this reset, a choice made on an earlier visit would keep the automatic confirmation
    // from happening.
    ww(rdram, kSlotRankingChoiceMade, 0);
    f.call(func_8003FC6C, {23, 70, 55, 220}, {255, 0, 255, 40, 225});
}

void slot_ranking_draw(Frame& f, uint8_t* rdram, uint32_t a) {
    auto picture = [&](uint32_t word, uint32_t x, uint32_t y, uint32_t r, uint32_t g, uint32_t b) {
        f.call(func_8003396C, {kDisplayListHead, ruw(rdram, word), x, y}, {r, g, b, a});
    };
    auto right_aligned = [&](int32_t right, int32_t y, uint32_t text) {
        const int32_t x = right - f.call(func_800388BC, {text});
        f.call(func_80038478, {kDisplayListHead, static_cast<uint32_t>(x), static_cast<uint32_t>(y), text}, {230, 97, 30, a});
    };
    auto number = [&](int32_t right, int32_t y, int32_t v) {
        // Ten digits and the terminating zero fill the 11 bytes exactly, enough for the largest
        // value, 2147483647. The loop runs at least once, so 0 is shown as "0".
        uint32_t at = f.sp() + kNumberOffset + 10;
        wb(rdram, at, 0);
        do {
            wb(rdram, --at, '0' + v % 10);
            v /= 10;
        } while (v > 0);
        right_aligned(right, y, at);
    };
    picture(0x800E1024, 5, 19, 255, 255, 255);
    picture(0x800E1018, 0, 191, 255, 255, 255);
    picture(0x800E10AC, 155, 26, 255, 220, 62);
    for (int32_t i = 0; i < rw(rdram, kSeatCount); ++i) {
        const uint32_t slot = ruw(rdram, kRankingOrder + 4 * static_cast<uint32_t>(i));
        const uint32_t name = kPlayerNames + 9 * slot;
        // The fallback is written into the name table itself, not just drawn, so it stays there
        // afterwards. Slot 3 becomes "PLAYER 4"; eight characters and the zero fill the nine-byte
        // entry.
        if (rub(rdram, name) == 0) {
            const char fallback[9] = {'P', 'L', 'A', 'Y', 'E', 'R', ' ', static_cast<char>('1' + slot), 0};
            for (uint32_t k = 0; k < 9; ++k) wb(rdram, name + k, static_cast<uint8_t>(fallback[k]));
        }
        // Each row sits 15 lower and its columns 5 further left: row 3 is at y 88 with right edges
        // at 120, 161, 206 and 268.
        const int32_t y = 43 + 15 * i;
        right_aligned(135 - 5 * i, y, name);
        number(176 - 5 * i, y, rw(rdram, kSlotRankingSlotWins + 4 * slot));
        number(221 - 5 * i, y, rw(rdram, kSlotRankingSlotLosses + 4 * slot));
        number(283 - 5 * i, y, rw(rdram, kSlotRankingSlotBestStreak + 4 * slot));
    }
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t text = ruw(rdram, kChoiceTexts + 4 * k);
        const bool lit = static_cast<int32_t>(k) == rh(rdram, kScreenPhase);
        f.call(func_80038478, {kDisplayListHead, 162 + 93 * k, 171, text},
               {lit ? 255u : 230u, lit ? 255u : 97u, lit ? 255u : 30u, lit ? rub(rdram, kPulseAlpha) : a});
    }
}

void slot_ranking_input(Frame& f, uint8_t* rdram) {
    const uint32_t buttons = ruw(rdram, kButtonsPressed);
    if (buttons & 0x0F00) {
        ww(rdram, kSlotRankingChoiceMade, 1);
        screen_effect(f, 2);
        // With two choices, any direction simply flips the cursor between 0 and 1.
        wh(rdram, kScreenPhase, rh(rdram, kScreenPhase) ^ 1);
    }
    // Both players' slots must carry the flag; a single one leaves the screen waiting for a press.
    const bool demonstration = rub(rdram, kSlotRankingDemoSlots + ruw(rdram, kPlayer1Slot)) != 0 &&
                               rub(rdram, kSlotRankingDemoSlots + ruw(rdram, kPlayer2Slot)) != 0;
    // The automatic confirmation needs the clock past 180 and an untouched cursor, so moving it
    // once turns this off for the visit.
    const bool automatic = demonstration && rw(rdram, kScreenClock) > 180 && rw(rdram, kSlotRankingChoiceMade) == 0;
    if (!(buttons & 0xB000) && !automatic) return;
    ww(rdram, kSlotRankingChoiceMade, 1);
    screen_effect(f, 3);
    // Read after the cursor has moved, so a direction and a confirmation in the same frame take
    // the newly selected choice. Both choices close the screen; only 1 also returns to the menu.
    const int16_t choice = rh(rdram, kScreenPhase);
    if (choice == 1) return_to_menu(rdram);
    if (choice == 0 || choice == 1) {
        wh(rdram, kScreenPhase, -1);
        set_screen_clocks(rdram, 0);
    }
}

}  // namespace

// The slot ranking, once per frame while result_state is 3.
void func_80052F68(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx, kSlotRankingFrameSize);
    if (rh(rdram, kInnerScreenPhase) >= 0) {
        f.call(func_8004FBF8);
        return;
    }
    if (rw(rdram, kScreenClock) == 0) slot_ranking_first_frame(f, rdram);
    sample_screen_clock(rdram);
    f.call(func_8003B800);
    // The screen builds up in stages: the first call alone until clock 30, the second added from
    // 30, and the text and input from 60.
    if (rw(rdram, kScreenClock) < 30) return;
    f.call(func_80038A88);
    if (rw(rdram, kScreenClock) < 60) return;
    const uint32_t level = text_fade_step(rdram);
    if (level == 0) return;
    f.call(func_800335F0, {kDisplayListHead});
    slot_ranking_draw(f, rdram, level);
    f.call(func_800338B0, {kDisplayListHead});
    slot_ranking_input(f, rdram);
}
