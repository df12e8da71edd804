/*
 * Builds the descriptor layouts of the renderer core's passes, each in a constructor that lists
 * its resources one after another. Each constructor runs the same sequence from the base class:
 * begin, add ranges, end, create. The numbers passed in are shader bindings, while the values
 * stored in the members are descriptor indices counted from zero in order of adding. Reordering
 * the calls therefore changes the indices, and changing a number breaks the match with the shader.
 * With a null device only the description is made, which is enough for a pipeline layout.
 */
#include "render/shaders/core_descriptor_sets.h"

namespace glimra {

using Range = RenderDescriptorRangeType;

FramebufferReadDescriptorSet::FramebufferReadDescriptorSet(RenderDevice* device) {
    builderBegin();
    gOutput = builderAdd(Range::READ_WRITE_FORMATTED_BUFFER, 1);
    builderEnd();
    builderCreate(device);
}

// The only range sits at binding 0, so index and binding agree here, unlike in the set above,
// where binding 1 has index 0.
FramebufferReadImageSet::FramebufferReadImageSet(RenderDevice* device) {
    builderBegin();
    gInput = builderAdd(Range::TEXTURE, 0);
    builderEnd();
    builderCreate(device);
}

FramebufferRendererDescriptorSet::FramebufferRendererDescriptorSet(RenderDevice* device) {
    builderBegin();
    srcWorldPos = builderAdd(Range::STRUCTURED_BUFFER, 1);
    srcCol = builderAdd(Range::STRUCTURED_BUFFER, 2);
    srcFaceIndices = builderAdd(Range::STRUCTURED_BUFFER, 3);
    dstWorldNorm = builderAdd(Range::READ_WRITE_STRUCTURED_BUFFER, 4);
    builderEnd();
    builderCreate(device);
}

FramebufferRendererUploadSet::FramebufferRendererUploadSet(RenderDevice* device) {
    builderBegin();
    screenPos = builderAdd(Range::STRUCTURED_BUFFER, 1);
    // The same name has binding 3 and index 2 in FramebufferRendererDescriptorSet but binding 2
    // and index 1 here, so indices must not be carried from one set to another.
    srcFaceIndices = builderAdd(Range::STRUCTURED_BUFFER, 2);
    dstFaceIndices = builderAdd(Range::READ_WRITE_STRUCTURED_BUFFER, 3);
    builderEnd();
    builderCreate(device);
}

FramebufferWriteDescriptorSet::FramebufferWriteDescriptorSet(RenderDevice* device) {
    builderBegin();
    gOutputCount = builderAdd(Range::READ_WRITE_STRUCTURED_BUFFER, 0);
    builderEnd();
    builderCreate(device);
}

FramebufferWriteImageSet::FramebufferWriteImageSet(RenderDevice* device) {
    builderBegin();
    gNewInput = builderAdd(Range::FORMATTED_BUFFER, 1);
    gCurInput = builderAdd(Range::FORMATTED_BUFFER, 2);
    gOutputCount = builderAdd(Range::READ_WRITE_STRUCTURED_BUFFER, 3);
    builderEnd();
    builderCreate(device);
}

ReinterpretTileDescriptorSet::ReinterpretTileDescriptorSet(RenderDevice* device) {
    builderBegin();
    gInputColor = builderAdd(Range::TEXTURE, 1);
    gInputTLUT = builderAdd(Range::TEXTURE, 2);
    gOutput = builderAdd(Range::READ_WRITE_TEXTURE, 3);
    builderEnd();
    builderCreate(device);
}

RSPProcessBufferSet::RSPProcessBufferSet(RenderDevice* device) {
    builderBegin();
    // The position in this table decides the binding: entry i gets binding 1 + i, so srcPos is 1
    // and srcLookAtIndices is 12. Moving a name silently rebinds it.
    uint32_t* formatted[12] = {&srcPos,          &srcVel,        &srcTc,           &srcTcVel,
                               &srcCol,          &srcNorm,       &srcViewProjIndices, &srcWorldIndices,
                               &srcFogIndices,   &srcLightIndices, &srcLightCounts, &srcLookAtIndices};
    for (uint32_t i = 0; i < 12; i++) *formatted[i] = builderAdd(Range::FORMATTED_BUFFER, 1 + i);
    // Continues at binding 13, right after the twelve formatted buffers, and ends with
    // worldTransforms at 18. The indices run one behind, from 12 to 17.
    uint32_t* structured[6] = {&rspViewportVector, &rspFogVector,       &rspLightVector,
                               &rspLookAtVector,   &viewProjTransforms, &worldTransforms};
    for (uint32_t i = 0; i < 6; i++) *structured[i] = builderAdd(Range::STRUCTURED_BUFFER, 13 + i);
    dstPos = builderAdd(Range::READ_WRITE_STRUCTURED_BUFFER, 19);
    dstTc = builderAdd(Range::READ_WRITE_STRUCTURED_BUFFER, 20);
    dstCol = builderAdd(Range::READ_WRITE_STRUCTURED_BUFFER, 21);
    builderEnd();
    builderCreate(device);
}

RSPProcessDescriptorSet::RSPProcessDescriptorSet(RenderDevice* device) {
    builderBegin();
    srcModifyPos = builderAdd(Range::FORMATTED_BUFFER, 1);
    screenPos = builderAdd(Range::READ_WRITE_STRUCTURED_BUFFER, 2);
    srcViewProjIndices = builderAdd(Range::FORMATTED_BUFFER, 3);
    // Binding 4 and index 3 here, against binding 13 and index 12 in RSPProcessBufferSet.
    rspViewportVector = builderAdd(Range::STRUCTURED_BUFFER, 4);
    builderEnd();
    builderCreate(device);
}

TemporaryTargetDescriptorSet::TemporaryTargetDescriptorSet(RenderDevice* device) {
    builderBegin();
    gColor = builderAdd(Range::TEXTURE, 1);
    gDepth = builderAdd(Range::TEXTURE, 2);
    gBoolean = builderAdd(Range::TEXTURE, 3);
    builderEnd();
    builderCreate(device);
}

// Bindings start at 0 for these three outputs, whereas TemporaryTargetDescriptorSet starts its
// inputs at 1.
TemporaryTargetImageSet::TemporaryTargetImageSet(RenderDevice* device) {
    builderBegin();
    gOutputChangeColor = builderAdd(Range::READ_WRITE_TEXTURE, 0);
    gOutputChangeDepth = builderAdd(Range::READ_WRITE_TEXTURE, 1);
    gOutputChangeBoolean = builderAdd(Range::READ_WRITE_TEXTURE, 2);
    builderEnd();
    builderCreate(device);
}

TileCopyDescriptorSet::TileCopyDescriptorSet(RenderDevice* device) {
    builderBegin();
    gInput = builderAdd(Range::TEXTURE, 1);
    builderEnd();
    builderCreate(device);
}

VideoInterfaceDescriptorSet::VideoInterfaceDescriptorSet(const RenderSampler* sampler, RenderDevice* device) {
    builderBegin();
    gInput = builderAdd(Range::TEXTURE, 1);
    // Passing the address of the parameter is fine, because the builder copies the pointer into
    // its own list. The sampler object itself is not copied and must live as long as the
    // description is used.
    gSampler = addImmutableSampler(2, &sampler, 1);
    builderEnd();
    builderCreate(device);
}

}  // namespace glimra
