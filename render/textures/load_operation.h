// The rasteriser's record of one texture-memory load, as the display-list emulation records it in
// the frame and keeps it for each TMEM word: the load's kind, its tile, the image it read and the
// load command's own tile index and coordinates.
#pragma once

#include <cstdint>

#include "render/textures/tile_descriptor.h"

namespace glimra {

// The texture image the display processor loads from (its last set-texture-image command).
struct TextureImage {
    uint32_t address = 0;  // RDRAM address
    uint8_t fmt = 0;
    uint8_t siz = 0;
    uint16_t width = 0;
};

struct LoadOperation {
    enum Type : uint32_t { Tile = 0, Block = 1, TLUT = 2 };
    uint32_t type = Tile;
    TileDescriptor tile;
    TextureImage image;
    uint8_t tileIndex = 0;
    uint16_t uls = 0, ult = 0, lrs = 0, lrt = 0;  // lrt holds dxt for block loads
};

constexpr uint32_t kTmemWords = 512;

}  // namespace glimra
