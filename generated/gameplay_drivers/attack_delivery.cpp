// Delivery of released attack units onto the opponent's field: a single block near the view
// anchor, or a square patch of whole objects copied from the template captured at the start of
// play onto layer 7, each object copied once through a 32 x 32 visited-cell bit set.
#include "generated/gameplay_drivers/attack_counter.h"
#include "generated/gameplay_objects/objects_kit.h"

using namespace gameplay;
using namespace gameplay::record;
using namespace gameplay::attack;

namespace {

constexpr uint32_t kTemplate = 0x80160CB0;     // 32 x 32 s16, index y x 32 + x
constexpr uint32_t kVisitedRows = 0x801614B8;  // 32 words
constexpr uint32_t kColumnBits = 0x80164E60;   // one-bit mask per column
constexpr uint32_t kLinkedRecords = 0x800E4470;
constexpr uint32_t kAttackDeliveryUnitHeights = 0x800E92B4;
constexpr int16_t kAttackDeliveryAnchorX = 0x2B30;
constexpr int16_t kAttackDeliveryAnchorY = 0x2B34;
constexpr int16_t kPatchMark = 452;
constexpr int16_t kAttackDeliveryLinkIndex = 9144;
constexpr int16_t kObjectsReceived = 11398;
constexpr int16_t kProbeKind = 4;
constexpr int16_t kProbeRow = 10;
constexpr int16_t kProbeColumn = 12;
constexpr int16_t kProbeSpare = 14;

int64_t template_cell(const uint8_t* rdram, int64_t x, int64_t y) {
    return lh(rdram, addu(g(kTemplate), sll(addu(sll(y & 31, 5), x & 31), 1)));
}
int64_t attack_delivery_random_below(uint8_t* rdram, recomp_context* ctx, int64_t n) { return call(rdram, ctx, func_80081E90, n); }
int64_t attack_delivery_anchor(const uint8_t* rdram, int16_t field) { return lw(rdram, addiu(current_record(rdram), field)); }

// The near-edge offset of a single block: 4, 5, 10 or 11.
int64_t edge_offset(int64_t a) { return addiu(a, a < 2 ? 4 : 8); }

}  // namespace

// Delivers unit a0 to its owner's opponent: a single block (type 0) or a patch of 4, 8 or 12
// cells (types 1 to 3), with its flash and sound.
void func_800CA710(uint8_t* rdram, recomp_context* ctx) {
    const int64_t u = ctx->gpr[reg::a0];
    const int64_t t = lbu(rdram, addiu(u, kUnitType));
    sh(rdram, addiu(u, kLaunchTimer), 0);
    sb(rdram, addiu(u, kUnitFlags), 0);
    call(rdram, ctx, func_800CAB58,
         subu(lh(rdram, addiu(u, kUnitY)), sra(lh(rdram, addu(g(kAttackDeliveryUnitHeights), sll(t, 1))), 1)));
    call(rdram, ctx, func_800AF09C, subu(3, lbu(rdram, addiu(u, kUnitOwner))));
    int64_t effect;
    if (t == 0) {
        int64_t dx, dy;
        if (attack_delivery_random_below(rdram, ctx, 2) == 0) {
            const int64_t a = attack_delivery_random_below(rdram, ctx, 4);
            const int64_t b = attack_delivery_random_below(rdram, ctx, 8);
            dx = edge_offset(a);
            dy = addiu(b, 4);
        } else {
            const int64_t b = attack_delivery_random_below(rdram, ctx, 8);
            const int64_t a = attack_delivery_random_below(rdram, ctx, 4);
            dx = addiu(b, 4);
            dy = edge_offset(a);
        }
        const int64_t x = addu(attack_delivery_anchor(rdram, kAttackDeliveryAnchorX), dx) & 31;
        const int64_t y = addu(attack_delivery_anchor(rdram, kAttackDeliveryAnchorY), dy) & 31;
        const int64_t h = call(rdram, ctx, func_8008A9C4, x, y);
        call_with_stack(rdram, ctx, func_80093A00, {x, y, h, 0}, {1});
        effect = 53;
    } else {
        const int64_t n = t == 1 ? 12 : (t == 2 ? 8 : 4);
        const int64_t half = sra(n, 1);
        const int64_t size = subu(16, n);
        const int64_t cx = addiu(attack_delivery_anchor(rdram, kAttackDeliveryAnchorX), 7) & 31;
        const int64_t cy = addiu(attack_delivery_anchor(rdram, kAttackDeliveryAnchorY), 7) & 31;
        const int64_t rx = attack_delivery_random_below(rdram, ctx, n);
        const int64_t ry = attack_delivery_random_below(rdram, ctx, n);
        call(rdram, ctx, func_800CB7E8, subu(addu(cx, rx), half), subu(addu(cy, ry), half), size, size);
        effect = 54;
    }
    call(rdram, ctx, func_800AF294);
    objects::play_effect(rdram, ctx, effect);
}

