// Blocks leaving the play field: emptying cells, columns and the cells under a piece, removing a
// standing piece, the effect removals and the per-kind removal effect. Arguments are signed
// halfwords in a0..a3 and the caller's stack words 1 and 2; v0 = result where one is given.
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

constexpr uint32_t kKind3Number = 0x80132E52;  // kind number of the kind-3 record
constexpr uint32_t kKind7Number = 0x80134BFA;  // kind number of the kind-7 record

// Hands each occupied cell under the piece (mask rows outer) to `effect`, applying the removal
// effect of its kind first; then, for a set w2 on layer 1, the per-player floor routine.
int64_t remove_with_effect(uint8_t* rdram, recomp_context* ctx, int64_t piece, int64_t x, int64_t y, int64_t z,
                           int64_t w1, int64_t w2, bool stacked_effect) {
    int64_t count = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (mask_entry(rdram, piece, r, c) == 0) {
                continue;
            }
            const int64_t cx = h16(x + r);
            const int64_t cy = h16(y + c);
            if (call(rdram, ctx, func_8008A7A0, cx, cy, z) == 0) {
                continue;
            }
            call(rdram, ctx, func_8008E0B8, call(rdram, ctx, func_8008A7EC, cx, cy, z));
            if (stacked_effect) {
                call_with_stack(rdram, ctx, func_800B5DBC, {cx, cy, z, 0x20000}, {16, 60, w1});
            } else {
                call(rdram, ctx, func_800B75B4, cx, cy, z);
            }
            ++count;
        }
    }
    if (h16(w2) != 0 && z == 1) {
        call(rdram, ctx, func_800AB4C8, piece, x, y, 0);
    }
    return count;
}

}  // namespace

// Empties one cell (value and flag byte 0, neighbours refreshed); nothing at layer 8 or above.
// The layer has no lower bound: callers keep it at 0 or above.
void func_8008CA34(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t z = arg16(ctx, 2);
    if (z >= 8) {
        return;
    }
    sh(rdram, addu(cell_grid(rdram), sll(cell_index(x, y, z), 1)), 0);
    call(rdram, ctx, func_8008C95C, x, y, z, 0);
    call(rdram, ctx, func_8008C7E0, x, y, z);
    if (z == 1) {
        call(rdram, ctx, func_8008A880, x, y);
    }
}

// Empties layers 0 to 7 of a column.
void func_8008CB08(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    for (int64_t z = 0; z < 8; ++z) {
        call(rdram, ctx, func_8008CA34, x, y, z);
    }
}

// Empties the cells under the piece's occupied mask entries, whatever they hold.
void func_8008CB98(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            if (mask_entry(rdram, piece, r, c) != 0) {
                call(rdram, ctx, func_8008CA34, h16(x + r), h16(y + c), z);
            }
        }
    }
}

// Removes the piece when it stands there, with its kind's removal effect once: 1, else 0.
void func_8008CE04(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    if (call(rdram, ctx, func_800924E0, piece, x, y, z) == 0) {
        set_v0(ctx, 0);
        return;
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (mask_entry(rdram, piece, r, c) != 0) {
                call(rdram, ctx, func_8008CA34, h16(x + r), h16(y + c), z);
            }
        }
    }
    call(rdram, ctx, func_8008E0B8, lh(rdram, addiu(piece, 2)));
    set_v0(ctx, 1);
}

// Removes every block under the piece through the effect routine (stack words w1, w2); v0 = count.
void func_8008CF50(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    const int64_t w1 = stack_word(rdram, ctx, 1);
    const int64_t w2 = stack_word(rdram, ctx, 2);
    set_v0(ctx, remove_with_effect(rdram, ctx, piece, x, y, z, w1, w2, true));
}

// When the piece stands there, removes its blocks through the other effect routine (stack word
// 2 = w2); v0 = count, 0 when it does not stand there.
void func_8008D130(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    const int64_t w2 = stack_word(rdram, ctx, 2);
    if (call(rdram, ctx, func_800924E0, piece, x, y, z) == 0) {
        set_v0(ctx, 0);
        return;
    }
    set_v0(ctx, remove_with_effect(rdram, ctx, piece, x, y, z, 0, w2, false));
}

// Removal effect of kind a0: kind 3 sets +0x23DE to 60, kind 4 runs the busy timer, kind 7
// counts into the byte +0x702 of the current play record.
void func_8008E0B8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t kind = arg16(ctx, 0);
    if (kind == lh(rdram, g(kKind3Number))) {
        sh(rdram, addiu(current_record(rdram), 0x23DE), 60);
    }
    if (kind == 4) {
        call(rdram, ctx, func_800C51F0);
    }
    if (kind == lh(rdram, g(kKind7Number))) {
        const int64_t counter = addiu(current_record(rdram), 0x702);
        sb(rdram, counter, lbu(rdram, counter) + 1);
    }
}
