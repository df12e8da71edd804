// Workloads and framebuffer pairs.
#include "render/core/workload.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace dravix {

// Collects a frame's vertices, transforms and draw calls in growable arrays, groups the calls by
// the images they draw to, and sends the arrays to the GPU in increments. Storage is reused
// between frames: fbPairCount and projectionCount mark what is live, and an entry is wiped when it
// is taken again. An upload has three steps in fixed order: updateUploadRanges sets the ends,
// uploadDrawData submits [start, end), and resetUploadRanges moves the starts up.
void DrawData::clear() {
    // The fold clears each vector passed in, whatever its element type. A vector added to DrawData
    // must be listed here too, or its elements carry over into the next frame.
    auto clearAll = [](auto&... v) { (v.clear(), ...); };
    clearAll(posFloats, velFloats, tcFloats, tcVelFloats, colBytes, viewProjIndices, worldIndices, fogIndices,
             lightIndices, lightCounts, lookAtIndices, faceIndices, modifyPosUints, worldPosFloats, screenPosFloats,
             rdpParams, extraParams, shaderKeys, viewTransforms, projTransforms, viewProjTransforms,
             interpViewTransforms, interpProjTransforms, interpViewProjTransforms, prevViewTransforms,
             prevProjTransforms, prevViewProjTransforms, worldTransforms, prevWorldTransforms,
             invTransposeWorldTransforms, interpWorldTransforms, rdpTiles, interpRdpTiles, gpuTiles, callTiles,
             rspViewports, viewportCorners, transformWords, rspFogs, rspLights, rspLookAts, interpLookAts,
             loadOperations, rawPosFloats, rawTcFloats, rawColFloats, groupRecords, worldGroupIndices,
             viewGroupIndices, worldSegmentedAddresses, worldPhysicalAddresses, worldFirstVertices);
    // Index 0 refers to the identity from the start, so these four arrays each need one entry
    // before real transforms are appended.
    const float4x4 identity = float4x4::identity();
    viewTransforms.push_back(identity);
    projTransforms.push_back(identity);
    viewProjTransforms.push_back(identity);
    worldTransforms.push_back(identity);
    RSPViewport viewport;
    viewport.scale[0] = viewport.scale[1] = viewport.scale[2] = 1.0f;
    rspViewports.push_back(viewport);
    viewportCorners.insert(viewportCorners.end(), {1, 1, -1, -1});
    transformWords.push_back(0);
    groupRecords.push_back(TransformGroup{});
    worldGroupIndices.push_back(0);
    viewGroupIndices.push_back(0);
    worldSegmentedAddresses.push_back(0);
    worldPhysicalAddresses.push_back(0);
    worldFirstVertices.push_back(0);
}

void FramebufferPair::reset() {
    colorAddress = 0;
    colorFmt = colorSiz = 0;
    colorWidth = 0;
    colorNeedsSync = 0;
    depthAddress = 0;
    depthNeedsSync = 0;
    flags = 0;
    stateMarks[0] = stateMarks[1] = 0;
    // The projections vector keeps its size and old contents; addProjection clears an entry before
    // it is used again.
    projectionCount = 0;
    drawCallCount = 0;
    depthCompare = depthUpdate = syncNeeded = 0;
    // Starts at 1 because addDrawCall can only lower it, while the depth flags start at 0 and can
    // only rise there.
    fillRectsOnly = 1;
    fbErasures.clear();
    startFbOperations.clear();
    endFbOperations.clear();
    for (uint32_t& c : ditherCounts) c = 0;
    scissorRect.reset();
    drawRect.reset();
    depthRect.reset();
    flushReason = 0;
}

uint32_t FramebufferPair::addProjection(uint32_t transformIndex, uint32_t type) {
    ++projectionCount;
    // Doubling the needed size limits reallocation: the third projection grows the vector to 6.
    // Growth moves the elements, so a reference from lastProjection() must not be kept across this
    // call.
    if (projections.size() < projectionCount) projections.resize(static_cast<size_t>(projectionCount) * 2);
    Projection& p = projections[projectionCount - 1];
    p.clear();
    p.type = type;
    p.transformIndex = transformIndex;
    return projectionCount - 1;
}

