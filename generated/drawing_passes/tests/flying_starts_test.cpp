/*
 * Runs the guest routines that turn field blocks into flying ones and checks the 44-byte entries
 * they leave in a ring inside the game record. Every test builds its own Bench, whose fakes
 * replace the random generator and other guest calls, so the random numbers must be queued in
 * exact call order before the routine runs. The first tests start one block directly. The later
 * ones go through routines that handle a whole piece or a random drop, and check the same entries,
 * the emptied cells and the ring index.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "generated/testing/gameplay_bench.h"

namespace {
namespace flying_starts_test {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kFlying = kRecord + 3302;
// The ring index sits directly behind the table: 3302 + 32 entries x 44 bytes = 4710.
constexpr uint32_t kFlyingNext = kRecord + 4710;
constexpr uint32_t kPiece = 0x80200000;
constexpr int kFixedKind = 7;

uint32_t block(int i) { return kFlying + 44 * static_cast<uint32_t>(i); }

struct Bench {
    Bench() : m(true) {
        // The queued number is returned as it is, without a check against the range in a0. A draw
        // from an empty queue fails the test, so an empty queue also proves that a routine draws
        // nothing.
        stand_ins.set(0x80081E90, [this](uint8_t*, recomp_context* ctx) {
            ASSERT_FALSE(draws.empty()) << "random(" << ctx->gpr[reg::a0] << ")";
            ctx->gpr[reg::v0] = draws.front();
            draws.pop_front();
        });
        stand_ins.set(0x800AF424, [this](uint8_t*, recomp_context* ctx) {
            trace.push_back("walk " + std::to_string(ctx->gpr[reg::a1]) + " " + std::to_string(ctx->gpr[reg::a2]));
        });
        stand_ins.set(0x800AB4C8, [this](uint8_t*, recomp_context*) { trace.push_back("event"); });
    }
    int16_t h(uint32_t a) const { return static_cast<int16_t>(m.read_u16(a)); }
    std::vector<int16_t> halves(int i, uint32_t offset, int n) const {
        std::vector<int16_t> v;
        for (int k = 0; k < n; ++k) v.push_back(h(block(i) + offset + 2 * static_cast<uint32_t>(k)));
        return v;
    }
    // Arguments past the fourth go in the second list, because the MIPS calling convention passes
    // only four in registers.
    void start(int c, int r, int l, int ax, int ay, int az, int ticks, int state) {
        m.run(func_800BAE00, {static_cast<uint32_t>(c), static_cast<uint32_t>(r), static_cast<uint32_t>(l), static_cast<uint32_t>(ax)},
              {static_cast<uint32_t>(ay), static_cast<uint32_t>(az), static_cast<uint32_t>(ticks), static_cast<uint32_t>(state)});
    }
    GameplayMachine m;
    StandIns stand_ins;
    std::deque<uint32_t> draws;
    std::vector<std::string> trace;
};

using V = std::vector<int16_t>;

TEST(FlyingStarts, FlyInIsMovedBackByTheFlightTime) {
    Bench b;
    b.m.write_u16(0x8015F502, 3);
    b.m.write_u16(0x8015F534, static_cast<uint16_t>(-5));
    b.m.write_u16(0x8015F564, 70);
    b.m.write_u16(0x8015F4EC, 10);
    b.m.write_u16(0x8015F4F4, static_cast<uint16_t>(-20));
    b.m.write_u16(0x8015F4FC, 0);
    b.m.set_cell(5, 6, 2, 19);
    // A start takes five draws even in state 4, yet none of them shows in the entry: the velocity
    // and spin come from the six halfwords written above, with their signs turned.
    b.draws = {1, 2, 3, 4, 5};
    b.start(5, 6, 2, 100, 200, 512, 90, 4);
    EXPECT_EQ(b.m.read_u16(block(0)), 19);
    EXPECT_EQ(b.m.read_u16(b.m.cell_address(5, 6, 2)), 0) << "the cell is emptied";
    // Landing cell times 256, minus velocity x 90 ticks: 5 x 256 - (-3 x 90) = 1550. The point at
    // offset 16 is moved back by the same amounts from (100, 200, 512).
    EXPECT_EQ(b.halves(0, 4, 3), (V{1280 + 270, 1536 - 450, 512 + 6300}));
    EXPECT_EQ(b.halves(0, 10, 3), (V{-3, 5, -70}));
    EXPECT_EQ(b.halves(0, 16, 3), (V{370, -250, 6812}));
    EXPECT_EQ(b.halves(0, 22, 3), (V{900, -1800, 0}));
    EXPECT_EQ(b.halves(0, 28, 3), (V{-10, 20, 0}));
    EXPECT_EQ(b.h(block(0) + 34), 90);
    EXPECT_EQ(b.m.read_u8(block(0) + 36), 4);
    EXPECT_EQ(b.halves(0, 38, 3), (V{5, 6, 2}));
    EXPECT_EQ(b.m.read_u8(kFlyingNext), 1);
    EXPECT_TRUE(b.draws.empty());
}

// dc 1 and dr 2 (a first draw of 0 is drawn again) from the view origin (10, 20).
TEST(FlyingStarts, ArrivalStartsFourCellsOffTheViewMiddle) {
    Bench b;
    b.m.write_u32(kRecord + 11040, 10);
    b.m.write_u32(kRecord + 11044, 20);
    b.m.set_cell(5, 6, 2, 19);
    // The first five are the usual draws: 10 + 64 gives the fall speed 74, and 612 and 312 less
    // 512 give the spins 100 and -200. Of the last three, 2 counts as the zero that is drawn
    // again, then 3 and 4 give dc 1 and dr 2.
    b.draws = {40, 40, 10, 612, 312, 2, 3, 4};
    b.start(5, 6, 2, 100, 200, 512, 90, 2);
    EXPECT_TRUE(b.draws.empty());
    EXPECT_EQ(b.halves(0, 4, 3), (V{18 * 256, 30 * 256, 512 + 90 * 74}));
    EXPECT_EQ(b.halves(0, 16, 3), (V{18 * 256, 30 * 256, 512 + 90 * 74}));
    // Here the velocity is derived from the start point and the division truncates: -3328 / 90
    // gives -36, not -37. The start point therefore can't be recomputed from velocity x ticks.
    EXPECT_EQ(b.halves(0, 10, 3), (V{(1280 - 4608) / 90, (1536 - 7680) / 90, -74}));
    EXPECT_EQ(b.halves(0, 22, 3), (V{9000, -18000, 0}));
    EXPECT_EQ(b.halves(0, 28, 3), (V{-100, 200, 0}));
    EXPECT_EQ(b.halves(0, 38, 3), (V{5, 6, 2}));
}

void start_in_zero_ticks() {
    Bench b;
    b.m.set_cell(5, 6, 2, 19);
    // Five common draws and two for the direction, so the run gets as far as dividing the distance
    // by the flight time of 0.
    b.draws = {0, 0, 0, 0, 0, 3, 3};
    b.start(5, 6, 2, 0, 0, 0, 0, 2);
}

TEST(FlyingStartsDeathTest, ArrivalInZeroTicksTraps) { EXPECT_EXIT(start_in_zero_ticks(), ::testing::ExitedWithCode(71), ""); }

TEST(FlyingStarts, RingWrapsAndEmptyCellsOrLayer0StartNothing) {
    Bench b;
    b.m.snapshot();
    // No draws are queued, so both calls must return before they ask for a random number.
    b.start(5, 6, 0, 0, 0, 0, 90, 3);
    b.start(5, 6, 3, 0, 0, 0, 90, 3);  // empty cell
    EXPECT_TRUE(b.m.only_changed({{0x80370000, 0x80380100}}));
    for (int n = 0; n < 33; ++n) {
        // The 33rd block goes to (0, 2, 1), since n / 32 moves it to the next row. Its value 41
        // can't be confused with the 9 that entry 0 held first.
        b.m.set_cell(n % 32, n / 32 + 1, 1, static_cast<int16_t>(9 + n));
        b.draws = {0, 0, 0, 0, 0};
        b.start(n % 32, n / 32 + 1, 1, 0, 0, 0, 90, 5);
    }
    EXPECT_EQ(b.m.read_u16(block(0)), 9 + 32) << "the 33rd start reuses entry 0";
    EXPECT_EQ(b.m.read_u16(block(1)), 10);
    EXPECT_EQ(b.m.read_u8(kFlyingNext), 1);
    EXPECT_EQ(b.halves(0, 38, 3), (V{0, 0, 0})) << "other states leave the landing cell";
}

// A two-block piece of the fixed record's kind: with a3 0 it stays, with a3 1 it flies off.
TEST(FlyingStarts, PieceFliesOffUnlessItIsTheFixedKind) {
    for (const uint32_t a3 : {0u, 1u}) {
        SCOPED_TRACE(a3);
        Bench b;
        b.m.write_u32(guest_globals::kKindObjectTable + 4 * kFixedKind, kPiece);
        b.m.write_u16(0x8013DD12, kFixedKind);
        b.m.write_u16(kPiece + 10, 1);      // mask (0, 0)
        b.m.write_u16(kPiece + 10 + 6, 2);  // mask (1, 0)
        b.m.write_u16(kPiece + 1858, 2);
        b.m.write_u16(kPiece + 1860, 1);
        b.stand_ins.set(0x80093214, [](uint8_t* rdram, recomp_context* ctx) {
            const int64_t rec = ctx->gpr[reg::a0];
            mem_write_u16(rdram, rec + 4, kFixedKind);
            mem_write_u16(rdram, rec + 10, 4);
            mem_write_u16(rdram, rec + 12, 9);
            mem_write_u16(rdram, rec + 14, 1);
        });
        b.m.set_cell(4, 9, 1, 9 * kFixedKind + 1);
        b.m.set_cell(5, 9, 1, 9 * kFixedKind + 2);
        // The first two draws set one spin for the whole piece, 600 - 512 = 88 and 400 - 512 =
        // -112. The other ten are the five that each block's start takes.
        b.draws = {600, 400, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        b.m.run(func_800BC850, {4, 9, 1, a3});
        if (a3 == 0) {
            EXPECT_TRUE(b.trace.empty());
            EXPECT_EQ(b.m.read_u8(kFlyingNext), 0);
            continue;
        }
        EXPECT_EQ(b.m.read_u8(kFlyingNext), 2);
        EXPECT_EQ(b.halves(0, 10, 3), (V{-16, -16, 64}));
        EXPECT_EQ(b.halves(0, 28, 3), (V{88, -112, 0}));
        // Both blocks turn about the middle of the 2 by 1 piece: half its extent, 2 x 128 and 1 x
        // 128, is added to the corner of its first cell.
        EXPECT_EQ(b.halves(0, 16, 3), (V{4 * 256 - 128 + 256, 9 * 256 - 128 + 128, 256}));
        EXPECT_EQ(b.m.read_u16(block(1)), 9 * kFixedKind + 2);
        EXPECT_EQ(b.trace, (std::vector<std::string>{"walk 4 9", "event"}));
    }
}

TEST(FlyingStarts, DropSkipsAFullColumn) {
    Bench b;
    b.m.write_u32(kRecord + 11040, 3);
    b.m.write_u32(kRecord + 11044, 4);
    b.stand_ins.set(0x8008A9C4, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 7; });
    // Two draws pick the column and the row. A third would fail the test, so the height of 7 has
    // to end the drop right there.
    b.draws = {1, 2};
    b.m.snapshot();
    b.m.call(func_800BCDCC);
    EXPECT_TRUE(b.m.only_changed({{0x80370000, 0x80380100}}));
}

// The drop lands on top of a visible column: view origin + 2 + random(12), one above its height.
TEST(FlyingStarts, DropWritesTheBlockAndStartsItsArrival) {
    Bench b;
    b.m.write_u32(kRecord + 11040, 3);
    b.m.write_u32(kRecord + 11044, 4);
    b.m.write_u16(0x80132E50, 9 * 2 + 1);
    b.stand_ins.set(0x8008A9C4, [](uint8_t*, recomp_context* ctx) {
        EXPECT_EQ(ctx->gpr[reg::a0], 6);
        EXPECT_EQ(ctx->gpr[reg::a1], 10);
        ctx->gpr[reg::v0] = 2;
    });
    // 1 and 4 choose the cell, 3 + 2 + 1 = 6 and 4 + 2 + 4 = 10. Five common draws follow, then
    // two for the arrival's direction.
    b.draws = {1, 4, 0, 0, 0, 0, 0, 3, 3};
    b.m.call(func_800BCDCC);
    EXPECT_TRUE(b.draws.empty());
    EXPECT_EQ(b.m.read_u16(block(0)), 9 * 2 + 1);
    EXPECT_EQ(b.m.read_u16(b.m.cell_address(6, 10, 3)), 0) << "written, then taken up by the flight";
    EXPECT_EQ(b.m.read_u8(block(0) + 36), 2);
    EXPECT_EQ(b.halves(0, 38, 3), (V{6, 10, 3}));
}

// The piece is written into the field where its cells are filled, and each block flies in.
TEST(FlyingStarts, PieceFliesInToItsCells) {
    Bench b;
    b.m.write_u16(kPiece, 9 * 3 + 1);
    b.m.write_u16(kPiece + 10, 1);
    b.m.write_u16(kPiece + 10 + 2, 2);
    b.m.set_cell(2, 3, 1, 5);  // occupied (no block kind): becomes the piece's block
    // The first five fix the flight shared by the piece: 32 - 32 = 0 sideways, 0 + 64 down, 512 -
    // 512 = 0 spin. The last five are taken by the single block that starts.
    b.draws = {32, 32, 0, 512, 512, 0, 0, 0, 0, 0};
    // Column 34 wraps to 34 - 32 = 2, which is why the block is expected at x = 512.
    b.m.run(func_800BCB50, {34, 3, 1, kPiece});
    EXPECT_TRUE(b.draws.empty()) << "the empty cell (2, 4) starts nothing";
    EXPECT_EQ(b.m.read_u8(kFlyingNext), 1);
    EXPECT_EQ(b.m.read_u16(block(0)), 9 * 3 + 1 + 1) << "base + mask value";
    EXPECT_EQ(b.halves(0, 10, 3), (V{0, 0, -64}));
    EXPECT_EQ(b.halves(0, 4, 3), (V{512, 768, 256 + 90 * 64}));
    EXPECT_EQ(b.m.read_u8(block(0) + 36), 4);
}

}  // namespace flying_starts_test
}  // namespace
