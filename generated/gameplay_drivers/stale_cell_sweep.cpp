// The stale-cell sweep: while the player is idle, a few columns per frame are checked for cells
// of kind 0 and for fragments of objects no longer whole at their origin, and those are cleared.
#include "generated/gameplay_drivers/play_record.h"

using namespace gameplay;
using namespace gameplay::record;

// One sweep step of the current player: 10 columns a frame with one player, 5 with two.
void func_800CC408(uint8_t* rdram, recomp_context* ctx) {
    if (call(rdram, ctx, func_800B9090) != 0) {
        return;
    }
    const int64_t columns = lh(rdram, g(guest_globals::kPlayerCount)) == 1 ? 10 : 5;
    for (int64_t i = 0; i < columns; ++i) {
        const int64_t record = current_record(rdram);
        const int64_t x = lh(rdram, addiu(record, kSweepX));
        const int64_t y = lh(rdram, addiu(record, kSweepX + 2));
        const int64_t next_x = addiu(x, 1) & 31;
        sh(rdram, addiu(record, kSweepX), next_x);
        if (next_x == 0) {
            sh(rdram, addiu(record, kSweepX + 2), addiu(y, 1) & 31);
        }
        for (int64_t layer = 1; layer <= 7; ++layer) {
            call(rdram, ctx, func_800CC0D0, x, y, layer);
        }
    }
}

// Checks the cell (a0 x, a1 y, a2 layer): kind 0 is emptied; a fragment of an object that is no
// longer whole at its origin is cleared (and on layer 1 handed to the per-player object routine).
void func_800CC0D0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t layer = arg16(ctx, 2);
    if (call(rdram, ctx, func_8008A7EC, x, y, layer) == 0) {
        call(rdram, ctx, func_8008CA34, x, y, layer);
        return;
    }
    const CellOwner owner = cell_owner(rdram, ctx, x, y, layer);
    const int64_t object = kind_record(rdram, owner.kind);
    if (call(rdram, ctx, func_800924E0, object, owner.x, owner.y, layer) != 0) {
        if (lh(rdram, addiu(current_record(rdram), kSweepRewrite)) != 0 && layer == 1) {
            const int64_t f = call(rdram, ctx, func_8008AEC0, x, y, 1);
            const int64_t v = call(rdram, ctx, func_8008A7A0, x, y, 1);
            call(rdram, ctx, func_8008CA34, x, y, 1);
            call_with_stack(rdram, ctx, func_8008C3AC, {x, y, 1, v}, {f});
        }
        return;
    }
    call(rdram, ctx, func_80092454, object, owner.x, owner.y, layer);
    const int64_t base = lh(rdram, object);
    for_each_mask_cell(rdram, object, owner.x, owner.y, [&](int64_t m, int64_t cx, int64_t cy) {
        if (call(rdram, ctx, func_8008A7A0, cx, cy, layer) == h16(addiu(addiu(base, -1), static_cast<int16_t>(m)))) {
            call(rdram, ctx, func_8008CA34, cx, cy, layer);
        }
    });
    if (layer == 1) {
        call(rdram, ctx, func_800AB4C8, object, owner.x, owner.y, 1);
    }
}
