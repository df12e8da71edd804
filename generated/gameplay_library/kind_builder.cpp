// The kind builder: writes every block kind record from constants (shapes, masks, face codes,
// palette numbers, texture coordinates through the face generators) and fills
// `block_kind_table`. No arguments, no result.
#include "generated/gameplay_library/kind_records.h"

using namespace gameplay;
using namespace gameplay::kinds;

namespace {

// Besides its own kinds, this record serves as the filler that the table pass puts into all 48
// slots before the real addresses go in.
constexpr uint32_t kKindBuilderSharedRecord = 0x801317C0;  // kind 0, and kinds 41 to 46
constexpr int16_t kNone = -1;                   // a face code that is not written

// One tile number with its rotation, for a single face. A Recipe holds six of these and describes
// one variant, so an array of Recipe is indexed first by variant and then by face.
struct TileCall {
    int8_t tile, rotation;
};
using Recipe = TileCall[6];  // face arguments 0 to 5

// A non-zero entry marks an occupied cell. The single 1 sits at row 1, column 1, which mask_entry
// reads as the halfword at 10 + 6 + 2 = 18 in the record.
constexpr Grid3 kCentreMask = {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}};
constexpr Grid3 kCentreCode = {{kNone, kNone, kNone}, {kNone, 31, kNone}, {kNone, kNone, kNone}};
constexpr Grid5 kNoOutline = {};

// The base must stay 9 times the kind, because a cell value is split by dividing by 9: the
// quotient is the kind and the remainder the variant. Kind 31 has base 279, so value 283 gives
// kind 31, variant 4. This leaves room for at most nine variants per kind.
void kind_builder_header(uint8_t* rdram, int64_t record, int base, int kind, int cells) {
    set_half(rdram, record, 0, base);
    set_half(rdram, record, 2, kind);
    set_half(rdram, record, 4, cells);
}

// The palette is a single byte at offset 8. The mask halfwords begin at offset 10, so a wider
// store here could run into them.
void palette_number(uint8_t* rdram, int64_t record, int number) { sb(rdram, addiu(record, 8), number); }

// Walks the variants in order and issues six tile calls for each. The pointer carries no length,
// so the variant count must not exceed the rows the caller's table holds.
void apply_recipe(uint8_t* rdram, recomp_context* ctx, int64_t record, const Recipe* recipe, int variants) {
    for (int v = 0; v < variants; ++v) {
        for (int face = 0; face < 6; ++face) {
            tile(rdram, ctx, record, face, v, recipe[v][face].tile, recipe[v][face].rotation);
        }
    }
}

// The single-cell kinds 1 to 7.
void single_cell_kinds(uint8_t* rdram, recomp_context* ctx) {
    // These addresses must agree with entries 1 to 7 of the table in func_800857E8; otherwise the
    // kind table would point at a record this loop did not fill.
    static constexpr uint32_t kRecords[7] = {0x80131F78, 0x801326E0, 0x80132E50, 0x801335C0,
                                             0x80133D28, 0x80134490, 0x80134BF8};
    static constexpr int kPalettes[7] = {11, 12, 13, 14, 12, 13, 14};
    static constexpr int kTiles[7] = {12, 13, 11, 15, 13, 14, 10};
    // Face 3 is generated before face 2. The rotation table is indexed by face number and not by
    // position in this order, so the rotations are issued as 2, 3, 2, 3, 0, 0.
    static constexpr int kFaceOrder[6] = {0, 1, 3, 2, 4, 5};
    static constexpr int kRotationOfFace[6] = {2, 3, 3, 2, 0, 0};
    // The step number is the loop counter 0..6, always inside the seven-entry table.
    for (int step = 0; step < 7; ++step) {
        // Steps count from 0 but kinds from 1: step 0 builds kind 1 with base 9, and step 6 builds
        // kind 7 with base 63.
        const int kind = step + 1;
        const int64_t record = g(kRecords[step]);
        kind_builder_header(rdram, record, 9 * kind, kind, 1);
        palette_number(rdram, record, kPalettes[step]);
        for (const int face : kFaceOrder) {
            tile(rdram, ctx, record, face, 0, kTiles[step], kRotationOfFace[face]);
        }
        copy_sets(rdram, ctx, record, 1);
        write_face_codes(rdram, record, kCentreCode);
        write_mask(rdram, record, kCentreMask);
        write_outline(rdram, ctx, record, kNoOutline);
        write_extent(rdram, record, 1, 1, 1, 1);
    }
}

