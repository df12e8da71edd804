/*
 * Runs single guest drawing functions against emulated guest memory and compares what they leave
 * there, command by command or halfword by halfword. A test first stores the globals and arguments
 * the function reads, then calls it, then reads either the display list up to the advanced head or
 * the pixel buffer. Each test makes its own bench, so no guest state passes from one to the next.
 */
#include <gtest/gtest.h>

#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;

namespace {

using Commands = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t kList = 0x80200000;

// Rewinds the list head to kList before the call, so the result holds just this call's commands
// and one bench can draw several rectangles. A call that leaves the head alone gives an empty
// vector.
Commands rectangle(ShellBench& b, std::initializer_list<uint32_t> corners, uint32_t r, uint32_t g, uint32_t bl,
                   uint32_t a) {
    b.m.write_u32(kDisplayListHead, kList);
    b.m.set_args(corners);
    // The corners take the four argument registers. The colour follows on the stack from offset
    // 16, since the calling convention reserves the first 16 bytes for those registers.
    b.m.set_stack_word(16, r);
    b.m.set_stack_word(20, g);
    b.m.set_stack_word(24, bl);
    b.m.set_stack_word(28, a);
    b.m.call(func_8006FA28);
    return b.commands(kList, b.m.read_u32(kDisplayListHead));
}

TEST(FilledRectangle, OpaqueTranslucentAndInvisible) {
    ShellBench b;
    const Commands opaque = rectangle(b, {0, 0, 319, 239}, 255, 0, 0, 255);
    // Red 255 packs to 31 << 11 plus the low bit, 0xF801, repeated in both halves. The corner word
    // is 0xF6000000 | 319 << 14 | 239 << 2 = 0xF64FC3BC.
    const Commands expected_opaque = {
        {0xE7000000, 0},          {0x03800010, 0x800E0770}, {0xED000000, 0x005003C0}, {0xB6000000, 0x001F3204},
        {0xBB000000, 0},          {0xBA001402, 0x00300000}, {0xB900031D, 0},          {0xF7000000, 0xF801F801},
        {0xF64FC3BC, 0},          {0xE7000000, 0},          {0xFCFFFFFF, 0xFFFE793C}, {0xBA001402, 0}};
    EXPECT_EQ(opaque, expected_opaque);

    const Commands blended = rectangle(b, {10, 20, 30, 40}, 30, 95, 87, 128);
    ASSERT_EQ(blended.size(), 13u);
    EXPECT_EQ(blended[5], std::make_pair(0xBA001402u, 0u));
    EXPECT_EQ(blended[6], std::make_pair(0xB900031Du, 0x00504340u));
    EXPECT_EQ(blended[7], std::make_pair(0xFCFFFFFFu, 0xFFFDF6FBu));
    EXPECT_EQ(blended[8], std::make_pair(0xFA000000u, 0x1E5F5780u));
    // The colour keeps five bits per channel: 30, 95, 87 become 3, 11, 10, and 3 << 11 | 11 << 6 |
    // 10 << 1 | 1 = 0x1AD5.
    EXPECT_EQ(blended[9], std::make_pair(0xF7000000u, 0x1AD51AD5u));
    EXPECT_EQ(blended[10], std::make_pair(0xF60780A0u, (10u << 14) | (20u << 2)));
    EXPECT_EQ(blended[12], std::make_pair(0xFCFFFFFFu, 0xFFFE793Cu));

    // With alpha 0 the function must not move the head at all.
    EXPECT_TRUE(rectangle(b, {0, 0, 319, 239}, 255, 255, 255, 0).empty());
}

TEST(FilledRectangle, CoordinatesKeepTenBits) {
    ShellBench b;
    // Masking with 0x3FF turns 0xFFFF into 0x3FF, 1024 into 0 and 1025 into 1. The lower right
    // corner lands in the first word, the upper left in the second.
    const Commands c = rectangle(b, {0xFFFF, 0, 1024, 1025}, 0, 0, 0, 255);
    EXPECT_EQ(c[8], std::make_pair(0xF6000000u | (1u << 2), (0x3FFu << 14)));
}

TEST(DepthClear, ClearsTheRectangleThroughTheDepthImageAndReturnsToTheFrameBuffer) {
    ShellBench b;
    b.m.write_u32(kCurrentFrameRecord, 0x800FACC0);
    b.m.write_u32(0x800FACC0 + 0x1910, 0x80300000);
    b.m.write_u32(kDisplayListHead, kList);
    b.m.set_args({0, 0, 319, 239});
    b.m.call(func_8006FE64);
    // The second 0xFF10013F command carries 0x80300000 without its top bit, the picture address
    // stored at +0x1910 of the record, so later drawing goes to the frame again.
    const Commands expected = {{0xE7000000, 0},          {0xBA001402, 0x00300000}, {0xB900031D, 0},
                               {0xFF10013F, 0x00000400}, {0xF7000000, 0xFFFCFFFC}, {0xF64FC3BC, 0},
                               {0xE7000000, 0},          {0xFF10013F, 0x00300000}, {0xE7000000, 0},
                               {0xBA001402, 0}};
    EXPECT_EQ(b.commands(kList, b.m.read_u32(kDisplayListHead)), expected);
}

TEST(RescueSnapshot, CopiesThePreviousFramesPictureHalfwordByHalfword) {
    ShellBench b;
    b.m.write_u32(kPreviousFrameRecord, 0x800FACC0);
    b.m.write_u32(0x800FACC0 + 0x1910, 0x80300000);
    b.m.write_u32(kSnapshotBuffer, 0x80400000);
    for (uint32_t k = 0; k < 320 * 240; k += 997) {
        b.m.write_u16(0x80300000 + 2 * k, static_cast<uint16_t>(k * 3 + 1));
    }
    // The stride of 997 last lands on 77 * 997 = 76769, so the final halfword, 76799, needs its
    // own marker to show that the copy runs to the end.
    b.m.write_u16(0x80300000 + 2 * (320 * 240 - 1), 0xBEEF);
    // Taken after the setup writes, so that only_changed sees just what the copy wrote: 320 * 240
    // * 2 = 153600 bytes.
    b.m.snapshot();
    b.m.call(func_8006F894);
    for (uint32_t k = 0; k < 320 * 240; k += 997) {
        ASSERT_EQ(b.m.read_u16(0x80400000 + 2 * k), static_cast<uint16_t>(k * 3 + 1)) << k;
    }
    EXPECT_EQ(b.m.read_u16(0x80400000 + 2 * (320 * 240 - 1)), 0xBEEFu);
    EXPECT_TRUE(b.m.only_changed({{0x80400000, 0x80400000 + 153600}}));

    // An unaligned destination takes the same halfwords.
    b.m.write_u32(kSnapshotBuffer, 0x80500002);
    b.m.call(func_8006F894);
    EXPECT_EQ(b.m.read_u16(0x80500002 + 2 * 997), static_cast<uint16_t>(997 * 3 + 1));
    EXPECT_EQ(b.m.read_u16(0x80500002 + 2 * (320 * 240 - 1)), 0xBEEFu);
}

TEST(ScreenBuffer, DoublesFrontEndPictureZeroAndClears) {
    ShellBench b;
    b.m.write_u32(kFrontAssets, 0x80300000);
    b.m.write_u32(kSnapshotBuffer, 0x80400000);
    // The source is 160 wide. Its pixel (7, 5) must fill the 2 by 2 block at (14, 10) in the
    // 320-wide buffer, while x = 16 comes from the unset pixel 8.
    b.m.write_u16(0x80300000 + 2 * (5 * 160 + 7), 0x1234);
    b.m.call(func_8006F97C);
    for (uint32_t y : {10u, 11u}) {
        for (uint32_t x : {14u, 15u}) {
            EXPECT_EQ(b.m.read_u16(0x80400000 + 2 * (y * 320 + x)), 0x1234u);
        }
    }
    EXPECT_EQ(b.m.read_u16(0x80400000 + 2 * (10 * 320 + 16)), 0u);
    b.m.call(func_8006F91C);
    EXPECT_EQ(b.m.read_u16(0x80400000 + 2 * (10 * 320 + 14)), 0u);
}

TEST(SmallSetters, WriteTheirOneVariable) {
    ShellBench b;
    b.m.set_args({0xFFFFFFFF});
    b.m.call(func_80071DD8);
    EXPECT_EQ(b.m.read_u16(kPlayFadeTarget), 0xFFFFu);
    b.m.write_u16(kPlayFadeLevel, 77);
    b.m.call(func_80071DC0);
    EXPECT_EQ(b.m.read_u16(kPlayFadeLevel), 0u);
    EXPECT_EQ(b.m.read_u16(kPlayFadeTarget), 255u);
    b.m.set_args({1});
    b.m.call(func_8006EAAC);
    EXPECT_EQ(b.m.read_u16(0x800DFD5A), 255u);
    EXPECT_EQ(b.m.read_u16(0x800DFD58), 0u);
    b.m.call(func_800700E8);
    EXPECT_EQ(b.m.read_u32(kPreNmiFlag), 1u);
    b.m.snapshot();
    b.m.call(func_80070104);
    EXPECT_TRUE(b.m.only_changed({}));
    // The lookup table also maps this second address to the function that was just seen to write
    // nothing.
    EXPECT_EQ(lookup_guest_function(0x80079B78), &func_80070104);
}

}  // namespace
