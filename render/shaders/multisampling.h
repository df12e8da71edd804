// The sample count and sample positions that everything drawing into multisampled targets
// shares. Positions are signed offsets from the pixel centre in sixteenths of a pixel.
#pragma once

#include <cstdint>

#include "render/rhi/render_descs.h"

namespace glimra {

struct MultisampleSetup {
    uint32_t sampleCount = 1;
    RenderSampleLocation sampleLocations[16] = {};
    uint8_t sampleLocationsEnabled = 0;

    RenderMultisampling toRender() const;
};

// Without programmable sample locations antialiasing is off whatever was asked: one sample.
// With them: the requested count, and for any count above 1 the flag set and, for 2, 4 and 8
// samples, the standard positions (other counts keep zero positions).
MultisampleSetup makeMultisampleSetup(uint32_t sampleCount, bool sampleLocationsSupported);

}  // namespace glimra
