// The GPU image of one console framebuffer: a colour or a depth texture at the resolution scale,
// its lazily made framebuffers and descriptor sets, and the operations that write into it (clears,
// CPU changes, colour/depth copies, resolves, the box-filter downsample). The manager hands out one
// target per framebuffer key; the storage caches the RHI framebuffers of a colour/depth pair.
// Nothing here submits or waits: every operation records on the caller's context.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/hlsl_math.h"
#include "render/core/command_list_context.h"
#include "render/rhi/render_interface.h"
#include "render/shaders/core_descriptor_sets.h"
#include "render/shaders/multisampling.h"

namespace glimra {
class ShaderLibrary;
}

namespace dravix {

struct TemporaryTarget;

glimra::RenderFormat colorFormatFor(bool highPrecision);
inline glimra::RenderFormat depthFormat() { return glimra::RenderFormat::D32_FLOAT; }

struct RenderTargetKey {
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t siz = 0;
    uint32_t usage = 0;  // 1 colour, 2 depth

    bool isEmpty() const { return width == 0 || usage == 0; }
    bool operator==(const RenderTargetKey&) const = default;
    uint64_t digest() const;
};
static_assert(sizeof(RenderTargetKey) == 16);

class RenderTarget {
public:
    RenderTarget(uint32_t address, uint32_t usage, const glimra::MultisampleSetup& multisampling, bool highPrecision);
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;
    ~RenderTarget();

    // Grows the textures to cover (width, height); false when they already do. Never shrinks.
    bool resize(CommandListContext* context, uint32_t width, uint32_t height);
    void setupColor(CommandListContext* context, uint32_t width, uint32_t height);
    void setupDepth(CommandListContext* context, uint32_t width, uint32_t height);
    void releaseTextures();
    void ensureColorFramebuffer(CommandListContext* context);
    void ensureDepthFramebuffer(CommandListContext* context);

    void clearColor(CommandListContext* context);
    void clearDepth(CommandListContext* context);
    // Draws the changed pixels of `changes` (rows [rowStart, rowStart + rowCount) of a framebuffer
    // `width` pixels wide) over this target.
    void writeChanges(CommandListContext* context, const TemporaryTarget& changes, uint32_t width, uint32_t rowCount,
                      uint32_t rowStart, const glimra::ShaderLibrary* shaderLibrary);
    // Colour from a depth source or depth from a colour source.
    void copyFromTarget(CommandListContext* context, RenderTarget* source, uint32_t x, uint32_t y, uint32_t width,
                        uint32_t height, const glimra::ShaderLibrary* shaderLibrary);
    void resolve(CommandListContext* context, const glimra::ShaderLibrary* shaderLibrary);
    void resolveRegion(CommandListContext* context, RenderTarget* source, const glimra::ShaderLibrary* shaderLibrary);
    void resolveByDraw(CommandListContext* context, glimra::TileCopyDescriptorSet* sourceSet, uint32_t x, uint32_t y,
                       uint32_t width, uint32_t height, const glimra::ShaderLibrary* shaderLibrary);
    void downsample(CommandListContext* context, const glimra::ShaderLibrary* shaderLibrary);

    glimra::RenderTexture* getResolvedTexture() const { return resolvedTexture ? resolvedTexture.get() : texture.get(); }
    glimra::RenderTextureView* getResolvedView() const {
        return resolvedTexture ? resolvedTextureView.get() : textureView.get();
    }
    bool isEmpty() const { return !texture; }
    void markNeedsResolve() { needsResolve = true; }

    std::unique_ptr<glimra::RenderTexture> texture;
    std::unique_ptr<glimra::RenderTexture> resolvedTexture;
    std::unique_ptr<glimra::RenderTextureView> textureView;
    std::unique_ptr<glimra::RenderTextureView> resolvedTextureView;
    std::unique_ptr<glimra::RenderTexture> downsampledTexture;
    uint32_t downsampledTextureMultiplier = 0;
    std::unique_ptr<glimra::RenderTexture> dummyTexture;
    std::unique_ptr<glimra::RenderFramebuffer> framebuffer;
    std::unique_ptr<glimra::RenderFramebuffer> resolvedFramebuffer;
    glimra::MultisampleSetup multisampling;
    glimra::RenderFormat format = glimra::RenderFormat::UNKNOWN;
    std::unique_ptr<glimra::TileCopyDescriptorSet> copySourceSet;
    std::unique_ptr<glimra::TileCopyDescriptorSet> tileCopySourceSet;
    std::unique_ptr<glimra::TileCopyDescriptorSet> resolveSourceSet;
    std::unique_ptr<glimra::TextureDecodeDescriptorSet> downsampleSet;
    std::unique_ptr<glimra::FramebufferReadImageSet> readbackSet;
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t usage = 0;
    hlsl::float4 resolutionScale = {1.0f, 1.0f, 0.0f, 0.0f};
    uint32_t downsampleMultiplier = 1;
    int32_t horizontalMisalignment = 0;
    int32_t downsampleMisalignment = 0;
    bool needsResolve = false;
    bool highPrecision = false;

private:
    void drawFullScreen(CommandListContext* context, const glimra::RenderViewport& viewport,
                        const glimra::RenderRect& scissor);
};

// One target per key. Digests are the hash, but whole keys are compared, so two keys with equal
// digests never share a target.
class RenderTargetManager {
public:
    RenderTarget* get(const RenderTargetKey& key, bool skipOverrides = false);
    void setTarget(const RenderTargetKey& key, RenderTarget* target);
    void unsetTarget(const RenderTargetKey& key);
    void destroyAll();
    void setMultisampling(const glimra::MultisampleSetup& setup) { multisampling = setup; }
    void setHighPrecisionColor(bool enabled) { highPrecision = enabled; }
    size_t size() const { return targets.size(); }

    struct KeyHash {
        size_t operator()(const RenderTargetKey& key) const { return size_t(key.digest()); }
    };
    std::unordered_map<RenderTargetKey, std::unique_ptr<RenderTarget>, KeyHash> targets;
    std::unordered_map<RenderTargetKey, RenderTarget*, KeyHash> overrides;
    glimra::MultisampleSetup multisampling;
    bool highPrecision = false;
};

// The 36-byte key of a colour/depth pair: both target keys (zero when absent) and a variant.
struct FramebufferPairKey {
    RenderTargetKey color;
    RenderTargetKey depth;
    uint32_t variant = 0;

    bool operator==(const FramebufferPairKey&) const = default;
    uint64_t digest() const;
};
static_assert(sizeof(FramebufferPairKey) == 36);

class RenderFramebufferStorage {
public:
    struct Entry {
        FramebufferPairKey key;
        RenderTarget* colorTarget = nullptr;
        RenderTarget* depthTarget = nullptr;
        std::unique_ptr<glimra::RenderFramebuffer> framebuffer;
        std::unique_ptr<glimra::RenderFramebuffer> framebufferDepthReadOnly;
    };

    explicit RenderFramebufferStorage(glimra::RenderDevice* device) : device_(device) {}
    Entry& get(const FramebufferPairKey& key, RenderTarget* colorTarget, RenderTarget* depthTarget);
    void removeTarget(const RenderTarget* target);
    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }

private:
    struct KeyHash {
        size_t operator()(const FramebufferPairKey& key) const { return size_t(key.digest()); }
    };
    glimra::RenderDevice* device_;
    std::unordered_map<FramebufferPairKey, Entry, KeyHash> entries_;
};

}  // namespace dravix
