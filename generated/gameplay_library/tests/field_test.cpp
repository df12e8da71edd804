/*
 * Runs the field routines on a simulated machine and compares what they leave in guest memory with
 * values worked out by hand. The tests set up cells, flags, view origin or piece records, call a
 * routine with register and stack arguments, then read back cells, face flags, heights, row masks
 * and graphics words. A write to a cell also updates the derived grids, whereas set_cell and
 * set_flags store raw bytes, so tests that use those call a refresh themselves or check one effect
 * alone. Taking a snapshot before a call lets only_changed bound the addresses the call may touch.
 * The last test ties it together by recomputing the derived bytes from the cells after a thousand
 * random steps.
 */
#include <gtest/gtest.h>

#include <random>

#include "generated/testing/gameplay_bench.h"

using namespace vantorelium::testkit;

namespace field_test {

namespace {

// The record of player 1, the player the tests start on. Offsets added to it below reach that
// player's view origin, queue and counters.
constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kEffectWithTimer = 0x800B5DBC;
constexpr uint32_t kEffect = 0x800B75B4;
constexpr uint32_t kFloorRoutine = 0x800AB4C8;
constexpr uint32_t kBusyTimer = 0x800C51F0;

// Guest arguments are 32-bit register words, so a negative coordinate is passed in two's
// complement: -3 becomes 0xFFFFFFFD.
uint32_t u(int v) { return static_cast<uint32_t>(v); }

// Writes one value with the plain single-cell writer.
void write_value(GameplayMachine& m, int x, int y, int z, int value) { m.run(func_8008B220, {u(x), u(y), u(z), u(value)}); }

// A piece record of our own: base value and kind as given, 3 x 3 mask rows r (entry (r, c)).
uint32_t make_piece(GameplayMachine& m, uint32_t at, int kind, std::initializer_list<int> mask) {
    // Kinds lie nine values apart: kind 2 owns 18 to 26, and value / 9 gives the kind back. Mask
    // entry e then stands for the value base + e - 1.
    m.write_u16(at, static_cast<uint16_t>(9 * kind));
    m.write_u16(at + 2, static_cast<uint16_t>(kind));
    int count = 0, k = 0;
    for (const int e : mask) {
        // The nine mask halfwords start at byte 10 and run row by row. Placed at (x, y), entry (r,
        // c) lands on the cell (x + r, y + c).
        m.write_u16(at + 10 + 2 * k++, static_cast<uint16_t>(e));
        count += e != 0;
    }
    // The number of non-zero entries goes into the record too, so it has to agree with the mask.
    m.write_u16(at + 4, static_cast<uint16_t>(count));
    return at;
}
// Guest memory used for hand-made records. Further pieces go at +0x100 and +0x200, well clear of
// the 28 bytes one of them takes.
constexpr uint32_t kScratchPiece = 0x80200000;

}  // namespace

TEST(FieldGrids, AccessorsWrapColumnsAndRowsAndClampFlagLayers) {
    GameplayMachine m;
    m.set_cell(0, 4, 2, 90);
    m.set_cell(1, 4, 2, 99);
    m.set_cell(31, 4, 2, 5);
    m.set_cell(4, 31, 2, 108);
    // Columns and rows wrap modulo 32: 33 reads cell 1, 63 reads cell 31, and -1 reads cell 31 as
    // well.
    struct Case {
        int x, y, z, value;
    } cases[] = {{32, 4, 2, 90}, {33, 4, 2, 99}, {-1, 4, 2, 5}, {4, -1, 2, 108}, {4, 63, 2, 108}};
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int16_t>(m.run(func_8008A7A0, {u(c.x), u(c.y), u(c.z)})), c.value) << c.x << "," << c.y;
    }
    EXPECT_EQ(m.run(func_8008A7EC, {31, 4, 2}), 0u) << "value 5 has kind 0";
    EXPECT_EQ(m.run(func_8008A7EC, {0, 4, 2}), 10u);

    m.set_flags(3, 3, 0, 0x11);
    m.set_flags(3, 3, 8, 0x22);
    // Layers do not wrap as columns and rows do: -3 is held at layer 0 and 12 at layer 8, while
    // column 35 still wraps to 3.
    EXPECT_EQ(m.run(func_8008C9CC, {3, 3, u(-3)}), 0x11u);
    EXPECT_EQ(m.run(func_8008C9CC, {35, 3, 12}), 0x22u);
    m.snapshot();
    // Layer 9 is held at 8, and 0x1A5 loses its high bits to be stored as 0xA5. The range checked
    // afterwards is one byte wide, so even a spill to the stack would fail the test.
    m.run(func_8008C95C, {3, 3, 9, 0x1A5});
    EXPECT_EQ(m.flags(3, 3, 8), 0xA5);
    EXPECT_TRUE(m.only_changed({{m.flag_address(3, 3, 8), m.flag_address(3, 3, 8) + 1}}));
}

