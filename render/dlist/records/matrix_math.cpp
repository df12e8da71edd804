// Matrix library of the renderer.
#include "render/dlist/records/matrix_math.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace dravix {

using hlsl::float3;

namespace {
bool belowEpsilon(float x) { return std::fabs(x) < FLT_EPSILON; }

float3 rowXYZ(const float4x4& m, int r) { return {m[r][0], m[r][1], m[r][2]}; }
}  // namespace

DecomposedMatrix::DecomposedMatrix(const float4x4& m) {
    bool f = false;
    valid = decomposeMatrix(m, rotation, scale, skew, translation, perspective, f);
    flipped = valid && f;
    if (!valid) *this = DecomposedMatrix();
}

bool decomposeMatrix(const float4x4& input, float4& rotation, float4& scale, float4& skew, float4& translation,
                     float4& perspective, bool& flipped) {
    float4x4 m = input;
    if (belowEpsilon(m[3][3])) return false;
    const float w = m[3][3];
    for (int r = 0; r < 4; ++r) m[r] = m[r] / w;

    float4x4 pm = m;
    pm[0][3] = pm[1][3] = pm[2][3] = 0.0f;
    pm[3][3] = 1.0f;
    if (belowEpsilon(hlsl::determinant(pm))) return false;

    if (!belowEpsilon(m[0][3]) || !belowEpsilon(m[1][3]) || !belowEpsilon(m[2][3])) {
        const float4 rhs(m[0][3], m[1][3], m[2][3], m[3][3]);
        perspective = hlsl::mul(rhs, hlsl::inverse(pm));
        m[0][3] = m[1][3] = m[2][3] = 0.0f;
        m[3][3] = 1.0f;
    } else {
        perspective = float4(0, 0, 0, 1);
    }
    translation = float4(m[3][0], m[3][1], m[3][2], 1.0f);

    float3 r0 = rowXYZ(m, 0), r1 = rowXYZ(m, 1), r2 = rowXYZ(m, 2);
    scale = float4();
    skew = float4();
    scale.x = hlsl::length(r0);
    r0 = r0 / scale.x;
    skew.z = hlsl::dot(r0, r1);
    r1 = r1 - r0 * skew.z;
    scale.y = hlsl::length(r1);
    r1 = r1 / scale.y;
    skew.z = skew.z / scale.y;
    skew.y = hlsl::dot(r0, r2);
    r2 = r2 - r0 * skew.y;
    skew.x = hlsl::dot(r1, r2);
    r2 = r2 - r1 * skew.x;
    scale.z = hlsl::length(r2);
    r2 = r2 / scale.z;
    skew.y = skew.y / scale.z;
    skew.x = skew.x / scale.z;

    flipped = hlsl::dot(r0, hlsl::cross(r1, r2)) < 0.0f;
    if (flipped) {
        scale.x = -scale.x;
        scale.y = -scale.y;
        scale.z = -scale.z;
        r0 = -r0;
        r1 = -r1;
        r2 = -r2;
    }

    const float3 r[3] = {r0, r1, r2};
    const float trace = r0.x + r1.y + r2.z;
    if (trace > 0.0f) {
        const float root = std::sqrt(trace + 1.0f);
        rotation.w = 0.5f * root;
        const float f = 0.5f / root;
        rotation.x = f * (r1.z - r2.y);
        rotation.y = f * (r2.x - r0.z);
        rotation.z = f * (r0.y - r1.x);
    } else {
        int i = 0;
        if (r1.y > r0.x) i = 1;
        if (r2.z > r[i][i]) i = 2;
        static constexpr int next[3] = {1, 2, 0};
        const int j = next[i], k = next[j];
        const float root = std::sqrt(r[i][i] - r[j][j] - r[k][k] + 1.0f);
        float q[3];
        q[i] = 0.5f * root;
        const float f = 0.5f / root;
        q[j] = f * (r[i][j] + r[j][i]);
        q[k] = f * (r[i][k] + r[k][i]);
        rotation = float4(q[0], q[1], q[2], f * (r[j][k] - r[k][j]));
    }
    return true;
}

