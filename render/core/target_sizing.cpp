// Render-target sizing at a resolution scale.
#include "render/core/target_sizing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace dravix {

namespace {
constexpr long kMaxTargetSize = 16384;

uint32_t scaledSize(float scale, uint32_t size) {
    // NaN fails every comparison, so the negated test below sends it to the maximum along with
    // infinity and oversized values.
    const float value = scale * static_cast<float>(size);
    // Non-finite or huge scales would make lroundf's result unspecified: clamp before rounding.
    if (!(value < static_cast<float>(kMaxTargetSize))) return kMaxTargetSize;
    return static_cast<uint32_t>(std::clamp(lroundf(value), 1L, kMaxTargetSize));
}
}  // namespace

// Returns the horizontal scale that gives an even width: 320 at 2.003 rounds to 641, becomes 642,
// and the scale becomes 2.00625. The limit 16384 is even, so the step up cannot pass it.
hlsl::float2 adjustScaleForEvenWidth(uint32_t width, hlsl::float2 scale) {
    if (width == 0) return scale;
    uint32_t s = scaledSize(scale.x, width);
    s += s & 1;
    scale.x = static_cast<float>(s) / static_cast<float>(width);
    return scale;
}

ScaledTargetSize computeScaledTargetSize(uint32_t width, uint32_t height, hlsl::float2 scale) {
    ScaledTargetSize result;
    result.width = scaledSize(scale.x, width);
    result.height = scaledSize(scale.y, height);
    const uint32_t widthAtVerticalScale = scaledSize(scale.y, width);
    const uint32_t d = static_cast<uint32_t>(
        std::abs(static_cast<int64_t>(result.width) - static_cast<int64_t>(widthAtVerticalScale)) / 2);
    const float yRounded = std::isfinite(scale.y) ? std::min(scale.y, 16384.0f) : 1.0f;
    // k is at least 1, which keeps the remainders below defined.
    const uint32_t k = static_cast<uint32_t>(std::max(lroundf(yRounded), 1L));
    // For 320 wide at scale (4, 3), d is (1280 - 960) / 2 = 160 and k is 3; 160 % 3 is 1, so the
    // result is 2. The outer remainder turns k into 0 when d is already a multiple.
    result.misalignment = (k - d % k) % k;
    return result;
}

}  // namespace dravix
