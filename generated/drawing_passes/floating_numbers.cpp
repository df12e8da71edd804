// The running total of awarded amounts and the floating numbers that show it: a row of digit
// quads that drifts and fades out over 45 ticks, up to four at once per player.
#include "generated/drawing_passes/image_quads.h"

using namespace gameplay;
using namespace gameplay::passes;

namespace {

constexpr int16_t kFloatingNumbersRing = 1796;  // 4 x 12 bytes
constexpr int16_t kTotal = 1844;
constexpr int16_t kFloatingNumbersRingNext = 1848;
constexpr int16_t kFloatingNumbersCountdown = 1852;
constexpr int64_t kShowDelay = 15;

// A floating number.
constexpr int16_t kFloatingNumbersLife = 0;
constexpr int16_t kU = 2;
constexpr int16_t kV = 4;
constexpr int16_t kW = 6;
constexpr int16_t kAmount = 8;

constexpr uint32_t kDigitImages = 0x80137900;  // word: ten images, digit d at +1024 x (9 - d)
constexpr uint32_t kNegativeText = 0x800F0A58;

int64_t floating_numbers_entry(int64_t record, int64_t i) { return addu(addiu(record, kFloatingNumbersRing), mult(i, 12).lo); }

}  // namespace

// Clears the total, its countdown and the floating numbers.
void func_800B35E0(uint8_t* rdram, recomp_context*) {
    const int64_t record = current_record(rdram);
    sb(rdram, addiu(record, kFloatingNumbersRingNext), 0);
    sw(rdram, addiu(record, kFloatingNumbersCountdown), kShowDelay);
    sw(rdram, addiu(record, kTotal), 0);
    for (int64_t i = 0; i < 4; ++i) {
        sh(rdram, floating_numbers_entry(record, i), 0);
    }
}

// Adds a0 to the running total and restarts its countdown.
void func_800B363C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    sw(rdram, addiu(record, kTotal), addu(lw(rdram, addiu(record, kTotal)), ctx->gpr[reg::a0]));
    sw(rdram, addiu(record, kFloatingNumbersCountdown), kShowDelay);
}

// Makes a floating number of a0 (over the oldest). A negative amount is not shown.
void func_800B3668(uint8_t* rdram, recomp_context* ctx) {
    const int64_t n = sx32(lo32(ctx->gpr[reg::a0]));
    if (n < 0) {
        call(rdram, ctx, func_80029760, g(kNegativeText), 0, n);
        return;
    }
    int64_t digits = 1;
    for (int64_t q = div32(n, 10).lo; q != 0; q = div32(q, 10).lo) {
        digits = addiu(digits, 1);
    }
    const int64_t record = current_record(rdram);
    const int64_t i = lbu(rdram, addiu(record, kFloatingNumbersRingNext));
    const int64_t next = addiu(i, 1);
    sb(rdram, addiu(record, kFloatingNumbersRingNext), next >= 4 ? 0 : next);
    const int64_t e = floating_numbers_entry(record, i);
    sh(rdram, addiu(e, kFloatingNumbersLife), 45);
    sh(rdram, addiu(e, kU), -120);
    sh(rdram, addiu(e, kV), addiu(div32(mult(150, digits).lo, 2).lo, -150));
    sh(rdram, addiu(e, kW), -1024);
    sw(rdram, addiu(e, kAmount), n);
}

// Draws the floating number at a0, one quad per digit from the lowest up, then drifts and ages it.
void func_800B37AC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t e = ctx->gpr[reg::a0];
    const int64_t life = lh(rdram, addiu(e, kFloatingNumbersLife));
    const int64_t u = lh(rdram, addiu(e, kU));
    int64_t v = lh(rdram, addiu(e, kV));
    const int64_t w = lh(rdram, addiu(e, kW));
    const int64_t angle = div32(sll(life, 15), 45).lo & 0xFFFF;
    const int64_t s = call(rdram, ctx, func_800D4D00, angle);
    int64_t alpha = h16(sra(s, 8));
    alpha = alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha);
    const int64_t u2 = addiu(u, 240);
    int64_t q = lw(rdram, addiu(e, kAmount));
    if (q != 0) {
        const int64_t images = lw(rdram, g(kDigitImages));
        do {
            const int64_t digit = div32(q, 10).hi;
            q = div32(q, 10).lo;
            const int64_t at = vertex_cursor(rdram);
            draw_image_quad(rdram, addu(images, sll(subu(9, digit), 10)), at);
            put_vertex(rdram, at, u, v, w, 0, 1984, 255, 255, 255, alpha);
            put_vertex(rdram, addiu(at, 16), u, addiu(v, 150), w, 1600, 1984, 255, 255, 255, alpha);
            put_vertex(rdram, addiu(at, 32), u2, addiu(v, 150), w, 1600, 0, 255, 255, 255, alpha);
            put_vertex(rdram, addiu(at, 48), u2, v, w, 0, 0, 255, 255, 255, alpha);
            advance_vertices(rdram, 4);
            v = h16(addiu(v, -150));
        } while (q != 0);
    }
    sh(rdram, addiu(e, kU), addiu(u, -22));
    sh(rdram, addiu(e, kW), addiu(w, 91));
    const int64_t step = lh(rdram, g(guest_globals::kFrameSteps));
    sh(rdram, addiu(e, kFloatingNumbersLife), step < life ? subu(life, step) : 0);
}

// The per-frame pass: shows the total once its countdown has run out, then draws the numbers.
void func_800B3C3C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    const int64_t step = lh(rdram, g(guest_globals::kFrameSteps));
    const int64_t countdown = lw(rdram, addiu(record, kFloatingNumbersCountdown));
    if (lo32(step) < lo32(countdown)) {
        sw(rdram, addiu(record, kFloatingNumbersCountdown), subu(countdown, step));
    } else {
        const int64_t total = lw(rdram, addiu(record, kTotal));
        if (total != 0) {
            call(rdram, ctx, func_800B3668, total);
        }
        sw(rdram, addiu(record, kTotal), 0);
        sw(rdram, addiu(record, kFloatingNumbersCountdown), kShowDelay);
    }
    begin_image_quads(rdram);
    for (int64_t i = 0; i < 4; ++i) {
        const int64_t e = floating_numbers_entry(record, i);
        if (lh(rdram, e) != 0) {
            call(rdram, ctx, func_800B37AC, e);
        }
    }
}
