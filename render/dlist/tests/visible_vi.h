// VI registers that show a 320 x 240 framebuffer at `framebuffer` (type 2: 16-bit pixels, 3: 32-bit).
#pragma once

#include <cstdint>

#include "render/core/video_interface.h"

namespace dravix::testkit {

inline VI visibleVI(uint32_t framebuffer, uint32_t type = 2) {
    VI vi;
    vi.status = type;
    vi.width = 320;
    vi.origin = framebuffer + 320 * (type == 2 ? 2 : 4);
    vi.hStart = (108u << 16) | 748u;
    vi.vStart = (37u << 16) | 511u;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

}  // namespace dravix::testkit
