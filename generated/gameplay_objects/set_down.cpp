// Cell counts under a piece, the set-down test and the two set-downs, the conversion of a piece
// into other block values and the centre of a cell's owner. a0 = kind record (or x for the last
// two), a1..a3 signed halfwords, stack word 1 = placement flags or a second word address.
#include "generated/gameplay_objects/objects_kit.h"

using namespace gameplay;
using namespace gameplay::objects;

namespace {

// The special kinds: kind numbers of the kind-3, kind-4, kind-5 and kind-7 records.
constexpr uint32_t kSpecialKinds[4] = {0x80132E52, 0x801335C2, 0x80133D2A, 0x80134BFA};
constexpr uint32_t kKind5Number = 0x80133D2A;

bool is_ordinary(int64_t value) { return value >= 9 && value <= 71; }

// Walks the occupied mask entries and counts the cells that `counts` accepts.
template <typename Counts>
int64_t count_cells(uint8_t* rdram, recomp_context* ctx, Counts counts) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    int64_t count = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (mask_entry(rdram, piece, r, c) != 0 && counts(h16(x + r), h16(y + c), z)) {
                ++count;
            }
        }
    }
    return count;
}

}  // namespace

// Cells over an ordinary block of none of the four special kinds.
void func_80092CE4(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, count_cells(rdram, ctx, [&](int64_t x, int64_t y, int64_t z) {
        const int64_t value = call(rdram, ctx, func_8008A7A0, x, y, z);
        if (!is_ordinary(value)) return false;
        for (const uint32_t special : kSpecialKinds) {
            if (kind_of(value) == lh(rdram, g(special))) return false;
        }
        return true;
    }));
}

// Cells over an ordinary block not of the kind-5 record's kind.
void func_80092ED4(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, count_cells(rdram, ctx, [&](int64_t x, int64_t y, int64_t z) {
        const int64_t value = call(rdram, ctx, func_8008A7A0, x, y, z);
        return is_ordinary(value) && kind_of(value) != lh(rdram, g(kKind5Number));
    }));
}

// Cells over a block of kind 9.
void func_80093058(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, count_cells(rdram, ctx, [&](int64_t x, int64_t y, int64_t z) {
        return call(rdram, ctx, func_8008A7EC, x, y, z) == 9;
    }));
}

// 1 when every cell of the piece is free, over an ordinary block or over a kind-9 block.
void func_80093188(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    const int64_t over = call(rdram, ctx, func_80092ED4, piece, x, y, z);
    const int64_t free = call(rdram, ctx, func_80092A14, piece, x, y, z);
    const int64_t nine = call(rdram, ctx, func_80093058, piece, x, y, z);
    set_v0(ctx, over + free + nine == lh(rdram, addiu(piece, 4)) ? 1 : 0);
}

// Sets the piece down over free cells and ordinary blocks, clearing the blocks first (sound 24
// when any were cleared); v0 = 0 when refused, else 1 + the number cleared.
void func_80093648(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    const int64_t flags = h16(stack_word(rdram, ctx, 1));
    if (z == 0) {
        set_v0(ctx, 0);
        return;
    }
    const int64_t free = call(rdram, ctx, func_80092A14, piece, x, y, z);
    const int64_t over = call(rdram, ctx, func_80092ED4, piece, x, y, z);
    if (over + free != lh(rdram, addiu(piece, 4))) {
        set_v0(ctx, 0);
        return;
    }
    const int64_t cleared = call_with_stack(rdram, ctx, func_8008CF50, {piece, x, y, z}, {31, 0});
    if (cleared != 0) {
        play_effect(rdram, ctx, 24);
    }
    call_with_stack(rdram, ctx, func_8008D90C, {piece, x, y, z}, {flags});
    set_v0(ctx, cleared + 1);
}

// Sets the piece down when all its cells are free; v0 = 1 when set down, else 0.
void func_80093768(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    const int64_t flags = h16(stack_word(rdram, ctx, 1));
    if (z == 0 || call(rdram, ctx, func_80092A14, piece, x, y, z) != lh(rdram, addiu(piece, 4))) {
        set_v0(ctx, 0);
        return;
    }
    call_with_stack(rdram, ctx, func_8008CF50, {piece, x, y, z}, {31, 0});
    call_with_stack(rdram, ctx, func_8008D90C, {piece, x, y, z}, {flags});
    set_v0(ctx, 1);
}

// Rewrites the cells of the piece owning (x, y, layer) that still hold its values with the
// block value a3 (an empty cell just takes the value); v0 = 1 when that piece stood intact.
void func_80093400(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t z = arg16(ctx, 2) < 0 ? 0 : arg16(ctx, 2);
    const int64_t value = arg16(ctx, 3);
    if (call(rdram, ctx, func_8008A7A0, x, y, z) == 0) {
        call(rdram, ctx, func_8008B220, x, y, z, value);
        set_v0(ctx, 0);
        return;
    }
    int64_t result = 0;
    {
        LocalRecord position(rdram, ctx);
        const int64_t record = position.address();
        call(rdram, ctx, func_80093214, record, x, y, z);
        const int64_t piece = kind_record(rdram, lh(rdram, addiu(record, 4)));
        const int64_t ox = lh(rdram, addiu(record, 10));
        const int64_t oy = lh(rdram, addiu(record, 12));
        if (call(rdram, ctx, func_800924E0, piece, ox, oy, lh(rdram, addiu(record, 14))) != 0) {
            result = 1;
        }
        const int64_t base = lh(rdram, piece);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                const int64_t m = mask_entry(rdram, piece, r, c);
                if (m != 0 && call(rdram, ctx, func_8008A7A0, h16(ox + r), h16(oy + c), z) == h16(base + m - 1)) {
                    call(rdram, ctx, func_8008B220, h16(ox + r), h16(oy + c), z, value);
                }
            }
        }
    }
    set_v0(ctx, result);
}

// Moves the words at a3 and stack word 1 from (x, y) to the centre cell of the piece owning it.
void func_80093808(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t z = arg16(ctx, 2);
    const int64_t column_word = ctx->gpr[reg::a3];
    const int64_t row_word = stack_word(rdram, ctx, 1);
    const int64_t kind = call(rdram, ctx, func_8008A7EC, x, y, z);
    const int64_t value = call(rdram, ctx, func_8008A7A0, x, y, z);
    const int64_t piece = kind_record(rdram, kind);
    const int64_t base = lh(rdram, piece);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (h16(base - 1 + mask_entry(rdram, piece, r, c)) == value) {
                sw(rdram, column_word, lw(rdram, column_word) - r + 1);
                sw(rdram, row_word, lw(rdram, row_word) - c + 1);
                return;
            }
        }
    }
}
