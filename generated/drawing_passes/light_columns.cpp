// Light columns: a ring of 36 coloured shafts per player standing on field cells, lasting ones
// shown over empty columns and fading ones shrinking with their life, and the pass that draws
// them.
#include "generated/drawing_passes/pass_kit.h"

using namespace gameplay;
using namespace gameplay::passes;

namespace {

constexpr int16_t kLightColumnsRing = 117;        // 36 x 7 bytes
constexpr int16_t kLightColumnsRingNext = 369;    // byte
constexpr int16_t kLightColumnsCornerLayer = 9192;
constexpr int16_t kLightColumnsEntrySize = 7;
constexpr uint32_t kLightColumnsBackdropColours = 0x800E9150;
constexpr uint32_t kLightColumnsPlayerSetting = 0x80113322;

// A ring entry.
constexpr int16_t kLightColumnsColumn = 0;
constexpr int16_t kLightColumnsRow = 1;
constexpr int16_t kLightColumnsLife = 2;
constexpr int16_t kLightColumnsColour = 3;
constexpr int16_t kLightColumnsMode = 6;

int64_t light_columns_entry(const uint8_t* rdram, int16_t i) {
    return addiu(current_record(rdram), static_cast<int16_t>(kLightColumnsRing + kLightColumnsEntrySize * i));
}

}  // namespace

// Empties the current player's light-column ring.
void func_800BF7CC(uint8_t* rdram, recomp_context*) {
    for (int16_t i = 0; i < 36; ++i) {
        sb(rdram, addiu(light_columns_entry(rdram, i), kLightColumnsLife), 0);
    }
    sb(rdram, addiu(current_record(rdram), kLightColumnsRingNext), 0);
}

// Adds a light column at (a0, a1) coloured (a2, a3, stack word 1) in mode stack word 2,
// overwriting the oldest entry of the ring.
void func_800BF80C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    const int64_t n = lbu(rdram, addiu(record, kLightColumnsRingNext));
    const int64_t next = addiu(n, 1) & 0xFF;
    sb(rdram, addiu(record, kLightColumnsRingNext), next > 35 ? 0 : next);
    const int64_t e = addu(addiu(record, kLightColumnsRing), mult(n, kLightColumnsEntrySize).lo);
    sb(rdram, addiu(e, kLightColumnsColumn), ctx->gpr[reg::a0] & 31);
    sb(rdram, addiu(e, kLightColumnsRow), ctx->gpr[reg::a1] & 31);
    sb(rdram, addiu(e, kLightColumnsLife), 255);
    sb(rdram, addiu(e, kLightColumnsColour), ctx->gpr[reg::a2]);
    sb(rdram, addiu(e, kLightColumnsColour + 1), ctx->gpr[reg::a3]);
    sb(rdram, addiu(e, kLightColumnsColour + 2), stack_word(rdram, ctx, 1));
    sb(rdram, addiu(e, kLightColumnsMode), stack_word(rdram, ctx, 2));
}

// Adds a lasting light column at (a0, a1) in the round's backdrop colour, lightened halfway to
// white.
void func_800BEC50(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = ctx->gpr[reg::a0] & 31;
    const int64_t y = ctx->gpr[reg::a1] & 31;
    int64_t c = div32(lh(rdram, g(guest_globals::kRoundLevel)), 5).lo & 0xFF;
    // The setting byte compares signed here: a negative one makes this colour and the opponent's
    // backdrop colour disagree.
    if (c >= lb(rdram, g(kLightColumnsPlayerSetting))) {
        c = addiu(c, 1) & 0xFF;
    }
    const int64_t triple = addu(g(kLightColumnsBackdropColours), mult(divu(c, 7).hi, 3).lo);
    int64_t rgb[3];
    for (int k = 0; k < 3; ++k) {
        const int64_t v = lbu(rdram, addiu(triple, static_cast<int16_t>(k)));
        rgb[k] = addu(v, sra(subu(255, v), 1)) & 0xFF;
    }
    call_with_stack(rdram, ctx, func_800BF80C, {x, y, rgb[0], rgb[1]}, {rgb[2], 0});
}

// The light-column pass of the current player: draws every live entry, then ages the fading ones.
void func_800BF8B0(uint8_t* rdram, recomp_context* ctx) {
    begin_translucent_pass(rdram, 0x00000205);
    call(rdram, ctx, func_80097CEC, 0, lh(rdram, addiu(current_record(rdram), kLightColumnsCornerLayer)));
    for (int16_t i = 0; i < 36; ++i) {
        const int64_t e = light_columns_entry(rdram, i);
        if (lbu(rdram, addiu(e, kLightColumnsLife)) != 0) {
            call(rdram, ctx, func_800BEED4, e);
        }
        if (lbu(rdram, addiu(e, kLightColumnsMode)) != 0) {
            const int64_t life = lbu(rdram, addiu(e, kLightColumnsLife));
            const int64_t loss = sll(lh(rdram, g(guest_globals::kFrameSteps)), 2);
            sb(rdram, addiu(e, kLightColumnsLife), life < loss ? 0 : subu(life, loss));
        }
    }
    end_translucent_pass(rdram);
}

// Draws the light column of entry a0: lasting ones only over an empty column, at half alpha and
// half height.
void func_800BEED4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t e = ctx->gpr[reg::a0];
    const int64_t column = lbu(rdram, addiu(e, kLightColumnsColumn));
    const int64_t row = lbu(rdram, addiu(e, kLightColumnsRow));
    const bool fading = lbu(rdram, addiu(e, kLightColumnsMode)) != 0;
    if (!fading && (lbu(rdram, addu(height_grid(rdram), addu(sll(row, 5), column))) & 15) != 0) {
        return;
    }
    const int64_t life = lbu(rdram, addiu(e, kLightColumnsLife));
    const Rgb foot = {lbu(rdram, addiu(e, kLightColumnsColour)), lbu(rdram, addiu(e, kLightColumnsColour + 1)), lbu(rdram, addiu(e, kLightColumnsColour + 2))};
    const Rgb top = {sra(subu(255, foot.r), 1), sra(subu(255, foot.g), 1), sra(subu(255, foot.b), 1)};
    draw_shaft(rdram, ctx, lb(rdram, addiu(e, kLightColumnsColumn)), lb(rdram, addiu(e, kLightColumnsRow)), sll(life, fading ? 4 : 3), foot, top,
               [life, fading](int64_t sum) {
                   const int64_t a = shaft_alpha(sum, life, 1020);
                   return fading ? a : sra(a, 1);
               });
}
