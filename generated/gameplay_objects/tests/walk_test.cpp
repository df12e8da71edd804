/*
 * Checks the routines that walk the visible window of the field and turn its blocks into
 * display-list commands and vertices. A bench points the list head and vertex cursor at known
 * buffers, places blocks with their open-side flags and height bytes, and runs one routine. Tests
 * then count emitted faces, compare command words, or read the queues where special values wait
 * for a later drawer. The queue tests run the queueing routines before the drawers, since those
 * work from the stored entries.
 */
#include <gtest/gtest.h>

#include "generated/gameplay_objects/point_sets.h"
#include "generated/testing/display_list_decoder.h"
#include "generated/testing/gameplay_bench.h"

using namespace vantorelium::testkit;
using namespace gameplay::points;

namespace walk_test {

namespace {

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kList = 0x80300000;
constexpr uint32_t kVertices = 0x80310000;

// A field ready for the walk: display list, vertex buffer and batch set as the field pass sets them.
struct WalkBench {
    WalkBench() {
        m.write_u32(kDisplayListHead, kList);
        m.write_u32(kVertexCursor, kVertices);
        m.write_u16(kVertexBatchCount, 16);
    }
    // One block at field (x, y, z) with value v and flag byte f, and the column's height byte.
    void block(int x, int y, int z, int v, int f, int height) {
        m.set_cell(x, y, z, static_cast<int16_t>(v));
        m.set_flags(x, y, z, static_cast<uint8_t>(f));
        m.write_u8(m.height_address(x, y), static_cast<uint8_t>(height));
        // The graphics grid must point at the block's kind as well, 120 bytes into that kind's
        // record. A value alone would leave the drawing routines without the geometry it refers
        // to.
        m.write_u32(m.graphics_address(x, y, z), m.kind_record(v / 9) + 120);
    }
    // Each face emits four vertices. The guest counter accumulates over calls, so this is the
    // total since the bench was built.
    int faces() const { return static_cast<int>(m.read_u32(kEmittedVertexCount) / 4); }
    // Decoding stops at the current head, so only words written since the bench was built are
    // read.
    std::vector<DecodedCommand> commands() { return decode_display_list(m.rdram(), kList, m.read_u32(kDisplayListHead)); }
    GameplayMachine m;
};

}  // namespace

TEST(QuadrantWalk, LayerRangesFromTheHeightByte) {
    // The high nibble of the height byte gives the first layer, raised to at least 1; the low
    // nibble plus 1 gives the end, which is exclusive. 0x25 therefore covers layers 2 to 5. A low
    // nibble of 7 stops at 7 and only sets the top-layer mark, since layer 7 has its own drawer.
    // For 0x00 both ends are 1 and nothing is walked.
    struct Case {
        int height, first, end;
        bool top_seen;
    } cases[] = {{0x00, 1, 1, false}, {0x08, 1, 9, false}, {0x03, 1, 4, false}, {0x25, 2, 6, false},
                 {0x07, 1, 7, true},  {0x37, 3, 7, true}};
    for (const auto& c : cases) {
        WalkBench b;
        b.m.write_u8(b.m.height_address(2, 3), static_cast<uint8_t>(c.height));
        b.m.write_u16(kWalkX, 2);
        b.m.write_u16(kWalkY, 3);
        b.m.call(func_8009D90C);
        EXPECT_EQ(b.m.read_u16(kWalkFirstLayer), c.first) << c.height;
        EXPECT_EQ(b.m.read_u16(kWalkLayerEnd), c.end) << c.height;
        EXPECT_EQ(b.m.read_u8(kTopLayerSeen), c.top_seen ? 1 : 0) << c.height;
        // The pointer starts one layer below the first.
        EXPECT_EQ(b.m.read_u32(kCellPtr), b.m.cell_address(2, 3, c.first - 1));
    }
}

TEST(QuadrantWalk, FacesTowardsTheSplitLines) {
    // A block open on every side in window (2, 3): top, +x and +y in the first quadrant.
    WalkBench b;
    // Value 19 is kind 2 with variant 1. Plain 18 would be queued as a special value and emit no
    // face here.
    b.block(2, 3, 1, 18 + 1, 0x1F, 0x11);
    b.m.call(func_8009E630);
    EXPECT_EQ(b.faces(), 3);
    // Open only towards -x: skipped in window x 0-7, drawn in 8-14.
    WalkBench left;
    left.block(3, 3, 2, 19, 0x04, 0x22);
    left.m.call(func_8009E630);
    EXPECT_EQ(left.faces(), 0);
    WalkBench right;
    right.block(10, 3, 2, 19, 0x04, 0x22);
    right.m.call(func_8009EB28);
    EXPECT_EQ(right.faces(), 1);
    const auto commands = right.commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().name, "G_TRI1");
    // With the view origin at 30, window x 2 is field column 0.
    WalkBench wrapped;
    wrapped.m.write_u32(kRecord + 0x2B20, 30);
    // Window column 2 plus origin 30 is 32, which wraps to field column 0.
    wrapped.block(0, 3, 1, 19, 0x10, 0x11);
    wrapped.m.call(func_8009E630);
    EXPECT_EQ(wrapped.faces(), 1);
}

