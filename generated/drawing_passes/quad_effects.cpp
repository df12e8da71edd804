// The quad-effect pass: short-lived textured quads that grow and fade, floating at a point or
// lying on the field surface.
#include "generated/drawing_passes/pass_kit.h"

using namespace gameplay;
using namespace gameplay::passes;

namespace {

constexpr int16_t kQuadEffectsQuads = 2344;  // 32 x 28 bytes
// Holds one slot byte for each of the 32 quads, so it ends where the count byte at 3300 starts.
// Freeing lowers the count and writes the slot at the new count, which makes the entries from the
// count upward the free slots.
constexpr int16_t kQuadEffectsQuadFreeStack = 3268;
constexpr int16_t kQuadEffectsQuadCount = 3300;

// A quad effect.
constexpr int16_t kSlot = 0;
constexpr int16_t kQuadEffectsPosition = 2;
// A 16.16 fixed-point word, like the alpha and the two steps; 0x00030000 is 3.0.
constexpr int16_t kQuadEffectsSize = 8;
constexpr int16_t kSizeStep = 12;
constexpr int16_t kQuadEffectsAlpha = 16;
constexpr int16_t kAlphaStep = 20;
constexpr int16_t kQuadEffectsTicks = 24;
constexpr int16_t kQuadEffectsLive = 26;
constexpr int16_t kQuadEffectsFlags = 27;

// Address of a word that holds the texture's address, so it is read again each time the pass is
// set up.
constexpr uint32_t kEffectTexture = 0x8013448C;

}  // namespace

// Frees the quad effect at a0 and puts its slot back; with the count at 0 the entry stays live,
// as in the game.
void func_800BA628(uint8_t* rdram, recomp_context* ctx) {
    const int64_t e = ctx->gpr[reg::a0];
    const int64_t record = current_record(rdram);
    const int64_t n = lbu(rdram, addiu(record, kQuadEffectsQuadCount));
    if (n == 0 || lbu(rdram, addiu(e, kQuadEffectsLive)) == 0) {
        return;
    }
    // Clearing the live byte makes a second call on the same effect return early; otherwise its
    // slot would go onto the free stack twice.
    sb(rdram, addiu(e, kQuadEffectsLive), 0);
    sb(rdram, addiu(record, kQuadEffectsQuadCount), subu(n, 1));
    // With a count of 3 and slot 7, the count becomes 2 and stack entry 2 becomes 7.
    sb(rdram, addu(addiu(record, kQuadEffectsQuadFreeStack), subu(n, 1)), lbu(rdram, addiu(e, kSlot)));
}

