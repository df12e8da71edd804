// Rectangles in the display processor's 10.2 fixed point (four units per native pixel) and the
// conversions between the console's fixed-point matrix layout and float4x4.
#pragma once

#include <cstdint>

#include "platform/hlsl_math.h"

namespace dravix {

using hlsl::float4x4;

struct FixedRect {
    int32_t ulx = INT32_MAX;
    int32_t uly = INT32_MAX;
    int32_t lrx = INT32_MIN;
    int32_t lry = INT32_MIN;

    constexpr FixedRect() = default;
    constexpr FixedRect(int32_t ulx_, int32_t uly_, int32_t lrx_, int32_t lry_)
        : ulx(ulx_), uly(uly_), lrx(lrx_), lry(lry_) {}

    void reset() { *this = FixedRect(); }
    int32_t left(bool roundUp) const { return roundUp ? (ulx + 3) >> 2 : ulx >> 2; }
    int32_t top(bool roundUp) const { return roundUp ? (uly + 3) >> 2 : uly >> 2; }
    int32_t right(bool roundUp) const { return roundUp ? (lrx + 3) >> 2 : lrx >> 2; }
    int32_t bottom(bool roundUp) const { return roundUp ? (lry + 3) >> 2 : lry >> 2; }
    int32_t width(bool leftUp, bool rightUp) const { return right(rightUp) - left(leftUp); }
    int32_t height(bool topUp, bool bottomUp) const { return bottom(bottomUp) - top(topUp); }
    bool isNull() const { return lrx < ulx || lry < uly; }
    bool isEmpty() const { return isNull() || lrx == ulx || lry == uly; }
    bool contains(int32_t x, int32_t y) const {
        return !isNull() && ulx <= x && x <= lrx && uly <= y && y <= lry;
    }
    bool fullyContains(const FixedRect& o) const {
        return o.ulx >= ulx && o.uly >= uly && o.lrx <= lrx && o.lry <= lry;
    }
    void merge(const FixedRect& o);
    FixedRect scaled(float sx, float sy) const;
    static FixedRect intersection(const FixedRect& a, const FixedRect& b);

    friend bool operator==(const FixedRect&, const FixedRect&) = default;
};

// The console's matrix record: 16 s16 integer halves then 16 u16 fraction halves, big-endian,
// as it lies in the word-swapped memory image.
struct FixedMatrix {
    // `data` points at the 64 bytes of the record in the host copy of guest memory.
    static float4x4 decode(const uint8_t* data);
    static void replaceFraction(float4x4& m, int row, int column, uint16_t value);
    static void replaceInteger(float4x4& m, int row, int column, uint16_t value);
};

}  // namespace dravix
