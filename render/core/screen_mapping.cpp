/*
 * Converts packed fill values to floats and places rectangles from the 4:3 screen on a target that
 * may be wider. Horizontal edges are scaled around a pivot, which is the screen centre or an
 * alignment origin, while vertical edges only take the target scale. Scissor and viewport
 * conversion follow the same steps but round differently. The remaining functions compute shifts
 * for tagged interface elements and recognise full-screen backgrounds built from a fixed grid of
 * tiles. Nothing here keeps state.
 */
#include "render/core/screen_mapping.h"

#include <algorithm>
#include <cmath>

namespace dravix {

using glimra::RenderColor;
using glimra::RenderRect;
using glimra::RenderViewport;

// Expands a depth with a 3-bit exponent and an 11-bit mantissa to 18 bits, then scales it to 0 to
// 1. The lowest two bits are ignored. 0x0000 gives 0, 0x2000 gives 131072 or about 0.5, and 0xFFFC
// gives 262144 - 2048 + 2047 = 262143, which is exactly 1.
float decodeDepth16(uint16_t value) {
    const uint32_t e = value >> 13;
    const uint32_t m = (value >> 2) & 0x7FF;
    // The subtraction can wrap below zero, but the arithmetic is unsigned and the final addition
    // brings it back into range.
    const uint32_t d = (m << (6 - std::min(e, 6u))) - (0x40000u >> e) + 0x40000u;
    return float(d) / 262143.0f;
}

namespace {
// Repeats the top three bits at the bottom so that the full range is reached: 31 becomes 255 and
// 16 becomes 132.
float expand5(uint32_t c) { return float((c << 3) | (c >> 2)) / 255.0f; }
}  // namespace

RenderColor unpackColorRGBA16(uint16_t value) {
    return RenderColor{expand5((value >> 11) & 31), expand5((value >> 6) & 31), expand5((value >> 1) & 31),
                       (value & 1) ? 1.0f : 0.0f};
}

RenderColor unpackColorRGBA32(uint32_t value) {
    return RenderColor{float(value >> 24) / 255.0f, float((value >> 16) & 255) / 255.0f,
                       float((value >> 8) & 255) / 255.0f, float(value & 255) / 255.0f};
}

FixedRect viewportToFixedRect(const RSPViewport& v, const int16_t corners[4]) {
    // The factor 4 converts pixels to 10.2 fixed point. With a translate and scale of 160, corner
    // values 1 and -1 give 0 and 1280.
    const int32_t a = int32_t(lroundf((v.translate[0] - corners[0] * v.scale[0]) * 4.0f));
    const int32_t b = int32_t(lroundf((v.translate[1] - corners[1] * v.scale[1]) * 4.0f));
    const int32_t c = int32_t(lroundf((v.translate[0] - corners[2] * v.scale[0]) * 4.0f));
    const int32_t d = int32_t(lroundf((v.translate[1] - corners[3] * v.scale[1]) * 4.0f));
    // Sorting the edges keeps the rectangle ordered when the corners or a negative scale swap the
    // sides.
    return FixedRect(std::min(a, c), std::min(b, d), std::max(a, c), std::max(b, d));
}

namespace {

// Pivot of an alignment origin: as a float for viewports, rounded for scissors.
float pivot(uint16_t origin, uint32_t nativeWidth, float weight) {
    if (origin >= kNoOrigin) return float(nativeWidth / 2);
    // The weight moves the pivot from the centre to the origin. For a width of 320 and origin 1024
    // it is 160 at weight 0, 240 at 0.5 and 320 at 1.
    return float((nativeWidth * origin) / 1024) * weight + float(nativeWidth / 2) * (1.0f - weight);
}

}  // namespace

RenderRect convertFixedRectToRect(const FixedRect& rect, hlsl::float2 scale, uint32_t nativeWidth,
                                  float horizontalScale, float extendedWeight, int32_t offset, uint16_t originLeft,
                                  uint16_t originRight) {
    if (rect.isNull()) return RenderRect{0, 0, 0, 0};
    const float pL = originLeft >= kNoOrigin ? float(nativeWidth / 2)
                                             : float(lroundf(pivot(originLeft, nativeWidth, extendedWeight)));
    const float pR = originRight >= kNoOrigin ? float(nativeWidth / 2)
                                              : float(lroundf(pivot(originRight, nativeWidth, extendedWeight)));
    RenderRect out;
    // Left rounds down and right rounds up, so rounding never cuts a partly covered column. With a
    // centre pivot of 160 and a horizontal scale of 0.75, edges 0 and 320 become 40 and 280 before
    // the target scale.
    out.left = int32_t(std::floor(((float(rect.left(true)) - pL) * horizontalScale + pL) * scale.x));
    out.right = int32_t(std::ceil(((float(rect.right(true)) - pR) * horizontalScale + pR) * scale.x));
    out.top = int32_t(lroundf(scale.y * float(rect.top(true))));
    out.bottom = int32_t(lroundf(scale.y * float(rect.bottom(true))));
    // Aligned edges snap to multiples of the rounded vertical scale, then move left by the offset:
    // with a step of 4, 103 becomes 100. The minimum of 1 avoids a division by zero.
    const int32_t k = std::max(int32_t(lroundf(scale.y)), 1);
    if (originLeft < kNoOrigin) out.left -= out.left % k + offset;
    if (originRight < kNoOrigin) out.right -= out.right % k + offset;
    return out;
}

RenderViewport convertFixedRectToViewport(const FixedRect& rect, hlsl::float2 scale, uint32_t nativeWidth,
                                          float horizontalScale, float extendedWeight, float offset,
                                          uint16_t originLeft, uint16_t originRight) {
    const float pL = pivot(originLeft, nativeWidth, extendedWeight);
    const float pR = pivot(originRight, nativeWidth, extendedWeight);
    float x0 = roundf(((float(rect.left(true)) - pL) * horizontalScale + pL) * scale.x);
    float x1 = roundf(((float(rect.right(true)) - pR) * horizontalScale + pR) * scale.x);
    const float y0 = roundf(scale.y * float(rect.top(true)));
    const float y1 = roundf(scale.y * float(rect.bottom(true)));
    // The same snapping as for scissors, but with the unrounded vertical scale as the step.
    if (originLeft < kNoOrigin) x0 -= fmodf(x0, scale.y) + offset;
    if (originRight < kNoOrigin) x1 -= fmodf(x1, scale.y) + offset;
    return RenderViewport{x0, y0, x1 - x0, y1 - y0, 0.0f, 1.0f};
}

float uiShift(uint32_t uiTag, float stretch, float widenedWidth, float aspectWidth) {
    // The negated comparisons also turn NaN inputs into a shift of 0.
    if (!(stretch > 1.01f) || !(aspectWidth > 0.0f) || !(aspectWidth < widenedWidth)) return 0.0f;
    const float extra = widenedWidth - aspectWidth;
    switch (uiTag) {
        // With a widened width of 1920 and a 4:3 width of 1440 the surplus is 480, so tags 1, 2
        // and 7 shift by -192, 192 and -48.
        case 1: return -0.4f * extra;
        case 2: return 0.4f * extra;
        case 7: return -0.1f * extra;
        default: return 0.0f;
    }
}

namespace {

bool isFill(const DrawCall& call) { return ((call.otherModeH >> 20) & 3) == 3; }

bool isPlainTile(const DrawCall& call) {
    return !isFill(call) && call.vertexTestZMode == 0 && call.rectScaleMode == 0 &&
           call.rectLeftOrigin == kNoOrigin && call.rectRightOrigin == kNoOrigin &&
           call.scissorLeftOrigin == kNoOrigin && call.scissorRightOrigin == kNoOrigin &&
           call.scissorRect == kFullScreen;
}

bool fullScreenRectangles(const Projection& projection, const FixedRect& pairBounds, float stretch) {
    return stretch > 1.01f && projection.type == Rectangle && pairBounds == kFullScreen &&
           projection.scissorRect == kFullScreen;
}

}  // namespace

int32_t findTiledBackground(const Projection& projection, const FixedRect& pairBounds, float stretch) {
    if (!fullScreenRectangles(projection, pairBounds, stretch) || projection.drawCallCount < 40) return -1;
    uint32_t start = 0;
    // A full-screen fill may come before the tiles; it then needs 41 calls and the grid starts at
    // index 1.
    if (isFill(projection.drawCalls[0])) {
        if (!(projection.drawCalls[0].rect == kFullScreen) || projection.drawCallCount < 41) return -1;
        start = 1;
    }
    for (uint32_t i = 0; i < 40; ++i) {
        const DrawCall& call = projection.drawCalls[start + i];
        const int32_t c = int32_t(i % 5), r = int32_t(i / 5);
        // Tiles are 64 x 30 pixels, or 256 x 120 in fixed point, in row order. Tile 7 is column 2,
        // row 1, so it spans 512 to 767 and 120 to 239. Only the last column and row reach the
        // full 1280 and 960.
        const FixedRect expected(256 * c, 120 * r, c == 4 ? 1280 : 256 * c + 255, r == 7 ? 960 : 120 * r + 119);
        if (!isPlainTile(call) || !(call.rect == expected)) return -1;
    }
    return int32_t(start);
}

bool isTenTileBackground(const Projection& projection, const FixedRect& pairBounds, float stretch) {
    // The count must be exactly 10, whereas the 40-tile search accepts further calls after the
    // grid.
    if (!fullScreenRectangles(projection, pairBounds, stretch) || projection.drawCallCount != 10) return false;
    for (uint32_t i = 0; i < 10; ++i) {
        const DrawCall& call = projection.drawCalls[i];
        const int32_t c = int32_t(i % 5), r = int32_t(i / 5);
        const FixedRect expected(256 * c, 480 * r, c == 4 ? 1280 : 256 * c + 255, r == 1 ? 960 : 479);
        if (!isPlainTile(call) || !(call.rect == expected)) return false;
    }
    return true;
}

}  // namespace dravix
