// A guest frame in which the PC pages can be drawn: a synthetic 8-bit font registered in slot 0
// (every glyph `kGlyphWidth` texels wide, 5 pixels at half scale), the game's two display-list
// buffers, a frame record whose list starts in buffer 0, and the options sub-menu open.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/guest_machine.h"
#include "port/controls_view.h"
#include "port/graphics_menu.h"
#include "port/guest_hooks.h"
#include "vantorelium/guest_functions.h"

namespace vantorelium::testkit {

class OverlayFrame {
public:
    static constexpr uint32_t kFont = 0x80300000;
    static constexpr uint32_t kBuffer0 = 0x80200000;
    static constexpr uint32_t kBuffer1 = kBuffer0 + 0x18000;
    static constexpr uint32_t kRecord = 0x80250000;
    static constexpr uint32_t kFirstCommand = kBuffer0 + 0x200;
    static constexpr uint16_t kCellWidth = 16;
    static constexpr uint16_t kCellHeight = 10;
    static constexpr int kGlyphWidth = 10;

    OverlayFrame() {
        namespace gg = guest_globals;
        m.write_u16(kFont, kCellWidth);
        m.write_u16(kFont + 2, kCellHeight * 64);
        m.write_u16(kFont + 4, 2);
        m.fill(kFont + 8, kCellWidth * kCellHeight * 64, 0xFF);
        for (uint32_t g = 0; g < 64; ++g) m.write_u8(kFont + 8 + g * kCellWidth * kCellHeight + kGlyphWidth, 0);
        const recomp_context saved = m.ctx();
        m.set_args({kFont, 0});
        m.call(func_80037F9C);
        m.ctx() = saved;

        m.write_u32(gg::kDisplayListBuffer0, kBuffer0);
        m.write_u32(gg::kDisplayListBuffer1, kBuffer1);
        m.write_u32(gg::kCurrentFrameRecord, kRecord);
        m.write_u32(kRecord + gg::kFrameDisplayListOffset, kBuffer0);
        m.write_u32(gg::kDisplayListHead, kFirstCommand);
        m.write_u16(gg::kMenuChoice, 3);
        m.write_u16(gg::kGameTypeChoice, 4);
        m.write_u32(gg::kMenuListOpening, 0xFFFFFFFF);
    }

    bool draw() { return vantorelium_controls_view_hook(m.rdram(), &m.ctx()); }
    uint32_t head() const { return m.read_u32(guest_globals::kDisplayListHead); }

    // The commands from `from` to the head.
    std::vector<std::pair<uint32_t, uint32_t>> commands(uint32_t from = kFirstCommand) const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t at = from; at < head(); at += 8) out.emplace_back(m.read_u32(at), m.read_u32(at + 4));
        return out;
    }

    GuestMachine m;
};

// Opens the graphics page from `settings` (closing any page first), as the options hook does.
inline void open_graphics_page(const Settings& settings) {
    if (controls_view_active()) {
        open_controls_view(Settings{}, 0);
        controls_view_action(kActionBack);
    }
    reset_graphics_menu(settings);
    const GraphicsMenuLock lock;
    open_graphics_editor(lock);
}

inline void close_all_pages() {
    if (controls_view_active()) {
        open_controls_view(Settings{}, 0);
        controls_view_action(kActionBack);
    }
    release_controls_view_input(false);
    reset_graphics_menu(Settings{});
}

}  // namespace vantorelium::testkit
