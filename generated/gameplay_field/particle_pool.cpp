// The polygon particle pool: resetting it and its records, handing records out from the free
// stack (last in, first out) and taking them back, and the setters that fill a record: its three
// render-state commands, texture, texture coordinates, local vertices and colours.
#include "generated/gameplay_field/poly_particle.h"

using namespace gameplay;
using namespace gameplay::particles;

namespace {

constexpr uint32_t kStackEndMarker = 0x8015F7C0;
constexpr int16_t kParticlePoolPlayerNumber = 9138;

// Drawing order P0, P1, P3, P2 of the setters' arguments, as storage indices.
constexpr int kDrawingOrder[4] = {0, 1, 3, 2};

struct StatePreset {
    uint32_t geometry;
    int64_t geometry_key;
    uint32_t combine_w0, combine_w1;
    int64_t combine_key;
    uint32_t render_mode;
    int64_t render_mode_key;
};

// Z-buffered, shaded, smooth; decal colour and alpha; opaque anti-aliased surface.
constexpr StatePreset kResetState{0x00000205, 13, 0xFCFFFFFF, 0xFFFCF279, 16, 0x00552078, 1};
// Z-buffered only; decal; opaque anti-aliased surface.
constexpr StatePreset kDecalState{0x00000001, 8, 0xFCFFFFFF, 0xFFFCF279, 16, 0x00552078, 1};
// Z-buffered, shaded, smooth; texture times shade; translucent surface.
constexpr StatePreset kTranslucentState{0x00000205, 13, 0xFC121824, 0xFF33FFFF, 7, 0x00504A50, 6};

void write_state(uint8_t* rdram, int64_t r, const StatePreset& s) {
    sw(rdram, r + kGeometry, 0xB7000000);
    sw(rdram, r + kGeometry + 4, s.geometry);
    sh(rdram, r + kGeometry + kKeyOffset, s.geometry_key);
    sw(rdram, r + kCombine, s.combine_w0);
    sw(rdram, r + kCombine + 4, s.combine_w1);
    sh(rdram, r + kCombine + kKeyOffset, s.combine_key);
    sw(rdram, r + kRenderMode, 0xB900031D);
    sw(rdram, r + kRenderMode + 4, s.render_mode);
    sh(rdram, r + kRenderMode + kKeyOffset, s.render_mode_key);
}

// The texture square (0, 0) to (31, 31) in storage order.
void default_square(uint8_t* rdram, int64_t r) {
    constexpr int64_t kSquare[4][2] = {{0, 0}, {31, 0}, {0, 31}, {31, 31}};
    for (int k = 0; k < 4; ++k) {
        sh(rdram, r + kTexCoords + 4 * k, kSquare[k][0]);
        sh(rdram, r + kTexCoords + 4 * k + 2, kSquare[k][1]);
    }
}

int64_t free_entry(int64_t n) { return addu(g(kFreeStack), sll(n, 1)); }
int64_t in_use(const uint8_t* rdram) { return lh(rdram, g(kInUse)); }

// Three values for each vertex, in drawing order: a1..a3 for P0, then stack words 1-3, 4-6 and
// 7-9 for P1, P3 and P2.
template <typename Store>
void per_vertex_triples(const uint8_t* rdram, const recomp_context* ctx, Store store) {
    for (int d = 0; d < 4; ++d) {
        for (int c = 0; c < 3; ++c) {
            const int64_t v = d == 0 ? ctx->gpr[reg::a1 + c] : stack_word(rdram, ctx, 3 * (d - 1) + c + 1);
            store(kDrawingOrder[d], c, v);
        }
    }
}

}  // namespace

// Resets records 0..255 and fills the free stack in index order; the overflow record is left.
void func_800A80E4(uint8_t* rdram, recomp_context* ctx) {
    for (int64_t i = 0; i < kPooled; ++i) {
        call(rdram, ctx, func_800A6FD0, i);
        sh(rdram, free_entry(i), i);
    }
    sh(rdram, g(kStackEndMarker), 256);
    sh(rdram, g(kInUse), 0);
}

// Resets record a0: not live, no owner, a quad without flags or motion, the reset state.
void func_800A6FD0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t r = record(ctx->gpr[reg::a0]);
    sw(rdram, r + kLife, 0);
    sb(rdram, r + kTaken, 1);
    sb(rdram, r + kCorners, 4);
    sh(rdram, r + kFlags, 0);
    write_state(rdram, r, kResetState);
    for (const int16_t o : {kSpin, kVelocity}) {
        for (int axis = 0; axis < 3; ++axis) sw(rdram, r + o + 4 * axis, 0);
    }
    sb(rdram, r + kOwner, 0);
}

// The next free index (the overflow record 256 once all are in use).
void func_800A6F74(uint8_t* rdram, recomp_context* ctx) {
    const int64_t n = in_use(rdram);
    int64_t index = 256;
    if (n < kPooled) {
        index = lh(rdram, free_entry(n));
        sh(rdram, g(kInUse), n + 1);
    }
    sb(rdram, record(index) + kTaken, 1);
    set_v0(ctx, index);
}

// Claims record a0 (an address) for the current player: a quad without palette or flags.
void func_800A7088(uint8_t* rdram, recomp_context* ctx) {
    const int64_t r = ctx->gpr[reg::a0];
    sb(rdram, addiu(r, kCorners), 4);
    sw(rdram, addiu(r, kPalette), 0);
    sh(rdram, addiu(r, kFlags), 0);
    sb(rdram, addiu(r, kOwner), lh(rdram, addiu(current_record(rdram), kParticlePoolPlayerNumber)));
}

