/*
 * Checks two groups of guest routines against values computed from simple inputs. The grid tests
 * lay a base mesh with a linear formula, so that each sampled vertex can be predicted, and run the
 * routine that fills a 16 by 16 vertex grid from it. The light tests set up four fade entries
 * through the guest's own round start, step or restart them, and read the colours from the entries
 * and the light records. Both benches do their set-up in the constructor, so a test changes only
 * what its case needs before it runs the routine.
 */
#include <gtest/gtest.h>

#include <array>

#include "generated/testing/gameplay_bench.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;

namespace {
namespace grid_and_fades_test {

constexpr uint32_t kRec = 0x80110220;
constexpr uint32_t kMesh = 0x800E3CD8;
constexpr uint32_t kGrid = 0x801270F0;  // player 1's vertex grid
constexpr uint32_t kPlayerCount = 0x8015D980;
constexpr uint32_t kStepTicks = 0x80160C64;
constexpr uint32_t kFades = kRec + 11488;
constexpr uint32_t kLights = kRec + 11416;

// Base mesh: x = 320 r + 32 k, y = -(100 r + 40 k), z = 7 r k for row r and vertex k.
int16_t base(int r, int k, int axis) {
    return static_cast<int16_t>(axis == 0 ? 320 * r + 32 * k : (axis == 1 ? -(100 * r + 40 * k) : 7 * r * k));
}

// Lays 17 rows of 18 vertices at 6 bytes each, which makes 108 bytes a row. The extra row matters
// because a row offset moves a sample towards the next row, and grid row 15 then needs mesh row
// 16.
struct GridBench {
    GridBench() {
        for (int r = 0; r < 17; ++r) {
            for (int k = 0; k < 18; ++k) {
                for (int axis = 0; axis < 3; ++axis) {
                    m.write_u16(kMesh + 108 * r + 6 * k + 2 * axis, static_cast<uint16_t>(base(r, k, axis)));
                }
            }
        }
        m.write_u16(kPlayerCount, 1);
    }
    // Fields are halfwords of a 12-byte record, with 16 records to a row of 192 bytes. Fields 0 to
    // 2 hold the sample divided by 3, and 3 to 5 the same sample divided by 10.
    int16_t at(int r, int c, int field) const { return static_cast<int16_t>(m.read_u16(kGrid + 192 * r + 12 * c + 2 * field)); }
    GameplayMachine m{false};
};

TEST(VertexGrid, ZeroOffsetsSampleTheNextVertexOfTheRow) {
    GridBench b;
    b.m.snapshot();
    b.m.run(func_800ADD6C, {0, 0});
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            for (int axis = 0; axis < 3; ++axis) {
                // The shift rounds down but the divisions cut towards zero, which matters for the
                // negative y. At row 1, column 0, y is -140, the shift gives -5, and the divisions
                // give -1 and 0.
                const int v = base(r, c + 1, axis) >> 5;
                ASSERT_EQ(b.at(r, c, axis), v / 3) << r << "," << c << "," << axis;
                ASSERT_EQ(b.at(r, c, 3 + axis), v / 10) << r << "," << c << "," << axis;
            }
        }
    }
    EXPECT_TRUE(b.m.only_changed({{kGrid, kGrid + 16 * 192}}));
}

TEST(VertexGrid, OffsetsMoveTheSampleTowardTheNextRowAndThePreviousColumn) {
    struct Case {
        const char* label;
        uint32_t a0, a1;
        int r, c;
        int16_t x;  // the sampled x before the divisions
    };
    // An offset of 256 stands for one whole cell, so 128 adds half of the 320 between rows or
    // takes off half of the 32 between columns. For half a row on, 928 >> 5 is 29, stored as 9 and
    // 2.
    const Case cases[] = {
        {"half a row on", 128, 0, 2, 3, static_cast<int16_t>((320 * 2 + 32 * 4 + 160) >> 5)},
        {"half a column back", 0, 128, 2, 3, static_cast<int16_t>((320 * 2 + 32 * 4 - 16) >> 5)},
        {"both", 128, 128, 5, 0, static_cast<int16_t>((320 * 5 + 32 + 160 - 16) >> 5)},
    };
    for (const Case& c : cases) {
        GridBench b;
        b.m.run(func_800ADD6C, {c.a0, c.a1});
        EXPECT_EQ(b.at(c.r, c.c, 0), c.x / 3) << c.label;
        EXPECT_EQ(b.at(c.r, c.c, 3), c.x / 10) << c.label;
    }
}

