// Image drawing: a whole image, a sub-rectangle, and a sub-rectangle scaled by a texel step. Each
// turns the image into texture loads and texture rectangles, tints it through the combiner, and
// leaves out mode and colour commands that the previous image already set.
#include "generated/guest_globals.h"
#include "generated/text_and_menus/display_list.h"
#include "port/guest_hooks.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using text_menus::append;
using text_menus::stack_arg;

namespace {

constexpr uint32_t kFormatCache = guest_globals::kImageFormatCache;
constexpr uint32_t kStripBudget = guest_globals::kImageStripBudget;
constexpr uint32_t kColourCache = guest_globals::kImageColourCache;

struct Tint {
    int64_t red, green, blue, alpha;
};

// Positions and tile coordinates are 12-bit fields: they wrap modulo 1024 pixels, nothing is
// clipped.
constexpr uint32_t images_field(int64_t v) { return lo32(v) & 0xFFF; }

// Step 6: the texture-lookup mode and strip budget of a new format. False for a format above 3.
bool select_format(uint8_t* rdram, int64_t head, int64_t format) {
    if (format == lh(rdram, guest_addr(kFormatCache))) return true;
    switch (format) {
        case 0:
        case 2:
            sw(rdram, guest_addr(kStripBudget), 2048);
            append(rdram, head, 0xBA000E02, 0);
            return true;
        case 1:
            sw(rdram, guest_addr(kStripBudget), 4096);
            append(rdram, head, 0xBA000E02, 0);
            return true;
        case 3:
            sw(rdram, guest_addr(kStripBudget), 2048);
            return true;
        default: return false;
    }
}

// Step 8: combine and primitive colour when the tint or the format changed. The words are
// compared whole against the cached bytes, so a component of 256 never matches and is re-sent
// every time.
void apply_tint(uint8_t* rdram, int64_t head, int64_t format, const Tint& t) {
    const int64_t cached[4] = {lbu(rdram, guest_addr(kColourCache)), lbu(rdram, guest_addr(kColourCache + 4)),
                               lbu(rdram, guest_addr(kColourCache + 8)), lbu(rdram, guest_addr(kColourCache + 12))};
    const int64_t want[4] = {t.red, t.green, t.blue, t.alpha};
    const bool format_changed = format != lh(rdram, guest_addr(kFormatCache));
    bool changed = format_changed;
    for (int i = 0; i < 4; ++i) changed = changed || sx32(lo32(want[i])) != cached[i];
    if (!changed) return;
    const bool opaque_white = lo32(t.red) == 255 && lo32(t.green) == 255 && lo32(t.blue) == 255 && lo32(t.alpha) == 255;
    if (opaque_white) {
        append(rdram, head, 0xFCFFFFFF, 0xFFFCF279);
    } else {
        const bool cached_white = cached[0] == 255 && cached[1] == 255 && cached[2] == 255 && cached[3] == 255;
        if (cached_white || format_changed) append(rdram, head, 0xFC119623, 0xFF2FFFFF);
        append(rdram, head, 0xFA000000,
               (lo32(t.red) & 0xFF) << 24 | (lo32(t.green) & 0xFF) << 16 | (lo32(t.blue) & 0xFF) << 8 | (lo32(t.alpha) & 0xFF));
    }
    for (int i = 0; i < 4; ++i) sb(rdram, guest_addr(kColourCache + 4 * i), want[i]);
}

// The seven-command load of columns uls..lrs and rows ult..lrt into tile 7, and tile 0 set up to
// render them.
void load_block(uint8_t* rdram, int64_t head, int64_t image, int64_t width, int64_t format, int64_t uls, int64_t ult,
                int64_t lrs, int64_t lrt) {
    const int32_t cols = static_cast<int32_t>(lo32(subu(lrs, uls)) + 1);
    uint32_t image_w0, load_w0, render_w0;
    int32_t line;
    int64_t s_scale;
    switch (format) {
        case 0:
            line = (cols * 2 + 7) >> 3;
            image_w0 = 0xFD100000 | (lo32(addiu(width, -1)) & 0xFFF);
            load_w0 = render_w0 = 0xF5100000;
            s_scale = 4;
            break;
        case 1:  // loaded as 8-bit texels, half the width
            line = ((cols >> 1) + 7) >> 3;
            image_w0 = 0xFD880000 | (lo32(addiu(sra(width, 1), -1)) & 0xFFF);
            load_w0 = 0xF5880000;
            render_w0 = 0xF5800000;
            s_scale = 2;
            break;
        case 2:
            line = (cols + 7) >> 3;
            image_w0 = 0xFD680000 | (lo32(addiu(width, -1)) & 0xFFF);
            load_w0 = render_w0 = 0xF5680000;
            s_scale = 4;
            break;
        default:
            line = (cols + 7) >> 3;
            image_w0 = 0xFD480000 | (lo32(addiu(width, -1)) & 0xFFF);
            load_w0 = render_w0 = 0xF5480000;
            s_scale = 4;
            break;
    }
    const uint32_t line_bits = (static_cast<uint32_t>(line) & 0x1FF) << 9;
    append(rdram, head, image_w0, lo32(addiu(image, 8)));
    append(rdram, head, load_w0 | line_bits, 0x07080200);
    append(rdram, head, 0xE6000000, 0);
    append(rdram, head, 0xF4000000 | images_field(uls * s_scale) << 12 | images_field(ult * 4),
           0x07000000 | images_field(lrs * s_scale) << 12 | images_field(lrt * 4));
    append(rdram, head, 0xE7000000, 0);
    append(rdram, head, render_w0 | line_bits, 0x00080200);
    append(rdram, head, 0xF2000000 | images_field(uls * 4) << 12 | images_field(ult * 4), images_field(lrs * 4) << 12 | images_field(lrt * 4));
}

struct Header {
    int64_t width, height, format;
};

Header read_header(const uint8_t* rdram, int64_t image) {
    return {lhu(rdram, image), lhu(rdram, addiu(image, 2)), lhu(rdram, addiu(image, 4))};
}

// Strips of at most `image_strip_budget` texels: columns uls..lrs, rows first..first+count-1,
// drawn from pixel (x, y).
void draw_strips(uint8_t* rdram, int64_t head, int64_t image, const Header& h, int64_t uls, int64_t lrs, int64_t first,
                 int64_t count, int64_t rows_per_strip, int64_t x, int64_t y) {
    const int64_t n = addiu(subu(lrs, uls), 1);
    int64_t left = count;
    int64_t row = first;
    int64_t screen = y;
    while (left != 0) {
        const int64_t rows = rows_per_strip < left ? rows_per_strip : left;
        load_block(rdram, head, image, h.width, h.format, uls, row, lrs, addiu(addu(row, rows), -1));
        append(rdram, head, 0xF2000000, images_field(n * 4 - 1) << 12 | images_field(rows * 4 - 1));
        append(rdram, head, 0xE4000000 | images_field((addu(x, n)) * 4 - 1) << 12 | images_field(addu(screen, rows) * 4 - 1),
               0 << 24 | images_field(x * 4) << 12 | images_field(screen * 4));
        append(rdram, head, 0xB4000000, 0);
        append(rdram, head, 0xB3000000, 0x04000400);
        row = addu(row, rows);
        screen = addu(screen, rows);
        left = subu(left, rows);
    }
}

// Rows per strip for `columns` texels a row; the 16-bit mask of the rounded width keeps the
// game's own arithmetic (a width that rounds to 0 gives no strip at all).
int64_t rows_per_strip(const uint8_t* rdram, int64_t columns) {
    const int64_t divisor = addiu(columns, 3) & 0xFFFC;
    return div32(lw(rdram, guest_addr(kStripBudget)), divisor).lo;
}

}  // namespace