namespace {
// The product chain as written: perspective, translation, rotation, the three skews, then scale.
// Used for inputs large enough to overflow or not finite, where a zero times an infinity has to stay
// a NaN.
float4x4 composeGeneral(const float4& q, const float4& scale, const float4& skew, const float4& t, const float4& p) {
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

inline uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// Sums with terms known to be zero (a zero times a finite value). Leaving those terms out changes
// nothing but, at most, the sign of a zero: zeros added together give -0 only when every one is -0,
// so for finite values x + zeros == x + Z, with Z = -0 when the sign bit survives the AND of the bit
// patterns the zeros take their signs from, and +0 otherwise. Adding -0 leaves x unchanged; adding
// +0 only turns -0 into +0.
inline float plusZeros(float x, uint32_t zeroSigns) { return x + std::bit_cast<float>(zeroSigns & 0x80000000u); }

using Rows = float[4][4];
using RowSigns = uint32_t[4][4];
static_assert(sizeof(Rows) == sizeof(float4x4));

inline void addZeros(Rows& m, const RowSigns& zeroSigns) {
    RowSigns signs;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) signs[r][c] = zeroSigns[r][c] & 0x80000000u;
    Rows zeros;
    std::memcpy(zeros, signs, sizeof zeros);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] += zeros[r][c];
}

// m = S x m for the skew S, the identity with S[I][J] = s (J < I): the terms that are not zero are
// added in the order the full product adds them, the zero terms are folded in last.
template <int I, int J>
void applySkew(Rows& m, float s) {
    static_assert(J < I && I < 3);
    constexpr int K = 3 - I - J;  // the one of the first three rows that is neither I nor J
    RowSigns b, zeros;
    std::memcpy(b, m, sizeof b);
    for (int c = 0; c < 4; ++c) {
        zeros[0][c] = b[1][c] & b[2][c] & b[3][c];
        zeros[1][c] = b[0][c] & b[2][c] & b[3][c];
        zeros[2][c] = b[0][c] & b[1][c] & b[3][c];
        zeros[3][c] = b[0][c] & b[1][c] & b[2][c];
        zeros[I][c] = b[K][c] & b[3][c];
    }
    for (int c = 0; c < 4; ++c) m[I][c] = s * m[J][c] + m[I][c];
    addZeros(m, zeros);
}

inline bool hasNegativeZero(const float4& v) {
    constexpr uint32_t negativeZero = 0x80000000u;
    return (bitsOf(v.x) == negativeZero) | (bitsOf(v.y) == negativeZero) | (bitsOf(v.z) == negativeZero) |
           (bitsOf(v.w) == negativeZero);
}

// The largest magnitude among v's components, as the bit pattern of a float: these compare as the
// magnitudes do, infinities above every finite value and NaNs above infinities.
inline uint32_t largestMagnitude(const float4& v) {
    const uint32_t x = bitsOf(v.x) & 0x7fffffffu, y = bitsOf(v.y) & 0x7fffffffu, z = bitsOf(v.z) & 0x7fffffffu,
                   w = bitsOf(v.w) & 0x7fffffffu;
    return std::max(std::max(x, y), std::max(z, w));
}

// composeMatrix for inputs small enough that nothing overflows.
float4x4 composeSmall(const float4& q, const float4& scale, const float4& skew, const float4& t, const float4& p) {
    // Rotation x translation x perspective, without the products with the identity parts of the three.
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float3 rot[3] = {{2.0f * (0.5f - (y * y + z * z)), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y)},
                           {2.0f * (x * y - w * z), 2.0f * (0.5f - (x * x + z * z)), 2.0f * (y * z + w * x)},
                           {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 2.0f * (0.5f - (x * x + y * y))}};
    const uint32_t px = bitsOf(p.x), py = bitsOf(p.y), pz = bitsOf(p.z), pw = bitsOf(p.w);
    // Translation x perspective: its last column, and its last row whose first three are t + 0.
    const float3 a(plusZeros(p.x, py & pz & pw), plusZeros(p.y, px & pz & pw), plusZeros(p.z, px & py & pw));
    const float a3 = ((t.x * p.x + t.y * p.y) + t.z * p.z) + p.w;
    const float3 tc(t.x + 0.0f, t.y + 0.0f, t.z + 0.0f);
    const uint32_t tx = bitsOf(tc.x), ty = bitsOf(tc.y), tz = bitsOf(tc.z), a3b = bitsOf(a3);
    auto rotatedRow = [&](const float3& r) {
        const uint32_t r0 = bitsOf(r.x), r1 = bitsOf(r.y), r2 = bitsOf(r.z);
        return float4(plusZeros(r.x, r1 & r2 & tx), plusZeros(r.y, r0 & r2 & ty), plusZeros(r.z, r0 & r1 & tz),
                      plusZeros((r.x * a.x + r.y * a.y) + r.z * a.z, a3b));
    };
    float4x4 m(rotatedRow(rot[0]), rotatedRow(rot[1]), rotatedRow(rot[2]),
               float4(tc, plusZeros(a3, bitsOf(a.x) & bitsOf(a.y) & bitsOf(a.z))));

    // The skews. Without a -0 among the entries, every zero term is absorbed (x + -0 == x, and x + +0 == x
    // unless x is -0), and a skewed row, s * R[J] + R[I], cannot become -0 either: only the skewed rows
    // change, exactly as in the full products.
    if (!(hasNegativeZero(m[0]) | hasNegativeZero(m[1]) | hasNegativeZero(m[2]) | hasNegativeZero(m[3]))) {
        if (std::fabs(skew.x) > 0.0f) m[2] = m[1] * skew.x + m[2];
        if (std::fabs(skew.y) > 0.0f) m[2] = m[0] * skew.y + m[2];
        if (std::fabs(skew.z) > 0.0f) m[1] = m[0] * skew.z + m[1];
    } else {
        Rows rows;
        std::memcpy(rows, &m, sizeof rows);
        if (std::fabs(skew.x) > 0.0f) applySkew<2, 1>(rows, skew.x);
        if (std::fabs(skew.y) > 0.0f) applySkew<2, 0>(rows, skew.y);
        if (std::fabs(skew.z) > 0.0f) applySkew<1, 0>(rows, skew.z);
        std::memcpy(&m, rows, sizeof rows);
    }
    m[0] = m[0] * scale.x;
    m[1] = m[1] * scale.y;
    m[2] = m[2] * scale.z;

    return m;
}
}  // namespace

