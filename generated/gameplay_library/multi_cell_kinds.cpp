// Records of the flat multi-cell kinds 8 to 30: cell textures from the colour-set slots, a
// palette, the top face of each variant and the masks. No arguments except the shared builder
// of kinds 8 and 30 (a0 = record); no results.
#include "generated/gameplay_library/kind_records.h"

using namespace gameplay;
using namespace gameplay::kinds;

namespace {

constexpr uint32_t kMultiCellKindsSingleSlot = 0x80139E70;
constexpr uint32_t kMultiCellKindsSlotsA = 0x80139F70;
constexpr uint32_t kMultiCellKindsSlotsB = 0x8013A870;
constexpr uint32_t kMultiCellKindsSlotsC = 0x8013B870;
constexpr uint32_t kMultiCellKindsPalette(int k) { return guest_globals::kBlockPalettes + 0x200 * k; }

constexpr Grid3 kNineMask = {{7, 4, 1}, {8, 5, 2}, {9, 6, 3}};
constexpr Grid3 kFourMask = {{3, 1, 0}, {4, 2, 0}, {0, 0, 0}};
constexpr Grid3 kTopFacesOnly = {{16, 16, 16}, {16, 16, 16}, {16, 16, 16}};
constexpr Grid5 kNineOutline = {{1, 1, 1, 1, 1}, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, {1, 1, 1, 1, 1}};
constexpr Grid5 kFourOutline = {{1, 1, 1, 1, 1}, {1, 0, 0, 1, 1}, {1, 0, 0, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}};

struct MultiCellKindsFace {
    int16_t s0, t0, s1, t1, s2, t2, s3, t3;
};
constexpr MultiCellKindsFace kWholeTexture{0, 0, 15, 0, 0, 15, 15, 15};

// Top face (entry 4) of one variant through an explicit-corner writer.
void top_face(uint8_t* rdram, recomp_context* ctx, recomp_func_t writer, int64_t record, int variant, const MultiCellKindsFace& f) {
    call_with_stack(rdram, ctx, writer, {record, 4, variant, f.s0}, {f.t0, f.s1, f.t1, f.s2, f.t2, f.s3, f.t3});
}

void texture_pointers(uint8_t* rdram, int64_t record, uint32_t slots, const int* slot_of_variant, int variants) {
    for (int v = 0; v < variants; ++v) {
        sw(rdram, addiu(record, static_cast<int16_t>(84 + 4 * v)), g(slots + 256 * slot_of_variant[v]));
    }
}

// Everything after the texture pointers, in the builders' order.
void finish(uint8_t* rdram, recomp_context* ctx, int64_t record, uint32_t palette, recomp_func_t face_writer,
            const MultiCellKindsFace* faces, int face_count, int variants, const Grid3& mask, const Grid5& outline, int extent) {
    sw(rdram, addiu(record, 80), g(palette));
    for (int v = 0; v < variants; ++v) {
        top_face(rdram, ctx, face_writer, record, v, faces[face_count == 1 ? 0 : v]);
    }
    write_mask(rdram, record, mask);
    write_face_codes(rdram, record, kTopFacesOnly);
    write_outline(rdram, ctx, record, outline);
    sb(rdram, addiu(record, 8), 0);
    write_extent(rdram, record, extent, extent, 0, 0);
}

void multi_cell_kinds_header(uint8_t* rdram, int64_t record, int kind, int cells) {
    set_half(rdram, record, 0, 9 * kind);
    set_half(rdram, record, 2, kind);
    set_half(rdram, record, 4, cells);
}

}  // namespace

