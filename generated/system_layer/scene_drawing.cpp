// The scene drawing entry and the small numeric routines of the scene core: camera matrix, node
// alpha, render modes, the inverse of a rotation-and-scale matrix and the two point rotations.
// Floats are single precision unless a step says double.
#include "generated/system_layer/scene_records.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace scene;

namespace {

// Runs one draw of a scene instance, with matrix and rotation helpers beside it. func_8002D93C
// tests the instance's pointers, flips the buffer byte, advances the frame counter and, unless the
// scene is hidden, has the camera matrix, light directions, node alphas and render-mode words
// prepared before func_80031A98 runs. The steps pass results on through the instance record in
// guest memory. The buffer byte picks which copy of the camera matrix and light arrays is written,
// so the flip has to come before them. The two point rotations share rotation_terms, while the
// matrix inverse works on its two arguments alone.
void check(uint8_t* rdram, recomp_context* ctx, int64_t pointer, uint32_t first, uint32_t second) {
    if (!passes_range_test(pointer)) call(rdram, ctx, func_8002AF20, first, second);
}

// After a leading pointer argument the o32 convention passes floats in integer registers, so they
// travel as raw bits: 1.0f must arrive as 0x3F800000, where a numeric cast would send 1.
uint32_t scene_drawing_bits(float v) { return std::bit_cast<uint32_t>(v); }

float call_trig(uint8_t* rdram, recomp_context* ctx, recomp_func_t fn, float angle) {
    set_fpr_s(ctx, 12, angle);
    fn(rdram, ctx);
    return fpr_s(ctx, 0);
}

// Angles of a point rotation: each angle times its double constant, rounded to single.
struct Rotation {
    // The c terms are cosines and the s terms sines. As the callers use them, a (from f12) turns
    // about y, b (from f14) about x and c (from a2) about z.
    float ca, cb, cc, sa, sb, sc;
};
Rotation rotation_terms(uint8_t* rdram, recomp_context* ctx, uint32_t constants) {
    // All three products are formed before the first trig call, because call_trig puts its own
    // argument in f12 and a callee is free to change f14 and a2.
    const float a = static_cast<float>(static_cast<double>(fpr_s(ctx, 12)) * ldf(rdram, guest_addr(constants)));
    const float b = static_cast<float>(static_cast<double>(fpr_s(ctx, 14)) * ldf(rdram, guest_addr(constants + 8)));
    const float c = static_cast<float>(static_cast<double>(std::bit_cast<float>(lo32(ctx->gpr[a2]))) *
                                       ldf(rdram, guest_addr(constants + 16)));
    Rotation r;
    r.ca = call_trig(rdram, ctx, func_800D3AD0, a);
    r.cb = call_trig(rdram, ctx, func_800D3AD0, b);
    r.cc = call_trig(rdram, ctx, func_800D3AD0, c);
    r.sa = call_trig(rdram, ctx, func_800D3C40, a);
    r.sb = call_trig(rdram, ctx, func_800D3C40, b);
    r.sc = call_trig(rdram, ctx, func_800D3C40, c);
    return r;
}

}  // namespace