TEST(FieldGrids, ColumnScansAndMeasuresUnderAPiece) {
    GameplayMachine m;
    m.set_cell(6, 6, 3, 45);
    m.set_cell(6, 6, 2, 45);
    m.set_cell(6, 6, 1, 54);
    m.set_cell(9, 9, 0, 72);
    EXPECT_EQ(m.run(func_8008E73C, {6, 6, 3}), 2u) << "45, 45, 54";
    EXPECT_EQ(m.run(func_8008E73C, {6, 6, 0}), 0u);
    // The scan goes down from the given layer and returns the first occupied one, here 3. A result
    // of 0 means that nothing stands above the floor.
    EXPECT_EQ(m.run(func_8008E684, {6, 6, 8}), 3u);
    EXPECT_EQ(m.run(func_8008E684, {9, 9, 8}), 0u) << "the floor is never read";
    EXPECT_EQ(m.run(func_8008E684, {6, 6, 0}), 0u);
    // Window scans add the view origin.
    m.write_u32(kRecord + 0x2B20, 4);
    // The origin is added before wrapping: column 2 + 4 = 6, and row 2 + 36 = 38, which wraps to
    // 6. The window scans therefore reach the column filled above.
    m.write_u32(kRecord + 0x2B24, 36);
    EXPECT_EQ(m.run(func_8008E5B0, {2, 2, 8}), 3u);
    EXPECT_EQ(m.run(func_8008A910, {2, 2}), 3u) << "row first";
    // The origin goes back to zero so that the window positions given to the measuring routines
    // below equal field positions.
    m.write_u32(kRecord + 0x2B20, 0);
    m.write_u32(kRecord + 0x2B24, 0);

    const uint32_t piece = make_piece(m, kScratchPiece, 2, {1, 0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(m.run(func_8008AA00, {piece, 20, 20}), 1u) << "empty field";
    EXPECT_EQ(m.run(func_8008AC18, {piece, 20, 20}), 0u);
    // Entry (2, 2) at window row 4 + 2, column 4 + 2 reaches the column (6, 6).
    EXPECT_EQ(m.run(func_8008AA00, {piece, 4, 4}), 4u);
    // The piece spans the empty column (4, 4) and the column (6, 6) filled up to layer 3. The
    // first measure gives 3 + 1 = 4, one above the highest top, while this one gives the lower
    // top, 0.
    EXPECT_EQ(m.run(func_8008AC18, {piece, 4, 4}), 0u);
    const uint32_t empty = make_piece(m, kScratchPiece + 0x100, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    // A mask with no entry set leaves no column to measure, so these results are what callers get
    // for an empty piece: 8, 8 and 1.
    EXPECT_EQ(m.run(func_8008AC18, {empty, 4, 4}), 8u);
    EXPECT_EQ(m.run(func_8008AD1C, {empty, 4, 4}), 8u);
    EXPECT_EQ(m.run(func_8008AB0C, {empty, 4, 4}), 1u);
    // The first non-zero entry (1, 2) decides the flag reads.
    const uint32_t late = make_piece(m, kScratchPiece + 0x200, 2, {0, 0, 0, 0, 0, 3, 1, 0, 0});
    m.set_flags(11, 12, 4, 0x6B);
    EXPECT_EQ(m.run(func_8008AFC8, {late, 10, 10, 4}), 0x6Bu);
    // Marks sit in the top three bits and faces in the low five. From 0x6B = 0x60 + 0x0B this
    // routine returns the marks without the faces.
    EXPECT_EQ(m.run(func_8008AF00, {late, 10, 10, 4}), 0x60u);
}

TEST(FaceFlags, LoneBlockEmptyColumnAndClosedColumn) {
    GameplayMachine m;
    m.snapshot();
    write_value(m, 5, 5, 1, 18);
    // Open sides are 0x08 for +x, 0x04 for -x, 0x02 for +y and 0x01 for -y, and 0x10 is the top. A
    // block with nothing around it has them all, 0x1F.
    EXPECT_EQ(m.flags(5, 5, 1), 0x1F);
    EXPECT_EQ(m.flags(5, 5, 0), 0x00);
    // The height byte packs two layers: the lowest one with an open face in the high four bits and
    // the highest in the low four. Layer 1 alone gives 0x11.
    EXPECT_EQ(m.height(5, 5), 0x11);
    EXPECT_EQ(m.flags(6, 5, 0), 0x00) << "neighbours of an empty layer keep no faces";
    EXPECT_TRUE(m.only_changed({m.cells_range(), m.flags_range(), m.graphics_range(), m.heights_range(),
                                m.rows_range(), GameplayMachine::stack_range()}));

    m.run(func_8008C520, {20, 20, 0});
    // An uncovered floor cell gets 0x50, the top face 0x10 together with mark 0x40, even when the
    // cell holds 0.
    EXPECT_EQ(m.flags(20, 20, 0), 0x50);
    EXPECT_EQ(m.height(20, 20), 0x00) << "an empty column";
    m.run(func_8008B0E0, {21, 20});
    // No refresh has reached this column, so its flags are still zero. The two searches then keep
    // their starting values, lowest 0 and highest 8, which pack to 0x08.
    EXPECT_EQ(m.height(21, 20), 0x08) << "no open face in any layer";
}

TEST(FaceFlags, NeighboursSeeThroughVariantZeroOfKindsFiveAndSeven) {
    // Values 45 and 63 are the base values of kinds 5 and 7. Adding one variant, as in 46 and 64,
    // already hides the neighbour's face.
    struct Case {
        int neighbour;
        bool open;
    } cases[] = {{0, true}, {45, true}, {63, true}, {46, false}, {64, false}, {18, false}};
    for (const auto& c : cases) {
        GameplayMachine m;
        write_value(m, 5, 5, 1, 18);
        if (c.neighbour != 0) {
            write_value(m, 6, 5, 1, c.neighbour);
        }
        // The block was written first, so the hidden +x face shows that writing a cell also
        // refreshes its neighbours. The other four faces have to stay as they were.
        EXPECT_EQ((m.flags(5, 5, 1) & 0x08) != 0, c.open) << c.neighbour;
        EXPECT_EQ(m.flags(5, 5, 1) & 0x17, 0x17) << c.neighbour;
    }
    GameplayMachine m;
    write_value(m, 0, 0, 3, 18);
    write_value(m, 31, 0, 3, 18);
    write_value(m, 0, 31, 3, 18);
    // Column 31 is the -x neighbour of column 0, and row 31 the -y neighbour of row 0. Only +x and
    // +y stay open, 0x08 + 0x02 = 0x0A.
    EXPECT_EQ(m.flags(0, 0, 3) & 0x0F, 0x0A) << "wrapped neighbours hide -x and -y";
}

TEST(FaceFlags, MarkedKindGetsMarkFortyAlone) {
    GameplayMachine m;
    // Value 270 is kind 30. Its refresh replaces the mark 0x80 by 0x40 and adds the five faces,
    // giving 0x5F, where the kind 2 block below turns 0xA0 into 0xBF.
    m.set_cell(5, 5, 2, 270);
    m.set_flags(5, 5, 2, 0x80);
    m.run(func_8008C520, {5, 5, 2});
    EXPECT_EQ(m.flags(5, 5, 2), 0x5F);
    m.set_cell(6, 6, 2, 18);
    m.set_flags(6, 6, 2, 0xA0);
    m.run(func_8008C520, {6, 6, 2});
    EXPECT_EQ(m.flags(6, 6, 2), 0xBF) << "other kinds keep their marks";
}

TEST(FaceFlags, BlockInTheTopLayerEndsTheRun) {
    GameplayMachine m;
    m.set_cell(5, 5, 8, 18);
    // Refreshing a block in layer 8 ends the process, so the call runs in a child process, and the
    // error output has to name the routine.
    EXPECT_EXIT(m.run(func_8008C520, {5, 5, 8}), ::testing::ExitedWithCode(71), "func_8008C520");
}

TEST(BlockWrites, LayerOneRowMaskRule) {
    struct Case {
        int floor_value, kind;
        bool starts_set, ends_set;
        bool as_piece;
    } cases[] = {
        {0, 3, false, true, false},  {0, 31, false, true, false}, {0, 2, true, false, false},
        {81, 3, false, false, false}, {81, 3, true, true, false}, {72, 3, false, true, false},
        {0, 3, false, true, true},    {0, 2, true, false, true},
    };
    for (const auto& c : cases) {
        GameplayMachine m;
        if (c.floor_value != 0) {
            write_value(m, 3, 4, 0, c.floor_value);
        }
        if (c.starts_set) {
            // A row mask is one word per row with column 0 in the highest bit, so column 3 is
            // 0x80000000 >> 3 = 0x10000000.
            m.write_u32(m.row_address(4), 0x80000000u >> 3);
        }
        if (c.as_piece) {
            // The piece is placed at (2, 3) so that its centre entry (1, 1) falls on the same cell
            // (3, 4) that the single writer uses.
            m.run(func_8008BB24, {m.kind_record(c.kind), 2, 3, 1});
        } else {
            write_value(m, 3, 4, 1, 9 * c.kind);
        }
        EXPECT_EQ(m.row_bit(3, 4), c.ends_set) << c.floor_value << " kind " << c.kind << (c.as_piece ? " piece" : "");
        EXPECT_EQ(m.row(4) & ~(0x80000000u >> 3), 0u);
    }
}

TEST(BlockWrites, FloorTakesOnlyFloorKinds) {
    GameplayMachine m;
    m.snapshot();
    write_value(m, 7, 7, 0, 45);
    EXPECT_TRUE(m.only_changed({GameplayMachine::stack_range()})) << "value 45 refused on the floor";
    write_value(m, 7, 7, 0, 72);
    EXPECT_EQ(m.cell(7, 7, 0), 72);
    // The graphics word points into the kind's record: a set offset plus 96 bytes per variant.
    // Value 72 is variant 0 of kind 8, so the offset is 120 alone.
    EXPECT_EQ(m.read_u32(m.graphics_address(7, 7, 0)), m.kind_record(8) + 120);
    EXPECT_EQ(m.flags(7, 7, 0), 0x50);
    EXPECT_EQ(m.row(7), 0u);
    write_value(m, 7, 7, 1, 18);
    EXPECT_EQ(m.flags(7, 7, 0), 0x00) << "covered floor";
    EXPECT_EQ(m.read_u32(m.graphics_address(7, 7, 1)), m.kind_record(2) + 120);
}

TEST(BlockWrites, WritersChooseGraphicsSetAndMarks) {
    struct Case {
        recomp_func_t writer;
        bool piece_cell;
        uint32_t set;
        uint8_t marks_after;
    } cases[] = {
        {func_8008B220, false, 120, 0x00}, {func_8008B424, false, 120, 0x20}, {func_8008B62C, false, 984, 0x60},
        {func_8008BE58, true, 120, 0x00},  {func_8008C01C, true, 984, 0x40},  {func_8008C1E4, true, 984, 0x20},
    };
    for (const auto& c : cases) {
        GameplayMachine m;
        m.set_cell(4, 4, 2, 19);
        m.set_flags(4, 4, 2, 0x20);
        const uint32_t record = m.kind_record(2);
        if (c.piece_cell) {
            // Writers for a piece's cell take the base value 18 in a register, then mask entry 2
            // and the record on the stack. 18 + 2 - 1 gives the same 19 that the plain writers get
            // directly.
            m.run(c.writer, {4, 4, 2, 18}, {2, record});
        } else {
            m.run(c.writer, {4, 4, 2, 19});
        }
        EXPECT_EQ(m.cell(4, 4, 2), 19);
        EXPECT_EQ(m.read_u32(m.graphics_address(4, 4, 2)), record + c.set + 96);
        EXPECT_EQ(m.flags(4, 4, 2) & 0xE0, c.marks_after);
        EXPECT_EQ(m.flags(4, 4, 2) & 0x1F, 0x1F);
    }
}

TEST(BlockWrites, PiecePlacementAndChoosers) {
    GameplayMachine m;
    const uint32_t piece = m.kind_record(31);  // plus shape, five cells
    m.snapshot();
    m.run(func_8008B830, {piece, 10, 10, 8});
    EXPECT_TRUE(m.only_changed({GameplayMachine::stack_range()})) << "layer 8 writes nothing";
    m.run(func_8008B830, {piece, 10, 10, 7});
    // The base value is 31 * 9 = 279, and the centre of the plus is its third cell, variant 2,
    // hence 281.
    EXPECT_EQ(m.cell(11, 11, 7), 279 + 2);
    EXPECT_EQ(m.cell(10, 11, 7), 279 + 3);
    EXPECT_EQ(m.flags(11, 11, 8), 0x00) << "layer 8 refreshed (empty)";
    EXPECT_EQ(m.flags(11, 11, 7) & 0x10, 0x10);

    // Tested placement over an occupied cell writes nothing; the 0x40 placement writes over it.
    GameplayMachine n;
    n.set_cell(11, 11, 1, 9);
    n.snapshot();
    // The stack word selects the placement: 0 tests for occupied cells first. The sibling
    // func_8008DE44 also reports the outcome, 1 when blocked here and 0 when placed further down.
    n.run(func_8008D90C, {piece, 10, 10, 1}, {0});
    EXPECT_TRUE(n.only_changed({GameplayMachine::stack_range()}));
    EXPECT_EQ(n.run(func_8008DE44, {piece, 10, 10, 1}, {0}), 1u);
    n.run(func_8008D90C, {piece, 10, 10, 1}, {0x40});
    EXPECT_EQ(n.cell(11, 11, 1), 281);
    EXPECT_EQ(n.read_u32(n.graphics_address(11, 11, 1)), piece + 984 + 2 * 96);
    EXPECT_EQ(n.flags(11, 11, 1) & 0xE0, 0x40);

    // F = 0xE0: the 0x40 placement, then a plain rewrite with all marks.
    GameplayMachine e;
    e.run(func_8008D90C, {piece, 10, 10, 2}, {0xE0});
    for (const auto& [x, y] : {std::pair{11, 10}, {10, 11}, {11, 11}, {12, 11}, {11, 12}}) {
        EXPECT_EQ(e.flags(x, y, 2) & 0xE0, 0xE0) << x << "," << y;
        // Writing the cells a second time moves the graphics word from the set at 984 back to the
        // one at 120. The variant is recovered as cell - 279.
        EXPECT_EQ(e.read_u32(e.graphics_address(x, y, 2)), piece + 120 + 96 * (e.cell(x, y, 2) - 279));
    }
    EXPECT_EQ(e.flags(10, 10, 2), 0x00) << "corners of the mask are not marked";
    // F = 0x80: tested placement, then mark 0x80 only.
    GameplayMachine f;
    EXPECT_EQ(f.run(func_8008DE44, {piece, 10, 10, 2}, {0x80}), 0u);
    EXPECT_EQ(f.flags(11, 11, 2) & 0xE0, 0x80);
    EXPECT_EQ(f.read_u32(f.graphics_address(11, 11, 2)), piece + 120 + 2 * 96);
}

TEST(BlockWrites, PartialPlacementAndDrops) {
    GameplayMachine m;
    const uint32_t piece = make_piece(m, kScratchPiece, 2, {1, 2, 0, 0, 0, 0, 0, 0, 0});
    m.set_cell(4, 4, 1, 5);
    m.set_cell(4, 5, 1, 9);
    m.run(func_8008DA90, {piece, 4, 4, 1});
    // Occupancy is decided by kind and not by a non-zero value: 5 / 9 is 0, so the cell counts as
    // free, while 9 / 9 is 1 and blocks just its own entry.
    EXPECT_EQ(m.cell(4, 4, 1), 18) << "value 5 has kind 0 and is overwritten";
    EXPECT_EQ(m.cell(4, 5, 1), 9) << "value 9 is kept";

    // Drop: the piece already collides at layer 7, so 8 is reported and nothing is placed.
    GameplayMachine d;
    const uint32_t block = d.kind_record(2);
    d.set_cell(11, 11, 7, 9);
    d.snapshot();
    // The result is the layer above the first collision, so a collision in the starting layer 7
    // gives 8, where placement writes nothing.
    EXPECT_EQ(d.run(func_8008DFC0, {block, 10, 10, 7}), 8u);
    EXPECT_TRUE(d.only_changed({GameplayMachine::stack_range()}));
    EXPECT_EQ(d.run(func_8008DFC0, {block, 20, 20, 7}), 0u) << "no collision down to layer 1";
    d.set_cell(21, 21, 2, 9);
    // The block at layer 2 stops the fall, so the piece rests at 2 + 1 = 3, and that layer is also
    // the return value.
    EXPECT_EQ(d.run(func_8008DFC0, {block, 20, 20, 7}), 3u);
    EXPECT_EQ(d.cell(21, 21, 3), 18);

    // Value drop onto a window column.
    d.write_u32(kRecord + 0x2B20, 1);
    d.write_u32(kRecord + 0x2B24, 2);
    d.run(func_8008DEAC, {19, 20, 7, 27});  // window row 19, column 20 -> (21, 21)
    // Column 20 + 1 and row 19 + 2 give the cell (21, 21). The piece dropped above now tops that
    // column at layer 3, so the value lands on layer 4.
    EXPECT_EQ(d.cell(21, 21, 4), 27);
    d.run(func_8008DEAC, {9, 9, 0, 27});  // start 0 writes at layer 1
    EXPECT_EQ(d.cell(10, 11, 1), 27);
}

TEST(BlockRemoval, EmptyingRefreshesAndKeepsRowMasks) {
    GameplayMachine m;
    write_value(m, 3, 4, 1, 18);
    EXPECT_FALSE(m.row_bit(3, 4));
    m.run(func_8008CA34, {3, 4, 1});
    // Emptying sets the bit over an open floor, though writing a kind 2 block had left it clear.
    // Over floor kind 9, tested next, emptying does not set it.
    EXPECT_TRUE(m.row_bit(3, 4)) << "open floor under an emptied layer-1 cell";
    EXPECT_EQ(m.flags(3, 4, 0), 0x50);
    // An emptied cell still has its old graphics word, so whether a cell is occupied must be read
    // from the cell grid.
    EXPECT_EQ(m.read_u32(m.graphics_address(3, 4, 1)), m.kind_record(2) + 120) << "graphics word kept";

    GameplayMachine f;
    write_value(f, 3, 4, 0, 81);
    write_value(f, 3, 4, 1, 18);
    f.run(func_8008CA34, {3, 4, 1});
    EXPECT_FALSE(f.row_bit(3, 4)) << "floor kind 9 leaves the bit";

    GameplayMachine s;
    write_value(s, 8, 8, 1, 18);
    write_value(s, 8, 8, 2, 18);
    EXPECT_EQ(s.flags(8, 8, 1) & 0x10, 0);
    s.run(func_8008CA34, {8, 8, 2});
    EXPECT_EQ(s.flags(8, 8, 1) & 0x10, 0x10) << "the block below regains its top face";
    EXPECT_EQ(s.height(8, 8), 0x11);

    s.snapshot();
    s.run(func_8008CA34, {8, 8, 8});
    EXPECT_TRUE(s.only_changed({GameplayMachine::stack_range()}));

    // The mask walk empties the nine cells whatever they hold.
    const uint32_t full = make_piece(s, kScratchPiece, 2, {1, 1, 1, 1, 1, 1, 1, 1, 1});
    // The values 27 to 35 are the nine variants of kind 3, while the mask piece is kind 2. The
    // walk removes them all the same because it does not compare kinds.
    for (int i = 0; i < 9; ++i) write_value(s, 20 + i / 3, 20 + i % 3, 3, 27 + i);
    s.run(func_8008CB98, {full, 20, 20, 3});
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s.cell(20 + i / 3, 20 + i % 3, 3), 0);
    write_value(s, 1, 1, 0, 72);
    write_value(s, 1, 1, 1, 18);
    s.run(func_8008CB08, {1, 1});
    EXPECT_EQ(s.cell(1, 1, 0), 0);
    EXPECT_EQ(s.cell(1, 1, 1), 0);
}

TEST(BlockRemoval, RemovalEffectsPerKind) {
    GameplayMachine m;
    StandIns stand_ins;
    stand_ins.set(kBusyTimer);
    // Kind 4 piece removed whole: the busy timer runs once.
    m.run(func_8008BB24, {m.kind_record(4), 2, 2, 1});
    // This removal first checks that the piece really stands there. It returns 1 after removing it
    // and 0 on the second call, which must not start the timer again.
    EXPECT_EQ(m.run(func_8008CE04, {m.kind_record(4), 2, 2, 1}), 1u);
    EXPECT_EQ(stand_ins.calls_of(kBusyTimer).size(), 1u);
    EXPECT_EQ(m.cell(3, 3, 1), 0);
    EXPECT_EQ(m.run(func_8008CE04, {m.kind_record(4), 2, 2, 1}), 0u) << "no longer stands there";

    m.run(func_8008E0B8, {3});
    EXPECT_EQ(m.read_u16(kRecord + 0x23DE), 60);
    m.write_u8(kRecord + 0x702, 0xFF);
    m.run(func_8008E0B8, {7});
    // The counter for kind 7 is a single byte, so one more after 0xFF wraps to 0.
    EXPECT_EQ(m.read_u8(kRecord + 0x702), 0);
}

TEST(BlockRemoval, EffectRemovalsCountBlocksAndCallTheFloorRoutineOnLayerOne) {
    GameplayMachine m;
    StandIns stand_ins;
    // The effect routine empties the cell, as the real one does.
    stand_ins.set(kEffectWithTimer, [](uint8_t* rdram, recomp_context* ctx) { func_8008CA34(rdram, ctx); });
    stand_ins.set(kEffect, [](uint8_t* rdram, recomp_context* ctx) { func_8008CA34(rdram, ctx); });
    stand_ins.set(kFloorRoutine);
    const uint32_t line = make_piece(m, kScratchPiece, 7, {1, 1, 1, 0, 0, 0, 0, 0, 0});
    for (int c = 0; c < 3; ++c) write_value(m, 5, 5 + c, 2, 63);
    // Three blocks of kind 7 (value 63) are removed one by one. The count is returned and also
    // added to the kind 7 counter.
    EXPECT_EQ(m.run(func_8008CF50, {line, 5, 5, 2}, {0x1234, 1}), 3u);
    EXPECT_EQ(m.read_u8(kRecord + 0x702), 3);
    EXPECT_EQ(m.cell(5, 6, 2), 0);
    ASSERT_EQ(stand_ins.calls_of(kEffectWithTimer).size(), 3u);
    EXPECT_EQ(stand_ins.calls_of(kEffectWithTimer)[1].a1, 6u);
    EXPECT_EQ(stand_ins.calls_of(kEffectWithTimer)[1].a3, 0x20000u);
    EXPECT_TRUE(stand_ins.calls_of(kFloorRoutine).empty()) << "layer 2";
    // The blocks stood in layer 2, so nothing is counted in layer 1, yet the floor routine still
    // runs because its call depends on the layer.
    EXPECT_EQ(m.run(func_8008CF50, {line, 5, 5, 1}, {0, 1}), 0u);
    ASSERT_EQ(stand_ins.calls_of(kFloorRoutine).size(), 1u) << "layer 1, even with no block";
    EXPECT_EQ(stand_ins.calls_of(kFloorRoutine)[0].a0, line);

    // The standing-piece removal refuses a piece that is not there.
    EXPECT_EQ(m.run(func_8008D130, {line, 5, 5, 2}, {0, 0}), 0u);
    for (int c = 0; c < 3; ++c) write_value(m, 5, 5 + c, 2, 63);
    EXPECT_EQ(m.run(func_8008D130, {line, 5, 5, 2}, {0, 0}), 3u);
    EXPECT_EQ(stand_ins.calls_of(kEffect).size(), 3u);
    // The counter goes on from the first removal, 3 + 3 = 6, and the refused call before it added
    // nothing.
    EXPECT_EQ(m.read_u8(kRecord + 0x702), 6);
}

TEST(FieldReset, EmptiesTheFieldAndRefillsTheQueue) {
    GameplayMachine m;
    write_value(m, 3, 3, 1, 18);
    m.write_u32(m.row_address(9), 0xFFFF);
    const uint8_t height = m.height(3, 3);
    m.call(func_8008E844);
    EXPECT_EQ(m.cell(3, 3, 1), 0);
    EXPECT_EQ(m.flags(3, 3, 1), 0);
    EXPECT_EQ(m.row(9), 0u);
    EXPECT_EQ(m.height(3, 3), height) << "heights are left to later writes";
    // The graphics grid has 32 * 32 * 9 = 9216 words, so these are its first, one from within and
    // its last. After a reset they point to variant 0 of kind 31 and are not cleared.
    for (const int i : {0, 511, 9215}) {
        EXPECT_EQ(m.read_u32(m.read_u32(guest_globals::kGraphicsGridPointer) + 4 * i), m.kind_record(31) + 120);
    }
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m.read_u16(kRecord + 0x2374 + 2 * i), 0);
}

TEST(FieldReset, PlayerCopy) {
    GameplayMachine m;
    StandIns stand_ins;
    PlayerSwitchFake players(stand_ins);
    m.snapshot();
    m.run(func_8008E94C, {3, 1});
    EXPECT_TRUE(m.only_changed({GameplayMachine::stack_range()})) << "player 3 names no one";

    // Player 2's field holds a block; copying onto player 1 with and without the rebuild.
    constexpr uint32_t kRecord2 = 0x80113488;
    for (const bool rebuild : {false, true}) {
        GameplayMachine c;
        // The writers work on the current player's grids, so player 2 is made current for the
        // setup and player 1 again before the copy.
        point_at_player(c.rdram(), 2);
        write_value(c, 6, 6, 1, 18);
        c.write_u32(kRecord2 + 0x2AF8, 777);
        c.write_u16(kRecord2 + 0x2374 + 16, 5);
        c.write_u16(kRecord2 + 0x25CA, 9);
        point_at_player(c.rdram(), 1);
        c.write_u16(kRecord + 0x25CA, 9);
        c.write_u16(kRecord + 0x25CC + 20 * 7, 1);  // an active object entry of player 1
        c.run(func_8008E94C, {1, rebuild ? 1u : 0u});
        EXPECT_EQ(c.read_u16(kRecord + 0x25CC + 20 * 7), 0) << "object entries released";
        EXPECT_EQ(c.record(), kRecord) << "the previous player is current again";
        EXPECT_EQ(c.cell(6, 6, 1), 18);
        EXPECT_EQ(c.read_u32(kRecord + 0x2AF8), 777u);
        EXPECT_EQ(c.read_u16(kRecord + 0x2374 + 16), 5);
        EXPECT_EQ(c.read_u16(kRecord + 0x25CA), 0);
        // The cells are copied in both cases. Without the rebuild flag the face flags and heights
        // keep their old zeros and do not match the copied block.
        EXPECT_EQ(c.flags(6, 6, 1), rebuild ? 0x1F : 0x00) << rebuild;
        EXPECT_EQ(c.height(6, 6), rebuild ? 0x11 : 0x00) << rebuild;
    }
}

TEST(FieldReset, GridCopyFromPlayerOne) {
    GameplayMachine m;
    write_value(m, 4, 4, 1, 18);
    // This word does not follow from the cells, so finding it again under player 2 shows that row
    // masks are copied and not recomputed.
    m.write_u32(m.row_address(4), 0x1234);
    point_at_player(m.rdram(), 2);
    m.call(func_8008EBDC);
    EXPECT_EQ(m.cell(4, 4, 1), 18);
    EXPECT_EQ(m.flags(4, 4, 1), 0x1F);
    EXPECT_EQ(m.height(4, 4), 0x11);
    EXPECT_EQ(m.row(4), 0x1234u);
    EXPECT_EQ(m.read_u32(m.graphics_address(4, 4, 1)), m.kind_record(2) + 120);
}

TEST(FieldReset, FloorTilingDrawsOncePerTile) {
    GameplayMachine m;
    m.write_u32(guest_globals::kRandomState, 0x12345678);
    GuestMachine oracle;
    oracle.write_u32(guest_globals::kRandomState, 0x12345678);
    m.run(func_8008ED28, {0, 0, 3, 32}, {8, 8});
    EXPECT_EQ(m.read_u32(guest_globals::kRandomState), 0x12345678u) << "too narrow for one tile";
    EXPECT_EQ(m.cell(0, 0, 0), 0);

    m.run(func_8008ED28, {0, 0, 32, 32}, {8, 14});
    // Ten tiles fit each way in 32, since 10 * 3 = 30, which makes 100 tiles. Each costs one draw
    // between two kinds, and replaying 100 draws from the same seed must give the same state.
    for (int i = 0; i < 100; ++i) {
        oracle.set_args({2});
        oracle.call(func_80081E90);
    }
    EXPECT_EQ(m.read_u32(guest_globals::kRandomState), oracle.read_u32(guest_globals::kRandomState)) << "100 draws";
    int tiled = 0;
    for (int x = 0; x < 32; ++x) {
        for (int y = 0; y < 32; ++y) {
            const int kind = m.cell(x, y, 0) / 9;
            tiled += kind != 0;
            if (x < 30 && y < 30) {
                EXPECT_TRUE(kind == 8 || kind == 14) << x << "," << y;
            }
        }
    }
    // 100 tiles of nine cells. Together with the check above, this shows that columns and rows 30
    // and 31 stay at 0.
    EXPECT_EQ(tiled, 900);
}

// After many random writes and removals, every derived byte equals a recomputation from the cells.
TEST(FieldInvariant, DerivedGridsFollowTheCells) {
    GameplayMachine m;
    // The seed is fixed so that a failing sequence of steps comes back when the same program runs
    // again.
    std::mt19937 rng(1234);
    for (int x = 0; x < 32; ++x) {
        for (int y = 0; y < 32; ++y) {
            if (rng() % 3 == 0) write_value(m, x, y, 0, static_cast<int>(9 * (8 + rng() % 23)));
            // A fresh machine has clear row masks even over open floor. Emptying layer 1 in each
            // column sets the bits by the rule before the random steps begin.
            m.run(func_8008CA34, {u(x), u(y), 1});
        }
    }
    // Writes use non-zero values: writing 0 into layer 1 clears the bit like any kind other than 3
    // and 31, so the bit would no longer follow from the cells alone.
    const recomp_func_t writers[] = {func_8008B220, func_8008B424, func_8008B62C};
    for (int step = 0; step < 1000; ++step) {
        // Coordinates run from -4 to 35, so pieces and single writes also cross the wrapped edges.
        // Layers stay within 1 to 7 because a block in layer 8 would end the process.
        const int x = static_cast<int>(rng() % 40) - 4;
        const int y = static_cast<int>(rng() % 40) - 4;
        const int z = 1 + static_cast<int>(rng() % 7);
        switch (rng() % 5) {
            case 0:
            case 1:
                // Values run from 1 to 368. Those from 1 to 8 have kind 0: they show no faces
                // themselves but still hide the faces of their neighbours.
                m.run(writers[rng() % 3], {u(x), u(y), u(z), u(static_cast<int>(1 + rng() % (41 * 9 - 1)))});
                break;
            case 2:
                m.run(func_8008BB24, {m.kind_record(static_cast<int>(1 + rng() % 40)), u(x), u(y), u(z)});
                break;
            case 3:
                m.run(func_8008CA34, {u(x), u(y), u(z)});
                break;
            default:
                m.run(func_8008CB98, {m.kind_record(static_cast<int>(31 + rng() % 7)), u(x), u(y), u(z)});
                break;
        }
    }
    auto open = [&](int x, int y, int z) {
        const int v = m.cell(x, y, z);
        return v == 0 || v == 45 || v == 63;
    };
    for (int x = 0; x < 32; ++x) {
        for (int y = 0; y < 32; ++y) {
            const int floor_kind = m.cell(x, y, 0) / 9;
            const bool floor_open = floor_kind == 0 || floor_kind == 8 || (floor_kind >= 10 && floor_kind <= 30);
            const int layer1_kind = m.cell(x, y, 1) / 9;
            // A layer-1 value from 1 to 8 also has kind 0, yet it does not count as empty here.
            // The test is on the value 0, or on kinds 3 and 31.
            const bool expect_bit = floor_open && (m.cell(x, y, 1) == 0 || layer1_kind == 3 || layer1_kind == 31);
            ASSERT_EQ(m.row_bit(x, y), expect_bit) << x << "," << y;
            int top = 8, bottom = 0;
            for (int z = 8; z >= 0; --z) {
                int faces = 0;
                if (z == 0) {
                    // The floor is covered by any non-zero value above it, including 45 and 63,
                    // which hide nothing between neighbouring blocks. That is why the shared test
                    // for openness is not used here.
                    faces = m.cell(x, y, 1) == 0 ? 0x50 : 0;
                    ASSERT_EQ(m.flags(x, y, 0), faces) << x << "," << y;
                } else if (m.cell(x, y, z) / 9 != 0) {
                    faces = (open(x + 1, y, z) ? 0x08 : 0) | (open(x - 1, y, z) ? 0x04 : 0) |
                            (open(x, y + 1, z) ? 0x02 : 0) | (open(x, y - 1, z) ? 0x01 : 0) |
                            (open(x, y, z + 1) ? 0x10 : 0);
                }
                // Marks depend on which writer touched the cell last, so just the five face bits
                // are compared.
                ASSERT_EQ(m.flags(x, y, z) & 0x1F, faces & 0x1F) << x << "," << y << "," << z;
                if ((faces & 0x1F) != 0 && top == 8 && z <= 8) {
                    top = z;
                }
            }
            for (int z = 0; z <= 7; ++z) {
                if ((m.flags(x, y, z) & 0x1F) != 0) {
                    bottom = z;
                    break;
                }
            }
            for (int z = 8; z >= 0; --z) {
                if ((m.flags(x, y, z) & 0x1F) != 0) {
                    top = z;
                    break;
                }
            }
            // For example, open faces in layers 1 to 4 give 0x14. A column without any keeps 0 and
            // 8 and gives 0x08.
            ASSERT_EQ(m.height(x, y), (bottom << 4) | top) << x << "," << y;
        }
    }
}

}  // namespace field_test
