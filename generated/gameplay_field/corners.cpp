// The block corners kept in the 24 corner halfwords: centring them on their mean, moving them
// back, rotating one point about its own axes, and shifting a point or a polygon particle
// between field coordinates and coordinates relative to the current player's view offsets.
#include <bit>

#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

// x, y and z halfwords of corners C0 to C7.
constexpr uint32_t kCornersCorners[8][3] = {
    {0x8015ED9C, 0x8015EDA4, 0x8015EDAC}, {0x8015F4D2, 0x8015F4DC, 0x8015F4E0}, {0x8015EDBC, 0x8015EE1A, 0x8015EEC8},
    {0x8015EDB0, 0x8015EDB4, 0x8015EDB8}, {0x8015F4E4, 0x8015F4E8, 0x8015F4EE}, {0x8015F59A, 0x8015F5A0, 0x8015F5A6},
    {0x8015F536, 0x8015F566, 0x8015F594}, {0x8015F4F6, 0x8015F4FE, 0x8015F506},
};
constexpr uint32_t kCornersPolyParticles = guest_globals::kPolyParticles;
constexpr int kParticleSize = 208;

// The current player's view offsets.
constexpr int16_t kCornersViewX = 0x2418;
constexpr int16_t kCornersViewY = 0x241C;
constexpr int16_t kViewA = 0x2420;
constexpr int16_t kViewB = 0x243C;

int64_t corners_surface_word(int axis) { return g(guest_globals::kSurfacePoint + 4 * axis); }

struct ViewOffsets {
    float x, y, a, b;
};
ViewOffsets view_offsets(const uint8_t* rdram) {
    const int64_t rec = current_record(rdram);
    const auto f = [&](int16_t o) { return std::bit_cast<float>(static_cast<uint32_t>(lw(rdram, addiu(rec, o)))); };
    return {f(kCornersViewX), f(kCornersViewY), f(kViewA), f(kViewB)};
}

// A halfword shifted by a float: (float)v op then truncated toward zero, the low 16 bits kept.
void store_truncated(uint8_t* rdram, int64_t address, float v) { sh(rdram, address, trunc_w_s(v)); }

int64_t particle(const recomp_context* ctx) { return addu(g(kCornersPolyParticles), kParticleSize * arg16(ctx, 0)); }

void negate_local_ys(uint8_t* rdram, int64_t p) {
    for (const int16_t o : {12, 18, 24, 30}) sh(rdram, p + o, -lh(rdram, p + o));
}

float corners_position(const uint8_t* rdram, int64_t p, int16_t o) { return static_cast<float>(static_cast<int32_t>(lw(rdram, p + o))); }
void set_position(uint8_t* rdram, int64_t p, int16_t o, float v) { sw(rdram, p + o, trunc_w_s(v)); }

}  // namespace

// Moves the corners so that their mean (toward zero) lies at the origin; the mean is stored in
// surface_point.
void func_800A86B0(uint8_t* rdram, recomp_context*) {
    for (int axis = 0; axis < 3; ++axis) {
        int64_t sum = 0;
        for (const auto& corner : kCornersCorners) sum = addu(sum, lh(rdram, g(corner[axis])));
        sw(rdram, corners_surface_word(axis), div32(sum, 8).lo);
    }
    for (int axis = 0; axis < 3; ++axis) {
        const int64_t mean = lw(rdram, corners_surface_word(axis));
        for (const auto& corner : kCornersCorners) sh(rdram, g(corner[axis]), lh(rdram, g(corner[axis])) - mean);
    }
}

// Moves the corners back by surface_point.
void func_800A8A14(uint8_t* rdram, recomp_context*) {
    for (int axis = 0; axis < 3; ++axis) {
        const int64_t offset = lw(rdram, corners_surface_word(axis));
        for (const auto& corner : kCornersCorners) sh(rdram, g(corner[axis]), addu(lh(rdram, g(corner[axis])), offset));
    }
}

