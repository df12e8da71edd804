// The material emitter: pass filter, lights, geometry modes, antialiasing choice, texture
// generation, primitive colour, the render-state cache, combiner and the texture load with all
// its mip levels, then the material's geometry blocks.
#include "generated/system_layer/scene_records.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/fatal.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace scene;

namespace {

// Draws one material of a mesh group. It reads the material record, picks the current animation
// texture, leaves early if the material does not belong to the pass, appends the state and texture
// commands, and then has func_800331B0 emit each geometry block. Two values in the instance carry
// over between materials, the last light set and the render-state code, and they save repeated
// commands. The render-mode words it reads are written by func_8002DEA8, which has to run earlier
// in the draw.
constexpr uint32_t kSceneMaterialsSetGeometryMode = 0xB7000000, kSceneMaterialsClearGeometryMode = 0xB6000000;
constexpr uint32_t kSceneMaterialsPipeSync = 0xE7000000, kTileSync = 0xE8000000;
constexpr uint32_t kRenderModeCommand = 0xB900031D, kCycleTypeCommand = 0xBA001402;
constexpr uint32_t kPassThrough = 0x0C080000;
constexpr int64_t kUntextured = 8;

uint32_t scene_materials_word(const uint8_t* rdram, int64_t instance, int16_t offset) { return lo32(lw(rdram, addiu(instance, offset))); }

}  // namespace

