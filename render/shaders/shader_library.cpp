/*
 * Creates the renderer's fixed samplers, pipeline layouts and pipelines. setupCommonPipelines must
 * run first: it makes the full-screen vertex shader, then the samplers, then the layouts, and
 * finally sets commonReady. Pipelines are not built there but on the first call of pipeline(),
 * which locks that pipeline's slot, builds it from a table entry and remembers the outcome. A
 * failed creation prints a line to standard error and leaves a null pointer, which the later steps
 * check for and report in turn.
 */
#include "render/shaders/shader_library.h"

#include <bit>
#include <iterator>
#include <cstdio>

#include "render/shaders/core_descriptor_sets.h"
#include "render/shaders/descriptor_sets.h"

namespace glimra {

using namespace shader_library_detail;

// For 0 to 8 the index is the U mode times 3 plus the V mode, with wrap 0, mirror 1 and clamp 2:
// index 5 is 1 * 3 + 2, mirrorClamp. Index 9 is the border sampler. The result is null for a
// larger index or an empty member, and the group keeps ownership.
RenderSampler* SamplerGroup::sampler(uint32_t i) const {
    const std::unique_ptr<RenderSampler>* members[10] = {&wrapWrap,  &wrapMirror,  &wrapClamp,  &mirrorWrap,
                                                         &mirrorMirror, &mirrorClamp, &clampWrap, &clampMirror,
                                                         &clampClamp, &borderBorder};
    return i < 10 ? members[i]->get() : nullptr;
}

// Gives the owning pointer itself, so that it can be filled or reset. There is no range check: i
// must be below 10. The order must stay that of sampler() and of the mode and name tables in
// createSamplerGroup.
std::unique_ptr<RenderSampler>& SamplerGroup::slot(uint32_t i) {
    std::unique_ptr<RenderSampler>* members[10] = {&wrapWrap,  &wrapMirror,  &wrapClamp,  &mirrorWrap,
                                                   &mirrorMirror, &mirrorClamp, &clampWrap, &clampMirror,
                                                   &clampClamp, &borderBorder};
    return *members[i];
}

SamplerGroup::~SamplerGroup() {
    // Releases the samplers in reverse table order, borderBorder first. The counter is signed
    // because an unsigned one would never fall below zero and the loop would not end.
    for (int i = 9; i >= 0; i--) {
        slot(static_cast<uint32_t>(i)).reset();
    }
}

// Gives every pipeline description the same known starting point: no depth, no stencil, no culling
// and no targets. Callers then set only what differs, as fullScreenDesc does.
RenderGraphicsPipelineDesc defaultGraphicsPipelineDesc() {
    RenderGraphicsPipelineDesc desc;
    desc.depthFunction = RenderComparisonFunction::NEVER;
    desc.depthClipEnabled = false;
    desc.depthEnabled = false;
    desc.depthWriteEnabled = false;
    desc.stencilEnabled = false;
    desc.stencilReadMask = 0xFF;
    desc.stencilWriteMask = 0xFF;
    // These settings pass every pixel and keep the stored value, so enabling the stencil test
    // alone would still change nothing.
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
    // All eight slots are filled although the target count is 0. The zero blend values are
    // placeholders, so a caller that uses a slot should follow with disableBlend or alphaBlend.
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

// Looks up the code embedded for the role in the device's format and creates a shader from it
// under the entry point recorded for that role. The member name is used only in messages. A null
// result is passed on rather than thrown: createCompute or createGraphics then prints a second
// line saying that the shader is missing.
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

// The role must be the one the shader was created from, because the thread group size is read from
// that role's record and not from the shader object.
std::unique_ptr<RenderPipeline> createCompute(RenderDevice* device, const RenderPipelineLayout* layout,
                                              const RenderShader* shader, ShaderRole role, const char* member) {
    // The layout is tested first, so when both are missing the message names the layout.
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
    // A missing vertex shader and a missing pixel shader are both reported as "shader". If the
    // shared full-screen vertex shader failed, each full-screen pipeline stops here.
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

// The factors also describe a plain overwrite, source * 1 + destination * 0, so they agree with
// the disabled state.
void disableBlend(RenderBlendDesc& blend) {
    blend.blendEnabled = false;
    blend.srcBlend = RenderBlend::ONE;
    blend.dstBlend = RenderBlend::ZERO;
    blend.blendOp = RenderBlendOperation::ADD;
    blend.srcBlendAlpha = RenderBlend::ONE;
    blend.dstBlendAlpha = RenderBlend::ZERO;
    blend.blendOpAlpha = RenderBlendOperation::ADD;
}

// Colour is source * a + destination * (1 - a), while alpha adds the source unscaled. With a =
// 0.25, a source of 1.0 over 0.2 gives 0.25 + 0.15 = 0.4, and over a destination alpha of 0.5 the
// new alpha is 0.25 + 0.375 = 0.625.
void alphaBlend(RenderBlendDesc& blend) {
    blend.blendEnabled = true;
    blend.srcBlend = RenderBlend::SRC_ALPHA;
    blend.dstBlend = RenderBlend::INV_SRC_ALPHA;
    blend.blendOp = RenderBlendOperation::ADD;
    blend.srcBlendAlpha = RenderBlend::ONE;
    blend.dstBlendAlpha = RenderBlend::INV_SRC_ALPHA;
    blend.blendOpAlpha = RenderBlendOperation::ADD;
}

}  // namespace shader_library_detail

// Only records the two options as 1 or 0; the device is not known until setupCommonPipelines.
ShaderLibrary::ShaderLibrary(bool highPrecision, bool resolve)
    : highPrecisionColor(highPrecision ? 1 : 0), hardwareResolve(resolve ? 1 : 0) {}

// Pipelines before layouts before samplers: members are declared samplers first, so the default
// reverse order already releases users before what they use.
ShaderLibrary::~ShaderLibrary() = default;

// Sixteen bits per channel with high precision colour, eight without. The textureCopy pipeline
// takes this format when it is first built and keeps it from then on.
RenderFormat ShaderLibrary::colorTargetFormat() const {
    return highPrecisionColor ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
}

// Describes a pass with one colour target and the shared vertex shader, without setting any vertex
// input. The blend factors are still the defaults' zeros, so the caller has to choose a blend
// state next. The description holds plain pointers: the layout and shaders must stay alive until
// the pipeline has been created.
RenderGraphicsPipelineDesc ShaderLibrary::fullScreenDesc(const RenderPipelineLayout* layout,
                                                         const RenderShader* pixelShader,
                                                         RenderFormat targetFormat) const {
    RenderGraphicsPipelineDesc desc = defaultGraphicsPipelineDesc();
    desc.pipelineLayout = layout;
    desc.vertexShader = fullScreenVertexShader.get();
    desc.pixelShader = pixelShader;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = targetFormat;
    desc.renderTargetBlend[0].renderTargetWriteMask = RenderColorWriteEnableBit::ALL;
    return desc;
}

// Fills one group with ten samplers that differ only in their U and V addressing. A refused
// sampler leaves its own slot null and the loop goes on with the rest.
void ShaderLibrary::createSamplerGroup(RenderDevice* device, SamplerGroup& group, RenderFilter filter,
                                       bool anisotropy) {
    // Row i must describe the member that slot(i) returns; a swapped row would put the wrong
    // addressing under a correct name.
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
        // Moves the mip choice a quarter level towards the larger, sharper image.
        desc.mipLODBias = -0.25f;
        // Takes effect only where anisotropy is enabled, which setupCommonPipelines does for the
        // linear group and not for the nearest one.
        desc.maxAnisotropy = 16;
        desc.anisotropyEnabled = anisotropy;
        desc.comparisonFunc = RenderComparisonFunction::NEVER;
        desc.comparisonEnabled = false;
        // Matters only for border addressing, so only for the last row.
        desc.borderColor = RenderBorderColor::OPAQUE_BLACK;
        desc.minLOD = 0.0f;
        // These bits are the largest finite float, so the mip level has no practical upper limit.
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
    // The sets are added from left to right, so the argument order at each call is the order the
    // builder receives. A push size of 0 adds no range at all; idleLayout has neither a range nor
    // a set.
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

namespace {

// The layout is a pointer to member, not an address, so the table can be a compile-time constant
// shared by all libraries. It is resolved against the particular library when the pipeline is
// built.
struct ComputeEntry {
    std::unique_ptr<RenderPipelineLayout> ShaderLibrary::*layout;
    ShaderRole role;
    const char* name;
};

// The common compute pipelines in LibraryPipeline order.
constexpr ComputeEntry kComputeEntries[] = {
    {&ShaderLibrary::bicubicScalingLayout, ShaderRole::BicubicScaling, "bicubicScaling"},
    {&ShaderLibrary::boxFilterLayout, ShaderRole::BoxFilter, "boxFilter"},
    {&ShaderLibrary::idleLayout, ShaderRole::Idle, "idle"},
    {&ShaderLibrary::fbChangesCountResetLayout, ShaderRole::FbChangesCountReset, "fbChangesCountReset"},
    {&ShaderLibrary::fbWriteCompareLayout, ShaderRole::FbWriteCompare, "fbWriteCompare"},
    {&ShaderLibrary::fbWriteAllLayout, ShaderRole::FbWriteAll, "fbWriteAll"},
    {&ShaderLibrary::fbReinterpretLayout, ShaderRole::FbReinterpret, "fbReinterpret"},
    {&ShaderLibrary::fbReadColorLayout, ShaderRole::FbReadColor, "fbReadColor"},
    {&ShaderLibrary::fbReadDepthLayout, ShaderRole::FbReadDepth, "fbReadDepth"},
    {&ShaderLibrary::fbReadDepthMultisampledLayout, ShaderRole::FbReadDepthMultisampled, "fbReadDepthMultisampled"},
    {&ShaderLibrary::textureFilterLayout, ShaderRole::TextureFilter, "textureFilter"},
    {&ShaderLibrary::histogramAverageLayout, ShaderRole::HistogramAverage, "histogramAverage"},
    {&ShaderLibrary::histogramClearLayout, ShaderRole::HistogramClear, "histogramClear"},
    {&ShaderLibrary::histogramSetLayout, ShaderRole::HistogramSet, "histogramSet"},
    {&ShaderLibrary::luminanceHistogramLayout, ShaderRole::LuminanceHistogram, "luminanceHistogram"},
    {&ShaderLibrary::rspModifyLayout, ShaderRole::RspModify, "rspModify"},
    {&ShaderLibrary::rspProcessLayout, ShaderRole::RspProcess, "rspProcess"},
    {&ShaderLibrary::rspSmoothNormalLayout, ShaderRole::RspSmoothNormal, "rspSmoothNormal"},
    {&ShaderLibrary::rspWorldLayout, ShaderRole::RspWorld, "rspWorld"},
    {&ShaderLibrary::textureDecodeLayout, ShaderRole::TextureDecode, "textureDecode"},
};
// Catches an entry added to only one of the table and the enum. It checks the count, 20, and not
// the order, which has to be kept by hand because the enum value is used directly as the index.
static_assert(std::size(kComputeEntries) == static_cast<size_t>(LibraryPipeline::Compose));

}  // namespace

// Prepares what the common pipelines need without building any of them. Nothing here stops at a
// failure: a refused layout stays null, and only the pipelines that use it fail later, each with
// its own message.
void ShaderLibrary::setupCommonPipelines(RenderInterface* renderInterface, RenderDevice* renderDevice) {
    device = renderDevice;
    shaderFormat = renderInterface->getCapabilities().shaderFormat;
    fullScreenVertexShader =
        createShader(device, shaderFormat, ShaderRole::FullScreenVertex, "the full-screen vertex shader");

    // The samplers must exist before the layouts, as the video interface layouts below take
    // sampler pointers at once and would otherwise get null.
    createSamplerGroup(device, nearestSamplers, RenderFilter::NEAREST, false);
    createSamplerGroup(device, linearSamplers, RenderFilter::LINEAR, true);

    constexpr RenderShaderStageFlags kCompute = RenderShaderStageFlag::COMPUTE;
    constexpr RenderShaderStageFlags kPixel = RenderShaderStageFlag::PIXEL;

    // The push-constant size and the sets must match what the shader of the same name declares, so
    // a change to one needs the same change in the other.
    bicubicScalingLayout = buildLayout(device, "bicubicScalingLayout", 16, kCompute, TextureFilterDescriptorSet(this));
    boxFilterLayout = buildLayout(device, "boxFilterLayout", 24, kCompute, TextureDecodeDescriptorSet());
    idleLayout = buildLayout(device, "idleLayout", 0, kCompute);
    fbChangesCountResetLayout =
        buildLayout(device, "fbChangesCountResetLayout", 0, kCompute, FramebufferWriteDescriptorSet());
    fbWriteCompareLayout = buildLayout(device, "fbWriteCompareLayout", 36, kCompute, FramebufferWriteImageSet(),
                                       TemporaryTargetImageSet());
    fbWriteAllLayout =
        buildLayout(device, "fbWriteAllLayout", 36, kCompute, FramebufferWriteImageSet(), TemporaryTargetImageSet());
    fbReinterpretLayout = buildLayout(device, "fbReinterpretLayout", 52, kCompute, ReinterpretTileDescriptorSet());
    fbReadColorLayout = buildLayout(device, "fbReadColorLayout", 36, kCompute, FramebufferReadDescriptorSet(),
                                    FramebufferReadImageSet());
    fbReadDepthLayout = buildLayout(device, "fbReadDepthLayout", 36, kCompute, FramebufferReadDescriptorSet(),
                                    FramebufferReadImageSet());
    fbReadDepthMultisampledLayout = buildLayout(device, "fbReadDepthMultisampledLayout", 36, kCompute,
                                                FramebufferReadDescriptorSet(), FramebufferReadImageSet());
    textureFilterLayout = buildLayout(device, "textureFilterLayout", 16, kCompute, TextureFilterDescriptorSet(this));
    histogramAverageLayout =
        buildLayout(device, "histogramAverageLayout", 20, kCompute, HistogramAverageDescriptorSet());
    histogramClearLayout = buildLayout(device, "histogramClearLayout", 0, kCompute, HistogramClearDescriptorSet());
    histogramSetLayout = buildLayout(device, "histogramSetLayout", 4, kCompute, HistogramSetDescriptorSet());
    luminanceHistogramLayout =
        buildLayout(device, "luminanceHistogramLayout", 16, kCompute, LuminanceHistogramDescriptorSet());
    rspModifyLayout = buildLayout(device, "rspModifyLayout", 4, kCompute, RSPProcessDescriptorSet());
    rspProcessLayout = buildLayout(device, "rspProcessLayout", 16, kCompute, RSPProcessBufferSet());
    rspSmoothNormalLayout =
        buildLayout(device, "rspSmoothNormalLayout", 8, kCompute, FramebufferRendererDescriptorSet());
    rspWorldLayout = buildLayout(device, "rspWorldLayout", 16, kCompute, RSPWorldDescriptorSet());
    textureDecodeLayout = buildLayout(device, "textureDecodeLayout", 32, kCompute, TextureDecodeDescriptorSet());

    composeLayout = buildLayout(device, "composeLayout", 0, kPixel, ComposeDescriptorSet(this));
    textureCopyLayout = buildLayout(device, "textureCopyLayout", 16, kPixel, TileCopyDescriptorSet());
    // The nearest and linear variants run the same shader into the same format, so the sampler
    // given to the layout is their only difference. The pixel variant has its own shader and also
    // uses the linear sampler.
    videoInterfaceNearestLayout = buildLayout(device, "videoInterfaceNearestLayout", 20, kPixel,
                                              VideoInterfaceDescriptorSet(nearestSamplers.borderBorder.get()));
    videoInterfaceLinearLayout = buildLayout(device, "videoInterfaceLinearLayout", 20, kPixel,
                                             VideoInterfaceDescriptorSet(linearSamplers.borderBorder.get()));
    videoInterfacePixelLayout = buildLayout(device, "videoInterfacePixelLayout", 20, kPixel,
                                            VideoInterfaceDescriptorSet(linearSamplers.borderBorder.get()));
    // Set last, because pipeline() takes it as permission to read the device, the format and the
    // layouts.
    commonReady = true;
}

// Returns the pipeline, building it on first use. Each slot has its own mutex, so threads wait for
// each other only when they want the same unbuilt pipeline. Null means an index out of range, a
// setup that has not run yet, or a failed build.
RenderPipeline* ShaderLibrary::pipeline(LibraryPipeline which) const {
    const auto index = static_cast<uint32_t>(which);
    if (index >= kLibraryPipelineCount) {
        return nullptr;
    }
    PipelineSlot& slot = slots[index];
    // The acquire load pairs with the release store below: a thread that sees true here also sees
    // the finished pipeline pointer and needs no lock.
    if (slot.attempted.load(std::memory_order_acquire)) {
        return slot.pipeline.get();
    }
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Tested again because another thread may have built the pipeline while this one waited for
    // the mutex, which also makes a relaxed load sufficient.
    if (!slot.attempted.load(std::memory_order_relaxed)) {
        const bool multisamplingPipeline = which >= kFirstMultisamplingPipeline;
        // Relies on the enum order: common pipelines first, then the multisampling ones, with the
        // multisample-only ones at the end. Each range has its own ready flag.
        const bool ready = !multisamplingPipeline ? commonReady
                           : which >= kFirstMultisampleOnlyPipeline ? multisampleOnlyReady
                                                                    : multisamplingReady;
        // Leaves attempted false, so a request made too early is not held against the pipeline and
        // a call after setup still builds it.
        if (!ready) {
            return nullptr;
        }
        slot.pipeline = multisamplingPipeline ? buildMultisamplingPipeline(which) : buildCommonPipeline(which);
        // Stored after the pointer is in place, and also when the build failed. A failed pipeline
        // therefore stays null and is not tried again, which keeps its error from being printed on
        // every request.
        slot.attempted.store(true, std::memory_order_release);
    }
    return slot.pipeline.get();
}

// Never starts a build. True says only that the build is over; the pipeline may still be null.
bool ShaderLibrary::pipelineAttempted(LibraryPipeline which) const {
    const auto index = static_cast<uint32_t>(which);
    return index < kLibraryPipelineCount && slots[index].attempted.load(std::memory_order_acquire);
}

// Called from pipeline() with the slot locked and commonReady set. Values below Compose are
// compute pipelines taken from the table, the others full-screen passes. The shader is a local
// released on return, so it lives just long enough to create the pipeline.
std::unique_ptr<RenderPipeline> ShaderLibrary::buildCommonPipeline(LibraryPipeline which) const {
    const auto index = static_cast<uint32_t>(which);
    if (which < LibraryPipeline::Compose) {
        const ComputeEntry& entry = kComputeEntries[index];
        std::unique_ptr<RenderShader> shader = createShader(device, shaderFormat, entry.role, entry.name);
        return createCompute(device, (this->*entry.layout).get(), shader.get(), entry.role, entry.name);
    }

    // Full-screen graphics pipelines: no vertex input, one colour target.
    struct GraphicsEntry {
        const RenderPipelineLayout* layout;
        ShaderRole role;
        RenderFormat targetFormat;
        const char* name;
    };
    // Assembled on each call, unlike the compute table, because the layouts and the colour format
    // belong to this library.
    const GraphicsEntry entries[] = {
        {composeLayout.get(), ShaderRole::Compose, RenderFormat::R32G32B32A32_FLOAT, "compose"},
        {textureCopyLayout.get(), ShaderRole::TextureCopy, colorTargetFormat(), "textureCopy"},
        {videoInterfaceNearestLayout.get(), ShaderRole::VideoInterface, RenderFormat::B8G8R8A8_UNORM,
         "videoInterfaceNearest"},
        {videoInterfaceLinearLayout.get(), ShaderRole::VideoInterface, RenderFormat::B8G8R8A8_UNORM,
         "videoInterfaceLinear"},
        {videoInterfacePixelLayout.get(), ShaderRole::VideoInterfacePixel, RenderFormat::B8G8R8A8_UNORM,
         "videoInterfacePixel"},
    };
    // Compose has the value 20, so index 22 selects entry 2, videoInterfaceNearest. The rows must
    // follow the enum from Compose onwards.
    const GraphicsEntry& entry = entries[index - static_cast<uint32_t>(LibraryPipeline::Compose)];
    std::unique_ptr<RenderShader> ps = createShader(device, shaderFormat, entry.role, entry.name);
    RenderGraphicsPipelineDesc desc = fullScreenDesc(entry.layout, ps.get(), entry.targetFormat);
    // Compose blends over what its target already holds; the other passes replace it.
    if (which == LibraryPipeline::Compose) {
        alphaBlend(desc.renderTargetBlend[0]);
    } else {
        disableBlend(desc.renderTargetBlend[0]);
    }
    return createGraphics(device, desc, entry.name);
}

}  // namespace glimra