float4x4 composeMatrix(const float4& q, const float4& scale, const float4& skew, const float4& t, const float4& p) {
    // Inputs this small cannot overflow on the way (every entry stays below 2^122), so every zero term is a
    // true zero. Anything else, infinities and NaNs included, takes the full products. The unused fourth
    // components of scale, skew and translation do not count.
    constexpr float kSmall = 1048576.0f, kSmallTranslation = 1.0e30f;
    const uint32_t largest =
        std::max({largestMagnitude(q), largestMagnitude(float4(scale.x, scale.y, scale.z, skew.x)),
                  largestMagnitude(float4(skew.y, skew.z, p.x, p.y)), largestMagnitude(float4(p.z, p.w, 0.0f, 0.0f))});
    if ((largest > bitsOf(kSmall)) | (largestMagnitude(float4(t.x, t.y, t.z, 0.0f)) > bitsOf(kSmallTranslation))) {
        return composeGeneral(q, scale, skew, t, p);
    }
    return composeSmall(q, scale, skew, t, p);
}

float4x4 lerpMatrix(const float4x4& a, const float4x4& b, float t) {
    float4x4 r;
    for (int i = 0; i < 4; ++i) r[i] = a[i] + (b[i] - a[i]) * t;
    return r;
}

float4x4 lerpMatrixParts(const float4x4& a, const float4x4& b, bool translation, bool linear, bool wColumn, float t) {
    float4x4 r = b;
    auto lerp = [&](int row, int col) { r[row][col] = a[row][col] + (b[row][col] - a[row][col]) * t; };
    if (translation)
        for (int c = 0; c < 3; ++c) lerp(3, c);
    if (linear)
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 3; ++c) lerp(row, c);
    if (wColumn)
        for (int row = 0; row < 4; ++row) lerp(row, 3);
    return r;
}

DecomposedMatrix lerpDecomposedMatrix(const DecomposedMatrix& a, const DecomposedMatrix& b, float t, bool translation,
                                      bool rotation, bool scale, bool skew, bool perspective, bool spherical) {
    DecomposedMatrix r = b;  // every field is set below; a copy is cheaper than clearing a fresh one
    r.valid = true;
    r.flipped = false;
    const float4 t3(t, t, t, 0.0f);
    r.translation = translation ? a.translation + (b.translation - a.translation) * t3 : b.translation;
    r.scale = scale ? a.scale + (b.scale - a.scale) * t3 : b.scale;
    r.skew = skew ? a.skew + (b.skew - a.skew) * t3 : b.skew;
    r.perspective = perspective ? a.perspective + (b.perspective - a.perspective) * t : b.perspective;
    if (!rotation) {
        r.rotation = b.rotation;
        return r;
    }
    r.rotation = RotationPath(a.rotation, b.rotation, spherical).at(t);
    return r;
}

