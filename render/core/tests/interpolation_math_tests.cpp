// The fast paths of an interpolated frame's matrix work against the plain forms they replace: the
// transposed inverse of the world transforms and both weights of a transform record in one pass
// must give the very same floats.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hlsl_math.h"
#include "render/core/transform_interpolation.h"
#include "render/dlist/records/matrix_math.h"
#include "render/dlist/tests/float_source.h"

namespace dravix {
namespace {

using hlsl::float4;
using hlsl::float4x4;

// Checks optimised matrix code for bit-identical results against plain reference versions written
// out here. One test compares the inverse and the transposed inverse with an element-by-element
// adjugate; the other compares blending a record at two weights in one pass with blending it once
// per weight. Inputs are a few chosen edge cases plus seeded random matrices from MatrixSource.
// Equality is by memory, so 0.0 and -0.0 differ while NaNs with the same bits match, which an
// ordinary float comparison would get the other way round.
bool sameBits(const float4x4& a, const float4x4& b) { return std::memcmp(&a, &b, sizeof(float4x4)) == 0; }

// The text has six decimals, so an element such as 1e-20 is printed as 0.000000; bear that in mind
// when reading a failure.
std::string describe(const float4x4& m) {
    std::string s;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) s += std::to_string(m[r][c]) + (c == 3 ? "; " : " ");
    return s;
}

// The inverse as the adjugate written out element by element, scaled row by row.
float4x4 inverseByElements(const float4x4& m) {
    // a0 to a5 are the 2x2 determinants of rows 0 and 1, b0 to b5 those of rows 2 and 3, both over
    // the column pairs 01, 02, 03, 12, 13, 23.
    const float a0 = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    const float a1 = m[0][0] * m[1][2] - m[0][2] * m[1][0];
    const float a2 = m[0][0] * m[1][3] - m[0][3] * m[1][0];
    const float a3 = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    const float a4 = m[0][1] * m[1][3] - m[0][3] * m[1][1];
    const float a5 = m[0][2] * m[1][3] - m[0][3] * m[1][2];
    const float b0 = m[2][0] * m[3][1] - m[2][1] * m[3][0];
    const float b1 = m[2][0] * m[3][2] - m[2][2] * m[3][0];
    const float b2 = m[2][0] * m[3][3] - m[2][3] * m[3][0];
    const float b3 = m[2][1] * m[3][2] - m[2][2] * m[3][1];
    const float b4 = m[2][1] * m[3][3] - m[2][3] * m[3][1];
    const float b5 = m[2][2] * m[3][3] - m[2][3] * m[3][2];
    // Each pair of columns from the upper rows is multiplied by the complementary pair from the
    // lower ones. Float addition is not associative, so reordering these terms can change the last
    // bits and break the comparison. For the diagonal 2, 2, 2, 1 only a0 * b5 = 4 * 2 = 8 remains.
    const float det = a0 * b5 - a1 * b4 + a2 * b3 + a3 * b2 - a4 * b1 + a5 * b0;
    float4x4 r;
    r[0][0] = m[1][1] * b5 - m[1][2] * b4 + m[1][3] * b3;
    r[0][1] = -m[0][1] * b5 + m[0][2] * b4 - m[0][3] * b3;
    r[0][2] = m[3][1] * a5 - m[3][2] * a4 + m[3][3] * a3;
    r[0][3] = -m[2][1] * a5 + m[2][2] * a4 - m[2][3] * a3;
    r[1][0] = -m[1][0] * b5 + m[1][2] * b2 - m[1][3] * b1;
    r[1][1] = m[0][0] * b5 - m[0][2] * b2 + m[0][3] * b1;
    r[1][2] = -m[3][0] * a5 + m[3][2] * a2 - m[3][3] * a1;
    r[1][3] = m[2][0] * a5 - m[2][2] * a2 + m[2][3] * a1;
    r[2][0] = m[1][0] * b4 - m[1][1] * b2 + m[1][3] * b0;
    r[2][1] = -m[0][0] * b4 + m[0][1] * b2 - m[0][3] * b0;
    r[2][2] = m[3][0] * a4 - m[3][1] * a2 + m[3][3] * a0;
    r[2][3] = -m[2][0] * a4 + m[2][1] * a2 - m[2][3] * a0;
    r[3][0] = -m[1][0] * b3 + m[1][1] * b1 - m[1][2] * b0;
    r[3][1] = m[0][0] * b3 - m[0][1] * b1 + m[0][2] * b0;
    r[3][2] = -m[3][0] * a3 + m[3][1] * a1 - m[3][2] * a0;
    r[3][3] = m[2][0] * a3 - m[2][1] * a1 + m[2][2] * a0;
    // One reciprocal scales the whole adjugate; dividing each element instead would round
    // differently. For the diagonal 2, 2, 2, 1, element 0,0 is 4 * 0.125 = 0.5. A zero determinant
    // is not caught: the reciprocal becomes infinite, and zero elements then turn into NaN.
    const float inv = 1.0f / det;
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c) r[row][c] *= inv;
    return r;
}