void FramebufferPair::addDrawCall(const DrawCall& call) {
    if (projectionCount == 0) addProjection(0, Rectangle);
    Projection& p = projections[projectionCount - 1];
    p.addDrawCall(call);
    if (call.otherModeL & 0x10) depthCompare = 1;
    if (call.otherModeL & 0x20) depthUpdate = 1;
    const uint32_t cycleType = (call.otherModeH >> 20) & 3;
    // One call outside a Rectangle projection, or with a cycle type other than 3, clears the flag
    // for the whole pair.
    if (!(p.type == Rectangle && cycleType == 3)) fillRectsOnly = 0;
    ++drawCallCount;
    ++ditherCounts[(call.otherModeH >> 6) & 3];
}

bool FramebufferPair::isLastProjection(uint32_t transformIndex, uint32_t type) const {
    if (projectionCount == 0) return false;
    const Projection& p = projections[projectionCount - 1];
    return p.transformIndex == transformIndex && p.type == type;
}

// Answers false only when the pair's single draw call sits in a Rectangle projection and a tested
// cycle holds 3, 2 and 1 in its mode bits. WorkloadQueue::findDisplayedPair leaves such a pair out
// of the displayed candidates.
bool FramebufferPair::scanRectangles() const {
    if (drawCallCount != 1) return true;
    for (uint32_t i = 0; i < projectionCount; ++i) {
        const Projection& p = projections[i];
        if (p.drawCallCount == 0 || p.type != Rectangle) continue;
        const uint32_t L = p.drawCalls[0].otherModeL, H = p.drawCalls[0].otherModeH;
        const uint32_t cycleType = (H >> 20) & 3;
        const int cycles = cycleType == 1 ? 2 : (cycleType == 0 ? 1 : 0);
        // Without bit 14 the last cycle is left out. Cycle types 2 and 3 give 0 or -1 here, so the
        // loop does not run and the answer stays true.
        const int tested = (L & (1u << 14)) ? cycles : cycles - 1;
        for (int c = 0; c < tested; ++c) {
            // The first cycle uses the two-bit fields at 26, 22 and 18, the second those at 24, 20
            // and 16. With one cycle, an otherModeL of 0x0C844000 has bit 14 set and holds 3, 2,
            // 1, so it matches.
            const bool match = c == 0 ? (((L >> 26) & 3) == 3 && ((L >> 22) & 3) == 2 && ((L >> 18) & 3) == 1)
                                      : (((L >> 24) & 3) == 3 && ((L >> 20) & 3) == 2 && ((L >> 16) & 3) == 1);
            if (match) return false;
        }
    }
    return true;
}

Workload::Workload() {
    fbPairs.resize(1);
    clearDrawData();
}

void Workload::reset(uint64_t newId) {
    clearDrawData();
    // Set afterwards because clearDrawData zeroes the id.
    id = newId;
}

// Readies the workload for another frame while keeping its allocations. viSize, presentWaitId,
// fixedWeight, fixedWeightActive, debugLimits, camera and fullSyncParams are not touched, so they
// hold their old values until written again.
void Workload::clearDrawData() {
    ditherNoiseStrength = 1.0f;
    id = 0;
    fbPairCount = submittedPairCount = drawCallCount = 0;
    gameRate = 0;
    workloadId = 0;
    testZIndexCount = 0;
    warnings.clear();
    s2dCommands.clear();
    sceneLights.clear();
    sceneLightsAdded = 0;
    groupIdMap.clear();
    staticTransforms.clear();
    matrixAddressMap.clear();
    ramCopies.clear();
    targetPool.releaseAll();
    for (int i = 0; i < 6; ++i) outputBuffers[size_t(i)].offset = 0;
    if (fbPairs.empty()) fbPairs.resize(1);
    // currentFramebufferPair() returns pair 0 while the count is 0, so it must exist and be reset.
    // Later pairs are reset when addFramebufferPair takes them.
    fbPairs[0].reset();
    drawData.clear();
    // Back to [0, 0), so the first elements that clear() pushed count as new and are uploaded
    // again.
    drawRanges.fill(UploadRange{});
}

