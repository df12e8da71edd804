#include "render/shaders/shader_library.h"

#include <bit>
#include <cstdio>

#include "render/shaders/core_descriptor_sets.h"
#include "render/shaders/descriptor_sets.h"

namespace glimra {

using namespace shader_library_detail;

RenderSampler* SamplerGroup::sampler(uint32_t i) const {
    const std::unique_ptr<RenderSampler>* members[10] = {&wrapWrap,  &wrapMirror,  &wrapClamp,  &mirrorWrap,
                                                         &mirrorMirror, &mirrorClamp, &clampWrap, &clampMirror,
                                                         &clampClamp, &borderBorder};
    return i < 10 ? members[i]->get() : nullptr;
}

std::unique_ptr<RenderSampler>& SamplerGroup::slot(uint32_t i) {
    std::unique_ptr<RenderSampler>* members[10] = {&wrapWrap,  &wrapMirror,  &wrapClamp,  &mirrorWrap,
                                                   &mirrorMirror, &mirrorClamp, &clampWrap, &clampMirror,
                                                   &clampClamp, &borderBorder};
    return *members[i];
}

SamplerGroup::~SamplerGroup() {
    for (int i = 9; i >= 0; i--) {
        slot(static_cast<uint32_t>(i)).reset();
    }
}

RenderGraphicsPipelineDesc defaultGraphicsPipelineDesc() {
    RenderGraphicsPipelineDesc desc;
    desc.depthFunction = RenderComparisonFunction::NEVER;
    desc.depthClipEnabled = false;
    desc.depthEnabled = false;
    desc.depthWriteEnabled = false;
    desc.stencilEnabled = false;
    desc.stencilReadMask = 0xFF;
    desc.stencilWriteMask = 0xFF;
    for (RenderStencilFaceDesc* face : {&desc.stencilFrontFace, &desc.stencilBackFace}) {
        face->passOp = RenderStencilOp::KEEP;
        face->failOp = RenderStencilOp::KEEP;
        face->depthFailOp = RenderStencilOp::KEEP;
        face->compareFunction = RenderComparisonFunction::ALWAYS;
    }
    desc.multisampling = RenderMultisampling();
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = RenderCullMode::NONE;
    desc.frontFace = RenderFrontFace::CLOCKWISE;
    for (uint32_t i = 0; i < 8; i++) {
        desc.renderTargetFormat[i] = RenderFormat::UNKNOWN;
        desc.renderTargetBlend[i] = RenderBlendDesc();
        desc.renderTargetBlend[i].srcBlend = RenderBlend(0);
        desc.renderTargetBlend[i].dstBlend = RenderBlend(0);
        desc.renderTargetBlend[i].blendOp = RenderBlendOperation(0);
        desc.renderTargetBlend[i].srcBlendAlpha = RenderBlend(0);
        desc.renderTargetBlend[i].dstBlendAlpha = RenderBlend(0);
        desc.renderTargetBlend[i].blendOpAlpha = RenderBlendOperation(0);
        desc.renderTargetBlend[i].renderTargetWriteMask = RenderColorWriteEnableBit::ALL;
    }
    desc.renderTargetCount = 0;
    desc.logicOpEnabled = false;
    desc.logicOp = RenderLogicOperation::NOOP;
    desc.depthTargetFormat = RenderFormat::UNKNOWN;
    return desc;
}

namespace shader_library_detail {

std::unique_ptr<RenderShader> createShader(RenderDevice* device, RenderShaderFormat format, ShaderRole role,
                                           const char* member) {
    const void* data = nullptr;
    uint64_t size = 0;
    if (!shaderCode(role, format, &data, &size)) {
        // A module without code is invalid on every backend: the member stays empty.
        fprintf(stderr, "Shader library: no shader code for %s in shader format %u.\n", member,
                static_cast<uint32_t>(format));
        return nullptr;
    }
    std::unique_ptr<RenderShader> shader = device->createShader(data, size, shaderBlob(role).entryPoint, format);
    if (shader == nullptr) {
        fprintf(stderr, "Shader library: the device refused the shader of %s.\n", member);
    }
    return shader;
}

std::unique_ptr<RenderPipelineLayout> createLayout(RenderDevice* device, const RenderPipelineLayoutDesc& desc,
                                                   const char* member) {
    std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(desc);
    if (layout == nullptr) {
        fprintf(stderr, "Shader library: the device refused %s.\n", member);
    }
    return layout;
}

std::unique_ptr<RenderPipeline> createCompute(RenderDevice* device, const RenderPipelineLayout* layout,
                                              const RenderShader* shader, ShaderRole role, const char* member) {
    if (layout == nullptr || shader == nullptr) {
        fprintf(stderr, "Shader library: %s not created: its %s is missing.\n", member,
                layout == nullptr ? "layout" : "shader");
        return nullptr;
    }
    const ShaderBlob& blob = shaderBlob(role);
    RenderComputePipelineDesc desc;
    desc.pipelineLayout = layout;
    desc.computeShader = shader;
    desc.threadGroupSizeX = blob.threadGroupSize[0];
    desc.threadGroupSizeY = blob.threadGroupSize[1];
    desc.threadGroupSizeZ = blob.threadGroupSize[2];
    std::unique_ptr<RenderPipeline> pipeline = device->createComputePipeline(desc);
    if (pipeline == nullptr) {
        fprintf(stderr, "Shader library: the device refused %s.\n", member);
    }
    return pipeline;
}

std::unique_ptr<RenderPipeline> createGraphics(RenderDevice* device, const RenderGraphicsPipelineDesc& desc,
                                               const char* member) {
    if (desc.pipelineLayout == nullptr || desc.vertexShader == nullptr || desc.pixelShader == nullptr) {
        fprintf(stderr, "Shader library: %s not created: its %s is missing.\n", member,
                desc.pipelineLayout == nullptr ? "layout" : "shader");
        return nullptr;
    }
    std::unique_ptr<RenderPipeline> pipeline = device->createGraphicsPipeline(desc);
    if (pipeline == nullptr) {
        fprintf(stderr, "Shader library: the device refused %s.\n", member);
    }
    return pipeline;
}

}  // namespace shader_library_detail

ShaderLibrary::ShaderLibrary(bool highPrecision, bool resolve)
    : highPrecisionColor(highPrecision ? 1 : 0), hardwareResolve(resolve ? 1 : 0) {}

// Pipelines before layouts before samplers: members are declared samplers first, so the default
// reverse order already releases users before what they use.
ShaderLibrary::~ShaderLibrary() = default;

RenderFormat ShaderLibrary::colorTargetFormat() const {
    return highPrecisionColor ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
}

void ShaderLibrary::createSamplerGroup(RenderDevice* device, SamplerGroup& group, RenderFilter filter,
                                       bool anisotropy) {
    static const RenderTextureAddressMode kModes[10][2] = {
        {RenderTextureAddressMode::WRAP, RenderTextureAddressMode::WRAP},
        {RenderTextureAddressMode::WRAP, RenderTextureAddressMode::MIRROR},
        {RenderTextureAddressMode::WRAP, RenderTextureAddressMode::CLAMP},
        {RenderTextureAddressMode::MIRROR, RenderTextureAddressMode::WRAP},
        {RenderTextureAddressMode::MIRROR, RenderTextureAddressMode::MIRROR},
        {RenderTextureAddressMode::MIRROR, RenderTextureAddressMode::CLAMP},
        {RenderTextureAddressMode::CLAMP, RenderTextureAddressMode::WRAP},
        {RenderTextureAddressMode::CLAMP, RenderTextureAddressMode::MIRROR},
        {RenderTextureAddressMode::CLAMP, RenderTextureAddressMode::CLAMP},
        {RenderTextureAddressMode::BORDER, RenderTextureAddressMode::BORDER},
    };
    static const char* kNames[10] = {"wrapWrap",  "wrapMirror", "wrapClamp",  "mirrorWrap", "mirrorMirror",
                                     "mirrorClamp", "clampWrap", "clampMirror", "clampClamp", "borderBorder"};
    for (uint32_t i = 0; i < 10; i++) {
        RenderSamplerDesc desc;
        desc.minFilter = filter;
        desc.magFilter = filter;
        desc.mipmapMode = RenderMipmapMode::LINEAR;
        desc.addressU = kModes[i][0];
        desc.addressV = kModes[i][1];
        desc.addressW = RenderTextureAddressMode::CLAMP;
        desc.mipLODBias = -0.25f;
        desc.maxAnisotropy = 16;
        desc.anisotropyEnabled = anisotropy;
        desc.comparisonFunc = RenderComparisonFunction::NEVER;
        desc.comparisonEnabled = false;
        desc.borderColor = RenderBorderColor::OPAQUE_BLACK;
        desc.minLOD = 0.0f;
        desc.maxLOD = std::bit_cast<float>(0x7F7FFFFFu);
        desc.shaderVisibility = RenderShaderVisibility::ALL;
        group.slot(i) = device->createSampler(desc);
        if (group.slot(i) == nullptr) {
            fprintf(stderr, "Shader library: the device refused the %s sampler %s.\n",
                    filter == RenderFilter::LINEAR ? "linear" : "nearest", kNames[i]);
        }
    }
}

namespace {

// Builds a layout of the given sets and at most one push-constant range.
template <typename... Sets>
std::unique_ptr<RenderPipelineLayout> buildLayout(RenderDevice* device, const char* member, uint32_t pushSize,
                                                  RenderShaderStageFlags pushStages, const Sets&... sets) {
    PipelineLayoutBuilder builder;
    builder.begin(false, false);
    if (pushSize > 0) {
        builder.addPushConstant(0, 0, 0, pushSize, pushStages);
    }
    (builder.addDescriptorSet(sets), ...);
    builder.end();
    return createLayout(device, builder.desc, member);
}

}  // namespace

void ShaderLibrary::setupCommonPipelines(RenderInterface* renderInterface, RenderDevice* device) {
    const RenderShaderFormat format = renderInterface->getCapabilities().shaderFormat;
    std::unique_ptr<RenderShader> fullScreenVS =
        createShader(device, format, ShaderRole::FullScreenVertex, "the full-screen vertex shader");

    createSamplerGroup(device, nearestSamplers, RenderFilter::NEAREST, false);
    createSamplerGroup(device, linearSamplers, RenderFilter::LINEAR, true);

    constexpr RenderShaderStageFlags kCompute = RenderShaderStageFlag::COMPUTE;
    constexpr RenderShaderStageFlags kPixel = RenderShaderStageFlag::PIXEL;

    struct ComputeEntry {
        std::unique_ptr<RenderPipeline>* pipeline;
        std::unique_ptr<RenderPipelineLayout>* layout;
        ShaderRole role;
        const char* name;
    };
    auto buildCompute = [&](const ComputeEntry& entry, std::unique_ptr<RenderPipelineLayout> layout) {
        *entry.layout = std::move(layout);
        std::unique_ptr<RenderShader> shader = createShader(device, format, entry.role, entry.name);
        *entry.pipeline = createCompute(device, entry.layout->get(), shader.get(), entry.role, entry.name);
    };

    buildCompute({&bicubicScaling, &bicubicScalingLayout, ShaderRole::BicubicScaling, "bicubicScaling"},
                 buildLayout(device, "bicubicScalingLayout", 16, kCompute, TextureFilterDescriptorSet(this)));
    buildCompute({&boxFilter, &boxFilterLayout, ShaderRole::BoxFilter, "boxFilter"},
                 buildLayout(device, "boxFilterLayout", 24, kCompute, TextureDecodeDescriptorSet()));
    buildCompute({&idle, &idleLayout, ShaderRole::Idle, "idle"},
                 buildLayout(device, "idleLayout", 0, kCompute));
    buildCompute({&fbChangesCountReset, &fbChangesCountResetLayout, ShaderRole::FbChangesCountReset,
                  "fbChangesCountReset"},
                 buildLayout(device, "fbChangesCountResetLayout", 0, kCompute, FramebufferWriteDescriptorSet()));
    buildCompute({&fbWriteCompare, &fbWriteCompareLayout, ShaderRole::FbWriteCompare, "fbWriteCompare"},
                 buildLayout(device, "fbWriteCompareLayout", 36, kCompute, FramebufferWriteImageSet(),
                             TemporaryTargetImageSet()));
    buildCompute({&fbWriteAll, &fbWriteAllLayout, ShaderRole::FbWriteAll, "fbWriteAll"},
                 buildLayout(device, "fbWriteAllLayout", 36, kCompute, FramebufferWriteImageSet(),
                             TemporaryTargetImageSet()));
    buildCompute({&fbReinterpret, &fbReinterpretLayout, ShaderRole::FbReinterpret, "fbReinterpret"},
                 buildLayout(device, "fbReinterpretLayout", 52, kCompute, ReinterpretTileDescriptorSet()));
    buildCompute({&fbReadColor, &fbReadColorLayout, ShaderRole::FbReadColor, "fbReadColor"},
                 buildLayout(device, "fbReadColorLayout", 36, kCompute, FramebufferReadDescriptorSet(),
                             FramebufferReadImageSet()));
    buildCompute({&fbReadDepth, &fbReadDepthLayout, ShaderRole::FbReadDepth, "fbReadDepth"},
                 buildLayout(device, "fbReadDepthLayout", 36, kCompute, FramebufferReadDescriptorSet(),
                             FramebufferReadImageSet()));
    buildCompute({&fbReadDepthMultisampled, &fbReadDepthMultisampledLayout, ShaderRole::FbReadDepthMultisampled,
                  "fbReadDepthMultisampled"},
                 buildLayout(device, "fbReadDepthMultisampledLayout", 36, kCompute, FramebufferReadDescriptorSet(),
                             FramebufferReadImageSet()));
    buildCompute({&textureFilter, &textureFilterLayout, ShaderRole::TextureFilter, "textureFilter"},
                 buildLayout(device, "textureFilterLayout", 16, kCompute, TextureFilterDescriptorSet(this)));
    buildCompute({&histogramAverage, &histogramAverageLayout, ShaderRole::HistogramAverage, "histogramAverage"},
                 buildLayout(device, "histogramAverageLayout", 20, kCompute, HistogramAverageDescriptorSet()));
    buildCompute({&histogramClear, &histogramClearLayout, ShaderRole::HistogramClear, "histogramClear"},
                 buildLayout(device, "histogramClearLayout", 0, kCompute, HistogramClearDescriptorSet()));
    buildCompute({&histogramSet, &histogramSetLayout, ShaderRole::HistogramSet, "histogramSet"},
                 buildLayout(device, "histogramSetLayout", 4, kCompute, HistogramSetDescriptorSet()));
    buildCompute({&luminanceHistogram, &luminanceHistogramLayout, ShaderRole::LuminanceHistogram,
                  "luminanceHistogram"},
                 buildLayout(device, "luminanceHistogramLayout", 16, kCompute, LuminanceHistogramDescriptorSet()));
    buildCompute({&rspModify, &rspModifyLayout, ShaderRole::RspModify, "rspModify"},
                 buildLayout(device, "rspModifyLayout", 4, kCompute, RSPProcessDescriptorSet()));
    buildCompute({&rspProcess, &rspProcessLayout, ShaderRole::RspProcess, "rspProcess"},
                 buildLayout(device, "rspProcessLayout", 16, kCompute, RSPProcessBufferSet()));
    buildCompute({&rspSmoothNormal, &rspSmoothNormalLayout, ShaderRole::RspSmoothNormal, "rspSmoothNormal"},
                 buildLayout(device, "rspSmoothNormalLayout", 8, kCompute, FramebufferRendererDescriptorSet()));
    buildCompute({&rspWorld, &rspWorldLayout, ShaderRole::RspWorld, "rspWorld"},
                 buildLayout(device, "rspWorldLayout", 16, kCompute, RSPWorldDescriptorSet()));
    buildCompute({&textureDecode, &textureDecodeLayout, ShaderRole::TextureDecode, "textureDecode"},
                 buildLayout(device, "textureDecodeLayout", 32, kCompute, TextureDecodeDescriptorSet()));

    // Full-screen graphics pipelines: no vertex input, one colour target.
    auto fullScreenDesc = [&](const RenderPipelineLayout* layout, const RenderShader* pixelShader,
                              RenderFormat targetFormat) {
        RenderGraphicsPipelineDesc desc = defaultGraphicsPipelineDesc();
        desc.pipelineLayout = layout;
        desc.vertexShader = fullScreenVS.get();
        desc.pixelShader = pixelShader;
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = targetFormat;
        desc.renderTargetBlend[0].renderTargetWriteMask = RenderColorWriteEnableBit::ALL;
        return desc;
    };
    auto blendDisabled = [](RenderBlendDesc& blend) {
        blend.blendEnabled = false;
        blend.srcBlend = RenderBlend::ONE;
        blend.dstBlend = RenderBlend::ZERO;
        blend.blendOp = RenderBlendOperation::ADD;
        blend.srcBlendAlpha = RenderBlend::ONE;
        blend.dstBlendAlpha = RenderBlend::ZERO;
        blend.blendOpAlpha = RenderBlendOperation::ADD;
    };

    {
        composeLayout = buildLayout(device, "composeLayout", 0, kPixel, ComposeDescriptorSet(this));
        std::unique_ptr<RenderShader> ps = createShader(device, format, ShaderRole::Compose, "compose");
        RenderGraphicsPipelineDesc desc =
            fullScreenDesc(composeLayout.get(), ps.get(), RenderFormat::R32G32B32A32_FLOAT);
        RenderBlendDesc& blend = desc.renderTargetBlend[0];
        blend.blendEnabled = true;
        blend.srcBlend = RenderBlend::SRC_ALPHA;
        blend.dstBlend = RenderBlend::INV_SRC_ALPHA;
        blend.blendOp = RenderBlendOperation::ADD;
        blend.srcBlendAlpha = RenderBlend::ONE;
        blend.dstBlendAlpha = RenderBlend::INV_SRC_ALPHA;
        blend.blendOpAlpha = RenderBlendOperation::ADD;
        compose = createGraphics(device, desc, "compose");
    }
    {
        textureCopyLayout = buildLayout(device, "textureCopyLayout", 16, kPixel, TileCopyDescriptorSet());
        std::unique_ptr<RenderShader> ps = createShader(device, format, ShaderRole::TextureCopy, "textureCopy");
        RenderGraphicsPipelineDesc desc = fullScreenDesc(textureCopyLayout.get(), ps.get(), colorTargetFormat());
        blendDisabled(desc.renderTargetBlend[0]);
        textureCopy = createGraphics(device, desc, "textureCopy");
    }
    struct VideoEntry {
        std::unique_ptr<RenderPipeline>* pipeline;
        std::unique_ptr<RenderPipelineLayout>* layout;
        ShaderRole role;
        const RenderSampler* sampler;
        const char* name;
        const char* layoutName;
    };
    const VideoEntry videoEntries[3] = {
        {&videoInterfaceNearest, &videoInterfaceNearestLayout, ShaderRole::VideoInterface,
         nearestSamplers.borderBorder.get(), "videoInterfaceNearest", "videoInterfaceNearestLayout"},
        {&videoInterfaceLinear, &videoInterfaceLinearLayout, ShaderRole::VideoInterface,
         linearSamplers.borderBorder.get(), "videoInterfaceLinear", "videoInterfaceLinearLayout"},
        {&videoInterfacePixel, &videoInterfacePixelLayout, ShaderRole::VideoInterfacePixel,
         linearSamplers.borderBorder.get(), "videoInterfacePixel", "videoInterfacePixelLayout"},
    };
    for (const VideoEntry& entry : videoEntries) {
        *entry.layout = buildLayout(device, entry.layoutName, 20, kPixel, VideoInterfaceDescriptorSet(entry.sampler));
        std::unique_ptr<RenderShader> ps = createShader(device, format, entry.role, entry.name);
        RenderGraphicsPipelineDesc desc = fullScreenDesc(entry.layout->get(), ps.get(), RenderFormat::B8G8R8A8_UNORM);
        blendDisabled(desc.renderTargetBlend[0]);
        *entry.pipeline = createGraphics(device, desc, entry.name);
    }
}

}  // namespace glimra
