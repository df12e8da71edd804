// A guest machine with a display list under construction: the head word, the commands a routine
// appended, and images laid out in guest memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/guest_machine.h"
#include "vantorelium/guest_functions.h"

namespace vantorelium::testkit {

using Command = std::pair<uint32_t, uint32_t>;

class ListMachine : public GuestMachine {
public:
    static constexpr uint32_t kHead = 0x800F22B4;  // display_list_head
    static constexpr uint32_t kList = 0x80200000;

    ListMachine() {
        write_u32(kHead, kList);
        mark_ = kList;
    }
    // Commands appended since the last call.
    std::vector<Command> take() {
        std::vector<Command> out;
        const uint32_t end = read_u32(kHead);
        for (uint32_t a = mark_; a < end; a += 8) out.emplace_back(read_u32(a), read_u32(a + 4));
        mark_ = end;
        return out;
    }
    uint32_t list_end() const { return read_u32(kHead); }
    // Starts the next frame's list at the start of the buffer again.
    void restart() {
        write_u32(kHead, kList);
        mark_ = kList;
    }
    // Guest range of the list written since construction.
    GuestRange list_range() const { return {kList, read_u32(kHead)}; }

    // An image header and its texels.
    void image(uint32_t address, uint16_t width, uint16_t height, uint16_t format, uint8_t texel = 0x5A) {
        write_u16(address, width);
        write_u16(address + 2, height);
        write_u16(address + 4, format);
        write_u16(address + 6, 0);
        const uint32_t bytes = format == 0 ? width * height * 2u : format == 1 ? (width * height + 1u) / 2 : width * height;
        fill(address + 8, bytes, texel);
    }

private:
    uint32_t mark_;
};

}  // namespace vantorelium::testkit

namespace vantorelium::testkit {

// The guest addresses the front-end screens share.
namespace screen {
inline constexpr uint32_t kGfxRecord = 0x80250000;
inline constexpr uint32_t kVertexScratch = 0x80260000;
inline constexpr uint32_t kFrontAssets = 0x80310000;
inline constexpr uint32_t kSnapshot = 0x80330000;
inline constexpr uint32_t kState = 0x800DFF08;
inline constexpr uint32_t kLastState = 0x800DFF10;
inline constexpr uint32_t kLevel = 0x800DFF0E;
inline constexpr uint32_t kClock = 0x800DFF18;
inline constexpr uint32_t kBackdropClock = 0x800DFEE8;
inline constexpr uint32_t kScreenRetraces = 0x800E120C;
inline constexpr uint32_t kFadeCount = 0x800E1204;
inline constexpr uint32_t kFadeLevel = 0x800E1202;
inline constexpr uint32_t kFadeTarget = 0x800E11FA;
inline constexpr uint32_t kFadeStart = 0x800E1206;
inline constexpr uint32_t kBackdropFadeCount = 0x800DFEF0;
inline constexpr uint32_t kLightColoursOut = 0x800DFEF4;
inline constexpr uint32_t kMenuLightColours = 0x800DFECC;
inline constexpr uint32_t kBackdropStart = 0x800DFED4;
}  // namespace screen

// What the game's front-end preparation leaves before a screen runs: the graphics record with
// its vertex scratch, the transition picture, the snapshot buffer and the backdrop textures.
inline void prepare_front_end(GuestMachine& m) {
    m.write_u32(0x801028D4, screen::kGfxRecord);
    m.write_u32(screen::kGfxRecord + 0x1884, screen::kVertexScratch);
    m.write_u32(0x800DFEFC, screen::kFrontAssets);
    m.write_u32(0x800DFF00, screen::kSnapshot);
    for (uint32_t i = 0; i < 7; ++i) m.write_u32(0x800DFEB0 + 4 * i, 0x80340000 + 0x1000 * i);
    m.write_u32(0x801028C8, 0x80270000);
    m.write_u32(0x80270000 + 0x1910, 0x80380000 - 0x40000);
}

// The clock and fade steps of the game's retrace tick that the front-end screens rely on.
inline void retrace_tick(GuestMachine& m) {
    using namespace screen;
    if (m.read_u32(0x800DFE84) != 0) return;  // a sound request is busy
    const int32_t retraces = static_cast<int32_t>(m.read_u32(kScreenRetraces));
    if (retraces > 0) m.write_u32(kScreenRetraces, static_cast<uint32_t>(retraces + 1));
    const int16_t count = static_cast<int16_t>(m.read_u16(kFadeCount));
    if (count > 0) {
        const int32_t c = count - 1;
        m.write_u16(kFadeCount, static_cast<uint16_t>(c));
        const int32_t target = static_cast<int16_t>(m.read_u16(kFadeTarget));
        const int32_t start = static_cast<int16_t>(m.read_u16(kFadeStart));
        m.write_u16(kFadeLevel, static_cast<uint16_t>((target * (20 - c) + start * c) / 20));
    }
    m.write_u32(kClock, m.read_u32(kClock) + 1);
    m.write_u32(kBackdropClock, m.read_u32(kBackdropClock) + 1);
    const int32_t fade = static_cast<int32_t>(m.read_u32(kBackdropFadeCount));
    if (fade > 0) {
        const int32_t c = fade - 1;
        m.write_u32(kBackdropFadeCount, static_cast<uint32_t>(c));
        for (uint32_t i = 0; i < 8; ++i) {
            const int32_t target = m.read_u8(kMenuLightColours + i), start = m.read_u8(kBackdropStart + i);
            m.write_u8(kLightColoursOut + i, static_cast<uint8_t>((target * (40 - c) + start * c) / 40));
        }
    }
}

}  // namespace vantorelium::testkit
