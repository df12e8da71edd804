// The column glow: per-player tables of one intensity byte per field column, and the pass that
// draws a translucent box of light over each glowing empty column and lets it decay.
#include "generated/drawing_passes/pass_kit.h"
#include "runtime/fatal.h"

using namespace gameplay;
using namespace gameplay::passes;

namespace {

constexpr int16_t kLitX = 1664;       // 64 bytes
constexpr int16_t kLitY = 1728;       // 64 bytes
constexpr int16_t kLitCount = 1792;   // byte
constexpr int16_t kColumnGlowGlowOff = 4724;    // byte: nothing drawn while set
constexpr int16_t kColumnGlowCornerLayer = 9192;

}  // namespace

// Clears the current player's glow table.
void func_800BE110(uint8_t* rdram, recomp_context*) {
    const int64_t table = glow_table(rdram);
    for (int16_t k = 0; k < 1024; ++k) {
        sb(rdram, addiu(table, k), 0);
    }
}

// The glow pass of the current player: lights the listed cells, draws and decays the glow of
// every empty column, holds columns of height 1 at full glow.
void func_800BE974(uint8_t* rdram, recomp_context* ctx) {
    sw(rdram, g(guest_globals::kVertexCount), 0);
    if (lbu(rdram, addiu(current_record(rdram), kColumnGlowGlowOff)) != 0) {
        return;
    }
    begin_translucent_pass(rdram, 0x00002205);
    call(rdram, ctx, func_80097CEC, 0, lh(rdram, addiu(current_record(rdram), kColumnGlowCornerLayer)));

    const int64_t table = glow_table(rdram);
    for (int64_t i = 0; i < lbu(rdram, addiu(current_record(rdram), kLitCount)); ++i) {
        const int64_t record = current_record(rdram);
        const int64_t x = lbu(rdram, addu(addiu(record, kLitX), i));
        const int64_t y = lbu(rdram, addu(addiu(record, kLitY), i));
        const int64_t index = addu(sll(y, 5), x);
        // Listed cells come unmasked; one past the table would write into unrelated data.
        if (index >= 1024) {
            fatal_unsupported("func_800BE974", static_cast<uint32_t>(index), 0x800BE974, "glow-cell-outside-table");
        }
        sb(rdram, addu(table, index), 255);
    }

    const int64_t heights = height_grid(rdram);
    for (int16_t y = 0; y < 32; ++y) {
        for (int16_t x = 0; x < 32; ++x) {
            const int16_t index = static_cast<int16_t>(32 * y + x);
            const int64_t h = lbu(rdram, addiu(heights, index)) & 15;
            const int64_t glow = lbu(rdram, addiu(table, index));
            if (h == 0 && glow != 0) {
                call(rdram, ctx, func_800BE160, x, y, glow);
                const int64_t step = lh(rdram, g(guest_globals::kFrameSteps));
                sb(rdram, addiu(table, index), step < glow ? subu(glow, step) : 0);
            }
            if (h == 1) {
                sb(rdram, addiu(table, index), 255);
            }
        }
    }
    end_translucent_pass(rdram);
}

// The glow box over column (a0, a1) at intensity a2: four walls from the surface up to 16 x
// intensity, fading out upwards.
void func_800BE160(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = ctx->gpr[reg::a0];
    const int64_t y = ctx->gpr[reg::a1];
    const int64_t glow = ctx->gpr[reg::a2] & 0xFF;
    if (cell_value(rdram, x, y, 0) == 0) {
        return;
    }
    draw_shaft(rdram, ctx, x, y, h16(sll(glow, 4)), {255, 255, 255}, {255, 255, 255},
               [glow](int64_t sum) { return shaft_alpha(sum, glow, 1785); });
}