// The plus-shaped kinds 31, 39 and 40.
void plus_kinds(uint8_t* rdram, recomp_context* ctx) {
    // The occupied entries are numbered 1 to 5, matching the cell count of 5 in the header. The
    // measures only test for non-zero, while the numbers tell the cells apart.
    static constexpr Grid3 kMask = {{0, 4, 0}, {5, 3, 1}, {0, 2, 0}};
    static constexpr Grid3 kCodes = {{kNone, 31, kNone}, {31, 31, 31}, {kNone, 31, kNone}};
    // The 5 x 5 grid is the 3 x 3 mask with a border of one cell, so mask (r, c) lies at (r + 1, c
    // + 1). Ones mark empty cells touching the shape, diagonals included; the shape itself stays
    // 0. Mask (0, 1) is thus the 0 at (1, 2), and the corner (0, 0) is 0 because it touches no
    // occupied cell.
    static constexpr Grid5 kOutline = {
        {0, 1, 1, 1, 0}, {1, 1, 0, 1, 1}, {1, 0, 0, 0, 1}, {1, 1, 0, 1, 1}, {0, 1, 1, 1, 0}};
    // One row for each variant 0 to 4. Only kinds 31 and 39 use it; kind 40 takes the separate
    // path at the end of the loop.
    static constexpr Recipe kRecipe[5] = {
        {{5, 0}, {5, 0}, {4, 2}, {4, 2}, {4, 0}, {4, 0}},
        {{4, 2}, {4, 2}, {5, 0}, {5, 0}, {4, 3}, {4, 3}},
        {{5, 0}, {5, 0}, {5, 0}, {5, 0}, {0, 0}, {0, 0}},
        {{4, 0}, {4, 0}, {5, 0}, {5, 0}, {4, 1}, {4, 1}},
        {{5, 2}, {5, 0}, {4, 0}, {4, 0}, {4, 2}, {4, 2}},
    };
    struct Kind {
        uint32_t record;
        int kind, palette;
    };
    static constexpr Kind kKinds[3] = {{0x8013D590, 31, 0}, {0x8013E478, 39, 0}, {0x8013EBE0, 40, 13}};
    for (const Kind& k : kKinds) {
        const int64_t record = g(k.record);
        kind_builder_header(rdram, record, 9 * k.kind, k.kind, 5);
        palette_number(rdram, record, k.palette);
        write_mask(rdram, record, kMask);
        write_face_codes(rdram, record, kCodes);
        write_outline(rdram, ctx, record, kOutline);
        write_extent(rdram, record, 3, 3, 0, 0);
        // Kinds 31 and 39 take their faces from the recipe and pass 2 to the set copy. The
        // continue keeps them out of the kind 40 tiles below, which would write over variants 1 to
        // 4.
        if (k.kind != 40) {
            apply_recipe(rdram, ctx, record, kRecipe, 5);
            copy_sets(rdram, ctx, record, 2);
            continue;
        }
        static constexpr int kRotationOfFace[6] = {2, 3, 3, 2, 0, 0};
        // Kind 40 uses tile 11 for variants 1 to 4 with the same rotations as the single-cell
        // kinds. Variant 0 is left out here on purpose of the loop bounds, and the next loop makes
        // its own six calls.
        for (int v = 1; v <= 4; ++v) {
            for (int face = 0; face < 6; ++face) {
                tile(rdram, ctx, record, face, v, 11, kRotationOfFace[face]);
            }
        }
        for (int face = 0; face < 6; ++face) {
            // This routine takes a fifth argument, which has to travel on the stack. For one word
            // the helper opens a frame of (16 + 4 + 4 + 7) AND NOT 7 = 24 bytes, stores the word
            // at sp + 16 and restores sp afterwards.
            call_with_stack(rdram, ctx, func_80082D0C, {record, face, 0, 0}, {0});
        }
        copy_sets(rdram, ctx, record, 1);
    }
}

