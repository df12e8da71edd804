// Sine, cosine, table angles, normalisation and the matrix builders against hand-computed
// matrices; every fixed builder against its float builder plus the conversion.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "generated/testing/guest_machine.h"
#include "vantorelium/guest_functions.h"

using vantorelium::testkit::GuestMachine;

namespace {

// Float matrices go to kMf and fixed-point ones to kM. Both formats take 64 bytes, so the two do
// not overlap.
constexpr uint32_t kMf = 0x80100000;
constexpr uint32_t kM = 0x80100100;
// Values no sine or cosine can have, and all different, so a result shows which constant the
// routine loaded.
constexpr float kLargeCos = 7.0f, kLargeSin = 9.0f, kNanResult = 3.0f;

// With a pointer as first argument, the MIPS calling convention passes floats in integer
// registers, so the builders receive raw bit patterns.
uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }

// The math constants of the game's data image (values that give accurate results).
void lay_math_data(GuestMachine& m) {
    // Coefficients of an odd sine polynomial, close to 1/9!, -1/7!, 1/5! and -1/3!.
    const double poly[4] = {2.605780637968037e-06, -1.980840831726239e-04, 8.333066246082155e-03, -0.16666659550427756};
    for (uint32_t base : {0x800F1240u, 0x800F1290u}) {  // highest-order coefficient first, downward
        // For base 0x800F1240 the four doubles land at 0x800F1240, 0x800F1238, 0x800F1230 and
        // 0x800F1228.
        for (int k = 0; k < 4; ++k) m.write_f64(base - 8 * k, poly[k]);
    }
    for (uint32_t base : {0x800F1248u, 0x800F1298u}) {
        m.write_f64(base, 1.0 / std::numbers::pi);
        // Pi is split into a large part and a small remainder that add up to it, so subtracting a
        // multiple of pi in two steps loses less precision.
        m.write_f64(base + 8, 3.1415926218032837);
        m.write_f64(base + 16, 3.178650954705639e-08);
    }
    m.write_f32(0x800F1260, kLargeCos);
    m.write_f32(0x800F12B0, kLargeSin);
    m.write_f32(0x800F14D0, kNanResult);
    m.write_f32(0x800F12C0, static_cast<float>(std::numbers::pi / 180.0));
    m.write_f32(0x800F12F0, static_cast<float>(std::numbers::pi / 180.0));
    m.write_f64(0x800F12D0, std::numbers::pi / 180.0);
    m.write_f64(0x800F12E0, 127.0);
    // Not real sine values: 7k + 3 differs for each index and is never zero, so a test can tell
    // both the entry picked and its sign.
    for (uint32_t k = 0; k < 1024; ++k) m.write_u16(0x800EA350 + 2 * k, static_cast<uint16_t>(k * 7 + 3));
}

struct MathMachine : GuestMachine {
    // Each machine starts with the constants in place, since the routines read them from guest
    // memory.
    MathMachine() { lay_math_data(*this); }
    // The argument goes in f12 and the result comes back in f0.
    float call_f(recomp_func_t fn, float x) {
        set_f12(x);
        call(fn);
        return f0();
    }
    std::vector<float> matrix(uint32_t at = kMf) const {
        std::vector<float> out(16);
        for (int k = 0; k < 16; ++k) out[k] = read_f32(at + 4 * k);
        return out;
    }
    void write_matrix(uint32_t at, const std::vector<float>& v) {
        for (int k = 0; k < 16; ++k) write_f32(at + 4 * k, v[k]);
    }
    // Builder call: a0 and up to three register words, then stack words from sp+16.
    void build(recomp_func_t fn, uint32_t a0, std::vector<uint32_t> words) {
        // Padded with zeros so that the three register words exist even for a builder that takes
        // only a0, such as identity.
        words.resize(std::max<size_t>(words.size(), 3), 0);
        set_args({a0, words[0], words[1], words[2]});
        // The first 16 bytes at sp are the home slots of a0 to a3, so words[3] goes to sp+16 and
        // words[4] to sp+20.
        for (size_t k = 3; k < words.size(); ++k) set_stack_word(static_cast<uint32_t>(16 + 4 * (k - 3)), words[k]);
        call(fn);
    }
};