bool Workload::addFramebufferPair(uint32_t colorAddress, uint8_t colorFmt, uint8_t colorSiz, uint16_t colorWidth,
                                  uint32_t depthAddress) {
    bool added = false;
    // A current pair without draw calls or framebuffer operations is reused: two image changes in
    // a row leave one pair, and the second call returns false. isEmpty does not look at
    // projections, so the reset drops those as well.
    if (fbPairCount == 0 || !fbPairs[fbPairCount - 1].isEmpty()) {
        ++fbPairCount;
        if (fbPairs.size() < fbPairCount) fbPairs.resize(static_cast<size_t>(fbPairCount) * 2);
        added = true;
    }
    FramebufferPair& p = fbPairs[fbPairCount - 1];
    p.reset();
    p.colorAddress = colorAddress;
    p.colorFmt = colorFmt;
    p.colorSiz = colorSiz;
    p.colorWidth = colorWidth;
    p.depthAddress = depthAddress;
    return added;
}

namespace {
// Element counts of the uploaded vectors in range order.
template <typename F>
void forEachUploadedVector(DrawData& d, F&& f) {
    // Sizes are in elements, not bytes. Each number is an index into drawRanges and must match the
    // one uploadDrawData uses for the same vector.
    f(0, d.posFloats.size());
    f(1, d.velFloats.size());
    f(2, d.tcFloats.size());
    f(3, d.tcVelFloats.size());
    f(4, d.colBytes.size());
    f(5, d.viewProjIndices.size());
    f(6, d.worldIndices.size());
    f(7, d.fogIndices.size());
    f(8, d.lightIndices.size());
    f(9, d.lightCounts.size());
    f(10, d.lookAtIndices.size());
    f(11, d.faceIndices.size());
    f(12, d.modifyPosUints.size());
    f(13, d.rdpParams.size());
    f(14, d.extraParams.size());
    f(15, d.shaderKeys.size());
    f(16, d.viewProjTransforms.size());
    f(17, d.worldTransforms.size());
    f(18, d.rdpTiles.size());
    f(19, d.gpuTiles.size());
    f(20, d.callTiles.size());
    f(21, d.rspViewports.size());
    f(22, d.rspFogs.size());
    f(23, d.rspLights.size());
    f(24, d.rspLookAts.size());
    f(25, d.loadOperations.size());
    f(26, d.rawPosFloats.size());
    f(27, d.rawTcFloats.size());
    f(28, d.rawColFloats.size());
}
}  // namespace

void Workload::updateUploadRanges() {
    // Only the end moves: a range at [1, 1) becomes [1, 4) after three appends.
    forEachUploadedVector(drawData, [&](int i, size_t n) { drawRanges[i].end = n; });
}

void Workload::resetUploadRanges() {
    // Counts everything up to end as sent, so running this before uploadDrawData would leave
    // nothing to submit.
    for (UploadRange& r : drawRanges) r.start = r.end;
}

namespace {

// The result holds raw pointers to the vector's data and to the target buffer, so the vector must
// not grow before the uploader has read it.
template <typename T>
BufferUpload uploadOf(const std::vector<T>& values, const UploadRange& range, glimra::RenderBufferFlags flags,
                      std::vector<glimra::RenderFormat> formats, DrawBuffer& target) {
    return BufferUpload{values.data(), range.start, range.end, sizeof(T), flags, std::move(formats), &target};
}

}  // namespace

