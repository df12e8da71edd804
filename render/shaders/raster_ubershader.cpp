/*
 * Turns creation records into raster pipelines and shares out the work of building them. The
 * constructor makes the shaders, the layout and the noise pipelines at once, but only records the
 * eight main pipelines, dealt out to per-thread lists. Creation threads and the caller of
 * waitForPipelines then compete: whoever moves a slot from pending to building builds it, and the
 * others sleep on slotCondition until it is marked tried. The records point at shaders and layout
 * without owning them, so those must live until the creation threads are joined.
 */
#include "render/shaders/raster_ubershader.h"

#include <cstdio>
#include <system_error>

#include "render/shaders/descriptor_sets.h"
#include "render/shaders/shader_blobs.h"
#include "render/shaders/shader_library.h"

namespace glimra {
namespace {

constexpr uint32_t kRasterPushConstantSize = 32;

// Three per-vertex slots: position (16 bytes), texture coordinates (8), colour (16).
const RenderInputSlot kInputSlots[3] = {
    {0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
    {1, 8, RenderInputSlotClassification::PER_VERTEX_DATA},
    {2, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
};
const RenderInputElement kInputElements[3] = {
    {"POSITION", 0, 0, RenderFormat::R32G32B32A32_FLOAT, 0, 0},
    {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 1, 0},
    {"COLOR", 0, 2, RenderFormat::R32G32B32A32_FLOAT, 2, 0},
};

RenderFormat colorFormat(bool highPrecision) {
    return highPrecision ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
}

// Returns null when the role has no code in this format or the device refuses it; the constructor
// carries on, and pipelines that need the shader stay empty.
std::unique_ptr<RenderShader> createRasterShader(RenderDevice* device, RenderShaderFormat format, ShaderRole role,
                                                 const char* name) {
    const void* data = nullptr;
    uint64_t size = 0;
    if (!shaderCode(role, format, &data, &size)) {
        fprintf(stderr, "Raster ubershader: no shader code for the %s in shader format %u.\n", name,
                static_cast<uint32_t>(format));
        return nullptr;
    }
    std::unique_ptr<RenderShader> shader = device->createShader(data, size, shaderBlob(role).entryPoint, format);
    if (shader == nullptr) fprintf(stderr, "Raster ubershader: the device refused the %s.\n", name);
    return shader;
}

}  // namespace

// The result holds raw pointers into c (its specialisation constants), so c must outlive every use
// of the description.
RenderGraphicsPipelineDesc rasterPipelineDesc(const UbershaderPipelineCreation& c) {
    RenderGraphicsPipelineDesc desc = defaultGraphicsPipelineDesc();
    desc.pipelineLayout = c.pipelineLayout;
    desc.vertexShader = c.vertexShader;
    desc.pixelShader = c.pixelShader;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = c.culling ? RenderCullMode::FRONT : RenderCullMode::NONE;
    desc.depthClipEnabled = c.depthClamp == 0;
    // A depth write needs the depth stage enabled even when nothing is tested: depthTest 0 with
    // depthWrite 1 turns the stage on and compares with ALWAYS.
    desc.depthEnabled = c.depthTest || c.depthWrite;
    desc.depthWriteEnabled = c.depthWrite != 0;
    desc.depthFunction = c.depthTest ? RenderComparisonFunction::LESS : RenderComparisonFunction::ALWAYS;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = colorFormat(c.highPrecisionColor != 0);
    desc.multisampling = c.multisampling.toRender();
    desc.inputSlots = kInputSlots;
    desc.inputSlotsCount = 3;
    desc.inputElements = kInputElements;
    desc.inputElementsCount = 3;
    desc.specConstants = c.specConstants.empty() ? nullptr : c.specConstants.data();
    desc.specConstantsCount = static_cast<uint32_t>(c.specConstants.size());
    RenderBlendDesc& blend = desc.renderTargetBlend[0];
    shader_library_detail::disableBlend(blend);
    blend.renderTargetWriteMask = RenderColorWriteEnableBit::ALL;
    // The pixel shader supplies the factor as the alpha of its second colour output: the result is
    // source * a + target * (1 - a), so a = 0.25 keeps three quarters of the target.
    if (c.dualSourceBlending) {
        blend.blendEnabled = true;
        blend.srcBlend = RenderBlend::SRC1_ALPHA;
        blend.dstBlend = RenderBlend::INV_SRC1_ALPHA;
        blend.blendOp = RenderBlendOperation::ADD;
    }
    // Lets the target's alpha enter the alpha blend unscaled. The colour factors remain those set
    // by disableBlend or the dual-source branch.
    if (c.addDestinationAlpha) {
        blend.blendEnabled = true;
        blend.dstBlendAlpha = RenderBlend::ONE;
    }
    return desc;
}

// Missing objects give null before the device is asked, so a refused shader or layout ends as
// empty pipeline slots while the creation threads carry on.
std::unique_ptr<RenderPipeline> createUbershaderPipeline(const UbershaderPipelineCreation& creation) {
    if (creation.device == nullptr || creation.pipelineLayout == nullptr || creation.vertexShader == nullptr ||
        creation.pixelShader == nullptr) {
        return nullptr;
    }
    return creation.device->createGraphicsPipeline(rasterPipelineDesc(creation));
}

// An unsupported format marks creation as joined at once, which makes startPipelineCreation and
// both wait methods return immediately. With a supported one, shaderLibrary must not be null: its
// colour precision is read below.
RasterUbershader::RasterUbershader(RenderDevice* device, RenderShaderFormat shaderFormat,
                                   const MultisampleSetup& multisampling, const ShaderLibrary* shaderLibrary,
                                   uint32_t threadCount) {
    const bool multisampled = multisampling.sampleCount > 1;
    if (shaderFormat != RenderShaderFormat::DXIL && shaderFormat != RenderShaderFormat::SPIRV) {
        creationJoined = true;
        return;
    }
    const RenderDeviceCapabilities& caps = device->getCapabilities();
    const uint32_t arraySize = textureArraySizeFor(caps);
    const bool reduced = arraySize != 0;
    const ShaderRole pixelRole = multisampled ? (reduced ? ShaderRole::RasterPixelMSReduced : ShaderRole::RasterPixelMS)
                                              : (reduced ? ShaderRole::RasterPixelReduced : ShaderRole::RasterPixel);
    vertexShader = createRasterShader(device, shaderFormat, ShaderRole::RasterVertex, "vertex shader");
    pixelShader = createRasterShader(device, shaderFormat, pixelRole, "pixel shader");

    RasterDescriptorSet rasterSet(shaderLibrary, caps.raytracing);
    TextureArrayDescriptorSet textures(nullptr, 0, arraySize);
    TextureArrayDescriptorSet tmem(nullptr, 0, arraySize);
    ConstantsDescriptorSet constants;
    PipelineLayoutBuilder builder;
    builder.begin(false, true);
    builder.addPushConstant(0, 0, 0, kRasterPushConstantSize, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL);
    builder.addDescriptorSet(rasterSet);
    builder.addDescriptorSet(textures);
    builder.addDescriptorSet(tmem);
    builder.addDescriptorSet(constants);
    builder.end();
    // The optimised pipelines of ShaderCache use this layout too, so it is kept after the shaders
    // are released.
    pipelineLayout = device->createPipelineLayout(builder.desc);
    if (pipelineLayout == nullptr) fputs("Raster ubershader: the device refused the pipeline layout.\n", stderr);

    // At least one list, because list numbers are remainders by this count, and at most one per
    // pipeline: 0 becomes 1, 20 becomes 8.
    const uint32_t lists = std::min<uint32_t>(std::max<uint32_t>(threadCount, 1), 8);
    threadCreations.resize(lists);
    // The bits of k follow ubershaderPipelineIndex: k = 5 is depth test on, depth write off, alpha
    // addition on. Records are dealt round-robin, so 3 lists hold 0 3 6, 1 4 7 and 2 5; creationOf
    // relies on this order.
    for (uint32_t k = 0; k < 8; k++) {
        UbershaderPipelineCreation creation;
        creation.device = device;
        creation.pipelineLayout = pipelineLayout.get();
        creation.vertexShader = vertexShader.get();
        creation.pixelShader = pixelShader.get();
        // The same for all eight, whose index encodes other states. Blending is on because the
        // shader learns only at run time whether a draw needs it.
        creation.dualSourceBlending = 1;
        creation.culling = 0;
        creation.depthClamp = 1;
        creation.depthTest = k & 1;
        creation.depthWrite = (k >> 1) & 1;
        creation.addDestinationAlpha = (k >> 2) & 1;
        creation.highPrecisionColor = shaderLibrary->highPrecisionColor;
        creation.multisampling = multisampling;
        threadCreations[k % lists].push_back(std::move(creation));
    }
    struct Noise {
        std::unique_ptr<RenderPipeline>* pipeline;
        ShaderRole role;
        RenderBlendOperation colorOperation;
        const char* name;
    };
    const Noise noises[3] = {
        {&postBlendNoiseAddPipeline, ShaderRole::RasterNoiseAdd, RenderBlendOperation::ADD, "noise-add pipeline"},
        {&postBlendNoiseSubtractPipeline, ShaderRole::RasterNoiseSubtract, RenderBlendOperation::REV_SUBTRACT,
         "noise-subtract pipeline"},
        {&postBlendNoiseSubtractOnlyPipeline, ShaderRole::RasterNoiseSubtractOnly, RenderBlendOperation::REV_SUBTRACT,
         "noise-subtract-only pipeline"},
    };
    // Built on the constructing thread, while the vertex shader is still held. A missing part
    // skips just that pipeline and leaves its slot empty.
    for (const Noise& noise : noises) {
        std::unique_ptr<RenderShader> shader = createRasterShader(device, shaderFormat, noise.role, noise.name);
        if (shader == nullptr || vertexShader == nullptr || pipelineLayout == nullptr) continue;
        RenderGraphicsPipelineDesc desc = defaultGraphicsPipelineDesc();
        desc.pipelineLayout = pipelineLayout.get();
        desc.vertexShader = vertexShader.get();
        desc.pixelShader = shader.get();
        desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
        desc.cullMode = RenderCullMode::NONE;
        desc.depthTargetFormat = RenderFormat::D32_FLOAT;
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = colorFormat(shaderLibrary->highPrecisionColor != 0);
        desc.multisampling = multisampling.toRender();
        desc.inputSlots = kInputSlots;
        desc.inputSlotsCount = 3;
        desc.inputElements = kInputElements;
        desc.inputElementsCount = 3;
        RenderBlendDesc& blend = desc.renderTargetBlend[0];
        blend.blendEnabled = true;
        blend.srcBlend = RenderBlend::ONE;
        blend.dstBlend = RenderBlend::ONE;
        // With both factors ONE the shader's colour is added to the target or, with REV_SUBTRACT,
        // taken from it: target 0.5 and noise 0.1 give 0.4. The alpha factors below keep the
        // target's alpha unchanged.
        blend.blendOp = noise.colorOperation;
        blend.srcBlendAlpha = RenderBlend::ZERO;
        blend.dstBlendAlpha = RenderBlend::ONE;
        blend.blendOpAlpha = RenderBlendOperation::ADD;
        blend.renderTargetWriteMask = RenderColorWriteEnableBit::ALL;
        *noise.pipeline = device->createGraphicsPipeline(desc);
        if (*noise.pipeline == nullptr) fprintf(stderr, "Raster ubershader: the device refused the %s.\n", noise.name);
    }
}

// Undoes the constructor's round-robin deal: with 3 lists, index 7 is entry 2 of list 1. Valid
// only until joinCreationThreads clears the lists.
const UbershaderPipelineCreation& RasterUbershader::creationOf(uint32_t index) const {
    const size_t lists = threadCreations.size();
    return threadCreations[index % lists][index / lists];
}

// The caller must have won claim(index). The pipeline is stored before the state becomes kTried,
// so whoever sees kTried may read the slot. A failed creation counts as tried too, or its waiters
// would sleep on.
void RasterUbershader::build(uint32_t index) {
    pipelines[index] = createUbershaderPipeline(creationOf(index));
    if (pipelines[index] == nullptr) {
        fprintf(stderr, "Raster ubershader: pipeline %u was not created.\n", index);
    }
    {
        // The state is atomic, yet it changes under the mutex so that a waiter cannot miss the
        // notification between its check and its sleep.
        std::lock_guard<std::mutex> lock(slotMutex);
        slotStates[index] = kTried;
    }
    slotCondition.notify_all();
}

// Also returns when the destructor sets stopping, so a return alone does not prove that the
// pipeline was tried.
void RasterUbershader::waitTried(uint32_t index) {
    std::unique_lock<std::mutex> lock(slotMutex);
    slotCondition.wait(lock, [&] { return slotStates[index].load() == kTried || stopping.load(); });
}

void RasterUbershader::pipelineCreationThreadLoop(uint32_t listIndex) {
    for (const UbershaderPipelineCreation& creation : threadCreations[listIndex]) {
        if (stopping.load()) return;
        const uint32_t index = ubershaderPipelineIndex(creation.depthTest, creation.depthWrite,
                                                       creation.addDestinationAlpha);
        // Pipeline 0 is built without competition (it may fail: nobody waits for it to exist).
        if (index != 0) waitTried(0);
        if (stopping.load()) return;
        // Losing the claim is normal: the caller of waitForPipelines got there first, and the
        // thread moves on.
        if (claim(index)) build(index);
    }
}

void RasterUbershader::startPipelineCreation() {
    if (creationStarted || creationJoined) return;
    creationStarted = true;
    for (uint32_t i = 0; i < threadCreations.size(); i++) {
        // A failed start must not prevent the others. If list 0 gets no thread, the rest sleep
        // until waitForPipelines builds pipeline 0.
        try {
            if (ubershaderThreadStartProbe != nullptr) ubershaderThreadStartProbe(i);
            pipelineThreads.emplace_back(&RasterUbershader::pipelineCreationThreadLoop, this, i);
        } catch (const std::system_error& e) {
            fprintf(stderr, "Raster ubershader: creation thread %u not started (%s); its pipelines are built when a "
                            "workload needs them.\n", i, e.what());
        }
    }
}

// Works whether or not threads were started, because the caller claims pending pipelines itself.
// Mask 0x28 handles 0, 3 and 5 in turn; mask 0 builds nothing but still checks whether all are
// done.
void RasterUbershader::waitForPipelines(uint8_t mask) {
    if (creationJoined) return;
    for (uint32_t index = 0; index < 8; index++) {
        // Pipeline 0 before any other, as the creation threads do.
        if ((mask & (1u << index)) == 0 && !(index == 0 && mask != 0)) continue;
        if (claim(index)) {
            build(index);
        } else {
            waitTried(index);
        }
    }
    // Once all are tried, a thread still running finds nothing left to claim, so the join is
    // short. The shaders may go only after it, when no creation record is in use.
    for (const std::atomic<uint8_t>& state : slotStates) {
        if (state.load() != kTried) return;
    }
    joinCreationThreads();
    vertexShader.reset();
    pixelShader.reset();
    creationJoined = true;
}

// The threads iterate over their lists by reference, so the lists are cleared after the last join.
void RasterUbershader::joinCreationThreads() {
    for (std::thread& thread : pipelineThreads) {
        if (thread.joinable()) thread.join();
    }
    pipelineThreads.clear();
    threadCreations.clear();
}

void RasterUbershader::waitForPipelineCreation() {
    if (creationJoined) return;
    startPipelineCreation();
    waitForPipelines(0xFF);
}

RasterUbershader::~RasterUbershader() {
    if (!creationJoined) {
        // A pipeline being built is finished; those not begun are not built, and a thread
        // waiting for pipeline 0 (which nobody may be building) stops waiting.
        {
            std::lock_guard<std::mutex> lock(slotMutex);
            // Set under the mutex so that no waiter checks it and then misses the wake-up.
            stopping = true;
        }
        slotCondition.notify_all();
        joinCreationThreads();
    }
    // Pipelines are released before the layout they were created with.
    postBlendNoiseAddPipeline.reset();
    postBlendNoiseSubtractPipeline.reset();
    postBlendNoiseSubtractOnlyPipeline.reset();
    for (std::unique_ptr<RenderPipeline>& pipeline : pipelines) pipeline.reset();
    pipelineLayout.reset();
}

}  // namespace glimra
