/*
 * Collects descriptor ranges into descriptions that a device turns into descriptor sets and
 * pipeline layouts. RangedDescriptorSet describes one set; PipelineLayoutBuilder copies several
 * such descriptions together with push constants into one layout. Both keep the ranges in growing
 * vectors and hand out raw pointers only in their closing step, so the order is begin, add, end,
 * create. The concrete sets below run that order in their constructors and keep the returned
 * descriptor indices. A separate calculation finds a fixed texture array size for devices without
 * descriptor indexing.
 */
#include "render/shaders/descriptor_sets.h"

#include <algorithm>
#include <bit>

#include "render/shaders/shader_library.h"

namespace glimra {

using Range = RenderDescriptorRangeType;

void RangedDescriptorSet::builderBegin() {
    ranges.clear();
    immutableSamplerLists.clear();
    descriptorCount = 0;
    desc = RenderDescriptorSetDesc();
    building = true;
}

// Returns the index of the range's first descriptor, which depends on the counts added before and
// not on the binding. Adding ranges of 1, 3 and 1 descriptors returns 0, 1 and 4.
uint32_t RangedDescriptorSet::builderAdd(RenderDescriptorRangeType type, uint32_t count, uint32_t binding) {
    RenderDescriptorRange range;
    range.type = type;
    range.count = count;
    range.binding = binding;
    ranges.push_back(range);
    // Only the count is kept up to date here; the pointer to the ranges waits for builderEnd(),
    // since push_back may move them.
    desc.descriptorRangesCount++;
    const uint32_t first = descriptorCount;
    descriptorCount += count;
    return first;
}

uint32_t RangedDescriptorSet::addImmutableSampler(uint32_t binding, const RenderSampler* const* samplers,
                                                  uint32_t count) {
    // The pointers are copied, so callers may pass the address of a local variable. Each list has
    // its own storage, which stays in place when the outer container grows, so the address stored
    // in the range below remains valid.
    immutableSamplerLists.emplace_back(samplers, samplers + count);
    const uint32_t first = builderAdd(Range::SAMPLER, count, binding);
    ranges.back().immutableSampler = immutableSamplerLists.back().data();
    return first;
}

// From here on desc points into ranges, so no range may be added without starting again. If the
// set is boundless, the unbounded range must be the one added last.
void RangedDescriptorSet::builderEnd(bool lastRangeIsBoundless, uint32_t boundlessRangeSize) {
    desc.descriptorRanges = ranges.data();
    desc.lastRangeIsBoundless = lastRangeIsBoundless;
    desc.boundlessRangeSize = boundlessRangeSize;
    building = false;
}

// Without a device the set stays a mere description, which can still be given to
// PipelineLayoutBuilder::addDescriptorSet().
void RangedDescriptorSet::builderCreate(RenderDevice* device) {
    if (device != nullptr) {
        descriptorSet = device->createDescriptorSet(desc);
    }
}

void PipelineLayoutBuilder::begin(bool isLocal, bool allowInputLayout) {
    pushConstantRanges.clear();
    immutableSamplerLists.clear();
    ranges.clear();
    setDescs.clear();
    setFirstRange.clear();
    rootDescriptors.clear();
    desc = RenderPipelineLayoutDesc();
    desc.isLocal = isLocal;
    desc.allowInputLayout = allowInputLayout;
    building = true;
}

// The result is the position of this range in the layout's list, counted from zero in order of
// adding.
uint32_t PipelineLayoutBuilder::addPushConstant(uint32_t binding, uint32_t set, uint32_t offset, uint32_t size,
                                                RenderShaderStageFlags stageFlags) {
    RenderPushConstantRange range;
    range.binding = binding;
    range.set = set;
    range.offset = offset;
    range.size = size;
    range.stageFlags = stageFlags;
    pushConstantRanges.push_back(range);
    return static_cast<uint32_t>(pushConstantRanges.size() - 1);
}

// Copies the ranges and sampler pointer lists, so the set that supplied them may be destroyed
// before the layout is created. The samplers themselves are not copied. The return value is the
// set's number in the layout, so sets must be added in the order the shaders expect.
uint32_t PipelineLayoutBuilder::addDescriptorSet(const RenderDescriptorSetDesc& setDesc) {
    // An offset is stored rather than a pointer, as later sets may move the shared vector. Sets
    // with 3 and 2 ranges start at 0 and 3.
    setFirstRange.push_back(static_cast<uint32_t>(ranges.size()));
    setDescs.push_back(setDesc);
    for (uint32_t i = 0; i < setDesc.descriptorRangesCount; i++) {
        RenderDescriptorRange range = setDesc.descriptorRanges[i];
        if (range.immutableSampler != nullptr) {
            // The copied range still points at the source set's list, so it gets a list owned by
            // this builder instead.
            immutableSamplerLists.emplace_back(range.immutableSampler, range.immutableSampler + range.count);
            range.immutableSampler = immutableSamplerLists.back().data();
        }
        ranges.push_back(range);
    }
    return static_cast<uint32_t>(setDescs.size() - 1);
}

void PipelineLayoutBuilder::end() {
    // Empty lists are left at the defaults that begin() put into desc.
    if (!pushConstantRanges.empty()) {
        desc.pushConstantRanges = pushConstantRanges.data();
        desc.pushConstantRangesCount = static_cast<uint32_t>(pushConstantRanges.size());
    }
    // The range vector may have moved while growing: point every set at its ranges again.
    for (size_t i = 0; i < setDescs.size(); i++) {
        setDescs[i].descriptorRanges = ranges.data() + setFirstRange[i];
    }
    if (!setDescs.empty()) {
        desc.descriptorSetDescs = setDescs.data();
        desc.descriptorSetDescsCount = static_cast<uint32_t>(setDescs.size());
    }
    if (!rootDescriptors.empty()) {
        desc.rootDescriptorDescs = rootDescriptors.data();
        desc.rootDescriptorDescsCount = static_cast<uint32_t>(rootDescriptors.size());
    }
    building = false;
}

// Needs end() first, as desc has no usable pointers before it. It changes nothing in the builder,
// so it can be called again.
std::unique_ptr<RenderPipelineLayout> PipelineLayoutBuilder::create(RenderDevice* device) const {
    return device->createPipelineLayout(desc);
}

namespace {

// Per-stage counts of the raster layout apart from its two texture arrays: set 0 holds 48
// resources (one of them a sampled image), set 3 three (two sampled images), and the pixel
// stage writes one colour target, which also counts against the resource limit.
constexpr uint32_t kRasterFixedResources = 48 + 3 + 1;
constexpr uint32_t kRasterFixedSampledImages = 1 + 2;
// The smallest per-stage limits a Vulkan device may report.
constexpr uint32_t kGuaranteedPerStageResources = 128;
constexpr uint32_t kGuaranteedPerStageSampledImages = 128;

}  // namespace

// Finds the largest power of two that both texture arrays can have within the given per-stage
// limits. Limits of 128 and 128 leave (128 - 52) / 2 = 38 by resources and (128 - 3) / 2 = 62 by
// sampled images; 38 is rounded down to 32, provided kTextureArrayBoundlessCount is no smaller.
// Zero means that not even one texture per array fits.
uint32_t reducedTextureArraySize(uint32_t maxPerStageResources, uint32_t maxPerStageSampledImages) {
    // Must come before the subtractions, which are unsigned and would wrap to a huge number when a
    // limit is below the fixed share.
    if (maxPerStageResources <= kRasterFixedResources || maxPerStageSampledImages <= kRasterFixedSampledImages) {
        return 0;
    }
    const uint32_t byResources = (maxPerStageResources - kRasterFixedResources) / 2;
    const uint32_t bySampledImages = (maxPerStageSampledImages - kRasterFixedSampledImages) / 2;
    const uint32_t fits = std::min({byResources, bySampledImages, kTextureArrayBoundlessCount});
    return fits == 0 ? 0 : std::bit_floor(fits);
}

// Zero here selects the boundless array in TextureArrayDescriptorSet. Otherwise the size comes
// from the two constants and not from the device's own limits, so it is the same for every device
// without descriptor indexing.
uint32_t textureArraySizeFor(const RenderDeviceCapabilities& capabilities) {
    if (capabilities.descriptorIndexing) {
        return 0;
    }
    return reducedTextureArraySize(kGuaranteedPerStageResources, kGuaranteedPerStageSampledImages);
}

// The bindings are fixed numbers from 1 to 67, while the indices depend on raytracing. The ranges
// other than samplers and the acceleration structure number 48, the figure in
// kRasterFixedResources, so a range added here must be counted there as well.
RasterDescriptorSet::RasterDescriptorSet(const ShaderLibrary* library, bool raytracing, RenderDevice* device) {
    builderBegin();
    FrParams = builderAdd(Range::CONSTANT_BUFFER, 1);
    instanceRDPParams = builderAdd(Range::STRUCTURED_BUFFER, 2);
    RDPTiles = builderAdd(Range::STRUCTURED_BUFFER, 3);
    GPUTiles = builderAdd(Range::STRUCTURED_BUFFER, 4);
    instanceRenderIndices = builderAdd(Range::STRUCTURED_BUFFER, 5);
    DynamicRenderParams = builderAdd(Range::STRUCTURED_BUFFER, 6);

    // The samplers are read from the library at once, so it must have created them before this set
    // is built.
    const SamplerGroup& linear = library->linearSamplers;
    const SamplerGroup& nearest = library->nearestSamplers;
    // Entry i takes the sampler that sampler(i) returns and binding 7 + i, or 16 + i for the
    // nearest table below. The names must therefore stay in the order sampler() uses.
    uint32_t* linearIndices[9] = {&gLinearWrapWrapSampler,   &gLinearWrapMirrorSampler,   &gLinearWrapClampSampler,
                                  &gLinearMirrorWrapSampler, &gLinearMirrorMirrorSampler, &gLinearMirrorClampSampler,
                                  &gLinearClampWrapSampler,  &gLinearClampMirrorSampler,  &gLinearClampClampSampler};
    uint32_t* nearestIndices[9] = {
        &gNearestWrapWrapSampler,   &gNearestWrapMirrorSampler,   &gNearestWrapClampSampler,
        &gNearestMirrorWrapSampler, &gNearestMirrorMirrorSampler, &gNearestMirrorClampSampler,
        &gNearestClampWrapSampler,  &gNearestClampMirrorSampler,  &gNearestClampClampSampler};
    for (uint32_t i = 0; i < 9; i++) {
        const RenderSampler* sampler = linear.sampler(i);
        *linearIndices[i] = addImmutableSampler(7 + i, &sampler, 1);
    }
    for (uint32_t i = 0; i < 9; i++) {
        const RenderSampler* sampler = nearest.sampler(i);
        *nearestIndices[i] = addImmutableSampler(16 + i, &sampler, 1);
    }

    RtParams = builderAdd(Range::CONSTANT_BUFFER, 25);
    // Leaving this range out keeps the later bindings but moves their indices down by one:
    // byteAddressBuffers[0] is at binding 27 either way, with index 26 with raytracing and 25
    // without. Index members must thus come from a set built with the same flag.
    if (raytracing) {
        accelerationStructure = builderAdd(Range::ACCELERATION_STRUCTURE, 26);
    }
    for (uint32_t i = 0; i < 9; i++) byteAddressBuffers[i] = builderAdd(Range::BYTE_ADDRESS_BUFFER, 27 + i);
    for (uint32_t i = 0; i < 5; i++) structuredBuffers[i] = builderAdd(Range::STRUCTURED_BUFFER, 36 + i);
    for (uint32_t i = 0; i < 4; i++) readWriteFormattedBuffers[i] = builderAdd(Range::READ_WRITE_FORMATTED_BUFFER, 41 + i);
    readWriteTexture45 = builderAdd(Range::READ_WRITE_TEXTURE, 45);
    // Table order gives the binding, from gShadingPosition at 46 to gLockMask at 58.
    uint32_t* named46to58[13] = {&gShadingPosition, &gShadingNormal,  &gShadingSpecular,    &gDiffuse,
                                 &gInstanceId,      &gDirectLightAccum, &gIndirectLightAccum, &gReflection,
                                 &gRefraction,      &gTransparent,    &gFlow,               &gReactiveMask,
                                 &gLockMask};
    for (uint32_t i = 0; i < 13; i++) *named46to58[i] = builderAdd(Range::READ_WRITE_TEXTURE, 46 + i);
    readWriteTexture59 = builderAdd(Range::READ_WRITE_TEXTURE, 59);
    gDepth = builderAdd(Range::READ_WRITE_TEXTURE, 60);
    for (uint32_t i = 0; i < 4; i++) readWriteTextures61[i] = builderAdd(Range::READ_WRITE_TEXTURE, 61 + i);
    gFilteredDirectLight = builderAdd(Range::READ_WRITE_TEXTURE, 65);
    gFilteredIndirectLight = builderAdd(Range::READ_WRITE_TEXTURE, 66);
    texture67 = builderAdd(Range::TEXTURE, 67);
    builderEnd();
    builderCreate(device);
}

ConstantsDescriptorSet::ConstantsDescriptorSet(RenderDevice* device) {
    builderBegin();
    FbParams = builderAdd(Range::CONSTANT_BUFFER, 0);
    texture1 = builderAdd(Range::TEXTURE, 1);
    gBackgroundDepth = builderAdd(Range::TEXTURE, 2);
    builderEnd();
    builderCreate(device);
}

// A fixedArraySize of zero asks for a boundless array: the range declares
// kTextureArrayBoundlessCount descriptors, and boundlessRangeSize is passed on as the size for
// this set. Any other value makes an ordinary array of that length and ignores boundlessRangeSize.
// The size must agree with the one used for the pipeline layout.
TextureArrayDescriptorSet::TextureArrayDescriptorSet(RenderDevice* device, uint32_t boundlessRangeSize,
                                                     uint32_t fixedArraySize) {
    builderBegin();
    if (fixedArraySize == 0) {
        textures = builderAdd(Range::TEXTURE, kTextureArrayBoundlessCount, 0);
        builderEnd(true, boundlessRangeSize);
    } else {
        textures = builderAdd(Range::TEXTURE, fixedArraySize, 0);
        builderEnd();
    }
    builderCreate(device);
}

TextureDecodeDescriptorSet::TextureDecodeDescriptorSet(RenderDevice* device) {
    builderBegin();
    TMEM = builderAdd(Range::TEXTURE, 1);
    RGBA32 = builderAdd(Range::READ_WRITE_TEXTURE, 2);
    builderEnd();
    builderCreate(device);
}

TextureFilterDescriptorSet::TextureFilterDescriptorSet(const ShaderLibrary* library, RenderDevice* device) {
    builderBegin();
    gInput = builderAdd(Range::TEXTURE, 1);
    gOutput = builderAdd(Range::READ_WRITE_TEXTURE, 2);
    // A local pointer suffices because addImmutableSampler() copies it, but the library must keep
    // the sampler alive.
    const RenderSampler* sampler = library->nearestSamplers.clampClamp.get();
    gSampler = addImmutableSampler(3, &sampler, 1);
    builderEnd();
    builderCreate(device);
}

HistogramAverageDescriptorSet::HistogramAverageDescriptorSet(RenderDevice* device) {
    builderBegin();
    // Read-only in this set, while HistogramClearDescriptorSet and LuminanceHistogramDescriptorSet
    // declare the histogram writable.
    LuminanceHistogram = builderAdd(Range::BYTE_ADDRESS_BUFFER, 1);
    LuminanceOutput = builderAdd(Range::READ_WRITE_TEXTURE, 2);
    builderEnd();
    builderCreate(device);
}

HistogramClearDescriptorSet::HistogramClearDescriptorSet(RenderDevice* device) {
    builderBegin();
    LuminanceHistogram = builderAdd(Range::READ_WRITE_BYTE_ADDRESS_BUFFER, 0);
    builderEnd();
    builderCreate(device);
}

HistogramSetDescriptorSet::HistogramSetDescriptorSet(RenderDevice* device) {
    builderBegin();
    LuminanceOutput = builderAdd(Range::READ_WRITE_TEXTURE, 1);
    builderEnd();
    builderCreate(device);
}

LuminanceHistogramDescriptorSet::LuminanceHistogramDescriptorSet(RenderDevice* device) {
    builderBegin();
    HDRTexture = builderAdd(Range::TEXTURE, 1);
    LuminanceHistogram = builderAdd(Range::READ_WRITE_BYTE_ADDRESS_BUFFER, 2);
    builderEnd();
    builderCreate(device);
}

// Bindings run from 0 without a gap, so here each index equals its binding, with the sampler last
// at 4.
PostProcessDescriptorSet::PostProcessDescriptorSet(const ShaderLibrary* library, RenderDevice* device) {
    builderBegin();
    RtParams = builderAdd(Range::CONSTANT_BUFFER, 0);
    gInput = builderAdd(Range::TEXTURE, 1);
    gFlow = builderAdd(Range::TEXTURE, 2);
    gLumaAvg = builderAdd(Range::TEXTURE, 3);
    const RenderSampler* sampler = library->linearSamplers.clampClamp.get();
    gSampler = addImmutableSampler(4, &sampler, 1);
    builderEnd();
    builderCreate(device);
}

// Three vertex streams, their indices and three matrix buffers are read, and three structured
// buffers are written. Bindings run from 1 to 10 and indices from 0 to 9.
RSPWorldDescriptorSet::RSPWorldDescriptorSet(RenderDevice* device) {
    builderBegin();
    srcPos = builderAdd(Range::FORMATTED_BUFFER, 1);
    srcVel = builderAdd(Range::FORMATTED_BUFFER, 2);
    srcNorm = builderAdd(Range::FORMATTED_BUFFER, 3);
    srcIndices = builderAdd(Range::FORMATTED_BUFFER, 4);
    worldMats = builderAdd(Range::STRUCTURED_BUFFER, 5);
    invTWorldMats = builderAdd(Range::STRUCTURED_BUFFER, 6);
    prevWorldMats = builderAdd(Range::STRUCTURED_BUFFER, 7);
    dstPos = builderAdd(Range::READ_WRITE_STRUCTURED_BUFFER, 8);
    dstNorm = builderAdd(Range::READ_WRITE_STRUCTURED_BUFFER, 9);
    dstVel = builderAdd(Range::READ_WRITE_STRUCTURED_BUFFER, 10);
    builderEnd();
    builderCreate(device);
}

ComposeDescriptorSet::ComposeDescriptorSet(const ShaderLibrary* library, RenderDevice* device) {
    builderBegin();
    const RenderSampler* sampler = library->linearSamplers.clampClamp.get();
    // The sampler is added first and takes index 0, so the textures after it have indices 1 to 7,
    // equal to their bindings.
    gSampler = addImmutableSampler(0, &sampler, 1);
    texture1 = builderAdd(Range::TEXTURE, 1);
    gDiffuse = builderAdd(Range::TEXTURE, 2);
    gDirectLight = builderAdd(Range::TEXTURE, 3);
    gIndirectLight = builderAdd(Range::TEXTURE, 4);
    gReflection = builderAdd(Range::TEXTURE, 5);
    gRefraction = builderAdd(Range::TEXTURE, 6);
    gTransparent = builderAdd(Range::TEXTURE, 7);
    builderEnd();
    builderCreate(device);
}

}  // namespace glimra
