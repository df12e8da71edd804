/*
 * Checks the routines that compare a piece's 3 by 3 mask with the cells of the field: presence,
 * covering, free cells, owner search, kind tests and the block list query. The fixture builds one
 * L-shaped piece of kind 12, enters it in the kind table and offers helpers to put its cells in
 * the field and to call a routine with piece and position. Field contents carry over from one
 * check to the next inside a test, so the order of the statements matters; each test starts with a
 * new fixture.
 */
#include <gtest/gtest.h>

#include "generated/testing/gameplay_bench.h"

using namespace vantorelium::testkit;

namespace {

constexpr uint32_t kPiece = 0x80200000;
// No test writes to this record; it is used as a piece whose mask has no cells.
constexpr uint32_t kEmptyPiece = 0x80200100;
constexpr uint32_t kPosition = 0x80210000;
constexpr uint32_t kBlockList = 0x800B45F4;

uint32_t u(int v) { return static_cast<uint32_t>(v); }

// A three-cell L of kind 12 (base 108): entries (0,0) = 1, (0,1) = 2, (1,0) = 3.
class FitTests : public ::testing::Test {
protected:
    void SetUp() override {
        m.write_u16(kPiece, 108);
        m.write_u16(kPiece + 2, 12);
        m.write_u16(kPiece + 4, 3);
        // Mask entries are halfwords at 10 + 6 * i + 2 * j for the cell (x + i, y + j). Entry
        // value v stands for the cell value base + v - 1, so entry 3 here matches 108 + 2 = 110.
        m.write_u16(kPiece + 10, 1);
        m.write_u16(kPiece + 12, 2);
        m.write_u16(kPiece + 16, 3);
        m.write_u32(guest_globals::kKindObjectTable + 4 * 12, kPiece);
    }
    void stand(int x, int y, int z) {
        m.set_cell(x, y, z, 108);
        m.set_cell(x, y + 1, z, 109);
        m.set_cell(x + 1, y, z, 110);
    }
    // Negative coordinates go through u and reach the routine as two's complement words.
    uint32_t test(recomp_func_t fn, uint32_t piece, int x, int y, int z) { return m.run(fn, {piece, u(x), u(y), u(z)}); }
    GameplayMachine m;
};

}  // namespace

TEST_F(FitTests, PresenceAndUncoveredTests) {
    EXPECT_EQ(test(func_800924E0, kEmptyPiece, 3, 3, 2), 1u) << "an empty mask stands anywhere";
    EXPECT_EQ(test(func_800924E0, kPiece, 3, 3, 2), 0u);
    stand(3, 3, 2);
    m.snapshot();
    EXPECT_EQ(test(func_800924E0, kPiece, 3, 3, 2), 1u);
    EXPECT_EQ(test(func_80092824, kPiece, 3, 3, 2), 1u);
    // One snapshot covers both calls above: neither test may write outside the stack.
    EXPECT_TRUE(m.only_changed({GameplayMachine::stack_range()}));
    m.set_cell(3, 4, 2, 108);
    EXPECT_EQ(test(func_800924E0, kPiece, 3, 3, 2), 0u) << "one cell holds another value";
    stand(3, 3, 2);

    // Every cell covered from above: not uncovered; one open cell makes it pass.
    m.set_cell(3, 3, 3, 9);
    m.set_cell(3, 4, 3, 9);
    m.set_cell(4, 3, 3, 9);
    EXPECT_EQ(test(func_80092824, kPiece, 3, 3, 2), 0u);
    EXPECT_EQ(test(func_80092620, kPiece, 3, 3, 2), 0u);
    m.set_cell(3, 4, 3, 0);
    EXPECT_EQ(test(func_80092824, kPiece, 3, 3, 2), 1u);

    // Marks under the first cell: some of them give the bare presence result, all of them refuse.
    m.set_cell(3, 4, 3, 9);
    // With all cells covered and no marks, both routines returned 0 above. 0x20 or 0xC0 is enough
    // to make both pass, while having all three bits of 0xE0 set turns the strict one back to 0.
    struct Case {
        uint8_t flags;
        uint32_t uncovered, strict;
    } cases[] = {{0x20, 1, 1}, {0xC0, 1, 1}, {0xE0, 1, 0}, {0xFF, 1, 0}};
    for (const auto& c : cases) {
        m.set_flags(3, 3, 2, c.flags);
        EXPECT_EQ(test(func_80092824, kPiece, 3, 3, 2), c.uncovered) << int{c.flags};
        EXPECT_EQ(test(func_80092620, kPiece, 3, 3, 2), c.strict) << int{c.flags};
    }
}

TEST_F(FitTests, FreeCellsByLayer) {
    EXPECT_EQ(test(func_80092A14, kEmptyPiece, 3, 3, 1), 0u);
    EXPECT_EQ(test(func_80092A14, kPiece, 3, 3, 1), 3u);
    m.set_cell(4, 3, 1, 5);
    EXPECT_EQ(test(func_80092A14, kPiece, 3, 3, 1), 2u);
    EXPECT_EQ(test(func_80092A14, kPiece, 3, 3, 8), 0u);
    EXPECT_EQ(test(func_80092A14, kPiece, 3, 3, -1), 0u);
    // Layer 7 is still counted; layers 8 and -1 give 0 although the cells there were never filled.
    EXPECT_EQ(test(func_80092A14, kPiece, 3, 3, 7), 3u);
    // Wrapped origins test the wrapped cells: (31, 31) covers (31, 31), (31, 0) and (0, 31).
    m.set_cell(0, 31, 1, 9);
    EXPECT_EQ(test(func_80092A14, kPiece, 31, 31, 1), 2u);
    EXPECT_EQ(test(func_80092A14, kPiece, -1, -1, 1), 2u);
}

