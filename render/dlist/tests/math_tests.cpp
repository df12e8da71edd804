// Fixed-point rectangles, matrix halves and the matrix library.
#include <cmath>

#include <gtest/gtest.h>

#include "render/dlist/records/fixed_rect.h"
#include "render/dlist/records/matrix_math.h"
#include "render/dlist/tests/dlist_test_kit.h"

namespace dravix {
namespace {

// A default-constructed rectangle is null, which is a stronger state than empty: four zeros have
// no area, so they are empty, yet they still count as a real rectangle.
TEST(FixedRect, NullEmptyAndContains) {
    const FixedRect empty;
    EXPECT_TRUE(empty.isNull());
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.contains(0, 0));
    const FixedRect zero(0, 0, 0, 0);
    EXPECT_FALSE(zero.isNull());
    EXPECT_TRUE(zero.isEmpty());
    // The lower-right edge counts as inside, so even a rectangle without area contains its own
    // corner.
    EXPECT_TRUE(zero.contains(0, 0));
}

// Coordinates are quarter pixels, and the flag chooses rounding up over rounding down. Left -1 is
// -0.25 pixels, giving -1 or 0; right 5 is 1.25 pixels, giving 1 or 2.
TEST(FixedRect, EdgesRoundTowardMinusInfinityOrUp) {
    const FixedRect r(-1, 0, 5, 4);
    EXPECT_EQ(r.left(false), -1);
    EXPECT_EQ(r.left(true), 0);
    EXPECT_EQ(r.right(true), 2);
    EXPECT_EQ(r.right(false), 1);
    const FixedRect w(1, 0, 5, 4);
    // Each flag rounds one edge, left then right. From 0.25 to 1.25 pixels, the widest reading is
    // 2 - 0 = 2 and the narrowest 1 - 1 = 0.
    EXPECT_EQ(w.width(false, true), 2);
    EXPECT_EQ(w.width(true, false), 0);
}

TEST(FixedRect, IntersectionOfDisjointRectanglesIsNullButNotTheEmptyRectangle) {
    const FixedRect r = FixedRect::intersection({0, 0, 16, 16}, {32, 0, 48, 16});
    // The result is the larger upper-left and the smaller lower-right, left crossed over: left 32
    // lies beyond right 16, and that is what makes it null.
    EXPECT_EQ(r, FixedRect(32, 0, 16, 16));
    EXPECT_TRUE(r.isNull());
    EXPECT_NE(r, FixedRect());
    EXPECT_EQ(FixedRect::intersection(FixedRect(), {0, 0, 4, 4}), FixedRect());
}

// Merging with a default rectangle works from either side, so a bounding box can start out as
// FixedRect() and grow by merges.
TEST(FixedRect, MergeWithTheEmptyRectangleIsTheIdentity) {
    FixedRect a(4, 4, 8, 8);
    a.merge(FixedRect());
    EXPECT_EQ(a, FixedRect(4, 4, 8, 8));
    FixedRect b;
    b.merge({4, 4, 8, 8});
    EXPECT_EQ(b, FixedRect(4, 4, 8, 8));
}

TEST(FixedRect, ScaledFloorsTheUpperLeftAndCeilsTheLowerRight) {
    // The expected 16 matches rounding to whole pixels before scaling: 5 quarters are 1.25 pixels,
    // rounded up to 2, doubled to 4, which is 16 quarters. Scaling first would give 2.5 pixels,
    // rounded up to 3, or 12.
    EXPECT_EQ(FixedRect(1, 1, 5, 5).scaled(2.0f, 2.0f), FixedRect(0, 0, 16, 16));
}

TEST(FixedMatrix, DecodeAndReplaceHalves) {
    testkit::GuestImage image;
    // The integer halves fill the first 32 bytes and the fraction halves the next 32, so one
    // element's two parts lie 32 bytes apart: 1 + 0x8000 / 65536 = 1.5.
    image.putHalf(0x1000, 0x0001);
    image.putHalf(0x1000 + 32, 0x8000);
    image.putHalf(0x1000 + 2, 0xFFFF);
    image.putHalf(0x1000 + 34, 0x0000);
    float4x4 m = FixedMatrix::decode(image.data() + 0x1000);
    EXPECT_EQ(m[0][0], 1.5f);
    EXPECT_EQ(m[0][1], -1.0f);
    FixedMatrix::replaceInteger(m, 0, 0, 2);
    EXPECT_EQ(m[0][0], 2.5f);
    FixedMatrix::replaceFraction(m, 0, 0, 0);
    EXPECT_EQ(m[0][0], 2.0f);
    // Negative values keep a positive fraction: -0.5 is stored as integer -1 plus fraction 0.5, so
    // clearing the fraction gives -1, not 0.
    m[1][1] = -0.5f;
    FixedMatrix::replaceFraction(m, 1, 1, 0);
    EXPECT_EQ(m[1][1], -1.0f);
}

TEST(MatrixMath, DecompositionFailuresLeaveEverythingZero) {
    float4x4 perspective = float4x4::identity();
    perspective[2][3] = -1.0f;
    // This leaves the last row all zeros, so the matrix is singular and cannot be normalised by
    // its [3][3].
    perspective[3][3] = 0.0f;
    const DecomposedMatrix a(perspective);
    EXPECT_FALSE(a.valid);
    EXPECT_EQ(a.rotation, float4());
    float4x4 tiny = float4x4::identity();
    // The limit lies between these two scales: 0.004 cubed is 6.4e-8 and is refused, 0.005 cubed
    // is 1.25e-7 and is accepted.
    tiny[0][0] = tiny[1][1] = tiny[2][2] = 0.004f;
    EXPECT_FALSE(DecomposedMatrix(tiny).valid);
    tiny[0][0] = tiny[1][1] = tiny[2][2] = 0.005f;
    EXPECT_TRUE(DecomposedMatrix(tiny).valid);
}

TEST(MatrixMath, DecompositionOfRotationMirrorSkewAndPerspective) {
    float4x4 rot = float4x4::identity();
    // Rows are the images of the axes, so x goes to y: a quarter turn about z, whose quaternion
    // has z = w = sin(45 degrees).
    rot[0] = float4(0.0f, 1.0f, 0.0f, 0.0f);
    rot[1] = float4(-1.0f, 0.0f, 0.0f, 0.0f);
    const DecomposedMatrix r(rot);
    EXPECT_NEAR(r.rotation.z, 0.7071068f, 1e-6f);
    EXPECT_NEAR(r.rotation.w, 0.7071068f, 1e-6f);
    EXPECT_NEAR(r.rotation.x, 0.0f, 1e-6f);

    float4x4 mirror = float4x4::identity();
    // A mirror has a negative determinant, and the sign is taken out of all three scales at once.
    // What remains is diag(1, -1, -1), a half turn about x, hence the quaternion (1, 0, 0, 0).
    mirror[0][0] = -1.0f;
    const DecomposedMatrix m(mirror);
    EXPECT_TRUE(m.flipped);
    EXPECT_EQ(m.scale, float4(-1, -1, -1, 0));
    EXPECT_NEAR(m.rotation.x, 1.0f, 1e-6f);
    const float4x4 back = composeMatrix(m.rotation, m.scale, m.skew, m.translation, m.perspective);
    EXPECT_LT(matrixDifference(back, mirror), 1e-5f);

    float4x4 skew = float4x4::identity();
    skew[1] = float4(0.5f, 1.0f, 0.0f, 0.0f);
    EXPECT_NEAR(DecomposedMatrix(skew).skew.z, 0.5f, 1e-6f);

    float4x4 p = float4x4::identity();
    p[2][3] = 0.5f;
    p[3][2] = 2.0f;
    const DecomposedMatrix d(p);
    EXPECT_EQ(d.translation, float4(0, 0, 2, 1));
    // The translation is taken out of the perspective part: 0.5 - 2 x 1 = -1.5, rather than the
    // raw 0.5.
    EXPECT_NEAR(d.perspective.z, -1.5f, 1e-6f);
    EXPECT_NEAR(d.perspective.w, 1.0f, 1e-6f);
}

TEST(MatrixMath, SphericalAndLinearRotationTakeTheShorterArc) {
    DecomposedMatrix a(float4x4::identity());
    float4x4 rot = float4x4::identity();
    rot[0] = float4(0.0f, 1.0f, 0.0f, 0.0f);
    rot[1] = float4(-1.0f, 0.0f, 0.0f, 0.0f);
    DecomposedMatrix b(rot);
    // Half of a quarter turn is 45 degrees, and a quaternion holds the sine of half the angle:
    // sin(22.5 degrees), about 0.383.
    const float expected = std::sin(3.14159265f / 8.0f);
    for (bool spherical : {false, true}) {
        for (float sign : {1.0f, -1.0f}) {
            DecomposedMatrix target = b;
            // A quaternion and its negative are the same rotation, so both signs must give the
            // same midpoint. Blending towards the negated one without flipping it first would go
            // the long way round, with |z| about 0.924.
            target.rotation = b.rotation * sign;
            const DecomposedMatrix mid = lerpDecomposedMatrix(a, target, 0.5f, true, true, true, true, true, spherical);
            EXPECT_NEAR(std::fabs(mid.rotation.z), expected, 1e-5f) << spherical << sign;
            EXPECT_GT(mid.rotation.w, 0.0f);
        }
    }
}

TEST(MatrixMath, SmallFunctions) {
    uint32_t seed = 0;
    const float f = nextRandomFloat(seed);
    EXPECT_EQ(seed, 1013904223u);
    // The step from seed 0 yields just the generator's increment, 0x3C6EF35F. The float matches
    // its low 24 bits: 0x6EF35F / 2^24 = 0.4334.
    EXPECT_NEAR(f, 0.4334f, 1e-4f);
    // The first argument is the point, and the result holds the weights of the triangle's second
    // and third corners. The first corner gets 1 - 1.6 - 0.4 = -1, as the point lies outside.
    const float4 uv = barycentricCoordinates({0, 1, 0, 0}, {4, 1, 0, 0}, {2, 0, 0, 0}, {2, 5, 0, 0});
    EXPECT_NEAR(uv.x, 1.6f, 1e-6f);
    EXPECT_NEAR(uv.y, 0.4f, 1e-6f);
    float4x4 a = float4x4::identity(), b;
    for (int r = 0; r < 4; ++r) b[r] = float4(10, 10, 10, 10);
    // With just the last flag set, the fourth column is blended, (0 + 10) / 2 and (1 + 10) / 2,
    // and the remaining elements come from b unblended.
    const float4x4 w = lerpMatrixParts(a, b, false, false, true, 0.5f);
    EXPECT_EQ(w[0][3], 5.0f);
    EXPECT_EQ(w[3][3], 5.5f);
    EXPECT_EQ(w[0][0], 10.0f);
}

// The view is a rotation about y plus a translation, without scale. Vectors are rows, so the view
// is the left factor of the product.
TEST(MatrixMath, SplitProjectionRecoversViewAndProjection) {
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    float4x4 view = float4x4::identity();
    view[0] = float4(c, 0, -s, 0);
    view[2] = float4(s, 0, c, 0);
    view[3] = float4(5, -2, 7, 1);
    float4x4 proj;
    proj[0][0] = 1.5f;
    proj[1][1] = 2.0f;
    proj[2][2] = -1.01f;
    proj[2][3] = -1.0f;
    proj[3][2] = -2.01f;
    float4x4 v, p;
    splitProjectionMatrix(hlsl::mul(view, proj), v, p);
    EXPECT_LT(matrixDifference(v, view), 1e-4f);
    EXPECT_LT(matrixDifference(p, proj), 1e-4f);
}

TEST(HlslMath, InverseTimesMatrixIsIdentity) {
    float4x4 m({2, 0, 1, 0}, {0, 3, 0, 0}, {1, 0, 2, 0}, {4, 5, 6, 1});
    EXPECT_LT(matrixDifference(hlsl::mul(m, hlsl::inverse(m)), float4x4::identity()), 1e-5f);
    // The last column is (0, 0, 0, 1), so the translation adds nothing: 2 x (3 x 2) - 1 x (3 x 1)
    // = 9.
    EXPECT_NEAR(hlsl::determinant(m), 9.0f, 1e-5f);
}

}  // namespace
}  // namespace dravix
