// The opening and closing blocks around all 2-D drawing, and the string comparison that sits in
// front of them.
#include "generated/guest_globals.h"
#include "generated/text_and_menus/display_list.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using text_menus::append;

// Opening block: one-cycle, texture on, threshold alpha compare, no perspective, average filter,
// clamped tile-level textures, no geometry modes, translucent render mode; forgets the last
// image format.
void func_800335F0(uint8_t* rdram, recomp_context* ctx) {
    static constexpr uint32_t kBlock[12][2] = {
        {0xE7000000, 0x00000000}, {0xBA001402, 0x00000000}, {0xBB000001, 0x80008000}, {0xB9000002, 0x00000001},
        {0xBA001301, 0x00000000}, {0xBA000C02, 0x00003000}, {0xBA000903, 0x00000C00}, {0xBA001102, 0x00000000},
        {0xBA001001, 0x00000000}, {0xB6000000, 0x001F3205}, {0xB900031D, 0x00504240}, {0xF9000000, 0x00000000},
    };
    const int64_t head = ctx->gpr[a0];
    for (const auto& c : kBlock) append(rdram, head, c[0], c[1]);
    sh(rdram, guest_addr(guest_globals::kImageFormatCache), -1);
}

// Closing block: shade combine and texture perspective back on for the 3-D code.
void func_800338B0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t head = ctx->gpr[a0];
    append(rdram, head, 0xE7000000, 0x00000000);
    append(rdram, head, 0xFCFFFFFF, 0xFFFE793C);
    append(rdram, head, 0xBA001301, 0x00080000);
}

// v0 = 1 when the zero-terminated strings at a0 and a1 are equal.
void func_80033504(uint8_t* rdram, recomp_context* ctx) {
    int64_t p = ctx->gpr[a0];
    int64_t q = ctx->gpr[a1];
    int64_t c = lbu(rdram, p);
    int64_t d = lbu(rdram, q);
    if (c != 0 && d != 0) {
        while (c == d) {
            p = addiu(p, 1);
            q = addiu(q, 1);
            c = lbu(rdram, p);
            d = lbu(rdram, q);
            if (c == 0 || d == 0) break;
        }
    }
    ctx->gpr[v0] = c == d ? 1 : 0;
}
