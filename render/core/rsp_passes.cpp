/*
 * Records three compute dispatches over the vertex data, with the bindings and barriers they need.
 * A prepare call comes first: it turns the byte offset of an output buffer into a first vertex,
 * takes the remaining world indices as the count, advances the offsets and fills the descriptor
 * sets. The record call then works from those stored constants, so it has to follow the prepare of
 * the same batch. Process and modify share output 0, and modify runs second so that its edits land
 * on computed positions. The world pass uses outputs 3 to 5 and keeps its own constants.
 */
#include "render/core/rsp_passes.h"

#include "render/shaders/shader_library.h"

namespace dravix {

using namespace glimra;

namespace {

// Binds a draw buffer through one of its formatted views (the first unless told otherwise).
void bindFormatted(RenderDescriptorSet* set, uint32_t descriptor, const DrawBuffer& buffer, size_t view = 0) {
    // A draw buffer without a GPU allocation is skipped, which leaves the descriptor as it was. A
    // view index past the end of the list binds the buffer with a null view instead of reading out
    // of bounds.
    if (!buffer.gpuBuffer) return;
    set->setBuffer(descriptor, buffer.gpuBuffer.get(), 0, nullptr,
                   view < buffer.views.size() ? buffer.views[view].get() : nullptr);
}

// The stride is the element size in bytes and has to match the structure the shader reads, for
// example 64 for a 4 x 4 float matrix.
void bindStructured(RenderDescriptorSet* set, uint32_t descriptor, const RenderBuffer* buffer, uint32_t stride) {
    if (buffer == nullptr) return;
    const RenderBufferStructuredView view{stride, 0};
    set->setBuffer(descriptor, buffer, 0, &view);
}

void outputBarrier(RenderCommandList* list, RenderBarrierStages stages, RenderBufferAccess access,
                   std::array<OutputBuffer, kOutputBufferCount>& out, int first, int count) {
    // The array holds three barriers, so count must not exceed 3; a pass that touches more outputs
    // needs a larger array.
    RenderBufferBarrier barriers[3];
    for (int i = 0; i < count; ++i) barriers[i] = {out[size_t(first + i)].buffer.get(), access};
    list->barriers(stages, barriers, uint32_t(count), nullptr, 0);
}

// Rounds up so that a partial group still runs: 64 vertices give 1 group, 65 give 2, and 0 gives
// none.
uint32_t groupsOf(uint32_t n) { return (n + 63) / 64; }

}  // namespace

RSPProcessPass::RSPProcessPass(RenderDevice* device) {
    processSet = std::make_unique<RSPProcessBufferSet>(device);
    modifySet = std::make_unique<RSPProcessDescriptorSet>(device);
}

void RSPProcessPass::prepare(const RSPPassInput& input) {
    auto& out = *input.outputBuffers;
    auto& slots = *input.drawBuffers;
    const uint64_t n = input.drawData->worldIndices.size();
    // Output 0 holds 16 bytes per vertex, so an offset of 1600 means 100 vertices are already
    // done. With 250 world indices the pass then covers 150, starting at vertex 100. When nothing
    // was added the count is 0, and the comparison keeps the unsigned subtraction from wrapping.
    constants.vertexStart = uint32_t(out[0].offset / 16);
    constants.vertexCount = n > constants.vertexStart ? uint32_t(n - constants.vertexStart) : 0;
    constants.prevFrameWeight = input.prevFrameWeight;
    constants.curFrameWeight = input.curFrameWeight;
    // The three offsets advance by the same number of vertices at strides of 16, 8 and 16 bytes.
    // They must stay in step, because the start vertex is derived from output 0 alone. Since they
    // move here and not in record, a second prepare on unchanged data yields a count of 0.
    out[0].offset += uint64_t(constants.vertexCount) * 16;
    out[1].offset += uint64_t(constants.vertexCount) * 8;
    out[2].offset += uint64_t(constants.vertexCount) * 16;
    // One modification takes two 32-bit values, so 10 values make 5 entries. This counts the whole
    // list on every prepare, unlike the vertex count, which covers only what is new.
    modifyCount = uint32_t(input.drawData->modifyPosUints.size() * 4 / 8);

    RenderDescriptorSet* set = processSet->get();
    RSPProcessBufferSet& p = *processSet;
    bindFormatted(set, p.srcPos, slots[0]);
    bindFormatted(set, p.srcVel, slots[1]);
    bindFormatted(set, p.srcTc, slots[2]);
    bindFormatted(set, p.srcTcVel, slots[3]);
    // Colours and normals share one buffer and differ only in the view: view 0 for the colour,
    // view 1 for the normal.
    bindFormatted(set, p.srcCol, slots[4], 0);
    bindFormatted(set, p.srcNorm, slots[4], 1);
    bindFormatted(set, p.srcViewProjIndices, slots[5]);
    bindFormatted(set, p.srcWorldIndices, slots[6]);
    bindFormatted(set, p.srcFogIndices, slots[7]);
    bindFormatted(set, p.srcLightIndices, slots[8]);
    bindFormatted(set, p.srcLightCounts, slots[9]);
    bindFormatted(set, p.srcLookAtIndices, slots[10]);
    bindStructured(set, p.rspViewportVector, slots[19].gpuBuffer.get(), 24);
    bindStructured(set, p.rspFogVector, slots[20].gpuBuffer.get(), 8);
    bindStructured(set, p.rspLightVector, slots[21].gpuBuffer.get(), 48);
    bindStructured(set, p.rspLookAtVector, slots[22].gpuBuffer.get(), 24);
    bindStructured(set, p.viewProjTransforms, slots[24].gpuBuffer.get(), 64);
    bindStructured(set, p.worldTransforms, slots[23].gpuBuffer.get(), 64);
    bindStructured(set, p.dstPos, out[0].buffer.get(), 16);
    bindStructured(set, p.dstTc, out[1].buffer.get(), 8);
    bindStructured(set, p.dstCol, out[2].buffer.get(), 16);
    // The modify set writes the same positions the process set produces, and takes the viewports
    // and their per-vertex indices from the same slots.
    bindFormatted(modifySet->get(), modifySet->srcModifyPos, slots[12]);
    bindStructured(modifySet->get(), modifySet->screenPos, out[0].buffer.get(), 16);
    bindFormatted(modifySet->get(), modifySet->srcViewProjIndices, slots[5]);
    bindStructured(modifySet->get(), modifySet->rspViewportVector, slots[19].gpuBuffer.get(), 24);
}

void RSPProcessPass::record(CommandListContext* context, const ShaderLibrary* library,
                            std::array<OutputBuffer, kOutputBufferCount>& out) {
    RenderCommandList* list = context->commandList.get();
    // An empty batch records neither barriers nor a dispatch. The two halves are tested
    // separately, so modifications still run when no vertices were added.
    if (constants.vertexCount > 0) {
        outputBarrier(list, RenderBarrierStage::COMPUTE, RenderBufferAccessBit::WRITE, out, 0, 3);
        list->setPipeline(library->pipeline(LibraryPipeline::RspProcess));
        list->setComputePipelineLayout(library->rspProcessLayout.get());
        list->setComputePushConstants(0, &constants, 0, sizeof(constants));
        list->setComputeDescriptorSet(processSet->get(), 0);
        list->dispatch(groupsOf(constants.vertexCount), 1, 1);
        // Makes the shader writes visible to the graphics stages, which read the three outputs
        // next.
        outputBarrier(list, RenderBarrierStage::GRAPHICS, RenderBufferAccessBit::READ, out, 0, 3);
    }
    if (modifyCount > 0) {
        // Output 0 may have just been handed to the graphics stages, so it returns to compute
        // write access here. This barrier also orders the edits after the process dispatch.
        outputBarrier(list, RenderBarrierStage::COMPUTE, RenderBufferAccessBit::WRITE, out, 0, 1);
        list->setPipeline(library->pipeline(LibraryPipeline::RspModify));
        list->setComputePipelineLayout(library->rspModifyLayout.get());
        list->setComputePushConstants(0, &modifyCount, 0, sizeof(modifyCount));
        list->setComputeDescriptorSet(modifySet->get(), 0);
        list->dispatch(groupsOf(modifyCount), 1, 1);
        outputBarrier(list, RenderBarrierStage::GRAPHICS, RenderBufferAccessBit::READ, out, 0, 1);
    }
}

RSPWorldPass::RSPWorldPass(RenderDevice* device) { worldSet = std::make_unique<RSPWorldDescriptorSet>(device); }

void RSPWorldPass::prepare(const RSPPassInput& input) {
    auto& out = *input.outputBuffers;
    auto& slots = *input.drawBuffers;
    const uint64_t n = input.drawData->worldIndices.size();
    // The start comes from output 3, independently of the process pass, so the two passes can be
    // at different vertices.
    constants.vertexStart = uint32_t(out[3].offset / 16);
    constants.vertexCount = n > constants.vertexStart ? uint32_t(n - constants.vertexStart) : 0;
    constants.prevFrameWeight = input.prevFrameWeight;
    constants.curFrameWeight = input.curFrameWeight;
    for (int i = 3; i < 6; ++i) out[size_t(i)].offset += uint64_t(constants.vertexCount) * 16;
    RenderDescriptorSet* set = worldSet->get();
    RSPWorldDescriptorSet& w = *worldSet;
    bindFormatted(set, w.srcPos, slots[0]);
    bindFormatted(set, w.srcVel, slots[1]);
    bindFormatted(set, w.srcNorm, slots[4], 1);
    bindFormatted(set, w.srcIndices, slots[6]);
    bindStructured(set, w.worldMats, slots[23].gpuBuffer.get(), 64);
    // The shader gets three matrix arrays with a 64-byte stride: current, inverse transpose and
    // previous world matrices.
    bindStructured(set, w.invTWorldMats, slots[26].gpuBuffer.get(), 64);
    bindStructured(set, w.prevWorldMats, slots[25].gpuBuffer.get(), 64);
    bindStructured(set, w.dstPos, out[3].buffer.get(), 16);
    bindStructured(set, w.dstNorm, out[4].buffer.get(), 16);
    bindStructured(set, w.dstVel, out[5].buffer.get(), 16);
}

void RSPWorldPass::record(CommandListContext* context, const ShaderLibrary* library,
                          std::array<OutputBuffer, kOutputBufferCount>& out) {
    if (constants.vertexCount == 0) return;
    RenderCommandList* list = context->commandList.get();
    outputBarrier(list, RenderBarrierStage::COMPUTE, RenderBufferAccessBit::WRITE, out, 3, 3);
    list->setPipeline(library->pipeline(LibraryPipeline::RspWorld));
    list->setComputePipelineLayout(library->rspWorldLayout.get());
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(worldSet->get(), 0);
    list->dispatch(groupsOf(constants.vertexCount), 1, 1);
    // Unlike the process outputs, these are left readable for compute, so a graphics reader would
    // need another barrier.
    outputBarrier(list, RenderBarrierStage::COMPUTE, RenderBufferAccessBit::READ, out, 3, 3);
}

}  // namespace dravix
