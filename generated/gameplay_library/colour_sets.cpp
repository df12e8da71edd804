// Colour sets of a round: the colour ramp, the RGB to RGBA 5-5-5-1 palette conversion and the
// loaders that fill the block texture slots and palettes from the block graphics archive.
// Arguments in a0..a3 and the caller's stack words; no results.
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

constexpr int64_t kColourSetsBlockGraphicsArchive = 0x7B55B0;  // ROM offset
constexpr uint32_t kColourSetsRgbScratch = 0x80130A28;
constexpr uint32_t kColourSetsSingleSlot = 0x80139E70;
constexpr uint32_t kColourSetsSlotsA = 0x80139F70;
constexpr uint32_t kColourSetsSlotsB = 0x8013A870;
constexpr uint32_t kColourSetsSlotsC = 0x8013B870;
constexpr uint32_t kSetBasesA = 0x800E6C10;
constexpr uint32_t kSetBasesB = 0x800E6C20;
constexpr uint32_t kSetBasesC = 0x800E6C30;
constexpr uint32_t kColourSetsRampColours = 0x800E6BE4;  // 6-byte entries
constexpr uint32_t kPalette0 = guest_globals::kBlockPalettes;
constexpr uint32_t kPalette2 = guest_globals::kBlockPalettes + 2 * 0x200;
constexpr uint32_t kPalette3 = guest_globals::kBlockPalettes + 3 * 0x200;

void colour_sets_load(uint8_t* rdram, recomp_context* ctx, int64_t destination, int64_t entry) {
    call(rdram, ctx, func_8002ACDC, kColourSetsBlockGraphicsArchive, destination, entry);
}

// First archive entry of colour set a0 (reduced mod 8 with a0's sign) in a base table. A negative
// set gives a negative index that reads before the table, as the game does; callers pass 0 to 7.
int64_t set_base(const uint8_t* rdram, uint32_t table, int64_t set) {
    return lh(rdram, addu(g(table), sll(div32(set, 8).hi, 1)));
}

// Loads `count` slots from consecutive entries.
void load_slots(uint8_t* rdram, recomp_context* ctx, uint32_t slots, int64_t first_entry, int count) {
    for (int i = 0; i < count; ++i) {
        colour_sets_load(rdram, ctx, g(slots + 256 * i), first_entry + i);
    }
}

// Builds the 256-entry ramp of `ramp_colour_table` entry `set` and converts it into `palette`.
void build_ramp_palette(uint8_t* rdram, recomp_context* ctx, int64_t set, uint32_t palette) {
    const int64_t entry = addu(g(kColourSetsRampColours), mult(set, 6).lo);
    auto byte = [&](int16_t k) { return lbu(rdram, addiu(entry, k)); };
    call_with_stack(rdram, ctx, func_800820D0, {g(kColourSetsRgbScratch), byte(0), byte(1), byte(2)},
                    {byte(3), byte(4), byte(5), 256});
    call(rdram, ctx, func_80082E68, g(kColourSetsRgbScratch), g(palette));
}

}  // namespace

// Writes a ramp of n RGB triplets at a0 from (a1, a2, a3) to the stack words 1-3; n = stack
// word 4. Single-precision steps; each byte truncated.
void func_800820D0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t destination = ctx->gpr[reg::a0];
    const int64_t count = h16(stack_word(rdram, ctx, 4));
    const int64_t span = h16(count - 1);
    if (span <= 0) {
        return;
    }
    float value[3];
    float step[3];
    for (int k = 0; k < 3; ++k) {
        const float start = static_cast<float>(static_cast<int32_t>(ctx->gpr[reg::a1 + k] & 0xFF));
        const float end = static_cast<float>(static_cast<int32_t>(stack_word(rdram, ctx, 1 + k) & 0xFF));
        value[k] = start;
        step[k] = (end - start) / static_cast<float>(static_cast<int32_t>(span));
    }
    for (int64_t i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k) {
            sb(rdram, addu(destination, 3 * i + k), trunc_w_s(value[k]));
            value[k] = value[k] + step[k];
        }
    }
}

// Converts the 256 RGB triplets at a0 into 256 RGBA 5-5-5-1 colours at a1 (alpha always set).
void func_80082E68(uint8_t* rdram, recomp_context* ctx) {
    const int64_t source = ctx->gpr[reg::a0];
    const int64_t destination = ctx->gpr[reg::a1];
    for (int64_t i = 0; i < 256; ++i) {
        const int64_t r = lbu(rdram, addu(source, 3 * i));
        const int64_t gr = lbu(rdram, addu(source, 3 * i + 1));
        const int64_t b = lbu(rdram, addu(source, 3 * i + 2));
        sh(rdram, addu(destination, 2 * i), ((r >> 3) << 11) | ((gr >> 3) << 6) | ((b >> 3) << 1) | 1);
    }
}

// Palette 0 from archive entry 565 and the single texture slot from entry 564.
void func_80089D98(uint8_t* rdram, recomp_context* ctx) {
    colour_sets_load(rdram, ctx, g(kColourSetsRgbScratch), 565);
    call(rdram, ctx, func_80082E68, g(kColourSetsRgbScratch), g(kPalette0));
    colour_sets_load(rdram, ctx, g(kColourSetsSingleSlot), 564);
}

// The 9 slots of the first slot block from colour set a0.
void func_80089DF4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t set = arg16(ctx, 0);
    load_slots(rdram, ctx, kColourSetsSlotsA, set_base(rdram, kSetBasesA, set), 9);
}

// The 16 slots of the second slot block; in themes 3, 4 and 8 fixed entries and a ramp palette 2.
void func_80089EC8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t set = arg16(ctx, 0);
    const int64_t theme = lh(rdram, g(guest_globals::kStageTheme));
    if (theme == 4 || theme == 8 || theme == 3) {
        load_slots(rdram, ctx, kColourSetsSlotsB, 591, 16);
        build_ramp_palette(rdram, ctx, set, kPalette2);
    } else {
        load_slots(rdram, ctx, kColourSetsSlotsB, set_base(rdram, kSetBasesB, set), 16);
    }
}

// The second slot block of colour set a0, then slots 10, 11, 14 and 15 from entries 607 to 610.
void func_8008A06C(uint8_t* rdram, recomp_context* ctx) {
    call(rdram, ctx, func_80089EC8, arg16(ctx, 0));
    colour_sets_load(rdram, ctx, g(kColourSetsSlotsB + 256 * 10), 607);
    colour_sets_load(rdram, ctx, g(kColourSetsSlotsB + 256 * 11), 608);
    colour_sets_load(rdram, ctx, g(kColourSetsSlotsB + 256 * 14), 609);
    colour_sets_load(rdram, ctx, g(kColourSetsSlotsB + 256 * 15), 610);
}

// The 25 slots of the third slot block; in themes 10 and 11 fixed entries and a ramp palette 3.
void func_8008A120(uint8_t* rdram, recomp_context* ctx) {
    const int64_t set = arg16(ctx, 0);
    const int64_t theme = lh(rdram, g(guest_globals::kStageTheme));
    if (theme == 10 || theme == 11) {
        load_slots(rdram, ctx, kColourSetsSlotsC, 566, 25);
        build_ramp_palette(rdram, ctx, set, kPalette3);
    } else {
        load_slots(rdram, ctx, kColourSetsSlotsC, set_base(rdram, kSetBasesC, set), 25);
    }
}