// The shaped kinds 32 to 37 with their offset lists; no set copy.
void shaped_kinds(uint8_t* rdram, recomp_context* ctx) {
    // A signed row and column step, stored as two bytes; -3 is written as 0xFD. In each kind's
    // list every offset also appears with both signs reversed.
    struct Offset {
        int8_t di, dj;
    };
    struct Kind {
        uint32_t record;
        // The two extras become bytes 6 and 7 of the record, between the three header halfwords
        // and the palette byte.
        int kind, cells, extra1, extra2, palette;
        Grid3 mask;
        Grid5 outline;
        // Codes line up with the mask: an entry is N exactly where the mask entry is 0, so a
        // change of shape has to be made in both grids and in the outline.
        Grid3 codes;
        // Rows spanned, columns spanned, first occupied row, first occupied column. Kind 32 fills
        // rows 0 to 2 of column 1, giving 3, 1, 0, 1; kind 34 fills row 1 across all columns,
        // giving 1, 3, 1, 0.
        int extent[4];
        int offset_count;
        Offset offsets[12];
        // Equal to the cell count in each row below. Kinds with three variants leave the fourth
        // recipe row zeroed, and this count keeps it from being applied.
        int variants;
        Recipe recipe[4];
    };
    static constexpr int16_t N = kNone;
    // Each record address must match the entry for the same kind in func_800857E8. The order
    // follows kind numbers, not memory: kind 33 lies below kind 32.
    static constexpr Kind kKinds[6] = {
        {0x80128458, 32, 3, 3, 3, 1, {{0, 3, 0}, {0, 2, 0}, {0, 1, 0}},
         {{0, 1, 1, 1, 0}, {0, 1, 0, 1, 0}, {0, 1, 0, 1, 0}, {0, 1, 0, 1, 0}, {0, 1, 1, 1, 0}},
         {{N, 23, N}, {N, 19, N}, {N, 27, N}}, {3, 1, 0, 1}, 4, {{-3, 0}, {3, 0}, {0, -1}, {0, 1}}, 3,
         {{{4, 2}, {4, 2}, {14, 0}, {5, 0}, {4, 3}, {4, 3}},
          {{3, 0}, {3, 0}, {14, 0}, {14, 0}, {3, 1}, {3, 1}},
          {{4, 0}, {4, 0}, {5, 0}, {14, 0}, {4, 1}, {4, 1}}}},
        {0x80127CF0, 33, 4, 2, 2, 2, {{4, 2, 0}, {3, 1, 0}, {0, 0, 0}},
         {{1, 1, 1, 1, 0}, {1, 0, 0, 1, 0}, {1, 0, 0, 1, 0}, {1, 1, 1, 1, 0}, {0, 0, 0, 0, 0}},
         {{21, 22, N}, {25, 26, N}, {N, N, N}}, {2, 2, 0, 0}, 4, {{-2, 0}, {2, 0}, {0, -2}, {0, 2}}, 4,
         {{{4, 2}, {14, 0}, {14, 0}, {4, 2}, {2, 0}, {2, 0}},
          {{4, 0}, {14, 0}, {4, 2}, {14, 0}, {2, 1}, {2, 1}},
          {{14, 0}, {4, 2}, {14, 0}, {4, 0}, {2, 3}, {2, 3}},
          {{14, 0}, {4, 0}, {4, 0}, {14, 0}, {2, 2}, {2, 2}}}},
        {0x80128BC0, 34, 3, 3, 3, 3, {{0, 0, 0}, {3, 2, 1}, {0, 0, 0}},
         {{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {1, 0, 0, 0, 1}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}},
         {{N, N, N}, {29, 28, 30}, {N, N, N}}, {1, 3, 1, 0}, 4, {{-1, 0}, {1, 0}, {0, -3}, {0, 3}}, 3,
         {{{5, 0}, {14, 0}, {4, 2}, {4, 2}, {4, 0}, {4, 0}},
          {{14, 0}, {14, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0}},
          {{14, 0}, {5, 0}, {4, 0}, {4, 0}, {4, 2}, {4, 2}}}},
        {0x80129328, 35, 3, 2, 2, 4, {{3, 0, 0}, {2, 1, 0}, {0, 0, 0}},
         {{1, 1, 1, 0, 0}, {1, 0, 1, 1, 0}, {1, 0, 0, 1, 0}, {1, 1, 1, 1, 0}, {0, 0, 0, 0, 0}},
         {{23, N, N}, {25, 30, N}, {N, N, N}}, {2, 2, 0, 0}, 10,
         {{1, 1}, {-1, -1}, {-2, 0}, {2, 0}, {0, -2}, {0, 2}, {2, -1}, {-2, 1}, {1, -2}, {-1, 2}}, 3,
         {{{5, 0}, {14, 0}, {4, 2}, {4, 2}, {4, 0}, {4, 0}},
          {{14, 0}, {4, 2}, {14, 0}, {4, 0}, {7, 0}, {7, 0}},
          {{4, 0}, {4, 0}, {5, 0}, {14, 0}, {4, 1}, {4, 1}}}},
        {0x80129A90, 36, 4, 2, 3, 5, {{0, 3, 1}, {4, 2, 0}, {0, 0, 0}},
         {{0, 1, 1, 1, 1}, {1, 1, 0, 0, 1}, {1, 0, 0, 1, 1}, {1, 1, 1, 1, 0}, {0, 0, 0, 0, 0}},
         {{N, 21, 30}, {29, 26, N}, {N, N, N}}, {2, 3, 0, 0}, 12,
         {{0, 2}, {0, -2}, {-1, 1}, {1, -1}, {-2, -2}, {2, 2}, {-2, 0}, {2, 0}, {-2, -1}, {2, 1}, {-1, -3}, {1, 3}}, 4,
         {{{5, 0}, {14, 0}, {4, 2}, {4, 2}, {4, 0}, {4, 0}},
          {{4, 2}, {14, 0}, {14, 0}, {4, 2}, {7, 1}, {7, 1}},
          {{14, 0}, {4, 0}, {4, 0}, {14, 0}, {7, 3}, {7, 3}},
          {{14, 0}, {5, 0}, {4, 0}, {4, 0}, {4, 2}, {4, 2}}}},
        {0x8012A1F8, 37, 4, 3, 2, 6, {{0, 1, 0}, {4, 2, 0}, {0, 3, 0}},
         {{0, 1, 1, 1, 0}, {1, 1, 0, 1, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 0}, {0, 1, 1, 1, 0}},
         {{N, 23, N}, {29, 19, N}, {N, 27, N}}, {3, 2, 0, 0}, 12,
         {{-2, -1}, {2, -1}, {-2, 1}, {2, 1}, {-3, 0}, {3, 0}, {0, -2}, {0, 2}, {1, -2}, {-1, -2}, {1, 2}, {-1, 2}}, 4,
         {{{4, 0}, {4, 0}, {5, 0}, {14, 0}, {4, 1}, {4, 1}},
          {{3, 0}, {14, 0}, {14, 0}, {14, 0}, {6, 2}, {6, 2}},
          {{4, 2}, {4, 2}, {14, 0}, {5, 0}, {4, 3}, {4, 3}},
          {{14, 0}, {5, 0}, {4, 0}, {4, 0}, {4, 2}, {4, 2}}}},
    };
    for (const Kind& k : kKinds) {
        const int64_t record = g(k.record);
        kind_builder_header(rdram, record, 9 * k.kind, k.kind, k.cells);
        sb(rdram, addiu(record, 6), k.extra1);
        sb(rdram, addiu(record, 7), k.extra2);
        palette_number(rdram, record, k.palette);
        write_mask(rdram, record, k.mask);
        write_outline(rdram, ctx, record, k.outline);
        write_face_codes(rdram, record, k.codes);
        write_extent(rdram, record, k.extent[0], k.extent[1], k.extent[2], k.extent[3]);
        set_half(rdram, record, 1866, k.offset_count);
        // Only the counted pairs are written, so bytes beyond them keep their contents. Pair i
        // takes bytes 1868 + 2i and 1869 + 2i; a full list of 12 ends at byte 1891, inside the
        // 1896 bytes between the starts of the records for kinds 33 and 32.
        for (int i = 0; i < k.offset_count; ++i) {
            sb(rdram, addiu(record, static_cast<int16_t>(1868 + 2 * i)), k.offsets[i].di);
            sb(rdram, addiu(record, static_cast<int16_t>(1869 + 2 * i)), k.offsets[i].dj);
        }
        apply_recipe(rdram, ctx, record, k.recipe, k.variants);
    }
}