// Advances a scene by a1 frames and, unless it is hidden, draws it (a2 placement matrix or 0,
// a3 post matrix or 0); v0 = 1 once the scene has played to its length.
void func_8002D93C(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kFrameSize = 0x30;
    const int64_t frame = enter_frame(rdram, ctx, kFrameSize);
    const int64_t instance = ctx->gpr[a0];
    const int64_t frames = sx32(lo32(ctx->gpr[a1]));
    const int64_t placement = ctx->gpr[a2];
    const int64_t post = ctx->gpr[a3];
    const auto word = [&](int16_t offset) { return lw(rdram, addiu(instance, offset)); };

    // Tests follow the pointer chain, so the slot table is tested before its entries are read
    // through it. A failed test calls func_8002AF20, and the draw carries on if that returns.
    check(rdram, ctx, instance, 0x800EBC94, 0x800EBCAC);
    check(rdram, ctx, word(inst::kGroupSlots), 0x800EBCC8, 0x800EBCE4);
    for (int64_t i = 0; i < word(inst::kGroupCount); ++i) {
        // A group slot is 8 bytes with the group pointer in its second word, so slot 2 is tested
        // through the word at offset 20.
        check(rdram, ctx, lw(rdram, addu(word(inst::kGroupSlots), 8 * i + 4)), 0x800EBD00, 0x800EBD20);
    }
    check(rdram, ctx, word(inst::kScene), 0x800EBD3C, 0x800EBD58);
    check(rdram, ctx, word(inst::kLights), 0x800EBD74, 0x800EBD90);
    check(rdram, ctx, word(inst::kLights + 4), 0x800EBDAC, 0x800EBDC8);
    check(rdram, ctx, word(inst::kLightStates), 0x800EBDE4, 0x800EBE00);
    check(rdram, ctx, word(inst::kNodeStates), 0x800EBE1C, 0x800EBE38);
    check(rdram, ctx, word(inst::kColourTables), 0x800EBE54, 0x800EBE78);
    check(rdram, ctx, word(inst::kColourTables + 4), 0x800EBE94, 0x800EBEB8);

    // Flipped on each call, hidden or not, so this draw writes its matrix and lights to the copy
    // that the previous call did not select.
    sb(rdram, addiu(instance, inst::kBuffer), lbu(rdram, addiu(instance, inst::kBuffer)) ^ 1);
    if (frames > 0) {
        for (int64_t k = 0; k < frames; ++k) {
            // The call comes before the increment, so it finds the counter of the frame being
            // left: from 0 with a1 = 2 it runs at 0 and 1, and the counter ends at 2. A negative
            // a1 runs nothing and leaves the counter alone.
            call(rdram, ctx, func_8002F55C, lo32(instance));
            sw(rdram, addiu(instance, inst::kFrame), addiu(word(inst::kFrame), 1));
        }
    } else if (frames == 0 && word(inst::kFrame) == 0) {
        // A draw that advances by 0 frames while the counter is still 0 gets one evaluation here,
        // since the loop above has not run for it. The counter stays 0.
        call(rdram, ctx, func_8002F55C, lo32(instance));
    }

    // Offset 36 is camera channel 9. The product is truncated toward zero; a negative result is
    // stored as 255, and otherwise the low byte is kept.
    const double product = static_cast<double>(lwf(rdram, addiu(instance, inst::kCameraValues + 36))) *
                           ldf(rdram, guest_addr(0x800EBEE8));
    const int32_t camera = trunc_w_d(product);
    sb(rdram, addiu(instance, inst::kCameraByte), camera < 0 ? 0xFF : camera & 0xFF);

    if (lbu(rdram, addiu(instance, inst::kHidden)) == 0) {
        call(rdram, ctx, func_8003031C, lo32(instance), lo32(placement), lo32(post));
        call(rdram, ctx, func_80030EB4, lo32(instance));
        call(rdram, ctx, func_80031964, lo32(instance));
        call(rdram, ctx, func_8002E0D4, lo32(instance));
        // The value -2 matches neither -1, which marks the plain lights, nor a material index, so
        // the first material that reaches the light step in this draw loads its lights afresh.
        sh(rdram, addiu(instance, inst::kLastLightSet), -2);
        sb(rdram, addiu(instance, inst::kInverseFlag), 0);
        call(rdram, ctx, func_8002DEA8, lo32(instance));
        call(rdram, ctx, func_80031A98, lo32(instance), lo32(placement));
    }
    const int64_t length = lw(rdram, addiu(lw(rdram, addiu(instance, inst::kScene)), kLength));
    // Reported for hidden scenes too. The counter is not held at the length, so v0 stays 1 on
    // later calls as long as the counter remains there or beyond.
    ctx->gpr[v0] = word(inst::kFrame) >= length ? 1 : 0;
    leave_frame(rdram, ctx, frame, kFrameSize);
}

