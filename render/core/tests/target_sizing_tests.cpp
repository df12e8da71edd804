/*
 * Pins down how a framebuffer size and a scale become a render target size. One test adjusts the
 * horizontal scale until the scaled width is even and feeds the result back into the size
 * computation; the other runs a table of scales, zero and infinity included, through that
 * computation alone.
 */
#include <gtest/gtest.h>

#include <limits>

#include "render/core/target_sizing.h"

namespace dravix {
namespace {

TEST(TargetSizing, ScaledWidthsAreMadeEven) {
    EXPECT_FLOAT_EQ(adjustScaleForEvenWidth(320, {1.5f, 1.5f}).x, 1.5f);
    // 321 * 1.5 is 481.5, which becomes 482, so x turns into 482 / 321 while y passes through.
    const hlsl::float2 odd = adjustScaleForEvenWidth(321, {1.5f, 1.25f});
    EXPECT_FLOAT_EQ(odd.x, 482.0f / 321.0f);
    EXPECT_FLOAT_EQ(odd.y, 1.25f);
    EXPECT_EQ(computeScaledTargetSize(321, 240, odd).width, 482u);
    // A scale that rounds below one pixel still makes a 2-pixel (even) width.
    EXPECT_FLOAT_EQ(adjustScaleForEvenWidth(10, {0.01f, 1.0f}).x, 0.2f);
}

TEST(TargetSizing, ScaledSizeAndMisalignment) {
    struct Case {
        uint32_t width, height;
        hlsl::float2 scale;
        uint32_t scaledWidth, scaledHeight, misalignment;
    };
    // Results stay between 1 and 16384: a zero scale gives 1, and 20000 pixels or an infinite
    // scale give 16384.
    const Case cases[] = {
        {320, 240, {4.0f, 3.0f}, 1280, 720, 2},  // d = (1280 - 960) / 2 = 160, k = 3
        {320, 240, {2.0f, 2.0f}, 640, 480, 0},
        {320, 240, {1.0f, 1.0f}, 320, 240, 0},
        {320, 240, {0.0f, 0.0f}, 1, 1, 0},
        {20000, 240, {1.0f, 1.0f}, 16384, 240, 0},
        {320, 240, {std::numeric_limits<float>::infinity(), 1.0f}, 16384, 240, 0},
    };
    for (const Case& c : cases) {
        const ScaledTargetSize size = computeScaledTargetSize(c.width, c.height, c.scale);
        EXPECT_EQ(size.width, c.scaledWidth) << c.width << " x" << c.scale.x;
        EXPECT_EQ(size.height, c.scaledHeight) << c.height << " x" << c.scale.y;
        EXPECT_EQ(size.misalignment, c.misalignment) << c.scale.x << "," << c.scale.y;
    }
}

}  // namespace
}  // namespace dravix
