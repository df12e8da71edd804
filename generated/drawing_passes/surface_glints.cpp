// Surface glints: up to eight textured squares per player lying on the field surface, their
// alpha taken from the surface there, and the pass that draws them.
#include "generated/drawing_passes/pass_kit.h"

using namespace gameplay;
using namespace gameplay::passes;

namespace {

constexpr int16_t kSurfaceGlintsList = 370;   // 8 x 6 bytes: x, y, height
constexpr int16_t kSurfaceGlintsCount = 418;  // byte

}  // namespace

// Empties the current player's glint list.
void func_800C0BE8(uint8_t* rdram, recomp_context*) { sb(rdram, addiu(current_record(rdram), kSurfaceGlintsCount), 0); }

// Adds a glint at (a0, a1, a2); a ninth is ignored.
void func_800C0BF8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    const int64_t n = lbu(rdram, addiu(record, kSurfaceGlintsCount));
    if (n >= 8) {
        return;
    }
    sb(rdram, addiu(record, kSurfaceGlintsCount), addiu(n, 1));
    const int64_t e = addu(addiu(record, kSurfaceGlintsList), mult(n, 6).lo);
    for (int16_t k = 0; k < 3; ++k) {
        sh(rdram, addiu(e, static_cast<int16_t>(2 * k)), arg16(ctx, k));
    }
}

// The glint pass; the first glint outside the visible window ends it for this frame.
void func_800C0EE8(uint8_t* rdram, recomp_context* ctx) {
    sw(rdram, g(guest_globals::kVertexCount), 0);
    begin_sprite_pass(rdram, 0x00000005);
    append_command(rdram, 0xBA000E02, 0);
    load_marker_texture(rdram);
    for (int64_t n = 0; n < lbu(rdram, addiu(current_record(rdram), kSurfaceGlintsCount)); ++n) {
        const int64_t e = addu(addiu(current_record(rdram), kSurfaceGlintsList), mult(n, 6).lo);
        if (call(rdram, ctx, func_80098D8C, lh(rdram, e), lh(rdram, addiu(e, 2)), lh(rdram, addiu(e, 4))) != 0) {
            return;
        }
        int64_t b = h16(div32(direction_height_sum(rdram), 4).lo);
        b = b < 0 ? 0 : (b > 255 ? 255 : b);
        call(rdram, ctx, func_800C0C60, b);
    }
}

// One glint with alpha a0 at the surface point, extending 32 units along x and y.
void func_800C0C60(uint8_t* rdram, recomp_context* ctx) {
    square_commands(rdram);
    textured_square(rdram, lw(rdram, g(guest_globals::kSurfacePoint)), lw(rdram, g(guest_globals::kSurfacePoint + 4)),
                    lw(rdram, g(guest_globals::kSurfacePoint + 8)), 32, ctx->gpr[reg::a0] & 0xFF);
}
