// The sweep step and the explosion disc that the scene-model pass runs for the special actions:
// blocks around the view centre removed at a fixed period, and every object within a radius
// removed with delays growing with the distance.
#include "generated/gameplay_drivers/play_record.h"
#include "generated/gameplay_objects/objects_kit.h"

using namespace gameplay;
using namespace gameplay::record;

namespace {

constexpr uint32_t kStepPeriods = 0x800E9290;   // one u32 per sweep mode
constexpr uint32_t kDiscSceneFiles = 0x801033E0;  // one scene-file word per radius

void sweep_and_disc_add_f32(uint8_t* rdram, int64_t address, float delta) {
    sw(rdram, address, std::bit_cast<uint32_t>(std::bit_cast<float>(lo32(lw(rdram, address))) + delta));
}

}  // namespace

// One sweep step of the current record: after the start delay, removes one random cell of the
// view centre's 3 x 3 (mode 0) or all nine (mode 2) per period elapsed.
void func_800C59A8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    const int64_t step = lh(rdram, g(guest_globals::kFrameSteps));
    if (lbu(rdram, g(guest_globals::kSweepMode)) == 0) {
        const float s = static_cast<float>(static_cast<int32_t>(step));
        sweep_and_disc_add_f32(rdram, addiu(record, kCameraEye), -s);
        sweep_and_disc_add_f32(rdram, addiu(record, kCameraEye + 4), s);
        sweep_and_disc_add_f32(rdram, addiu(record, kCameraTarget), -s);
        sweep_and_disc_add_f32(rdram, addiu(record, kCameraTarget + 4), s);
        sweep_and_disc_add_f32(rdram, addiu(record, kCameraEye + 8), -(64.0f * s));
    }
    const int64_t clock = addu(lw(rdram, addiu(record, kSweepClock)), step);
    sw(rdram, addiu(record, kSweepClock), clock);
    const int64_t cx = addiu(lw(rdram, addiu(record, kViewColumn)), 8) & 31;
    const int64_t cy = addiu(lw(rdram, addiu(record, kViewRow)), 8) & 31;
    const int64_t mode = lbu(rdram, g(guest_globals::kSweepMode));
    if ((mode == 2 && clock < 120) || (mode == 0 && clock < 40)) {
        return;
    }
    sb(rdram, addiu(record, kSweepStarted), 1);
    // The period comes from guest data; a zero period gives no steps rather than a host fault.
    const int64_t q = h16(divu(clock, lw(rdram, addu(g(kStepPeriods), sll(mode, 2)))).lo);
    const int64_t p = lh(rdram, addiu(record, kSweepSteps));
    if (p >= q) {
        return;
    }
    if (mode == 2) {
        call(rdram, ctx, func_800B839C);
    }
    sh(rdram, addiu(current_record(rdram), kSweepSteps), q);
    const int64_t n = subu(q, p);
    const int64_t counter = lbu(rdram, g(guest_globals::kSweepSoundCounter));
    if (lbu(rdram, addiu(current_record(rdram), kSweepKind)) == 3 || (counter & 3) == 0) {
        objects::play_effect(rdram, ctx, 24);
    }
    sb(rdram, g(guest_globals::kSweepSoundCounter), addiu(lbu(rdram, g(guest_globals::kSweepSoundCounter)), 1));
    for (int64_t k = 0; k < n; ++k) {
        if (lbu(rdram, g(guest_globals::kSweepMode)) == 0) {
            const int64_t a = call(rdram, ctx, func_80081E90, 3);
            const int64_t b = call(rdram, ctx, func_80081E90, 3);
            call(rdram, ctx, func_800C5668, addiu(addu(cx, a), -1), addiu(addu(cy, b), -1));
        }
        if (lbu(rdram, g(guest_globals::kSweepMode)) == 2) {
            for (int16_t r = -1; r <= 1; ++r) {
                for (int16_t c = -1; c <= 1; ++c) {
                    call(rdram, ctx, func_800C5668, addiu(cx, c), addiu(cy, r));
                }
            }
        }
    }
}

// The explosion disc at (a0 x, a1 y, a2 z) in 1/256 cell: a3 variant, stack words owner and
// radius k. Registers the explosion, starts its scene model and removes every object within
// the radius, 15 frames later per cell of distance.
void func_800C6474(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t z = arg16(ctx, 2);
    const int64_t variant = ctx->gpr[reg::a3] & 0xFF;
    const int64_t owner = gameplay::stack_word(rdram, ctx, 1) & 0xFF;
    const int64_t k = h16(gameplay::stack_word(rdram, ctx, 2));

    sb(rdram, g(guest_globals::kDiscVariant), variant);
    sw(rdram, g(guest_globals::kSurfacePoint + 8), variant == 1 ? 80 : (variant == 2 ? 100 : 60));
    const int64_t e = call(rdram, ctx, func_800BA5D0);
    const int64_t d = mult(k, 5).lo & 0xFF;
    if (d == 0) {
        mips_break_trap(0x800C6474);  // the guest's own division guard: a radius byte of 0 stops the game
    }
    sh(rdram, addiu(e, 2), x);
    sh(rdram, addiu(e, 4), y);
    sh(rdram, addiu(e, 6), z);
    sw(rdram, addiu(e, 8), 0);
    sw(rdram, addiu(e, 12), div32(sll(addiu(k, 2), 16), d).lo);
    sw(rdram, addiu(e, 16), 0x00C00000);
    sw(rdram, addiu(e, 20), div32(sx32(0xFF400000u), d).lo);
    sh(rdram, addiu(e, 24), d);
    sb(rdram, addiu(e, 26), 1);
    sb(rdram, addiu(e, 27), 1);
    load_scene_model(rdram, ctx, x, y, z, owner, addu(g(kDiscSceneFiles), sll(k, 2)), 5, 0, 0x10000, 0, variant);
    objects::play_effect(rdram, ctx, 29);

    const int64_t counters = addiu(current_record(rdram), kCellCounters);
    for (int64_t i = 0; i < 1024; ++i) {
        sb(rdram, addu(counters, i), 1);
    }
    sw(rdram, g(guest_globals::kSurfacePoint), div32(x, 256).lo & 31);
    sw(rdram, g(guest_globals::kSurfacePoint + 4), div32(y, 256).lo & 31);

    const int64_t r = k & 0xFF;
    for (int64_t i = -r; i <= r; ++i) {
        set_fpr_s(ctx, 12, static_cast<float>(static_cast<int32_t>(subu(mult(r, r).lo, mult(i, i).lo))));
        func_800D5100(rdram, ctx);
        int64_t w = trunc_w_s(fpr_s(ctx, 0));
        w = (w < 0 ? -1 : w) & 0xFF;
        for (int64_t j = -w; j <= w; ++j) {
            call(rdram, ctx, func_800C61F0, i, j);
        }
    }
}