// Builds camera_mtx[buffer] from the camera channels: a0 instance, a1 placement or 0, a2 post or 0.
// Frame: outgoing arguments at sp+0, a work matrix T at sp+0x20, the local matrix L at sp+0x60.
void func_8003031C(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kFrameSize = 0xA8;
    const int64_t frame = enter_frame(rdram, ctx, kFrameSize);
    const int64_t instance = ctx->gpr[a0];
    const int64_t placement = ctx->gpr[a1];
    const int64_t post = ctx->gpr[a2];
    const int64_t work = addiu(instance, inst::kCameraWork);
    const int64_t t = addiu(frame, 0x20);
    const int64_t local = addiu(frame, 0x60);
    // Channels 0 to 2 feed the negated translation, 3 to 5 the rotation angles and 6 to 8 the last
    // factor. Each is a 4-byte float, so channel 5 lies at offset 20.
    const auto c = [&](int k) { return lwf(rdram, addiu(instance, static_cast<int16_t>(inst::kCameraValues + 4 * k))); };
    const auto multiply = [&](int64_t a, int64_t b, int64_t out) {
        call(rdram, ctx, func_800D41B0, lo32(a), lo32(b), lo32(out));
    };

    call(rdram, ctx, func_800D3F00, lo32(work));
    // The local matrix has to be set even when a placement is given or not known yet, because
    // without a placement it serves as the left factor of the final product.
    call(rdram, ctx, func_800D3F00, lo32(local));
    if (c(0) != 0.0f || c(1) != 0.0f || c(2) != 0.0f) {
        call(rdram, ctx, func_800D4070, lo32(t), scene_drawing_bits(-c(0)), scene_drawing_bits(-c(1)), scene_drawing_bits(-c(2)));
        multiply(work, t, work);
    }
    // Matrix products do not commute, so the order y, x, z is part of the result. func_80030EB4
    // turns the light directions by the same channels in the same order, and the two have to
    // change together.
    const struct {
        int channel;
        float x, y, z;
    } rotations[] = {{3, 0.0f, 1.0f, 0.0f}, {4, 1.0f, 0.0f, 0.0f}, {5, 0.0f, 0.0f, 1.0f}};
    for (const auto& r : rotations) {
        if (c(r.channel) == 0.0f) continue;
        // The z component is the fifth argument word, which o32 places at sp+16 after the four
        // registers.
        sw(rdram, addiu(frame, 16), scene_drawing_bits(r.z));
        call(rdram, ctx, func_800D4320, lo32(t), scene_drawing_bits(c(r.channel)), scene_drawing_bits(r.x), scene_drawing_bits(r.y));
        multiply(work, t, work);
    }
    // One non-zero channel is enough to apply all three; when all three are zero the step is
    // skipped and the work matrix stays as it is.
    if (c(6) != 0.0f || c(7) != 0.0f || c(8) != 0.0f) {
        call(rdram, ctx, func_800D4510, lo32(t), scene_drawing_bits(c(6)), scene_drawing_bits(c(7)), scene_drawing_bits(c(8)));
        multiply(work, t, work);
    }
    if (post != 0) multiply(work, post, work);
    // The placement enters the local matrix alone, so the work matrix in the instance keeps the
    // camera product, including any post matrix, without it.
    multiply(placement != 0 ? placement : local, work, local);
    const int64_t buffer = lbu(rdram, addiu(instance, inst::kBuffer));
    call(rdram, ctx, func_800D3E00, lo32(local), lo32(addu(addiu(instance, inst::kCameraMtx), 64 * buffer)));
    leave_frame(rdram, ctx, frame, kFrameSize);
}