// Copies a w x h patch of the template, from a random corner, centred on (a0, a1) onto layer 7
// of the current field: each source object once, where all its cells are free, with a timer
// growing along the patch.
void func_800CB7E8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t w = arg16(ctx, 2);
    const int64_t h = arg16(ctx, 3);
    const int64_t x = subu(arg16(ctx, 0), div32(w, 2).lo);
    const int64_t y = subu(arg16(ctx, 1), div32(h, 2).lo);
    sh(rdram, addiu(current_record(rdram), kPatchMark), 1);
    const int64_t sx0 = attack_delivery_random_below(rdram, ctx, 32);
    const int64_t sy0 = attack_delivery_random_below(rdram, ctx, 32);
    objects::LocalRecord probe(rdram, ctx);
    for (int64_t i = 0; i < w; ++i) {
        for (int64_t j = 0; j < h; ++j) {
            const int64_t sx = addu(sx0, i) & 31;
            const int64_t sy = addu(sy0, j) & 31;
            if (template_cell(rdram, sx, sy) == 0) {
                call(rdram, ctx, func_800CB56C, sx, sy);
            }
            if (call(rdram, ctx, func_800CB5BC, sx, sy) != 0) {
                continue;
            }
            sh(rdram, addiu(probe.address(), kProbeRow), -1);
            call(rdram, ctx, func_800CB438, probe.address(), sx, sy);
            const int64_t r = lh(rdram, addiu(probe.address(), kProbeRow));
            if (r < 0) {
                continue;  // a template value that no mask element explains: nothing to copy
            }
            const int64_t c = lh(rdram, addiu(probe.address(), kProbeColumn));
            const int64_t o = kind_record(rdram, lh(rdram, addiu(probe.address(), kProbeKind)));
            call(rdram, ctx, func_800CB618, o, subu(sx, r), subu(sy, c));
            const int64_t dx = subu(addu(x, i), r);
            const int64_t dy = subu(addu(y, j), c);
            if (call(rdram, ctx, func_80092A14, o, dx, dy, 7) < lh(rdram, addiu(o, 4))) {
                continue;
            }
            call(rdram, ctx, func_8008D62C, o, dx, dy, 7);
            call_with_stack(rdram, ctx, func_80093C08, {o, dx, dy, 7}, {0x428, addu(mult(i, 10).lo, mult(j, 10).lo), 0, 0});
            const int64_t linked =
                lw(rdram, addu(g(kLinkedRecords), sll(lh(rdram, addiu(current_record(rdram), kAttackDeliveryLinkIndex)), 2)));
            sh(rdram, addiu(linked, kObjectsReceived), addiu(lh(rdram, addiu(linked, kObjectsReceived)), 1));
        }
    }
    call(rdram, ctx, func_800CB538);
    sh(rdram, addiu(current_record(rdram), kPatchMark), 1);
}

// Captures the template: the layer-1 cells of kinds 32 to 38, 0 elsewhere.
void func_800CB6F4(uint8_t* rdram, recomp_context* ctx) {
    for (int64_t x = 0; x < 32; ++x) {
        for (int64_t y = 0; y < 32; ++y) {
            const int64_t v = call(rdram, ctx, func_8008A7A0, x, y, 1);
            const int64_t k = call(rdram, ctx, func_8008A7EC, x, y, 1);
            sh(rdram, addu(g(kTemplate), sll(addu(sll(y, 5), x), 1)), k >= 32 && k <= 38 ? v : 0);
        }
    }
    call(rdram, ctx, func_800CB538);
}

// Fills probe a0 with the kind of the template value at (a1, a2) and the mask element it is.
void func_800CB438(uint8_t* rdram, recomp_context* ctx) {
    const int64_t probe = ctx->gpr[reg::a0];
    const int64_t v = template_cell(rdram, ctx->gpr[reg::a1], ctx->gpr[reg::a2]);
    const int64_t k = div32(v, 9).lo;
    const int64_t o = lw(rdram, addu(g(guest_globals::kObjectTable), sll(k, 2)));
    const int64_t base = lh(rdram, o);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (addiu(addu(mask_entry(rdram, o, r, c), base), -1) == v) {
                sh(rdram, addiu(probe, kProbeRow), r);
                sh(rdram, addiu(probe, kProbeColumn), c);
            }
        }
    }
    sh(rdram, addiu(probe, kProbeSpare), 0);
    sh(rdram, addiu(probe, kProbeKind), k);
}

// Clears the visited-cell set.
void func_800CB538(uint8_t* rdram, recomp_context*) {
    for (int16_t y = 0; y < 32; ++y) {
        sw(rdram, g(kVisitedRows + 4 * static_cast<uint32_t>(y)), 0);
    }
}

// Marks (a0, a1) visited.
void func_800CB56C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t row = addu(g(kVisitedRows), sll(ctx->gpr[reg::a1] & 31, 2));
    sw(rdram, row, lw(rdram, row) | lw(rdram, addu(g(kColumnBits), sll(ctx->gpr[reg::a0] & 31, 2))));
}

// v0 = 1 when (a0, a1) is marked visited.
void func_800CB5BC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t row = lw(rdram, addu(g(kVisitedRows), sll(ctx->gpr[reg::a1] & 31, 2)));
    set_v0(ctx, (row & lw(rdram, addu(g(kColumnBits), sll(ctx->gpr[reg::a0] & 31, 2)))) != 0 ? 1 : 0);
}

// Marks every cell of object a0's mask placed at (a1, a2).
void func_800CB618(uint8_t* rdram, recomp_context* ctx) {
    const int64_t o = ctx->gpr[reg::a0];
    const int64_t x = ctx->gpr[reg::a1];
    const int64_t y = ctx->gpr[reg::a2];
    for_each_mask_cell(rdram, o, x, y, [&](int64_t, int64_t cx, int64_t cy) { call(rdram, ctx, func_800CB56C, cx, cy); });
}
