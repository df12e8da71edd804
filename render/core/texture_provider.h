// What the framebuffer renderer reads of the texture cache: a copy of its texture table taken at
// the start of a workload, and per-hash lookups that mark a texture used in a frame. The texture
// cache implements it; tests give their own.
#pragma once

#include <cstdint>
#include <vector>

#include "render/rhi/render_interface.h"

namespace dravix {

// One slot of the texture table: the decoded image (null when the texture is only raw texture
// memory), the raw texture-memory image and the bound replacement (null when none).
struct TextureSlot {
    glimra::RenderTexture* decoded = nullptr;
    glimra::RenderTexture* tmem = nullptr;
    glimra::RenderTexture* replacement = nullptr;
};

struct TextureMapSnapshot {
    // A slot's version changes whenever what it holds changes; the generation whenever any does.
    std::vector<uint32_t> versions;
    std::vector<TextureSlot> slots;
    std::vector<uint32_t> freeIndices;
    uint32_t textureCount = 0;
    uint64_t generation = 0;
    bool replacementsEnabled = true;
};

struct TextureUse {
    uint32_t index = 0;
    float scale[2] = {1.0f, 1.0f};
    float dimensions[3] = {0.0f, 0.0f, 0.0f};
    bool replaced = false;
    bool hasMipmaps = false;
    bool shiftedHalf = false;
};

class TextureProvider {
public:
    virtual ~TextureProvider() = default;
    // Copies the texture table (under the provider's own lock).
    virtual void snapshotTextures(TextureMapSnapshot& out) = 0;
    // Marks the texture of `hash` used in `frame`; false when no texture has that hash.
    virtual bool useTextureInFrame(uint64_t hash, uint64_t frame, TextureUse& out) = 0;
    // The raw texture-memory image of `hash` (palettes of reinterpretations), or null.
    virtual glimra::RenderTexture* tmemTextureFor(uint64_t hash) = 0;
    // Held up while a workload renders: no texture is deleted while the count is above 0.
    virtual void incrementLockCounter() {}
    virtual void decrementLockCounter() {}
};

}  // namespace dravix
