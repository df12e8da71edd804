// Field marks: short-lived textured quads lying on the field surface, kept in a ring of eight
// per player and faded in and out along a sine over their life.
#include "generated/drawing_passes/image_quads.h"

using namespace gameplay;
using namespace gameplay::passes;

namespace {

constexpr int16_t kFieldMarksRing = 1856;  // 8 x 16 bytes
constexpr int16_t kFieldMarksRingNext = 1984;
constexpr int16_t kMarkSize = 16;

// A field mark.
constexpr int16_t kFieldMarksLive = 0;
constexpr int16_t kFieldMarksLife = 2;
constexpr int16_t kFullLife = 4;
constexpr int16_t kImage = 6;
constexpr int16_t kFieldMarksX = 8;
constexpr int16_t kFieldMarksY = 10;
constexpr int16_t kFieldMarksHeight = 12;
constexpr int16_t kFieldMarksAlpha = 14;

constexpr uint32_t kFieldMarksColours = 0x800E90DC;  // 3 bytes per image
constexpr uint32_t kImages = 0x80131F28;   // a word per image

int64_t mark(const uint8_t* rdram, int64_t i) { return addu(addiu(current_record(rdram), kFieldMarksRing), sll(i, 4)); }

}  // namespace

// Frees every field mark of the current player.
void func_800B3DA8(uint8_t* rdram, recomp_context*) {
    sb(rdram, addiu(current_record(rdram), kFieldMarksRingNext), 0);
    for (int64_t i = 0; i < 8; ++i) {
        sb(rdram, mark(rdram, i), 0);
    }
}

// Puts a field mark into the ring (over the oldest): life a0 x 1.5, image a1, at column a3 and
// row (stack) of the piece a2 and height (stack).
void func_800B3DEC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    const int64_t i = lbu(rdram, addiu(record, kFieldMarksRingNext));
    const int64_t next = addiu(i, 1);
    sb(rdram, addiu(record, kFieldMarksRingNext), next >= 8 ? 0 : next);
    const int64_t e = addu(addiu(record, kFieldMarksRing), mult(i, kMarkSize).lo);
    sb(rdram, addiu(e, kFieldMarksLive), 1);
    const int64_t saved_mode = cfc1_fcr31();
    ctc1_fcr31(1);
    int64_t life = cvt_w_d(static_cast<double>(ctx->gpr[reg::a0] & 0xFFFF) * 1.5);
    ctc1_fcr31(saved_mode);
    if (life < 0) {
        life = -1;
    }
    sh(rdram, addiu(e, kFieldMarksLife), life);
    sh(rdram, addiu(e, kFullLife), life);
    sb(rdram, addiu(e, kImage), ctx->gpr[reg::a1]);
    sb(rdram, addiu(e, kFieldMarksAlpha), 0);
    const int64_t piece = ctx->gpr[reg::a2];
    const int64_t o1 = lh(rdram, addiu(piece, 1858));
    const int64_t o2 = lh(rdram, addiu(piece, 1860));
    const int64_t o3 = lh(rdram, addiu(piece, 1862));
    const int64_t o4 = lh(rdram, addiu(piece, 1864));
    const int64_t row = h16(stack_word(rdram, ctx, 1));
    const int64_t height = h16(stack_word(rdram, ctx, 2));
    sh(rdram, addiu(e, kFieldMarksX), addiu(addu(sll(addu(arg16(ctx, 3), o3), 8), sll(o1, 7)), -128));
    sh(rdram, addiu(e, kFieldMarksY), addiu(addu(sll(addu(row, o4), 8), sll(o2, 7)), -128));
    sh(rdram, addiu(e, kFieldMarksHeight), addiu(sll(height, 8), -128));
}

// Draws one field mark at a0 as a textured quad on the field surface, if its place is in view.
void func_800B3F74(uint8_t* rdram, recomp_context* ctx) {
    const int64_t e = ctx->gpr[reg::a0];
    if (call(rdram, ctx, func_80098D8C, lh(rdram, addiu(e, kFieldMarksX)), lh(rdram, addiu(e, kFieldMarksY)), lh(rdram, addiu(e, kFieldMarksHeight))) != 0) {
        return;
    }
    const int64_t k = lbu(rdram, addiu(e, kImage));
    const int64_t colour = addu(g(kFieldMarksColours), mult(k, 3).lo);
    const Rgb rgb{lbu(rdram, colour), lbu(rdram, addiu(colour, 1)), lbu(rdram, addiu(colour, 2))};
    const int64_t alpha = lbu(rdram, addiu(e, kFieldMarksAlpha));
    const int64_t v = vertex_cursor(rdram);
    draw_image_quad(rdram, lw(rdram, addu(g(kImages), sll(k, 2))), v);
    struct Corner {
        const points::Triple& slot;
        int64_t s, t;
    };
    const Corner corners[4] = {
        {points::kTop00, 2048, 0}, {points::kTop10, 0, 0}, {points::kTop11, 0, 2048}, {points::kTop01, 2048, 2048}};
    const int64_t px = lw(rdram, g(guest_globals::kSurfacePoint));
    const int64_t py = lw(rdram, g(guest_globals::kSurfacePoint + 4));
    const int64_t pz = lw(rdram, g(guest_globals::kSurfacePoint + 8));
    for (int n = 0; n < 4; ++n) {
        const Corner& c = corners[n];
        put_vertex(rdram, addiu(v, static_cast<int16_t>(16 * n)), addu(px, lh(rdram, g(c.slot.x))),
                   addu(py, lh(rdram, g(c.slot.y))), addu(pz, lh(rdram, g(c.slot.z))), c.s, c.t, rgb.r, rgb.g, rgb.b,
                   alpha);
    }
    advance_vertices(rdram, 4);
}

// The field-mark pass: draws every live mark with last frame's alpha, then fades and ages it.
void func_800B4394(uint8_t* rdram, recomp_context* ctx) {
    sw(rdram, g(guest_globals::kVertexCount), 0);
    bool any = false;
    for (int64_t i = 0; i < 8; ++i) {
        any = any || lbu(rdram, mark(rdram, i)) != 0;
    }
    if (!any) {
        return;
    }
    begin_image_quads(rdram);
    for (int64_t i = 0; i < 8; ++i) {
        const int64_t e = mark(rdram, i);
        if (lbu(rdram, addiu(e, kFieldMarksLive)) == 0) {
            continue;
        }
        call(rdram, ctx, func_800B3F74, e);
        if (lbu(rdram, addiu(e, kFieldMarksLive)) != 1) {
            continue;
        }
        const int64_t life = lhu(rdram, addiu(e, kFieldMarksLife));
        // A stored life of 0 gives angle 0 (alpha 0) rather than a fault.
        const int64_t angle = divu(sll(life, 15), lhu(rdram, addiu(e, kFullLife))).lo & 0xFFFF;
        const int64_t s = call(rdram, ctx, func_800D4D00, angle);
        sb(rdram, addiu(e, kFieldMarksAlpha), sra(mult(s, 255).lo, 15));
        const int64_t step = lh(rdram, g(guest_globals::kFrameSteps));
        if (step < life) {
            sh(rdram, addiu(e, kFieldMarksLife), subu(life, step));
        } else {
            sb(rdram, addiu(e, kFieldMarksLive), 0);
        }
    }
}
