// Recomposition of decomposed matrices against the plain product chain it is defined by.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "render/dlist/records/matrix_math.h"
#include "render/dlist/tests/float_source.h"

namespace dravix {
namespace {

using hlsl::float4;
using hlsl::float4x4;

// Perspective, translation, rotation, the three skews and scale multiplied out as full 4x4 products.
float4x4 composeByProducts(const float4& q, const float4& scale, const float4& skew, const float4& t, const float4& p) {
    float4x4 R = float4x4::identity();
    R[0][3] = p.x;
    R[1][3] = p.y;
    R[2][3] = p.z;
    R[3][3] = p.w;

    float4x4 X = float4x4::identity();
    X[3] = float4(t.x, t.y, t.z, 1.0f);
    R = hlsl::mul(X, R);

    const float x = q.x, y = q.y, z = q.z, w = q.w;
    X = float4x4({2.0f * (0.5f - (y * y + z * z)), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y), 0.0f},
                 {2.0f * (x * y - w * z), 2.0f * (0.5f - (x * x + z * z)), 2.0f * (y * z + w * x), 0.0f},
                 {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 2.0f * (0.5f - (x * x + y * y)), 0.0f},
                 {0.0f, 0.0f, 0.0f, 1.0f});
    R = hlsl::mul(X, R);

    if (std::fabs(skew.x) > 0.0f) {
        X = float4x4::identity();
        X[2][1] = skew.x;
        R = hlsl::mul(X, R);
    }
    if (std::fabs(skew.y) > 0.0f) {
        X = float4x4::identity();
        X[2][0] = skew.y;
        R = hlsl::mul(X, R);
    }
    if (std::fabs(skew.z) > 0.0f) {
        X = float4x4::identity();
        X[1][0] = skew.z;
        R = hlsl::mul(X, R);
    }
    R[0] = R[0] * scale.x;
    R[1] = R[1] * scale.y;
    R[2] = R[2] * scale.z;
    return R;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

struct Parts {
    float4 q, scale, skew, t, p;
};

// Components drawn so that exact zeros of both signs, unit values and sign changes turn up often: these are
// where dropping a zero term from a sum could flip the sign of a zero in the result.
class PartsSource : public testkit::FloatSource {
public:
    explicit PartsSource(uint32_t seed) : FloatSource(seed) {}

    float4 vec(float range) { return float4(component(range), component(range), component(range), component(range)); }

    // A unit rotation from a random axis and angle, or with some components forced to zero (axis-aligned
    // turns as a game uses them), or not unit at all.
    float4 rotation() {
        float4 q = vec(1.0f);
        if (std::uniform_int_distribution<int>(0, 2)(rng_) != 0) {
            const float len = hlsl::length(q);
            q = len > 0.0f ? q / len : float4(0, 0, 0, 1);
        }
        return q;
    }

    float4 perspective() {
        switch (std::uniform_int_distribution<int>(0, 3)(rng_)) {
            case 0: return float4(0, 0, 0, 1);
            case 1: return float4(-0.0f, 0.0f, -0.0f, 1.0f);
            case 2: return float4(0.0f, 0.0f, -0.5f, 0.0f);
            default: return vec(2.0f);
        }
    }

    Parts next() {
        Parts parts;
        parts.q = rotation();
        parts.scale = vec(4.0f);
        parts.skew = vec(1.0f);
        parts.t = vec(1000.0f);
        parts.p = perspective();
        return parts;
    }

