// The drop probe of the field drawing: would dropping an object at (x, y) complete a group?
// a0 object record, a1 x, a2 y; v0 = 4 for a completing drop, else 1.
#include "generated/gameplay_drivers/play_record.h"
#include "generated/gameplay_objects/objects_kit.h"

using namespace gameplay;
using namespace gameplay::record;

// Lands the object where it would rest, measures its group without scheduling, lifts it again.
void func_800CB1E8(uint8_t* rdram, recomp_context* ctx) {
    int64_t piece = ctx->gpr[reg::a0];
    int64_t x = arg16(ctx, 1);
    int64_t y = arg16(ctx, 2);
    const int64_t record = current_record(rdram);
    if (lh(rdram, addiu(record, kPhaseDone)) == 0 || lh(rdram, g(guest_globals::kPlayOption)) == 2) {
        set_v0(ctx, 1);
        return;
    }
    if (lh(rdram, addiu(piece, kPieceId)) == 0) {
        const int64_t h = call(rdram, ctx, func_8008A9C4, addiu(x, 1), addiu(y, 1));
        if (h != 0) {
            const CellOwner owner = cell_owner(rdram, ctx, addiu(x, 1), addiu(y, 1), h);
            piece = kind_record(rdram, owner.kind);
            x = owner.x;
            y = owner.y;
            if (call(rdram, ctx, func_8008AB0C, piece, x, y) != addiu(h, 1)) {
                set_v0(ctx, 1);
                return;
            }
        }
    }
    const int64_t id = lh(rdram, addiu(piece, kPieceId));
    if (id >= lh(rdram, g(guest_globals::kGroupIdLow)) && id <= lh(rdram, g(guest_globals::kGroupIdHigh))) {
        set_v0(ctx, 1);
        return;
    }
    const int64_t z = call(rdram, ctx, func_8008AB0C, piece, x, y);
    if (z < 1 || z > 7 || call(rdram, ctx, func_80092A14, piece, x, y, z) < lh(rdram, addiu(piece, 4))) {
        set_v0(ctx, 1);
        return;
    }
    call(rdram, ctx, func_8008BB24, piece, x, y, z);
    const int64_t threshold = lh(rdram, addiu(current_record(rdram), kGroupThreshold));
    const int64_t n = call_with_stack(rdram, ctx, func_800C84C8, {piece, x, y, z}, {threshold, 0, 0, 0x5595, 1});
    // The object is lifted through the removal routine, which also starts the kind's removal
    // effect, as the game does.
    call(rdram, ctx, func_8008CE04, piece, x, y, z);
    if (n < lh(rdram, addiu(current_record(rdram), kGroupThreshold))) {
        set_v0(ctx, 1);
        return;
    }
    if (lh(rdram, addiu(current_record(rdram), kDropProbeSilent)) == 0) {
        objects::play_effect(rdram, ctx, 43);
    }
    set_v0(ctx, 4);
}
