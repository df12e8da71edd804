// Read side of the play field: cell and flag accessors, column scans and the measures under a
// piece. Arguments are signed halfwords in a0..a3 (a0 = kind record for the measures); v0 = result.
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

// Highest occupied layer from `start` down to 1 at (x, y); 0 when none. Layer 0 is never read.
int64_t scan_column(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y, int64_t start, bool add_origin) {
    for (int64_t z = start; z > 0; --z) {
        int64_t column = x;
        int64_t row = y;
        if (add_origin) {
            const int64_t record = current_record(rdram);
            column = h16(addu(x, lw(rdram, addiu(record, 0x2B20))));
            row = h16(addu(y, lw(rdram, addiu(record, 0x2B24))));
        }
        if (call(rdram, ctx, func_8008A7A0, column, row, z) != 0) {
            return z;
        }
    }
    return 0;
}

// The four measures under a piece: per occupied mask entry, a per-column measure folded into
// a running extreme.
enum class Fold { Larger, Smaller };
int64_t measure_under_piece(uint8_t* rdram, recomp_context* ctx, bool row_first_scan, Fold fold) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t a1 = arg16(ctx, 1);
    const int64_t a2 = arg16(ctx, 2);
    int64_t extreme = fold == Fold::Larger ? 0 : 8;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (mask_entry(rdram, piece, r, c) == 0) {
                continue;
            }
            const int64_t h = row_first_scan
                                  ? call(rdram, ctx, func_8008A910, h16(a1 + c), h16(a2 + r))
                                  : call(rdram, ctx, func_8008A9C4, h16(a1 + r), h16(a2 + c));
            extreme = fold == Fold::Larger ? (h > extreme ? h : extreme) : (h < extreme ? h : extreme);
        }
    }
    return extreme;
}

// Flag byte (through `accessor`) under the first occupied mask entry; 0 for an empty mask.
int64_t first_entry_flags(uint8_t* rdram, recomp_context* ctx, recomp_func_t accessor) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (mask_entry(rdram, piece, r, c) != 0) {
                return call(rdram, ctx, accessor, h16(x + r), h16(y + c), z);
            }
        }
    }
    return 0;
}

}  // namespace

// Cell value at (x AND 31, y AND 31, z). The layer is not bounded: callers keep it in 0..8.
void func_8008A7A0(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, cell_value(rdram, arg16(ctx, 0), arg16(ctx, 1), arg16(ctx, 2)));
}

// Kind number of the cell: its value / 9.
void func_8008A7EC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t value = call(rdram, ctx, func_8008A7A0, arg16(ctx, 0), arg16(ctx, 1), arg16(ctx, 2));
    set_v0(ctx, h16(kind_of(value)));
}

// Flag byte of the cell, the layer clamped to 0..8.
void func_8008C9CC(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, flag_byte(rdram, arg16(ctx, 0), arg16(ctx, 1), arg16(ctx, 2)));
}

// Writes the low byte of a3 as the flag byte of the cell, the layer clamped to 0..8.
void func_8008C95C(uint8_t* rdram, recomp_context* ctx) {
    sb(rdram, flag_byte_address(rdram, arg16(ctx, 0), arg16(ctx, 1), arg16(ctx, 2)), ctx->gpr[reg::a3]);
}

// Flag byte of the cell.
void func_8008AEC0(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, call(rdram, ctx, func_8008C9CC, arg16(ctx, 0), arg16(ctx, 1), arg16(ctx, 2)));
}

// Marks 0x20 and 0x40 of the cell.
void func_8008AE78(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, call(rdram, ctx, func_8008C9CC, arg16(ctx, 0), arg16(ctx, 1), arg16(ctx, 2)) & 0x60);
}

// 1 when the cell has mark 0x20 or 0x40.
void func_8008B090(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, (call(rdram, ctx, func_8008C9CC, arg16(ctx, 0), arg16(ctx, 1), arg16(ctx, 2)) & 0x60) != 0 ? 1 : 0);
}

// Marks 0x20 and 0x40 of the centre of the 3 x 3 area at (x, y).
void func_8008AE20(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, call(rdram, ctx, func_8008AE78, h16(arg16(ctx, 0) + 1), h16(arg16(ctx, 1) + 1), arg16(ctx, 2)));
}

// Top visible layer of column (x, y): the low nibble of its height byte.
void func_8008A9C4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t index = cell_index(arg16(ctx, 0), arg16(ctx, 1), 0);
    set_v0(ctx, lbu(rdram, addu(height_grid(rdram), index)) & 0x0F);
}

// Highest occupied layer from a2 down to 1 at a window position (view origin added); 0 if none.
void func_8008E5B0(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, scan_column(rdram, ctx, arg16(ctx, 0), arg16(ctx, 1), arg16(ctx, 2), true));
}

// The window-column scan from layer 8, row first: a0 window row, a1 window column.
void func_8008A910(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, call(rdram, ctx, func_8008E5B0, arg16(ctx, 1), arg16(ctx, 0), 8));
}

// Highest occupied layer from a2 down to 1 at (x, y) itself; 0 if none.
void func_8008E684(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, scan_column(rdram, ctx, arg16(ctx, 0), arg16(ctx, 1), arg16(ctx, 2), false));
}

// Number of consecutive layers from a2 down whose cell holds the start cell's value.
void func_8008E73C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t start = arg16(ctx, 2);
    const int64_t value = h16(call(rdram, ctx, func_8008A7A0, x, y, start));
    int64_t count = 0;
    for (int64_t z = start; z > 0; --z) {
        if (call(rdram, ctx, func_8008A7A0, x, y, z) != value) {
            break;
        }
        ++count;
    }
    set_v0(ctx, count);
}

// 1 + the highest occupied layer under the piece (a1 window row, a2 window column).
void func_8008AA00(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, measure_under_piece(rdram, ctx, true, Fold::Larger) + 1);
}

// The lowest of the highest occupied layers under the piece (a1 window row, a2 window column).
void func_8008AC18(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, measure_under_piece(rdram, ctx, true, Fold::Smaller));
}

// 1 + the highest top visible layer under the piece at (x, y).
void func_8008AB0C(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, measure_under_piece(rdram, ctx, false, Fold::Larger) + 1);
}

// The lowest top visible layer under the piece at (x, y).
void func_8008AD1C(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, measure_under_piece(rdram, ctx, false, Fold::Smaller));
}

// Flag byte under the piece's first occupied mask entry; 0 for an empty mask.
void func_8008AFC8(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, first_entry_flags(rdram, ctx, func_8008AEC0));
}

// The same flag byte AND 0x60.
void func_8008AF00(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, first_entry_flags(rdram, ctx, func_8008AE78));
}
