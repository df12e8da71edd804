/*
 * Runs the layer push routines on an emulated machine and checks them through guest memory.
 * func_800B3088 starts a push: it takes over the view origin, draws two random offsets, picks the
 * next pattern page and clears 256 group flags. Calls to func_800B31C8 then raise the progress
 * frame by frame, and a group is pushed once the progress reaches its threshold byte. The running
 * word ties the two together, because a start does nothing while it is 1 and the last step sets it
 * back to 0. Tests therefore prepare thresholds and pattern cells before the frame that uses them.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "generated/testing/gameplay_bench.h"

namespace {
namespace layer_push_test {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kThresholds = 0x800E9190;
constexpr uint32_t kPatterns = 0x8014D268;
constexpr uint32_t kRandom = 0x80081E90;
constexpr uint32_t kStopPlayer = 0x800ADC44;
constexpr uint32_t kRestartPlayer = 0x800ADCF0;
constexpr uint32_t kWriteMarked = 0x8008B62C;

constexpr uint32_t kRunning = kRecord + 12556;
constexpr uint32_t kProgress = kRecord + 12558;
constexpr uint32_t kPage = kRecord + 12560;
constexpr uint32_t kFlags = kRecord + 12570;

// Fresh machine for one scenario, with the random source and the two player routines replaced by
// fakes, so the offsets are known and the calls can be compared by argument.
struct Bench {
    Bench() : m(true) {
        m.write_u16(guest_globals::kFrameSteps, 1);
        // The upper halves, 1 and 0xFFFF, are deliberately not zero: a start that read the wrong
        // half of either word would store those instead of 3 and 30.
        m.write_u32(kRecord + 11040, 0x00010003);  // view origin (3, 30)
        m.write_u32(kRecord + 11044, 0xFFFF001E);
        // The two random draws give 5, then 7.
        stand_ins.set(kRandom, [this](uint8_t*, recomp_context* ctx) {
            // The bound equals the side of a pattern page, which is 32 by 32 cells, so the draws
            // act as offsets into the page.
            EXPECT_EQ(ctx->gpr[reg::a0], 32);
            ctx->gpr[reg::v0] = draws++ == 0 ? 5 : 7;
        });
        stand_ins.set(kStopPlayer, [this](uint8_t*, recomp_context* ctx) { stops.push_back(static_cast<uint32_t>(ctx->gpr[reg::a0])); });
        stand_ins.set(kRestartPlayer, [this](uint8_t*, recomp_context* ctx) { restarts.push_back(static_cast<uint32_t>(ctx->gpr[reg::a0])); });
        // With 255 everywhere no group goes before the final frame, since progress 254 is still
        // short and 256 is the first value that passes. Tests lower single bytes to make chosen
        // groups go early.
        m.fill(kThresholds, 256, 255);
    }
    // Steps until the running word drops to 0. The limit keeps a push that never ends from hanging
    // the test, and frames restarts at 0 with each call, so it counts just the steps made here.
    void step_until_idle(int limit) {
        for (frames = 0; frames < limit && m.read_u16(kRunning) != 0; ++frames) m.call(func_800B31C8);
    }
    GameplayMachine m;
    StandIns stand_ins;
    int draws = 0;
    int frames = 0;
    std::vector<uint32_t> stops, restarts;
};

TEST(LayerPushStart, SetsUpThePushAndClearsExactlyTheGroupFlags) {
    Bench b;
    // Covers 44 bytes more than the 256 flags, so a clear that runs too far replaces some of the
    // 0xAA bytes and is caught by the range check below.
    b.m.fill(kFlags, 300, 0xAA);
    b.m.write_u16(kPage, 0);
    b.m.snapshot();
    b.m.call(func_800B3088);
    EXPECT_EQ(b.m.read_u16(kRunning), 1);
    EXPECT_EQ(b.m.read_u16(kProgress), 0);
    EXPECT_EQ(b.m.read_u16(kRecord + 12566), 3);
    EXPECT_EQ(b.m.read_u16(kRecord + 12568), 30);
    EXPECT_EQ(b.m.read_u16(kRecord + 12562), 5);
    EXPECT_EQ(b.m.read_u16(kRecord + 12564), 7);
    EXPECT_EQ(b.m.read_u16(kPage), 1);
    EXPECT_EQ(b.m.read_u16(kRecord + 9362), 384);
    EXPECT_EQ(b.m.read_u16(kRecord + 9364), 544);
    EXPECT_EQ(b.m.read_f32(kRecord + 9368), 1.0f);
    EXPECT_EQ(b.m.read_f32(kRecord + 9372), 1.0f);
    EXPECT_EQ(b.m.read_u16(kRecord + 9236), 0x429B);
    EXPECT_EQ(b.stops, std::vector<uint32_t>{kRecord});
    for (uint32_t k = 0; k < 256; ++k) ASSERT_EQ(b.m.read_u8(kFlags + k), 0) << k;
    // The ranges exclude their end: the last one stops at 12826, which is 12570 + 256, the first
    // byte after the flags.
    EXPECT_TRUE(b.m.only_changed({{kRecord + 9236, kRecord + 9238},
                                  {kRecord + 9362, kRecord + 9366},
                                  {kRecord + 9368, kRecord + 9376},
                                  {kRecord + 12556, kRecord + 12826}}))
        << "the fields after the 256 flags belong to other routines";

    // A start while running changes nothing.
    b.m.snapshot();
    b.m.call(func_800B3088);
    EXPECT_TRUE(b.m.only_changed({}));
}

TEST(LayerPushStart, PageCyclesOneToEight) {
    // The expected page is the old one modulo 8, plus 1. So 7 gives 8, 8 wraps to 1, and the out
    // of range 15 leaves remainder 7 and gives 8.
    const std::vector<std::pair<uint16_t, uint16_t>> pages = {{0, 1}, {1, 2}, {7, 8}, {8, 1}, {15, 8}};
    for (const auto& [before, after] : pages) {
        Bench b;
        b.m.write_u16(kPage, before);
        b.m.call(func_800B3088);
        EXPECT_EQ(b.m.read_u16(kPage), after) << before;
    }
}

// Step 1: progress climbs by 2 a frame and the push ends after 128 frames; the group with
// threshold 255 goes in that last frame. Each pushing frame kicks the shake once.
TEST(LayerPushStep, RunsToProgress256KickingOncePerPushingFrame) {
    Bench b;
    // Thresholds and flags share one index, x + 16 * y, so group (1, 1) is byte 17 in both tables.
    b.m.write_u8(kThresholds + 0, 0);    // group (0, 0)
    b.m.write_u8(kThresholds + 17, 0);   // group (1, 1): same frame, one kick
    b.m.write_u8(kThresholds + 2, 100);  // group (2, 0): frame 50
    b.m.call(func_800B3088);
    b.m.write_u16(kRecord + 9350, 0);
    b.m.write_u16(kRecord + 9352, 14999);
    b.m.write_u16(kRecord + 9366, 99);

    b.m.call(func_800B31C8);
    EXPECT_EQ(b.m.read_u16(kProgress), 2);
    EXPECT_EQ(b.m.read_u16(kRecord + 9350), 1024);
    EXPECT_EQ(b.m.read_u16(kRecord + 9352), 14999 + 1024);
    EXPECT_EQ(b.m.read_u8(kFlags + 0), 1);
    EXPECT_EQ(b.m.read_u8(kFlags + 17), 1);
    EXPECT_EQ(b.m.read_u8(kFlags + 2), 0);
    // These 48 steps bring the total to 49 and the progress to 98, one frame short of the
    // threshold 100.
    for (int f = 2; f < 50; ++f) b.m.call(func_800B31C8);
    EXPECT_EQ(b.m.read_u16(kRecord + 9350), 1024) << "no kick in frames that push nothing";
    EXPECT_EQ(b.m.read_u8(kFlags + 2), 0);
    b.m.call(func_800B31C8);
    EXPECT_EQ(b.m.read_u8(kFlags + 2), 1);
    EXPECT_EQ(b.m.read_u16(kRecord + 9350), 2048);
    // The first kick was allowed because 14999 lies just under the limit. It raised the value to
    // 16023, so this second kick must leave it alone.
    EXPECT_EQ(b.m.read_u16(kRecord + 9352), 14999 + 1024) << "no kick at or above 15000";

    b.step_until_idle(200);
    // The helper counted only its own frames, so the 50 steps made by hand are added: 78 + 50 =
    // 128.
    EXPECT_EQ(b.frames + 50, 128);
    EXPECT_EQ(b.m.read_u16(kProgress), 256);
    for (uint32_t k = 0; k < 256; ++k) ASSERT_EQ(b.m.read_u8(kFlags + k), 1) << k;
    EXPECT_EQ(b.m.read_u16(kRecord + 9350), 3072) << "the last frame kicked";
    EXPECT_EQ(b.restarts, std::vector<uint32_t>{kRecord});
    EXPECT_EQ(b.m.read_u16(kRecord + 9362), 0);
    EXPECT_EQ(b.m.read_u16(kRecord + 9364), 0);
    EXPECT_EQ(b.m.read_u16(kRecord + 9366), 0);
}

TEST(LayerPushStep, ThresholdIsReachedAtOrAbove) {
    Bench b;
    b.m.write_u8(kThresholds + 5, 255);
    b.m.write_u16(guest_globals::kFrameSteps, 3);
    b.m.call(func_800B3088);
    // Three frame steps add 2 * 3 = 6, so the progress goes from 250 to 256 and passes 255 without
    // ever being equal to it.
    b.m.write_u16(kProgress, 250);
    b.m.call(func_800B31C8);  // 256: every group, the push ends
    EXPECT_EQ(b.m.read_u8(kFlags + 5), 1);
    EXPECT_EQ(b.m.read_u16(kRunning), 0);

    Bench c;
    c.m.write_u8(kThresholds + 5, 200);
    c.m.call(func_800B3088);
    // An odd start makes the progress jump from 199 to 201, over the threshold 200, so a test for
    // equality would miss the group.
    c.m.write_u16(kProgress, 197);
    c.m.call(func_800B31C8);  // 199: not yet
    EXPECT_EQ(c.m.read_u8(kFlags + 5), 0);
    c.m.call(func_800B31C8);  // 201
    EXPECT_EQ(c.m.read_u8(kFlags + 5), 1);
    EXPECT_EQ(c.m.read_u16(kRunning), 1);
}

// A group lifts its four columns by one layer through the real cell routines and fills layer 1
// from the pattern page; a cell with mark 0x20 goes through the marked writer.
TEST(LayerPushStep, LiftsTheGroupsColumnsAndFillsFromThePattern) {
    Bench b;
    // The view origin is added and wrapped at 32: x is 1 + 3 = 4 and y is 2 + 30 = 32, which
    // becomes 0. The other columns of the group lie 16 further on each axis.
    b.m.write_u8(kThresholds + 1 + 16 * 2, 0);  // group (1, 2): columns x 4 and 20, y 0 and 16
    b.m.write_u16(kPage, 2);                     // becomes page 3
    // Layer 7 stays empty: a block reaching the top layer ends the game elsewhere.
    for (int layer = 1; layer <= 6; ++layer) {
        // The value differs by layer and by column, so a copy in the wrong order, which would
        // smear one block upwards, cannot pass.
        b.m.set_cell(4, 0, layer, static_cast<int16_t>(9 * layer + 1));
        b.m.set_cell(20, 16, layer, static_cast<int16_t>(9 * layer + 2));
    }
    // A page is 2048 bytes, 32 rows of 32 halfwords. Callers add the random draws, 5 to x and 7 to
    // y, before the wrap.
    const auto pattern = [](int x, int y) { return kPatterns + 2048 * 3 + 64 * (y & 31) + 2 * (x & 31); };
    b.m.write_u16(pattern(4 + 5, 0 + 7), 9 * 3 + 4);
    b.m.write_u16(pattern(20 + 5, 16 + 7), 9 * 5 + 6);
    b.m.write_u16(pattern(4 + 5, 16 + 7), 0);
    b.m.call(func_800B3088);
    b.m.call(func_800B31C8);

    for (int layer = 2; layer <= 7; ++layer) {
        EXPECT_EQ(b.m.read_u16(b.m.cell_address(4, 0, layer)), 9 * (layer - 1) + 1) << layer;
        EXPECT_EQ(b.m.read_u16(b.m.cell_address(20, 16, layer)), 9 * (layer - 1) + 2) << layer;
    }
    EXPECT_EQ(b.m.read_u16(b.m.cell_address(4, 0, 1)), 9 * 3 + 4);
    EXPECT_EQ(b.m.read_u16(b.m.cell_address(20, 16, 1)), 9 * 5 + 6);
    EXPECT_EQ(b.m.read_u16(b.m.cell_address(4, 16, 1)), 0);
    EXPECT_EQ(b.m.read_u16(b.m.cell_address(5, 0, 2)), 0) << "other columns stay";

    // The marked writer for a cell with mark 0x20.
    Bench c;
    c.m.write_u8(kThresholds + 1 + 16 * 2, 0);
    c.m.set_cell(4, 0, 3, 9 * 2 + 1);
    c.m.set_flags(4, 0, 3, 0x20);
    std::vector<std::vector<int64_t>> marked;
    // Records the arguments instead of writing the cell. The single expected call carries the
    // block of layer 3, value 19, to layer 4 of the same column.
    c.stand_ins.set(kWriteMarked, [&](uint8_t*, recomp_context* ctx) {
        marked.push_back({ctx->gpr[reg::a0], ctx->gpr[reg::a1], ctx->gpr[reg::a2], ctx->gpr[reg::a3]});
    });
    c.m.call(func_800B3088);
    c.m.call(func_800B31C8);
    EXPECT_EQ(marked, (std::vector<std::vector<int64_t>>{{4, 0, 4, 9 * 2 + 1}}));
}

}  // namespace layer_push_test
}  // namespace
