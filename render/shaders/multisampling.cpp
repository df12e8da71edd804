#include "render/shaders/multisampling.h"

#include <cstdio>

#include "render/shaders/core_descriptor_sets.h"
#include "render/shaders/descriptor_sets.h"
#include "render/shaders/shader_library.h"

namespace glimra {

using namespace shader_library_detail;

RenderMultisampling MultisampleSetup::toRender() const {
    RenderMultisampling result;
    result.sampleCount = sampleCount;
    for (uint32_t i = 0; i < 16; i++) {
        result.sampleLocations[i] = sampleLocations[i];
    }
    result.sampleLocationsEnabled = sampleLocationsEnabled != 0;
    return result;
}

MultisampleSetup makeMultisampleSetup(uint32_t sampleCount, bool sampleLocationsSupported) {
    MultisampleSetup setup;
    if (!sampleLocationsSupported) {
        return setup;
    }
    setup.sampleCount = sampleCount;
    if (sampleCount <= 1) {
        return setup;
    }
    setup.sampleLocationsEnabled = 1;
    // Every position lies right of and below the pixel centre.
    static const RenderSampleLocation k2[2] = {{2, 2}, {6, 6}};
    static const RenderSampleLocation k4[4] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
    static const RenderSampleLocation k8[8] = {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}};
    const RenderSampleLocation* positions = sampleCount == 2 ? k2 : sampleCount == 4 ? k4 : sampleCount == 8 ? k8 : nullptr;
    for (uint32_t i = 0; positions != nullptr && i < sampleCount; i++) {
        setup.sampleLocations[i] = positions[i];
    }
    return setup;
}

namespace {

ShaderRole perSampleCount(uint32_t samples, ShaderRole two, ShaderRole four, ShaderRole eight) {
    return samples == 2 ? two : samples == 4 ? four : eight;
}

void disableBlend(RenderBlendDesc& blend) {
    blend.blendEnabled = false;
    blend.srcBlend = RenderBlend::ONE;
    blend.dstBlend = RenderBlend::ZERO;
    blend.blendOp = RenderBlendOperation::ADD;
    blend.srcBlendAlpha = RenderBlend::ONE;
    blend.dstBlendAlpha = RenderBlend::ZERO;
    blend.blendOpAlpha = RenderBlendOperation::ADD;
}

void alphaBlend(RenderBlendDesc& blend) {
    blend.blendEnabled = true;
    blend.srcBlend = RenderBlend::SRC_ALPHA;
    blend.dstBlend = RenderBlend::INV_SRC_ALPHA;
    blend.blendOp = RenderBlendOperation::ADD;
    blend.srcBlendAlpha = RenderBlend::ONE;
    blend.dstBlendAlpha = RenderBlend::INV_SRC_ALPHA;
    blend.blendOpAlpha = RenderBlendOperation::ADD;
}

void writeDepthAlways(RenderGraphicsPipelineDesc& desc) {
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.depthFunction = RenderComparisonFunction::ALWAYS;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
}

}  // namespace

