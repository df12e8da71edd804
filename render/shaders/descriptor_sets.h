// Descriptor-set shapes of the renderer's shaders. Each class lists its ranges once in its
// constructor and keeps, per range, the index of the range's first descriptor (the index that
// setBuffer / setTexture / setSampler take). Built without a device an object is only a layout
// description for PipelineLayoutBuilder; with a device it also owns the matching descriptor set.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "render/rhi/render_interface.h"

namespace glimra {

class ShaderLibrary;

class RangedDescriptorSet {
public:
    RangedDescriptorSet() = default;
    RangedDescriptorSet(const RangedDescriptorSet&) = delete;
    RangedDescriptorSet& operator=(const RangedDescriptorSet&) = delete;
    virtual ~RangedDescriptorSet() = default;

    // Appends a range of `count` immutable samplers (copied, so the caller's array may go away);
    // returns the range's first descriptor index.
    uint32_t addImmutableSampler(uint32_t binding, const RenderSampler* const* samplers, uint32_t count);

    RenderDescriptorSet* get() const { return descriptorSet.get(); }

    // A list, so that earlier arrays never move while later ones are added.
    std::list<std::vector<const RenderSampler*>> immutableSamplerLists;
    std::vector<RenderDescriptorRange> ranges;
    RenderDescriptorSetDesc desc;
    bool building = false;
    uint32_t descriptorCount = 0;
    std::unique_ptr<RenderDescriptorSet> descriptorSet;

protected:
    void builderBegin();
    uint32_t builderAdd(RenderDescriptorRangeType type, uint32_t count, uint32_t binding);
    uint32_t builderAdd(RenderDescriptorRangeType type, uint32_t binding) { return builderAdd(type, 1, binding); }
    void builderEnd(bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0);
    void builderCreate(RenderDevice* device);
};

// Combines descriptor-set descriptions and push-constant ranges into a pipeline-layout description.
class PipelineLayoutBuilder {
public:
    void begin(bool isLocal = false, bool allowInputLayout = false);
    uint32_t addPushConstant(uint32_t binding, uint32_t set, uint32_t offset, uint32_t size,
                             RenderShaderStageFlags stageFlags);
    uint32_t addDescriptorSet(const RenderDescriptorSetDesc& setDesc);
    uint32_t addDescriptorSet(const RangedDescriptorSet& set) { return addDescriptorSet(set.desc); }
    void end();
    std::unique_ptr<RenderPipelineLayout> create(RenderDevice* device) const;

    std::vector<RenderPushConstantRange> pushConstantRanges;
    std::list<std::vector<const RenderSampler*>> immutableSamplerLists;
    std::vector<RenderDescriptorRange> ranges;
    std::vector<RenderDescriptorSetDesc> setDescs;
    std::vector<uint32_t> setFirstRange;
    std::vector<RenderRootDescriptorDesc> rootDescriptors;
    RenderPipelineLayoutDesc desc;
    bool building = false;
};

// The number of textures of the fixed texture arrays on a device without descriptor indexing:
// what fits both per-stage limits beside the raster layout's other resources, rounded down to a
// power of two. 0 when nothing fits.
uint32_t reducedTextureArraySize(uint32_t maxPerStageResources, uint32_t maxPerStageSampledImages);

// The texture-array size for a device: 0 (the boundless 8192-texture array) with descriptor
// indexing, else the reduced size. The render interface does not report per-stage limits, so the
// reduced size assumes the smallest that Vulkan guarantees (128 resources and 128 sampled images
// on the software device; a conforming device may report more).
uint32_t textureArraySizeFor(const RenderDeviceCapabilities& capabilities);

constexpr uint32_t kTextureArrayBoundlessCount = 8192;

// Set 0 of every raster pipeline.
class RasterDescriptorSet : public RangedDescriptorSet {
public:
    RasterDescriptorSet(const ShaderLibrary* library, bool raytracing, RenderDevice* device = nullptr);

