// The host side of an application under test: guest memory, the interrupt word and VI registers
// showing a visible 320 x 240 16-bit picture, bound the way the port binds them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "render/core/app/application.h"

namespace dravix::testkit {

struct VisiblePicture {
    // Registers for a 320 x 240 16-bit picture whose first line is at `framebuffer`.
    explicit VisiblePicture(uint32_t framebuffer) {
        vi[0] = 2;
        vi[1] = framebuffer + 320 * 2;
        vi[2] = 320;
        vi[9] = (108u << 16) | 748u;
        vi[10] = (37u << 16) | 511u;
        vi[12] = 0x200;
        vi[13] = 0x400;
    }
    HostBindings bind(uint8_t* rdram, uint64_t rdramSize) {
        HostBindings bindings;
        bindings.rdram = rdram;
        bindings.rdramSize = rdramSize;
        bindings.miInterrupt = &mi;
        for (size_t i = 0; i < vi.size(); ++i) bindings.viRegisters[i] = &vi[i];
        return bindings;
    }

    uint32_t mi = 0;
    std::array<uint32_t, 14> vi{};
};

}  // namespace dravix::testkit
