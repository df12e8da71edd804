// Writers of the play field: single cells, piece cells, whole pieces with and without a collision
// test, the choosers by placement flags, the mark setters and the two drops. Arguments are signed
// halfwords in a0..a3 and the caller's stack words 1 and 2 (sp + 16, sp + 20).
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

// Which graphics set a writer points the cell at, and how it settles the cell's marks.
struct WriterStyle {
    int16_t graphics_set;  // +120 first set, +984 second set
    int64_t or_bits;
    int64_t and_bits;
};
constexpr WriterStyle kBlockWritesPlain{120, 0x00, 0x1F};
constexpr WriterStyle kMark20{120, 0x20, 0xBF};
constexpr WriterStyle kMark40{984, 0x40, 0xFF};
constexpr WriterStyle kPieceMark40{984, 0x40, 0xDF};
constexpr WriterStyle kPieceMark20{984, 0x20, 0xBF};

bool is_floor_kind(int64_t kind) { return kind >= 8 && kind <= 30; }

// The layer-1 row-mask rule for a block of `kind` just written at (x, y, 1).
void apply_layer1_rule(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y, int64_t kind) {
    call(rdram, ctx, (kind == 3 || kind == 31) ? func_8008A880 : func_8008A83C, x, y);
}

// Settles the cell's own marks after the neighbour refresh (not on the floor).
void settle_marks(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y, int64_t z, const WriterStyle& style) {
    const int64_t f = call(rdram, ctx, func_8008C9CC, x, y, z);
    call(rdram, ctx, func_8008C95C, x, y, z, (f | style.or_bits) & style.and_bits);
}

void write_single_cell(uint8_t* rdram, recomp_context* ctx, const WriterStyle& style) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t z = arg16(ctx, 2);
    const int64_t value = arg16(ctx, 3);
    if (z >= 8 || z < 0) {
        return;
    }
    if (z == 0 && !is_floor_kind(kind_of(value))) {
        return;
    }
    const int64_t index = cell_index(x, y, z);
    sh(rdram, addu(cell_grid(rdram), sll(index, 1)), value);
    const int64_t entry = addu(addu(kind_record(rdram, kind_of(value)), style.graphics_set),
                               mult(variant_of(value), 96).lo);
    sw(rdram, addu(graphics_grid(rdram), sll(index, 2)), entry);
    call(rdram, ctx, func_8008C7E0, x, y, z);
    if (z != 0) {
        settle_marks(rdram, ctx, x, y, z, style);
    }
    if (z == 1) {
        apply_layer1_rule(rdram, ctx, x, y, kind_of(value));
    }
}

void write_piece_cell(uint8_t* rdram, recomp_context* ctx, const WriterStyle& style) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t z = arg16(ctx, 2);
    const int64_t base = arg16(ctx, 3);
    const int64_t m = h16(stack_word(rdram, ctx, 1));
    const int64_t piece = stack_word(rdram, ctx, 2);
    if (z >= 8 || z < 0) {
        return;
    }
    if (z == 0 && !is_floor_kind(lh(rdram, addiu(piece, 2)))) {
        return;
    }
    const int64_t value = h16(base + m - 1);
    const int64_t index = cell_index(x, y, z);
    sh(rdram, addu(cell_grid(rdram), sll(index, 1)), value);
    call(rdram, ctx, func_8008C7E0, x, y, z);
    if (z != 0) {
        settle_marks(rdram, ctx, x, y, z, style);
    }
    if (z == 1) {
        apply_layer1_rule(rdram, ctx, x, y, kind_of(value));
    }
    sw(rdram, addu(graphics_grid(rdram), sll(index, 2)),
       addu(addu(piece, style.graphics_set), mult(variant_of(value), 96).lo));
}

// Places every occupied mask entry (columns of the mask outer) with `writer`.
void place_entries(uint8_t* rdram, recomp_context* ctx, int64_t piece, int64_t x, int64_t y, int64_t z,
                   recomp_func_t writer) {
    const int64_t base = lh(rdram, piece);
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            const int64_t m = mask_entry(rdram, piece, r, c);
            if (m != 0) {
                call_with_stack(rdram, ctx, writer, {h16(x + r), h16(y + c), z, base}, {m, piece});
            }
        }
    }
}