// Kind 38: three cells, tile 10 with the top face unrotated.
void kind_38(uint8_t* rdram, recomp_context* ctx) {
    static constexpr Grid3 kMask = {{3, 2, 0}, {0, 1, 0}, {0, 0, 0}};
    const int64_t record = g(0x8013DD10);
    // 342 is 9 x 38, so the three variants correspond to cell values 342 to 344.
    kind_builder_header(rdram, record, 342, 38, 3);
    palette_number(rdram, record, 7);
    write_mask(rdram, record, kMask);
    write_outline(rdram, ctx, record, kNoOutline);
    write_extent(rdram, record, 3, 3, 0, 0);
    for (int v = 0; v < 3; ++v) {
        for (int face = 0; face < 6; ++face) {
            tile(rdram, ctx, record, face, v, 10, face == 4 ? 0 : 3);
        }
    }
    copy_sets(rdram, ctx, record, 1);
}

// Kind 47: one cell, tile 0 on all six faces; no copy, no outline.
void kind_47(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = g(0x8013F348);
    // 423 is 9 x 47, and only variant 0 receives tiles.
    kind_builder_header(rdram, record, 423, 47, 1);
    palette_number(rdram, record, 15);
    write_mask(rdram, record, kCentreMask);
    write_face_codes(rdram, record, kCentreCode);
    write_extent(rdram, record, 1, 1, 1, 1);
    for (int face = 0; face < 6; ++face) {
        tile(rdram, ctx, record, face, 0, 0, 0);
    }
}

}  // namespace

