/*
 * Checks how the view's movement is turned into a small tilt of the playfield. Each call of
 * func_800B7E3C compares the view with a follower, converts the gap into a step in degrees about
 * each axis, corrects any lean, limits the step and turns the stored 3 x 3 matrix by it. For the
 * first 32 calls the matrix is held at identity and the follower stays on the view, so tests of
 * later behaviour write 32 to the settle counter first. The result is also written as a
 * fixed-point matrix and as float matrices in the current graphics record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "generated/testing/gameplay_bench.h"

namespace {
namespace tilt_test {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kMatrix = 0x8015F510;
constexpr uint32_t kStepY = 0x80132E44;
constexpr uint32_t kStepX = 0x801335B4;
constexpr uint32_t kFollow = 0x800E9120;
constexpr uint32_t kSettle = 0x80139E60;
constexpr uint32_t kTiltMtx = 0x801369A0;
constexpr uint32_t kArea = 0x80300000;
constexpr double kPi = std::numbers::pi;

// Angles in degrees: the constants turn them into radians and back.
struct Bench {
    // The constants must be in place before a tilt call, because the routines load them from guest
    // memory. The sine and cosine fakes take f12 and answer in f0, as the callers expect.
    Bench() : m(false) {
        for (const uint32_t a : {0x800F1020u, 0x800F1030u, 0x800F10E0u, 0x800F10E8u}) m.write_f64(a, kPi);
        m.write_f64(0x800F1028, 180.0);
        m.write_f64(0x800F1038, 180.0);
        m.write_f32(0x800F1040, static_cast<float>(kPi / 2));
        m.write_f32(0x800F1050, static_cast<float>(kPi / 2));
        m.write_f64(0x800F1048, kPi / 2);
        m.write_f64(0x800F1058, 2 * kPi);
        m.write_u32(guest_globals::kCurrentGfxRecord, kArea);
        stand_ins.set(0x800D3C40, [](uint8_t*, recomp_context* ctx) { set_fpr_s(ctx, 0, std::sin(fpr_s(ctx, 12))); });
        stand_ins.set(0x800D3AD0, [](uint8_t*, recomp_context* ctx) { set_fpr_s(ctx, 0, std::cos(fpr_s(ctx, 12))); });
        // Leaves the matrix at identity, on which the tests that never set one depend.
        m.call(func_800B7DC0);
    }
    // Nine floats row by row, the same order in which at() finds element (i, j) at 12 * i + 4 * j.
    void set_matrix(const float (&v)[9]) {
        for (uint32_t k = 0; k < 9; ++k) m.write_f32(kMatrix + 4 * k, v[k]);
    }
    float at(int i, int j) const { return m.read_f32(kMatrix + static_cast<uint32_t>(12 * i + 4 * j)); }
    GameplayMachine m;
    StandIns stand_ins;
};

TEST(Tilt, HeldAtIdentityFor32CallsThenAccumulates) {
    Bench b;
    // A nonzero byte here turns levelling off, so the steps depend on the view's movement alone.
    b.m.write_u8(kRecord + 0x1680, 1);  // no levelling
    for (int n = 1; n <= 32; ++n) {
        // The view moves 256 units before each call, which would be a step of one degree if the
        // hold did not pin the follower to it.
        b.m.write_u32(kRecord + 11080, static_cast<uint32_t>(256 * n));
        b.m.call(func_800B7E3C);
        ASSERT_EQ(b.m.read_f32(kStepY), 0.0f) << n;
        ASSERT_EQ(b.at(0, 0), 1.0f) << n;
        ASSERT_EQ(b.m.read_u32(kFollow), static_cast<uint32_t>(256 * n)) << "followers held at the view";
    }
    EXPECT_EQ(b.m.read_u32(kSettle), 32u);
    b.m.write_u32(kRecord + 11080, 256 * 32 + 512);
    b.m.call(func_800B7E3C);
    // The gap is 512 units, and 256 units make one degree. The follower then closes a quarter of
    // it, 128, which leaves 384, or 1.5 degrees, for the next call.
    EXPECT_EQ(b.m.read_f32(kStepY), 2.0f);
    EXPECT_EQ(b.m.read_u32(kFollow), 256u * 32 + 128) << "a quarter of the way";
    const float q = static_cast<float>(2.0 * kPi / 180.0);
    EXPECT_NEAR(b.at(0, 0), std::cos(q), 1e-6);
    EXPECT_NEAR(b.at(0, 2), -std::sin(q), 1e-6);
    EXPECT_NEAR(b.at(2, 0), std::sin(q), 1e-6);
    b.m.call(func_800B7E3C);  // the follower closes in: 384 / 256
    EXPECT_EQ(b.m.read_f32(kStepY), 1.5f);
    EXPECT_NEAR(b.at(0, 2), -std::sin(static_cast<float>(3.5 * kPi / 180.0)), 1e-5) << "steps accumulate";
}

TEST(Tilt, StepsClampAtFourAfterLevelling) {
    struct Case {
        int32_t move;
        float step;
    };
    // 1024 units are exactly 4 degrees and meet the limit, 2560 would be 10 and are cut to 4, and
    // 768 give 3 and pass unchanged.
    const Case cases[] = {{1024, 4.0f}, {2560, 4.0f}, {-2560, -4.0f}, {-1024, -4.0f}, {768, 3.0f}};
    for (const Case& c : cases) {
        Bench b;
        b.m.write_u32(kSettle, 32);
        b.m.write_u8(kRecord + 0x1680, 1);
        b.m.write_u32(kRecord + 11084, static_cast<uint32_t>(c.move));
        b.m.call(func_800B7E3C);
        EXPECT_EQ(b.m.read_f32(kStepX), c.step) << c.move;
    }
    // Levelling first: 4.25 less the correction of a 6 degree lean stays below 4.
    Bench b;
    b.m.write_u32(kSettle, 32);
    const float s = std::sin(static_cast<float>(6 * kPi / 180)), c = std::cos(static_cast<float>(6 * kPi / 180));
    b.set_matrix({1, 0, 0, 0, c, -s, 0, s, c});
    b.m.write_u32(kRecord + 11084, 1088);
    b.m.call(func_800B7E3C);
    // The limit comes after the correction: 1088 / 256 = 4.25, less about 0.5, is 3.75. Limiting
    // first would give about 3.5, outside the tolerance.
    EXPECT_NEAR(b.m.read_f32(kStepX), 4.25f - 0.5f, 0.04f);
}

TEST(Tilt, LevellingIgnoresHalfADegree) {
    Bench b;
    b.m.write_u32(kSettle, 32);
    b.m.call(func_800B7E3C);  // identity: the bisection lands within half a degree
    // The bisected angle is only approximate, so without the dead band a level field would keep
    // receiving tiny steps. Hence the comparison with exactly 0.
    EXPECT_EQ(b.m.read_f32(kStepX), 0.0f);
    EXPECT_EQ(b.m.read_f32(kStepY), 0.0f);

    Bench lean;
    lean.m.write_u32(kSettle, 32);
    const float s = std::sin(static_cast<float>(6 * kPi / 180)), c = std::cos(static_cast<float>(6 * kPi / 180));
    lean.set_matrix({c, 0, -s, 0, 1, 0, s, 0, c});  // leaning about y: -M(0,2) = sin 6
    lean.m.call(func_800B7E3C);
    EXPECT_NEAR(lean.m.read_f32(kStepY), -0.5f, 0.04f);
    EXPECT_EQ(lean.m.read_f32(kStepX), 0.0f);
}

TEST(Tilt, FixedPointWordsAndFrameMatrices) {
    Bench b;
    b.m.write_u32(kSettle, 32);
    b.m.write_u8(kRecord + 0x1680, 1);
    b.set_matrix({1.0f, -0.5f, 0.25f, -1.5f, 0.0f, 2.0f, 0.0f, 0.0f, -1.0f});
    b.m.write_f32(kRecord + 0x2420, -20.0f);
    b.m.write_f32(kRecord + 0x243C, 8.0f);
    b.m.call(func_800B7E3C);
    // The first eight words hold the integer halves, two elements to a word, and the last eight
    // the fractions. So -1.5 is stored as -2, 0xFFFE, plus the fraction 0x8000, and the pair 1 and
    // -0.5 begins with 0x0001FFFF.
    const uint32_t words[16] = {0x0001FFFF, 0x00000000, 0xFFFE0000, 0x00020000, 0x00000000, 0xFFFF0000, 0, 1,
                                0x00008000, 0x40000000, 0x80000000, 0x00000000, 0x00000000, 0x00000000, 0, 0};
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(b.m.read_u32(kTiltMtx + 4 * k), words[k]) << "word " << k;
    EXPECT_EQ(b.m.read_f32(kArea + 0x1800 + 4), -0.5f) << "float copy of the fixed-point matrix";
    EXPECT_EQ(b.m.read_f32(kArea + 0x1800 + 16), -1.5f);
    // With -20 and 8 the sum is -12, which gives 2.
    EXPECT_EQ(b.m.read_f32(kArea + 0x1840), 2.0f) << "-(Fa + Fb) / 6";
    EXPECT_EQ(b.m.read_f32(kArea + 0x17C0), 1.0f);
    EXPECT_EQ(b.m.read_f32(kArea + 0x17C0 + 4), 0.0f);

    b.m.write_f32(kRecord + 0x243C, 30.0f);
    b.m.call(func_800B7E3C);
    // Now the sum is 10 and the formula would give about -1.67, so the value is held at 0.
    EXPECT_EQ(b.m.read_f32(kArea + 0x1840), 0.0f);
}

TEST(TiltAngles, BisectionMirrorsAndShifts) {
    Bench b;
    const float s = std::sin(0.5f);
    const auto angle = [&](recomp_func_t fn, float sv, float cv) {
        b.m.set_f12(sv);
        b.m.set_f14(cv);
        b.m.call(fn);
        return b.m.f0();
    };
    // Bisection stops at an interval of finite width, so results are compared within pi / 512,
    // about 0.006.
    const float tol = static_cast<float>(kPi / 512);
    EXPECT_NEAR(angle(func_800A6CD4, s, 1.0f), 0.5f, tol);
    EXPECT_NEAR(angle(func_800A6CD4, -s, 1.0f), -0.5f, tol);
    // The second argument is 1 or -1 rather than the true cosine of 0.88. Its sign is enough to
    // mirror the angle from 0.5 to pi - 0.5.
    EXPECT_NEAR(angle(func_800A6CD4, s, -1.0f), kPi - 0.5, tol);
    EXPECT_NEAR(angle(func_800A6CD4, -s, -1.0f), -(kPi - 0.5), tol);
    EXPECT_NEAR(angle(func_800A6E00, s, 0.0f), 0.5f, tol);
    EXPECT_NEAR(angle(func_800A6E00, -s, 0.0f), 0.5 + 2 * kPi, tol);
}

}  // namespace tilt_test
}  // namespace
