// The flying-block pass: each frame the current player's flying blocks move and spin, land in
// their cells when their ticks run out, and are drawn as textured cubes.
#include "generated/drawing_passes/flying_block.h"
#include "generated/drawing_passes/pass_kit.h"

using namespace gameplay;
using namespace gameplay::flying;
using gameplay::passes::append_command;
using gameplay::passes::load_block_palettes;

namespace {

constexpr uint32_t kFlyingPassVertexBatchFill = 0x8015F84E;
constexpr uint32_t kFlyingPassFaceGraphics = 0x8015EDA0;
constexpr uint32_t kFlyingPassFaceGraphicsRef = 0x8015EDA8;
constexpr uint32_t kFlyingPassSurfacePoint = guest_globals::kSurfacePoint;

// Corners C0-C7: the upper four, then the lower four below them in the same order.
constexpr points::Triple kFlyingPassCorners[8] = {points::kTop00,    points::kTop01,    points::kTop11,    points::kTop10,
                                        points::kBottom00, points::kBottom01, points::kBottom11, points::kBottom10};

constexpr recomp_func_t kFaceEmitters[6] = {func_8009C330, func_8009C6D4, func_8009CA98,
                                            func_8009CE38, func_8009D1D4, func_8009D570};

int64_t flying_pass_half(const uint8_t* rdram, int64_t e, int16_t field, int k = 0) {
    return lh(rdram, addiu(e, static_cast<int16_t>(field + 2 * k)));
}
void add_half(uint8_t* rdram, int64_t e, int16_t field, int k, int64_t v) {
    const int64_t at = addiu(e, static_cast<int16_t>(field + 2 * k));
    sh(rdram, at, addu(lh(rdram, at), v));
}

int64_t component(const points::Triple& c, int k) { return g(k == 0 ? c.x : (k == 1 ? c.y : c.z)); }
int64_t flying_pass_surface_word(const uint8_t* rdram, int k) { return lw(rdram, g(kFlyingPassSurfacePoint + 4 * static_cast<uint32_t>(k))); }

// The surface point of a field position and its upper corners; false outside the window.
bool place(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y, int64_t z) {
    return call(rdram, ctx, func_80098D8C, x, y, z) == 0;
}

// Moves the block by its velocity and spin for `step` ticks and counts its ticks down.
void flying_pass_advance(uint8_t* rdram, int64_t e, int64_t step) {
    for (int k = 0; k < 3; ++k) {
        const int64_t d = mult(step, flying_pass_half(rdram, e, kVelocity, k)).lo;
        add_half(rdram, e, kPosition, k, d);
        add_half(rdram, e, kAnchor, k, d);
    }
    for (int k = 0; k < 3; ++k) {
        add_half(rdram, e, kAngles, k, mult(step, flying_pass_half(rdram, e, kSpins, k)).lo);
    }
    sh(rdram, addiu(e, kTicks), subu(flying_pass_half(rdram, e, kTicks), step));
}

// Builds the cube's eight corners at the block's position, turned about its anchor; false when
// the anchor or either corner ring lies outside the window.
bool build_corners(uint8_t* rdram, recomp_context* ctx, int64_t e) {
    if (!place(rdram, ctx, flying_pass_half(rdram, e, kAnchor, 0), flying_pass_half(rdram, e, kAnchor, 1), flying_pass_half(rdram, e, kAnchor, 2))) {
        return false;
    }
    const int64_t pivot[3] = {h16(flying_pass_surface_word(rdram, 0)), h16(flying_pass_surface_word(rdram, 1)), h16(flying_pass_surface_word(rdram, 2))};
    const int64_t x = flying_pass_half(rdram, e, kPosition, 0);
    const int64_t y = flying_pass_half(rdram, e, kPosition, 1);
    const int64_t z = flying_pass_half(rdram, e, kPosition, 2);
    if (!place(rdram, ctx, x, y, addiu(z, -256))) {
        return false;
    }
    for (int n = 0; n < 4; ++n) {
        for (int k = 0; k < 3; ++k) {
            sh(rdram, component(kFlyingPassCorners[n + 4], k), addu(lh(rdram, component(kFlyingPassCorners[n], k)), flying_pass_surface_word(rdram, k)));
        }
    }
    if (!place(rdram, ctx, x, y, addiu(z, 256))) {
        return false;
    }
    for (int n = 0; n < 4; ++n) {
        for (int k = 0; k < 3; ++k) {
            sh(rdram, component(kFlyingPassCorners[n], k), addu(lh(rdram, component(kFlyingPassCorners[n], k)), flying_pass_surface_word(rdram, k)));
        }
    }
    for (int k = 0; k < 3; ++k) {
        sw(rdram, g(kFlyingPassSurfacePoint + 4 * static_cast<uint32_t>(k)), pivot[k]);
    }
    for (const points::Triple& c : kFlyingPassCorners) {
        for (int k = 0; k < 3; ++k) {
            sh(rdram, component(c, k), subu(lh(rdram, component(c, k)), pivot[k]));
        }
    }
    const int64_t a0 = lhu(rdram, addiu(e, kAngles));
    const int64_t a1 = lhu(rdram, addiu(e, kAngles + 2));
    const int64_t a2 = lhu(rdram, addiu(e, kAngles + 4));
    for (const points::Triple& c : kFlyingPassCorners) {
        call_with_stack(rdram, ctx, func_800A9050, {g(c.x), g(c.y), g(c.z), a0}, {a1, a2});
    }
    call(rdram, ctx, func_800A8A14);
    call(rdram, ctx, func_8009849C);
    return true;
}

}  // namespace

