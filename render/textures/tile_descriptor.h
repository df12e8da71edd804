// One of the eight tile descriptors of the rasteriser, as the display-list emulation keeps it per
// tile and the texture cache copies it into each upload.
#pragma once

#include <cstdint>

namespace glimra {

struct TileDescriptor {
    uint8_t fmt = 0;  // 0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I
    uint8_t siz = 0;  // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit
    uint16_t line = 0;  // row stride in TMEM (64-bit) words
    uint16_t tmem = 0;  // start address in TMEM (64-bit) words
    uint8_t palette = 0;
    uint8_t cms = 0, cmt = 0, masks = 0, maskt = 0, shifts = 0, shiftt = 0;
    uint16_t uls = 0, ult = 0, lrs = 0, lrt = 0;  // 10.2
};

constexpr uint32_t kTmemBytes = 4096;

}  // namespace glimra
