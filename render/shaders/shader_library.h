// Every fixed sampler, shader pipeline and pipeline layout the renderer needs apart from the
// raster shaders. The application makes one library per device, calls setupCommonPipelines once
// and setupMultisamplingPipelines at start-up and on every antialiasing change, and destroys the
// library after everything that uses its samplers.
//
// A sampler, shader, layout or pipeline the device refuses leaves its member empty and prints one
// line naming the member on standard error.
#pragma once

#include <cstdint>
#include <memory>

#include "render/rhi/render_interface.h"
#include "render/shaders/multisampling.h"
#include "render/shaders/shader_blobs.h"

namespace glimra {

struct SamplerGroup {
    std::unique_ptr<RenderSampler> wrapWrap, wrapMirror, wrapClamp, mirrorWrap, mirrorMirror, mirrorClamp, clampWrap,
        clampMirror, clampClamp, borderBorder;

    // Sampler i in member order (0 wrapWrap .. 9 borderBorder).
    RenderSampler* sampler(uint32_t i) const;
    std::unique_ptr<RenderSampler>& slot(uint32_t i);
    ~SamplerGroup();
};

// The description every graphics pipeline of the renderer starts from.
RenderGraphicsPipelineDesc defaultGraphicsPipelineDesc();

class ShaderLibrary {
public:
    ShaderLibrary(bool highPrecisionColor, bool hardwareResolve);
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;
    ~ShaderLibrary();

    void setupCommonPipelines(RenderInterface* renderInterface, RenderDevice* device);
    void setupMultisamplingPipelines(RenderInterface* renderInterface, RenderDevice* device,
                                     const MultisampleSetup& multisampling);
    void createSamplerGroup(RenderDevice* device, SamplerGroup& group, RenderFilter filter, bool anisotropy);

    // The colour format of the library's render-target pipelines.
    RenderFormat colorTargetFormat() const;

    SamplerGroup linearSamplers;
    SamplerGroup nearestSamplers;
    uint8_t highPrecisionColor;
    uint8_t hardwareResolve;

    // Common compute pipelines.
    std::unique_ptr<RenderPipelineLayout> bicubicScalingLayout, boxFilterLayout, idleLayout, fbChangesCountResetLayout,
        fbWriteCompareLayout, fbWriteAllLayout, fbReinterpretLayout, fbReadColorLayout, fbReadDepthLayout,
        fbReadDepthMultisampledLayout, textureFilterLayout, histogramAverageLayout, histogramClearLayout,
        histogramSetLayout, luminanceHistogramLayout, rspModifyLayout, rspProcessLayout, rspSmoothNormalLayout,
        rspWorldLayout, textureDecodeLayout;
    std::unique_ptr<RenderPipeline> bicubicScaling, boxFilter, idle, fbChangesCountReset, fbWriteCompare, fbWriteAll,
        fbReinterpret, fbReadColor, fbReadDepth, fbReadDepthMultisampled, textureFilter, histogramAverage,
        histogramClear, histogramSet, luminanceHistogram, rspModify, rspProcess, rspSmoothNormal, rspWorld,
        textureDecode;

    // Common graphics pipelines.
    std::unique_ptr<RenderPipelineLayout> composeLayout, textureCopyLayout, videoInterfaceNearestLayout,
        videoInterfaceLinearLayout, videoInterfacePixelLayout;
    std::unique_ptr<RenderPipeline> compose, textureCopy, videoInterfaceNearest, videoInterfaceLinear,
        videoInterfacePixel;

    // Multisampling pipelines.
    std::unique_ptr<RenderPipelineLayout> fbChangesDrawColorLayout, fbChangesDrawDepthLayout, renderTargetCopyLayout,
        renderTargetCopyMultisampledLayout, renderTargetCopyDepthLayout, renderTargetCopyDepthMultisampledLayout,
        postProcessLayout, raytracingCompositeLayout, rspVertexTestZLayout, rspVertexTestZMultisampledLayout,
        textureCopyMultisampledLayout;
    std::unique_ptr<RenderPipeline> fbChangesDrawColor, fbChangesDrawDepth, renderTargetCopy,
        renderTargetCopyMultisampled, renderTargetCopyDepth, renderTargetCopyDepthMultisampled, postProcess,
        raytracingComposite, rspVertexTestZ, rspVertexTestZMultisampled, textureCopyMultisampled;
};

// Creation helpers shared by the library's set-up steps: each reports a refused object with one
// line naming `member` and returns it empty.
namespace shader_library_detail {
std::unique_ptr<RenderShader> createShader(RenderDevice* device, RenderShaderFormat format, ShaderRole role,
                                           const char* member);
std::unique_ptr<RenderPipelineLayout> createLayout(RenderDevice* device, const RenderPipelineLayoutDesc& desc,
                                                   const char* member);
std::unique_ptr<RenderPipeline> createCompute(RenderDevice* device, const RenderPipelineLayout* layout,
                                              const RenderShader* shader, ShaderRole role, const char* member);
std::unique_ptr<RenderPipeline> createGraphics(RenderDevice* device, const RenderGraphicsPipelineDesc& desc,
                                               const char* member);
}  // namespace shader_library_detail

}  // namespace glimra