// Advances the quad effect at a0 by the frame's ticks and draws it, or frees it when its time is up.
void func_800BA694(uint8_t* rdram, recomp_context* ctx) {
    const int64_t e = ctx->gpr[reg::a0];
    if (lbu(rdram, addiu(e, kQuadEffectsLive)) == 0) {
        return;
    }
    const int64_t s = lh(rdram, g(guest_globals::kFrameSteps));
    const int64_t ticks = lh(rdram, addiu(e, kQuadEffectsTicks));
    // An effect with exactly the frame's ticks left is still drawn and keeps 0. With 5 ticks and 2
    // per frame it is drawn twice (5, then 3) and freed on the third frame, when 1 is left.
    if (ticks < s) {
        call(rdram, ctx, func_800BA628, e);
        return;
    }
    sh(rdram, addiu(e, kQuadEffectsTicks), subu(ticks, s));
    // Size and alpha are read before the steps are added, so this frame shows the old values and a
    // new effect appears first at its starting size.
    const int64_t h = lw(rdram, addiu(e, kQuadEffectsSize));
    const int64_t old_alpha = lw(rdram, addiu(e, kQuadEffectsAlpha));
    sw(rdram, addiu(e, kQuadEffectsSize), addu(h, mult(lw(rdram, addiu(e, kSizeStep)), s).lo));
    sw(rdram, addiu(e, kQuadEffectsAlpha), addu(old_alpha, mult(lw(rdram, addiu(e, kAlphaStep)), s).lo));
    int64_t alpha = sra(old_alpha, 16);
    // Just the drawn value is clamped; the stored alpha keeps running past 0 or 255.
    alpha = alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha);

    const int64_t x = lh(rdram, addiu(e, kQuadEffectsPosition));
    const int64_t y = lh(rdram, addiu(e, kQuadEffectsPosition + 2));
    const int64_t z = lh(rdram, addiu(e, kQuadEffectsPosition + 4));
    int64_t corners[4][3];
    if ((lbu(rdram, addiu(e, kQuadEffectsFlags)) & 1) == 0) {
        sw(rdram, g(guest_globals::kSurfacePoint), x);
        sw(rdram, g(guest_globals::kSurfacePoint + 4), y);
        sw(rdram, g(guest_globals::kSurfacePoint + 8), z);
        // The whole part of the size is half the side: 3.0 at x = 10 spans 7 to 13.
        const int64_t r = sra(h, 16);
        const int64_t signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int k = 0; k < 4; ++k) {
            corners[k][0] = addu(x, mult(signs[k][0], r).lo);
            corners[k][1] = addu(y, mult(signs[k][1], r).lo);
            corners[k][2] = z;
        }
    } else {
        // A nonzero result skips the drawing after ticks, size and alpha have already moved on, so
        // an effect out of sight still ages. The call must come before the surface point and
        // corner offsets are read.
        if (call(rdram, ctx, func_80098D8C, x, y, z) != 0) {
            return;
        }
        const points::Triple* slots[4] = {&points::kTop00, &points::kTop10, &points::kTop11, &points::kTop01};
        for (int k = 0; k < 4; ++k) {
            const uint32_t parts[3] = {slots[k]->x, slots[k]->y, slots[k]->z};
            for (int c = 0; c < 3; ++c) {
                const int64_t p = lw(rdram, g(guest_globals::kSurfacePoint + 4 * static_cast<uint32_t>(c)));
                // Size 2.0 (0x20000) and offset -5 move the corner by -10. The product is cut to
                // its low 32 bits before the shift, so larger pairs wrap.
                corners[k][c] = addu(p, sra(mult(h, lh(rdram, g(parts[c]))).lo, 16));
            }
        }
    }
    // Entry k belongs to corner k, so both branches above must list the corners in the same order
    // around the quad.
    const int64_t st[4][2] = {{0, 0}, {1984, 0}, {1984, 1984}, {0, 1984}};
    const int64_t v = vertex_cursor(rdram);
    for (int k = 0; k < 4; ++k) {
        put_vertex(rdram, addiu(v, static_cast<int16_t>(16 * k)), corners[k][0], corners[k][1], corners[k][2], st[k][0],
                   st[k][1], 255, 255, 255, alpha);
    }
    // Loads 0x40 bytes, four vertices of 16. The triangle commands hold ten times the vertex
    // number: 0, 10, 20 and 20, 30, 0 make triangles 0-1-2 and 2-3-0.
    append_command(rdram, 0x04300040, lo32(v));
    append_command(rdram, 0xBF000000, 0x00000A14);
    append_command(rdram, 0xBF000000, 0x02141E00);
    advance_vertices(rdram, 4);
}

// The quad-effect pass of the current player.
void func_800BABB4(uint8_t* rdram, recomp_context* ctx) {
    sw(rdram, g(guest_globals::kVertexCount), 0);
    static constexpr uint32_t kSetUp[13][2] = {
        {0xE7000000, 0},          {0xFC121824, 0xFF33FFFF}, {0xB900031D, 0x00504240}, {0xB6000000, 0x001F3205},
        {0xB7000000, 0x00000004}, {0xBA000E02, 0},          {0xFD700000, 0},          {0xF5700000, 0x07054150},
        {0xE6000000, 0},          {0xF3000000, 0x071FF200}, {0xE7000000, 0},          {0xF5680800, 0x00054150},
        {0xF2000000, 0x0007C07C}};
    for (const auto& c : kSetUp) {
        // The 0xFD700000 command gets its address from memory here, not from the table.
        append_command(rdram, c[0], c[0] == 0xFD700000 ? lo32(lw(rdram, g(kEffectTexture))) : c[1]);
    }
    // Walks all 32 slots whatever the count says, since live effects may sit anywhere; dead ones
    // return at once.
    for (int64_t i = 0; i < 32; ++i) {
        call(rdram, ctx, func_800BA694, addu(addiu(current_record(rdram), kQuadEffectsQuads), mult(i, 28).lo));
    }
}
