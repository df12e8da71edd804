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
constexpr int16_t kGlowOff = 4724;    // byte: nothing drawn while set
constexpr int16_t kCornerLayer = 9192;
constexpr uint32_t kNormalHeights[8] = {0x8015F7EA, 0x8015F7EE, 0x8015F7F2, 0x8015F7F6,
                                        0x8015F822, 0x8015F826, 0x8015F82A, 0x8015F82E};
constexpr uint32_t kBoxTriangles[8] = {0x00000A32, 0x05322800, 0x02141E46, 0x07463C14,
                                       0x010A143C, 0x063C320A, 0x0428461E, 0x031E0028};

// Writes the upper corners as four vertices at `at` with alpha `alpha`.
void corner_vertices(uint8_t* rdram, int64_t at, int64_t alpha) {
    for (int k = 0; k < 4; ++k) {
        const points::Triple& c = kUpperCorners[k];
        put_vertex(rdram, addiu(at, static_cast<int16_t>(16 * k)), lh(rdram, g(c.x)), lh(rdram, g(c.y)), lh(rdram, g(c.z)),
                   0, 0, 255, 255, 255, alpha);
    }
}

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
    if (lbu(rdram, addiu(current_record(rdram), kGlowOff)) != 0) {
        return;
    }
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xFCFFFFFF, 0xFFFE793C);
    append_command(rdram, 0xB900031D, 0x005049D8);
    append_command(rdram, 0xB6000000, 0x001F3205);
    append_command(rdram, 0xB7000000, 0x00002205);
    append_command(rdram, 0xBA000602, 0x00000080);
    call(rdram, ctx, func_80097CEC, 0, lh(rdram, addiu(current_record(rdram), kCornerLayer)));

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
    for (int k = 0; k < 16; ++k) {
        append_command(rdram, 0xE7000000, 0);
        append_command(rdram, 0xBA000602, 0);
    }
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
    if (call(rdram, ctx, func_80098D8C, sll(x, 8), sll(y, 8), 0) != 0) {
        return;
    }
    corners_to_surface(rdram);
    int64_t n = 0;
    for (const uint32_t a : kNormalHeights) {
        n = addu(n, lh(rdram, g(a)));
    }
    int64_t alpha = h16(div32(mult(n, glow).lo, 1785).lo);
    alpha = alpha >= 256 ? 255 : (alpha < 0 ? 0 : alpha);
    const int64_t base = vertex_cursor(rdram);
    corner_vertices(rdram, base, alpha);
    if (call(rdram, ctx, func_80098D8C, sll(x, 8), sll(y, 8), h16(sll(glow, 4))) != 0) {
        return;
    }
    corners_to_surface(rdram);
    corner_vertices(rdram, addiu(base, 64), 0);
    append_command(rdram, 0x04700080, lo32(vertex_cursor(rdram)));
    for (const uint32_t w1 : kBoxTriangles) {
        append_command(rdram, 0xBF000000, w1);
    }
    advance_vertices(rdram, 8);
}
