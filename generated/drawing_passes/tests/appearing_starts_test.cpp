/*
 * Checks how func_800BCF78 turns a piece into entries of the appearing ring. The piece is tested
 * for fit, placed, asked for the flags of each of its blocks and removed again, while the ring
 * takes one entry per block. The field routines are replaced by recorders, so the trace shows
 * their order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/testing/gameplay_bench.h"

namespace {
namespace appearing_starts_test {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kRing = kRecord + 8;
constexpr uint32_t kRingNext = kRecord + 116;
constexpr uint32_t kPiece = 0x80200000;

uint32_t entry(int i) { return kRing + 12 * static_cast<uint32_t>(i); }

struct Bench {
    Bench() : m(false) {
        m.write_u16(kPiece, 19);     // base value
        m.write_u16(kPiece + 4, 2);  // free cells needed
        m.write_u16(kPiece + 10, 1);           // mask (0, 0)
        // The mask has rows of three halfwords: row 1 adds 6 bytes, column 2 adds 4.
        m.write_u16(kPiece + 10 + 6 + 4, 3);   // mask (1, 2)
        const auto a = [](recomp_context* ctx, int n) { return std::to_string(static_cast<int32_t>(ctx->gpr[reg::a0 + n])); };
        // Captures the helper by copy, because it is a local that is gone by the time the recorder
        // runs.
        stand_ins.set(0x80092A14, [=, this](uint8_t*, recomp_context* ctx) {
            trace.push_back("fit " + a(ctx, 1) + " " + a(ctx, 2) + " " + a(ctx, 3));
            ctx->gpr[reg::v0] = fit;
        });
        stand_ins.set(0x8008BB24, [=, this](uint8_t*, recomp_context* ctx) { trace.push_back("place " + a(ctx, 1) + " " + a(ctx, 2) + " " + a(ctx, 3)); });
        stand_ins.set(0x8008CE04, [=, this](uint8_t*, recomp_context* ctx) { trace.push_back("remove " + a(ctx, 1) + " " + a(ctx, 2) + " " + a(ctx, 3)); });
        stand_ins.set(0x8008C9CC, [=, this](uint8_t*, recomp_context* ctx) {
            trace.push_back("flags " + a(ctx, 0) + " " + a(ctx, 1) + " " + a(ctx, 2));
            // Makes the flags depend on the column, so each entry can be matched to its own call.
            ctx->gpr[reg::v0] = 0x1F + ctx->gpr[reg::a0];
        });
        m.write_u8(kRingNext, 8);
    }
    GameplayMachine m;
    StandIns stand_ins;
    std::vector<std::string> trace;
    int fit = 2;
};

TEST(AppearingStarts, AFittingPieceBecomesAppearingBlocks) {
    Bench b;
    b.m.run(func_800BCF78, {kPiece, 31, 0xFFFFFFFF, 3}, {0x10028});
    // The flags are asked while the whole piece stands in the field, so the removal must come
    // last. They get unwrapped cells: 31 + 1 = 32 and -1 + 2 = 1.
    EXPECT_EQ(b.trace, (std::vector<std::string>{"fit 31 -1 3", "place 31 -1 3", "flags 31 -1 3", "flags 32 1 3",
                                                 "remove 31 -1 3"}));
    // The ring wraps from 8 to 0; cells are kept mod 32.
    EXPECT_EQ(b.m.read_u8(kRingNext), 1);
    EXPECT_EQ(b.m.read_bytes(entry(0), 3), (std::vector<uint8_t>{31, 31, 3}));
    EXPECT_EQ(b.m.read_u16(entry(0) + 4), 19);
    EXPECT_EQ(b.m.read_u16(entry(0) + 6), 0x1F + 31);
    // Just the low half of the stack argument 0x10028 is kept, as both ticks left and total.
    EXPECT_EQ(b.m.read_u16(entry(0) + 8), 0x28);
    EXPECT_EQ(b.m.read_u16(entry(0) + 10), 0x28);
    EXPECT_EQ(b.m.read_bytes(entry(1), 3), (std::vector<uint8_t>{0, 1, 3}));
    // Base value plus mask value minus 1: 19 + 3 - 1 = 21.
    EXPECT_EQ(b.m.read_u16(entry(1) + 4), 21);
    EXPECT_EQ(b.m.read_u16(entry(1) + 6), 0x1F + 32);
}

TEST(AppearingStarts, AnUnfitPieceDoesNothing) {
    Bench b;
    // One free cell where the piece needs two.
    b.fit = 1;
    b.m.snapshot();
    b.m.run(func_800BCF78, {kPiece, 4, 4, 2}, {30});
    EXPECT_EQ(b.trace, std::vector<std::string>{"fit 4 4 2"});
    EXPECT_TRUE(b.m.only_changed({{0x80370000, 0x80380100}}));
}

}  // namespace appearing_starts_test
}  // namespace