// Whole image: a0 head word, a1 image, a2 x, a3 y, stack 0x10-0x1C the tint.
void func_8003396C(uint8_t* rdram, recomp_context* ctx) {
    vantorelium_prompt_atlas_hook(rdram, ctx, 0x8003396C);
    const int64_t head = ctx->gpr[a0], image = ctx->gpr[a1], x = ctx->gpr[a2], y = ctx->gpr[a3];
    const Tint tint{stack_arg(rdram, ctx, 0x10), stack_arg(rdram, ctx, 0x14), stack_arg(rdram, ctx, 0x18),
                    stack_arg(rdram, ctx, 0x1C)};
    if (image == 0 || tint.alpha == 0) return;
    const Header h = read_header(rdram, image);
    if (h.width == 0 || h.height == 0) return;
    if (!select_format(rdram, head, h.format)) return;
    const int64_t per_strip = rows_per_strip(rdram, h.width);
    if (per_strip < 1) return;
    apply_tint(rdram, head, h.format, tint);
    sh(rdram, guest_addr(kFormatCache), h.format);
    draw_strips(rdram, head, image, h, 0, addiu(h.width, -1), 0, h.height, per_strip, x, y);
}

// Sub-rectangle: a0 head word, a1 image, a2 s0, a3 t0, stack 0x10 s1, 0x14 t1, 0x18 x, 0x1C y,
// 0x20-0x2C the tint.
void func_800353F4(uint8_t* rdram, recomp_context* ctx) {
    vantorelium_prompt_atlas_hook(rdram, ctx, 0x800353F4);
    const int64_t head = ctx->gpr[a0], image = ctx->gpr[a1], s0 = ctx->gpr[a2], t0 = ctx->gpr[a3];
    const int64_t s1 = stack_arg(rdram, ctx, 0x10), t1 = stack_arg(rdram, ctx, 0x14);
    const int64_t x = stack_arg(rdram, ctx, 0x18), y = stack_arg(rdram, ctx, 0x1C);
    const Tint tint{stack_arg(rdram, ctx, 0x20), stack_arg(rdram, ctx, 0x24), stack_arg(rdram, ctx, 0x28),
                    stack_arg(rdram, ctx, 0x2C)};
    if (image == 0 || tint.alpha == 0) return;
    const Header h = read_header(rdram, image);
    if (h.width == 0 || h.height == 0) return;
    if (s1 < s0 || t1 < t0) return;
    if (!select_format(rdram, head, h.format)) return;
    const int64_t per_strip = rows_per_strip(rdram, addiu(subu(s1, s0), 1));
    if (per_strip < 1) return;
    apply_tint(rdram, head, h.format, tint);
    sh(rdram, guest_addr(kFormatCache), h.format);
    draw_strips(rdram, head, image, h, s0, s1, t0, addiu(subu(t1, t0), 1), per_strip, x, y);
}