// Kind 9: nine cells sharing the single slot, palette 0, top faces at t + 32 mirrored along s.
void func_80082ED4(uint8_t* rdram, recomp_context* ctx) {
    static constexpr int kSlots[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    static constexpr MultiCellKindsFace kMirrored{15, 0, 0, 0, 15, 15, 0, 15};
    const int64_t record = g(0x80135AD0);
    multi_cell_kinds_header(rdram, record, 9, 9);
    texture_pointers(rdram, record, kMultiCellKindsSingleSlot, kSlots, 9);
    finish(rdram, ctx, record, kMultiCellKindsPalette(0), func_80082838, &kMirrored, 1, 9, kNineMask, kNineOutline, 3);
}

// Kinds 8 and 30: value base and kind, then the shared fields.
void func_80083728(uint8_t* rdram, recomp_context* ctx) {
    for (const auto& [address, kind] : {std::pair<uint32_t, int>{0x80130240, 8}, {0x80135368, 30}}) {
        const int64_t record = g(address);
        set_half(rdram, record, 0, 9 * kind);
        set_half(rdram, record, 2, kind);
        call(rdram, ctx, func_80083334, record);
    }
}

// The fields of kinds 8 and 30 after the value base and kind: nine cells of the first slot block.
void func_80083334(uint8_t* rdram, recomp_context* ctx) {
    static constexpr int kSlots[9] = {2, 1, 0, 5, 4, 3, 8, 7, 6};
    const int64_t record = ctx->gpr[reg::a0];
    set_half(rdram, record, 4, 9);
    texture_pointers(rdram, record, kMultiCellKindsSlotsA, kSlots, 9);
    finish(rdram, ctx, record, kMultiCellKindsPalette(1), func_800828D8, &kWholeTexture, 1, 9, kNineMask, kNineOutline, 3);
}

// Kinds 10 to 13: four cells of the second slot block, palette 2.
void func_80083840(uint8_t* rdram, recomp_context* ctx) {
    static constexpr uint32_t kRecords[4] = {0x80136238, 0x801369E8, 0x80137158, 0x80137908};
    static constexpr int kSlots[4][4] = {{11, 10, 15, 14}, {9, 8, 13, 12}, {3, 2, 7, 6}, {1, 0, 5, 4}};
    for (int step = 0; step < 4; ++step) {
        const int64_t record = g(kRecords[step]);
        multi_cell_kinds_header(rdram, record, 10 + step, 4);
        texture_pointers(rdram, record, kMultiCellKindsSlotsB, kSlots[step], 4);
        finish(rdram, ctx, record, kMultiCellKindsPalette(2), func_800828D8, &kWholeTexture, 1, 4, kFourMask, kFourOutline, 2);
    }
}

// Kinds 14 to 17: six or nine cells of the third slot block, palette 3. Kind 17 keeps a count
// of 6 over its four-cell mask, as the game stores it.
void func_80083D74(uint8_t* rdram, recomp_context* ctx) {
    struct Kind {
        uint32_t record;
        int cells;
        Grid3 mask;
        Grid5 outline;
        int slots[9];
        int slot_count;
    };
    static constexpr Kind kKinds[4] = {
        {0x801380C0, 9, {{7, 4, 1}, {8, 5, 2}, {9, 6, 3}},
         {{1, 1, 1, 1, 1}, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, {1, 1, 1, 1, 1}},
         {4, 3, 2, 9, 8, 7, 14, 13, 12}, 9},
        {0x80138828, 6, {{5, 3, 1}, {6, 4, 2}, {0, 0, 0}},
         {{1, 1, 1, 1, 1}, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}},
         {1, 0, 6, 5, 11, 10}, 6},
        {0x80138F90, 6, {{4, 1, 0}, {5, 2, 0}, {6, 3, 0}},
         {{1, 1, 1, 1, 0}, {1, 0, 0, 1, 0}, {1, 0, 0, 1, 0}, {1, 0, 0, 1, 0}, {1, 1, 1, 1, 0}},
         {19, 18, 17, 24, 23, 22}, 6},
        {0x801396F8, 6, {{3, 1, 0}, {4, 2, 0}, {0, 0, 0}},
         {{1, 1, 1, 1, 0}, {1, 0, 0, 1, 0}, {1, 0, 0, 1, 0}, {1, 1, 1, 1, 0}, {0, 0, 0, 0, 0}},
         {16, 15, 21, 20}, 4},
    };
    for (int step = 0; step < 4; ++step) {
        const Kind& k = kKinds[step];
        const int64_t record = g(k.record);
        multi_cell_kinds_header(rdram, record, 14 + step, k.cells);
        texture_pointers(rdram, record, kMultiCellKindsSlotsC, k.slots, k.slot_count);
        finish(rdram, ctx, record, kMultiCellKindsPalette(3), func_800828D8, &kWholeTexture, 1, 9, k.mask, k.outline, 3);
    }
}

// Kinds 18 to 29: one texture of the second slot block cut into four quarters, palette 4.
void func_80084F88(uint8_t* rdram, recomp_context* ctx) {
    static constexpr MultiCellKindsFace kQuarters[4] = {
        {7, 15, 0, 15, 7, 8, 0, 8}, {15, 15, 8, 15, 15, 8, 8, 8}, {7, 7, 0, 7, 7, 0, 0, 0}, {15, 7, 8, 7, 15, 0, 8, 0}};
    for (int step = 0; step < 12; ++step) {
        const int64_t record = g(0x8012A960 + 0x768 * step);
        const int slots[4] = {step, step, step, step};
        multi_cell_kinds_header(rdram, record, 18 + step, 4);
        texture_pointers(rdram, record, kMultiCellKindsSlotsB, slots, 4);
        finish(rdram, ctx, record, kMultiCellKindsPalette(4), func_800828D8, kQuarters, 4, 4, kFourMask, kFourOutline, 2);
    }
}
