// The 64 object entries of a play record: allocation and release, the searches by position,
// placing a piece at an entry, creation with its one-shot target check, and the entries for a
// piece's neighbours. Small arguments are signed halfwords; v0 = result where one is given.
#include "generated/gameplay_objects/objects_kit.h"

using namespace gameplay;
using namespace gameplay::objects;

namespace {

constexpr int16_t kFoundIndex = 11088;

// First active entry other than `skip` at the position record's column and row (and layer).
int64_t search(uint8_t* rdram, int64_t position, int64_t skip, bool match_layer) {
    const int64_t record = current_record(rdram);
    for (int64_t i = 0; i < 64; ++i) {
        if (i == skip) {
            continue;
        }
        const int64_t entry = entry_address(record, i);
        if (lh(rdram, entry) != 0 && lh(rdram, addiu(entry, 10)) == lh(rdram, addiu(position, 10)) &&
            lh(rdram, addiu(entry, 12)) == lh(rdram, addiu(position, 12)) &&
            (!match_layer || lh(rdram, addiu(entry, 14)) == lh(rdram, addiu(position, 14)))) {
            sh(rdram, addiu(record, kFoundIndex), i);
            return 0;
        }
    }
    return 1;
}

// Looks for the active entry at (x, y, layer) through a local position record; its index, or -1.
int64_t entry_at(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y, int64_t z) {
    LocalRecord position(rdram, ctx);
    sh(rdram, addiu(position.address(), 10), x);
    sh(rdram, addiu(position.address(), 12), y);
    sh(rdram, addiu(position.address(), 14), z);
    if (call(rdram, ctx, func_800923A0, position.address(), -1) != 0) {
        return -1;
    }
    return lh(rdram, addiu(current_record(rdram), kFoundIndex));
}

}  // namespace

// Allocates the first free entry of the current play record: its index, or 64 when full.
void func_800921A8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    for (int64_t i = 0; i < 64; ++i) {
        const int64_t entry = entry_address(record, i);
        if (lh(rdram, entry) == 0) {
            sh(rdram, addiu(record, kEntryCount), lh(rdram, addiu(record, kEntryCount)) + 1);
            sh(rdram, entry, 1);
            sh(rdram, addiu(entry, 2), i);
            for (int16_t k = 4; k <= 18; k = static_cast<int16_t>(k + 2)) {
                sh(rdram, addiu(entry, k), 0);
            }
            set_v0(ctx, i);
            return;
        }
    }
    set_v0(ctx, 64);
}

// Releases entry a1 of play record a0 when it is active; the last one resets the timing flags.
void func_80092238(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    const int64_t entry = entry_address(record, arg16(ctx, 1));
    if (lh(rdram, entry) == 0) {
        return;
    }
    if (lh(rdram, addiu(record, kEntryCount)) == 1) {
        sh(rdram, addiu(record, 9382), 0);
        sh(rdram, addiu(record, 9124), 1);
        sh(rdram, addiu(record, 11100), 0);
    }
    sh(rdram, entry, 0);
    sh(rdram, addiu(record, kEntryCount), lh(rdram, addiu(record, kEntryCount)) - 1);
}

// Releases all 64 entries of play record a0 and clears its count and clear counter.
void func_800922A0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    for (int64_t i = 0; i < 64; ++i) {
        call(rdram, ctx, func_80092238, record, i);
    }
    sh(rdram, addiu(record, kEntryCount), 0);
    sh(rdram, addiu(record, 10976), 0);
}

// 0 when another active entry (not a1) stands at the position record's column, row and layer.
void func_800923A0(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, search(rdram, ctx->gpr[reg::a0], arg16(ctx, 1), true));
}

// 0 when another active entry (not a1) stands at the position record's column and row.
void func_80092300(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, search(rdram, ctx->gpr[reg::a0], arg16(ctx, 1), false));
}

// When an entry stands at (x, y, layer): releases it, places the piece there and returns 1.
void func_80092454(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    const int64_t index = entry_at(rdram, ctx, x, y, z);
    if (index < 0) {
        set_v0(ctx, 0);
        return;
    }
    call(rdram, ctx, func_80092238, current_record(rdram), index);
    call(rdram, ctx, func_8008B830, piece, x, y, z);
    set_v0(ctx, 1);
}

// Timer of the active entry at (x, y, layer); 0 when none.
void func_80093914(uint8_t* rdram, recomp_context* ctx) {
    const int64_t index = entry_at(rdram, ctx, arg16(ctx, 0), arg16(ctx, 1), arg16(ctx, 2));
    set_v0(ctx, index < 0 ? 0 : lh(rdram, addiu(entry_address(current_record(rdram), index), 8)));
}

