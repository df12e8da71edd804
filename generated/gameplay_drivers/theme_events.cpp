// Timed field events of themes 7, 10 and 11: a per-frame step advances the event clock of the
// current record and, at fixed clock values, changes the field around the event's position.
#include <utility>

#include "generated/gameplay_drivers/play_record.h"
#include "generated/gameplay_objects/objects_kit.h"

using namespace gameplay;
using namespace gameplay::record;

namespace {

constexpr uint32_t kTheme10Strike = 0x8013E478;  // object record: the theme-10 strike shape
constexpr uint32_t kTheme11Strike = 0x8013EBE0;  // object record: the theme-11 strike shape

void end_event(uint8_t* rdram) { sb(rdram, g(guest_globals::kThemeEventActive), 0); }

// Advances the theme clock by the retrace step; returns (before, after).
std::pair<int64_t, int64_t> advance_clock(uint8_t* rdram, int64_t record) {
    const int64_t t = lh(rdram, addiu(record, kThemeClock));
    const int64_t after = h16(addu(t, lh(rdram, g(guest_globals::kFrameSteps))));
    sh(rdram, addiu(record, kThemeClock), after);
    return {t, after};
}

}  // namespace

// The theme step: runs the event of the current theme; other themes end any event.
void func_800CBFF4(uint8_t* rdram, recomp_context* ctx) {
    switch (lh(rdram, g(guest_globals::kStageTheme))) {
        case 7: call(rdram, ctx, func_800CBEE8); break;
        case 10: call(rdram, ctx, func_800CBB1C, 1); break;
        case 11: call(rdram, ctx, func_800CBB1C, 2); break;
        default: end_event(rdram); break;
    }
}

// Theme 7: at clock 72 the object at the event's position flies off; at 180 the event ends.
void func_800CBEE8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    const auto [t, after] = advance_clock(rdram, record);
    if (t < 72 && after >= 72) {
        const int64_t px = lh(rdram, addiu(record, kTheme7X));
        const int64_t py = lh(rdram, addiu(record, kTheme7X + 2));
        const int64_t pz = lh(rdram, addiu(record, kTheme7X + 4));
        call(rdram, ctx, func_800BC850, addiu(px, 1), addiu(py, 1), pz, 1);
    }
    if (t < 180 && after >= 180) {
        call(rdram, ctx, func_800B84D0);
        end_event(rdram);
    }
}

// Themes 10 (a0 = 1) and 11 (a0 = 2): strikes on the 3 x 3 area at layers 7 down to 1, one
// every 30 retraces; the event ends from clock 271 on.
void func_800CBB1C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t variant = arg16(ctx, 0);
    const int64_t record = current_record(rdram);
    if (lh(rdram, addiu(record, kThemeClock)) >= 271) {
        end_event(rdram);
        return;
    }
    const auto [t, after] = advance_clock(rdram, record);
    int64_t level = -1;
    for (int64_t k = 1; k <= 7; ++k) {
        if (t < 30 * k && after >= 30 * k) {
            level = 8 - k;
        }
    }
    const int64_t ax = lh(rdram, addiu(record, kThemeX));
    const int64_t ay = lh(rdram, addiu(record, kThemeX + 2));
    if (level == 7) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                const int64_t cx = addiu(ax, static_cast<int16_t>(r));
                const int64_t cy = addiu(ay, static_cast<int16_t>(c));
                if (call(rdram, ctx, func_8008A7A0, cx, cy, 7) == 0) {
                    continue;
                }
                const CellOwner owner = cell_owner(rdram, ctx, cx, cy, 7);
                const int64_t object = kind_record(rdram, owner.kind);
                call(rdram, ctx, func_80092454, object, owner.x, owner.y, 7);
                call_with_stack(rdram, ctx, func_800C2848, {object, owner.x, owner.y, 7}, {31, 0});
            }
        }
    }
    if (level < 1 || call(rdram, ctx, func_8008A7A0, addiu(ax, 1), addiu(ay, 1), level) == 0) {
        return;
    }
    if (variant == 1) {
        call(rdram, ctx, func_800CC060, sll(addiu(ax, 1), 8), sll(addiu(ay, 1), 8), addiu(sll(level, 8), -128));
        call(rdram, ctx, func_8008B830, g(kTheme10Strike), ax, ay, level);
        call_with_stack(rdram, ctx, func_8008CF50, {g(kTheme10Strike), ax, ay, level}, {31, 0});
        objects::play_effect(rdram, ctx, 23);
    } else if (variant == 2) {
        call(rdram, ctx, func_8008B830, g(kTheme11Strike), ax, ay, level);
        call(rdram, ctx, func_800BC850, addiu(ax, 1), addiu(ay, 1), level, 0);
        objects::play_effect(rdram, ctx, 24);
    }
}

// Adds an entry for the theme-10 strike at (a0, a1, a2), in 1/256 cell, to the record's list.
void func_800CC060(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t z = arg16(ctx, 2);
    const int64_t e = call(rdram, ctx, func_800BA5D0);
    sh(rdram, addiu(e, 2), x);
    sh(rdram, addiu(e, 4), y);
    sh(rdram, addiu(e, 6), z);
    sw(rdram, addiu(e, 8), 0);
    sw(rdram, addiu(e, 12), 1310);
    sw(rdram, addiu(e, 16), 0x00C00000);
    sw(rdram, addiu(e, 20), -31457);
    sh(rdram, addiu(e, 24), 400);
    sb(rdram, addiu(e, 26), 1);
    sb(rdram, addiu(e, 27), 1);
}
