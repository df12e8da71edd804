// The rasteriser's record of one texture-memory load, as the display-list emulation keeps it for
// each TMEM word: the load's kind, its tile and the image it read.
#pragma once

#include <cstdint>

#include "render/textures/tile_descriptor.h"

namespace glimra {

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
};

constexpr uint32_t kTmemWords = 512;

}  // namespace glimra
