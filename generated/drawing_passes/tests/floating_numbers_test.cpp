/*
 * Checks the routines that add up amounts, keep them as short-lived numbers and draw those as
 * digit quads. A bench writes the step, cursors and image address into guest memory, replaces the
 * sine and print routines with recording lambdas and clears the state. The tests then call the
 * routines and read back ring entries, display list words and vertices. Adding feeds a total and
 * restarts a countdown; once that runs out, the pass turns the total into a ring entry and draws
 * it in the same call. The tests share no state, as each builds its own bench.
 */
#include <gtest/gtest.h>

#include <vector>

#include "generated/testing/gameplay_bench.h"

namespace {
namespace floating_numbers_test {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
// The ring has four 12-byte entries: 1796 + 4 x 12 = 1844, where the total begins, so a fifth
// entry would overwrite the total.
constexpr uint32_t kRing = kRecord + 1796;
constexpr uint32_t kTotal = kRecord + 1844;
constexpr uint32_t kRingNext = kRecord + 1848;
constexpr uint32_t kCountdown = kRecord + 1852;
constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kVertices = 0x80330000;
constexpr uint32_t kImages = 0x80400000;

// An entry holds its remaining life in a halfword at 0, a signed position in the halfwords at 2, 4
// and 6, and the amount in a word at 8.
uint32_t number(int i) { return kRing + 12 * static_cast<uint32_t>(i); }

struct Bench {
    Bench() : m(false) {
        m.write_u16(guest_globals::kFrameSteps, 2);
        m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        m.write_u32(guest_globals::kVertexCursor, kVertices);
        m.write_u32(0x80137900, kImages);
        // The lambda keeps the angle and answers with whatever `sine` holds at call time, so a
        // test can set it after construction and before drawing.
        stand_ins.set(0x800D4D00, [this](uint8_t*, recomp_context* ctx) {
            angles.push_back(static_cast<uint32_t>(ctx->gpr[reg::a0]));
            ctx->gpr[reg::v0] = sine;
        });
        stand_ins.set(0x80029760, [this](uint8_t*, recomp_context* ctx) {
            prints.push_back({static_cast<uint32_t>(ctx->gpr[reg::a0]), static_cast<uint32_t>(ctx->gpr[reg::a2])});
        });
        m.call(func_800B35E0);
    }
    std::vector<uint32_t> commands() const {
        std::vector<uint32_t> words;
        // The head is the next free address, so the words from the base up to it are all that the
        // calls so far have written. They pile up over several calls unless a test rewinds the
        // head.
        for (uint32_t a = kDisplayList; a < m.read_u32(guest_globals::kDisplayListHead); a += 4) words.push_back(m.read_u32(a));
        return words;
    }
    int16_t vertex(int n, uint32_t offset) const { return static_cast<int16_t>(m.read_u16(kVertices + 16 * static_cast<uint32_t>(n) + offset)); }
    GameplayMachine m;
    StandIns stand_ins;
    std::vector<uint32_t> angles;
    std::vector<std::vector<uint32_t>> prints;
    int64_t sine = 0;
};

TEST(RunningTotal, ClearAndAdd) {
    Bench b;
    // The constructor has already cleared the state, so non-zero values go in first; otherwise a
    // clear that does nothing would pass.
    b.m.write_u16(number(2), 30);
    b.m.write_u32(kTotal, 5);
    b.m.write_u8(kRingNext, 3);
    b.m.call(func_800B35E0);
    EXPECT_EQ(b.m.read_u8(kRingNext), 0);
    EXPECT_EQ(b.m.read_u32(kCountdown), 15u);
    EXPECT_EQ(b.m.read_u32(kTotal), 0u);
    EXPECT_EQ(b.m.read_u16(number(2)), 0);

    b.m.write_u32(kCountdown, 3);
    b.m.run(func_800B363C, {40});
    // 0xFFFFFFFB is -5 as a signed word, so the total is 0 + 40 - 5 = 35. The countdown was set to
    // 3 so that its restart at 15 shows.
    b.m.run(func_800B363C, {0xFFFFFFFB});
    EXPECT_EQ(b.m.read_u32(kTotal), 35u);
    EXPECT_EQ(b.m.read_u32(kCountdown), 15u);
}

TEST(RunningTotal, MakeSizesTheRowAndWrapsTheRing) {
    struct Case {
        uint32_t amount;
        int16_t lowest;
    };
    // A digit takes 150 units and the row is centred on 0, so n digits reach from -75n to 75n and
    // the lowest one starts at 75n - 150: -75 for one digit, 150 for four.
    const Case cases[] = {{7, -75}, {10, 0}, {1000, 150}, {999999, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        Bench b;
        b.m.run(func_800B3668, {c.amount});
        EXPECT_EQ(b.m.read_u16(number(0)), 45);
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(number(0) + 2)), -120);
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(number(0) + 4)), c.lowest);
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(number(0) + 6)), -1024);
        EXPECT_EQ(b.m.read_u32(number(0) + 8), c.amount);
        EXPECT_EQ(b.m.read_u8(kRingNext), 1);
    }
    Bench b;
    // The fourth number takes the next index back to 0, so number 5 lands in entry 0 and leaves
    // the index at 1.
    for (uint32_t n = 1; n <= 5; ++n) b.m.run(func_800B3668, {n});
    EXPECT_EQ(b.m.read_u32(number(0) + 8), 5u) << "the fifth replaces the oldest";
    EXPECT_EQ(b.m.read_u8(kRingNext), 1);

    // A negative amount only prints.
    Bench n;
    n.m.snapshot();
    n.m.run(func_800B3668, {0xFFFFFFF9});
    EXPECT_EQ(n.prints, (std::vector<std::vector<uint32_t>>{{0x800F0A58, 0xFFFFFFF9}}));
    // The allowed range lies far from the record at 0x80110220, so a ring entry, the index or the
    // total changing would fail here.
    EXPECT_TRUE(n.m.only_changed({{0x80370000, 0x80380100}}));
}

