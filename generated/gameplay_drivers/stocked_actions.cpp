// Start and end of the special actions of the current record: the timed phase, the big explosion,
// the sweep phase and the countdown before the blast. Each suspends the play clock and marks the
// action in the record; most load a scene model and fade three of the record's colours.
#include "generated/gameplay_drivers/play_record.h"
#include "generated/gameplay_drivers/action_fades.h"
#include "generated/gameplay_objects/objects_kit.h"

using namespace gameplay;
using namespace gameplay::record;

namespace {

constexpr uint32_t kTimedEndFiles = 0x801033D4;   // scene-file word per timed-phase kind - 1
constexpr uint32_t kExplosionFile = 0x801033EC;
constexpr uint32_t kDebrisFile = 0x801033F0;
constexpr uint32_t kSweepFiles = 0x801033F8;      // scene-file word per sweep kind - 1

// Colour targets of the explosion (and, 4 bytes per step, of the timed-phase end) and of the
// sweep phases of kinds 1 and 3, for fade entries 3, 0 and 2.
constexpr FadeTargets kExplosionTargets = {0x800E9070, 0x800E9088, 0x800E907C};
constexpr FadeTargets kSweepTargets[2] = {{0x800E9098, 0x800E90B0, 0x800E90A4}, {0x800E909C, 0x800E90B4, 0x800E90A8}};

// The five debris models of the big explosion: drift, cell offset from the focus, scale.
struct Debris {
    int16_t drift_x, drift_y, dx, dy;
    int32_t scale;
};
constexpr Debris kDebris[5] = {
    {0, -17, 8, 4, 0x10000}, {-17, -8, 4, 6, 0xD800}, {17, -8, 12, 6, 0xB000},
    {-8, 8, 6, 10, 0x8800},  {8, 8, 10, 10, 0x7000},
};

int64_t owner_byte(const uint8_t* rdram) { return lbu(rdram, addiu(current_record(rdram), kOwnerByte)); }

// The cell `offset` cells on from the focus along one axis, wrapped, in 1/256 cell.
int64_t focus_cell(const uint8_t* rdram, int16_t focus_field, int16_t offset) {
    const int64_t cell = div32(lw(rdram, addiu(current_record(rdram), focus_field)), 256).lo;
    return sll(addiu(cell, offset) & 31, 8);
}

int64_t stack_height_at(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y) {
    return call(rdram, ctx, func_8008A9C4, div32(x, 256).lo, div32(y, 256).lo);
}

void mark_phase(uint8_t* rdram, int64_t running) {
    const int64_t record = current_record(rdram);
    sh(rdram, addiu(record, kPhaseRunning), running);
    sh(rdram, addiu(record, kPhaseRunning2), running);
    sh(rdram, addiu(record, kPhaseDone), running == 0 ? 1 : 0);
}

void on_record(uint8_t* rdram, recomp_context* ctx, recomp_func_t fn) { call(rdram, ctx, fn, current_record(rdram)); }

}  // namespace

namespace gameplay::record {

void start_fades(uint8_t* rdram, const FadeTargets* targets) {
    const int64_t fades = addiu(current_record(rdram), kColourFades);
    constexpr int16_t kEntries[3] = {3, 0, 2};
    const auto entry = [&](int16_t e) { return addiu(fades, static_cast<int16_t>(e * kColourFadeSize)); };
    for (const int16_t e : kEntries) {
        sh(rdram, addiu(entry(e), 2), 90);
    }
    for (const int16_t e : kEntries) {
        sb(rdram, entry(e), 1);
    }
    for (const int16_t e : kEntries) {
        for (int16_t c = 0; c < 3; ++c) {
            sb(rdram, addiu(entry(e), static_cast<int16_t>(10 + c)), lbu(rdram, addiu(entry(e), static_cast<int16_t>(4 + 2 * c))));
        }
    }
    if (targets == nullptr) {
        return;
    }
    for (int k = 0; k < 3; ++k) {
        for (int16_t c = 0; c < 3; ++c) {
            sb(rdram, addiu(entry(kEntries[k]), static_cast<int16_t>(13 + c)),
               lbu(rdram, addiu(g(targets->entry[k]), c)));
        }
    }
}

}  // namespace gameplay::record

// a0 = kind (2 or 3): starts a 75-frame timed phase and suspends the play clock.
void func_800C6B74(uint8_t* rdram, recomp_context* ctx) {
    const int64_t kind = ctx->gpr[reg::a0];
    const int64_t record = current_record(rdram);
    sb(rdram, addiu(record, kTimedPhaseKind), kind);
    sb(rdram, addiu(record, kTimedPhaseTimer), 75);
    mark_phase(rdram, 1);
    on_record(rdram, ctx, func_800ADBC0);
}

