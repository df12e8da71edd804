// The computer player's probes: a wrapped distance on the field and tests of a piece's 3 x 3 mask
// against the current player's cells. a0 = piece record (or x1), a1-a3 column, row, layer as
// signed halfwords; v0 = the answer. None of them writes guest memory.
#include "generated/gameplay_field/computer_player.h"

using namespace gameplay;
using namespace computer;

namespace {

// |a - b| as a 16-bit value, folded over the 32-wide wrap.
int64_t wrapped_gap(int64_t a, int64_t b) {
    int64_t d = h16(a - b);
    if (d < 0) d = h16(-d);
    if (d > 16) d = h16(32 - d);
    return d;
}

enum class CellTest { Fit, Sit, SameKindCover };

// The shared loop of fit, sit and same-kind cover: every occupied mask cell's field cell at the
// layer must pass `test`; the loop stops at the first that does not.
int64_t mask_cells_pass(uint8_t* rdram, recomp_context* ctx, CellTest test) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1), y = arg16(ctx, 2), layer = arg16(ctx, 3);
    if (layer <= 0 || layer >= 8) return 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (mask_entry(rdram, piece, i, j) == 0) continue;
            const int64_t v = h16(call(rdram, ctx, func_8008A7A0, h16(x + i), h16(y + j), layer));
            switch (test) {
                case CellTest::Fit:
                    if (v != 0) return 0;
                    break;
                case CellTest::Sit:
                    if (v != 0 && (v < 9 || v >= 72)) return 0;
                    break;
                case CellTest::SameKindCover: {
                    const int64_t k = lh(rdram, g(kMatchKind));
                    if (v < 9 * k || v >= 9 * k + 9) return 0;
                    break;
                }
            }
        }
    }
    return 1;
}

// 1 when every layer above `layer` up to 7 leaves all of the piece's cells free.
int64_t clear_above(uint8_t* rdram, recomp_context* ctx, int64_t piece, int64_t x, int64_t y, int64_t layer) {
    const int64_t cells = lh(rdram, addiu(piece, 4));
    for (int64_t l = layer + 1; l <= 7; ++l) {
        if (h16(call(rdram, ctx, func_80092A14, piece, x, y, l)) != cells) return 0;
    }
    return 1;
}

// Reach, with `strict` also refusing a flag byte with bit 0x20.
int64_t reach(uint8_t* rdram, recomp_context* ctx, bool strict) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1), y = arg16(ctx, 2), layer = arg16(ctx, 3);
    const int64_t flags = call(rdram, ctx, func_8008AFC8, piece, x, y, layer);
    if ((flags & 0xE0) == 0xE0) return 0;
    if (strict && (flags & 0x20) != 0) return 0;
    return clear_above(rdram, ctx, piece, x, y, layer);
}

}  // namespace

// Wrapped Chebyshev distance between (a0, a1) and (a2, a3).
void func_800AF958(uint8_t*, recomp_context* ctx) {
    const int64_t dx = wrapped_gap(arg16(ctx, 0), arg16(ctx, 2));
    const int64_t dy = wrapped_gap(arg16(ctx, 1), arg16(ctx, 3));
    set_v0(ctx, dx > dy ? dx : dy);
}

// 1 when the piece fits at the layer (1 to 7): every occupied mask cell's field cell is empty.
void func_800AFA1C(uint8_t* rdram, recomp_context* ctx) { set_v0(ctx, mask_cells_pass(rdram, ctx, CellTest::Fit)); }

// 1 when the piece sits at the layer (1 to 7): each cell under its mask is empty or holds 9 to 71.
void func_800AFB44(uint8_t* rdram, recomp_context* ctx) { set_v0(ctx, mask_cells_pass(rdram, ctx, CellTest::Sit)); }

// 1 when every cell under the piece's mask at the layer (1 to 7) holds a block of the matched kind.
void func_800AFC84(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, mask_cells_pass(rdram, ctx, CellTest::SameKindCover));
}

// 1 when the flag byte under the piece lacks one of the bits 0xE0 and the piece is clear above.
void func_800B0784(uint8_t* rdram, recomp_context* ctx) { set_v0(ctx, reach(rdram, ctx, false)); }

// 1 when the piece's cells are free at every layer above it up to 7.
void func_800B0898(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, clear_above(rdram, ctx, ctx->gpr[reg::a0], arg16(ctx, 1), arg16(ctx, 2), arg16(ctx, 3)));
}

// As the reach test, and also 0 when the flag byte under the piece has bit 0x20.
void func_800B096C(uint8_t* rdram, recomp_context* ctx) { set_v0(ctx, reach(rdram, ctx, true)); }

// 0 when a mask cell before (xEnd, yEnd) in column-major order lies over a column whose top layer
// is a3; else 1. xEnd and yEnd are the stack words.
void func_800B114C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1), y = arg16(ctx, 2), layer = arg16(ctx, 3);
    const int64_t x_end = h16(stack_word(rdram, ctx, 1));
    const int64_t y_end = h16(stack_word(rdram, ctx, 2));
    // Mask element (i, j) covers the column (x + i, y + j).
    const auto occupied_over_layer = [&](int64_t i, int64_t j) {
        const int64_t element = addu(piece, 10 + 6 * i + 2 * j);
        return lh(rdram, element) != 0 && h16(call(rdram, ctx, func_8008E684, h16(x + i), h16(y + j), 8)) == layer;
    };
    for (int64_t j = 0; y < y_end && h16(y + j) != y_end; ++j) {
        for (int64_t i = 0; i < 3; ++i) {
            if (occupied_over_layer(i, j)) {
                set_v0(ctx, 0);
                return;
            }
        }
    }
    for (int64_t i = 0; x < x_end && h16(x + i) != x_end; ++i) {
        if (occupied_over_layer(i, y_end - y)) {
            set_v0(ctx, 0);
            return;
        }
    }
    set_v0(ctx, 1);
}
