// Material of a walked block (the colour combiner, switched only when needed, and the tile with its
// palette) and the queues of the special values 18, 45 and 63 for the late-cell and inset passes.
#include "generated/gameplay_objects/objects_kit.h"
#include "generated/gameplay_objects/point_sets.h"

using namespace gameplay;
using namespace gameplay::points;

namespace {

void block_material_append(uint8_t* rdram, uint32_t w0, uint32_t w1) {
    const int64_t head = lw(rdram, g(kDisplayListHead));
    sw(rdram, g(kDisplayListHead), addiu(head, 8));
    sw(rdram, head, sx32(w0));
    sw(rdram, addiu(head, 4), sx32(w1));
}

void copy_corner(uint8_t* rdram, int64_t to, const Triple& from) {
    sh(rdram, addiu(to, 0), lh(rdram, g(from.x)));
    sh(rdram, addiu(to, 2), lh(rdram, g(from.y)));
    sh(rdram, addiu(to, 4), lh(rdram, g(from.z)));
}

// Ring order of the queued corners.
constexpr Triple kTopRing[4] = {kTop00, kTop01, kTop11, kTop10};
constexpr Triple kBottomRing[4] = {kBottom00, kBottom01, kBottom11, kBottom10};

}  // namespace

// Switches to the modulating or the decal combiner when bit 0x40 of a0 disagrees with the mode.
void func_8009E314(uint8_t* rdram, recomp_context* ctx) {
    const int64_t flags = ctx->gpr[reg::a0];
    if (!(flags & 0x40) && lbu(rdram, g(kCombineState)) == 1) {
        sb(rdram, g(kCombineState), 0);
        block_material_append(rdram, 0xE7000000, 0);
        block_material_append(rdram, 0xFC121824, 0xFF33FFFF);
    }
    if ((flags & 0x40) && lbu(rdram, g(kCombineState)) == 0) {
        sb(rdram, g(kCombineState), 1);
        block_material_append(rdram, 0xE7000000, 0);
        block_material_append(rdram, 0xFCFFFFFF, 0xFFFCF279);
    }
}

// Tile sync and tile 0 with the block's palette: 10, 9 or 8 by marks 0x80 and 0x20, else the kind's.
void func_8009E214(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    const int64_t flags = lhu(rdram, g(kCellFlags));
    int64_t palette;
    if (flags & 0x80) {
        palette = (flags & 0x20) ? 9 : 10;
    } else if (flags & 0x20) {
        palette = 8;
    } else {
        palette = lbu(rdram, addiu(kind_record(rdram, lh(rdram, g(kCellKind))), 8)) & 15;
    }
    block_material_append(rdram, 0xE8000000, 0);
    block_material_append(rdram, 0xF5402000, static_cast<uint32_t>(palette << 20));
}

// Queues the block (value 18) on the late-cell list; the 65th of a frame is dropped, as the game does.
void func_80097B74(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    const int64_t count = lbu(rdram, g(kLateCellCount));
    if (count == 64) {
        return;
    }
    sb(rdram, g(kLateCellCount), count + 1);
    const int64_t entry = addu(g(kLateCellList), 56 * count);
    for (int k = 0; k < 4; ++k) {
        copy_corner(rdram, addiu(entry, static_cast<int16_t>(6 * k)), kTopRing[k]);
        copy_corner(rdram, addiu(entry, static_cast<int16_t>(24 + 6 * k)), kBottomRing[k]);
    }
    sh(rdram, addiu(entry, 48), lhu(rdram, g(kCellFlags)));
    sw(rdram, addiu(entry, 52), lw(rdram, g(kGraphicsPtr)));
}

// Queues the block (value 45) as a pyramid: the top corners collapsed to their mean for the queue.
void func_8009E3E4(uint8_t* rdram, recomp_context* ctx) {
    static constexpr Triple kScratch[4] = {{0x8015F892, 0x8015F8A2, 0x8015FA06},
                                           {0x8015F896, 0x8015F96A, 0x8015FA0A},
                                           {0x8015F89A, 0x8015F970, 0x8015FB32},
                                           {0x8015F89E, 0x8015FA02, 0x8015FB42}};
    auto copy = [&](const Triple& to, const Triple& from) {
        sh(rdram, g(to.x), lh(rdram, g(from.x)));
        sh(rdram, g(to.y), lh(rdram, g(from.y)));
        sh(rdram, g(to.z), lh(rdram, g(from.z)));
    };
    for (int k = 0; k < 4; ++k) copy(kScratch[k], kTopRing[k]);
    for (const auto member : {&Triple::x, &Triple::y, &Triple::z}) {
        int64_t sum = 0;
        for (const Triple& t : kTopRing) sum += lh(rdram, g(t.*member));
        for (const Triple& t : kTopRing) sh(rdram, g(t.*member), sum >> 2);
    }
    sh(rdram, g(kCellFlags), 0x0F);
    call(rdram, ctx, func_80097B74);
    for (int k = 0; k < 4; ++k) copy(kTopRing[k], kScratch[k]);
}

// Queues the block (value 63) on the inset list with its top corners moved halfway to the centre;
// the 9th of a frame is dropped, as the game does.
void func_80097848(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    const int64_t count = lbu(rdram, g(kInsetCount));
    if (count == 8) {
        return;
    }
    sb(rdram, g(kInsetCount), count + 1);
    const int64_t entry = addu(g(kInsetList), 84 * count);
    for (int c = 0; c < 3; ++c) {
        const auto member = c == 0 ? &Triple::x : c == 1 ? &Triple::y : &Triple::z;
        int64_t sum = 0;
        for (const Triple& t : kTopRing) sum += lh(rdram, g(t.*member));
        const int64_t centre = h16(div32(sum, 4).lo);
        for (int k = 0; k < 4; ++k) {
            sh(rdram, addiu(entry, static_cast<int16_t>(6 * k + 2 * c)), (lh(rdram, g(kTopRing[k].*member)) + centre) >> 1);
        }
    }
    for (int k = 0; k < 4; ++k) copy_corner(rdram, addiu(entry, static_cast<int16_t>(24 + 6 * k)), kBottomRing[k]);
    static constexpr int16_t kTexture[16] = {4, 4, 28, 4, 28, 28, 4, 28, 0, 0, 34, 0, 34, 34, 0, 34};
    for (int k = 0; k < 16; ++k) sh(rdram, addiu(entry, static_cast<int16_t>(48 + 2 * k)), kTexture[k]);
    sw(rdram, addiu(entry, 80), lw(rdram, g(kGraphicsPtr)));
}
