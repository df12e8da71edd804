// Starts of appearing blocks: a piece that fits is put into the field as blocks that appear
// over a number of ticks, each held in the current player's ring of nine.
#include "generated/drawing_passes/pass_kit.h"

using namespace gameplay;

namespace {

constexpr int16_t kAppearingStartsAppearing = 8;  // 9 x 12 bytes
constexpr int16_t kAppearingStartsAppearingNext = 116;  // byte: the entry filled last
constexpr int16_t kAppearingStartsBase = 0;
constexpr int16_t kNeeded = 4;
constexpr int16_t kMask = 10;  // 3 x 3 halfwords, rows of 6 bytes

}  // namespace

// Fills the next appearing block: cell (a0, a1, a2), value a3, face mask and ticks (stack).
void func_800BCED0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    const int64_t i = divu(addiu(lbu(rdram, addiu(record, kAppearingStartsAppearingNext)), 1), 9).hi;
    sb(rdram, addiu(record, kAppearingStartsAppearingNext), i);
    const int64_t e = addu(addiu(record, kAppearingStartsAppearing), mult(i, 12).lo);
    sb(rdram, e, ctx->gpr[reg::a0] & 31);
    sb(rdram, addiu(e, 1), ctx->gpr[reg::a1] & 31);
    sb(rdram, addiu(e, 2), ctx->gpr[reg::a2] & 31);
    sh(rdram, addiu(e, 4), ctx->gpr[reg::a3]);
    sh(rdram, addiu(e, 6), stack_word(rdram, ctx, 1));
    const int64_t ticks = stack_word(rdram, ctx, 2);
    sh(rdram, addiu(e, 8), ticks);
    sh(rdram, addiu(e, 10), ticks);
}

// Puts the piece a0 at (a1, a2, a3) into the field as appearing blocks lasting the stack
// argument's ticks, when enough of its cells are free.
void func_800BCF78(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t column = arg16(ctx, 1);
    const int64_t row = arg16(ctx, 2);
    const int64_t layer = arg16(ctx, 3);
    const int64_t ticks = h16(stack_word(rdram, ctx, 1));
    if (call(rdram, ctx, func_80092A14, piece, column, row, layer) < lh(rdram, addiu(piece, kNeeded))) {
        return;
    }
    call(rdram, ctx, func_8008BB24, piece, column, row, layer);
    const int64_t base = addiu(lh(rdram, addiu(piece, kAppearingStartsBase)), -1);
    for (int64_t i = 0; i < 3; ++i) {
        for (int64_t j = 0; j < 3; ++j) {
            const int64_t m = lh(rdram, addu(addiu(piece, kMask), addu(mult(i, 6).lo, sll(j, 1))));
            if (m == 0) {
                continue;
            }
            const int64_t c = addu(column, i);
            const int64_t r = addu(row, j);
            const int64_t f = call(rdram, ctx, func_8008C9CC, c, r, layer);
            call_with_stack(rdram, ctx, func_800BCED0, {c & 0xFF, r & 0xFF, layer & 0xFF, h16(addu(base, m))}, {f, ticks});
        }
    }
    call(rdram, ctx, func_8008CE04, piece, column, row, layer);
}
