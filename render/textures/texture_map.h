// The texture cache's table of live textures: parallel arrays indexed by a small texture index,
// a hash lookup, a stack of free indices, a use list (most recently used first) that drives
// eviction, and the textures waiting to be deleted. Not thread-safe: the cache guards it.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_set>
#include <memory>
#include <unordered_map>
#include <vector>

#include "render/core/texture_provider.h"
#include "render/rhi/render_interface.h"
#include "render/textures/replacement_map.h"
#include "render/textures/tile_descriptor.h"

namespace glimra {

// The files of one texture pack (database), by relative path.
class FileProvider {
public:
    virtual ~FileProvider() = default;
    virtual uint64_t getSize(const std::string& path) = 0;  // 0: missing
    virtual bool load(const std::string& path, uint8_t* buffer, uint64_t size) = 0;
};

struct CachedTexture {
    uint64_t creationFrame = 0;
    std::unique_ptr<RenderTexture> texture;
    std::unique_ptr<RenderTexture> tmemTexture;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tlut = 0;
    TileDescriptor tile;
    uint32_t mipmaps = 0;
    uint64_t memorySize = 0;
    std::vector<uint8_t> bytesTMEM;
    bool decodeTMEM = false;
};

// What a draw needs of a texture it uses: the record the renderer core reads.
using TextureLookup = dravix::TextureUse;

class TextureMap {
public:
    struct Use {
        uint32_t index;
        uint64_t lastUseFrame;
    };

    TextureMap() = default;
    TextureMap(const TextureMap&) = delete;
    TextureMap& operator=(const TextureMap&) = delete;
    ~TextureMap();

    // Publishes a texture under a hash; returns its index (a freed one first, else a new one).
    uint32_t add(uint64_t hash, uint64_t creationFrame, std::unique_ptr<CachedTexture> texture);
    bool useTexture(uint64_t hash, uint64_t frame, TextureLookup& lookup);
    bool evict(uint64_t frame, std::vector<uint64_t>& evictedHashes);
    // Deletes the textures queued by evict.
    void deleteEvicted() { evictedTextures.clear(); }
    uint32_t size() const { return static_cast<uint32_t>(textures.size()); }
    void touch(uint32_t index) {
        if (index < versions.size()) ++versions[index];
        ++generation;
    }

    std::unordered_map<uint64_t, uint32_t> hashToIndex;
    std::vector<std::unique_ptr<CachedTexture>> textures;
    std::vector<std::array<float, 3>> textureDimensions;
    std::vector<CachedTexture*> replacements;
    std::vector<std::array<float, 3>> replacementDimensions;
    std::vector<bool> replacementShiftedHalf;
    std::vector<bool> replacementReferenced;
    std::vector<std::array<float, 2>> textureScales;
    std::vector<uint64_t> hashes;
    std::vector<uint64_t> creationFrames;
    std::vector<std::list<Use>::iterator> useIterators;
    std::vector<uint32_t> freeIndices;
    // Per index, a version that changes whenever what the index binds changes (a texture added or
    // evicted, a replacement bound or dropped); the generation changes with any of them.
    std::vector<uint32_t> versions;
    uint64_t generation = 0;
    std::list<Use> useList;
    std::vector<std::unique_ptr<CachedTexture>> evictedTextures;
    bool replacementsEnabled = true;

    // Low-resolution substitutes by path, bound while the full file streams; filled by a pack
    // loader only. The first binding moves the texture to SHADER_READ.
    struct LowMipTexture {
        std::unique_ptr<CachedTexture> texture;
        bool barrierRecorded = false;
    };
    std::unordered_map<std::string, LowMipTexture> lowMipTextures;

    // Replacement textures loaded from packs, with their reference counts and memory.
    struct LoadedReplacement {
        uint32_t database = 0;
        std::string path;
        std::unique_ptr<CachedTexture> texture;
        int32_t references = 0;  // indices bound with a reference
        uint32_t bindings = 0;   // indices bound at all (Preload bindings take no reference)
        bool idle = true;
        std::list<CachedTexture*>::iterator idlePosition;
    };
    static uint64_t loadedTextureKey(uint32_t database, const std::string& path);
    CachedTexture* registerLoadedReplacement(uint32_t database, const std::string& path,
                                             std::unique_ptr<CachedTexture> texture);
    // Binds a loaded replacement to the hash's index; false when the hash has no texture.
    bool setReplacement(uint64_t hash, CachedTexture* replacement, ReplacementShift shift, bool referenced);
    void releaseReplacement(CachedTexture* replacement);
    // Drops idle replacements, longest idle first, while the budget is exceeded. A replacement
    // that an index has bound is never dropped, referenced or not.
    void enforceReplacementBudget();

    std::unordered_map<uint64_t, LoadedReplacement> loadedTextures;
    std::unordered_map<const CachedTexture*, uint64_t> loadedTextureKeys;
    std::list<CachedTexture*> idleTextures;  // most recently released first
    std::vector<std::unordered_set<std::string>> queuedStreamPaths;
    uint64_t cachedMemory = 0;
    uint64_t memoryBudget = 0;
    ReplacementMap replacementMap;
    // Per database (filled by a pack loader; none exists): the hashes it replaces with their file.
    struct ResolvedReplacement {
        uint32_t database = 0;
        uint64_t hash = 0;
        std::string path;
        ReplacementOperation resolvedOperation = ReplacementOperation::Stream;
        ReplacementOperation operation = ReplacementOperation::Auto;
        ReplacementShift resolvedShift = ReplacementShift::Half;
        ReplacementShift shift = ReplacementShift::Auto;
    };
    std::vector<std::unordered_map<uint64_t, ResolvedReplacement>> resolvedReplacements;
    std::vector<std::shared_ptr<class FileProvider>> fileProviders;
    std::vector<uint32_t> databaseHashVersions;
    std::vector<uint32_t> hashVersions;
    // Per database: records waiting for a file the stream workers are loading, by path.
    std::vector<std::unordered_map<std::string, std::vector<ResolvedReplacement>>> pendingReplacements;

private:
    void unbind(uint32_t index);
};

}  // namespace glimra