class MatrixSource : public testkit::FloatSource {
public:
    explicit MatrixSource(uint32_t seed) : FloatSource(seed) {}

    // About half the matrices get the last column 0, 0, 0, 1 of an affine transform; the rest keep
    // a random projective part.
    float4x4 general() {
        float4x4 m;
        for (int r = 0; r < 4; ++r) m[r] = float4(component(3.0f), component(3.0f), component(3.0f), component(3.0f));
        if (std::uniform_int_distribution<int>(0, 1)(rng_) == 0) {
            m[0][3] = m[1][3] = m[2][3] = 0.0f;
            m[3][3] = 1.0f;
        }
        return m;
    }

    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

    // A placed object: a turn about a random axis, a scale that may mirror it, a translation.
    float4x4 placed(bool mirrored) {
        const float ax = uniform(-1, 1), ay = uniform(-1, 1), az = uniform(-1, 1);
        // The small constant keeps the division below finite even if the three axis components are
        // all zero.
        const float len = std::sqrt(ax * ax + ay * ay + az * az) + 1e-6f;
        const float angle = uniform(-6.2f, 6.2f);
        // A quaternion holds the sine and cosine of half the angle, with the sine spread along the
        // unit axis.
        const float s = std::sin(angle / 2.0f) / len;
        const float4 q(ax * s, ay * s, az * s, std::cos(angle / 2.0f));
        float4 scale(uniform(0.2f, 3.0f), uniform(0.2f, 3.0f), uniform(0.2f, 3.0f), 0.0f);
        // Negating one scale axis makes the determinant negative, which is how a mirrored object
        // arises.
        if (mirrored) scale.x = -scale.x;
        const float4 skew(component(0.3f), 0.0f, 0.0f, 0.0f);
        const float4 t(uniform(-500, 500), uniform(-500, 500), uniform(-500, 500), 0.0f);
        return composeMatrix(q, scale, skew, t, float4(0, 0, 0, 1));
    }

    bool flag() { return std::uniform_int_distribution<int>(0, 1)(rng_) != 0; }
};

TEST(InverseMatrixTest, InverseAndTransposedInverseKeepTheBitsOfTheElementwiseForm) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The hand-picked inputs reach results that random ones hardly would: zero and tiny
    // determinants, NaN, infinity and negative zeros. With two elements of 1e-20 the determinant
    // is about 1e-40, whose reciprocal exceeds the float range.
    std::vector<float4x4> matrices = {
        float4x4::identity(),
        float4x4({2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}),
        float4x4({1, 2, 3, 0}, {2, 4, 6, 0}, {0, 0, 1, 0}, {5, 5, 5, 1}),            // singular
        float4x4({0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}),            // zero row
        float4x4({1e-20f, 0, 0, 0}, {0, 1e-20f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}),  // determinant underflows
        float4x4({nan, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}),
        float4x4({1, 0, 0, 0}, {0, inf, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}),
        float4x4({-0.0f, 1, 0, 0}, {1, -0.0f, 0, 0}, {0, 0, -1, 0}, {-0.0f, 0, 3, 1}),
    };
    MatrixSource source(7);
    for (int i = 0; i < 4000; ++i) matrices.push_back(source.general());

    int failures = 0;
    for (const float4x4& m : matrices) {
        const float4x4 expected = inverseByElements(m);
        // The counter goes up only on a mismatch, and both checks share it, so at most five
        // messages appear however many matrices fail.
        if (!sameBits(hlsl::inverse(m), expected) && failures++ < 5) ADD_FAILURE() << "inverse of " << describe(m);
        if (!sameBits(hlsl::inverseTranspose(m), hlsl::transpose(expected)) && failures++ < 5) {
            ADD_FAILURE() << "transposed inverse of " << describe(m);
        }
    }
}

// A record interpolating `previous` into `current` with the given components.
TransformInterpolation record(const float4x4& previous, const float4x4& current, bool decompose, bool translation,
                              bool rotation, bool scale, bool skew, bool perspective) {
    TransformInterpolation r;
    r.reset();
    // Previous first, then current: blendedInOneCall takes the slot written last as the current
    // frame. Swapping the two calls would reverse the direction of the blend.
    r.updateDecomposition(previous, decompose ? 1 : 0);
    r.updateDecomposition(current, decompose ? 1 : 0);
    r.translation = translation;
    r.rotation = rotation;
    r.scale = scale;
    r.skew = skew;
    r.perspective = perspective;
    r.matched = 1;
    return r;
}

