// The blast of the current record: its start (removals around the view centre delayed by their
// distance, its scene model and the ring radius), the per-frame sweep of the other three
// quadrants with its sounds and its end, and the pass that draws its four rings.
#include "generated/gameplay_drivers/frame_steps.h"
#include "generated/gameplay_drivers/play_record.h"
#include "generated/gameplay_drivers/action_fades.h"
#include "generated/gameplay_objects/objects_kit.h"
#include "generated/system_layer/system_layer.h"

using namespace gameplay;
using namespace gameplay::record;

namespace {

constexpr uint32_t kBlastFile = 0x80103404;       // scene-file word of the blast model
constexpr uint32_t kRingTexture = 0x80134BF4;     // word: 16-bit IA texture of the ring squares
constexpr uint32_t kNeighbourhood = 0x80131F78;   // object record handed to the per-player event routine
constexpr int64_t kRingsFrom = 153;
constexpr int64_t kEffectsAt = 280;
constexpr int64_t kBlastEnd = 432;

int64_t start_effect(uint8_t* rdram, recomp_context* ctx, int64_t number) {
    return call(rdram, ctx, func_8007D45C, g(objects::kEffectPlayer), g(objects::kEffectTable), number);
}

// The sweep of one cell position o of the view window: the same cell in the three other
// quadrants, each taken once through its counter.
void sweep_quadrants(uint8_t* rdram, recomp_context* ctx, int64_t o) {
    const int64_t record = current_record(rdram);
    const int64_t i = o & 15;
    const int64_t j = sra(o, 4);
    const int64_t cx = addu(lw(rdram, addiu(record, kViewColumn)), i) & 31;
    const int64_t cy = addu(lw(rdram, addiu(record, kViewRow)), j) & 31;
    call(rdram, ctx, func_800C4260, addiu(cx, 16), cy);
    call(rdram, ctx, func_800C4260, addiu(cx, 16), addiu(cy, 16));
    call(rdram, ctx, func_800C4260, cx, addiu(cy, 16));
}

// End of the blast: the sound released, colours and clock back, the layer-1 holes refilled when
// the stage's flag asks for it.
void end_blast(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    // A handle's first word points at its channel's status byte; the status goes through it.
    sb(rdram, frame::sound_status_address(rdram, record, kBlastSound), 0);
    sw(rdram, addiu(record, kBlastSound), g(guest_globals::kDummySoundHandle));
    // The release clears the idle handle's status byte; the handle word itself stays a pointer.
    sb(rdram, g(guest_globals::kDummySoundStatus), 0);
    call(rdram, ctx, func_800AE5EC);
    call(rdram, ctx, func_800ADCF0, current_record(rdram));
    call(rdram, ctx, func_800ADBE4, current_record(rdram));
    sb(rdram, addiu(current_record(rdram), kBlastActive), 0);
    sb(rdram, addiu(current_record(rdram), kBlastPalette), 0);
    if (lbu(rdram, g(guest_globals::kStageFlagByte)) == 0) {
        return;
    }
    for (int16_t j = 0; j < 16; ++j) {
        for (int16_t i = 0; i < 16; ++i) {
            if (cell_value(rdram, 2 * i + 1, 2 * j + 1, 1) == 0) {
                call(rdram, ctx, func_800AB4C8, g(kNeighbourhood), 2 * i, 2 * j, 0);
            }
        }
    }
}

}  // namespace

// Starts the blast unless it runs: empties the stock, fades to the blast palette, schedules the
// removals around the view centre, loads the blast model, measures the ring radius and suspends
// the play clock.
void func_800C5254(uint8_t* rdram, recomp_context* ctx) {
    int64_t record = current_record(rdram);
    if (lbu(rdram, addiu(record, kBlastActive)) != 0) {
        return;
    }
    sb(rdram, addiu(record, kSpecialLevel), -1);
    const int64_t b = lbu(rdram, addiu(record, kBlastPalette));
    if (b <= 2) {
        const uint32_t step = 4 * static_cast<uint32_t>(b);
        const FadeTargets targets = {0x800E90B8 + step, 0x800E90D0 + step, 0x800E90C4 + step};
        start_fades(rdram, &targets);
    } else {
        start_fades(rdram, nullptr);
    }
    sb(rdram, addiu(record, kBlastActive), 1);
    sw(rdram, addiu(record, kBlastClock), 0);
    sh(rdram, addiu(record, kBlastSweepPos), -1);
    sb(rdram, addiu(record, kBlastMark), 0);
    call(rdram, ctx, func_800C47F0);

    record = current_record(rdram);
    load_scene_model(rdram, ctx, 0, 0, 0, lbu(rdram, addiu(record, kOwnerByte)), g(kBlastFile), 1, 0, 0x10000, 1, 0);
    call(rdram, ctx, func_80098D8C, h16(addiu(lw(rdram, addiu(record, kFocusX)), 0x200)),
         h16(addiu(lw(rdram, addiu(record, kFocusY)), 0x200)), 0x900);
    const int64_t x = lw(rdram, g(guest_globals::kSurfacePoint));
    const int64_t y = lw(rdram, g(guest_globals::kSurfacePoint + 4));
    const int64_t z = lw(rdram, g(guest_globals::kSurfacePoint + 8));
    const int64_t sum = addu(addu(mult(x, x).lo, mult(y, y).lo), mult(z, z).lo);
    set_fpr_s(ctx, 12, static_cast<float>(static_cast<int32_t>(sum)));
    func_800D5100(rdram, ctx);
    const int64_t radius = trunc_w_s(fpr_s(ctx, 0));
    sh(rdram, g(guest_globals::kRingRadius), radius < 0 ? -1 : radius);
    call(rdram, ctx, func_800ADBC0, current_record(rdram));
    start_effect(rdram, ctx, 39);
}

