// Whole-field operations: the round's field reset, the copy of one player's field and record
// fields onto the other, the copy of player 1's grids onto the current player's, and the floor
// tiling. Arguments are signed halfwords in a0..a3 and the caller's stack words 1 and 2.
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

// Player 1's grids, the source of the grid copy.
constexpr uint32_t kPlayer1Cells = 0x80116BF0;
constexpr uint32_t kPlayer1Flags = 0x8011B4F0;
constexpr uint32_t kPlayer1Graphics = 0x8011D9F0;
constexpr uint32_t kPlayer1Heights = 0x80126BF0;
constexpr uint32_t kPlayer1RowMasks = 0x801166F0;
constexpr uint32_t kPlayer2Cells = 0x8014D268;

}  // namespace

// Empties the current player's field (graphics words at kind 31's first set) and refills the
// piece queue.
void func_8008E844(uint8_t* rdram, recomp_context* ctx) {
    for (int64_t x = 0; x < 32; ++x) {
        for (int64_t y = 0; y < 32; ++y) {
            for (int64_t z = 0; z < 9; ++z) {
                const int64_t index = cell_index(x, y, z);
                sh(rdram, addu(cell_grid(rdram), sll(index, 1)), 0);
                sb(rdram, addu(flag_grid(rdram), index), 0);
                sw(rdram, addu(graphics_grid(rdram), sll(index, 2)), addiu(kind_record(rdram, 31), 120));
            }
            sw(rdram, addu(row_masks(rdram), sll(y, 2)), 0);
        }
    }
    for (int k = 0; k < 9; ++k) {
        call(rdram, ctx, func_8008A2BC, 0);
    }
}

// Copies the other player's cells and record fields onto player a0 (1 or 2); a1 non-zero
// rebuilds the derived grids by rewriting layers 0 to 7 of every column.
void func_8008E94C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t destination = arg16(ctx, 0);
    const int64_t rebuild = arg16(ctx, 1);
    int64_t source_record, destination_record, source_cells, destination_cells;
    if (destination == 1) {
        source_record = g(guest_globals::kPlayRecord2);
        destination_record = g(guest_globals::kPlayRecord1);
        source_cells = g(kPlayer2Cells);
        destination_cells = g(kPlayer1Cells);
    } else if (destination == 2) {
        source_record = g(guest_globals::kPlayRecord1);
        destination_record = g(guest_globals::kPlayRecord2);
        source_cells = g(kPlayer1Cells);
        destination_cells = g(kPlayer2Cells);
    } else {
        return;
    }
    for (int64_t i = 0; i < 9 * 1024; ++i) {
        sh(rdram, addu(destination_cells, 2 * i), lh(rdram, addu(source_cells, 2 * i)));
    }
    auto copy_half = [&](int16_t offset) {
        sh(rdram, addiu(destination_record, offset), lh(rdram, addiu(source_record, offset)));
    };
    auto copy_word = [&](int16_t offset) {
        sw(rdram, addiu(destination_record, offset), lw(rdram, addiu(source_record, offset)));
    };
    copy_half(0x25C6);
    copy_half(0x25C4);
    copy_half(0x25C8);
    copy_half(0x321A);
    copy_word(0x2AF8);
    copy_word(0x2AFC);
    copy_half(0x2AE6);
    copy_half(0x2AE8);
    for (int16_t i = 0; i < 9; ++i) {
        copy_half(static_cast<int16_t>(0x2374 + 2 * i));
    }
    call(rdram, ctx, func_800AF09C, destination);
    call(rdram, ctx, func_800922A0, current_record(rdram));
    sh(rdram, addiu(current_record(rdram), 0x25CA), 0);
    if (rebuild != 0) {
        for (int64_t x = 0; x < 32; ++x) {
            for (int64_t y = 0; y < 32; ++y) {
                for (int64_t z = 0; z < 8; ++z) {
                    const int64_t value = call(rdram, ctx, func_8008A7A0, x, y, z);
                    call(rdram, ctx, func_8008B220, x, y, z, value);
                }
            }
        }
    }
    call(rdram, ctx, func_800AF294);
}

// Copies player 1's cell, flag, graphics, height and row-mask grids onto the current player's.
void func_8008EBDC(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    for (int64_t c = 0; c < 32; ++c) {
        for (int64_t r = 0; r < 32; ++r) {
            for (int64_t z = 0; z < 9; ++z) {
                const int64_t index = cell_index(c, r, z);
                sh(rdram, addu(cell_grid(rdram), sll(index, 1)), lh(rdram, addu(g(kPlayer1Cells), sll(index, 1))));
                sb(rdram, addu(flag_grid(rdram), index), lbu(rdram, addu(g(kPlayer1Flags), index)));
                sw(rdram, addu(graphics_grid(rdram), sll(index, 2)), lw(rdram, addu(g(kPlayer1Graphics), sll(index, 2))));
            }
            const int64_t column = cell_index(c, r, 0);
            sb(rdram, addu(height_grid(rdram), column), lbu(rdram, addu(g(kPlayer1Heights), column)));
        }
        sw(rdram, addu(row_masks(rdram), sll(c, 2)), lw(rdram, addu(g(kPlayer1RowMasks), sll(c, 2))));
    }
}

// Tiles the floor of (x0, y0)-(x1, y1) with 3 x 3 pieces of kind A or B (stack words 1, 2), one
// random draw per tile.
void func_8008ED28(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x0 = arg16(ctx, 0);
    const int64_t y0 = arg16(ctx, 1);
    const int64_t x1 = arg16(ctx, 2);
    const int64_t y1 = arg16(ctx, 3);
    const int64_t kind_a = h16(stack_word(rdram, ctx, 1));
    const int64_t kind_b = h16(stack_word(rdram, ctx, 2));
    for (int64_t x = x0; x < x1 - 3; x = h16(x + 3)) {
        for (int64_t y = y0; y < y1 - 3; y = h16(y + 3)) {
            const int64_t r = call(rdram, ctx, func_80081E90, 2);
            int64_t piece = 0;
            if (r == 0) {
                piece = kind_record(rdram, kind_a);
            } else if (r == 1) {
                piece = kind_record(rdram, kind_b);
            }
            call(rdram, ctx, func_8008B830, piece, x, y, 0);
        }
    }
}
