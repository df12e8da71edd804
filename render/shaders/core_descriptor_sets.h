// Descriptor-set shapes that the renderer core binds for the library's pipelines (framebuffer
// transfers, vertex passes, tile copies, video output). The library needs them to build its
// pipeline layouts; the renderer core builds them with a device to get the sets themselves.
#pragma once

#include "render/shaders/descriptor_sets.h"

namespace glimra {

// As in the classes below, the public numbers are descriptor indices set by the constructor, not
// shader bindings.
class FramebufferReadDescriptorSet : public RangedDescriptorSet {
public:
    explicit FramebufferReadDescriptorSet(RenderDevice* device = nullptr);
    uint32_t gOutput;
};

class FramebufferReadImageSet : public RangedDescriptorSet {
public:
    explicit FramebufferReadImageSet(RenderDevice* device = nullptr);
    uint32_t gInput;
};

// Three read-only inputs and one writable output, dstWorldNorm, which comes last with index 3.
class FramebufferRendererDescriptorSet : public RangedDescriptorSet {
public:
    explicit FramebufferRendererDescriptorSet(RenderDevice* device = nullptr);
    uint32_t srcWorldPos, srcCol, srcFaceIndices, dstWorldNorm;
};

// Reads screenPos and srcFaceIndices, and writes dstFaceIndices.
class FramebufferRendererUploadSet : public RangedDescriptorSet {
public:
    explicit FramebufferRendererUploadSet(RenderDevice* device = nullptr);
    uint32_t screenPos, srcFaceIndices, dstFaceIndices;
};

class FramebufferWriteDescriptorSet : public RangedDescriptorSet {
public:
    explicit FramebufferWriteDescriptorSet(RenderDevice* device = nullptr);
    uint32_t gOutputCount;
};

// Both inputs are formatted buffers, and gOutputCount is a writable structured buffer; in
// FramebufferWriteDescriptorSet the same name is index 0, here it is 2.
class FramebufferWriteImageSet : public RangedDescriptorSet {
public:
    explicit FramebufferWriteImageSet(RenderDevice* device = nullptr);
    uint32_t gNewInput, gCurInput, gOutputCount;
};

// Two textures are read and gOutput is a writable texture, not the formatted buffer of that name
// in FramebufferReadDescriptorSet.
class ReinterpretTileDescriptorSet : public RangedDescriptorSet {
public:
    explicit ReinterpretTileDescriptorSet(RenderDevice* device = nullptr);
    uint32_t gInputColor, gInputTLUT, gOutput;
};

// The members are declared in the order of their indices, 0 to 20, and the constructor fills the
// first eighteen through two pointer tables.
class RSPProcessBufferSet : public RangedDescriptorSet {
public:
    explicit RSPProcessBufferSet(RenderDevice* device = nullptr);
    uint32_t srcPos, srcVel, srcTc, srcTcVel, srcCol, srcNorm, srcViewProjIndices, srcWorldIndices, srcFogIndices,
        srcLightIndices, srcLightCounts, srcLookAtIndices;
    uint32_t rspViewportVector, rspFogVector, rspLightVector, rspLookAtVector, viewProjTransforms, worldTransforms;
    // Writable structured buffers, with indices 18 to 20.
    uint32_t dstPos, dstTc, dstCol;
};

// screenPos is the only writable buffer here, though it stands second among the inputs.
class RSPProcessDescriptorSet : public RangedDescriptorSet {
public:
    explicit RSPProcessDescriptorSet(RenderDevice* device = nullptr);
    uint32_t srcModifyPos, screenPos, srcViewProjIndices, rspViewportVector;
};

class TemporaryTargetDescriptorSet : public RangedDescriptorSet {
public:
    explicit TemporaryTargetDescriptorSet(RenderDevice* device = nullptr);
    uint32_t gColor, gDepth, gBoolean;
};

// Holds the writable counterparts of the colour, depth and boolean textures that
// TemporaryTargetDescriptorSet reads.
class TemporaryTargetImageSet : public RangedDescriptorSet {
public:
    explicit TemporaryTargetImageSet(RenderDevice* device = nullptr);
    uint32_t gOutputChangeColor, gOutputChangeDepth, gOutputChangeBoolean;
};

class TileCopyDescriptorSet : public RangedDescriptorSet {
public:
    explicit TileCopyDescriptorSet(RenderDevice* device = nullptr);
    uint32_t gInput;
};

// The sampler becomes part of the layout itself, so it is needed even when no device is given.
class VideoInterfaceDescriptorSet : public RangedDescriptorSet {
public:
    VideoInterfaceDescriptorSet(const RenderSampler* sampler, RenderDevice* device = nullptr);
    uint32_t gInput, gSampler;
};

}  // namespace glimra
