// The hashes of texture memory the display-list emulation has already sent to the texture cache:
// each tile's TMEM contents are hashed once per draw and queued for upload only when new.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "render/textures/texture_dump.h"
#include "render/textures/tile_descriptor.h"

namespace glimra {

class TextureCache;

class TextureUploadSet {
public:
    // Hash of what the tile samples (current version); queues an upload with decoding when new.
    uint64_t uploadTile(const uint8_t* tmem, const TileDescriptor& tile, TextureCache& cache, uint64_t creationFrame,
                        uint16_t width, uint16_t height, uint32_t tlut);
    // Hash of a TMEM byte range (clamped to TMEM); queues the whole TMEM without decoding when new.
    uint64_t uploadTmemRange(const uint8_t* tmem, const TileDescriptor& tile, TextureCache& cache,
                             uint64_t creationFrame, uint16_t offset, uint16_t size, uint16_t width, uint16_t height,
                             uint32_t tlut);
    // Queues an upload without bytes for a hash the caller already knows, when new.
    void uploadKnownHash(TextureCache& cache, uint64_t creationFrame, uint16_t width, uint16_t height, uint64_t hash);
    void forgetHashes(const std::vector<uint64_t>& hashes);

    std::unordered_set<uint64_t> uploadedHashes;
    std::unordered_set<uint64_t> dumpedHashes;
    // Where dumps go; dormant while its directory is empty (nothing in the game sets one).
    TextureDumpSource dumpSource;
};

}  // namespace glimra
