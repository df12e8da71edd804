// A small F3D display-list writer for the port's tests, and the menu scene's medal strip.
#pragma once

#include <cstdint>

#include "generated/testing/guest_machine.h"

namespace vantorelium::testkit {

inline constexpr uint32_t kMedalTextureW0 = 0xFD10002B, kMedalTextureW1 = 0x80195DC0;
inline constexpr uint32_t kMedalModeW0 = 0xB900031D, kMedalModeW1 = 0x00504240;
inline constexpr uint32_t kMedalCombineW0 = 0xFC121824, kMedalCombineW1 = 0xFF33FFFF;
// Loads 0x40 bytes, which is four vertices of 16 bytes.
inline constexpr uint32_t kQuadLoadW0 = 0x04300040;
inline constexpr uint32_t kTriangleW0 = 0xBF000000;
// A triangle's indices are vertex numbers times ten. Here flag 1 picks the second index, 10, as
// the shading vertex; the next constant has flag 0 and starts with 10, so both shade from vertex
// 1.
inline constexpr uint32_t kFirstMedalTriangle = 0x01000A14;
inline constexpr uint32_t kSecondMedalTriangle = 0x000A141E;
inline constexpr uint32_t kEndW0 = 0xB8000000;
inline constexpr uint32_t kBranchW0 = 0x06010000;

// A write cursor over guest memory. Calls chain because each returns the list itself, and the
// GuestMachine must outlive it, as only a reference is kept.
class F3dList {
public:
    F3dList(GuestMachine& m, uint32_t address) : m_(m), start_(address), pos_(address) {}

    F3dList& cmd(uint32_t w0, uint32_t w1) {
        m_.write_u32(pos_, w0);
        m_.write_u32(pos_ + 4, w1);
        pos_ += 8;
        return *this;
    }
    F3dList& triangle(uint32_t w1) { return cmd(kTriangleW0, w1); }
    F3dList& noop() { return cmd(0xE7000000, 0); }  // pipe sync
    // Leaving one out makes an incomplete state and also moves what follows; with all three the
    // strip starts 24 bytes on.
    F3dList& medal_state(bool texture = true, bool mode = true, bool combine = true) {
        if (texture) cmd(kMedalTextureW0, kMedalTextureW1);
        if (mode) cmd(kMedalModeW0, kMedalModeW1);
        if (combine) cmd(kMedalCombineW0, kMedalCombineW1);
        return *this;
    }
    // One medal quad: four vertices at `vertices`, two triangles.
    F3dList& quad(uint32_t vertices) {
        cmd(kQuadLoadW0, vertices);
        triangle(kFirstMedalTriangle);
        return triangle(kSecondMedalTriangle);
    }
    F3dList& quads(uint32_t vertices, int count) {
        for (int q = 0; q < count; ++q) quad(vertices + 64u * q);
        return *this;
    }
    // Does not close the writer: later calls go on writing behind the end, and size() counts them.
    F3dList& end() { return cmd(kEndW0, 0); }

    uint32_t address() const { return start_; }
    uint32_t position() const { return pos_; }
    uint32_t size() const { return pos_ - start_; }

private:
    GuestMachine& m_;
    uint32_t start_;
    uint32_t pos_;
};

// The strip's vertices: quad q at x0 = first_x + q * step, y0 = -400, 703 units square, z -4000,
// texture 0..2752, white with the given alpha.
inline void write_medal_vertices(GuestMachine& m, uint32_t address, int quads, int first_x = -5200, int step = 800,
                                 uint8_t alpha = 0xFF) {
    for (int q = 0; q < quads; ++q) {
        for (int n = 0; n < 4; ++n) {
            const uint32_t v = address + 64u * q + 16u * n;
            // The low bit of n picks the right edge and n / 2 the second row, so the order is
            // left, right, left, right. The cast stores negative values in two's complement: -5200
            // becomes 0xEBB0.
            m.write_u16(v, static_cast<uint16_t>(first_x + q * step + (n % 2) * 703));
            m.write_u16(v + 2, static_cast<uint16_t>(-400 + (n / 2) * 703));
            m.write_u16(v + 4, static_cast<uint16_t>(-4000));
            m.write_u16(v + 6, 0);
            m.write_u16(v + 8, static_cast<uint16_t>((n % 2) * 2752));
            // Runs against y: the row at -400 gets 2752 and the row at 303 gets 0.
            m.write_u16(v + 10, static_cast<uint16_t>(2752 - (n / 2) * 2752));
            m.write_u8(v + 12, 0xFF);
            m.write_u8(v + 13, 0xFF);
            m.write_u8(v + 14, 0xFF);
            m.write_u8(v + 15, alpha);
        }
    }
}

}  // namespace vantorelium::testkit