TEST(QuadrantWalk, SpecialValuesQueuedWhenAdmitted) {
    WalkBench b;
    // Values 45 and 18 go to the late-cell list and 63 to the inset list, but only if a side that
    // this quadrant draws is open. Flags 0x05 name the two minus sides, so the last block is left
    // out.
    b.block(2, 2, 1, 45, 0x10, 0x11);
    b.block(3, 3, 1, 18, 0x08, 0x11);
    b.block(4, 4, 1, 63, 0x02, 0x11);
    b.block(5, 5, 1, 63, 0x05, 0x11);  // open only away from the split lines
    b.m.call(func_8009E630);
    EXPECT_EQ(b.faces(), 0);
    EXPECT_EQ(b.m.read_u8(kLateCellCount), 2);
    EXPECT_EQ(b.m.read_u8(kInsetCount), 1);
}

TEST(BlockMaterial, CombinerAndPalettes) {
    WalkBench b;
    b.m.call(func_8009E314);  // a0 0 with the modulating combiner: nothing
    b.m.set_args({0x40});
    b.m.call(func_8009E314);
    b.m.set_args({0x5F});
    b.m.call(func_8009E314);
    b.m.set_args({0x1F});
    b.m.call(func_8009E314);
    using W = std::vector<std::pair<uint32_t, uint32_t>>;
    W words;
    for (uint32_t a = kList; a < b.m.read_u32(kDisplayListHead); a += 8) words.push_back({b.m.read_u32(a), b.m.read_u32(a + 4)});
    // Four calls give only two switches, because the routine remembers the current combiner. 0x40
    // selects the second one, 0x5F still has that bit and adds nothing, and 0x1F switches back.
    EXPECT_EQ(words, (W{{0xE7000000, 0}, {0xFCFFFFFF, 0xFFFCF279}, {0xE7000000, 0}, {0xFC121824, 0xFF33FFFF}}));

    // For kind 2 the bits 0x80 and 0x20 choose among four palettes: both set give 9, 0x80 alone
    // 10, 0x20 alone 8, and neither 12.
    struct Case {
        int flags, kind, palette;
    } cases[] = {{0xA0, 2, 9}, {0x80, 2, 10}, {0x20, 2, 8}, {0x00, 2, 12}, {0x40, 5, 12}};
    for (const auto& c : cases) {
        WalkBench p;
        p.m.write_u16(kCellFlags, static_cast<uint16_t>(c.flags));
        p.m.write_u16(kCellKind, static_cast<uint16_t>(c.kind));
        p.m.call(func_8009E214);
        EXPECT_EQ(p.m.read_u32(kList), 0xE8000000u);
        EXPECT_EQ(p.m.read_u32(kList + 8), 0xF5402000u);
        EXPECT_EQ(p.m.read_u32(kList + 12), static_cast<uint32_t>(c.palette) << 20) << c.flags;
    }
}

