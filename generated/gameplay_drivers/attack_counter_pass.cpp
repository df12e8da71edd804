// The attack counter's drawing pass of two-player games: the column of unit icons in the
// counter's own perspective, with the stars of the largest units and the flashes of launched
// ones; the pass also applies one player's charge per frame and advances a running release.
#include "generated/gameplay_drivers/attack_counter.h"
#include "generated/system_layer/system_layer.h"

using namespace gameplay;
using namespace gameplay::record;
using namespace gameplay::attack;
using system_layer::append_command;

namespace {

constexpr uint32_t kOwnerColours = 0x800E9468;   // RGB of player 1's units, then player 2's
constexpr uint32_t kUnitTextures = 0x801380B0;   // 4 words
constexpr uint32_t kStarFrames = 0x80138824;     // word: 384 bytes a frame
constexpr uint32_t kStarSequence = 0x800E9568;   // s8 per half-step
constexpr uint32_t kFlashTexture = 0x8013448C;

// The 32 x 32 IA8 block load into tile 0, with the load and render tile words given.
void attack_counter_pass_load_texture(uint8_t* rdram, int64_t texture, uint32_t load_tile, uint32_t render_tile) {
    append_command(rdram, 0xFD700000, lo32(texture));
    append_command(rdram, 0xF5700000, load_tile);
    append_command(rdram, 0xE6000000, 0);
    append_command(rdram, 0xF3000000, 0x071FF200);
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xF5680800, render_tile);
    append_command(rdram, 0xF2000000, 0x0007C07C);
}

void translucent_shade(uint8_t* rdram) {
    append_command(rdram, 0xFC121824, 0xFF33FFFF);
    append_command(rdram, 0xB900031D, 0x00504240);
    append_command(rdram, 0xB6000000, 0x001F3205);
    append_command(rdram, 0xB7000000, 0x00000004);
}

int64_t attack_counter_pass_fade(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kPlayFadeLevel)); }

}  // namespace

// The counter pass: its projection, one player's charge (while no release runs), the units, the
// release countdown and the flashes.
void func_800CB070(uint8_t* rdram, recomp_context* ctx) {
    append_command(rdram, 0x06000000, 0x010000D8);
    append_command(rdram, 0x01030040, 0x0015F978);
    append_command(rdram, 0x01020040, 0x0015F9B8);
    append_command(rdram, 0xBC00000E, lhu(rdram, g(0x8015F9F8)));
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xBA000E02, 0);
    append_command(rdram, 0xED000000, 0x005003C0);
    if (lhu(rdram, g(kReleaseState)) == 0) {
        const int64_t i = lhu(rdram, g(kChargeTurn));
        const int64_t charge = addu(g(guest_globals::kAttackCharge), sll(i, 1));
        call(rdram, ctx, func_800C96C0, addiu(i, 1), lhu(rdram, charge));
        sh(rdram, charge, 0);
        sh(rdram, g(kChargeTurn), subu(1, i));
    }
    call(rdram, ctx, func_800CA148);
    call(rdram, ctx, func_800CA404);
    call(rdram, ctx, func_800CAE1C);
}

// Draws every active unit in its owner's colour, with the star of the largest units.
void func_800CA148(uint8_t* rdram, recomp_context* ctx) {
    translucent_shade(rdram);
    for (int16_t i = 0; i < kUnitCount; ++i) {
        if ((lbu(rdram, unit(i, kUnitFlags)) & 0x01) == 0) {
            continue;
        }
        const int64_t colour = addu(g(kOwnerColours), mult(addiu(lbu(rdram, unit(i, kUnitOwner)), -1), 3).lo);
        const int64_t type = lbu(rdram, unit(i, kUnitType));
        attack_counter_pass_load_texture(rdram, lw(rdram, addu(g(kUnitTextures), sll(type, 2))), 0x07094250, 0x00094250);
        call_with_stack(rdram, ctx, func_800C988C,
                        {lh(rdram, unit(i, kUnitY)), lbu(rdram, colour), lbu(rdram, addiu(colour, 1)), lbu(rdram, addiu(colour, 2))},
                        {255});
        if (type == 3) {
            call(rdram, ctx, func_800C9B2C, unit(i, 0));
        }
    }
}

// One unit icon, 32 x 32 around (0, a0), coloured (a1, a2, a3) with alpha (stack word 1) scaled by
// the interface fade.
void func_800C988C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t y = arg16(ctx, 0);
    const int64_t alpha = div32(mult(stack_word(rdram, ctx, 1) & 0xFF, attack_counter_pass_fade(rdram)).lo, 255).lo;
    const QuadCorner corners[4] = {
        {-16, y - 16, 0, 0, 1984}, {16, y - 16, 0, 1984, 1984}, {16, y + 16, 0, 1984, 0}, {-16, y + 16, 0, 0, 0}};
    emit_quad(rdram, corners, alpha, ctx->gpr[reg::a1] & 0xFF, ctx->gpr[reg::a2] & 0xFF, ctx->gpr[reg::a3] & 0xFF);
}

