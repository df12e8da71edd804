// Steps several driver families share.
#include "generated/gameplay_drivers/play_record.h"
#include "generated/gameplay_objects/objects_kit.h"
#include "generated/system_layer/system_layer.h"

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

void load_scene_model(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y, int64_t z, int64_t owner,
                      int64_t file_word, int64_t kind, int64_t p7, int64_t p8, int64_t p9, int64_t p10) {
    call_with_stack(rdram, ctx, func_800B8DF0, {h16(x), h16(y), h16(z), owner & 0xFF},
                    {lw(rdram, file_word), kind & 0xFF, p7, p8, p9 & 0xFF, p10 & 0xFF});
}

void emit_quad(uint8_t* rdram, const QuadCorner (&corners)[4], int64_t alpha, int64_t red, int64_t green, int64_t blue) {
    const int64_t base = lw(rdram, g(guest_globals::kVertexCursor));
    for (int k = 0; k < 4; ++k) {
        const int64_t v = addiu(base, static_cast<int16_t>(16 * k));
        sh(rdram, v, corners[k].x);
        sh(rdram, addiu(v, 2), corners[k].y);
        sh(rdram, addiu(v, 4), corners[k].z);
        sh(rdram, addiu(v, 8), corners[k].s);
        sh(rdram, addiu(v, 10), corners[k].t);
        sb(rdram, addiu(v, 12), red);
        sb(rdram, addiu(v, 13), green);
        sb(rdram, addiu(v, 14), blue);
        sb(rdram, addiu(v, 15), alpha);
    }
    system_layer::append_command(rdram, 0x04300040, lo32(base));
    system_layer::append_command(rdram, 0xBF000000, 0x00000A14);
    system_layer::append_command(rdram, 0xBF000000, 0x02141E00);
    sw(rdram, g(guest_globals::kVertexCursor), addiu(base, 64));
    sw(rdram, g(guest_globals::kVertexCount), addiu(lw(rdram, g(guest_globals::kVertexCount)), 4));
}

}  // namespace gameplay::record