void ShaderLibrary::setupMultisamplingPipelines(RenderInterface* renderInterface, RenderDevice* device,
                                                const MultisampleSetup& multisampling) {
    const RenderShaderFormat format = renderInterface->getCapabilities().shaderFormat;
    const uint32_t n = multisampling.sampleCount;
    const bool multisampleOnly = n == 2 || n == 4 || n == 8;
    const RenderMultisampling setupSamples = multisampling.toRender();
    const RenderMultisampling oneSample;
    constexpr RenderShaderStageFlags kPixel = RenderShaderStageFlag::PIXEL;
    constexpr RenderShaderStageFlags kCompute = RenderShaderStageFlag::COMPUTE;

    std::unique_ptr<RenderShader> fullScreenVS =
        createShader(device, format, ShaderRole::FullScreenVertex, "the full-screen vertex shader");
    auto fullScreenDesc = [&](const RenderPipelineLayout* layout, const RenderShader* pixelShader,
                              const RenderMultisampling& samples) {
        RenderGraphicsPipelineDesc desc = defaultGraphicsPipelineDesc();
        desc.pipelineLayout = layout;
        desc.vertexShader = fullScreenVS.get();
        desc.pixelShader = pixelShader;
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = colorTargetFormat();
        desc.renderTargetBlend[0].renderTargetWriteMask = RenderColorWriteEnableBit::ALL;
        desc.multisampling = samples;
        return desc;
    };
    auto makeLayout = [&](const char* member, uint32_t pushSize, RenderShaderStageFlags stages,
                          std::initializer_list<const RangedDescriptorSet*> sets) {
        PipelineLayoutBuilder builder;
        builder.begin(false, false);
        if (pushSize > 0) {
            builder.addPushConstant(0, 0, 0, pushSize, stages);
        }
        for (const RangedDescriptorSet* set : sets) {
            builder.addDescriptorSet(*set);
        }
        builder.end();
        return createLayout(device, builder.desc, member);
    };

    // Framebuffer-change draws.
    {
        TemporaryTargetDescriptorSet set;
        fbChangesDrawColorLayout = makeLayout("fbChangesDrawColorLayout", 8, kPixel, {&set});
        fbChangesDrawDepthLayout = makeLayout("fbChangesDrawDepthLayout", 8, kPixel, {&set});
        std::unique_ptr<RenderShader> colorPS =
            createShader(device, format, ShaderRole::FbChangesDrawColor, "fbChangesDrawColor");
        RenderGraphicsPipelineDesc desc = fullScreenDesc(fbChangesDrawColorLayout.get(), colorPS.get(), setupSamples);
        disableBlend(desc.renderTargetBlend[0]);
        fbChangesDrawColor = createGraphics(device, desc, "fbChangesDrawColor");
        std::unique_ptr<RenderShader> depthPS =
            createShader(device, format, ShaderRole::FbChangesDrawDepth, "fbChangesDrawDepth");
        desc.pipelineLayout = fbChangesDrawDepthLayout.get();
        desc.pixelShader = depthPS.get();
        writeDepthAlways(desc);
        fbChangesDrawDepth = createGraphics(device, desc, "fbChangesDrawDepth");
    }

    // Render-target copies.
    {
        TileCopyDescriptorSet set;
        renderTargetCopyLayout = makeLayout("renderTargetCopyLayout", 4, kPixel, {&set});
        renderTargetCopyMultisampledLayout = makeLayout("renderTargetCopyMultisampledLayout", 4, kPixel, {&set});
        renderTargetCopyDepthLayout = makeLayout("renderTargetCopyDepthLayout", 4, kPixel, {&set});
        renderTargetCopyDepthMultisampledLayout =
            makeLayout("renderTargetCopyDepthMultisampledLayout", 4, kPixel, {&set});

        std::unique_ptr<RenderShader> copyPS =
            createShader(device, format, ShaderRole::RenderTargetCopy, "renderTargetCopy");
        RenderGraphicsPipelineDesc desc = fullScreenDesc(renderTargetCopyLayout.get(), copyPS.get(), oneSample);
        disableBlend(desc.renderTargetBlend[0]);
        renderTargetCopy = createGraphics(device, desc, "renderTargetCopy");

        if (multisampleOnly) {
            std::unique_ptr<RenderShader> ps = createShader(
                device, format,
                perSampleCount(n, ShaderRole::RenderTargetCopyMS2, ShaderRole::RenderTargetCopyMS4,
                               ShaderRole::RenderTargetCopyMS8),
                "renderTargetCopyMultisampled");
            RenderGraphicsPipelineDesc msDesc = fullScreenDesc(renderTargetCopyLayout.get(), ps.get(), setupSamples);
            disableBlend(msDesc.renderTargetBlend[0]);
            renderTargetCopyMultisampled = createGraphics(device, msDesc, "renderTargetCopyMultisampled");
        }

        std::unique_ptr<RenderShader> depthPS =
            createShader(device, format, ShaderRole::RenderTargetCopyDepth, "renderTargetCopyDepth");
        RenderGraphicsPipelineDesc depthDesc =
            fullScreenDesc(renderTargetCopyDepthLayout.get(), depthPS.get(), oneSample);
        disableBlend(depthDesc.renderTargetBlend[0]);
        writeDepthAlways(depthDesc);
        renderTargetCopyDepth = createGraphics(device, depthDesc, "renderTargetCopyDepth");

        if (multisampleOnly) {
            std::unique_ptr<RenderShader> ps = createShader(
                device, format,
                perSampleCount(n, ShaderRole::RenderTargetCopyDepthMS2, ShaderRole::RenderTargetCopyDepthMS4,
                               ShaderRole::RenderTargetCopyDepthMS8),
                "renderTargetCopyDepthMultisampled");
            RenderGraphicsPipelineDesc msDesc =
                fullScreenDesc(renderTargetCopyDepthLayout.get(), ps.get(), setupSamples);
            disableBlend(msDesc.renderTargetBlend[0]);
            writeDepthAlways(msDesc);
            renderTargetCopyDepthMultisampled = createGraphics(device, msDesc, "renderTargetCopyDepthMultisampled");
        }
    }

    // Post-process.
    {
        PostProcessDescriptorSet set(this);
        postProcessLayout = makeLayout("postProcessLayout", 0, kPixel, {&set});
        std::unique_ptr<RenderShader> ps = createShader(device, format, ShaderRole::PostProcess, "postProcess");
        RenderGraphicsPipelineDesc desc = fullScreenDesc(postProcessLayout.get(), ps.get(), setupSamples);
        alphaBlend(desc.renderTargetBlend[0]);
        postProcess = createGraphics(device, desc, "postProcess");
    }

    // Ray-tracing composite over the four raster sets.
    {
        const RenderDeviceCapabilities& caps = device->getCapabilities();
        const uint32_t arraySize = textureArraySizeFor(caps);
        RasterDescriptorSet rasterSet(this, caps.raytracing);
        TextureArrayDescriptorSet textures(nullptr, 0, arraySize);
        TextureArrayDescriptorSet tmem(nullptr, 0, arraySize);
        ConstantsDescriptorSet constants;
        raytracingCompositeLayout =
            makeLayout("raytracingCompositeLayout", 0, kPixel, {&rasterSet, &textures, &tmem, &constants});
        std::unique_ptr<RenderShader> ps =
            createShader(device, format, ShaderRole::RaytracingComposite, "raytracingComposite");
        RenderGraphicsPipelineDesc desc = fullScreenDesc(raytracingCompositeLayout.get(), ps.get(), setupSamples);
        alphaBlend(desc.renderTargetBlend[0]);
        raytracingComposite = createGraphics(device, desc, "raytracingComposite");
    }

    // Vertex depth tests.
    {
        FramebufferRendererUploadSet uploadSet;
        ConstantsDescriptorSet constants;
        rspVertexTestZLayout = makeLayout("rspVertexTestZLayout", 40, kCompute, {&uploadSet, &constants});
        rspVertexTestZMultisampledLayout =
            makeLayout("rspVertexTestZMultisampledLayout", 40, kCompute, {&uploadSet, &constants});
        std::unique_ptr<RenderShader> cs = createShader(device, format, ShaderRole::RspVertexTestZ, "rspVertexTestZ");
        rspVertexTestZ =
            createCompute(device, rspVertexTestZLayout.get(), cs.get(), ShaderRole::RspVertexTestZ, "rspVertexTestZ");
        std::unique_ptr<RenderShader> msCs = createShader(device, format, ShaderRole::RspVertexTestZMultisampled,
                                                          "rspVertexTestZMultisampled");
        rspVertexTestZMultisampled = createCompute(device, rspVertexTestZMultisampledLayout.get(), msCs.get(),
                                                   ShaderRole::RspVertexTestZMultisampled, "rspVertexTestZMultisampled");
    }

    // Texture copy out of a multisampled texture into a single-sample target.
    if (multisampleOnly) {
        TileCopyDescriptorSet set;
        textureCopyMultisampledLayout = makeLayout("textureCopyMultisampledLayout", 16, kPixel, {&set});
        std::unique_ptr<RenderShader> ps = createShader(
            device, format,
            perSampleCount(n, ShaderRole::TextureCopyMS2, ShaderRole::TextureCopyMS4, ShaderRole::TextureCopyMS8),
            "textureCopyMultisampled");
        RenderGraphicsPipelineDesc desc = fullScreenDesc(textureCopyMultisampledLayout.get(), ps.get(), oneSample);
        disableBlend(desc.renderTargetBlend[0]);
        textureCopyMultisampled = createGraphics(device, desc, "textureCopyMultisampled");
    }
}

}  // namespace glimra
