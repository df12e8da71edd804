// Proportional bitmap fonts: registration into five slots with measured glyph widths, string
// drawing one glyph at a time (unscaled through the sub-rectangle image routine, scaled through
// the scaled one), string widths, and decimal text for the screens' numbers.
#include "generated/console_libraries/guest_frame.h"
#include "generated/guest_globals.h"
#include "generated/text_and_menus/display_list.h"
#include "port/guest_hooks.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using text_menus::stack_arg;

namespace {

constexpr uint32_t kFontsSlots = guest_globals::kFontSlots;
constexpr uint32_t kFontsSlotSize = guest_globals::kFontSlotSize;
constexpr uint32_t kFontsTextScale = guest_globals::kTextScale;

int64_t slot_base(int64_t slot) { return guest_addr(kFontsSlots + kFontsSlotSize * static_cast<uint32_t>(slot)); }

// The width of glyph g of a slot. Characters outside 32-95 read the neighbouring fields of the
// slot record (or of the next slot), as the game does.
int64_t fonts_glyph_width(const uint8_t* rdram, int64_t base, int64_t g) { return lh(rdram, addiu(base, 4) + 2 * g); }

int64_t cell_height(const uint8_t* rdram, int64_t base) { return lh(rdram, addiu(base, 0x86)); }

// Calls a translated function with the stack words `words` stored at the frame's sp + 0x10.
void store_outgoing(uint8_t* rdram, int64_t frame, std::initializer_list<int64_t> words) {
    int16_t offset = 0x10;
    for (int64_t w : words) {
        sw(rdram, addiu(frame, offset), w);
        offset = static_cast<int16_t>(offset + 4);
    }
}

}  // namespace

// Registers the font image a0 in slot a1 (low byte) and measures its 64 glyphs: the rightmost
// texel below 240 in a glyph's top row gives its width.
void func_80037F9C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t image = ctx->gpr[a0];
    const int64_t slot = ctx->gpr[a1] & 0xFF;
    if (slot >= 5) return;
    const int64_t base = slot_base(slot);
    sw(rdram, base, image);
    if (image == 0) return;
    const int64_t width = lhu(rdram, image);
    const int64_t height = srl(lhu(rdram, addiu(image, 2)), 6);
    sh(rdram, addiu(base, 0x84), width);
    sh(rdram, addiu(base, 0x86), height);
    for (int64_t i = 0; i < 64; ++i) {
        const int64_t row = addu(addiu(image, 8), mult(mult(i, height).lo, width).lo);
        int64_t found = -1;
        for (int64_t column = addiu(width, -1); column >= 0; --column) {
            if (lbu(rdram, addu(row, column)) < 240) {
                found = column;
                break;
            }
        }
        const int64_t w = (found < 2) ? addiu(width, -1) : found;
        sh(rdram, addiu(base, static_cast<int16_t>(4 + 2 * i)), w);
    }
}

void func_80038254(uint8_t* rdram, recomp_context* ctx) {
    ctx->gpr[a1] = 0;
    func_80037F9C(rdram, ctx);
}

void func_80038284(uint8_t* rdram, recomp_context* ctx) {
    ctx->gpr[a1] = 1;
    func_80037F9C(rdram, ctx);
}