void expect_matrix_near(const std::vector<float>& got, const std::vector<float>& want, float tol = 1e-6f) {
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(got[k], want[k], tol) << "element [" << k / 4 << "][" << k % 4 << "]";
    }
}

const std::vector<float> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

// The sweep covers about -54.8 to 54.8, some 17 multiples of pi each way, so range reduction is
// exercised as well as the polynomial.
TEST(Trigonometry, SineAndCosineFollowTheHostWithinSinglePrecision) {
    MathMachine m;
    for (int k = -4000; k <= 4000; ++k) {
        const float x = static_cast<float>(k) * 0.0137f;
        // The reference is the sine of x after rounding to float, so the rounding of the argument
        // is not counted as an error of the routine.
        EXPECT_NEAR(m.call_f(func_800D3C40, x), std::sin(static_cast<double>(x)), 1e-6) << x;
        EXPECT_NEAR(m.call_f(func_800D3AD0, x), std::cos(static_cast<double>(x)), 1e-6) << x;
    }
    EXPECT_EQ(fbits(m.call_f(func_800D3C40, 1e-5f)), fbits(1e-5f));       // below 2^-12: the argument
    // Compared as bits, because -0.0f == 0.0f would hide a lost sign.
    EXPECT_EQ(fbits(m.call_f(func_800D3C40, -0.0f)), fbits(-0.0f));
    EXPECT_NEAR(m.call_f(func_800D3C40, 1.2f), std::sin(1.2), 1e-7);       // small range, no reduction
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(m.call_f(func_800D3C40, inf), kLargeSin);
    // A negative argument that is too large yields the same constant, with no sign applied.
    EXPECT_EQ(m.call_f(func_800D3C40, -3e8f), kLargeSin);
    EXPECT_EQ(m.call_f(func_800D3C40, nan), kNanResult);
    EXPECT_EQ(m.call_f(func_800D3AD0, 1e10f), kLargeCos);
    EXPECT_EQ(m.call_f(func_800D3AD0, nan), kNanResult);
    // Exact equality is fair here, since an IEEE square root is correctly rounded.
    EXPECT_EQ(m.call_f(func_800D5100, 2.0f), std::sqrt(2.0f));
    EXPECT_TRUE(std::isnan(m.call_f(func_800D5100, -1.0f)));
}

// The low 16 bits of the angle are a full turn and bits 4 to 13 pick the entry. The second quarter
// reads the table backwards, so 0x4010 gives entry 1022, and the second half negates: 0x1FFFF
// counts as 0xFFFF, mirrors to entry 0 and returns -entry(0).
TEST(Trigonometry, TableSineAndCosineOfBinaryAngles) {
    MathMachine m;
    // Must match the formula lay_math_data uses to fill the table.
    auto entry = [](int k) { return static_cast<int64_t>(k * 7 + 3); };
    struct Case {
        uint32_t angle;
        int64_t want;
    } cases[] = {
        {0x0000, entry(0)},     {0x0010, entry(1)},      {0x3FF0, entry(1023)},  {0x4000, entry(1023)},
        {0x4010, entry(1022)},  {0x7FF0, entry(0)},      {0x8000, -entry(0)},    {0xC000, -entry(1023)},
        {0x1FFFF, -entry(0)},   {0x000F, entry(0)},
    };
    for (const auto& c : cases) {
        m.set_args({c.angle});
        m.call(func_800D4D00);
        EXPECT_EQ(m.gpr(reg::v0), c.want) << std::hex << c.angle;
        // The argument is spilled whole to its home slot, including bits above the low 16.
        EXPECT_EQ(m.read_u32(GuestMachine::kDefaultStack), c.angle);
    }
    m.write_u16(0x800EA350 + 2 * 1023, 0x8000);  // negating the most negative entry wraps
    m.set_args({0xC000});
    m.call(func_800D4D00);
    // Negating -32768 gives 32768, which does not fit in 16 signed bits and reads as -32768 again.
    EXPECT_EQ(m.gpr(reg::v0), -32768);
    m.write_u16(0x800EA350 + 2 * 1023, 0x7FFF);
    for (uint32_t angle : {0x0000u, 0xC000u, 0x4000u}) {
        MathMachine n;
        n.set_args({angle});
        n.call(func_800D4F10);
        // Cosine is sine a quarter turn ahead; the mask brings 0xC000 + 0x4000 back to 0.
        n.set_args({(angle + 0x4000) & 0xFFFF});
        // Read before the next call, which overwrites v0.
        const int64_t cosine = n.gpr(reg::v0);
        n.call(func_800D4D00);
        EXPECT_EQ(cosine, n.gpr(reg::v0)) << angle;
    }
}