    // Matrices as the game builds them, taken apart the way the interpolation does.
    bool decomposed(Parts& parts) {
        float4x4 m;
        for (int r = 0; r < 4; ++r) m[r] = vec(3.0f);
        if (std::uniform_int_distribution<int>(0, 1)(rng_) == 0) {
            m[0][3] = m[1][3] = m[2][3] = 0.0f;
            m[3][3] = 1.0f;
        }
        bool flipped = false;
        return decomposeMatrix(m, parts.q, parts.scale, parts.skew, parts.t, parts.p, flipped);
    }
};

void expectSameBits(const Parts& parts) {
    const float4x4 expected = composeByProducts(parts.q, parts.scale, parts.skew, parts.t, parts.p);
    const float4x4 actual = composeMatrix(parts.q, parts.scale, parts.skew, parts.t, parts.p);
    if (std::memcmp(&expected, &actual, sizeof(float4x4)) == 0) return;
    ADD_FAILURE() << "q " << parts.q.x << ' ' << parts.q.y << ' ' << parts.q.z << ' ' << parts.q.w << " scale "
                  << parts.scale.x << ' ' << parts.scale.y << ' ' << parts.scale.z << " skew " << parts.skew.x << ' '
                  << parts.skew.y << ' ' << parts.skew.z << " t " << parts.t.x << ' ' << parts.t.y << ' ' << parts.t.z
                  << " p " << parts.p.x << ' ' << parts.p.y << ' ' << parts.p.z << ' ' << parts.p.w;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!sameBits(expected[r][c], actual[r][c]))
                ADD_FAILURE() << "[" << r << "][" << c << "] expected " << expected[r][c] << " (signbit "
                              << std::signbit(expected[r][c]) << ") got " << actual[r][c] << " (signbit "
                              << std::signbit(actual[r][c]) << ")";
}

TEST(ComposeMatrix, MatchesTheFullProductsBitForBit) {
    PartsSource source(12345u);
    for (int i = 0; i < 4000 && !testing::Test::HasFailure(); ++i) expectSameBits(source.next());
}

TEST(ComposeMatrix, MatchesTheFullProductsOnDecomposedMatrices) {
    PartsSource source(777u);
    int decomposed = 0;
    for (int i = 0; i < 3000 && !testing::Test::HasFailure(); ++i) {
        Parts parts;
        if (!source.decomposed(parts)) continue;
        ++decomposed;
        expectSameBits(parts);
        // Interpolated halfway to the identity, as an in-between frame recomposes it.
        DecomposedMatrix a, b(float4x4::identity());
        a.rotation = parts.q;
        a.scale = parts.scale;
        a.skew = parts.skew;
        a.translation = parts.t;
        a.perspective = parts.p;
        const DecomposedMatrix mid = lerpDecomposedMatrix(a, b, 0.25f, true, true, true, true, true, true);
        expectSameBits({mid.rotation, mid.scale, mid.skew, mid.translation, mid.perspective});
    }
    EXPECT_GT(decomposed, 1000);
}

// Magnitudes up to where the products overflow, and past it: an infinity met by a zero term has to come out
// as the NaN the full products make.
TEST(ComposeMatrix, MatchesTheFullProductsForLargeValues) {
    std::mt19937 rng(99u);
    const float magnitudes[] = {1.0e5f, 1.0e6f, 1.04e6f, 2.0e6f, 1.0e9f, 1.0e13f, 1.0e20f, 9.0e29f, 1.0e31f, 1.0e36f};
    auto vec = [&] {
        const float m = magnitudes[std::uniform_int_distribution<int>(0, 9)(rng)];
        std::uniform_real_distribution<float> draw(-m, m);
        return float4(draw(rng), draw(rng), draw(rng), draw(rng));
    };
    for (int i = 0; i < 2000 && !testing::Test::HasFailure(); ++i) expectSameBits({vec(), vec(), vec(), vec(), vec()});
}

TEST(ComposeMatrix, SignedZerosComeOutAsTheProductsGiveThem) {
    const float n = -0.0f;
    const Parts cases[] = {
        // Identity rotation with negative translation: the zero terms of the rotation rows are all -0.
        {{0, 0, 0, 1}, {1, 1, 1, 0}, {0, 0, 0, 0}, {-2, -3, -4, 1}, {0, 0, 0, 1}},
        {{n, n, n, -1}, {-1, -1, -1, 0}, {0, 0, 0, 0}, {-2, -3, -4, 1}, {n, n, n, -1}},
        {{n, n, n, -1}, {1, 1, 1, 0}, {0.5f, n, 2, 0}, {n, -3, n, 1}, {n, n, n, -1}},
        {{0, 0.70710677f, 0, 0.70710677f}, {2, -2, 2, 0}, {0, 0, -0.25f, 0}, {-1, n, 5, 1}, {n, 0, n, 1}},
        {{0, 0, 0, 1}, {1, 1, 1, 0}, {-1, -1, -1, 0}, {-1, -1, -1, 1}, {n, n, n, -2}},
        // Zero perspective terms of mixed signs, where the translation row meets them.
        {{0.5f, 0.5f, 0.5f, 0.5f}, {1, 1, 1, 0}, {0, 0, 0, 0}, {-1, 1, 1, 1}, {0, n, n, n}},
        {{0.5f, -0.5f, 0.5f, 0.5f}, {1, 1, 1, 0}, {0, 0, 0, 0}, {1, -1, 1, 1}, {n, 0, n, n}},
        {{0.1f, 0.2f, -0.3f, 0.9f}, {1, 1, 1, 0}, {0, 0, 0, 0}, {1, -1, 1, 1}, {n, 0, n, n}},
    };
    for (const Parts& parts : cases) expectSameBits(parts);
}

TEST(ComposeMatrix, NonFiniteAndOverflowingInputsGiveTheProductsResults) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Parts base{{0, 0, 0.6f, 0.8f}, {1, 2, 3, 0}, {0.5f, 0, 0, 0}, {1, 2, 3, 1}, {0, 0, 0, 1}};
    std::vector<Parts> cases;
    for (float bad : {inf, -inf, nan, 3e38f}) {
        for (int field = 0; field < 5; ++field) {
            for (int c = 0; c < 4; ++c) {
                Parts parts = base;
                float4* v[5] = {&parts.q, &parts.scale, &parts.skew, &parts.t, &parts.p};
                (*v[field])[c] = bad;
                cases.push_back(parts);
            }
        }
    }
    for (const Parts& parts : cases) expectSameBits(parts);
}

}  // namespace
}  // namespace dravix