// Rotates the point of halfwords a0, a1, a2 about y (stack +16), then x (a3), then z (stack +20).
void func_800A9050(uint8_t* rdram, recomp_context* ctx) {
    const int64_t px = ctx->gpr[reg::a0], py = ctx->gpr[reg::a1], pz = ctx->gpr[reg::a2];
    const int64_t ax = ctx->gpr[reg::a3] & 0xFFFF;
    const int64_t ay = stack_word(rdram, ctx, 1) & 0xFFFF, az = stack_word(rdram, ctx, 2) & 0xFFFF;
    const int64_t cos_x = h16(call(rdram, ctx, func_800D4F10, ax)), sin_x = h16(call(rdram, ctx, func_800D4D00, ax));
    const int64_t cos_y = h16(call(rdram, ctx, func_800D4F10, ay)), sin_y = h16(call(rdram, ctx, func_800D4D00, ay));
    const int64_t cos_z = h16(call(rdram, ctx, func_800D4F10, az)), sin_z = h16(call(rdram, ctx, func_800D4D00, az));
    const int64_t x = lh(rdram, px), y = lh(rdram, py), z = lh(rdram, pz);
    const auto turn = [](int64_t c, int64_t a, int64_t s, int64_t b, bool plus) {
        const int64_t first = mult(c, a).lo, second = mult(s, b).lo;
        return sra(plus ? addu(first, second) : subu(first, second), 15);
    };
    const int64_t x1 = turn(cos_y, x, sin_y, z, false);
    const int64_t z1 = turn(sin_y, x, cos_y, z, true);
    const int64_t y1 = turn(cos_x, y, sin_x, z1, false);
    sh(rdram, pz, turn(sin_x, y, cos_x, z1, true));
    sh(rdram, px, turn(cos_z, x1, sin_z, y1, false));
    sh(rdram, py, turn(sin_z, x1, cos_z, y1, true));
}

// The point of halfwords a0, a1, a2 made relative to the view offsets.
void func_800A8C10(uint8_t* rdram, recomp_context* ctx) {
    const ViewOffsets v = view_offsets(rdram);
    const int64_t px = ctx->gpr[reg::a0], py = ctx->gpr[reg::a1], pz = ctx->gpr[reg::a2];
    store_truncated(rdram, px, static_cast<float>(lh(rdram, px)) - v.x);
    store_truncated(rdram, py, static_cast<float>(lh(rdram, py)) - v.y);
    store_truncated(rdram, pz, static_cast<float>(lh(rdram, pz)) - ((v.a - v.b) + 512.0f));
}

// The point of halfwords a0, a1, a2 moved back from the view offsets.
void func_800A8E30(uint8_t* rdram, recomp_context* ctx) {
    const ViewOffsets v = view_offsets(rdram);
    const int64_t px = ctx->gpr[reg::a0], py = ctx->gpr[reg::a1], pz = ctx->gpr[reg::a2];
    store_truncated(rdram, px, static_cast<float>(lh(rdram, px)) + v.x);
    store_truncated(rdram, py, static_cast<float>(lh(rdram, py)) + v.y);
    store_truncated(rdram, pz, ((v.b + v.a) - 512.0f) + static_cast<float>(lh(rdram, pz)));
}

// Polygon particle a0 made relative to the view offsets; its local y coordinates flip.
void func_800A8CF0(uint8_t* rdram, recomp_context* ctx) {
    const ViewOffsets v = view_offsets(rdram);
    const int64_t p = particle(ctx);
    set_position(rdram, p, 0x3C, corners_position(rdram, p, 0x3C) - v.x * 65536.0f);
    set_position(rdram, p, 0x40, corners_position(rdram, p, 0x40) - 65536.0f * v.y);
    set_position(rdram, p, 0x44, 33554432.0f + (corners_position(rdram, p, 0x44) - (v.b + v.a) * 65536.0f));
    negate_local_ys(rdram, p);
}

// Polygon particle a0 moved back from the view offsets; its local y coordinates flip back.
void func_800A8F10(uint8_t* rdram, recomp_context* ctx) {
    const ViewOffsets v = view_offsets(rdram);
    const int64_t p = particle(ctx);
    set_position(rdram, p, 0x3C, corners_position(rdram, p, 0x3C) + v.x * 65536.0f);
    set_position(rdram, p, 0x40, 65536.0f * v.y + corners_position(rdram, p, 0x40));
    set_position(rdram, p, 0x44, ((v.b + v.a) * 65536.0f + corners_position(rdram, p, 0x44)) - 33554432.0f);
    negate_local_ys(rdram, p);
}