TEST(BlockMaterial, PyramidAndInset) {
    // Only the x coordinates are set, in the order 00, 01, 11, 10, which is not the order of the
    // corner offsets in memory.
    auto put_x = [](GuestMachine& m, int a, int b, int c, int d) {
        m.write_u16(kTop00.x, static_cast<uint16_t>(a));
        m.write_u16(kTop01.x, static_cast<uint16_t>(b));
        m.write_u16(kTop11.x, static_cast<uint16_t>(c));
        m.write_u16(kTop10.x, static_cast<uint16_t>(d));
    };
    WalkBench b;
    put_x(b.m, 10, 11, 12, -1);
    b.m.call(func_8009E3E4);
    put_x(b.m, -1, -1, -1, -2);
    b.m.call(func_8009E3E4);
    for (int k = 0; k < 4; ++k) {
        // The apex is the sum of the corners shifted right by 2: 32 gives 8, and -5 gives -2
        // because the shift rounds down. All four top corners of an entry take this value, and
        // entries are 56 bytes apart.
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kLateCellList + 6 * k)), 8);
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kLateCellList + 56 + 6 * k)), -2);
    }
    EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kTop10.x)), -2) << "top corners restored";
    // The entry's flags hold the four sides without the top bit 0x10, since the top has shrunk to
    // a point.
    EXPECT_EQ(b.m.read_u16(kLateCellList + 48), 0x0F);

    WalkBench i;
    put_x(i.m, -1, -1, -1, -2);
    i.m.call(func_80097848);
    // Here the centre is a division that rounds toward zero, so the same corners with sum -5 give
    // -1, not the -2 of the pyramid. The halving that follows rounds down, as the third entry
    // shows: (-3 - 2) >> 1 is -3.
    EXPECT_EQ(static_cast<int16_t>(i.m.read_u16(kInsetList)), -1) << "(-1 + centre -1) >> 1";
    put_x(i.m, 8, 5, 5, 2);  // centre 5
    i.m.call(func_80097848);
    EXPECT_EQ(static_cast<int16_t>(i.m.read_u16(kInsetList + 84)), 6);
    put_x(i.m, -3, -2, -2, -1);  // centre -2
    i.m.call(func_80097848);
    EXPECT_EQ(static_cast<int16_t>(i.m.read_u16(kInsetList + 168)), -3);
    const int expected[16] = {4, 4, 28, 4, 28, 28, 4, 28, 0, 0, 34, 0, 34, 34, 0, 34};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(i.m.read_u16(kInsetList + 48 + 2 * k), expected[k]) << k;
    // Three entries exist already, so ten more calls would reach 13 without the limit of eight.
    for (int n = 0; n < 10; ++n) i.m.call(func_80097848);
    EXPECT_EQ(i.m.read_u8(kInsetCount), 8) << "the ninth is dropped";
}

TEST(TopLayer, PalettesPulseAndEveryOpenFace) {
    struct Case {
        uint16_t phase;
        int f;
    } cases[] = {{0x4000, 7}, {0xC000, 0}, {0x0000, 4}};
    for (const auto& c : cases) {
        WalkBench b;
        // The factor is 4 plus the sine times 4, shifted right by 15. The peak 32767 gives 131068
        // >> 15 = 3, so 7; the trough rounds down to -4, so 0; phase 0 gives 4.
        b.m.write_u16(0x800EA350 + 2 * 1023, 32767);  // the sine table's peak
        b.m.write_u16(kRecord + 6, c.phase);
        b.m.write_u16(0x800E3AD8 + 2 * 17, (2 << 11) | (4 << 6) | (6 << 1) | 1);  // palette 1, colour 1
        // Source entry 17 is paired with target 17 & 15 = 1. Red rises by 16, green stays and blue
        // falls by 6, so both signs of the blend are covered.
        b.m.write_u16(0x800E9448 + 2 * 1, (18 << 11) | (4 << 6) | (0 << 1));
        b.m.call(func_8009FA20);
        const int r = 2 + ((c.f * 16) >> 4), gr = 4, bl = 6 + ((c.f * -6) >> 4);
        // The source has bit 0 set and the expected colour does not, so the pulse is expected to
        // clear it.
        EXPECT_EQ(b.m.read_u16(0x8015D778 + 2 * 17), (r << 11) | (gr << 6) | (bl << 1)) << c.f;
        EXPECT_EQ(b.m.read_u16(kRecord + 6), (c.phase + 2048) & 0xFFFF);
        EXPECT_EQ(b.m.read_u32(kDisplayListHead), kList + 96 * 8) << "16 palettes of six commands, no face";
        EXPECT_EQ(b.m.read_u32(kList + 8 * 6 + 4), 0x8015D778u + 32);
        EXPECT_EQ(b.m.read_u32(kList + 8 * 8), 0xF5000000u + 256 + 16);
    }
    WalkBench b;
    b.block(4, 4, 7, 19, 0x1F, 0x77);
    b.block(6, 6, 7, 45, 0x1F, 0x77);
    // The second block lands inside the window at column 1, but its value 45 is only queued, so
    // the face count is still 0.
    b.m.write_u32(kRecord + 0x2B20, 5);  // field column 4 lies at window column 31, outside
    b.m.call(func_8009FA20);
    EXPECT_EQ(b.faces(), 0) << "the view origin moved the blocks";
    WalkBench w;
    w.block(4, 4, 7, 19, 0x1F, 0x77);
    w.block(6, 6, 7, 45, 0x1F, 0x77);
    w.m.call(func_8009FA20);
    EXPECT_EQ(w.faces(), 5) << "top and all four sides, with no quadrant mask";
    EXPECT_EQ(w.m.read_u8(kLateCellCount), 1) << "value 45 only queued";
}