// The vector (3, 4, 0) has length 5. Its components sit 16 bytes apart, so the range check also
// shows that the gaps are left alone.
TEST(Trigonometry, NormaliseInPlace) {
    MathMachine m;
    m.write_f32(0x80100000, 3.0f);
    m.write_f32(0x80100010, 4.0f);
    m.write_f32(0x80100020, 0.0f);
    m.set_args({0x80100000, 0x80100010, 0x80100020});
    m.snapshot();
    m.call(func_800D9FB0);
    EXPECT_FLOAT_EQ(m.read_f32(0x80100000), 0.6f);
    EXPECT_FLOAT_EQ(m.read_f32(0x80100010), 0.8f);
    EXPECT_EQ(m.read_f32(0x80100020), 0.0f);
    EXPECT_TRUE(m.only_changed({{0x80100000, 0x80100004}, {0x80100010, 0x80100014}, {0x80100020, 0x80100024}}));
    // z is still 0 from the first call, so clearing x and y leaves a vector of length zero. The
    // pointers are not set again, so the second call relies on a0 to a2 having survived the first.
    m.write_f32(0x80100000, 0.0f);
    m.write_f32(0x80100010, 0.0f);
    m.call(func_800D9FB0);  // 0 x infinity: NaN, no fault
    EXPECT_TRUE(std::isnan(m.read_f32(0x80100000)));
    EXPECT_TRUE(std::isnan(m.read_f32(0x80100020)));
}

