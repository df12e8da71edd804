// A CPU decoder of texture memory written from the display processor's texture formats, the
// reference that the GPU decode is compared with. TMEM holds 4096 bytes in the console's byte
// order; rows of a tile start at tmem * 8 + row * line * 8 and odd rows have the 32-bit halves of
// every 64-bit word swapped. Returns the tile as RGBA8 words (red in the low byte).
#pragma once

#include <cstdint>
#include <vector>

namespace glimra::testkit {

struct TmemTile {
    uint32_t width, height;
    uint32_t fmt;       // 0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I
    uint32_t siz;       // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit
    uint32_t address;   // bytes (tmem * 8)
    uint32_t stride;    // bytes per row (line * 8)
    uint32_t tlut;      // 0 none, 0x8000 RGBA16 palette, 0xC000 IA16 palette
    uint32_t palette;   // palette of 4-bit texels
};

inline uint32_t packRGBA8(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

// 5-5-5-1 colour: channels widened by repeating their top bits.
inline uint32_t rgba5551(uint32_t v) {
    auto five = [](uint32_t c) { return (c << 3) | (c >> 2); };
    return packRGBA8(five((v >> 11) & 31), five((v >> 6) & 31), five((v >> 1) & 31), (v & 1) ? 255 : 0);
}

inline std::vector<uint32_t> decodeTmemReference(const uint8_t* tmem, const TmemTile& tile) {
    std::vector<uint32_t> out(size_t(tile.width) * tile.height);
    auto byteAt = [&](uint32_t offset) -> uint32_t { return tmem[offset & 0xFFF]; };
    auto paletteEntry = [&](uint32_t index) {
        // A palette load writes each 16-bit entry four times: entry e starts at 2048 + 8 e.
        const uint32_t offset = 2048 + index * 8;
        const uint32_t entry = (byteAt(offset) << 8) | byteAt(offset + 1);
        if (tile.tlut == 0xC000) return packRGBA8(entry >> 8, entry >> 8, entry >> 8, entry & 0xFF);
        return rgba5551(entry);
    };
    for (uint32_t y = 0; y < tile.height; y++) {
        const uint32_t swap = (y & 1) ? 4 : 0;
        const uint32_t rowStart = tile.address + y * tile.stride;
        for (uint32_t x = 0; x < tile.width; x++) {
            uint32_t texel = 0;
            switch (tile.siz) {
                case 0: {
                    const uint32_t b = byteAt((rowStart + x / 2) ^ swap);
                    const uint32_t nibble = (x % 2 == 0) ? b >> 4 : b & 0xF;
                    if (tile.tlut != 0) {
                        texel = paletteEntry((tile.palette & 0xF) * 16 + nibble);
                    } else if (tile.fmt == 3) {
                        const uint32_t i3 = nibble >> 1;
                        const uint32_t i = (i3 << 5) | (i3 << 2) | (i3 >> 1);
                        texel = packRGBA8(i, i, i, (nibble & 1) ? 255 : 0);
                    } else {
                        const uint32_t i = nibble * 17;
                        texel = packRGBA8(i, i, i, i);
                    }
                    break;
                }
                case 1: {
                    const uint32_t b = byteAt((rowStart + x) ^ swap);
                    if (tile.tlut != 0) {
                        texel = paletteEntry(b);
                    } else if (tile.fmt == 3) {
                        texel = packRGBA8((b >> 4) * 17, (b >> 4) * 17, (b >> 4) * 17, (b & 0xF) * 17);
                    } else {
                        texel = packRGBA8(b, b, b, b);
                    }
                    break;
                }
                case 2: {
                    const uint32_t offset = (rowStart + x * 2) ^ swap;
                    const uint32_t v = (byteAt(offset) << 8) | byteAt(offset + 1);
                    if (tile.fmt == 3) {
                        texel = packRGBA8(v >> 8, v >> 8, v >> 8, v & 0xFF);
                    } else {
                        texel = rgba5551(v);
                    }
                    break;
                }
                default: {
                    // Red and green in the lower half of TMEM, blue and alpha at the same offset above.
                    const uint32_t offset = ((rowStart + x * 2) ^ swap) & 0x7FF;
                    texel = packRGBA8(tmem[offset], tmem[offset + 1], tmem[offset | 0x800], tmem[(offset + 1) | 0x800]);
                    break;
                }
            }
            out[size_t(y) * tile.width + x] = texel;
        }
    }
    return out;
}

}  // namespace glimra::testkit
