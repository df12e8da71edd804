/*
 * Runs the guest routines that centre the eight block corners, turn a point, and shift points and
 * particles to the view and back, and compares guest memory with values worked out by hand or in
 * C++. A test writes its inputs at fixed addresses, calls the guest function and reads the results
 * from the same places. Where it takes a snapshot first, the later only_changed check also shows
 * that nothing outside the listed ranges differs. The turns need the sine table laid before the
 * first call.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "generated/gameplay_field/tests/field_test_support.h"
#include "generated/testing/gameplay_bench.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;

namespace {
namespace corners_test {

constexpr uint32_t kRec = 0x80110220;
constexpr uint32_t kSurface = 0x80160C78;
constexpr uint32_t kParticles = 0x8013FAF8;
constexpr auto& kCorners = field_tests::kCornerSlots;

int16_t half(const GuestMachine& m, uint32_t a) { return static_cast<int16_t>(m.read_u16(a)); }

using field_tests::lay_sine_table;

// The sums show which way the division rounds: -9 / 8 is -1 toward zero but -2 when floored, and
// 828 / 8 is 103.5, which rounding up would make 104.
TEST(Corners, CentringUsesTheMeanTowardZeroAndMovingBackRestoresThem) {
    GameplayMachine m(false);
    const int16_t xs[8] = {-5, -4, 0, 0, 0, 0, 0, 0};            // sum -9: mean -1
    const int16_t ys[8] = {100, 101, 102, 103, 104, 105, 106, 107};  // sum 828: mean 103
    const int16_t zs[8] = {9, 0, 0, 0, 0, 0, 0, 0};               // sum 9: mean 1
    for (int c = 0; c < 8; ++c) {
        m.write_u16(kCorners[c][0], static_cast<uint16_t>(xs[c]));
        m.write_u16(kCorners[c][1], static_cast<uint16_t>(ys[c]));
        m.write_u16(kCorners[c][2], static_cast<uint16_t>(zs[c]));
    }
    m.snapshot();
    m.call(func_800A86B0);
    EXPECT_EQ(static_cast<int32_t>(m.read_u32(kSurface)), -1);
    EXPECT_EQ(static_cast<int32_t>(m.read_u32(kSurface + 4)), 103);
    EXPECT_EQ(static_cast<int32_t>(m.read_u32(kSurface + 8)), 1);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(half(m, kCorners[c][0]), xs[c] + 1) << c;
        EXPECT_EQ(half(m, kCorners[c][1]), ys[c] - 103) << c;
        EXPECT_EQ(half(m, kCorners[c][2]), zs[c] - 1) << c;
    }
    // The snapshot holds the corners as first written, so adding the mean back must restore them
    // bit for bit and leave the three words at kSurface as the one lasting change.
    m.call(func_800A8A14);
    EXPECT_TRUE(m.only_changed({{kSurface, kSurface + 12}}));
}

// The rotation worked out here from the console's sine and cosine, in the order y, x, z.
std::array<int16_t, 3> rotated(GuestMachine& m, int16_t x, int16_t y, int16_t z, uint16_t ax, uint16_t ay, uint16_t az) {
    const auto sine = [&](uint16_t a) {
        m.set_args({a});
        m.call(func_800D4D00);
        return static_cast<int32_t>(static_cast<int16_t>(m.v0()));
    };
    const auto cosine = [&](uint16_t a) {
        m.set_args({a});
        m.call(func_800D4F10);
        return static_cast<int32_t>(static_cast<int16_t>(m.v0()));
    };
    // Both lines of a pair need the values from before that turn, hence the new names. They stay
    // 32 bits wide between turns: in the last case z1 is about 46,300, too big for a halfword, and
    // z2 about 55,900, which the final cast wraps to about -9,600.
    const int32_t x1 = (cosine(ay) * x - sine(ay) * z) >> 15;
    const int32_t z1 = (sine(ay) * x + cosine(ay) * z) >> 15;
    const int32_t y1 = (cosine(ax) * y - sine(ax) * z1) >> 15;
    const int32_t z2 = (sine(ax) * y + cosine(ax) * z1) >> 15;
    return {static_cast<int16_t>((cosine(az) * x1 - sine(az) * y1) >> 15),
            static_cast<int16_t>((sine(az) * x1 + cosine(az) * y1) >> 15), static_cast<int16_t>(z2)};
}

TEST(Corners, APointTurnsAboutYThenXThenZ) {
    struct Case {
        const char* label;
        int16_t x, y, z;
        uint16_t ax, ay, az;
    };
    const Case cases[] = {
        {"no turn", 100, -50, 25, 0, 0, 0},
        {"quarter about y", 1000, 0, 0, 0, 0x4000, 0},
        {"quarter about y and x", 1000, 0, 0, 0x4000, 0x4000, 0},
        {"all three", 1200, -700, 300, 0x1234, 0xF00D, 0x8000},
        {"wraps to 16 bits", 32767, 32767, 32767, 0x2000, 0x2000, 0x2000},
    };
    for (const Case& c : cases) {
        GameplayMachine m(false);
        lay_sine_table(m);
        const auto expected = rotated(m, c.x, c.y, c.z, c.ax, c.ay, c.az);
        const uint32_t p = 0x80200000;
        m.write_u16(p, static_cast<uint16_t>(c.x));
        m.write_u16(p + 2, static_cast<uint16_t>(c.y));
        m.write_u16(p + 4, static_cast<uint16_t>(c.z));
        // Junk in the upper halves of ax and ay checks that the routine uses 16 bits of each
        // angle. The second list holds arguments five and six.
        m.run(func_800A9050, {p, p + 2, p + 4, 0xABCD0000u | c.ax}, {0x55550000u | c.ay, c.az});
        EXPECT_EQ((std::array<int16_t, 3>{half(m, p), half(m, p + 2), half(m, p + 4)}), expected) << c.label;
    }
    // A quarter turn about y takes +x to +z, the quarter turn about x then takes +z to -y (x
    // first would leave +x for y to take to +z).
    GameplayMachine m(false);
    lay_sine_table(m);
    const uint32_t p = 0x80200000;
    m.write_u16(p, 1000);
    m.run(func_800A9050, {p, p + 2, p + 4, 0x4000}, {0x4000, 0});
    EXPECT_NEAR(half(m, p), 0, 2);
    EXPECT_NEAR(half(m, p + 2), -1000, 2);
    EXPECT_NEAR(half(m, p + 4), 0, 2);
}

struct ViewBench {
    ViewBench() {
        m.write_f32(kRec + 0x2418, 10.5f);
        m.write_f32(kRec + 0x241C, -3.25f);
        m.write_f32(kRec + 0x2420, 600.0f);
        m.write_f32(kRec + 0x243C, 100.0f);
    }
    GameplayMachine m{false};
};

TEST(ViewOffsets, APointToTheViewAndBackIsNotItsInverseInZ) {
    ViewBench b;
    const uint32_t p = 0x80200000;
    b.m.write_u16(p, 100);
    b.m.write_u16(p + 2, 50);
    b.m.write_u16(p + 4, 10);
    b.m.snapshot();
    b.m.run(func_800A8C10, {p, p + 2, p + 4});
    // x is 100 - 10.5 = 89.5 and y is 50 + 3.25 = 53.25, both cut to whole numbers. z agrees with
    // 10 - 600 + 100 - 512 = -1002.
    EXPECT_EQ((std::array<int16_t, 3>{half(b.m, p), half(b.m, p + 2), half(b.m, p + 4)}),
              (std::array<int16_t, 3>{89, 53, -1002}));
    b.m.run(func_800A8E30, {p, p + 2, p + 4});
    // The way back starts from the cut values, so 89 + 10.5 gives 99 and 53 - 3.25 gives 49. z
    // agrees with -1002 + 600 + 100 - 512 = -814: the last two terms keep their signs both ways
    // instead of cancelling.
    EXPECT_EQ((std::array<int16_t, 3>{half(b.m, p), half(b.m, p + 2), half(b.m, p + 4)}),
              (std::array<int16_t, 3>{99, 49, -814}));
    EXPECT_TRUE(b.m.only_changed({{p, p + 6}, GameplayMachine::stack_range()}));
}

TEST(ViewOffsets, AParticleRoundTrips) {
    ViewBench b;
    b.m.write_f32(kRec + 0x2418, 2.0f);
    b.m.write_f32(kRec + 0x241C, 1.5f);
    b.m.write_f32(kRec + 0x2420, 3.0f);
    b.m.write_f32(kRec + 0x243C, 1.0f);
    const uint32_t p = kParticles + 208 * 3;
    // Positions are 16.16 fixed point, here 5, -2.5 and 1. Less the offsets 2 and 1.5 they become
    // 3 and -4, and z agrees with 1 - 3 - 1 + 512 = 509, or 33357824 / 65536.
    b.m.write_u32(p + 0x3C, 0x00050000);
    b.m.write_u32(p + 0x40, static_cast<uint32_t>(-0x28000));
    b.m.write_u32(p + 0x44, 0x00010000);
    // These are the second coordinates of the four local points. The step to the view turns 18
    // into -18, and the step back must undo it.
    for (const uint32_t o : {12u, 18u, 24u, 30u}) b.m.write_u16(p + o, static_cast<uint16_t>(o));
    b.m.snapshot();
    b.m.run(func_800A8CF0, {0xFFFF0003});
    EXPECT_EQ(static_cast<int32_t>(b.m.read_u32(p + 0x3C)), 196608);
    EXPECT_EQ(static_cast<int32_t>(b.m.read_u32(p + 0x40)), -262144);
    EXPECT_EQ(static_cast<int32_t>(b.m.read_u32(p + 0x44)), 33357824);
    EXPECT_EQ(half(b.m, p + 18), -18);
    b.m.run(func_800A8F10, {3});
    EXPECT_TRUE(b.m.only_changed({GameplayMachine::stack_range()}));
}

}  // namespace corners_test
}  // namespace