TEST(VertexGrid, WobbleFactorsAndTheTwoPlayerShift) {
    struct Case {
        const char* label;
        int16_t seen, factor;
        uint16_t players, player;
        int16_t factor_after;
        int16_t x0;  // record (3, 4) +0
    };
    const int v = base(3, 5, 0) >> 5;  // 35
    // A factor of 0x4000 is one. 0x5000 is cut to 0x4000 in the record even when the seen flag is
    // 0. With 0x2000, 35 is halved to 17 and stored as 5. The two-player shift comes after the
    // division by 3: 11 + 64 for player 1 and 11 - 32 for player 2.
    const Case cases[] = {
        {"factor above one is cut even unseen", 0, 0x5000, 1, 1, 0x4000, static_cast<int16_t>(v / 3)},
        {"half while seen", 1, 0x2000, 1, 1, 0x2000, static_cast<int16_t>((v * 0x2000 / 16384) / 3)},
        {"player 1 of two", 0, 0x4000, 2, 1, 0x4000, static_cast<int16_t>(v / 3 + 64)},
        {"player 2 of two", 0, 0x4000, 2, 2, 0x4000, static_cast<int16_t>(v / 3 - 32)},
    };
    for (const Case& c : cases) {
        GridBench b;
        b.m.write_u16(kRec + 9336, static_cast<uint16_t>(c.seen));
        for (const uint32_t o : {9338u, 9340u, 9342u}) b.m.write_u16(kRec + o, static_cast<uint16_t>(c.factor));
        b.m.write_u16(kPlayerCount, c.players);
        b.m.write_u16(kRec + 9138, c.player);
        b.m.run(func_800ADD6C, {0, 0});
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kRec + 9338)), c.factor_after) << c.label;
        EXPECT_EQ(b.at(3, 4, 0), c.x0) << c.label;
    }
}

// Fills the start and current colours with leftovers before the round start runs, so the zeros
// expected later must have been written by that routine.
struct FadeBench {
    FadeBench() {
        m.write_u16(kStepTicks, 1);
        for (int i = 0; i < 4; ++i) {
            for (int ch = 0; ch < 3; ++ch) {
                m.write_u8(entry(i) + 10 + ch, 0x77);   // start colours left over
                m.write_u16(entry(i) + 4 + 2 * ch, 0x7777);  // current colours left over
            }
        }
        m.run(func_800AE220, {kRec});
    }
    static uint32_t entry(int i) { return kFades + 30 * i; }
    std::array<uint8_t, 3> light(int i) const {
        // The first light's record takes 8 bytes and the later ones 16 each, so the others are
        // counted from kLights + 8.
        const uint32_t at = i == 0 ? kLights : kLights + 8 + 16 * (i - 1);
        return {m.read_u8(at), m.read_u8(at + 1), m.read_u8(at + 2)};
    }
    GameplayMachine m{false};
};

TEST(LightFades, TheRoundStartsEveryFadeFromBlack) {
    FadeBench b;
    const uint8_t requests[4] = {1, 0, 1, 1};
    const int16_t frames[4] = {180, 0, 20, 120};
    const uint8_t targets[4][3] = {{21, 7, 21}, {0, 0, 0}, {96, 48, 96}, {240, 240, 240}};
    const int8_t directions[4][3] = {{0, 0, 0}, {0, 0, 0}, {116, -116, -80}, {-29, 29, -44}};
    for (int i = 0; i < 4; ++i) {
        const uint32_t e = FadeBench::entry(i);
        EXPECT_EQ(b.m.read_u8(e), requests[i]) << i;
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(e + 2)), frames[i]) << i;
        for (int ch = 0; ch < 3; ++ch) {
            // The target at +13 and the base colour at +16 start out equal. A fade may later
            // change the target, while the base is what the fade back to base returns to.
            EXPECT_EQ(b.m.read_u8(e + 13 + ch), targets[i][ch]) << i;
            EXPECT_EQ(b.m.read_u8(e + 16 + ch), targets[i][ch]) << i;
            EXPECT_EQ(b.m.read_u8(e + 10 + ch), 0) << i;
            EXPECT_EQ(b.m.read_u16(e + 4 + 2 * ch), 0) << i;
            // The first light is left out: its 8-byte record has no room for the direction that
            // the others carry at byte 8.
            if (i > 0) {
                EXPECT_EQ(static_cast<int8_t>(b.m.read_u8(e + 26 + ch)), directions[i][ch]) << i;
            }
        }
    }
}