TEST_F(FitTests, OwnerSearchKeepsTheLastMatchAndWraps) {
    stand(31, 5, 3);  // cells (31, 5), (31, 6), (0, 5)
    m.fill(kPosition, 16, 0xAA);
    m.snapshot();
    // The cell (0, 5) holds 110, the value of entry (1, 0), so the origin is 0 - 1 = -1, which
    // wraps to 31.
    m.run(func_80093214, {kPosition, 0, 5, 3});
    EXPECT_EQ(m.read_u16(kPosition + 4), 12);
    EXPECT_EQ(m.read_u16(kPosition + 10), 31) << "origin wrapped";
    EXPECT_EQ(m.read_u16(kPosition + 12), 5);
    EXPECT_EQ(m.read_u16(kPosition + 14), 3);
    // Only the kind at offset 4 and the three coordinates from offset 10 are written; the other
    // bytes keep their fill.
    EXPECT_TRUE(m.only_changed({{kPosition + 4, kPosition + 6}, {kPosition + 10, kPosition + 16}, GameplayMachine::stack_range()}));

    // Two mask entries of one value: the later one in walk order wins.
    m.write_u16(kPiece + 10 + 6 * 2 + 2 * 2, 1);  // entry (2, 2) also 1
    m.set_cell(10, 10, 1, 108);
    m.run(func_80093214, {kPosition, 10, 10, 9});  // layer 9 reads layer 1
    EXPECT_EQ(m.read_u16(kPosition + 10), 8);
    EXPECT_EQ(m.read_u16(kPosition + 12), 8);
    EXPECT_EQ(m.read_u16(kPosition + 14), 1);

    // The origin test compares with the arguments as passed.
    m.write_u16(kPiece + 10 + 6 * 2 + 2 * 2, 0);
    stand(4, 4, 2);
    m.set_cell(5, 5, 2, 0);
    EXPECT_EQ(test(func_8009335C, kPiece, 4, 4, 2), 0u) << "the centre cell is empty";
    const uint32_t square = kPiece + 0x400;  // kind 12 with a centre entry
    m.write_u16(square, 108);
    m.write_u16(square + 2, 12);
    m.write_u16(square + 10 + 6 + 2, 5);
    // The search receives no piece, only a position, so the kind table has to point to the new
    // record as well.
    m.write_u32(guest_globals::kKindObjectTable + 4 * 12, square);
    // The centre entry 5 stands for 108 + 4 = 112, and the centre of a piece at (31, 31) wraps to
    // (0, 0).
    m.set_cell(0, 0, 2, 112);
    EXPECT_EQ(test(func_8009335C, square, 31, 31, 2), 1u);
    EXPECT_EQ(test(func_8009335C, square, -1, -1, 2), 0u) << "unwrapped arguments";
    const uint32_t sp = GameplayMachine::kDefaultStack;
    m.snapshot();
    test(func_8009335C, square, 31, 31, 2);
    EXPECT_TRUE(m.only_changed({{sp - 40, sp}})) << "the position record lives in the routine's frame";
    EXPECT_TRUE(m.callee_saved_preserved());
}

TEST_F(FitTests, KindTests) {
    // A kind spans nine values: 113 / 9 is 12 although entry (1, 0) itself would be 110, while 99
    // / 9 is 11.
    m.set_cell(4, 3, 1, 113);  // kind 12 under entry (1, 0)
    EXPECT_EQ(test(func_80095210, kPiece, 3, 3, 1), 1u);
    m.set_cell(4, 3, 1, 99);
    EXPECT_EQ(test(func_80095210, kPiece, 3, 3, 1), 0u);
    EXPECT_EQ(test(func_80095210, kEmptyPiece, 3, 3, 1), 0u);

    struct Case {
        int value, z;
        uint32_t expected;
    } cases[] = {{279, 2, 0}, {288, 2, 1}, {333, 2, 1}, {342, 2, 0}, {300, 0, 0}, {300, 8, 0}, {300, 7, 1}};
    for (const auto& c : cases) {
        m.set_cell(9, 9, c.z, static_cast<int16_t>(c.value));
        EXPECT_EQ(m.run(func_8009532C, {9, 9, u(c.z)}), c.expected) << c.value << " at " << c.z;
    }
}

TEST_F(FitTests, ListedCellAsksTheBlockListWithWrappedBytes) {
    StandIns stand_ins;
    stand_ins.set(kBlockList, [](uint8_t*, recomp_context* ctx) {
        ctx->gpr[reg::v0] = ctx->gpr[reg::a3] == 109 ? 1 : 0;  // only the cell of entry (0, 1)
    });
    EXPECT_EQ(test(func_800953CC, kPiece, 255, 2, 0x103), 1u);
    const auto calls = stand_ins.calls_of(kBlockList);
    // The second cell is the listed one and ends the walk, so the third is not asked about. Layer
    // 0x103 arrives as its low byte, 3.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].a0, 255u);
    EXPECT_EQ(calls[0].a2, 3u);
    EXPECT_EQ(calls[0].a3, 108u);
    EXPECT_EQ(calls[1].a1, 3u);
    stand_ins.forget_calls();
    EXPECT_EQ(test(func_800953CC, kEmptyPiece, 1, 2, 3), 0u);
    EXPECT_TRUE(stand_ins.calls().empty());
}
