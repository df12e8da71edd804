// Every fixed sampler, shader pipeline and pipeline layout the renderer needs apart from the
// raster shaders. The application makes one library per device, calls setupCommonPipelines once
// and setupMultisamplingPipelines at start-up and on every antialiasing change, and destroys the
// library after everything that uses its samplers.
//
// The samplers and layouts are made by the set-up calls; each pipeline is built the first time
// pipeline() is asked for it, on the asking thread (any renderer thread: a second thread asking
// for the same pipeline meanwhile waits for that build, other pipelines are not held up). On the
// software Vulkan device a build costs up to a few ms of processor time.
//
// A sampler, shader, layout or pipeline the device refuses leaves its member or pipeline empty and
// prints one line naming it on standard error; a refused pipeline is not asked for again.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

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

// The library's pipelines. The common ones first (compute, then graphics), then those that
// depend on the antialiasing set-up.
enum class LibraryPipeline : uint32_t {
    BicubicScaling,
    BoxFilter,
    Idle,
    FbChangesCountReset,
    FbWriteCompare,
    FbWriteAll,
    FbReinterpret,
    FbReadColor,
    FbReadDepth,
    FbReadDepthMultisampled,
    TextureFilter,
    HistogramAverage,
    HistogramClear,
    HistogramSet,
    LuminanceHistogram,
    RspModify,
    RspProcess,
    RspSmoothNormal,
    RspWorld,
    TextureDecode,
    Compose,
    TextureCopy,
    VideoInterfaceNearest,
    VideoInterfaceLinear,
    VideoInterfacePixel,
    // Rebuilt after an antialiasing change.
    FbChangesDrawColor,
    FbChangesDrawDepth,
    RenderTargetCopy,
    RenderTargetCopyDepth,
    PostProcess,
    RaytracingComposite,
    RspVertexTestZ,
    RspVertexTestZMultisampled,
    // Built only for 2, 4 or 8 samples; another sample count keeps the last such build.
    RenderTargetCopyMultisampled,
    RenderTargetCopyDepthMultisampled,
    TextureCopyMultisampled,
    Count,
};

constexpr uint32_t kLibraryPipelineCount = static_cast<uint32_t>(LibraryPipeline::Count);
constexpr LibraryPipeline kFirstMultisamplingPipeline = LibraryPipeline::FbChangesDrawColor;
constexpr LibraryPipeline kFirstMultisampleOnlyPipeline = LibraryPipeline::RenderTargetCopyMultisampled;

class ShaderLibrary {
public:
    ShaderLibrary(bool highPrecisionColor, bool hardwareResolve);
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;
    ~ShaderLibrary();

    // Makes the samplers and the common layouts and remembers the device the pipelines are built on.
    void setupCommonPipelines(RenderInterface* renderInterface, RenderDevice* device);
    // Makes the multisampling layouts and drops the multisampling pipelines, which are built again
    // for `multisampling` on their next use. Called only while no renderer thread records or the
    // GPU executes work with the library's pipelines (the application waits for its queues first).
    void setupMultisamplingPipelines(RenderInterface* renderInterface, RenderDevice* device,
                                     const MultisampleSetup& multisampling);

    // The pipeline, built on first use; empty when the device refused it, when no shader code
    // exists for the device's format, when its set-up call has not been made yet, or for a
    // multisample-only pipeline while no 2, 4 or 8 sample set-up was made.
    RenderPipeline* pipeline(LibraryPipeline which) const;
    // True once the pipeline was asked for under the current set-up (whether or not it exists).
    bool pipelineAttempted(LibraryPipeline which) const;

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

    // Common graphics pipelines.
    std::unique_ptr<RenderPipelineLayout> composeLayout, textureCopyLayout, videoInterfaceNearestLayout,
        videoInterfaceLinearLayout, videoInterfacePixelLayout;

    // Multisampling pipelines.
    std::unique_ptr<RenderPipelineLayout> fbChangesDrawColorLayout, fbChangesDrawDepthLayout, renderTargetCopyLayout,
        renderTargetCopyMultisampledLayout, renderTargetCopyDepthLayout, renderTargetCopyDepthMultisampledLayout,
        postProcessLayout, raytracingCompositeLayout, rspVertexTestZLayout, rspVertexTestZMultisampledLayout,
        textureCopyMultisampledLayout;

private:
    struct PipelineSlot {
        std::mutex mutex;
        // Set, after `pipeline`, once the build was tried; cleared only by the multisampling set-up.
        std::atomic<bool> attempted{false};
        std::unique_ptr<RenderPipeline> pipeline;
    };

    // A full-screen graphics pipeline: no vertex input, one colour target, writing all channels.
    RenderGraphicsPipelineDesc fullScreenDesc(const RenderPipelineLayout* layout, const RenderShader* pixelShader,
                                              RenderFormat targetFormat) const;
    std::unique_ptr<RenderPipeline> buildCommonPipeline(LibraryPipeline which) const;
    std::unique_ptr<RenderPipeline> buildMultisamplingPipeline(LibraryPipeline which) const;

    RenderDevice* device = nullptr;
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
    std::unique_ptr<RenderShader> fullScreenVertexShader;
    bool commonReady = false;
    bool multisamplingReady = false;
    MultisampleSetup multisampling;
    // The last set-up with 2, 4 or 8 samples, which the multisample-only pipelines are built for.
    bool multisampleOnlyReady = false;
    MultisampleSetup multisampleOnly;
    // Declared after the layouts and samplers they are built with, so destroyed before them.
    mutable std::array<PipelineSlot, kLibraryPipelineCount> slots;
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
void disableBlend(RenderBlendDesc& blend);
// Source over destination by the source's alpha.
void alphaBlend(RenderBlendDesc& blend);
}  // namespace shader_library_detail

}  // namespace glimra