TEST(MatrixConversion, FixedPointHalves) {
    MathMachine m;
    std::vector<float> mf(16, 0.0f);
    mf[0] = 1.5f;
    mf[1] = -1.5f;
    mf[2] = 0.1f;
    mf[3] = -0.00001f;
    // Near the top of the signed 16.16 range: the nearest float is 32767.990234375, and times
    // 65536 that is 2147483008, just under 2^31.
    mf[5] = 32767.99f;
    mf[15] = 1.0f;
    m.write_matrix(kMf, mf);
    // Filled with a marker so that a byte the conversion fails to write cannot pass for zero.
    m.fill(kM, 64, 0xAA);
    m.set_args({kMf, kM});
    m.snapshot();
    m.call(func_800D3E00);
    EXPECT_TRUE(m.only_changed({{kM, kM + 64}}));
    // Integer halves first, fraction halves from byte 32; element [i][j] at halfword 4i + j.
    EXPECT_EQ(m.read_u16(kM + 0), 0x0001);   // 1.5  -> 0x00018000
    EXPECT_EQ(m.read_u16(kM + 32), 0x8000);
    // The integer half is the floor and the fraction is added to it: -2 + 0x8000/65536 = -1.5.
    EXPECT_EQ(m.read_u16(kM + 2), 0xFFFE);   // -1.5 -> 0xFFFE8000
    EXPECT_EQ(m.read_u16(kM + 34), 0x8000);
    // One word holds the integer halves of two neighbouring elements, 1 and -2.
    EXPECT_EQ(m.read_u32(kM + 0), 0x0001FFFEu);
    EXPECT_EQ(m.read_u32(kM + 32), 0x80008000u);
    EXPECT_EQ(m.read_u16(kM + 4), 0x0000);   // 0.1 -> 6553 = 0x00001999 (truncated)
    EXPECT_EQ(m.read_u16(kM + 36), 0x1999);
    EXPECT_EQ(m.read_u16(kM + 6), 0x0000);   // -0.00001 truncates toward zero to 0
    EXPECT_EQ(m.read_u16(kM + 38), 0x0000);
    // Element [3][3] is halfword 15, so its integer half is at byte 30 and its fraction at 32 + 30
    // = 62.
    EXPECT_EQ(m.read_u16(kM + 30), 0x0001);
    EXPECT_EQ(m.read_u16(kM + 62), 0x0000);

    // The way back also takes the source first and the destination second.
    m.set_args({kM, 0x80100200});
    m.call(func_800D3FB8);
    const auto back = m.matrix(0x80100200);
    EXPECT_EQ(back[0], 1.5f);
    EXPECT_EQ(back[1], -1.5f);
    EXPECT_EQ(back[2], 6553.0f / 65536.0f);
    EXPECT_EQ(back[3], 0.0f);
    EXPECT_EQ(back[5], std::trunc(32767.99f * 65536.0f) / 65536.0f);
    EXPECT_EQ(back[15], 1.0f);
    // Each element must be a whole multiple of 1/65536, whatever was lost on the way in.
    for (float v : back) EXPECT_EQ(v * 65536.0f, std::trunc(v * 65536.0f));
}

TEST(MatrixBuilders, IdentityTranslationScaleProductAndPoint) {
    MathMachine m;
    m.fill(kMf, 64, 0xAA);
    m.build(func_800D3F00, kMf, {});
    EXPECT_EQ(m.matrix(), kIdentity);
    m.build(func_800D3F88, kM, {});
    // The first eight words hold integer halves in pairs, so the ones on the diagonal fall in the
    // upper half of words 0 and 5 and the lower half of words 2 and 7; the fraction words are
    // zero.
    const uint32_t fixed_identity[16] = {0x00010000, 0, 1, 0, 0, 0x00010000, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int w = 0; w < 16; ++w) EXPECT_EQ(m.read_u32(kM + 4 * w), fixed_identity[w]) << w;

    m.build(func_800D4070, kMf, {fbits(1.5f), fbits(-2.25f), fbits(3.0f)});
    EXPECT_EQ(m.matrix(), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.5f, -2.25f, 3.0f, 1}));
    // Kept because a later product overwrites the matrix at kMf.
    const auto translate = m.matrix();
    m.build(func_800D4510, 0x80100040, {fbits(2.0f), fbits(0.5f), fbits(-1.0f)});
    EXPECT_EQ(m.matrix(0x80100040), (std::vector<float>{2, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}));

    // translate x scale, into a separate matrix and into A itself.
    const std::vector<float> product = {2, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -1, 0, 3.0f, -1.125f, -3.0f, 1};
    // The order matters: row 3 becomes (1.5 * 2, -2.25 * 0.5, 3 * -1) = (3, -1.125, -3), while
    // scale x translate would leave the translation unscaled.
    m.set_args({kMf, 0x80100040, 0x80100080});
    m.snapshot();
    m.call(func_800D41B0);
    EXPECT_EQ(m.matrix(0x80100080), product);
    // Besides the result, the routine may touch only its own 72-byte frame below sp.
    EXPECT_TRUE(m.only_changed({{0x80100080, 0x801000C0}, {GuestMachine::kDefaultStack - 72, GuestMachine::kDefaultStack}}));
    EXPECT_EQ(m.gpr(reg::sp), sx32(GuestMachine::kDefaultStack));
    // Writing over an input gives the right product only if no element is stored while it is still
    // needed as a factor.
    m.set_args({kMf, 0x80100040, kMf});
    m.call(func_800D41B0);
    EXPECT_EQ(m.matrix(kMf), product);
    m.write_matrix(kMf, translate);
    m.set_args({kMf, 0x80100040, 0x80100040});
    m.call(func_800D41B0);
    EXPECT_EQ(m.matrix(0x80100040), product);

    // p' = p * M with a row-3 translation.
    m.write_matrix(kMf, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 20, 30, 1});
    // The point goes in a1 to a3 and the three result pointers on the stack. For x the sum is 1*1
    // - 1*4 + 2*7 + 10 = 21.
    m.build(func_800D4110, kMf, {fbits(1.0f), fbits(-1.0f), fbits(2.0f), 0x80100200, 0x80100204, 0x80100208});
    EXPECT_EQ(m.read_f32(0x80100200), 1 - 4 + 14 + 10.0f);
    EXPECT_EQ(m.read_f32(0x80100204), 2 - 5 + 16 + 20.0f);
    EXPECT_EQ(m.read_f32(0x80100208), 3 - 6 + 18 + 30.0f);
}