// Creates an entry for the piece at (x, y, layer) with type, timer, re-apply and special flags
// (stack words 1-4); 1 when created. The armed target is checked first, whatever follows.
void func_80093C08(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    const int64_t type = h16(stack_word(rdram, ctx, 1));
    const int64_t timer = h16(stack_word(rdram, ctx, 2));
    const int64_t reapply = h16(stack_word(rdram, ctx, 3));
    const int64_t special = h16(stack_word(rdram, ctx, 4));
    if (z <= 0) {
        set_v0(ctx, 0);
        return;
    }
    int64_t record = current_record(rdram);
    if (lh(rdram, addiu(record, 11092)) != 0 && x == lh(rdram, addiu(record, 11106)) &&
        y == lh(rdram, addiu(record, 11108)) && z == lh(rdram, addiu(record, 11110))) {
        const int64_t target = lw(rdram, addu(g(guest_globals::kObjectTable), sll(lh(rdram, addiu(record, 11098)), 2)));
        if (lh(rdram, addiu(piece, 2)) == lh(rdram, addiu(target, 2))) {
            call(rdram, ctx, func_800951CC);
        }
    }
    const int64_t index = call(rdram, ctx, func_800921A8);
    if (index == 64) {
        set_v0(ctx, 0);
        return;
    }
    record = current_record(rdram);
    const int64_t entry = entry_address(record, index);
    sh(rdram, addiu(entry, 4), call(rdram, ctx, func_800AF318, lh(rdram, addiu(piece, 2))));
    sh(rdram, addiu(entry, 6), special != 0 ? (type | 0x400) : type);
    sh(rdram, addiu(entry, 8), timer);
    sh(rdram, addiu(entry, 16), call(rdram, ctx, func_8008AF00, piece, x, y, z));
    sh(rdram, addiu(entry, 18), special);
    sh(rdram, addiu(entry, 10), x);
    sh(rdram, addiu(entry, 12), y);
    sh(rdram, addiu(entry, 14), z);
    // The entry's own +10, +12, +14 serve as the position record of the search.
    if (call(rdram, ctx, func_800923A0, entry, index) == 0) {
        call(rdram, ctx, func_80092238, record, index);
        set_v0(ctx, 0);
        return;
    }
    if ((lh(rdram, addiu(entry, 16)) & 0x40) && special == 0) {
        sh(rdram, addiu(record, 9404), lh(rdram, addiu(record, 9404)) + 1);
    }
    if (reapply != 0) {
        call(rdram, ctx, func_8008E244, piece, x, y, z);
    }
    if (special != 0) {
        sh(rdram, addiu(current_record(rdram), 11018), 120);
    }
    set_v0(ctx, 1);
}

// Marks the armed target as reached.
void func_800951CC(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    const int64_t record = current_record(rdram);
    sh(rdram, addiu(record, 11092), 0);
    sh(rdram, addiu(record, 11100), 1);
    sh(rdram, addiu(record, 9380), 0);
    sh(rdram, addiu(record, 11102), 0);
    sh(rdram, addiu(record, 11104), 0);
}

// Creates type-6 entries for the uncovered pieces of this kind at the offset positions, and a
// type-22 entry for the piece one layer below when asked (stack words timer, below, re-apply,
// special).
void func_80093E50(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    const int64_t timer = h16(stack_word(rdram, ctx, 1));
    const int64_t below = h16(stack_word(rdram, ctx, 2));
    const int64_t reapply = h16(stack_word(rdram, ctx, 3));
    const int64_t special = h16(stack_word(rdram, ctx, 4));
    for (int64_t i = 0; i < lh(rdram, addiu(piece, 1866)); ++i) {
        const int64_t dx = lb(rdram, addu(piece, 1868 + 2 * i));
        const int64_t dy = lb(rdram, addu(piece, 1869 + 2 * i));
        const int64_t nx = h16(x - dx);
        const int64_t ny = h16(y + dy);
        if (call(rdram, ctx, func_80092620, piece, nx, ny, z) != 0) {
            call_with_stack(rdram, ctx, func_80093C08, {piece, nx, ny, z}, {6, timer, reapply, special});
        }
    }
    if (below != 0 && call(rdram, ctx, func_800924E0, piece, x, y, h16(z - 1)) != 0) {
        call_with_stack(rdram, ctx, func_80093C08, {piece, x, y, h16(z - 1)}, {22, h16(timer + 15), reapply, special});
    }
}
