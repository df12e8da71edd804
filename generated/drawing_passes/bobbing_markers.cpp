// Bobbing markers: up to eight bright sprites per player floating up and down above a field
// position, each trailing its last four places as fading copies, and the pass that draws them.
#include "generated/drawing_passes/pass_kit.h"

using namespace gameplay;
using namespace gameplay::passes;

namespace {

constexpr int16_t kBobbingMarkersList = 1990;   // 8 x 44 bytes
constexpr int16_t kBobbingMarkersCount = 2342;  // byte
constexpr int16_t kBobbingMarkersEntrySize = 44;

// A marker entry.
constexpr int16_t kTrailX = 0;
constexpr int16_t kTrailY = 8;
constexpr int16_t kTrailZ = 16;
constexpr int16_t kBrightness = 24;
constexpr int16_t kAngle = 32;
constexpr int16_t kAmplitude = 34;
constexpr int16_t kBobbingMarkersTrailNext = 36;
constexpr int16_t kBobbingMarkersX = 38;
constexpr int16_t kBobbingMarkersY = 40;
constexpr int16_t kMiddle = 42;

int64_t bobbing_markers_entry(const uint8_t* rdram, int64_t n) {
    return addu(addiu(current_record(rdram), kBobbingMarkersList), mult(n, kBobbingMarkersEntrySize).lo);
}

}  // namespace

// Empties the current player's marker list.
void func_800C04A8(uint8_t* rdram, recomp_context*) { sb(rdram, addiu(current_record(rdram), kBobbingMarkersCount), 0); }

// Adds a marker at (a0, a1) bobbing between heights a2 and a3; a ninth is ignored.
void func_800C04B8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    const int64_t n = lbu(rdram, addiu(record, kBobbingMarkersCount));
    if (n >= 8) {
        return;
    }
    sb(rdram, addiu(record, kBobbingMarkersCount), addiu(n, 1));
    const int64_t e = bobbing_markers_entry(rdram, n);
    const int64_t low = arg16(ctx, 2);
    const int64_t high = arg16(ctx, 3);
    sh(rdram, addiu(e, kBobbingMarkersY), arg16(ctx, 1));
    sh(rdram, addiu(e, kMiddle), sra(addu(low, high), 1));
    sh(rdram, addiu(e, kAmplitude), sra(subu(high, low), 1));
    sh(rdram, addiu(e, kAngle), 0);
    sb(rdram, addiu(e, kBobbingMarkersTrailNext), 0);
    sh(rdram, addiu(e, kBobbingMarkersX), arg16(ctx, 0));
    for (int16_t k = 0; k < 4; ++k) {
        sh(rdram, addiu(e, static_cast<int16_t>(kBrightness + 2 * k)), 0);
    }
}

// The bobbing-marker pass: each marker bobs one step (per frame, whatever the ticks), writes
// its new trail point and draws its four.
void func_800C090C(uint8_t* rdram, recomp_context* ctx) {
    sw(rdram, g(guest_globals::kVertexCount), 0);
    begin_sprite_pass(rdram, 0x00000205);
    for (int64_t n = 0; n < lbu(rdram, addiu(current_record(rdram), kBobbingMarkersCount)); ++n) {
        const int64_t e = bobbing_markers_entry(rdram, n);
        const int64_t angle = lhu(rdram, addiu(e, kAngle));
        const int64_t v = call(rdram, ctx, func_800D4D00, angle);
        sh(rdram, addiu(e, kAngle), addiu(angle, 1057));
        const int64_t h = h16(addu(lh(rdram, addiu(e, kMiddle)), sra(mult(lhu(rdram, addiu(e, kAmplitude)), v).lo, 15)));
        const bool visible = call(rdram, ctx, func_80098D8C, lh(rdram, addiu(e, kBobbingMarkersX)), lh(rdram, addiu(e, kBobbingMarkersY)), h) == 0;
        const int64_t k = lbu(rdram, addiu(e, kBobbingMarkersTrailNext));
        const int16_t slot = static_cast<int16_t>(2 * k);
        int64_t brightness = 0;
        if (visible) {
            sh(rdram, addiu(e, static_cast<int16_t>(kTrailX + slot)), lw(rdram, g(guest_globals::kSurfacePoint)));
            sh(rdram, addiu(e, static_cast<int16_t>(kTrailY + slot)), lw(rdram, g(guest_globals::kSurfacePoint + 4)));
            sh(rdram, addiu(e, static_cast<int16_t>(kTrailZ + slot)), lw(rdram, g(guest_globals::kSurfacePoint + 8)));
            const int64_t b = h16(div32(direction_height_sum(rdram), 4).lo);
            brightness = b >= 256 ? 0xFF0 : (b < 0 ? 0 : sll(b, 4));
        }
        sh(rdram, addiu(e, static_cast<int16_t>(kBrightness + slot)), brightness);
        sb(rdram, addiu(e, kBobbingMarkersTrailNext), k + 1 == 4 ? 0 : k + 1);
        for (int64_t i = 0; i < 4; ++i) {
            call(rdram, ctx, func_800C0570, e, i);
        }
    }
}

// Draws trail point a1 of marker a0 when it is still bright, then dims it by 32 alpha steps.
void func_800C0570(uint8_t* rdram, recomp_context* ctx) {
    const int64_t e = ctx->gpr[reg::a0];
    const int16_t i = static_cast<int16_t>(2 * arg16(ctx, 1));
    const int64_t at = addiu(e, static_cast<int16_t>(kBrightness + i));
    const int64_t b = lh(rdram, at);
    if (b == 0) {
        return;
    }
    append_command(rdram, 0xBA000E02, 0);
    load_marker_texture(rdram);
    square_commands(rdram);
    const int64_t x = lh(rdram, addiu(e, static_cast<int16_t>(kTrailX + i)));
    const int64_t y = lh(rdram, addiu(e, static_cast<int16_t>(kTrailY + i)));
    const int64_t z = lh(rdram, addiu(e, static_cast<int16_t>(kTrailZ + i)));
    textured_square(rdram, addiu(x, -16), addiu(y, -16), z, 32, sra(b, 4) & 0xFF);
    const int64_t dimmed = addiu(b, -512);
    sh(rdram, at, dimmed < 0 ? 0 : dimmed);
}