    uint32_t FrParams, instanceRDPParams, RDPTiles, GPUTiles, instanceRenderIndices, DynamicRenderParams;
    uint32_t gLinearWrapWrapSampler, gLinearWrapMirrorSampler, gLinearWrapClampSampler, gLinearMirrorWrapSampler,
        gLinearMirrorMirrorSampler, gLinearMirrorClampSampler, gLinearClampWrapSampler, gLinearClampMirrorSampler,
        gLinearClampClampSampler;
    uint32_t gNearestWrapWrapSampler, gNearestWrapMirrorSampler, gNearestWrapClampSampler, gNearestMirrorWrapSampler,
        gNearestMirrorMirrorSampler, gNearestMirrorClampSampler, gNearestClampWrapSampler, gNearestClampMirrorSampler,
        gNearestClampClampSampler;
    uint32_t RtParams;
    uint32_t accelerationStructure = 0;  // 0 without ray tracing: the range is not added
    uint32_t byteAddressBuffers[9];      // bindings 27 to 35
    uint32_t structuredBuffers[5];       // bindings 36 to 40
    uint32_t readWriteFormattedBuffers[4];  // bindings 41 to 44
    uint32_t readWriteTexture45;
    uint32_t gShadingPosition, gShadingNormal, gShadingSpecular, gDiffuse, gInstanceId, gDirectLightAccum,
        gIndirectLightAccum, gReflection, gRefraction, gTransparent, gFlow, gReactiveMask, gLockMask;
    uint32_t readWriteTexture59;
    uint32_t gDepth;
    uint32_t readWriteTextures61[4];  // bindings 61 to 64
    uint32_t gFilteredDirectLight, gFilteredIndirectLight;
    uint32_t texture67;
};

// Set 3 of the raster pipelines.
class ConstantsDescriptorSet : public RangedDescriptorSet {
public:
    explicit ConstantsDescriptorSet(RenderDevice* device = nullptr);
    uint32_t FbParams, texture1, gBackgroundDepth;
};

// Sets 1 (gTextures) and 2 (gTMEM) of the raster pipelines: one texture range at binding 0. With
// fixedArraySize 0 it declares 8192 textures and is boundless with the given size (descriptor
// indexing); otherwise it declares exactly fixedArraySize textures and is not boundless.
class TextureArrayDescriptorSet : public RangedDescriptorSet {
public:
    TextureArrayDescriptorSet(RenderDevice* device, uint32_t boundlessRangeSize, uint32_t fixedArraySize = 0);
    uint32_t textures;
};

class TextureDecodeDescriptorSet : public RangedDescriptorSet {
public:
    explicit TextureDecodeDescriptorSet(RenderDevice* device = nullptr);
    uint32_t TMEM, RGBA32;
};

class TextureFilterDescriptorSet : public RangedDescriptorSet {
public:
    TextureFilterDescriptorSet(const ShaderLibrary* library, RenderDevice* device = nullptr);
    uint32_t gInput, gOutput, gSampler;
};

class HistogramAverageDescriptorSet : public RangedDescriptorSet {
public:
    explicit HistogramAverageDescriptorSet(RenderDevice* device = nullptr);
    uint32_t LuminanceHistogram, LuminanceOutput;
};

class HistogramClearDescriptorSet : public RangedDescriptorSet {
public:
    explicit HistogramClearDescriptorSet(RenderDevice* device = nullptr);
    uint32_t LuminanceHistogram;
};

class HistogramSetDescriptorSet : public RangedDescriptorSet {
public:
    explicit HistogramSetDescriptorSet(RenderDevice* device = nullptr);
    uint32_t LuminanceOutput;
};

class LuminanceHistogramDescriptorSet : public RangedDescriptorSet {
public:
    explicit LuminanceHistogramDescriptorSet(RenderDevice* device = nullptr);
    uint32_t HDRTexture, LuminanceHistogram;
};

class PostProcessDescriptorSet : public RangedDescriptorSet {
public:
    PostProcessDescriptorSet(const ShaderLibrary* library, RenderDevice* device = nullptr);
    uint32_t RtParams, gInput, gFlow, gLumaAvg, gSampler;
};

class RSPWorldDescriptorSet : public RangedDescriptorSet {
public:
    explicit RSPWorldDescriptorSet(RenderDevice* device = nullptr);
    uint32_t srcPos, srcVel, srcNorm, srcIndices, worldMats, invTWorldMats, prevWorldMats, dstPos, dstNorm, dstVel;
};

class ComposeDescriptorSet : public RangedDescriptorSet {
public:
    ComposeDescriptorSet(const ShaderLibrary* library, RenderDevice* device = nullptr);
    uint32_t gSampler, texture1, gDiffuse, gDirectLight, gIndirectLight, gReflection, gRefraction, gTransparent;
};

}  // namespace glimra