// Node alpha: (1 - the greater of fade and the node scalar) x K + 0.5, in double, truncated and
// clamped to 0..255.
void func_8002E0D4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t instance = ctx->gpr[a0];
    const int64_t nodes = lw(rdram, node_table(rdram, lw(rdram, addiu(instance, inst::kScene))));
    const int64_t states = lw(rdram, addiu(instance, inst::kNodeStates));
    const float fade = lwf(rdram, addiu(instance, inst::kFade));
    const auto set_alpha = [&](int64_t i, bool alone) {
        const int64_t state = addu(states, kNodeStateSize * i);
        const float scalar = lwf(rdram, addiu(state, 0xCC));
        // Whatever finite K is read, a greater value of 1 gives 0 x K + 0.5 = 0.5, which truncates
        // to alpha 0.
        const bool fade_greater = fade > scalar;
        const float greater = fade_greater ? fade : scalar;
        const uint32_t constant = !alone ? 0x800EBF00 : fade_greater ? 0x800EBEF0 : 0x800EBEF8;
        const double scaled = (1.0 - static_cast<double>(greater)) * ldf(rdram, guest_addr(constant)) + 0.5;
        int32_t alpha = trunc_w_d(scaled);
        if (alpha >= 256) alpha = 255;
        if (alpha < 0) alpha = 0;
        sb(rdram, addiu(state, 0x80), alpha);
    };
    int64_t i = 0;
    // With an odd count, node 0 is done first and picks between two constants of its own; the
    // others share a third. Five nodes mean node 0 alone, then 1 to 4.
    if ((nodes & 1) != 0) set_alpha(i++, true);
    for (; i < nodes; ++i) set_alpha(i, false);
}

// Render-mode words by depth buffering and translucent depth update.
void func_8002DEA8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t instance = ctx->gpr[a0];
    const bool depth = lbu(rdram, addiu(instance, inst::kDepthBuffer)) != 0;
    const bool xlu_update = lbu(rdram, addiu(instance, inst::kXluDepthUpdate)) != 0;
    // Each pair holds the first-cycle and second-cycle blender words. func_80032320 copies the
    // pair at 0x4C or 0x54 to 0x5C for translucent materials and reads those at 0x64 and 0x6C for
    // the rest, so this has to run before any material.
    const auto pair = [&](int16_t offset, uint32_t first, uint32_t second) {
        sw(rdram, addiu(instance, offset), first);
        sw(rdram, addiu(instance, static_cast<int16_t>(offset + 4)), second);
    };
    if (!depth) {
        pair(0x4C, 0x004041C8, 0x001041C8);
        pair(0x54, 0x00404340, 0x00104340);
        pair(0x64, 0x00443048, 0x00113048);
        pair(0x6C, 0x00442048, 0x00112048);
    } else {
        // The two choices differ in bit 0x20, the depth-update bit. The pair at 0x54 leaves that
        // bit clear either way, and without depth buffering the flag is not consulted.
        if (xlu_update) {
            pair(0x4C, 0x004049F8, 0x001049F8);
        } else {
            pair(0x4C, 0x004049D8, 0x001049D8);
        }
        pair(0x54, 0x00404B50, 0x00104B50);
        pair(0x64, 0x00443078, 0x00113078);
        pair(0x6C, 0x00442078, 0x00112078);
    }
}

