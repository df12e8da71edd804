/*
 * Runs the piece drawing routine func_8009AB60, the quad routines func_80099C54 and func_8009A044,
 * and a whole field pass on a simulated machine, then checks the display list, vertices and record
 * fields they leave in guest memory. PieceBench prepares one active piece and a faked drop test; a
 * test changes the few fields it is about before making the call. The last test decodes the
 * complete list of a random field and checks rules that hold for any drawing, not exact words.
 */
#include <gtest/gtest.h>

#include "generated/gameplay_objects/point_sets.h"
#include "generated/gameplay_objects/tests/field_pass_bench.h"
#include "generated/testing/gameplay_bench.h"

using namespace vantorelium::testkit;
using namespace gameplay::points;

namespace current_piece_test {

namespace {

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kList = 0x80300000;
constexpr uint32_t kVertices = 0x80310000;
constexpr uint32_t kDropTest = 0x800CB1E8;

// The current piece bench: piece slot 0 holds kind 33 (four cells), the drop test is a fake.
struct PieceBench {
    explicit PieceBench(uint32_t drop = 1) {
        m.write_u32(kDisplayListHead, kList);
        m.write_u32(kVertexCursor, kVertices);
        m.write_u32(guest_globals::kObjectTable, m.kind_record(33));
        m.write_u16(kRecord + 0x2374, 0);
        m.write_u16(kRecord + 0x23A8, 1);
        m.write_u16(kRecord + 0x3232, 22);
        m.write_u16(kRecord + 0x2B5A, 0xFFFF);
        stand_ins.returns(kDropTest, drop);
    }
    // A display list command is two 32-bit words, so the distance the head has moved is divided by
    // 8.
    uint32_t words() const { return (m.read_u32(kDisplayListHead) - kList) / 8; }
    uint32_t word0(uint32_t k) const { return m.read_u32(kList + 8 * k); }
    uint32_t word1(uint32_t k) const { return m.read_u32(kList + 8 * k + 4); }
    GameplayMachine m;
    StandIns stand_ins;
};

}  // namespace

TEST(CurrentPiece, NoPieceAndInactivePiece) {
    PieceBench none;
    // 0xFFFF in the piece index means no piece. The snapshot comes after this write, so the write
    // itself does not count as a change.
    none.m.write_u16(kRecord + 0x2374, 0xFFFF);
    none.m.snapshot();
    none.m.call(func_8009AB60);
    EXPECT_TRUE(none.m.only_changed({GameplayMachine::stack_range()}));

    PieceBench idle;
    idle.m.write_u16(kRecord + 0x23A8, 0);
    idle.m.call(func_8009AB60);
    ASSERT_EQ(idle.words(), 4u) << "S1-S4 only";
    EXPECT_EQ(idle.word0(0), 0xB6000000u);
    EXPECT_EQ(idle.word1(3), 0x005049D8u);
}

TEST(CurrentPiece, WindowClampAndDropTestArguments) {
    // The window is column + 7 while that fits: 3 gives 10. Columns 20 and -8 give 27 and -1, and
    // both end at 12. The drop test still receives the unclamped sum, hence the signed cast below.
    struct Case {
        int column, window;
    } cases[] = {{20, 12}, {-8, 12}, {3, 10}};
    for (const auto& c : cases) {
        PieceBench b;
        b.m.write_u32(kRecord + 0x2B30, static_cast<uint32_t>(c.column));
        b.m.call(func_8009AB60);
        EXPECT_EQ(b.m.read_u16(kPieceWindowX), c.window) << c.column;
        EXPECT_EQ(static_cast<int16_t>(b.stand_ins.calls_of(kDropTest)[0].a1), c.column + 7);
    }
}

TEST(CurrentPiece, GhostScaleCycleAndPasses) {
    PieceBench b;
    b.m.write_u16(kRecord + 0x2B68, 1);
    b.m.write_u16(kRecord + 0x2D76, 384);
    std::vector<int> scales;
    // The scale is noted before each call, so the list starts with the value set above. It falls
    // by 22 per call; after 274 the next step would be 252, and it returns to 384 instead.
    for (int i = 0; i < 7; ++i) {
        scales.push_back(b.m.read_u16(kRecord + 0x2D76));
        b.m.call(func_8009AB60);
    }
    EXPECT_EQ(scales, (std::vector<int>{384, 362, 340, 318, 296, 274, 384}));
    EXPECT_EQ(b.m.read_u16(kRecord + 0x2374), 0) << "index restored";
    // The normal pass ends by turning the look-up off.
    EXPECT_EQ(b.m.read_u32(b.m.read_u32(kDisplayListHead) - 8), 0xBA000E02u);
}

TEST(CurrentPiece, DropHintSelectsPaletteZeroAndSuppressesTheMarker) {
    for (const uint32_t drop : {4u, 1u}) {
        PieceBench b(drop);
        b.m.call(func_8009AB60);
        EXPECT_EQ(b.m.read_u8(kPieceHint), drop == 4 ? 1 : 0);
        EXPECT_EQ(b.m.read_u16(kRecord + 0x323C), drop == 4 ? 1 : 0);
        // Find the per-cell tile words (0xF5402000) after the block textures: palette 0 or 1.
        std::vector<uint32_t> palettes;
        // Starting at command 32 passes over the tile words of the texture loads, which are not
        // per-cell ones.
        for (uint32_t k = 32; k < b.words(); ++k) {
            if (b.word0(k) == 0xF5402000u) palettes.push_back(b.word1(k));
        }
        // An assertion, not an expectation, because the next line reads the first element.
        ASSERT_EQ(palettes.size(), 4u) << "one per occupied cell of the normal pass";
        EXPECT_EQ(palettes[0], drop == 4 ? 0u : 0x00100000u);
    }
    // An empty field gives a landing height of 1: no marker pass either way; with the field full
    // up to layer 7 the marker pass runs (no drop hint) and the normal pass does not.
    PieceBench full;
    for (int x = 0; x < 32; ++x)
        for (int y = 0; y < 32; ++y) full.m.write_u8(full.m.height_address(x, y), 0x07);
    full.m.call(func_8009AB60);
    EXPECT_EQ(full.m.read_u8(kRecord + 0x2B6A), 0);
    EXPECT_EQ(full.word0(4), 0xFD100000u) << "the marker image load follows S1-S4";
}

TEST(CurrentPiece, CentreSquareAndEmptyMask) {
    PieceBench b;
    b.m.write_u16(kRecord + 0x3232, 0);  // equals the piece index: the centre square
    b.m.call(func_8009AB60);
    EXPECT_EQ(b.m.read_u16(kRecord + 0x23AA), 1536);
    // Three commands before the head: the vertex load, followed by two more commands. 0x04300040
    // loads 3 + 1 vertices, 0x40 = 64 bytes.
    EXPECT_EQ(b.m.read_u32(b.m.read_u32(kDisplayListHead) - 24), 0x04300040u) << "its own 4-vertex load";
    b.m.call(func_8009AB60);
    // The halfword at 0x23AA grows by 1536 per call, so the second call gives 3072.
    EXPECT_EQ(b.m.read_u16(kRecord + 0x23AA), 3072);

    PieceBench empty;
    empty.m.write_u32(guest_globals::kObjectTable, 0x801317C0);  // kind 0: a centre cell...
    // Offset 18 is the middle of the 3 by 3 mask of halfwords that starts at offset 10: 10 + 6 +
    // 2.
    empty.m.write_u16(0x801317C0 + 18, 0);                       // ...emptied
    // The routine ends the process, so the check runs in a child process and matches both the exit
    // code and the message.
    EXPECT_EXIT(empty.m.call(func_8009AB60), ::testing::ExitedWithCode(71), "piece-without-cells");
}

TEST(PieceQuads, BatchSlotsAndLoads) {
    PieceBench b;
    // 16 marks the batch as full, which forces a vertex load before the first quad.
    b.m.write_u16(kVertexBatchCount, 16);
    for (int q = 0; q < 5; ++q) {
        b.m.set_args({200});
        b.m.call(func_80099C54);
    }
    // Load, then 2 triangles per quad; the fifth quad issues a new load.
    EXPECT_EQ(b.word0(0), 0x04F00100u);
    // Slot numbers are stored times 10: the bytes 0x00, 0x1E and 0x0A name slots 0, 3 and 1.
    EXPECT_EQ(b.word1(1), 0x00001E0Au);
    EXPECT_EQ(b.word1(3), 0x04284632u) << "slots 4-7, flag byte 4";
    EXPECT_EQ(b.word1(7), 0x0C789682u) << "slots 12-15";
    EXPECT_EQ(b.word0(9), 0x04F00100u);
    // Four quads of four 16-byte vertices fill 256 bytes, so the second load starts there.
    EXPECT_EQ(b.word1(9), kVertices + 4 * 64);
    EXPECT_EQ(b.m.read_u8(kVertices + 15), 200);

    PieceBench a;
    a.m.write_u16(kVertexAlpha, 0x80);
    a.m.snapshot();
    a.m.run(func_8009A044, {0, 0, 1, 0}, {1});
    EXPECT_TRUE(a.m.only_changed({GameplayMachine::stack_range()})) << "mask value 0 draws nothing";
    a.m.write_u8(kPieceHintCopy, 0);
    a.m.write_u16(kVertexBatchCount, 16);
    a.m.run(func_8009A044, {0, 0, 1, 4}, {1});
    EXPECT_EQ(a.m.read_u8(kVertices + 15), 0x40) << "the ghost halves the alpha for its own face";
    EXPECT_EQ(a.m.read_u16(kVertexAlpha), 0x80) << "and puts it back";
}

// Over random fields: every triangle names slots of the last vertex load, the batch count stays a
// multiple of four up to 16, and the cursor moves 16 bytes per emitted vertex.
TEST(FieldPass, TrianglesStayInsideTheirVertexLoads) {
    // Odd seeds make the drop test return 4 and even seeds 1, so both outcomes of the drop hint
    // are covered.
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        GameplayMachine m;
        StandIns stand_ins;
        stand_ins.returns(0x800CB1E8, seed % 2 ? 4 : 1);
        m.write_u32(guest_globals::kObjectTable, m.kind_record(33));
        m.write_u16(0x80110220 + 0x23A8, 1);
        m.write_u16(0x80110220 + 0x3232, 22);
        m.write_u16(0x80110220 + 0x2B5A, 0xFFFF);
        m.write_u16(0x80110220 + 0x2B68, 1);
        lay_random_field(m, seed, 7, 60);
        draw_field_pass(m);
        // Starting at 0 makes a triangle that comes before any vertex load fail the slot check.
        uint32_t loaded = 0;
        int triangles = 0;
        for (uint32_t a = kPassList; a < m.read_u32(kDisplayListHead); a += 8) {
            const uint32_t w0 = m.read_u32(a), w1 = m.read_u32(a + 4);
            if ((w0 >> 24) == 0x04) {
                loaded = ((w0 >> 20) & 0xF) + 1;
            } else if (w0 == 0xBF000000u) {
                ++triangles;
                // The top byte holds a flag, not a slot, so only the lower three bytes are
                // decoded.
                for (const int shift : {16, 8, 0}) {
                    const uint32_t slot = ((w1 >> shift) & 0xFF) / 10;
                    ASSERT_LT(slot, loaded) << "seed " << seed << " at " << std::hex << a;
                }
            }
        }
        // Keeps the slot check from passing on a list with hardly any triangles.
        EXPECT_GT(triangles, 100) << seed;
        const uint16_t batch = m.read_u16(gameplay::points::kVertexBatchCount);
        EXPECT_TRUE(batch % 4 == 0 && batch <= 16) << batch;
        EXPECT_EQ(m.read_u32(gameplay::points::kVertexCursor) - kPassVertices,
                  16 * m.read_u32(gameplay::points::kEmittedVertexCount));
    }
}

}  // namespace current_piece_test
