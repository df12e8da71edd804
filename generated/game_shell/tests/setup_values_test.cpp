/*
 * Calls small setup routines one at a time and checks the colours, scales and layout values they
 * leave in guest memory. Each test has its own ShellBench, but inside a test the calls share
 * memory, and some steps rely on values from the step before. Marker bytes are written first where
 * a test has to show that a routine leaves a field alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;

namespace {

TEST(SetupValues, ColourBandsByLevel) {
    ShellBench b;
    struct Case {
        // Levels below 10 share one colour, negative ones included, so the comparison is signed.
        // From 30 up the colour is not written and the marker 1, 2, 3 stays.
        int32_t level;
        std::vector<uint8_t> band;
    } cases[] = {{9, {137, 160, 214}}, {10, {210, 100, 160}}, {29, {150, 255, 200}}, {30, {1, 2, 3}}, {-5, {137, 160, 214}}};
    for (const Case& c : cases) {
        b.m.write_bytes(kPlayRecord1 + 12207, {1, 2, 3});
        b.m.set_args({kPlayRecord1, static_cast<uint32_t>(c.level)});
        b.m.call(func_80075698);
        // Only the low byte of the level is kept: -5 reads back as 251.
        EXPECT_EQ(b.m.read_u8(kPlayRecord1 + 12206), static_cast<uint8_t>(c.level));
        EXPECT_EQ(b.m.read_bytes(kPlayRecord1 + 12207, 3), c.band) << c.level;
    }
}

TEST(SetupValues, BadgesOfTheCurrentPlayer) {
    ShellBench b;
    b.install_services();
    b.m.write_u32(kCurrentPlayRecord, kPlayRecord2);
    b.m.write_u16(kPlayRecord2 + 0x23B2, 2);
    // Four different bit patterns, so that the word at 0x1C can only be a copy of the fourth.
    for (uint32_t k = 0; k < 4; ++k) b.m.write_u32(0x800EDE8C + 4 * k, 0x3F800000 + k);
    b.m.fill(0x80102CBC, 52, 0x11);
    b.m.snapshot();
    b.m.call(func_80069620);
    EXPECT_TRUE(b.m.only_changed({{0x80102CBC + 0x10, 0x80102CBC + 0x32}, {0x80370000, 0x80380000}}));
    EXPECT_EQ(b.m.read_u32(0x80102CBC + 0x1C), 0x3F800003u);
    EXPECT_EQ(b.m.read_bytes(0x80102CBC + 0x20, 0x12), std::vector<uint8_t>(0x12, 0));
    EXPECT_EQ(b.m.read_u8(0x80102CBC + 0x0C), 0x11u);
    // These two calls come after the reset, which would clear the 255 and copy the scale words
    // again.
    b.m.call(func_80069940);
    EXPECT_EQ(b.m.read_u16(0x80102CBC + 0x30), 255u);
    EXPECT_EQ(b.m.read_f32(0x80102CBC + 0x1C), 2.0f);
    b.m.call(func_800698CC);
    EXPECT_EQ(b.m.read_u16(0x80102CBC + 0x28), 255u);
    EXPECT_EQ(b.m.read_f32(0x80102CBC + 0x18), 2.0f);
}

TEST(SetupValues, PieceCounterWobble) {
    ShellBench b;
    // Argument 1 sets entries 1 and 3 of the halfwords at 0x800E245C, the given index and the one
    // two further on, to 100. Entry 0 stays 0.
    b.m.set_args({1});
    b.m.call(func_80075C60);
    EXPECT_EQ(b.m.read_u16(0x800E245E), 100u);
    EXPECT_EQ(b.m.read_u16(0x800E2462), 100u);
    EXPECT_EQ(b.m.read_u16(0x800E245C), 0u);
    b.m.call(func_80075C90);
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(b.m.read_u16(0x800E2454 + 2 * k), 1024u);
        EXPECT_EQ(b.m.read_u16(0x800E245C + 2 * k), 0u);
    }
}

TEST(SetupValues, ColourBytesOfOneOrTwoRecords) {
    ShellBench b;
    b.m.write_u16(kPlayerCount, 1);
    b.m.call(func_800750C8);
    EXPECT_EQ(b.m.read_bytes(kPlayRecord1 + 11664, 3), (std::vector<uint8_t>{0, 150, 200}));
    EXPECT_EQ(b.m.read_bytes(kPlayRecord1 + 12266, 4), (std::vector<uint8_t>{47, 120, 134, 100}));
    // With one player the second record is not touched; it gets its colours from the call with a
    // count of 2.
    EXPECT_EQ(b.m.read_u8(kPlayRecord2 + 11665), 0u);
    b.m.write_u16(kPlayerCount, 2);
    b.m.call(func_800750C8);
    EXPECT_EQ(b.m.read_bytes(kPlayRecord2 + 12210, 4), (std::vector<uint8_t>{155, 107, 155, 100}));
    EXPECT_EQ(b.m.read_bytes(kPlayRecord2 + 12280, 4), (std::vector<uint8_t>{47, 120, 134, 100}));
}

TEST(SetupValues, GameValuesByModeAndCount) {
    ShellBench b;
    b.m.write_u16(kGameMode, 3);
    b.m.write_u16(kPlayerCount, 2);
    b.m.write_u16(kPlayRecord1 + 0x2D7E, 4);
    b.m.write_u16(kPlayRecord2 + 0x2D7E, 5);
    // The marker 0x33 shows which words of record 2 the call skips.
    b.m.fill(kPlayRecord2 + 0x2FFC, 0x120, 0x33);
    b.m.call(func_80075350);
    EXPECT_EQ(b.m.read_u32(kPlayRecord1 + 0x3000), 140u);
    EXPECT_EQ(b.m.read_u32(kPlayRecord2 + 0x3000), 0x33333333u);  // no position for player 2 in mode 3
    EXPECT_EQ(b.m.read_u16(kPlayRecord1 + 0x30FC), 4u);
    EXPECT_EQ(b.m.read_u32(kPlayRecord1 + 0x3098 + 32 * 3), 1536u);
    // A count of 4 clears no next group: the words there keep the second row of group 0.
    EXPECT_EQ(b.m.read_u32(kPlayRecord1 + 0x3008 + 32 * 4), 255u);
    EXPECT_EQ(b.m.read_u32(kPlayRecord2 + 0x3008), 0x33333333u);      // 5: nothing for that record

    b.m.write_u16(kGameMode, 2);
    b.m.write_u16(kPlayerCount, 1);
    b.m.write_u16(kPlayRecord1 + 0x2D7E, 2);
    // Group 2 is the first one past a count of 2. It gets a value beforehand, so that the zero
    // read later proves the clearing.
    b.m.write_u32(kPlayRecord1 + 0x3008 + 64, 0x77);
    b.m.call(func_80075350);
    EXPECT_EQ(b.m.read_u32(kPlayRecord1 + 0x3004), 89u);
    EXPECT_EQ(b.m.read_u32(kPlayRecord1 + 0x30E4), 132u);
    EXPECT_EQ(b.m.read_u32(kPlayRecord1 + 0x3008 + 64), 0u);  // the group after the last is cleared

    // The counts 2 and 5 from the steps above are still in the two records when mode 1 runs.
    b.m.write_u16(kGameMode, 1);
    b.m.write_u16(kPlayerCount, 2);
    b.m.call(func_80075350);
    EXPECT_EQ(b.m.read_u32(kPlayRecord2 + 0x3080), 252u);
    EXPECT_EQ(b.m.read_u32(kPlayRecord1 + 0x30C0), 80u);
}

}  // namespace
