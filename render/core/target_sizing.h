// Sizes of render targets at a resolution scale: every size is rounded to the nearest pixel and
// kept within 1..16384, scaled widths are made even, and the horizontal misalignment tells how
// many scaled pixels a widened image sits off the grid of whole native pixels.
#pragma once

#include <cstdint>

#include "platform/hlsl_math.h"

namespace dravix {

struct ScaledTargetSize {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t misalignment = 0;
};

hlsl::float2 adjustScaleForEvenWidth(uint32_t width, hlsl::float2 scale);
ScaledTargetSize computeScaledTargetSize(uint32_t width, uint32_t height, hlsl::float2 scale);

}  // namespace dravix