// Draws the string at stack 0x10 with font slot a1 at pixel (a2, a3), tinted by stack
// 0x14-0x20. The training-font hook sees the character's index at sp + 0x3C and the string in the
// caller's argument word at sp + 0x50.
void func_800382B4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t head = ctx->gpr[a0];
    const int64_t slot = ctx->gpr[a1] & 0xFF;
    int64_t x = ctx->gpr[a2];
    const int64_t y = ctx->gpr[a3];
    // 64-byte frame: outgoing arguments at 0x10-0x2C, ra at 0x38, the character index at 0x3C.
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -0x40);
    const int64_t frame = ctx->gpr[sp];
    sw(rdram, addiu(frame, 0x38), ctx->gpr[ra]);
    const int64_t string = lw(rdram, addiu(frame, 0x50));
    const int64_t red = lw(rdram, addiu(frame, 0x54)), green = lw(rdram, addiu(frame, 0x58));
    const int64_t blue = lw(rdram, addiu(frame, 0x5C)), alpha = lw(rdram, addiu(frame, 0x60));
    const int64_t base = slot < 5 ? slot_base(slot) : 0;
    if (slot < 5 && lw(rdram, base) != 0) {
        for (int64_t index = 0;; ++index) {
            const int64_t c = lbu(rdram, addu(string, index));
            if (c == 0) break;
            const int64_t g = addiu(c, -32);
            const int64_t w = fonts_glyph_width(rdram, base, g);
            const int64_t h = cell_height(rdram, base);
            const int64_t top = mult(g, h).lo;
            sw(rdram, addiu(frame, 0x3C), index);
            ctx->gpr[a0] = head;
            ctx->gpr[a1] = lw(rdram, base);
            ctx->gpr[a2] = 0;
            ctx->gpr[a3] = top;
            store_outgoing(rdram, frame, {addiu(w, -1), addiu(addu(top, h), -1), x, y, red, green, blue, alpha});
            vantorelium_training_font_hook(rdram, ctx);
            func_800353F4(rdram, ctx);
            x = addu(x, fonts_glyph_width(rdram, base, g));
        }
    }
    ctx->gpr[ra] = lw(rdram, addiu(frame, 0x38));
    ctx->gpr[sp] = addiu(frame, 0x40);
}

namespace {

// The three wrappers: a0 head, a1 x, a2 y, a3 string, stack 0x10-0x1C the tint; they pass
// (head, slot, x, y, string, tint) on.
void draw_with_slot(uint8_t* rdram, recomp_context* ctx, int64_t slot, recomp_func_t draw) {
    const int64_t head = ctx->gpr[a0], x = ctx->gpr[a1], y = ctx->gpr[a2], string = ctx->gpr[a3];
    const int64_t frame = guest_frame::open_frame(rdram, ctx, 0x30);
    const int64_t tint[4] = {lw(rdram, addiu(frame, 0x40)), lw(rdram, addiu(frame, 0x44)), lw(rdram, addiu(frame, 0x48)),
                             lw(rdram, addiu(frame, 0x4C))};
    store_outgoing(rdram, frame, {string, tint[0], tint[1], tint[2], tint[3]});
    ctx->gpr[a0] = head;
    ctx->gpr[a1] = slot;
    ctx->gpr[a2] = x;
    ctx->gpr[a3] = y;
    draw(rdram, ctx);
    guest_frame::close_frame(rdram, ctx, frame, 0x30);
}

}  // namespace

void func_80038478(uint8_t* rdram, recomp_context* ctx) { draw_with_slot(rdram, ctx, 0, func_800382B4); }
void func_800384E4(uint8_t* rdram, recomp_context* ctx) { draw_with_slot(rdram, ctx, 1, func_800382B4); }

// Scaled string: as func_800382B4 with x and y in quarter pixels, `text_scale` as both texel
// steps, and each glyph advancing width x 4096 / `text_scale`.
void func_80038550(uint8_t* rdram, recomp_context* ctx) {
    const int64_t head = ctx->gpr[a0];
    const int64_t slot = ctx->gpr[a1] & 0xFF;
    int64_t x = ctx->gpr[a2];
    const int64_t y = ctx->gpr[a3];
    const int64_t frame = guest_frame::open_frame(rdram, ctx, 0x48);
    const int64_t string = lw(rdram, addiu(frame, 0x58));
    const int64_t red = lw(rdram, addiu(frame, 0x5C)), green = lw(rdram, addiu(frame, 0x60));
    const int64_t blue = lw(rdram, addiu(frame, 0x64)), alpha = lw(rdram, addiu(frame, 0x68));
    const int64_t base = slot < 5 ? slot_base(slot) : 0;
    if (slot < 5 && lw(rdram, base) != 0) {
        for (int64_t index = 0;; ++index) {
            const int64_t c = lbu(rdram, addu(string, index));
            if (c == 0) break;
            const int64_t g = addiu(c, -32);
            const int64_t w = fonts_glyph_width(rdram, base, g);
            const int64_t h = cell_height(rdram, base);
            const int64_t top = mult(g, h).lo;
            const int64_t scale = lh(rdram, guest_addr(kFontsTextScale));
            ctx->gpr[a0] = head;
            ctx->gpr[a1] = lw(rdram, base);
            ctx->gpr[a2] = 0;
            ctx->gpr[a3] = top;
            store_outgoing(rdram, frame, {addiu(w, -1), addiu(addu(top, h), -1), x, y, red, green, blue, alpha, scale, scale});
            func_80036FE4(rdram, ctx);
            const int64_t step = lh(rdram, guest_addr(kFontsTextScale));
            if (step == 0) mips_break_trap(0x800386F0);
            x = addu(x, div32(sll(fonts_glyph_width(rdram, base, g), 12), step).lo);
        }
    }
    guest_frame::close_frame(rdram, ctx, frame, 0x48);
}

