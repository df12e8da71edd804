// Steps several driver families share.
#include "generated/gameplay_drivers/play_record.h"
#include "generated/gameplay_objects/objects_kit.h"

namespace gameplay::record {

CellOwner cell_owner(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y, int64_t layer) {
    objects::LocalRecord position(rdram, ctx);
    call(rdram, ctx, func_80093214, position.address(), x, y, layer);
    return {lh(rdram, addiu(position.address(), kPositionKind)), lh(rdram, addiu(position.address(), kPositionX)),
            lh(rdram, addiu(position.address(), kPositionY))};
}

int64_t placed_index_at(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y, int64_t layer) {
    objects::LocalRecord position(rdram, ctx);
    sh(rdram, addiu(position.address(), kPositionX), x);
    sh(rdram, addiu(position.address(), kPositionY), y);
    sh(rdram, addiu(position.address(), kPositionLayer), layer);
    if (call(rdram, ctx, func_800923A0, position.address(), -1) != 0) {
        return -1;
    }
    return lh(rdram, addiu(current_record(rdram), kPlacedHit));
}

}  // namespace gameplay::record
