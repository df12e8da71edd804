// Draws the shown framebuffer's image into the swap-chain image the way the console's video
// interface places it on a television: aspect kept, centred with black bars, sampled with the
// player's presentation filter.
#pragma once

#include <cstdint>
#include <memory>

#include "render/core/video_interface.h"
#include "render/rhi/render_interface.h"

namespace glimra {
class ShaderLibrary;
class VideoInterfaceDescriptorSet;
}  // namespace glimra

namespace dravix {

struct ViRenderParams {
    glimra::RenderDevice* device = nullptr;
    glimra::RenderCommandList* commandList = nullptr;
    glimra::RenderTexture* texture = nullptr;
    glimra::RenderSwapChain* swapChain = nullptr;
    const glimra::ShaderLibrary* shaderLibrary = nullptr;
    uint32_t colorFormat = 0;
    float resolutionScale[2] = {1.0f, 1.0f};
    uint32_t downsampleMultiplier = 1;
    uint32_t textureWidth = 0, textureHeight = 0;
    uint32_t filter = 0;  // 0 nearest, 1 linear, 2 anti-aliased pixel scaling
    const VI* vi = nullptr;
    uint8_t useVISize = 1;
};

struct VideoInterfaceCB {
    float videoResolution[2];
    float textureResolution[2];
    float gamma;
};
static_assert(sizeof(VideoInterfaceCB) == 20);

class ViRenderer {
public:
    ViRenderer();
    ~ViRenderer();

    void render(const ViRenderParams& params);
    // The largest centred rectangle of the picture's aspect in a swapWidth x swapHeight window.
    static void computeRects(uint32_t swapWidth, uint32_t swapHeight, const VI& vi, const float resolutionScale[2],
                             uint32_t downsampleMultiplier, bool useVISize, glimra::RenderViewport& viewport,
                             glimra::RenderRect& scissor);

    const glimra::RenderSampler* currentSampler() const { return sampler; }
    uint32_t descriptorSetBuilds() const { return builds; }

private:
    std::unique_ptr<glimra::VideoInterfaceDescriptorSet> descriptorSet;
    const glimra::RenderSampler* sampler = nullptr;
    uint32_t builds = 0;
};

}  // namespace dravix