// The blast set-up: every column counter to 1, the centre seven cells into the view window, and
// the 17 x 17 columns around it scheduled for removal by distance.
void func_800C47F0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    for (int16_t k = 0; k < 1024; ++k) {
        sb(rdram, addiu(record, static_cast<int16_t>(kCellCounters + k)), 1);
    }
    sw(rdram, g(guest_globals::kSurfacePoint), addiu(lw(rdram, addiu(record, kViewColumn)), 7) & 31);
    sw(rdram, g(guest_globals::kSurfacePoint + 4), addiu(lw(rdram, addiu(record, kViewRow)), 7) & 31);
    sh(rdram, g(guest_globals::kBlastDelayBase), kRingsFrom);
    for (int64_t a = -8; a <= 8; ++a) {
        for (int64_t b = -8; b <= 8; ++b) {
            call(rdram, ctx, func_800C4654, a, b);
        }
    }
}

// One blast frame: the clock advances, the sounds of frame 280, the quadrant sweep up to the
// clock's share of 431, and the end at 432.
void func_800C4EBC(uint8_t* rdram, recomp_context* ctx) {
    sw(rdram, g(guest_globals::kVertexCount), 0);
    int64_t record = current_record(rdram);
    const int64_t c = lw(rdram, addiu(record, kBlastClock));
    const int64_t n = addu(c, lh(rdram, g(guest_globals::kFrameSteps)));
    if (c <= kEffectsAt && n > kEffectsAt) {
        start_effect(rdram, ctx, 33);
        const int64_t handle = start_effect(rdram, ctx, 34);
        record = current_record(rdram);
        sw(rdram, addiu(record, kBlastSound), handle);
        sb(rdram, frame::sound_status_address(rdram, record, kBlastSound), 1);
        call(rdram, ctx, func_800B839C);
        record = current_record(rdram);
    }
    sw(rdram, addiu(record, kBlastClock), n);
    const int64_t p = h16(div32(sll(n, 8), 431).lo);
    const int64_t old = lh(rdram, addiu(record, kBlastSweepPos));
    sh(rdram, addiu(record, kBlastSweepPos), p);
    if (old != p) {
        // The last frame may run past 255 into row 16, whose wrapped cells are swept again.
        for (int64_t o = old; o <= p; ++o) {
            sweep_quadrants(rdram, ctx, o);
        }
    }
    if (lw(rdram, addiu(current_record(rdram), kBlastClock)) >= kBlastEnd) {
        end_blast(rdram, ctx);
    }
}

// Draws the rings while the blast clock lies in 154 to 280.
void func_800C4E78(uint8_t* rdram, recomp_context* ctx) {
    const int64_t clock = lw(rdram, addiu(current_record(rdram), kBlastClock));
    if (clock > kRingsFrom && clock <= kEffectsAt) {
        call(rdram, ctx, func_800C4C78);
    }
}

// The ring pass: the squares' texture and modes, then four rings a quarter phase apart.
void func_800C4C78(uint8_t* rdram, recomp_context* ctx) {
    using system_layer::append_command;
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xFC121824, 0xFF33FFFF);
    append_command(rdram, 0xB900031D, 0x00504A50);
    append_command(rdram, 0xB6000000, 0x001F3205);
    append_command(rdram, 0xB7000000, 0x00000005);
    append_command(rdram, 0xFD700000, lo32(lw(rdram, g(kRingTexture))));
    append_command(rdram, 0xF5700000, 0x07054150);
    append_command(rdram, 0xE6000000, 0);
    append_command(rdram, 0xF3000000, 0x071FF200);
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xF5680800, 0x00054150);
    append_command(rdram, 0xF2000000, 0x0007C07C);

    const int64_t clock = lw(rdram, addiu(current_record(rdram), kBlastClock));
    const int64_t q = div32(subu(sll(clock, 15), 0x4C8000), 128).lo & 0xFFFF;
    call(rdram, ctx, func_800C48D4, q, 0);
    for (int64_t i = 1; i <= 3; ++i) {
        call(rdram, ctx, func_800C48D4, subu(q, sll(i, 8)), i);
    }
}