// Closes a timed phase: its sound, the closing scene model at the cell seven on from the focus
// and the colours of its kind.
void func_800C67E4(uint8_t* rdram, recomp_context* ctx) {
    mark_phase(rdram, 0);
    const int64_t v = addiu(lbu(rdram, addiu(current_record(rdram), kTimedPhaseKind)), -1);
    if (v == 1) {
        objects::play_effect(rdram, ctx, 21);
    }
    if (v == 2) {
        objects::play_effect(rdram, ctx, lh(rdram, g(guest_globals::kPlayerCount)) == 1 ? 20 : 52);
    }
    const int64_t x = focus_cell(rdram, kFocusX, 7);
    const int64_t y = focus_cell(rdram, kFocusY, 7);
    const int64_t h = stack_height_at(rdram, ctx, x, y);
    load_scene_model(rdram, ctx, x, y, sll(h, 8), owner_byte(rdram), addu(g(kTimedEndFiles), sll(v, 2)), 4, 0,
                     0x10000, 1, v);
    if (v >= 0 && v <= 2) {
        const FadeTargets targets = {kExplosionTargets.entry[0] + 4 * static_cast<uint32_t>(v),
                                     kExplosionTargets.entry[1] + 4 * static_cast<uint32_t>(v),
                                     kExplosionTargets.entry[2] + 4 * static_cast<uint32_t>(v)};
        start_fades(rdram, &targets);
    } else {
        start_fades(rdram, nullptr);
    }
    sb(rdram, addiu(current_record(rdram), kTimedPhaseKind), 0);
}

// The big explosion: its sounds, the explosion model and five debris models around the focus,
// the explosion colours; the play clock is suspended until the models end.
void func_800C6BE0(uint8_t* rdram, recomp_context* ctx) {
    objects::play_effect(rdram, ctx, 38);
    on_record(rdram, ctx, func_800ADC44);
    call(rdram, ctx, func_8007D554, g(objects::kEffectPlayer), g(objects::kEffectTable), 51, 100);
    load_scene_model(rdram, ctx, 0, 0, 0, owner_byte(rdram), g(kExplosionFile), 3, 0, 0x10000, 1, 0);
    // The drift words keep the last model's (8, 8) afterwards; their other users set them first.
    for (const Debris& d : kDebris) {
        sw(rdram, g(guest_globals::kSurfacePoint), d.drift_x);
        sw(rdram, g(guest_globals::kSurfacePoint + 4), d.drift_y);
        const int64_t x = focus_cell(rdram, kFocusX, d.dx);
        const int64_t y = focus_cell(rdram, kFocusY, d.dy);
        const int64_t z = sll(stack_height_at(rdram, ctx, x, y), 8);
        load_scene_model(rdram, ctx, x, y, z, owner_byte(rdram), g(kDebrisFile), 6, 100, d.scale, 1, 0);
    }
    start_fades(rdram, &kExplosionTargets);
    mark_phase(rdram, 1);
    on_record(rdram, ctx, func_800ADBC0);
}

// a0 = kind (1 or 3): starts a sweep phase with its scene model, which runs the sweep steps.
void func_800C5CFC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t kind = ctx->gpr[reg::a0] & 0xFF;
    on_record(rdram, ctx, func_800ADBC0);
    on_record(rdram, ctx, func_800ADC44);
    const int64_t record = current_record(rdram);
    sh(rdram, addiu(record, kClockRunning), 1);
    sw(rdram, addiu(record, kSweepClock), 0);
    sh(rdram, addiu(record, kSweepSteps), 0);
    sb(rdram, addiu(record, kSweepKind), kind);
    sb(rdram, addiu(record, kSweepStarted), 0);
    const int64_t x = addiu(lw(rdram, addiu(record, kFocusX)), 0x700);
    const int64_t y = addiu(lw(rdram, addiu(record, kFocusY)), 0x700);
    const int64_t v = addiu(kind, -1);
    load_scene_model(rdram, ctx, x, y, 512, owner_byte(rdram), addu(g(kSweepFiles), sll(v, 2)), 7, 0, 0x10000, 1, v);
    start_fades(rdram, kind == 1 ? &kSweepTargets[0] : (kind == 3 ? &kSweepTargets[1] : nullptr));
}

// End of a sweep phase: the play clock resumes and restarts, the colours fade back.
void func_800C5F94(uint8_t* rdram, recomp_context* ctx) {
    on_record(rdram, ctx, func_800ADBE4);
    call(rdram, ctx, func_800AE5EC);
    on_record(rdram, ctx, func_800ADCF0);
    const int64_t record = current_record(rdram);
    sb(rdram, addiu(record, kSweepKind), 0);
    sw(rdram, addiu(record, kSweepClock), 0);
    sh(rdram, addiu(record, kSweepSteps), 0);
}

// Starts the 40-frame countdown before the blast, unless one or the blast already runs.
void func_800C51F0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    if (lhu(rdram, addiu(record, kCountdown)) != 0 || lbu(rdram, addiu(record, kBlastActive)) != 0) {
        return;
    }
    sh(rdram, addiu(record, kCountdown), 40);
    on_record(rdram, ctx, func_800ADC44);
    on_record(rdram, ctx, func_800ADBC0);
}