// 1000 draws four quads, lowest digit first: 0 from 150 to 300 up to 1 from -300 to -150.
TEST(FloatingNumbers, DrawsOneQuadPerDigitThenDrifts) {
    Bench b;
    b.m.run(func_800B3668, {1000});
    b.sine = 0x1280;  // >> 8 gives 18
    b.m.run(func_800B37AC, {number(0)});
    EXPECT_EQ(b.angles, std::vector<uint32_t>{0x8000}) << "45 x 0x8000 / 45";
    const std::vector<uint32_t> words = b.commands();
    ASSERT_EQ(words.size(), 80u);
    const uint32_t digits[4] = {0, 0, 0, 1};
    for (uint32_t q = 0; q < 4; ++q) {
        const uint32_t* w = &words[20 * q];
        EXPECT_EQ(w[0], 0xFD700000u);
        // Digit images are 1024 bytes each and lie in falling order from 9 to 0: digit 0 is at 9 x
        // 1024 = 9216, digit 1 at 8192.
        EXPECT_EQ(w[1], kImages + 1024 * (9 - digits[q]));
        EXPECT_EQ(w[15], kVertices + 64 * q);
        EXPECT_EQ(w[19], 0x02141E00u);
    }
    const std::vector<uint32_t> first(words.begin(), words.begin() + 20);
    EXPECT_EQ(first, (std::vector<uint32_t>{0xFD700000, kImages + 9216, 0xF5700000, 0x07000000, 0xE6000000, 0,
                                            0xF3000000, 0x071FF200, 0xE7000000, 0, 0xF5680800, 0, 0xF2000000,
                                            0x0007C07C, 0x04300040, kVertices, 0xBF000000, 0x00000A14, 0xBF000000,
                                            0x02141E00}));
    // Vertices of the lowest and the highest digit.
    const int16_t expected[2][4][5] = {
        {{-120, 150, -1024, 0, 1984}, {-120, 300, -1024, 1600, 1984}, {120, 300, -1024, 1600, 0}, {120, 150, -1024, 0, 0}},
        {{-120, -300, -1024, 0, 1984}, {-120, -150, -1024, 1600, 1984}, {120, -150, -1024, 1600, 0}, {120, -300, -1024, 0, 0}}};
    for (int q = 0; q < 2; ++q) {
        for (int k = 0; k < 4; ++k) {
            // A quad has four vertices, so the fourth digit starts at vertex 3 x 4 = 12.
            const int n = (q == 0 ? 0 : 12) + k;
            EXPECT_EQ(b.vertex(n, 0), expected[q][k][0]) << n;
            EXPECT_EQ(b.vertex(n, 2), expected[q][k][1]) << n;
            EXPECT_EQ(b.vertex(n, 4), expected[q][k][2]) << n;
            EXPECT_EQ(b.vertex(n, 8), expected[q][k][3]) << n;
            EXPECT_EQ(b.vertex(n, 10), expected[q][k][4]) << n;
            EXPECT_EQ(b.m.read_u32(kVertices + 16 * static_cast<uint32_t>(n) + 12), 0xFFFFFF12u) << n;
        }
    }
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 16u);
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCursor), kVertices + 256);
    // The drift comes after the drawing: the entry has moved by -22 and 91 over two steps, while
    // the vertices above still show -120 and -1024.
    EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(number(0) + 2)), -142);
    EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(number(0) + 6)), -933);
    EXPECT_EQ(b.m.read_u16(number(0)), 43);
}