void func_80038760(uint8_t* rdram, recomp_context* ctx) { draw_with_slot(rdram, ctx, 0, func_80038550); }

// Sum of the glyph widths of the string a0 in slot a1 (low byte); 0 for a bad or empty slot.
void func_800387CC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t string = ctx->gpr[a0];
    const int64_t slot = ctx->gpr[a1] & 0xFF;
    int64_t total = 0;
    if (slot < 5 && lw(rdram, slot_base(slot)) != 0) {
        const int64_t base = slot_base(slot);
        for (int64_t p = string;; p = addiu(p, 1)) {
            const int64_t c = lbu(rdram, p);
            if (c == 0) break;
            total = addu(total, fonts_glyph_width(rdram, base, addiu(c, -32)));
        }
    }
    ctx->gpr[v0] = total;
}

void func_800388BC(uint8_t* rdram, recomp_context* ctx) {
    ctx->gpr[a1] = 0;
    func_800387CC(rdram, ctx);
}

void func_800388F4(uint8_t* rdram, recomp_context* ctx) {
    ctx->gpr[a1] = 1;
    func_800387CC(rdram, ctx);
}

// Scaled width in quarter pixels: each glyph's width x 4096 / `text_scale`, divided separately.
void func_8003892C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t string = ctx->gpr[a0];
    const int64_t slot = ctx->gpr[a1] & 0xFF;
    int64_t total = 0;
    if (slot < 5 && lw(rdram, slot_base(slot)) != 0) {
        const int64_t base = slot_base(slot);
        for (int64_t p = string;; p = addiu(p, 1)) {
            const int64_t c = lbu(rdram, p);
            if (c == 0) break;
            const int64_t scale = lh(rdram, guest_addr(kFontsTextScale));
            if (scale == 0) mips_break_trap(0x800389E0);
            total = addu(total, div32(sll(fonts_glyph_width(rdram, base, addiu(c, -32)), 12), scale).lo);
        }
    }
    ctx->gpr[v0] = total;
}

void func_80038A50(uint8_t* rdram, recomp_context* ctx) {
    ctx->gpr[a1] = 0;
    func_8003892C(rdram, ctx);
}

// Decimal text of a0, right-aligned in the one static buffer; v0 = its first character.
void func_8003E358(uint8_t* rdram, recomp_context* ctx) {
    using namespace guest_globals;
    const int64_t n = sx32(lo32(ctx->gpr[a0]));
    // The most negative value has no positive magnitude: it stays negative here and gives the
    // game's own odd digits.
    int64_t value = n < 0 ? subu(0, n) : n;
    sw(rdram, guest_addr(kNumberTextValue), value);
    sw(rdram, guest_addr(kNumberText + 0x14), 0);
    int64_t index = 23;
    do {
        index = addiu(index, -1);
        const MulDiv q = div32(value, 10);
        sb(rdram, guest_addr(kNumberText) + index, addiu(q.hi, '0'));
        value = q.lo;
        sw(rdram, guest_addr(kNumberTextValue), value);
    } while (value != 0);
    if (n < 0) {
        index = addiu(index, -1);
        sb(rdram, guest_addr(kNumberText) + index, '-');
    }
    sw(rdram, guest_addr(kNumberTextIndex), index);
    ctx->gpr[v0] = addu(guest_addr(kNumberText), index);
}