TEST(FloorDrawer, CellsAndCommands) {
    WalkBench empty;
    empty.m.call(func_800A0ED8);
    EXPECT_EQ(empty.m.read_u32(kDisplayListHead), kList + 4 * 8) << "set-up and the closing word only";
    EXPECT_EQ(empty.m.read_u8(kCombineState), 1);
    EXPECT_EQ(empty.m.read_u32(kList + 24), 0xBA000E02u);
    EXPECT_EQ(empty.m.read_u32(kList + 28), 0u);

    WalkBench b;
    b.block(3, 4, 0, 72 + 2, 0x50, 0x00);      // kind 8, variant 2
    // The high nibble of the height byte is 1 here, so the floor cell is passed over although its
    // flags match the drawn one.
    b.block(5, 5, 0, 81, 0x50, 0x10);          // high nibble set: skipped
    b.m.call(func_800A0ED8);
    EXPECT_EQ(b.faces(), 1);
    const uint32_t record = b.m.kind_record(8);
    EXPECT_EQ(b.m.read_u32(kList + 24), 0xF5480000u);
    EXPECT_EQ(b.m.read_u32(kList + 32 + 8 + 4), b.m.read_u32(record + 80)) << "the kind's palette";
    // Images are four-byte pointers from offset 84 of the kind's record, indexed by variant:
    // variant 2 is at 84 + 8.
    EXPECT_EQ(b.m.read_u32(kList + 32 + 8 * 7 + 4), b.m.read_u32(record + 84 + 8)) << "the variant's image";

    // Kind 7 (value 63): the scrolling image, coordinates from the scroll and the grid steps.
    WalkBench s;
    s.block(2, 2, 0, 63, 0x50, 0x00);
    s.m.write_u32(0x8013535C, 0x80250000);
    s.m.write_u16(0x8015FDF4, 10);
    s.m.write_u16(0x8015FDFC, 3);
    // The grid steps 192 bytes per window column and 12 per row, so this is the corner point of
    // cell (2, 2).
    const uint32_t r00 = kPlayerGrids[0].vertex_grid + 192 * 2 + 12 * 2;
    s.m.write_u16(r00 + 8, 6);                      // Dx of R00
    s.m.write_u16(r00 + 6, static_cast<uint16_t>(-20));  // Dy of R00
    s.m.write_u16(r00 + 192 + 8, 30);               // Dx of R10 -> the pair of top01
    s.m.call(func_800A0ED8);
    const uint32_t graphics = s.m.kind_record(7) + 120;
    EXPECT_EQ(s.m.read_u16(graphics + 76), (10 + 6) >> 2);
    // The sum is negative here: -17 >> 2 gives -5, whereas division would give -4.
    EXPECT_EQ(static_cast<int16_t>(s.m.read_u16(graphics + 78)), (3 - 20) >> 2);
    EXPECT_EQ(s.m.read_u16(graphics + 68), (10 + 30) >> 2);
    EXPECT_EQ(s.m.read_u32(kList + 32 + 4), 0u) << "no look-up table for kind 7";
    EXPECT_EQ(s.m.read_u32(kList + 40 + 4), 0x80250000u);
}

TEST(QueuedCells, InsetAndLateCells) {
    WalkBench none;
    none.m.call(func_800A18F4);
    EXPECT_EQ(none.m.read_u32(kDisplayListHead), kList + 7 * 8);

    WalkBench b;
    b.m.write_u32(kGraphicsPtr, b.m.graphics_address(1, 1, 1));
    b.m.write_u32(b.m.graphics_address(1, 1, 1), b.m.kind_record(7) + 120);
    b.m.call(func_80097848);  // an inset entry
    // Each late entry takes its open sides from this field when it is queued, so it has to be
    // written before the call.
    b.m.write_u16(kCellFlags, 0);
    b.m.call(func_80097B74);  // a late cell with no open face
    b.m.write_u16(kCellFlags, 0x10);
    b.m.call(func_80097B74);  // a late cell with its top open
    b.m.call(func_800A18F4);
    EXPECT_EQ(b.faces(), 5) << "an inset entry always gives five faces";
    // Moving the cursor and restarting the batch puts the second drawer's vertices at a known
    // address, apart from those of the inset entry.
    b.m.write_u32(kVertexCursor, kVertices + 0x1000);
    b.m.write_u16(kVertexBatchCount, 16);
    b.m.call(func_800A1E58);
    EXPECT_EQ(b.faces(), 6) << "only the late cell with its top open draws";
    for (int k = 0; k < 4; ++k) {
        // A vertex is 16 bytes with its texture coordinates at 8 and 10; all four corners share
        // one pair.
        EXPECT_EQ(b.m.read_u16(kVertices + 0x1000 + 16 * k + 8), 960);
        EXPECT_EQ(b.m.read_u16(kVertices + 0x1000 + 16 * k + 10), 960);
    }
}

}  // namespace walk_test