void place_piece(uint8_t* rdram, recomp_context* ctx, recomp_func_t writer) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t z = arg16(ctx, 3);
    if (z >= 8) {
        return;
    }
    place_entries(rdram, ctx, piece, arg16(ctx, 1), arg16(ctx, 2), z, writer);
}

// Sets `bits` on the cell when it is above the floor and occupied.
void mark_cell(uint8_t* rdram, recomp_context* ctx, int64_t bits) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t z = arg16(ctx, 2);
    if (z != 0 && call(rdram, ctx, func_8008A7A0, x, y, z) != 0) {
        const int64_t f = call(rdram, ctx, func_8008C9CC, x, y, z);
        call(rdram, ctx, func_8008C95C, x, y, z, f | bits);
    }
}

}  // namespace

// Writes one block value with the first graphics set; the cell's marks are cleared.
void func_8008B220(uint8_t* rdram, recomp_context* ctx) { write_single_cell(rdram, ctx, kBlockWritesPlain); }

// Writes one block value with the first graphics set and mark 0x20 (0x40 cleared).
void func_8008B424(uint8_t* rdram, recomp_context* ctx) { write_single_cell(rdram, ctx, kMark20); }

// Writes one block value with the second graphics set and mark 0x40 added.
void func_8008B62C(uint8_t* rdram, recomp_context* ctx) { write_single_cell(rdram, ctx, kMark40); }

// Writes a piece cell (a3 base, stack words mask entry and kind record) with the first set.
void func_8008BE58(uint8_t* rdram, recomp_context* ctx) { write_piece_cell(rdram, ctx, kBlockWritesPlain); }

// Writes a piece cell with the second set and mark 0x40 (0x20 cleared).
void func_8008C01C(uint8_t* rdram, recomp_context* ctx) { write_piece_cell(rdram, ctx, kPieceMark40); }

// Writes a piece cell with the second set and mark 0x20 (0x40 cleared).
void func_8008C1E4(uint8_t* rdram, recomp_context* ctx) { write_piece_cell(rdram, ctx, kPieceMark20); }

// Writes one cell with the writer that the flags (stack word 1) choose, then the requested marks.
void func_8008C3AC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t z = arg16(ctx, 2);
    const int64_t value = arg16(ctx, 3);
    const int64_t flags = h16(stack_word(rdram, ctx, 1));
    const recomp_func_t writer = (flags & 0x40) ? func_8008B62C : (flags & 0x20) ? func_8008B424 : func_8008B220;
    call(rdram, ctx, writer, x, y, z, value);
    if ((flags & 0xE0) == 0xE0) {
        call(rdram, ctx, func_8008E154, x, y, z);
    }
    if (flags & 0x80) {
        call(rdram, ctx, func_8008E1CC, x, y, z);
    }
}

// Stores a piece with the placement that the flags (stack word 1) choose, then the requested marks.
void func_8008D90C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    const int64_t flags = h16(stack_word(rdram, ctx, 1));
    const recomp_func_t placement = (flags & 0x40) ? func_8008D34C : (flags & 0x20) ? func_8008D62C : func_8008BB24;
    call(rdram, ctx, placement, piece, x, y, z);
    if ((flags & 0xE0) == 0xE0) {
        call(rdram, ctx, func_8008E244, piece, x, y, z);
    }
    if (flags & 0x80) {
        call(rdram, ctx, func_8008E428, piece, x, y, z);
    }
}

// Marks 0xE0 on an occupied cell above the floor.
void func_8008E154(uint8_t* rdram, recomp_context* ctx) { mark_cell(rdram, ctx, 0xE0); }

// Mark 0x80 on an occupied cell above the floor.
void func_8008E1CC(uint8_t* rdram, recomp_context* ctx) { mark_cell(rdram, ctx, 0x80); }

// Under each occupied mask entry over an occupied cell: rewrites the value plainly, then marks 0xE0.
void func_8008E244(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (mask_entry(rdram, piece, r, c) == 0) {
                continue;
            }
            const int64_t cx = h16(x + r);
            const int64_t cy = h16(y + c);
            const int64_t value = call(rdram, ctx, func_8008A7A0, cx, cy, z);
            if (value != 0) {
                call(rdram, ctx, func_8008B220, cx, cy, z, value);
                const int64_t f = call(rdram, ctx, func_8008C9CC, cx, cy, z);
                call(rdram, ctx, func_8008C95C, cx, cy, z, f | 0xE0);
            }
        }
    }
}

