// Shared steps of the gameplay routines: arguments taken as signed halfwords, calls into other
// translated routines (registers and, in a frame of the caller's own, stack words), and the
// current player's grids reached through the per-player pointer words.
#pragma once

#include <initializer_list>

#include "generated/guest_globals.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

namespace gameplay {

// The low halfword of a register, sign-extended: how every small argument is taken.
constexpr int64_t h16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
constexpr int64_t g(uint32_t address) { return guest_addr(address); }

inline int64_t arg16(const recomp_context* ctx, int n) { return h16(ctx->gpr[reg::a0 + n]); }
// Stack word k (1-based) of the caller's outgoing arguments: the word at sp + 12 + 4k.
inline int64_t stack_word(const uint8_t* rdram, const recomp_context* ctx, int k) {
    return lw(rdram, addiu(ctx->gpr[reg::sp], static_cast<int16_t>(12 + 4 * k)));
}
inline void set_v0(recomp_context* ctx, int64_t v) { ctx->gpr[reg::v0] = v; }

// Calls `fn` with a0..a3; returns v0.
inline int64_t call(uint8_t* rdram, recomp_context* ctx, recomp_func_t fn, int64_t a0 = 0, int64_t a1 = 0,
                    int64_t a2 = 0, int64_t a3 = 0) {
    ctx->gpr[reg::a0] = a0;
    ctx->gpr[reg::a1] = a1;
    ctx->gpr[reg::a2] = a2;
    ctx->gpr[reg::a3] = a3;
    fn(rdram, ctx);
    return ctx->gpr[reg::v0];
}

// Calls `fn` with a0..a3 and `count` stack words (1, 2, ...) written into the outgoing area of a
// frame opened for the call; returns v0.
inline int64_t call_with_stack(uint8_t* rdram, recomp_context* ctx, recomp_func_t fn,
                               std::initializer_list<int64_t> regs, const int64_t* words, int count) {
    const int16_t size = static_cast<int16_t>((16 + 4 * count + 4 + 7) & ~7);
    ctx->gpr[reg::sp] = addiu(ctx->gpr[reg::sp], static_cast<int16_t>(-size));
    const int64_t frame = ctx->gpr[reg::sp];
    for (int k = 0; k < count; ++k) {
        sw(rdram, addiu(frame, static_cast<int16_t>(16 + 4 * k)), words[k]);
    }
    const int64_t* r = regs.begin();
    for (int k = 0; k < 4; ++k) {
        ctx->gpr[reg::a0 + k] = r != regs.end() ? *r++ : 0;
    }
    fn(rdram, ctx);
    ctx->gpr[reg::sp] = addiu(frame, size);
    return ctx->gpr[reg::v0];
}
inline int64_t call_with_stack(uint8_t* rdram, recomp_context* ctx, recomp_func_t fn,
                               std::initializer_list<int64_t> regs, std::initializer_list<int64_t> words) {
    return call_with_stack(rdram, ctx, fn, regs, words.begin(), static_cast<int>(words.size()));
}

// ---- the current player ----------------------------------------------------------------

inline int64_t current_record(const uint8_t* rdram) { return lw(rdram, g(guest_globals::kCurrentPlayRecord)); }
inline int64_t cell_grid(const uint8_t* rdram) { return lw(rdram, g(guest_globals::kCellGridPointer)); }
inline int64_t flag_grid(const uint8_t* rdram) { return lw(rdram, g(guest_globals::kFlagGridPointer)); }
inline int64_t graphics_grid(const uint8_t* rdram) { return lw(rdram, g(guest_globals::kGraphicsGridPointer)); }
inline int64_t height_grid(const uint8_t* rdram) { return lw(rdram, g(guest_globals::kHeightGridPointer)); }
inline int64_t row_masks(const uint8_t* rdram) { return lw(rdram, g(guest_globals::kRowMasksPointer)); }

// Cell index of (x AND 31, y AND 31, z): z·1024 + y·32 + x, in 32-bit arithmetic.
constexpr int64_t cell_index(int64_t x, int64_t y, int64_t z) {
    return sx32(lo32(sll(z, 10)) + lo32(sll(y & 31, 5)) + lo32(x & 31));
}

// The cell accessor's and flag accessors' reads and writes, for routines that read many cells:
// the value at (x AND 31, y AND 31, z), z unbounded; the flag byte with z clamped to 0..8.
// The `_in` forms take the grid's address, read once by a caller that reads many cells.
inline int64_t cell_value_in(const uint8_t* rdram, int64_t cells, int64_t x, int64_t y, int64_t z) {
    return lh(rdram, addu(cells, sll(cell_index(x, y, z), 1)));
}
inline int64_t cell_value(const uint8_t* rdram, int64_t x, int64_t y, int64_t z) {
    return cell_value_in(rdram, cell_grid(rdram), x, y, z);
}
inline int64_t flag_byte_address_in(int64_t flags, int64_t x, int64_t y, int64_t z) {
    const int64_t layer = z < 0 ? 0 : (z > 8 ? 8 : z);
    return addu(flags, cell_index(x, y, layer));
}
inline int64_t flag_byte_address(const uint8_t* rdram, int64_t x, int64_t y, int64_t z) {
    return flag_byte_address_in(flag_grid(rdram), x, y, z);
}
inline int64_t flag_byte(const uint8_t* rdram, int64_t x, int64_t y, int64_t z) {
    return lbu(rdram, flag_byte_address(rdram, x, y, z));
}

// Kind record of kind number k (`block_kind_table` word k).
inline int64_t kind_record(const uint8_t* rdram, int64_t k) {
    return lw(rdram, addu(g(guest_globals::kKindObjectTable), sll(k, 2)));
}

// Mask entry (r, c) of a kind record: the halfword at +10 + 6r + 2c.
inline int64_t mask_entry(const uint8_t* rdram, int64_t piece, int r, int c) {
    return lh(rdram, addiu(piece, static_cast<int16_t>(10 + 6 * r + 2 * c)));
}

// Kind number and variant of a cell value: truncating division by 9.
constexpr int64_t kind_of(int64_t value) { return div32(value, 9).lo; }
constexpr int64_t variant_of(int64_t value) { return div32(value, 9).hi; }

}  // namespace gameplay
