// The identity of a texture of the emulated rasteriser: XXH3-64 (seed 0) of the texture-memory
// bytes a tile can sample, the palette entries those texels use and the tile's shape. Versions
// 0 to 5 reproduce the rules of older replacement databases byte for byte; the renderer hashes
// with version 5. Every range fed is clamped to the 4096 TMEM bytes.
#pragma once

#include <cstdint>

#include "render/textures/tile_descriptor.h"

namespace glimra {

constexpr uint32_t kTmemHashVersion = 5;

uint64_t computeTmemHash(const uint8_t* tmem, const TileDescriptor& tile, uint16_t width, uint16_t height,
                         uint32_t tlut, uint32_t version);

// XXH3-64 of TMEM[offset, offset + size) (clamped to TMEM), then offset and size as two
// little-endian bytes each.
uint64_t computeTmemRangeHash(const uint8_t* tmem, uint16_t offset, uint16_t size);

}  // namespace glimra