// Inverse of a rotation-and-uniform-scale matrix with translation: a0 source (its 3 x 3 part is
// divided in place), a1 destination.
void func_8002CDC0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t m = ctx->gpr[a0];
    const int64_t d = ctx->gpr[a1];
    const float m00 = lwf(rdram, element(m, 0, 0)), m01 = lwf(rdram, element(m, 0, 1)), m02 = lwf(rdram, element(m, 0, 2));
    // The squared length of row 0 stands for all rows, which holds for uniform scale alone; the
    // row must not be zero. For scale 2, s = 4 and the row (2, 0, 0) becomes (0.5, 0, 0), so the
    // transpose is already the inverse.
    const float s = m00 * m00 + m01 * m01 + m02 * m02;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) swf(rdram, element(m, r, c), lwf(rdram, element(m, r, c)) / s);
    }
    for (int r = 0; r < 3; ++r) {
        // Source and destination must be different matrices, since writing d[0][1] in place would
        // destroy the value that d[1][0] needs.
        for (int c = 0; c < 3; ++c) swf(rdram, element(d, r, c), lwf(rdram, element(m, c, r)));
        swf(rdram, element(d, r, 3), 0.0f);
    }
    swf(rdram, element(d, 3, 3), 1.0f);
    const float m30 = lwf(rdram, element(m, 3, 0)), m31 = lwf(rdram, element(m, 3, 1)), m32 = lwf(rdram, element(m, 3, 2));
    for (int c = 0; c < 3; ++c) {
        // Translation sits in row 3 and is carried through the inverted 3 x 3 part, then negated:
        // with scale 2 and no rotation, 6 becomes -3.
        const float sum = m30 * lwf(rdram, element(d, 0, c)) + m31 * lwf(rdram, element(d, 1, c)) +
                          m32 * lwf(rdram, element(d, 2, c));
        swf(rdram, element(d, 3, c), -sum);
    }
}

// Rotates the point at (a3, sp+16, sp+20) by angles f12, f14, a2 about z, then x, then y.
void func_8002FD9C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x28);
    const int64_t px = ctx->gpr[a3];
    // The caller's stack arguments lie above this function's own 0x28-byte frame. Both are
    // pointers to floats that are rewritten in place.
    const int64_t py = lw(rdram, addiu(frame, 0x28 + 16));
    const int64_t pz = lw(rdram, addiu(frame, 0x28 + 20));
    const Rotation r = rotation_terms(rdram, ctx, 0x800EBF08);
    const float x = lwf(rdram, px), y = lwf(rdram, py), z = lwf(rdram, pz);
    // The a2 angle acts first, about z, then f14 about x, then f12 about y. The point (0, 0, 120)
    // is unchanged by the first turn and ends at (120 cb sa, -120 sb, 120 cb ca).
    const float x1 = x * r.cc - y * r.sc;
    const float y1 = x * r.sc + y * r.cc;
    const float y2 = y1 * r.cb - z * r.sb;
    const float z1 = z * r.cb + y1 * r.sb;
    const float x2 = x1 * r.ca + z1 * r.sa;
    const float z2 = z1 * r.ca - x1 * r.sa;
    swf(rdram, px, x2);
    swf(rdram, py, y2);
    swf(rdram, pz, z2);
    leave_frame(rdram, ctx, frame, 0x28);
}

// Rotates the point at (a3, sp+16, sp+20) by angles f12, f14, a2 about y, then x, then z.
void func_8002FF08(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x28);
    const int64_t px = ctx->gpr[a3];
    const int64_t py = lw(rdram, addiu(frame, 0x28 + 16));
    const int64_t pz = lw(rdram, addiu(frame, 0x28 + 20));
    const Rotation r = rotation_terms(rdram, ctx, 0x800EBF20);
    const float x = lwf(rdram, px), y = lwf(rdram, py), z = lwf(rdram, pz);
    // The turns run in the reverse order of func_8002FD9C, so the f12 angle about y acts first and
    // the a2 angle about z last.
    const float x1 = x * r.ca + z * r.sa;
    const float z1 = z * r.ca - x * r.sa;
    const float y1 = y * r.cb - z1 * r.sb;
    const float z2 = z1 * r.cb + y * r.sb;
    const float x2 = x1 * r.cc - y1 * r.sc;
    const float y2 = x1 * r.sc + y1 * r.cc;
    swf(rdram, px, x2);
    swf(rdram, py, y2);
    swf(rdram, pz, z2);
    leave_frame(rdram, ctx, frame, 0x28);
}