// Builds every block kind record and `block_kind_table`.
void func_800857E8(uint8_t* rdram, recomp_context* ctx) {
    // Cell value 0 divides to kind 0, so empty cells resolve to this record. Its header is all
    // zero, yet the mask still has its centre entry set.
    const int64_t shared = g(kKindBuilderSharedRecord);
    kind_builder_header(rdram, shared, 0, 0, 0);
    write_mask(rdram, shared, kCentreMask);
    write_extent(rdram, shared, 1, 1, 1, 1);

    call(rdram, ctx, func_80082ED4);
    call(rdram, ctx, func_80083728);
    call(rdram, ctx, func_80083840);
    call(rdram, ctx, func_80083D74);
    call(rdram, ctx, func_80084F88);

    single_cell_kinds(rdram, ctx);
    plus_kinds(rdram, ctx);
    shaped_kinds(rdram, ctx);
    kind_38(rdram, ctx);
    kind_47(rdram, ctx);

    // Indexed by kind number, so the position of an entry matters: entries 0 and 41 to 46 are the
    // shared record, and entry 47 follows that gap.
    static constexpr uint32_t kRecords[48] = {
        kKindBuilderSharedRecord, 0x80131F78, 0x801326E0, 0x80132E50, 0x801335C0, 0x80133D28, 0x80134490, 0x80134BF8,
        0x80130240, 0x80135AD0, 0x80136238, 0x801369E8, 0x80137158, 0x80137908, 0x801380C0, 0x80138828,
        0x80138F90, 0x801396F8, 0x8012A960, 0x8012B0C8, 0x8012B830, 0x8012BF98, 0x8012C700, 0x8012CE68,
        0x8012D5D0, 0x8012DD38, 0x8012E4A0, 0x8012EC08, 0x8012F370, 0x8012FAD8, 0x80135368, 0x8013D590,
        0x80128458, 0x80127CF0, 0x80128BC0, 0x80129328, 0x80129A90, 0x8012A1F8, 0x8013DD10, 0x8013E478,
        0x8013EBE0, kKindBuilderSharedRecord, kKindBuilderSharedRecord, kKindBuilderSharedRecord, kKindBuilderSharedRecord, kKindBuilderSharedRecord, kKindBuilderSharedRecord,
        0x8013F348};
    const int64_t table = g(guest_globals::kKindObjectTable);
    // The first pass gives every slot a usable record address, so a lookup of a kind without its
    // own record, such as value 387 for kind 43, still finds the shared one.
    for (int k = 0; k < 48; ++k) {
        sw(rdram, addiu(table, static_cast<int16_t>(4 * k)), g(kKindBuilderSharedRecord));
    }
    for (int k = 1; k < 48; ++k) {
        // Skips 41 to 46, which keep the shared record from the first pass; slot 0 keeps it
        // because the loop starts at 1.
        if (k < 41 || k == 47) {
            sw(rdram, addiu(table, static_cast<int16_t>(4 * k)), g(kRecords[k]));
        }
    }
}