// Under each occupied mask entry over an occupied cell: mark 0x80.
void func_8008E428(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (mask_entry(rdram, piece, r, c) == 0) {
                continue;
            }
            const int64_t cx = h16(x + r);
            const int64_t cy = h16(y + c);
            if (call(rdram, ctx, func_8008A7A0, cx, cy, z) != 0) {
                const int64_t f = call(rdram, ctx, func_8008C9CC, cx, cy, z);
                call(rdram, ctx, func_8008C95C, cx, cy, z, f | 0x80);
            }
        }
    }
}

// Places the piece's cells with the plain piece-cell writer; nothing at layer 8 or above.
void func_8008B830(uint8_t* rdram, recomp_context* ctx) { place_piece(rdram, ctx, func_8008BE58); }

// Places the piece's cells with the second set and mark 0x40; nothing at layer 8 or above.
void func_8008D34C(uint8_t* rdram, recomp_context* ctx) { place_piece(rdram, ctx, func_8008C01C); }

// Places the piece's cells with the second set and mark 0x20; nothing at layer 8 or above.
void func_8008D62C(uint8_t* rdram, recomp_context* ctx) { place_piece(rdram, ctx, func_8008C1E4); }

// Collision test, then the plain placement when the piece is free.
void func_8008BB24(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    if (call(rdram, ctx, func_8008DBF8, piece, x, y, z) != 0) {
        return;
    }
    place_entries(rdram, ctx, piece, x, y, z, func_8008BE58);
}

// Places only the entries whose cell has kind number 0 (values 1 to 8 count as empty).
void func_8008DA90(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    if (z >= 8) {
        return;
    }
    const int64_t base = lh(rdram, piece);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int64_t m = mask_entry(rdram, piece, r, c);
            if (m != 0 && call(rdram, ctx, func_8008A7EC, h16(x + r), h16(y + c), z) == 0) {
                call_with_stack(rdram, ctx, func_8008BE58, {h16(x + r), h16(y + c), z, base}, {m, piece});
            }
        }
    }
}

// 1 when an occupied mask entry lies over a non-zero cell value, else 0.
void func_8008DBF8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            if (mask_entry(rdram, piece, r, c) != 0 &&
                call(rdram, ctx, func_8008A7A0, h16(x + r), h16(y + c), z) != 0) {
                set_v0(ctx, 1);
                return;
            }
        }
    }
    set_v0(ctx, 0);
}

// 1 when the piece collides (nothing written); else stores it by the flags (stack word 1), 0.
void func_8008DE44(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    const int64_t flags = h16(stack_word(rdram, ctx, 1));
    if (call(rdram, ctx, func_8008DBF8, piece, x, y, z) != 0) {
        set_v0(ctx, 1);
        return;
    }
    call_with_stack(rdram, ctx, func_8008D90C, {piece, x, y, z}, {flags});
    set_v0(ctx, 0);
}

// Drops the piece from layer a3 down: places it on the layer above the first collision and
// returns that layer; 0 when nothing collides (layer 0 is never tested).
void func_8008DFC0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t start = arg16(ctx, 3);
    for (int64_t z = start; z > 0; --z) {
        if (call(rdram, ctx, func_8008DBF8, piece, x, y, z) != 0) {
            // A collision at layer 7 reports 8 although the placement there is refused; kept.
            call(rdram, ctx, func_8008BB24, piece, x, y, h16(z + 1));
            set_v0(ctx, h16(z + 1));
            return;
        }
    }
    set_v0(ctx, 0);
}

// Drops one value (a3) onto a window column (a0 window row, a1 window column) from layer a2.
void func_8008DEAC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t window_row = arg16(ctx, 0);
    const int64_t window_column = arg16(ctx, 1);
    const int64_t start = arg16(ctx, 2);
    const int64_t value = arg16(ctx, 3);
    auto column = [&] { return h16(addu(window_column, lw(rdram, addiu(current_record(rdram), 0x2B20)))); };
    auto row = [&] { return h16(addu(window_row, lw(rdram, addiu(current_record(rdram), 0x2B24)))); };
    int64_t top = start;
    if (start > 0) {
        top = 0;
        for (int64_t z = start; z > 0; --z) {
            if (call(rdram, ctx, func_8008A7A0, column(), row(), z) != 0) {
                top = z;
                break;
            }
        }
    }
    call(rdram, ctx, func_8008B220, column(), row(), h16(top + 1), value);
}
