// The VI picture's placement and its draw into the swap-chain image.
#include "render/core/vi_renderer.h"

#include <cmath>

#include "render/shaders/core_descriptor_sets.h"
#include "render/shaders/shader_library.h"

namespace dravix {

using namespace glimra;

// Fits the picture into the window and records the draw that puts it there. The render method
// picks pipeline, layout and sampler from the filter, refreshes the descriptor set, asks
// computeRects for viewport and scissor, then records one draw. The descriptor set and its sampler
// persist between calls. The command list must already have its render target bound, since none is
// set here.
ViRenderer::ViRenderer() = default;
ViRenderer::~ViRenderer() = default;

void ViRenderer::computeRects(uint32_t swapWidth, uint32_t swapHeight, const VI& vi, const float resolutionScale[2],
                              uint32_t downsampleMultiplier, bool useVISize, RenderViewport& viewport,
                              RenderRect& scissor) {
    float baseX = 320.0f, baseY = 240.0f;
    if (useVISize) {
        const auto rect = vi.outputRect();
        baseX = float(rect[0]);
        baseY = float(rect[1]);
    }
    // A multiplier of zero counts as one, which avoids dividing by zero. The divisor cancels out
    // of the final rectangle, because k grows as vx and vy shrink.
    const float m = float(downsampleMultiplier == 0 ? 1 : downsampleMultiplier);
    const float vx = baseX * resolutionScale[0] / m, vy = baseY * resolutionScale[1] / m;
    const float W = float(swapWidth), H = float(swapHeight);
    // Fits to height when the picture is narrower than the window, otherwise to width. A 320x240
    // picture in a 1920x1080 window gives k = 4.5, so an uncropped picture is 1440x1080 and spans
    // x 240 to 1680. An empty picture gives 0 and collapses to the centre.
    const float k = (vy > 0.0f && H > 0.0f && vx / vy < W / H) ? H / vy : (vx > 0.0f ? W / vx : 0.0f);
    const auto crop = vi.cropRect();
    const float ltx = crop[0] * vx, lty = crop[1] * vy;
    const float rbx = (crop[0] + crop[2]) * vx, rby = (crop[1] + crop[3]) * vy;
    const float x0 = (ltx - vx / 2.0f) * k + W / 2.0f, y0 = (lty - vy / 2.0f) * k + H / 2.0f;
    const float x1 = (rbx - vx / 2.0f) * k + W / 2.0f, y1 = (rby - vy / 2.0f) * k + H / 2.0f;
    viewport = RenderViewport{x0, y0, x1 - x0, y1 - y0, 0.0f, 1.0f};
    scissor = RenderRect{int32_t(lroundf(x0)), int32_t(lroundf(y0)), int32_t(lroundf(x1)), int32_t(lroundf(y1))};
}

void ViRenderer::render(const ViRenderParams& p) {
    const ShaderLibrary* library = p.shaderLibrary;
    // Linear is also the fallback for filter values other than 0 and 2.
    LibraryPipeline which = LibraryPipeline::VideoInterfaceLinear;
    const RenderPipelineLayout* layout = library->videoInterfaceLinearLayout.get();
    const RenderSampler* chosen = library->linearSamplers.borderBorder.get();
    if (p.filter == 0) {
        which = LibraryPipeline::VideoInterfaceNearest;
        layout = library->videoInterfaceNearestLayout.get();
        chosen = library->nearestSamplers.borderBorder.get();
    } else if (p.filter == 2) {
        which = LibraryPipeline::VideoInterfacePixel;
        layout = library->videoInterfacePixelLayout.get();
    }
    const RenderPipeline* pipeline = library->pipeline(which);
    // The sampler is fixed when the set is built, so only a sampler change rebuilds it. Filters 1
    // and 2 share the linear one, and switching between them keeps the set.
    if (!descriptorSet || sampler != chosen) {
        descriptorSet = std::make_unique<VideoInterfaceDescriptorSet>(chosen, p.device);
        sampler = chosen;
        ++builds;
    }
    if (pipeline == nullptr || layout == nullptr || descriptorSet->get() == nullptr || p.vi == nullptr) return;
    // Rebound on every call, as the texture may differ while the set is reused.
    descriptorSet->get()->setTexture(descriptorSet->gInput, p.texture, RenderTextureLayout::SHADER_READ);
    RenderViewport viewport;
    RenderRect scissor;
    computeRects(p.swapChain->getWidth(), p.swapChain->getHeight(), *p.vi, p.resolutionScale, p.downsampleMultiplier,
                 p.useVISize != 0, viewport, scissor);
    RenderCommandList* list = p.commandList;
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    const auto rect = p.vi->outputRect();
    const float m = float(p.downsampleMultiplier == 0 ? 1 : p.downsampleMultiplier);
    VideoInterfaceCB constants{{float(rect[0]) * p.resolutionScale[0] / m, float(rect[1]) * p.resolutionScale[1] / m},
                               {float(p.textureWidth), float(p.textureHeight)},
                               p.vi->gamma()};
    list->setPipeline(pipeline);
    list->setGraphicsPipelineLayout(layout);
    list->setGraphicsDescriptorSet(descriptorSet->get(), 0);
    list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    list->drawInstanced(3, 1, 0, 0);
}

}  // namespace dravix
