// Block debris: breaking a block overwrites its cell and, inside the visible window, launches a
// translucent particle from the block's top face that flies outward, spins and fades out.
#include <bit>

#include "generated/gameplay_field/poly_particle.h"
#include "generated/gameplay_objects/point_sets.h"

using namespace gameplay;
using namespace gameplay::particles;

namespace {

// PlayRecord fields.
constexpr int16_t kDebrisViewColumn = 0x2B20;
constexpr int16_t kDebrisViewRow = 0x2B24;

constexpr uint32_t kBrokenValue = 0x80134BF8;   // cell value left by a break during a light-column theme
constexpr uint32_t kClearedValue = 0x80135AD0;  // cell value left by a plain break
constexpr uint32_t kSpeeds[2] = {0x800F1060, 0x800F1064};
constexpr int kDebrisWindow = 14;
constexpr int16_t kFaceTexCoords = 0xB8;  // face 4 of a variant's graphics record: four (s, t)

enum class Break { LightColumn, Plain };

// Breaks the block at column a0, row a1 of layer 0 (both modulo 32).
void break_block(uint8_t* rdram, recomp_context* ctx, Break kind_of_break) {
    const int64_t x = ctx->gpr[reg::a0] & 31, y = ctx->gpr[reg::a1] & 31;
    const int64_t value = h16(call(rdram, ctx, func_8008A7A0, x, y, 0));
    const int64_t variant = variant_of(value);
    const int64_t kind = kind_record(rdram, kind_of(value));

    int64_t left = 0;
    if (kind_of_break == Break::LightColumn) {
        left = lh(rdram, g(kBrokenValue));
    } else if (lbu(rdram, g(guest_globals::kStageFlagByte)) == 0) {
        left = lh(rdram, g(kClearedValue));
    }
    sh(rdram, addu(cell_grid(rdram), sll(addu(sll(y, 5), x), 1)), left);

    const int64_t cpr = current_record(rdram);
    const int64_t dx = subu(x, lw(rdram, addiu(cpr, kDebrisViewColumn))) & 31;
    const int64_t dy = subu(y, lw(rdram, addiu(cpr, kDebrisViewRow))) & 31;
    if (dx >= kDebrisWindow || dy >= kDebrisWindow) return;

    call(rdram, ctx, func_80097CEC, 0, 0x429A);
    call(rdram, ctx, func_80097E3C, dy, dx);
    call(rdram, ctx, func_80096488, 31);
    call(rdram, ctx, func_800A86B0);

    // Outward from the centre. The squared length is a 32-bit sum that can wrap or be 0; the
    // truncation then gives its fixed value for the infinite or NaN products.
    const int64_t px = lw(rdram, g(guest_globals::kSurfacePoint));
    const int64_t py = lw(rdram, g(guest_globals::kSurfacePoint + 4));
    const int64_t pz = lw(rdram, g(guest_globals::kSurfacePoint + 8));
    const int64_t square = addu(addu(mult(px, px).lo, mult(py, py).lo), mult(pz, pz).lo);
    set_fpr_s(ctx, 12, static_cast<float>(static_cast<int32_t>(square)));
    func_800D5100(rdram, ctx);
    const float length = fpr_s(ctx, 0);
    const float speed = std::bit_cast<float>(lo32(lw(rdram, g(kSpeeds[kind_of_break == Break::LightColumn ? 0 : 1]))));
    const float k = speed / length;
    const uint32_t velocity = guest_globals::kDebrisVelocity;
    int64_t outward[3];
    {
        const TruncatingMode truncating;
        const int64_t centre[3] = {py, px, pz};
        for (int axis = 0; axis < 3; ++axis) outward[axis] = trunc_w_s(k * static_cast<float>(static_cast<int32_t>(centre[axis])));
    }
    for (int axis = 0; axis < 3; ++axis) sw(rdram, g(velocity + 4 * static_cast<uint32_t>(axis)), outward[axis]);

    int64_t spin[3];
    for (int64_t& w : spin) w = sll(subu(call(rdram, ctx, func_80081E90, 0x7FFF), 0x4000), 12);

    const int64_t index = call(rdram, ctx, func_800A70B0);
    const int64_t texture = lw(rdram, addu(addiu(kind, 84), sll(variant, 2)));
    call(rdram, ctx, func_800A8260, index, texture, 255);

    const int64_t r = record(index);
    sw(rdram, r + kLife, 45);
    sb(rdram, r + kCorners, 4);
    // P0..P3 from the upper corners C0, C3, C1, C2.
    const points::Triple corners[4] = {points::kTop00, points::kTop10, points::kTop01, points::kTop11};
    for (int v = 0; v < 4; ++v) {
        const uint32_t parts[3] = {corners[v].x, corners[v].y, corners[v].z};
        for (int axis = 0; axis < 3; ++axis) sh(rdram, r + kLocal + 6 * v + 2 * axis, lh(rdram, g(parts[axis])));
    }
    // The centre's y goes to the particle's x and its x to y, in position as in velocity.
    sw(rdram, r + kPosition, sll(py, 16));
    sw(rdram, r + kPosition + 4, sll(px, 16));
    sw(rdram, r + kPosition + 8, sll(pz, 16));
    for (int axis = 0; axis < 3; ++axis) {
        sw(rdram, r + kAngles + 4 * axis, 0);
        sw(rdram, r + kSpin + 4 * axis, spin[axis]);
        sw(rdram, r + kVelocity + 4 * axis, lw(rdram, g(velocity + 4 * static_cast<uint32_t>(axis))));
    }
    const int64_t face = addu(addu(kind, mult(variant, 96).lo), kFaceTexCoords);
    for (int p = 0; p < 4; ++p) {
        const int q = kind_of_break == Break::LightColumn ? 3 - p : p;
        for (int half = 0; half < 2; ++half) {
            sh(rdram, r + kTexCoords + 4 * p + 2 * half, lh(rdram, addiu(face, static_cast<int16_t>(4 * q + 2 * half))));
        }
    }
    sw(rdram, r + kTexture, texture);
    sw(rdram, r + kFade, 0xFFFF);
    sw(rdram, r + kFadeStep, -1456);
    sh(rdram, r + kFlags, kSpinFlag | kMoveFlag | kFadeFlag);
    sw(rdram, r + kPalette, lw(rdram, addiu(kind, 80)));
}

}  // namespace

// Breaks the block at a0, a1 leaving the light-column theme's cell value; texture face mirrored.
void func_800A91FC(uint8_t* rdram, recomp_context* ctx) { break_block(rdram, ctx, Break::LightColumn); }

// Breaks the block at a0, a1, leaving the plain break's cell value, or an empty cell while the
// stage flag byte is set.
void func_800A96CC(uint8_t* rdram, recomp_context* ctx) { break_block(rdram, ctx, Break::Plain); }