TEST(FloatingNumbers, AlphaClampsAndLifeEnds) {
    struct Case {
        int64_t sine;
        uint8_t alpha;
    };
    // Alpha is the sine shifted right by 8 and clamped to a byte: -0x100 gives -1 and so 0, 0x7FFF
    // gives 127, 0x1FF00 gives 511 and so 255.
    const Case cases[] = {{-0x100, 0}, {0x7FFF, 127}, {0x1FF00, 255}};
    for (const Case& c : cases) {
        Bench b;
        b.sine = c.sine;
        b.m.run(func_800B3668, {7});
        b.m.write_u16(number(0), 2);  // life equal to the step: drawn, then freed
        b.m.run(func_800B37AC, {number(0)});
        EXPECT_EQ(b.m.read_u8(kVertices + 15), c.alpha) << c.sine;
        EXPECT_EQ(b.m.read_u16(number(0)), 0);
    }
    // A zero amount stored by other means draws no digit but still drifts and ages.
    Bench z;
    z.m.run(func_800B3668, {7});
    z.m.write_u32(number(0) + 8, 0);
    z.m.run(func_800B37AC, {number(0)});
    EXPECT_TRUE(z.commands().empty());
    EXPECT_EQ(z.m.read_u16(number(0)), 43);
    EXPECT_EQ(static_cast<int16_t>(z.m.read_u16(number(0) + 2)), -142);
}

TEST(RunningTotalPass, ShowsTheTotalWhenTheCountdownRunsOut) {
    Bench b;
    b.m.run(func_800B363C, {7});
    b.m.write_u32(kCountdown, 3);
    b.m.call(func_800B3C3C);  // 2 is below 3: counts down
    EXPECT_EQ(b.m.read_u32(kCountdown), 1u);
    EXPECT_EQ(b.m.read_u16(number(0)), 0);
    EXPECT_EQ(b.commands(), (std::vector<uint32_t>{0xE7000000, 0, 0xFC121824, 0xFF33FFFF, 0xB900031D, 0x00504240,
                                                  0xB6000000, 0x001F3205, 0xB7000000, 0x00000004}));
    b.m.call(func_800B3C3C);  // 2 is not below 1: shown and drawn at once
    EXPECT_EQ(b.m.read_u32(number(0) + 8), 7u);
    // A new entry starts with a life of 45, so 43 shows that this one call made it, drew it and
    // aged it by the step of 2.
    EXPECT_EQ(b.m.read_u16(number(0)), 43);
    EXPECT_EQ(b.m.read_u32(kTotal), 0u);
    EXPECT_EQ(b.m.read_u32(kCountdown), 15u);
    // The head was not rewound between the calls: ten set-up words from the first, ten from the
    // second and twenty for the single digit quad.
    EXPECT_EQ(b.commands().size(), 10u + 10u + 20u);
    EXPECT_EQ(b.vertex(0, 2), -75);
    EXPECT_EQ(b.vertex(1, 2), 75);
    EXPECT_EQ(b.m.read_u8(kVertices + 15), 0) << "alpha 0 in the first frame";

    // With a total of 0 the run-out makes nothing; a negative step never counts down.
    Bench z;
    z.m.write_u32(kCountdown, 0);
    z.m.call(func_800B3C3C);
    EXPECT_EQ(z.m.read_u8(kRingNext), 0);
    EXPECT_EQ(z.m.read_u32(kCountdown), 15u);
    // 0xFFFF is 65535 unsigned and not below 15, so the countdown restarts at 15; taken as -1 it
    // would count as below and end at 16.
    z.m.write_u16(guest_globals::kFrameSteps, 0xFFFF);
    z.m.call(func_800B3C3C);
    EXPECT_EQ(z.m.read_u32(kCountdown), 15u) << "the step compares unsigned";
}

}  // namespace floating_numbers_test
}  // namespace