// The star of largest unit a0: its frame from the sequence, a spring wobble of its offsets, and a
// 32 x 11 quad facing away from the owner's side.
void func_800C9B2C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t u = ctx->gpr[reg::a0];
    const int64_t k = lhu(rdram, addiu(u, kStarFrame));
    sh(rdram, addiu(u, kStarFrame), addiu(k, 1));
    const int64_t f = lb(rdram, addu(g(kStarSequence), srl(k, 1)));
    if (f == 0) {
        return;
    }
    if (f < 0) {
        sh(rdram, addiu(u, kStarFrame), 0);
        return;
    }
    append_command(rdram, 0xFD700000, lo32(addu(lw(rdram, g(kStarFrames)), mult(addiu(f, -1), 384).lo)));
    append_command(rdram, 0xF5700000, 0x07094250);
    append_command(rdram, 0xE6000000, 0);
    append_command(rdram, 0xF3000000, 0x070BF200);
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xF5680800, 0x00094250);
    append_command(rdram, 0xF2000000, 0x0007C02C);

    const int64_t x = sra(lh(rdram, addiu(u, kStarOffset)), 8);
    const int64_t y = addu(sra(lh(rdram, addiu(u, kStarOffset + 2)), 8), lh(rdram, addiu(u, kUnitY)));
    for (int16_t axis = 0; axis < 4; axis += 2) {
        const int64_t offset_at = addiu(u, static_cast<int16_t>(kStarOffset + axis));
        const int64_t velocity_at = addiu(u, static_cast<int16_t>(kStarVelocity + axis));
        sh(rdram, offset_at, addu(lh(rdram, offset_at), lh(rdram, velocity_at)));
        const int64_t offset = lh(rdram, offset_at);
        if (offset > 0) {
            sh(rdram, velocity_at, addiu(lh(rdram, velocity_at), -48));
        } else if (offset < 0) {
            sh(rdram, velocity_at, addiu(lh(rdram, velocity_at), 48));
        }
    }
    const int64_t near = lbu(rdram, g(kAttackOwner)) == 1 ? -16 : 16;
    const QuadCorner corners[4] = {{x + near, y - 11, 0, 0, 768},
                                   {x - near, y - 11, 0, 2048, 768},
                                   {x - near, y, 0, 2048, 0},
                                   {x + near, y, 0, 0, 0}};
    emit_quad(rdram, corners, attack_counter_pass_fade(rdram) & 0xFF);
}

// Draws and advances the flashes of launched units.
void func_800CAE1C(uint8_t* rdram, recomp_context* ctx) {
    append_command(rdram, 0xE7000000, 0);
    translucent_shade(rdram);
    append_command(rdram, 0xBA000E02, 0);
    attack_counter_pass_load_texture(rdram, lw(rdram, g(kFlashTexture)), 0x07054150, 0x00054150);
    for (int16_t i = 0; i < 16; ++i) {
        const int64_t e = g(kFlashRing + 12 * static_cast<uint32_t>(i));
        const int64_t timer = lh(rdram, addiu(e, 2));
        if (timer == 0) {
            continue;
        }
        call(rdram, ctx, func_800CABBC, e);
        const int64_t s = lh(rdram, g(guest_globals::kFrameSteps));
        sw(rdram, addiu(e, 4), addu(lw(rdram, addiu(e, 4)), sll(s, 8)));
        const int64_t alpha = subu(lw(rdram, addiu(e, 8)), sll(s, 10));
        sw(rdram, addiu(e, 8), alpha < 0 ? 0 : alpha);
        sh(rdram, addiu(e, 2), timer <= s ? 0 : subu(timer, s));
    }
}

// One flash quad, growing with its size and fading with its alpha.
void func_800CABBC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t e = ctx->gpr[reg::a0];
    const int64_t y = lh(rdram, e);
    const int64_t size = lw(rdram, addiu(e, 4));
    const int64_t w = sra(size, 8) & 0xFF;
    const int64_t h = sra(size, 10) & 0xFF;
    const int64_t a = sra(lw(rdram, addiu(e, 8)), 8) & 0xFF;
    const QuadCorner corners[4] = {{-w, y - h, 0, 0, 0}, {w, y - h, 0, 1984, 0}, {w, y + h, 0, 1984, 1984}, {-w, y + h, 0, 0, 1984}};
    emit_quad(rdram, corners, a);
}