RotationPath::RotationPath(const float4& from, const float4& to, bool spherical)
    : from_(from), to_(to), spherical_(spherical) {
    float d = hlsl::dot(from, to);
    if (!(d > 0.0f)) {
        to_ = -to;
        d = hlsl::dot(from, to_);
    }
    if (spherical) {
        theta_ = std::acos(std::clamp(d, -1.0f, 1.0f));
        sine_ = std::sin(theta_);
    }
}

float4 RotationPath::at(float t) const {
    float4 q;
    if (!spherical_) {
        q = from_ + (to_ - from_) * t;
    } else if (sine_ == 0.0f) {
        q = from_ * (1.0f - t) + to_ * t;
    } else {
        q = from_ * (std::sin((1.0f - t) * theta_) / sine_) + to_ * (std::sin(t * theta_) / sine_);
    }
    return q / hlsl::length(q);
}

float matrixDifference(const float4x4& a, const float4x4& b) {
    float sum = 0.0f;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) sum += std::fabs(a[r][c] - b[r][c]);
    return sum;
}

namespace {
// Floors that let a NaN quotient through.
float atLeast(float floorValue, float v) { return floorValue > v ? floorValue : v; }
}  // namespace

float projectionFov(const float4x4& p) { return atLeast(0.01f, 2.0f * std::atan(-p[2][3] / p[1][1])); }
float projectionNearPlane(const float4x4& p) { return atLeast(1e-5f, (p[3][2] + p[3][3]) / (p[2][2] + p[2][3])); }
float projectionFarPlane(const float4x4& p) { return atLeast(1e-4f, (p[3][2] - p[3][3]) / (p[2][2] - p[2][3])); }

float4 barycentricCoordinates(const float4& p, const float4& a, const float4& b, const float4& c) {
    const float den = a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y);
    const float u = (a.y * c.x - c.y * a.x + (c.y - a.y) * p.x + (a.x - c.x) * p.y) / den;
    const float v = (b.y * a.x - a.y * b.x + (a.y - b.y) * p.x + (b.x - a.x) * p.y) / den;
    return {u, v, 0.0f, 0.0f};
}

float nextRandomFloat(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed & 0xFFFFFF) / 16777216.0f;
}

float3x3 rotationMatrixX(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {{1, 0, 0}, {0, c, -s}, {0, s, c}};
}

float3x3 rotationMatrixY(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
}

float4x4 translationMatrix(const float4& v) {
    float4x4 m = float4x4::identity();
    m[3] = float4(v.x, v.y, v.z, 1.0f);
    return m;
}

float3x3 packFloat3x3(const float4x4& m) { return {rowXYZ(m, 0), rowXYZ(m, 1), rowXYZ(m, 2)}; }

float3x3 normalizeFloat3x3(const float3x3& m) {
    float3x3 r;
    for (int i = 0; i < 3; ++i) r[i] = m[i] / hlsl::length(m[i]);
    return r;
}

float matrixTrace(const float3x3& m) { return m[0][0] + m[1][1] + m[2][2]; }

bool isAffineMatrix(const float4x4& m) { return m[0][3] == 0.0f && m[1][3] == 0.0f && m[2][3] == 0.0f && m[3][3] == 1.0f; }

bool isIdentityMatrix(const float4x4& m) { return m == float4x4::identity(); }

bool needsProjectionSplit(const float4x4& m) {
    return std::fabs(m[3][3]) >= 1e-6f && std::fabs(1.0f - m[3][3]) >= 1e-6f;
}

void splitProjectionMatrix(const float4x4& m, float4x4& view, float4x4& proj) {
    view = float4x4::identity();
    proj = float4x4::identity();
    proj[2][3] = -1.0f;
    proj[3][3] = 0.0f;
    for (int i = 0; i < 4; ++i) view[i][2] = -m[i][3];
    proj[2][2] = m[0][2] / (-m[0][3]);
    proj[3][2] = m[3][2] - proj[2][2] * view[3][2];
    proj[0][0] = hlsl::length(float3(m[0][0], m[1][0], m[2][0]));
    proj[1][1] = hlsl::length(float3(m[0][1], m[1][1], m[2][1]));
    for (int i = 0; i < 4; ++i) {
        view[i][0] = m[i][0] / proj[0][0];
        view[i][1] = m[i][1] / proj[1][1];
    }
    view[3][3] = 1.0f;
    bool nan = false;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) nan = nan || std::isnan(view[r][c]) || std::isnan(proj[r][c]);
    if (nan) {
        view = float4x4::identity();
        proj = m;
    }
}

}  // namespace dravix
