// The front-end backdrop: a diagonal chain of 14 translucent textured tiles drifting up and to the
// left in a distant plane, coloured by a horizontal gradient between the two screen colours,
// which fade over 40 retraces whenever a screen changes them.
#include <bit>

#include "generated/guest_globals.h"
#include "generated/text_and_menus/display_list.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace guest_globals;
using text_menus::append;

namespace {

// Neighbouring tiles lie 1344 units apart across and 320 down. The x position wraps at 6080, so
// starting from 0 the sixth tile lands at 6720 - 6080 = 640.
constexpr int64_t kChainStep = 1344;
constexpr int64_t kChainWrap = 6080;
constexpr int64_t kRowStep = 320;

int64_t backdrop_word(const uint8_t* rdram, uint32_t address) { return lw(rdram, guest_addr(address)); }
void backdrop_set_word(uint8_t* rdram, uint32_t address, int64_t v) { sw(rdram, guest_addr(address), v); }
int64_t byte(const uint8_t* rdram, uint32_t address) { return lbu(rdram, guest_addr(address)); }
uint32_t backdrop_float_bits(float f) { return std::bit_cast<uint32_t>(f); }

}  // namespace

// Arms or settles the colour fade, advances the scroll, writes four vertices per tile into the
// frame's scratch memory, then appends the drawing commands. The vertex loop and the command loop
// both step 64 bytes per tile and must stay in step.
void func_80038A88(uint8_t* rdram, recomp_context* ctx) {
    // One empty texture slot is enough to skip the whole call, the fade set-up included.
    for (uint32_t i = 0; i < 7; ++i) {
        if (backdrop_word(rdram, kBackdropTextures + 4 * i) == 0) return;
    }
    // Arm the colour fade; the retrace tick steps it.
    bool equal = true;
    // Compares the wanted colours with the ones now shown: two colours of four bytes each.
    for (uint32_t i = 0; i < 8; ++i) equal = equal && byte(rdram, kMenuLightColours + i) == byte(rdram, kLightColoursOut + i);
    if (equal) {
        // Once the colours agree, they are also copied to the fade's start, so the next fade
        // begins from the last settled pair.
        backdrop_set_word(rdram, kBackdropFadeCount, 0);
        for (uint32_t i = 0; i < 8; ++i) {
            sb(rdram, guest_addr(kLightColoursOut + i), byte(rdram, kMenuLightColours + i));
            sb(rdram, guest_addr(kBackdropStart + i), byte(rdram, kMenuLightColours + i));
        }
    } else if (backdrop_word(rdram, kBackdropFadeCount) == 0) {
        // The count is set only when no fade is running; a colour change in mid-fade does not
        // restart the 40 retraces.
        backdrop_set_word(rdram, kBackdropFadeCount, 40);
    }
    // Bytes 3 and 7 are the alphas of the two wanted colours. Returning here leaves the last-seen
    // clock alone, so the hidden time is scrolled in one go at the next draw.
    if (byte(rdram, kMenuLightColours + 3) == 0 || byte(rdram, kMenuLightColours + 7) == 0) return;

    // Scroll by the retraces since the last draw. After a long pause this catch-up loop runs
    // once per 320 retraces missed, as the game's does.
    const int64_t clock = backdrop_word(rdram, kBackdropClock);
    const int64_t elapsed = subu(clock, backdrop_word(rdram, kBackdropClockSeen));
    int64_t x = subu(backdrop_word(rdram, kBackdropScrollX), elapsed);
    int64_t y = subu(backdrop_word(rdram, kBackdropScrollY), elapsed);
    int64_t t = backdrop_word(rdram, kBackdropScrollTexture);
    // When the leading tile passes zero on either axis, the next tile of the chain becomes the
    // leader. With x = 2 and y = -3 the new leader is at 1346, 317. The single subtraction is
    // enough, because x is below 1344 + 6080 after the step, and it leaves x in 0 to 6079.
    while (y < 0 || x < 0) {
        x = addu(x, kChainStep);
        y = addu(y, kRowStep);
        if (x >= kChainWrap) x = subu(x, kChainWrap);
        // The leading texture moves on together with the leading tile, so the tiles that remain
        // keep their pictures.
        t = addiu(t, 1);
        if (t >= 7) t = 0;
    }
    backdrop_set_word(rdram, kBackdropScrollX, x);
    backdrop_set_word(rdram, kBackdropScrollY, y);
    backdrop_set_word(rdram, kBackdropScrollTexture, t);
    backdrop_set_word(rdram, kBackdropClockSeen, clock);

    const int64_t record = backdrop_word(rdram, kCurrentGfxRecord);
    // The 14 tiles take 14 x 64 = 896 bytes, offsets 4032 to 4927 of the frame's vertex scratch.
    const int64_t scratch = addiu(lw(rdram, addiu(record, static_cast<int16_t>(kGfxRecordVertexScratch))), 4032);
    int64_t cx = x, cy = y;
    for (int i = 0; i < 14; ++i) {
        for (int u = 0; u < 2; ++u) {
            for (int r = 0; r < 2; ++r) {
                // Vertex order within a tile is lower left, lower right, upper left, upper right:
                // r picks the right edge and u the upper one.
                const int64_t v = addu(scratch, 64 * i + 32 * u + 16 * r);
                sh(rdram, v, addu(cx, 703 * r - 3200));
                // cy is subtracted, so a shrinking scroll value moves the tile up, while a
                // shrinking cx moves it left.
                sh(rdram, addiu(v, 2), addu(subu(703 * u, cy), 1920));
                sh(rdram, addiu(v, 4), -4000);
                sh(rdram, addiu(v, 6), 0);
                sh(rdram, addiu(v, 8), 2752 * r);
                sh(rdram, addiu(v, 10), 2752 - 2752 * u);
            }
        }
        // The colour goes to the second vertex of the tile alone; the other three keep the colour
        // bytes already in the scratch.
        const int64_t corner = addu(scratch, 64 * i + 16);
        for (uint32_t c = 0; c < 4; ++c) {
            const int64_t one = byte(rdram, kLightColoursOut + c), two = byte(rdram, kLightColoursOut + 4 + c);
            // Blend weighted by position: with cx = 1520 and components 200 and 100 the result is
            // (4560 x 200 + 1520 x 100) / 6080 = 175. The wrap keeps cx in 0 to 6079, so neither
            // weight goes negative.
            sb(rdram, addiu(corner, static_cast<int16_t>(12 + c)),
               div32(addu(mult(subu(kChainWrap, cx), one).lo, mult(cx, two).lo), kChainWrap).lo);
        }
        cx = addu(cx, kChainStep);
        cy = addu(cy, kRowStep);
        if (cx >= kChainWrap) cx = subu(cx, kChainWrap);
    }

    // Frame: outgoing arguments at 0x10-0x18, the perspective normalisation at 0x20, ra at 0x2C.
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -0x30);
    const int64_t frame = ctx->gpr[sp];
    sw(rdram, addiu(frame, 0x2C), ctx->gpr[ra]);
    const int64_t normalisation = addiu(frame, 0x20);
    ctx->gpr[a0] = addiu(record, 0x1000);
    ctx->gpr[a1] = normalisation;
    ctx->gpr[a2] = backdrop_float_bits(45.0f);
    ctx->gpr[a3] = sx32(0x3FAAAAABu);
    sw(rdram, addiu(frame, 0x10), backdrop_float_bits(1.0f));
    sw(rdram, addiu(frame, 0x14), backdrop_word(rdram, 0x800EDA9C));
    sw(rdram, addiu(frame, 0x18), backdrop_float_bits(1.0f));
    func_800D47E0(rdram, ctx);
    ctx->gpr[a0] = addiu(record, 0x1040);
    ctx->gpr[a1] = 0;
    ctx->gpr[a2] = 0;
    // Registers hold 32-bit values sign-extended. The bits of -500.0f have the top bit set, so
    // they need sx32, unlike those of 45.0f above.
    ctx->gpr[a3] = sx32(backdrop_float_bits(-500.0f));
    func_800D40B8(rdram, ctx);

    const int64_t head = guest_addr(kDisplayListHead);
    // The halfword is read back from the stack slot whose address went to func_800D47E0, so this
    // must follow that call.
    append(rdram, head, 0xBC00000E, lo32(lhu(rdram, normalisation)));
    // Adding 0x80000000 wraps a KSEG0 address to its physical one: 0x80201000 becomes 0x00201000.
    append(rdram, head, 0x01030040, lo32(addiu(record, 0x1000)) + 0x80000000u);
    append(rdram, head, 0x01020040, lo32(addiu(record, 0x1040)) + 0x80000000u);
    append(rdram, head, 0xE7000000, 0);
    append(rdram, head, 0xBA001402, 0);
    append(rdram, head, 0xBA000C02, 0x00003000);
    append(rdram, head, 0xB900031D, 0x00504240);
    append(rdram, head, 0xB6000000, 0x00022200);
    append(rdram, head, 0xB7000000, 0x00000004);
    append(rdram, head, 0xBB000001, 0x80008000);
    append(rdram, head, 0xFC121824, 0xFF33FFFF);
    append(rdram, head, 0xF9000000, 0);
    append(rdram, head, 0xF5101600, 0x00080200);
    // Drawing starts with the leader's texture and cycles through seven, so tiles i and i + 7 show
    // the same picture.
    int64_t texture = t;
    for (int i = 0; i < 14; ++i) {
        append(rdram, head, 0x04300040, lo32(addu(scratch, 64 * i)));
        append(rdram, head, 0xFD10002B, lo32(backdrop_word(rdram, kBackdropTextures + 4 * static_cast<uint32_t>(texture))));
        append(rdram, head, 0xF5101600, 0x07080200);
        append(rdram, head, 0xE6000000, 0);
        append(rdram, head, 0xF4000000, 0x070AC0AC);
        append(rdram, head, 0xE7000000, 0);
        append(rdram, head, 0xF5101600, 0x00080200);
        append(rdram, head, 0xF2000000, 0x000AC0AC);
        append(rdram, head, 0xF2000000, 0x00560560);
        append(rdram, head, 0xBF000000, 0x01000A14);
        append(rdram, head, 0xBF000000, 0x000A141E);
        texture = addiu(texture, 1);
        if (texture >= 7) texture = 0;
    }
    append(rdram, head, 0xBB000000, 0);

    ctx->gpr[ra] = lw(rdram, addiu(frame, 0x2C));
    ctx->gpr[sp] = addiu(frame, 0x30);
}