// Scaled sub-rectangle: as the sub-rectangle, with x and y in quarter pixels and the horizontal
// and vertical texel steps (5.10) at stack 0x30 and 0x34. The whole rectangle is one load.
void func_80036FE4(uint8_t* rdram, recomp_context* ctx) {
    vantorelium_prompt_atlas_hook(rdram, ctx, 0x80036FE4);
    const int64_t head = ctx->gpr[a0], image = ctx->gpr[a1], s0 = ctx->gpr[a2], t0 = ctx->gpr[a3];
    const int64_t s1 = stack_arg(rdram, ctx, 0x10), t1 = stack_arg(rdram, ctx, 0x14);
    const int64_t x = stack_arg(rdram, ctx, 0x18), y = stack_arg(rdram, ctx, 0x1C);
    const Tint tint{stack_arg(rdram, ctx, 0x20), stack_arg(rdram, ctx, 0x24), stack_arg(rdram, ctx, 0x28),
                    stack_arg(rdram, ctx, 0x2C)};
    const int64_t hstep = stack_arg(rdram, ctx, 0x30), vstep = stack_arg(rdram, ctx, 0x34);
    if (image == 0 || tint.alpha == 0) return;
    const int64_t n = addiu(subu(s1, s0), 1);
    const int64_t r = addiu(subu(t1, t0), 1);
    if (hstep == 0) mips_break_trap(0x80037050);
    const int64_t w = addiu(div32(addiu(sll(n, 12), 4095), hstep).lo, -5);
    if (vstep == 0) mips_break_trap(0x8003709C);
    const int64_t hgt = addiu(div32(addiu(sll(r, 12), 8191), vstep).lo, -9);
    const Header h = read_header(rdram, image);
    if (h.width == 0 || h.height == 0) return;
    if (s1 < s0 || t1 < t0) return;
    if (!select_format(rdram, head, h.format)) return;
    apply_tint(rdram, head, h.format, tint);
    sh(rdram, guest_addr(kFormatCache), h.format);
    load_block(rdram, head, image, h.width, h.format, s0, t0, addiu(s1, 1), addiu(t1, 1));
    append(rdram, head, 0xF2000000, images_field(n * 4 + 3) << 12 | images_field(r * 4 + 3));
    append(rdram, head, 0xE4000000 | images_field(addu(x, w)) << 12 | images_field(addu(y, hgt)), images_field(x) << 12 | images_field(y));
    append(rdram, head, 0xB4000000, 0);
    append(rdram, head, 0xB3000000, lo32(hstep) << 16 | (lo32(vstep) & 0xFFFF));
}
