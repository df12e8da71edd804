// HLSL-style vector and matrix values for the renderer: float2/3/4, float3x3, float4x4, products,
// inverse, determinant and the four-lane sine and arc cosine. Plain single-precision C++; every
// renderer area includes this one header instead of a vector library.
#pragma once

#include <cmath>
#include <cstdint>

namespace hlsl {

struct float2 {
    float x = 0.0f, y = 0.0f;
    constexpr float2() = default;
    constexpr float2(float x_, float y_) : x(x_), y(y_) {}
    constexpr float& operator[](int i) { return i == 0 ? x : y; }
    constexpr float operator[](int i) const { return i == 0 ? x : y; }
};

struct float3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    constexpr float3() = default;
    constexpr float3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    constexpr explicit float3(float v) : x(v), y(v), z(v) {}
    constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

struct float4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    constexpr float4() = default;
    constexpr float4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr float4(const float3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
    constexpr explicit float4(float v) : x(v), y(v), z(v), w(v) {}
    constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    constexpr float3 xyz() const { return {x, y, z}; }
};

// Element-wise arithmetic.
#define HLSL_VEC_OPS(T, N)                                                                   \
    inline constexpr T operator+(const T& a, const T& b) { T r; for (int i = 0; i < N; ++i) r[i] = a[i] + b[i]; return r; } \
    inline constexpr T operator-(const T& a, const T& b) { T r; for (int i = 0; i < N; ++i) r[i] = a[i] - b[i]; return r; } \
    inline constexpr T operator*(const T& a, const T& b) { T r; for (int i = 0; i < N; ++i) r[i] = a[i] * b[i]; return r; } \
    inline constexpr T operator/(const T& a, const T& b) { T r; for (int i = 0; i < N; ++i) r[i] = a[i] / b[i]; return r; } \
    inline constexpr T operator*(const T& a, float s) { T r; for (int i = 0; i < N; ++i) r[i] = a[i] * s; return r; } \
    inline constexpr T operator*(float s, const T& a) { return a * s; }                      \
    inline constexpr T operator/(const T& a, float s) { T r; for (int i = 0; i < N; ++i) r[i] = a[i] / s; return r; } \
    inline constexpr T operator-(const T& a) { T r; for (int i = 0; i < N; ++i) r[i] = -a[i]; return r; } \
    inline constexpr T& operator+=(T& a, const T& b) { a = a + b; return a; }                 \
    inline constexpr T& operator-=(T& a, const T& b) { a = a - b; return a; }                 \
    inline constexpr T& operator*=(T& a, float s) { a = a * s; return a; }                    \
    inline constexpr bool operator==(const T& a, const T& b) { for (int i = 0; i < N; ++i) if (!(a[i] == b[i])) return false; return true; } \
    inline constexpr float dot(const T& a, const T& b) { float s = 0.0f; for (int i = 0; i < N; ++i) s += a[i] * b[i]; return s; } \
    inline float length(const T& a) { return std::sqrt(dot(a, a)); }                          \
    inline T normalize(const T& a) { return a / length(a); }                                  \
    inline T sin(const T& a) { T r; for (int i = 0; i < N; ++i) r[i] = std::sin(a[i]); return r; } \
    inline T cos(const T& a) { T r; for (int i = 0; i < N; ++i) r[i] = std::cos(a[i]); return r; } \
    inline T acos(const T& a) { T r; for (int i = 0; i < N; ++i) r[i] = std::acos(a[i]); return r; } \
    inline T abs(const T& a) { T r; for (int i = 0; i < N; ++i) r[i] = std::fabs(a[i]); return r; }

HLSL_VEC_OPS(float2, 2)
HLSL_VEC_OPS(float3, 3)
HLSL_VEC_OPS(float4, 4)
#undef HLSL_VEC_OPS

inline constexpr float3 cross(const float3& a, const float3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Row-major 3x3: rows are float3.
struct float3x3 {
    float3 r[3];
    constexpr float3x3() = default;
    constexpr float3x3(const float3& a, const float3& b, const float3& c) : r{a, b, c} {}
    constexpr float3& operator[](int i) { return r[i]; }
    constexpr const float3& operator[](int i) const { return r[i]; }
    static constexpr float3x3 identity() { return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }
};

// Row-major 4x4: element (row, column) at m[row][column]. Row vectors: p x M.
struct float4x4 {
    float4 r[4];
    constexpr float4x4() = default;
    constexpr float4x4(const float4& a, const float4& b, const float4& c, const float4& d) : r{a, b, c, d} {}
    constexpr float4& operator[](int i) { return r[i]; }
    constexpr const float4& operator[](int i) const { return r[i]; }
    static constexpr float4x4 identity() { return {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}; }
};

inline constexpr bool operator==(const float4x4& a, const float4x4& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}
inline constexpr bool operator==(const float3x3& a, const float3x3& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Row vector times matrix.
inline constexpr float4 mul(const float4& v, const float4x4& m) {
    float4 out;
    for (int c = 0; c < 4; ++c) out[c] = v.x * m[0][c] + v.y * m[1][c] + v.z * m[2][c] + v.w * m[3][c];
    return out;
}
inline constexpr float3 mul(const float3& v, const float3x3& m) {
    float3 out;
    for (int c = 0; c < 3; ++c) out[c] = v.x * m[0][c] + v.y * m[1][c] + v.z * m[2][c];
    return out;
}
// a x b: applies a first.
inline constexpr float4x4 mul(const float4x4& a, const float4x4& b) {
    float4x4 out;
    for (int r = 0; r < 4; ++r) out[r] = mul(a[r], b);
    return out;
}
inline constexpr float3x3 mul(const float3x3& a, const float3x3& b) {
    float3x3 out;
    for (int r = 0; r < 3; ++r) out[r] = mul(a[r], b);
    return out;
}

inline constexpr float4x4 transpose(const float4x4& m) {
    float4x4 t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t[r][c] = m[c][r];
    return t;
}

inline constexpr float determinant(const float3x3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

namespace detail {
// Cofactor expansion shared by determinant and inverse of a 4x4.
struct Cofactors4 {
    float4x4 adj;
    float det = 0.0f;
};
inline Cofactors4 cofactors(const float4x4& m) {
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
    Cofactors4 c;
    c.det = a0 * b5 - a1 * b4 + a2 * b3 + a3 * b2 - a4 * b1 + a5 * b0;
    // Whole rows at once, so that callers read them back as rows.
    c.adj = float4x4(float4(m[1][1] * b5 - m[1][2] * b4 + m[1][3] * b3, -m[0][1] * b5 + m[0][2] * b4 - m[0][3] * b3,
                            m[3][1] * a5 - m[3][2] * a4 + m[3][3] * a3, -m[2][1] * a5 + m[2][2] * a4 - m[2][3] * a3),
                     float4(-m[1][0] * b5 + m[1][2] * b2 - m[1][3] * b1, m[0][0] * b5 - m[0][2] * b2 + m[0][3] * b1,
                            -m[3][0] * a5 + m[3][2] * a2 - m[3][3] * a1, m[2][0] * a5 - m[2][2] * a2 + m[2][3] * a1),
                     float4(m[1][0] * b4 - m[1][1] * b2 + m[1][3] * b0, -m[0][0] * b4 + m[0][1] * b2 - m[0][3] * b0,
                            m[3][0] * a4 - m[3][1] * a2 + m[3][3] * a0, -m[2][0] * a4 + m[2][1] * a2 - m[2][3] * a0),
                     float4(-m[1][0] * b3 + m[1][1] * b1 - m[1][2] * b0, m[0][0] * b3 - m[0][1] * b1 + m[0][2] * b0,
                            -m[3][0] * a3 + m[3][1] * a1 - m[3][2] * a0, m[2][0] * a3 - m[2][1] * a1 + m[2][2] * a0));
    return c;
}
}  // namespace detail

inline float determinant(const float4x4& m) { return detail::cofactors(m).det; }

// Inverse by cofactors; a singular matrix yields infinities or NaN, as the GPU library would.
inline float4x4 inverse(const float4x4& m) {
    const detail::Cofactors4 c = detail::cofactors(m);
    const float inv = 1.0f / c.det;
    return float4x4(c.adj[0] * inv, c.adj[1] * inv, c.adj[2] * inv, c.adj[3] * inv);
}

// transpose(inverse(m)), the same floats without the intermediate matrix.
inline float4x4 inverseTranspose(const float4x4& m) {
    const detail::Cofactors4 c = detail::cofactors(m);
    const float inv = 1.0f / c.det;
    const float4x4& a = c.adj;
    return float4x4(float4(a[0].x * inv, a[1].x * inv, a[2].x * inv, a[3].x * inv),
                    float4(a[0].y * inv, a[1].y * inv, a[2].y * inv, a[3].y * inv),
                    float4(a[0].z * inv, a[1].z * inv, a[2].z * inv, a[3].z * inv),
                    float4(a[0].w * inv, a[1].w * inv, a[2].w * inv, a[3].w * inv));
}

inline float3x3 inverse(const float3x3& m) {
    const float det = determinant(m);
    const float inv = 1.0f / det;
    float3x3 out;
    out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
    out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
    out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
    return out;
}

}  // namespace hlsl