// Sets up material a2 of the group in slot a1 for a node of alpha a3 in pass sp+16 (1 opaque,
// 2 translucent, else any), then draws its geometry blocks.
void func_80032320(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kFrameSize = 0x30;
    const int64_t frame = enter_frame(rdram, ctx, kFrameSize);
    const int64_t instance = ctx->gpr[a0];
    const int64_t slot = ctx->gpr[a1];
    const int64_t index = ctx->gpr[a2];
    const int64_t node_alpha = ctx->gpr[a3] & 0xFF;
    const int64_t pass = lw(rdram, addiu(frame, kFrameSize + 16));

    const int64_t group = lw(rdram, addu(lw(rdram, addiu(instance, inst::kGroupSlots)), 8 * slot + 4));
    const int64_t materials = addu(group, lw(rdram, addiu(group, 4)));
    // Material offsets count from the start of the material table, and the offset list begins 4
    // bytes into it.
    const int64_t material = addu(materials, lw(rdram, addu(materials, 4 + 4 * index)));
    const int64_t frames = lh(rdram, addiu(material, 6));

    int64_t kind = kUntextured, levels = 0, width = 0, height = 0, texels = 0;
    if (frames != 0) {
        const int64_t period = lh(rdram, addiu(material, 8));
        const int64_t counter = lw(rdram, addiu(instance, inst::kFrame));
        // A signed MIPS divide needs these guards: a zero divisor, and INT32_MIN / -1, whose
        // quotient does not fit in 32 bits. The second divide needs only the latter, as frames is
        // non-zero here.
        if (period == 0) mips_break_trap(0x800323A0);
        if (period == -1 && counter == INT32_MIN) mips_break_trap(0x800323B8);
        const int64_t quotient = div32(counter, period).lo;
        if (frames == -1 && quotient == INT32_MIN) mips_break_trap(0x800323EC);
        // The texture changes every period frames and cycles: with period 10 and 3 textures, frame
        // 25 gives quotient 2 and texture 2, and frame 30 gives quotient 3 and texture 0.
        const int64_t which = div32(quotient, frames).hi;
        const int64_t textures = addu(group, lw(rdram, addiu(group, 0x10)));
        const int64_t entry = addu(textures, 8 * lh(rdram, addu(material, 10 + 2 * which)));
        kind = lbu(rdram, entry);
        levels = lbu(rdram, addiu(entry, 1));
        width = lbu(rdram, addiu(entry, 2));
        height = lbu(rdram, addiu(entry, 3));
        // Texel offsets count from the start of the texture table, not from the group.
        texels = addu(textures, lw(rdram, addiu(entry, 4)));
    }
    const bool textured = kind != kUntextured;
    const int64_t red = lbu(rdram, material), green = lbu(rdram, addiu(material, 1)), blue = lbu(rdram, addiu(material, 2));
    const int64_t material_alpha = lbu(rdram, addiu(material, 3));
    const int64_t flags = lbu(rdram, addiu(material, 4));
    const int64_t wrap = lbu(rdram, addiu(material, 5));

    // Both early exits come before any command is appended or cached value changed, so a skipped
    // material does not affect the next one.
    if (pass == 1 && !(material_alpha == 255 && (flags & 0x10) == 0 && kind != 1)) {
        leave_frame(rdram, ctx, frame, kFrameSize);
        return;
    }
    // Unlike the pass 1 test, this one also looks at wrap and node alpha, so a solid material on a
    // fading node is kept in pass 2.
    if (pass == 2 && material_alpha == 255 && wrap == 0 && kind != 1 && node_alpha == 255) {
        leave_frame(rdram, ctx, frame, kFrameSize);
        return;
    }
    // The smaller alpha wins and the two are not multiplied: 200 and 128 give 128.
    const int64_t alpha = material_alpha < node_alpha ? material_alpha : node_alpha;

    const int64_t last_set = addiu(instance, inst::kLastLightSet);
    // The marker names the loaded lights, -1 for the plain set or else a material index, and a
    // match skips the reload. Green and blue go on the stack as the fifth and sixth arguments.
    if ((flags & 0x08) == 0) {
        if (lh(rdram, last_set) != -1) call(rdram, ctx, func_800305B0, lo32(instance));
        sh(rdram, last_set, -1);
    } else {
        if (lh(rdram, last_set) != index) {
            sw(rdram, addiu(frame, 16), green);
            sw(rdram, addiu(frame, 20), blue);
            call(rdram, ctx, func_80030964, lo32(instance), lo32(slot), lo32(index), lo32(red));
        }
        sh(rdram, last_set, index);
    }

    append_command(rdram, (flags & 0x04) ? kSceneMaterialsSetGeometryMode : kSceneMaterialsClearGeometryMode, 0x00000200);
    const uint32_t cull = lbu(rdram, addiu(instance, inst::kCullMode)) == 0 ? 0x00002000 : 0x00001000;
    // Only the selected cull bit is set or cleared; the other one keeps its earlier state.
    append_command(rdram, (flags & 0x01) ? kSceneMaterialsSetGeometryMode : kSceneMaterialsClearGeometryMode, cull);
    // The sense is reversed here: flag 0x02 turns lighting off.
    append_command(rdram, (flags & 0x02) ? kSceneMaterialsClearGeometryMode : kSceneMaterialsSetGeometryMode, 0x00020000);

    const bool antialiased = lbu(rdram, addiu(instance, inst::kAntialias)) != 0 && (flags & 0x20) != 0;
    // This fills the pair at 0x5C and 0x60 and the loop below adjusts the opaque words, so both
    // must come before the render mode is composed. Bit 0x8 is the antialias enable: 0x00113078
    // without it is 0x00113070.
    sw(rdram, addiu(instance, 0x5C), scene_materials_word(rdram, instance, antialiased ? 0x4C : 0x54));
    sw(rdram, addiu(instance, 0x60), scene_materials_word(rdram, instance, antialiased ? 0x50 : 0x58));
    for (int16_t offset : {0x64, 0x68, 0x6C, 0x70}) {
        const uint32_t mode = scene_materials_word(rdram, instance, offset);
        sw(rdram, addiu(instance, offset), antialiased ? (mode | 0x8) : (mode & 0xFFFFFFF7));
    }

    const bool generated = (flags & 0xC0) != 0;
    // Flag 0x80 takes precedence over 0x40 and sets the texture-generation bit alone, leaving the
    // linear bit as it was.
    if (flags & 0x80) {
        append_command(rdram, kSceneMaterialsSetGeometryMode, 0x00040000);
    } else if (flags & 0x40) {
        append_command(rdram, kSceneMaterialsSetGeometryMode, 0x000C0000);
    } else {
        append_command(rdram, kSceneMaterialsClearGeometryMode, 0x000C0000);
    }
    // The RDP needs a pipe sync before its colour, mode or combiner state changes while earlier
    // primitives may still be drawing.
    append_command(rdram, kSceneMaterialsPipeSync, 0);
    append_command(rdram, 0xFA000000, lo32((red << 24) | (green << 16) | (blue << 8) | alpha));

    int64_t code;
    // Even codes are untextured and odd ones textured. Alpha 128 with a texture gives 4 + 1 = 5,
    // which selects the pair ending at 0x60.
    if (alpha < 255 || kind == 1) {
        code = 4;
    } else if (flags & 0x10) {
        code = 0;
    } else {
        code = 2;
    }
    if (textured) ++code;
    const int64_t state = addiu(instance, inst::kRenderState);
    if (lbu(rdram, state) != code) {
        append_command(rdram, kCycleTypeCommand, textured ? 0x00100000 : 0);
        const int16_t second[6] = {0x68, 0x68, 0x70, 0x70, 0x60, 0x60};
        // Textured materials use two cycles, so the first cycle passes through and the second
        // blends; untextured ones combine both words. With 0x00442078 and 0x00112078 that is
        // 0x0C192078 for textured and 0x00552078 for untextured.
        const uint32_t first = textured ? kPassThrough : scene_materials_word(rdram, instance, static_cast<int16_t>(second[code] - 4));
        append_command(rdram, kRenderModeCommand, first | scene_materials_word(rdram, instance, second[code]));
        sb(rdram, state, code);
    }
    const uint32_t c = wrap == 1 ? 0 : wrap == 2 ? 1 : 2;

    if (!textured) {
        append_command(rdram, 0xFC323864, 0xFF73FFFF);
    } else {
        append_command(rdram, 0xFC26A004, 0x1F0C93FF);
        // Tile 2 is the base tile. Generated coordinates are scaled by size x 64, so 32 x 32 gives
        // 0x08000800; others use 0x8000, one half, on both axes.
        append_command(rdram, 0xBB000201 | static_cast<uint32_t>((levels & 7) << 11),
                       generated ? lo32((width << 22) | ((height << 6) & 0xFFFF)) : 0x80008000);
        append_command(rdram, kSceneMaterialsPipeSync, 0);
        append_command(rdram, kTileSync, 0);
        // Kinds 0 and 1 are 16-bit texels and kind 4 is 8-bit. Another kind leaves both words 0,
        // which skips the image and tile commands.
        uint32_t image = 0, tile = 0;
        if (kind == 0) {
            image = 0xFD100000, tile = 0xF5100000;
        } else if (kind == 1) {
            image = 0xFD700000, tile = 0xF5700000;
        } else if (kind == 4) {
            image = 0xFD880000, tile = 0xF5880000;
        }
        if (image != 0) {
            append_command(rdram, image, lo32(texels));
            append_command(rdram, tile, 0x02000000);
        }
        int64_t total = 0;
        // The level count excludes the base: 32 x 32 with levels = 2 sums 1024 + 256 + 64 = 1344
        // texels.
        for (int64_t l = 0; l <= levels; ++l) total += (width >> l) * (height >> l);
        append_command(rdram, 0xF3000000, 0x02000000 | static_cast<uint32_t>(((total < 2047 ? total : 2047) & 0xFFF) << 12));
        // Counts halvings down to 1, the base-2 logarithm rounded down: 32 gives 5.
        const auto halvings = [](int64_t size) {
            int64_t n = 0;
            for (; size >= 2; size >>= 1) ++n;
            return n;
        };
        const int64_t mask_w = halvings(width), mask_h = halvings(height);
        int64_t w = width, h = height, m = 0;
        for (int64_t l = 0; l <= levels; ++l) {
            const uint32_t t = static_cast<uint32_t>((l + 2) & 7);
            if (tile != 0) {
                // Line length is in 64-bit words, four 16-bit or eight 8-bit texels each: width 32
                // gives 8, or 4 for kind 4.
                const int64_t line = kind == 4 ? div32(w >> 2, 2).lo : (w >> 2);
                const uint32_t w1 = t << 24 | c << 18 | static_cast<uint32_t>((mask_w - l) & 0xF) << 14 |
                                    static_cast<uint32_t>(l & 0xF) << 10 | c << 8 |
                                    static_cast<uint32_t>((mask_h - l) & 0xF) << 4 | static_cast<uint32_t>(l & 0xF);
                append_command(rdram, tile | static_cast<uint32_t>((line & 0x1FF) << 9) | static_cast<uint32_t>(m & 0x1FF), w1);
            }
            // Tile extents have two fraction bits, so a width of 32 is stored as 31 x 4 = 124.
            append_command(rdram, 0xF2000000,
                           t << 24 | static_cast<uint32_t>((((w - 1) << 2) & 0xFFF) << 12) |
                               static_cast<uint32_t>((h * 4 - 4) & 0xFFF));
            w >>= 1;
            h >>= 1;
            // With w and h already halved, their product is the word count of the level just
            // described: 32 x 32 gives 16 x 16 = 256, and half that, 128, for 8-bit texels.
            m += kind == 4 ? (h >> 1) * w : w * h;
        }
    }

    // The block list follows the texture indices, so with 3 textures it starts at material + 16: a
    // count, then one halfword per block.
    const int64_t blocks = addu(material, 10 + 2 * frames);
    const int64_t count = lh(rdram, blocks);
    sw(rdram, addiu(frame, 0x18), material);
    for (int64_t i = 0; i < count; ++i) {
        call(rdram, ctx, func_800331B0, lo32(instance), lo32(slot), lo32(lh(rdram, addu(blocks, 2 + 2 * i))), lo32(i));
    }
    leave_frame(rdram, ctx, frame, kFrameSize);
}