// Hands out a record for the current player; v0 = its index.
void func_800A70B0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t index = call(rdram, ctx, func_800A6F74);
    call(rdram, ctx, func_800A7088, record(index));
    set_v0(ctx, h16(index));
}

// Takes record a0 back. The count is not checked: every record is released once, by the pass.
void func_800A6F08(uint8_t* rdram, recomp_context* ctx) {
    const int64_t index = arg16(ctx, 0);
    const int64_t r = record(index);
    sb(rdram, r + kTaken, 1);
    sw(rdram, r + kLife, 0);
    sb(rdram, r + kOwner, 0);
    const int64_t n = in_use(rdram);
    sh(rdram, g(kInUse), n - 1);
    sh(rdram, free_entry(n - 1), index);
}

// Translucent state on record a0.
void func_800A8158(uint8_t* rdram, recomp_context* ctx) { write_state(rdram, record(ctx->gpr[reg::a0]), kTranslucentState); }

// Opaque decal state on record a0.
void func_800A81DC(uint8_t* rdram, recomp_context* ctx) { write_state(rdram, record(ctx->gpr[reg::a0]), kDecalState); }

// Record a0 as a translucent white square of texture a1 with alpha a2.
void func_800A8260(uint8_t* rdram, recomp_context* ctx) {
    const int64_t index = ctx->gpr[reg::a0], texture = ctx->gpr[reg::a1], alpha = ctx->gpr[reg::a2];
    const int64_t r = record(index);
    default_square(rdram, r);
    sw(rdram, r + kTexture, texture);
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 3; ++c) sb(rdram, r + kColours + 4 * k + c, 255);
        sb(rdram, r + kColours + 4 * k + 3, alpha);
    }
    call(rdram, ctx, func_800A8158, index);
}

// Record a0 as an opaque decal square of texture a1.
void func_800A8318(uint8_t* rdram, recomp_context* ctx) {
    const int64_t index = ctx->gpr[reg::a0];
    const int64_t r = record(index);
    default_square(rdram, r);
    sw(rdram, r + kTexture, ctx->gpr[reg::a1]);
    call(rdram, ctx, func_800A81DC, index);
}

// Record a0 as an opaque decal of texture a1 with the texture coordinates a2, a3 (P0) and the
// stack pairs of P1, P3 and P2.
void func_800A8388(uint8_t* rdram, recomp_context* ctx) {
    const int64_t index = ctx->gpr[reg::a0];
    const int64_t r = record(index);
    sh(rdram, r + kTexCoords, ctx->gpr[reg::a2]);
    sh(rdram, r + kTexCoords + 2, ctx->gpr[reg::a3]);
    sw(rdram, r + kTexture, ctx->gpr[reg::a1]);
    for (int d = 1; d < 4; ++d) {
        const int64_t at = r + kTexCoords + 4 * kDrawingOrder[d];
        sh(rdram, at, stack_word(rdram, ctx, 2 * d - 1));
        sh(rdram, at + 2, stack_word(rdram, ctx, 2 * d));
    }
    call(rdram, ctx, func_800A81DC, index);
}

// Texture coordinates of record a0: a1, a2 (P0), a3 and the stack words for P1, P3 and P2.
void func_800A8414(uint8_t* rdram, recomp_context* ctx) {
    const int64_t r = record(ctx->gpr[reg::a0]);
    sh(rdram, r + kTexCoords, ctx->gpr[reg::a1]);
    sh(rdram, r + kTexCoords + 2, ctx->gpr[reg::a2]);
    sh(rdram, r + kTexCoords + 4, ctx->gpr[reg::a3]);
    constexpr int16_t kFromStack[5] = {kTexCoords + 6, kTexCoords + 12, kTexCoords + 14, kTexCoords + 8, kTexCoords + 10};
    for (int k = 0; k < 5; ++k) sh(rdram, r + kFromStack[k], stack_word(rdram, ctx, k + 1));
}

// Record a0 as an opaque decal of face a3, variant stack 1, of the block kind record a1, with
// texture a2 and the kind's field palette.
void func_800A8484(uint8_t* rdram, recomp_context* ctx) {
    const int64_t r = record(ctx->gpr[reg::a0]);
    const int64_t kind = ctx->gpr[reg::a1], texture = ctx->gpr[reg::a2];
    const int64_t face = arg16(ctx, 3), variant = h16(stack_word(rdram, ctx, 1));
    const int64_t graphics = addu(addu(kind, mult(variant, 96).lo), sll(face, 4));
    for (int k = 0; k < 8; ++k) sh(rdram, r + kTexCoords + 2 * k, lh(rdram, addiu(graphics, static_cast<int16_t>(120 + 2 * k))));
    sw(rdram, r + kTexture, texture);
    sw(rdram, r + kPalette, addu(g(kFieldPalettes), sll(lbu(rdram, addiu(kind, 8)), 5)));
    write_state(rdram, r, kDecalState);
}

// Local vertices of record a0: x, y, z of P0 in a1..a3, of P1, P3 and P2 in the stack words.
void func_800A8590(uint8_t* rdram, recomp_context* ctx) {
    const int64_t r = record(ctx->gpr[reg::a0]);
    per_vertex_triples(rdram, ctx, [&](int k, int c, int64_t v) { sh(rdram, r + kLocal + 6 * k + 2 * c, v); });
}

// Colours of record a0: red, green, blue of P0 in a1..a3, of P1, P3 and P2 in the stack words;
// the alphas stay.
void func_800A8620(uint8_t* rdram, recomp_context* ctx) {
    const int64_t r = record(ctx->gpr[reg::a0]);
    per_vertex_triples(rdram, ctx, [&](int k, int c, int64_t v) { sb(rdram, r + kColours + 4 * k + c, v); });
}
