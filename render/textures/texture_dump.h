// Texture dumps: for each new texture hash, the TMEM, the RDRAM bytes the loads behind it read and
// JSON descriptions, written as files named by the hash into a directory. Dormant unless a
// directory is given (nothing in the game sets one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <unordered_set>

#include "render/textures/load_operation.h"

namespace glimra {

struct TextureDumpSource {
    std::filesystem::path directory;  // must exist; empty: no dumps
    const uint8_t* tmem = nullptr;
    const uint8_t* rdram = nullptr;  // the RDRAM image as held in memory
    uint64_t rdramSize = 0;
    const LoadOperation* loadOwners = nullptr;  // kTmemWords entries
};

// Writes the files of one hash once; later calls with the same hash write nothing. A file that
// cannot be written completely prints one line; an RDRAM range outside the image is not read (its
// file is skipped, the JSON still written).
void dumpTexture(const TextureDumpSource& source, std::unordered_set<uint64_t>& dumpedHashes, uint64_t hash,
                 const TileDescriptor& tile, uint32_t width, uint32_t height, uint32_t tlut);

}  // namespace glimra