TEST(LightFades, AFadeStepsToItsExactTargetAndIdleEntriesStillCopy) {
    struct Case {
        const char* label;
        int16_t ticks;
        int steps;
        uint8_t red_after;
    };
    // Current colours carry 8 fraction bits. Nineteen steps give 19 * 1228 = 23332, whose high
    // byte is 91. Twenty would give 24560 and a high byte of 95, so the last step has to set the
    // target of 96 itself. Three steps of 7 ticks reach 21, past the 20 frames, and must not
    // overshoot.
    const Case cases[] = {
        {"one step of 20", 1, 1, 4},      // 96 x 256 / 20 = 1228 a frame
        {"nineteen steps", 1, 19, 91},
        {"twenty steps land on the target", 1, 20, 96},
        {"a step past the end lands on it too", 7, 3, 96},
    };
    for (const Case& c : cases) {
        FadeBench b;
        b.m.write_u16(kStepTicks, static_cast<uint16_t>(c.ticks));
        for (int n = 0; n < c.steps; ++n) b.m.call(func_800AE348);
        EXPECT_EQ(b.light(2)[0], c.red_after) << c.label;
        EXPECT_EQ(b.m.read_u8(kLights + 8 + 16 + 4), c.red_after) << c.label;  // the copy
        EXPECT_EQ(b.m.read_u8(kLights + 8 + 16 + 8), 116) << c.label;          // direction
        EXPECT_EQ(b.light(1), (std::array<uint8_t, 3>{0, 0, 0})) << c.label;
        // The request byte is already 0 after a single step of twenty, so it asks for a start and
        // does not tell whether a fade is still running.
        EXPECT_EQ(b.m.read_u8(FadeBench::entry(2)), 0) << c.label;
    }
    FadeBench idle;
    // Entry 1 has no request, yet its colour and direction must still reach the light. The light
    // takes the high byte of the current colour, 0x34 of 0x3456.
    idle.m.write_u16(FadeBench::entry(1) + 4, 0x3456);
    idle.m.write_u8(FadeBench::entry(1) + 27, 0x99);
    idle.m.call(func_800AE348);
    EXPECT_EQ(idle.light(1)[0], 0x34);
    EXPECT_EQ(idle.m.read_u8(kLights + 8 + 9), 0x99);
}

TEST(LightFades, StartersFadeBackToBaseOrToBlack) {
    struct Case {
        const char* label;
        recomp_func_t fn;
        uint32_t frames;
        std::array<bool, 4> started;
        int16_t frames_after;
        bool to_black;
    };
    // The fade to base is given 0 and still sets 120 frames. The fade to black keeps only the low
    // 16 bits of its argument, so 0x10033 becomes 0x33. The last starter touches entry 1 alone.
    const Case cases[] = {
        {"back to base", func_800AE5EC, 0, {true, true, true, true}, 120, false},
        {"all to black", func_800AE678, 0x10033, {true, true, true, true}, 0x33, true},
        {"first light to black", func_800AE700, 45, {false, true, false, false}, 45, true},
    };
    for (const Case& c : cases) {
        FadeBench b;
        for (int i = 0; i < 4; ++i) {
            // The round start leaves requests raised in entries 0, 2 and 3. Clearing them first
            // means that a 1 found afterwards comes from the starter under test.
            b.m.write_u8(FadeBench::entry(i), 0);
            b.m.write_u16(FadeBench::entry(i) + 4, 0xAB00);
        }
        b.m.run(c.fn, {c.frames});
        for (int i = 0; i < 4; ++i) {
            const uint32_t e = FadeBench::entry(i);
            if (!c.started[i]) {
                EXPECT_EQ(b.m.read_u8(e), 0) << c.label << i;
                continue;
            }
            EXPECT_EQ(b.m.read_u8(e), 1) << c.label << i;
            EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(e + 2)), c.frames_after) << c.label << i;
            // A new fade begins from the colour now shown: the high byte of the current value
            // 0xAB00 becomes the start colour.
            EXPECT_EQ(b.m.read_u8(e + 10), 0xAB) << c.label << i;
            EXPECT_EQ(b.m.read_u8(e + 13), c.to_black ? 0 : b.m.read_u8(e + 16)) << c.label << i;
        }
    }
}

}  // namespace grid_and_fades_test
}  // namespace
