// Full-screen pictures: a 320 x 240 RGBA picture copied over the screen, the same picture tinted,
// and the half-resolution transition picture doubled and tinted. Each carries its own render
// state and appends straight to the frame's display list.
#include "generated/guest_globals.h"
#include "generated/text_and_menus/display_list.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using text_menus::append;

namespace {

const int64_t kPicturesHead = guest_addr(guest_globals::kDisplayListHead);

// Rows 5-14 of the copy routine's opening block, shared by all three.
void common_modes(uint8_t* rdram) {
    static constexpr uint32_t kModes[10][2] = {
        {0xF9000000, 0x00000000}, {0xBB000001, 0x80008000}, {0xB9000002, 0x00000000}, {0xBA001301, 0x00000000},
        {0xBA000C02, 0x00000000}, {0xBA000903, 0x00000C00}, {0xBA001102, 0x00000000}, {0xBA001001, 0x00000000},
        {0xBA000E02, 0x00000000}, {0xB6000000, 0x001F3205},
    };
    for (const auto& c : kModes) append(rdram, kPicturesHead, c[0], c[1]);
}

void tinted_opening(uint8_t* rdram, int64_t red, int64_t green, int64_t blue, int64_t alpha) {
    append(rdram, kPicturesHead, 0xE7000000, 0);
    append(rdram, kPicturesHead, 0xBA001402, 0);
    append(rdram, kPicturesHead, 0xFC11FE23, 0xFFFFF7FB);
    append(rdram, kPicturesHead, 0xFA000000,
           (lo32(red) & 0xFF) << 24 | (lo32(green) & 0xFF) << 16 | (lo32(blue) & 0xFF) << 8 | (lo32(alpha) & 0xFF));
    append(rdram, kPicturesHead, 0xB900031D, alpha == 255 ? 0x0F0A4000 : 0x00504240);
    common_modes(rdram);
}

struct Grid {
    uint32_t image_w0;
    uint32_t tile_w0;  // set tile 7 / set tile 0
    int tile_w, tile_h;
    int cols, rows;
    int screen_w, screen_h;
    uint32_t shifted_size;  // the second tile size
    uint32_t steps;
};

void draw_tiles(uint8_t* rdram, int64_t picture, const Grid& g) {
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.cols; ++c) {
            const uint32_t s = static_cast<uint32_t>(c * g.tile_w), t = static_cast<uint32_t>(r * g.tile_h);
            const uint32_t x = static_cast<uint32_t>(c * g.screen_w), y = static_cast<uint32_t>(r * g.screen_h);
            const uint32_t ul = (s * 4) << 12 | (t * 4);
            const uint32_t lr = ((s + g.tile_w - 1) * 4) << 12 | ((t + g.tile_h - 1) * 4);
            append(rdram, kPicturesHead, g.image_w0, lo32(picture));
            append(rdram, kPicturesHead, g.tile_w0, 0x07080200);
            append(rdram, kPicturesHead, 0xE6000000, 0);
            append(rdram, kPicturesHead, 0xF4000000 | ul, 0x07000000 | lr);
            append(rdram, kPicturesHead, 0xE7000000, 0);
            append(rdram, kPicturesHead, g.tile_w0, 0x00080200);
            append(rdram, kPicturesHead, 0xF2000000 | ul, lr);
            append(rdram, kPicturesHead, 0xF2000000, g.shifted_size);
            append(rdram, kPicturesHead, 0xE4000000 | ((x + g.screen_w) * 4 - 1) << 12 | ((y + g.screen_h) * 4 - 1), (x * 4) << 12 | (y * 4));
            append(rdram, kPicturesHead, 0xB4000000, 0);
            append(rdram, kPicturesHead, 0xB3000000, g.steps);
        }
    }
}

void closing(uint8_t* rdram, bool copy_mode) {
    append(rdram, kPicturesHead, 0xE7000000, 0);
    if (copy_mode) append(rdram, kPicturesHead, 0xBA001402, 0);
    append(rdram, kPicturesHead, 0xFCFFFFFF, 0xFFFE793C);
    append(rdram, kPicturesHead, 0xB900031D, 0x0F0A4000);
    append(rdram, kPicturesHead, 0xBA001301, 0x00080000);
}

constexpr Grid kRgbaGrid{0xFD10013F, 0xF5102000, 64, 30, 5, 8, 64, 30, 0x007E03A0, 0x04000400};

}  // namespace

// Copies the picture at a0 over the whole screen in copy mode.
void func_80039854(uint8_t* rdram, recomp_context* ctx) {
    const int64_t picture = ctx->gpr[a0];
    append(rdram, kPicturesHead, 0xE7000000, 0);
    append(rdram, kPicturesHead, 0xBA001402, 0x00200000);
    append(rdram, kPicturesHead, 0xFCFFFFFF, 0xFFFCF87C);
    append(rdram, kPicturesHead, 0xB900031D, 0);
    common_modes(rdram);
    append(rdram, kPicturesHead, 0xF5104000, 0x00080200);
    Grid g = kRgbaGrid;
    g.steps = 0x10000400;
    draw_tiles(rdram, picture, g);
    closing(rdram, true);
}

// The picture at a0 tinted by a1, a2, a3 and the alpha at stack 0x10; alpha 0 draws nothing.
void func_8003A900(uint8_t* rdram, recomp_context* ctx) {
    const int64_t picture = ctx->gpr[a0];
    const int64_t red = ctx->gpr[a1], green = ctx->gpr[a2], blue = ctx->gpr[a3];
    const int64_t alpha = text_menus::stack_arg(rdram, ctx, 0x10);
    if (alpha == 0) return;
    tinted_opening(rdram, red, green, blue, alpha);
    append(rdram, kPicturesHead, 0xF5104000, 0x00080200);
    draw_tiles(rdram, picture, kRgbaGrid);
    closing(rdram, false);
}

// The transition picture doubled, tinted by a0-a3 (alpha in a3); alpha 0 draws nothing.
void func_8003A06C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t red = ctx->gpr[a0], green = ctx->gpr[a1], blue = ctx->gpr[a2], alpha = ctx->gpr[a3];
    if (alpha == 0) return;
    const int64_t picture = lw(rdram, guest_addr(guest_globals::kFrontAssets));
    tinted_opening(rdram, red, green, blue, alpha);
    append(rdram, kPicturesHead, 0xF5682000, 0x00080200);
    draw_tiles(rdram, picture, Grid{0xFD68009F, 0xF5680800, 32, 60, 5, 2, 64, 120, 0x003E0760, 0x02000200});
    closing(rdram, false);
}