// The record's matrix at t, blending every component of the decompositions in one call.
float4x4 blendedInOneCall(const TransformInterpolation& r, float t, const float4x4& previous, const float4x4& current,
                          bool spherical) {
    // The record holds two decompositions; the lowest bit of currentSlot picks the current one,
    // and flipping that bit gives the previous one.
    const DecomposedMatrix& d = r.decomposed[r.currentSlot & 1];
    const DecomposedMatrix& q = r.decomposed[(r.currentSlot & 1) ^ 1];
    // If decomposition is off or failed for either matrix, the matrix parts are blended directly.
    if (r.decompose == 0 || !d.valid || !q.valid) {
        return lerpMatrixParts(previous, current, r.translation != 0, r.rotation != 0, r.perspective != 0, t);
    }
    const DecomposedMatrix e = lerpDecomposedMatrix(q, d, t, r.translation != 0, r.rotation != 0, r.scale != 0,
                                                    r.skew != 0, r.perspective != 0, spherical);
    return composeMatrix(e.rotation, e.scale, e.skew, e.translation, e.perspective);
}

TEST(TransformInterpolationTest, BothWeightsInOnePassGiveTheFloatsOfSeparateBlends) {
    MatrixSource source(11);
    struct Pair {
        float4x4 previous, current;
    };
    std::vector<Pair> pairs;
    const float4x4 still = source.placed(false);
    pairs.push_back({still, still});  // no turn: the sine of the angle is zero
    // Turns of +170 and -170 degrees about x: quaternions more than a right angle apart.
    const float c = std::cos(1.4835f), sn = std::sin(1.4835f);
    // 1.4835 radians is 85 degrees, half of 170. The dot product of the two quaternions is cos² -
    // sin², about -0.98, so the negative-dot case of the spherical blend is covered.
    pairs.push_back({composeMatrix(float4(sn, 0, 0, c), float4(1, 1, 1, 0), float4(), float4(0, 0, 0, 1), float4(0, 0, 0, 1)),
                     composeMatrix(float4(-sn, 0, 0, c), float4(1, 1, 1, 0), float4(), float4(0, 0, 0, 1), float4(0, 0, 0, 1))});
    const float4x4 half = composeMatrix(float4(0, 1, 0, 0), float4(1, 1, 1, 0), float4(), float4(0, 0, 0, 1),
                                        float4(0, 0, 0, 1));
    pairs.push_back({float4x4::identity(), half});  // a half turn: opposite quaternions
    for (int i = 0; i < 300; ++i) {
        // Mirroring only one side is what makes the flipped flags differ: i = 7 mirrors the
        // previous matrix, i = 5 the current one, while i = 0 and 35 mirror both.
        const bool mirrorBefore = i % 7 == 0, mirrorAfter = i % 5 == 0;
        pairs.push_back({source.placed(mirrorBefore), source.placed(mirrorAfter)});
    }
    // Besides ordinary blends, the weights cover both end points, two equal weights, and
    // extrapolation beyond either frame.
    const float weights[][2] = {{0.5f, 0.25f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {0.75f, 0.75f}, {1.5f, -0.5f}};

    int failures = 0, checked = 0, flippedPairs = 0;
    for (const Pair& p : pairs) {
        // Variant 0 blends decompositions spherically, 1 does so without the spherical path, 2
        // leaves rotation out, and 3 skips decomposition. The remaining components are switched at
        // random.
        for (int variant = 0; variant < 4; ++variant) {
            const bool decompose = variant != 3;
            const bool spherical = variant != 1;
            const TransformInterpolation r = record(p.previous, p.current, decompose, source.flag(),
                                                    variant == 2 ? false : true, source.flag(), source.flag(),
                                                    source.flag());
            const bool flipped = r.decomposed[0].flipped != r.decomposed[1].flipped;
            flippedPairs += flipped && decompose;
            for (const auto& w : weights) {
                float4x4 at0, at1;
                r.interpolatePair(w[0], w[1], p.previous, p.current, spherical, at0, at1);
                // Mirrored pairs are realigned first; separate calls stand in for the one-call blend there.
                const float4x4 e0 = flipped ? r.interpolate(w[0], p.previous, p.current, spherical)
                                            : blendedInOneCall(r, w[0], p.previous, p.current, spherical);
                const float4x4 e1 = flipped ? r.interpolate(w[1], p.previous, p.current, spherical)
                                            : blendedInOneCall(r, w[1], p.previous, p.current, spherical);
                ++checked;
                if (!(sameBits(at0, e0) && sameBits(at1, e1)) && failures++ < 5) {
                    ADD_FAILURE() << "variant " << variant << " weights " << w[0] << ", " << w[1] << " from "
                                  << describe(p.previous) << " to " << describe(p.current);
                }
                // Mirrored pairs are skipped here because their expected value already came from
                // this same call.
                if (!flipped && !sameBits(r.interpolate(w[0], p.previous, p.current, spherical), e0) &&
                    failures++ < 5) {
                    ADD_FAILURE() << "single weight " << w[0] << " variant " << variant;
                }
            }
        }
    }
    // Makes sure the mirrored branch really ran; without such pairs the loop could pass without
    // testing it.
    EXPECT_GT(flippedPairs, 0);
    // There are 303 pairs, 4 variants and 5 weight pairs, which makes 6060 comparisons.
    EXPECT_GT(checked, 5000);
}

}  // namespace
}  // namespace dravix