TEST(MatrixBuilders, Rotations) {
    MathMachine m;
    const uint32_t sp = GuestMachine::kDefaultStack;
    // The axis (0, 0, 2) is deliberately not of unit length. Points are row vectors, so a quarter
    // turn about z sends x to y, as row 0 shows.
    m.build(func_800D4320, kMf, {fbits(90.0f), fbits(0.0f), fbits(0.0f), fbits(2.0f)});
    expect_matrix_near(m.matrix(), {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ(m.read_f32(sp + 16), 1.0f);  // the normalised axis stays in the argument words
    // The routine leaves a copy of its degrees-to-radians factor in guest memory.
    EXPECT_EQ(m.read_u32(0x80163B10), m.read_u32(0x800F12C0));

    const float s = static_cast<float>(std::sqrt(1.0 / 3.0));
    // A turn of 120 degrees about the diagonal (1, 1, 1) moves x to y, y to z and z to x.
    m.build(func_800D4320, kMf, {fbits(120.0f), fbits(1.0f), fbits(1.0f), fbits(1.0f)});
    expect_matrix_near(m.matrix(), {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1}, 2e-6f);
    // sp+8 is the home slot of a2, which carried the x component of the axis.
    EXPECT_NEAR(m.read_f32(sp + 8), s, 1e-7);

    // One angle at a time is set to 90, so each matrix shows a rotation about a single axis: z,
    // then x, then y.
    m.build(func_800D4D70, kMf, {fbits(0.0f), fbits(0.0f), fbits(90.0f)});
    expect_matrix_near(m.matrix(), {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ(m.read_u32(0x80163B20), m.read_u32(0x800F12F0));
    m.build(func_800D4D70, kMf, {fbits(90.0f), fbits(0.0f), fbits(0.0f)});
    expect_matrix_near(m.matrix(), {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1});
    m.build(func_800D4D70, kMf, {fbits(0.0f), fbits(90.0f), fbits(0.0f)});
    expect_matrix_near(m.matrix(), {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1});
}

TEST(MatrixBuilders, Projections) {
    MathMachine m;
    const uint32_t norm = 0x80100300;
    m.write_u16(norm, 0x1234);
    // cot(45 degrees) is 1, so the diagonal starts with 1/2 and 1; with near 1 and far 3, [2][2] =
    // 4 / -2 = -2 and [3][2] = 2*1*3 / -2 = -3.
    m.build(func_800D45B0, kMf, {norm, fbits(90.0f), fbits(2.0f), fbits(1.0f), fbits(3.0f), fbits(1.0f)});
    expect_matrix_near(m.matrix(), {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0});
    EXPECT_EQ(m.read_u16(norm), 0x8000);  // 131072 / (1 + 3)
    // The final scale multiplies the whole matrix, including the -1 in [2][3].
    m.build(func_800D45B0, kMf, {norm, fbits(90.0f), fbits(2.0f), fbits(1.0f), fbits(3.0f), fbits(2.0f)});
    expect_matrix_near(m.matrix(), {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, -4, -2, 0, 0, -6, 0});

    // The value is 131072 / (near + far), truncated: 131072 / 1010 gives 129. A sum of 2 or less
    // is held at 0xFFFF, because 65536 would not fit in 16 bits, and 131072 / 140100 would
    // truncate to 0 but is raised to 1.
    struct NormCase {
        float near, far;
        uint16_t want;
    } norms[] = {{1.0f, 1.0f, 0xFFFF}, {0.5f, 1.0f, 0xFFFF}, {100.0f, 140000.0f, 1}, {10.0f, 1000.0f, 129}, {1.0f, 1.0000002f, 0xFFFF}};
    for (const auto& c : norms) {
        // Reset before each case so that a value left by the previous one cannot pass.
        m.write_u16(norm, 0x1234);
        m.build(func_800D45B0, kMf, {norm, fbits(60.0f), fbits(1.0f), fbits(c.near), fbits(c.far), fbits(1.0f)});
        EXPECT_EQ(m.read_u16(norm), c.want) << c.near << " " << c.far;
    }
    m.snapshot();
    // With a null pointer the normalisation value is simply not stored. The snapshot came before
    // build, so the stack argument words count as changes and the allowed range reaches above sp.
    m.build(func_800D45B0, kMf, {0, fbits(60.0f), fbits(1.0f), fbits(1.0f), fbits(10.0f), fbits(1.0f)});
    EXPECT_TRUE(m.only_changed({{kMf, kMf + 64}, {GuestMachine::kDefaultStack - 64, GuestMachine::kDefaultStack + 40}}));
    EXPECT_TRUE(m.callee_saved_preserved());

    // Width 4, height 2 and depth 2 give 0.5, 1 and -1 on the diagonal and -(3 + 1) / 2 = -2 in
    // [3][2]; the scale of 2 then doubles them all, and [3][3] too.
    m.build(func_800D4F40, kMf, {fbits(-2.0f), fbits(2.0f), fbits(-1.0f), fbits(1.0f), fbits(1.0f), fbits(3.0f), fbits(2.0f)});
    expect_matrix_near(m.matrix(), {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, -2, 0, 0, 0, -4, 2});
    m.build(func_800D4F40, kMf, {fbits(0.0f), fbits(320.0f), fbits(0.0f), fbits(240.0f), fbits(-1.0f), fbits(1.0f), fbits(1.0f)});
    expect_matrix_near(m.matrix(), {2.0f / 320, 0, 0, 0, 0, 2.0f / 240, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1});
}

TEST(MatrixBuilders, LookAtAndItsLights) {
    MathMachine m;
    const uint32_t sp = GuestMachine::kDefaultStack;
    // Eye, target and up follow a0 as nine words, so up starts at sp+28 and its y component is at
    // sp+32.
    m.build(func_800D5A30, kMf, {fbits(0), fbits(0), fbits(5), fbits(0), fbits(0), fbits(0), fbits(0), fbits(2), fbits(0)});
    expect_matrix_near(m.matrix(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1});
    EXPECT_EQ(m.read_f32(sp + 32), 1.0f);  // the unit up axis replaces the up arguments

    // The view direction (3, 4, 0) / 5 appears negated in the third column. Row 3 holds the eye
    // projected on each axis with its sign flipped: -(1*0.8 - 2*0.6) = 0.4, -3 and 2.2.
    const std::vector<float> want = {0.8f, 0, -0.6f, 0, -0.6f, 0, -0.8f, 0, 0, 1, 0, 0, 0.4f, -3, 2.2f, 1};
    m.build(func_800D5A30, kMf, {fbits(1), fbits(2), fbits(3), fbits(4), fbits(6), fbits(3), fbits(0), fbits(0), fbits(1)});
    expect_matrix_near(m.matrix(), want);

    const uint32_t lights = 0x80100400;
    m.fill(lights, 32, 0xAA);
    m.build(func_800D4840, kMf, {lights, fbits(1), fbits(2), fbits(3), fbits(4), fbits(6), fbits(3), fbits(0), fbits(0), fbits(1)});
    expect_matrix_near(m.matrix(), want);
    // Two 16-byte records. Bytes 8 to 10 of each hold a matrix axis times 127, rounded: right is
    // 101.6 -> 102 and -76.2 -> -76 = 0xB4, up is (0, 0, 127). Bytes 11 to 15 keep the 0xAA filler
    // because they are not written.
    const std::vector<uint8_t> bytes = {0, 0, 0, 0, 0, 0, 0, 0, 102, 0xB4, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                                        0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 127, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(m.read_bytes(lights, 32), bytes);
}

TEST(MatrixBuilders, FixedFormsAreFloatFormsConverted) {
    struct Case {
        const char* name;
        recomp_func_t fixed;
        recomp_func_t flt;
        std::vector<uint32_t> words;  // after a0
    } cases[] = {
        {"identity", func_800D3F88, func_800D3F00, {}},
        {"translate", func_800D40B8, func_800D4070, {fbits(1.5f), fbits(-7.25f), fbits(100.0f)}},
        {"rotate", func_800D44B4, func_800D4320, {fbits(33.0f), fbits(1.0f), fbits(2.0f), fbits(3.0f)}},
        {"scale", func_800D4564, func_800D4510, {fbits(0.1f), fbits(2.0f), fbits(-3.0f)}},
        {"euler", func_800D4EBC, func_800D4D70, {fbits(10.0f), fbits(-20.0f), fbits(30.0f)}},
        {"perspective", func_800D47E0, func_800D45B0, {0x80100300, fbits(45.0f), fbits(1.333f), fbits(10.0f), fbits(1000.0f), fbits(1.0f)}},
        {"ortho", func_800D5094, func_800D4F40, {fbits(-160), fbits(160), fbits(-120), fbits(120), fbits(-10), fbits(10), fbits(1)}},
        {"look-at", func_800D5CE8, func_800D5A30, {fbits(1), fbits(2), fbits(3), fbits(4), fbits(6), fbits(3), fbits(0), fbits(0), fbits(1)}},
        {"look-at lights", func_800D4C80, func_800D4840, {0x80100400, fbits(-5), fbits(2), fbits(3), fbits(4), fbits(6), fbits(3), fbits(0), fbits(1), fbits(0)}},
    };
    for (const auto& c : cases) {
        // The reference takes the long way: the float builder first, then the separate conversion.
        // Both machines start alike, so the results must agree byte for byte.
        MathMachine want;
        want.build(c.flt, kMf, c.words);
        want.set_args({kMf, kM});
        want.call(func_800D3E00);
        MathMachine got;
        got.snapshot();
        got.build(c.fixed, kM, c.words);
        EXPECT_EQ(got.read_bytes(kM, 64), want.read_bytes(kM, 64)) << c.name;
        // The side outputs, a normalisation value and the light records, must match too; a builder
        // without them leaves these bytes the same on both machines.
        EXPECT_EQ(got.read_bytes(0x80100300, 2), want.read_bytes(0x80100300, 2)) << c.name;
        EXPECT_EQ(got.read_bytes(0x80100400, 32), want.read_bytes(0x80100400, 32)) << c.name;
        EXPECT_TRUE(got.callee_saved_preserved()) << c.name;
        EXPECT_EQ(got.gpr(reg::sp), sx32(GuestMachine::kDefaultStack)) << c.name;
    }
}
