// Fixed-point rectangles and matrix halves.
#include "render/dlist/records/fixed_rect.h"

#include <algorithm>
#include <cmath>

namespace dravix {

// Combines and scales 10.2 rectangles, and converts matrix entries between the console's split
// 16.16 halves and floats. A reset rectangle has its corners at the opposite integer limits, so
// the first merge into it simply yields the other rectangle. The two replace functions go back
// through toFixed to change one half of an entry and keep the other.
void FixedRect::merge(const FixedRect& o) {
    ulx = std::min(ulx, o.ulx);
    uly = std::min(uly, o.uly);
    lrx = std::max(lrx, o.lrx);
    lry = std::max(lry, o.lry);
}

FixedRect FixedRect::scaled(float sx, float sy) const {
    FixedRect r;
    // Rounds outwards to whole pixels both before and after scaling, so the result covers the
    // source. With sx 1.5, ulx 5 becomes pixel 1, then 1, giving 4; lrx 9 becomes pixel 3, then 5,
    // giving 20.
    r.ulx = 4 * static_cast<int32_t>(std::floor(static_cast<float>(ulx >> 2) * sx));
    r.uly = 4 * static_cast<int32_t>(std::floor(static_cast<float>(uly >> 2) * sy));
    r.lrx = 4 * static_cast<int32_t>(std::ceil(static_cast<float>((lrx + 3) >> 2) * sx));
    r.lry = 4 * static_cast<int32_t>(std::ceil(static_cast<float>((lry + 3) >> 2) * sy));
    return r;
}

FixedRect FixedRect::intersection(const FixedRect& a, const FixedRect& b) {
    if (a.isNull() || b.isNull()) return FixedRect();
    // Disjoint inputs give a rectangle that isNull reports; inputs that only share an edge give
    // one that is empty but not null.
    return {std::max(a.ulx, b.ulx), std::max(a.uly, b.uly), std::min(a.lrx, b.lrx), std::min(a.lry, b.lry)};
}

namespace {
uint16_t halfAt(const uint8_t* data, unsigned offset) {
    uint16_t v;
    // Flipping bit 1 swaps the halves within each 32-bit word: offset 0 reads bytes 2 and 3.
    const uint8_t* p = data + (offset ^ 2);
    v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return v;
}
constexpr float kFrac = 1.0f / 65536.0f;
}  // namespace

float4x4 FixedMatrix::decode(const uint8_t* data) {
    float4x4 m;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const unsigned k = 2u * static_cast<unsigned>(4 * r + c);
            const uint32_t integer = halfAt(data, k);
            const uint32_t fraction = halfAt(data, 32 + k);
            // The fraction is unsigned and counts upwards from the integer: 0xFFFF with 0x8000 is
            // -32768, or -0.5.
            const int32_t fixed = static_cast<int32_t>((integer << 16) | fraction);
            m[r][c] = static_cast<float>(fixed) * kFrac;
        }
    }
    return m;
}

namespace {
// trunc(x * 2^16) as s15.16; values outside the 32-bit range (only reachable through products of
// matrices) saturate instead of overflowing.
int32_t toFixed(float x) {
    const double v = std::trunc(static_cast<double>(x) * 65536.0);
    // Only NaN differs from itself; it has no integer value to cast.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}
}  // namespace

void FixedMatrix::replaceFraction(float4x4& m, int row, int column, uint16_t value) {
    const int32_t t = toFixed(m[row][column]);
    // Keeps the upper half: -0.5 is 0xFFFF8000, and a new fraction of 0x4000 makes it 0xFFFF4000,
    // or -0.75.
    const int32_t integer = static_cast<int16_t>(static_cast<uint32_t>(t) >> 16);
    const int32_t n = static_cast<int32_t>((static_cast<uint32_t>(integer) << 16) | value);
    m[row][column] = static_cast<float>(n) * kFrac;
}

void FixedMatrix::replaceInteger(float4x4& m, int row, int column, uint16_t value) {
    const int32_t t = toFixed(m[row][column]);
    const int32_t integer = static_cast<int16_t>(value);
    // Keeps the lower 16 bits: 1.5 is 0x00018000, and a new integer half of 0xFFFE makes it
    // 0xFFFE8000, or -1.5.
    const int32_t n = static_cast<int32_t>((static_cast<uint32_t>(integer) << 16) | (static_cast<uint32_t>(t) & 0xFFFF));
    m[row][column] = static_cast<float>(n) * kFrac;
}

}  // namespace dravix