// Frees every flying block of the current player and restarts the ring.
void func_800BADB8(uint8_t* rdram, recomp_context*) {
    sb(rdram, addiu(current_record(rdram), kNext), 0);
    for (int i = 0; i < kCount; ++i) {
        sb(rdram, addiu(current_record(rdram), static_cast<int16_t>(kList + kState + kSize * i)), 0);
    }
}

// Advances the flying block at a0, lands it when its ticks run out and draws it if in view.
void func_800BB3D0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t e = ctx->gpr[reg::a0];
    if (lbu(rdram, addiu(e, kState)) == 0) {
        return;
    }
    flying_pass_advance(rdram, e, lh(rdram, g(guest_globals::kFrameSteps)));
    if (flying_pass_half(rdram, e, kTicks) <= 0) {
        const int64_t x = flying_pass_half(rdram, e, kLanding, 0);
        const int64_t y = flying_pass_half(rdram, e, kLanding, 1);
        const int64_t z = flying_pass_half(rdram, e, kLanding, 2);
        if (lbu(rdram, addiu(e, kState)) == 2) {
            call(rdram, ctx, func_8008B220, x, y, z, flying_pass_half(rdram, e, kValue));
        }
        if (lbu(rdram, addiu(e, kState)) == 4) {
            call(rdram, ctx, func_8008B424, x, y, z, flying_pass_half(rdram, e, kValue));
        }
        sb(rdram, addiu(e, kState), 0);
    }
    if (!build_corners(rdram, ctx, e)) {
        return;
    }
    const int64_t v = flying_pass_half(rdram, e, kValue);
    const int64_t kind = div32(v, 9).lo;
    const int64_t variant = subu(v, mult(kind, 9).lo);
    const int64_t record = kind_record(rdram, kind);
    sw(rdram, g(kFlyingPassFaceGraphics), addiu(addu(record, mult(variant, 96).lo), 120));
    sw(rdram, g(kFlyingPassFaceGraphicsRef), g(kFlyingPassFaceGraphics));
    append_command(rdram, 0xE8000000, 0);
    const bool marked = lbu(rdram, addiu(e, kState)) == 4;
    append_command(rdram, 0xF5402000, marked ? 0x00800000 : lo32(sll(lbu(rdram, addiu(record, 8)) & 15, 20)));
    for (const recomp_func_t emit : kFaceEmitters) {
        call(rdram, ctx, emit);
    }
}

// The flying-block pass of the current player: render modes, the 16 block palettes and the
// block texture, then every entry.
void func_800BBCA4(uint8_t* rdram, recomp_context* ctx) {
    static constexpr uint32_t kModes[5][2] = {{0xE7000000, 0},
                                              {0xB900031D, 0x00552078},
                                              {0xFC121824, 0xFF33FFFF},
                                              {0xB6000000, 0x001F3205},
                                              {0xB7000000, 0x00022205}};
    static constexpr uint32_t kTexture[10][2] = {
        {0xE7000000, 0},          {0xBA000E02, 0x00008000}, {0xF5400000, 0}, {0xFD500000, 0x800E2AD0},
        {0xF5500000, 0x07000000}, {0xE6000000, 0},          {0xF3000000, 0x073FF080}, {0xE7000000, 0},
        {0xF5402000, 0},          {0xF2000000, 0x003FC03C}};
    sw(rdram, g(guest_globals::kVertexCount), 0);
    sh(rdram, g(kFlyingPassVertexBatchFill), 16);
    for (const auto& c : kModes) {
        append_command(rdram, c[0], c[1]);
    }
    load_block_palettes(rdram);
    for (const auto& c : kTexture) {
        append_command(rdram, c[0], c[1]);
    }
    for (int i = 0; i < kCount; ++i) {
        call(rdram, ctx, func_800BB3D0, addiu(current_record(rdram), static_cast<int16_t>(kList + kSize * i)));
    }
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xBA000E02, 0);
}
