/*
 * Names TMEM contents by hash and queues each name for upload once, with uploadedHashes deciding
 * whether the cache gets a job. uploadTile and uploadTmemRange compute the hash; uploadKnownHash
 * is handed it and sends no bytes. Hashes of evicted textures have to come back through
 * forgetHashes, or they would not be queued again.
 */
#include "render/textures/texture_upload_set.h"

#include "render/textures/texture_cache.h"
#include "render/textures/tmem_hash.h"

namespace glimra {

uint64_t TextureUploadSet::uploadTile(const uint8_t* tmem, const TileDescriptor& tile, TextureCache& cache,
                                      uint64_t creationFrame, uint16_t width, uint16_t height, uint32_t tlut) {
    const uint64_t hash = computeTmemHash(tmem, tile, width, height, tlut, kTmemHashVersion);
    if (uploadedHashes.insert(hash).second) {
        cache.queueTmemUpload(hash, creationFrame, tmem, kTmemBytes, width, height, tlut, tile, true);
    }
    // Dumps keep their own set of hashes, so one uploaded before a directory was set is still
    // dumped, and one uploaded again after eviction is not.
    if (!dumpSource.directory.empty()) dumpTexture(dumpSource, dumpedHashes, hash, tile, width, height, tlut);
    return hash;
}

uint64_t TextureUploadSet::uploadTmemRange(const uint8_t* tmem, const TileDescriptor& tile, TextureCache& cache,
                                           uint64_t creationFrame, uint16_t offset, uint16_t size, uint16_t width,
                                           uint16_t height, uint32_t tlut) {
    const uint64_t hash = computeTmemRangeHash(tmem, offset, size);
    // Width and height are not part of this hash, so those of the first call are the ones queued.
    if (uploadedHashes.insert(hash).second) {
        cache.queueTmemUpload(hash, creationFrame, tmem, kTmemBytes, width, height, 0, TileDescriptor(), false);
    }
    if (!dumpSource.directory.empty() && width >= 1 && width <= 4096 && height >= 1 && height <= 4096) {
        dumpTexture(dumpSource, dumpedHashes, hash, tile, width, height, tlut);
    }
    return hash;
}

void TextureUploadSet::uploadKnownHash(TextureCache& cache, uint64_t creationFrame, uint16_t width, uint16_t height,
                                       uint64_t hash) {
    if (uploadedHashes.insert(hash).second) {
        cache.queueTmemUpload(hash, creationFrame, nullptr, 0, width, height, 0, TileDescriptor(), false);
    }
}

void TextureUploadSet::forgetHashes(const std::vector<uint64_t>& hashes) {
    for (uint64_t hash : hashes) uploadedHashes.erase(hash);
}

}  // namespace glimra