void Workload::uploadDrawData(CommandListContext* context, BufferUploader& uploader) {
    using glimra::RenderFormat;
    namespace Flag = glimra::RenderBufferFlag;
    const glimra::RenderBufferFlags storageFormatted = Flag::STORAGE | Flag::FORMATTED;
    const glimra::RenderBufferFlags indexFlags =
        Flag::INDEX | Flag::STORAGE |
        (context->device->getCapabilities().raytracing ? Flag::ACCELERATION_STRUCTURE_INPUT : Flag::NONE);
    DrawData& d = drawData;
    const auto& r = drawRanges;
    auto& b = drawBuffers;
    // Range and buffer numbers part after 13: shaderKeys uses range 15 and buffer 16, rdpTiles 18
    // and 17. Ranges 14, 16, 17, 19, 20 and 25 are tracked but not submitted here.
    std::vector<BufferUpload> uploads = {
        uploadOf(d.posFloats, r[0], Flag::FORMATTED, {RenderFormat::R32_FLOAT}, b[0]),
        uploadOf(d.velFloats, r[1], Flag::FORMATTED, {RenderFormat::R32_FLOAT}, b[1]),
        uploadOf(d.tcFloats, r[2], Flag::FORMATTED, {RenderFormat::R32_FLOAT}, b[2]),
        uploadOf(d.tcVelFloats, r[3], Flag::FORMATTED, {RenderFormat::R32_FLOAT}, b[3]),
        uploadOf(d.colBytes, r[4], storageFormatted, {RenderFormat::R8_UINT, RenderFormat::R8_SINT}, b[4]),
        uploadOf(d.viewProjIndices, r[5], storageFormatted, {RenderFormat::R16_UINT}, b[5]),
        uploadOf(d.worldIndices, r[6], storageFormatted, {RenderFormat::R16_UINT}, b[6]),
        uploadOf(d.fogIndices, r[7], storageFormatted, {RenderFormat::R16_UINT}, b[7]),
        uploadOf(d.lightIndices, r[8], storageFormatted, {RenderFormat::R16_UINT}, b[8]),
        uploadOf(d.lightCounts, r[9], storageFormatted, {RenderFormat::R8_UINT}, b[9]),
        uploadOf(d.lookAtIndices, r[10], storageFormatted, {RenderFormat::R16_UINT}, b[10]),
        uploadOf(d.faceIndices, r[11], indexFlags, {}, b[11]),
        uploadOf(d.modifyPosUints, r[12], Flag::FORMATTED, {RenderFormat::R32_UINT}, b[12]),
        uploadOf(d.rdpParams, r[13], Flag::STORAGE, {}, b[13]),
        uploadOf(d.shaderKeys, r[15], Flag::STORAGE, {}, b[16]),
        uploadOf(d.rdpTiles, r[18], Flag::STORAGE, {}, b[17]),
        uploadOf(d.rspViewports, r[21], Flag::STORAGE, {}, b[19]),
        uploadOf(d.rspFogs, r[22], Flag::STORAGE, {}, b[20]),
        uploadOf(d.rspLights, r[23], Flag::STORAGE, {}, b[21]),
        uploadOf(d.rspLookAts, r[24], Flag::STORAGE, {}, b[22]),
        uploadOf(d.rawPosFloats, r[26], Flag::VERTEX, {}, b[27]),
        uploadOf(d.rawTcFloats, r[27], Flag::VERTEX, {}, b[28]),
        uploadOf(d.rawColFloats, r[28], Flag::VERTEX, {}, b[29]),
    };
    uploader.submit(context, uploads);
}

void Workload::ensureGPUBuffers(glimra::RenderDevice* device) {
    namespace Flag = glimra::RenderBufferFlag;
    const uint64_t n = drawData.worldIndices.size();
    const uint64_t perVertex[6] = {16, 8, 16, 16, 16, 16};
    const glimra::RenderBufferFlags flags[7] = {
        Flag::VERTEX, Flag::VERTEX, Flag::VERTEX,
        device->getCapabilities().raytracing ? Flag::ACCELERATION_STRUCTURE_INPUT : Flag::NONE,
        Flag::NONE, Flag::NONE, Flag::INDEX};
    for (int i = 0; i < kOutputBufferCount; ++i) {
        const uint64_t request = i < 6 ? n * perVertex[i] : uint64_t(4) * testZIndexCount;
        OutputBuffer& out = outputBuffers[size_t(i)];
        if (out.buffer && out.capacity >= request) continue;
        glimra::RenderBufferDesc desc;
        // Half as much again, rounded up to 256 bytes: 1000 vertices at 16 bytes ask for 16000 and
        // get 24064.
        desc.size = (request * 3 / 2 + 255) & ~uint64_t(255);
        // A request of 0 also rounds to 0, so an empty frame is given a minimal buffer.
        if (desc.size == 0) desc.size = 256;
        desc.heapType = glimra::RenderHeapType::DEFAULT;
        desc.flags = flags[i] | Flag::STORAGE | Flag::UNORDERED_ACCESS;
        // The assignment destroys the old buffer, so its contents are lost and no GPU work may
        // still be using it.
        out.buffer = device->createBuffer(desc);
        out.capacity = desc.size;
        out.offset = 0;
    }
}

std::string formatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass consumes its argument list, so it gets a copy and the writing pass keeps
    // the original.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

void fatalDrawDataGrowth(const char* what) {
    std::fprintf(stderr, "{\"event\":\"dravix_fatal\",\"reason\":\"draw_data_growth\",\"detail\":\"%s\"}\n", what);
    // _Exit runs no destructors or exit handlers and need not flush streams, so the line is pushed
    // out first.
    std::fflush(stderr);
    std::_Exit(70);
}

}  // namespace dravix
