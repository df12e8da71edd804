// One captured frame: the draw data the display-list emulation produced between two full syncs,
// its framebuffer pairs with their projections and draw calls, and the upload bookkeeping.
// GPU buffers are added by the renderer core's rendering side.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/hlsl_math.h"
#include "render/core/command_list_context.h"
#include "render/core/debugger_camera.h"
#include "render/core/framebuffer_manager.h"
#include "render/dlist/records/draw_call.h"
#include "render/dlist/records/fixed_rect.h"
#include "render/dlist/records/projection.h"
#include "render/dlist/records/rsp_records.h"

namespace dravix {

using hlsl::float4;
using hlsl::float4x4;

// GPU record of one draw-call tile, filled while the workload is rendered.
struct GPUTile {
    uint32_t words[13] = {};
};
static_assert(sizeof(GPUTile) == 52);

struct DrawData {
    std::vector<float> posFloats;
    std::vector<float> velFloats;
    std::vector<float> tcFloats;
    std::vector<float> tcVelFloats;
    std::vector<uint8_t> colBytes;
    std::vector<uint16_t> viewProjIndices;
    std::vector<uint16_t> worldIndices;
    std::vector<uint16_t> fogIndices;
    std::vector<uint16_t> lightIndices;
    std::vector<uint8_t> lightCounts;
    std::vector<uint16_t> lookAtIndices;
    std::vector<uint32_t> faceIndices;
    std::vector<uint32_t> modifyPosUints;
    std::vector<float4> worldPosFloats;
    std::vector<float4> screenPosFloats;
    std::vector<RDPParams> rdpParams;
    std::vector<DrawCallMaterial> extraParams;
    std::vector<ShaderKey> shaderKeys;
    std::vector<float4x4> viewTransforms;
    std::vector<float4x4> projTransforms;
    std::vector<float4x4> viewProjTransforms;
    std::vector<float4x4> interpViewTransforms;
    std::vector<float4x4> interpProjTransforms;
    std::vector<float4x4> interpViewProjTransforms;
    std::vector<float4x4> prevViewTransforms;
    std::vector<float4x4> prevProjTransforms;
    std::vector<float4x4> prevViewProjTransforms;
    std::vector<float4x4> worldTransforms;
    std::vector<float4x4> prevWorldTransforms;
    std::vector<float4x4> invTransposeWorldTransforms;
    std::vector<float4x4> interpWorldTransforms;
    std::vector<RDPTile> rdpTiles;
    std::vector<RDPTile> interpRdpTiles;
    std::vector<GPUTile> gpuTiles;
    std::vector<DrawCallTile> callTiles;
    std::vector<RSPViewport> rspViewports;
    std::vector<int16_t> viewportCorners;
    std::vector<uint16_t> transformWords;
    std::vector<RSPFog> rspFogs;
    std::vector<RSPLight> rspLights;
    std::vector<RSPLookAt> rspLookAts;
    std::vector<RSPLookAt> interpLookAts;
    std::vector<LoadOperation> loadOperations;
    std::vector<float> rawPosFloats;
    std::vector<float> rawTcFloats;
    std::vector<float> rawColFloats;
    std::vector<TransformGroup> groupRecords;
    std::vector<uint32_t> worldGroupIndices;
    std::vector<uint32_t> viewGroupIndices;
    std::vector<uint32_t> worldSegmentedAddresses;
    std::vector<uint32_t> worldPhysicalAddresses;
    std::vector<uint32_t> worldFirstVertices;

    // Empties every vector (keeping capacity) and pushes the first elements that keep index 0 valid.
    void clear();
    // Vertices loaded into this frame.
    size_t vertexCount() const { return worldIndices.size(); }
};

// Elements [start, end) of a vector that have not been uploaded yet.
struct UploadRange {
    uint64_t start = 0;
    uint64_t end = 0;
};

inline constexpr int kUploadRangeCount = 29;
inline constexpr int kDrawBufferCount = 30;
inline constexpr int kOutputBufferCount = 7;

// A buffer the GPU vertex passes write: 0 screen positions, 1 texture coordinates, 2 colours,
// 3-5 world positions, normals and velocities, 6 the vertex-test indices.
struct OutputBuffer {
    std::unique_ptr<glimra::RenderBuffer> buffer;
    uint64_t capacity = 0;
    uint64_t offset = 0;
};


struct FramebufferPair {
    uint32_t colorAddress = 0;
    uint8_t colorFmt = 0;
    uint8_t colorSiz = 0;
    uint16_t colorWidth = 0;
    uint8_t colorNeedsSync = 0;
    uint32_t depthAddress = 0;
    uint8_t depthNeedsSync = 0;
    uint32_t flags = 0;
    uint64_t stateMarks[2] = {};
    std::vector<Projection> projections;
    uint32_t projectionCount = 0;
    int32_t drawCallCount = 0;
    uint8_t depthCompare = 0;
    uint8_t depthUpdate = 0;
    uint8_t syncNeeded = 0;
    uint8_t fillRectsOnly = 1;
    std::vector<uint32_t> fbErasures;
    std::vector<FramebufferOperation> startFbOperations;
    std::vector<FramebufferOperation> endFbOperations;
    uint32_t ditherCounts[4] = {};
    FixedRect scissorRect;
    FixedRect drawRect;
    FixedRect depthRect;
    uint32_t flushReason = 0;

    void reset();
    bool isEmpty() const { return drawCallCount == 0 && startFbOperations.empty() && endFbOperations.empty(); }
    uint32_t addProjection(uint32_t transformIndex, uint32_t type);
    void addDrawCall(const DrawCall& call);
    bool isLastProjection(uint32_t transformIndex, uint32_t type) const;
    bool scanRectangles() const;
    Projection& lastProjection() { return projections[projectionCount - 1]; }
};

struct WorkloadWarning {
    uint32_t kind = 0;
    std::string message;
    uint32_t index[3] = {};
};

struct S2DCommand {
    uint32_t framebufferPairIndex = 0;
    uint32_t projectionIndex = 0;
    uint32_t drawCallIndex = 0;
    uint32_t drawCallCount = 0;
    uint64_t textureHash = 0;
};

struct Workload {
    Workload();

    uint64_t id = 0;
    DrawData drawData;
    std::array<UploadRange, kUploadRangeCount> drawRanges{};
    std::vector<FramebufferPair> fbPairs;
    std::vector<WorkloadWarning> warnings;
    std::vector<S2DCommand> s2dCommands;
    std::vector<SceneLight> sceneLights;
    uint32_t fbPairCount = 0;
    uint32_t submittedPairCount = 0;
    uint32_t drawCallCount = 0;
    RamCopyStore ramCopies;
    TemporaryTargetPool targetPool;
    uint32_t gameRate = 0;
    uint32_t viSize[4] = {};
    RenderLimits debugLimits;
    float fixedWeight = 1.0f;
    DebuggerCamera camera;
    std::multimap<uint32_t, uint32_t> groupIdMap;
    std::multimap<uint32_t, uint32_t> matrixAddressMap;
    std::vector<uint32_t> staticTransforms;
    uint8_t sceneLightsAdded = 0;  // the scene lights went to the perspective projections
    uint64_t workloadId = 0;
    uint64_t presentWaitId = 0;
    uint8_t fixedWeightActive = 0;
    uint32_t testZIndexCount = 0;
    float ditherNoiseStrength = 1.0f;
    float fullSyncParams[4] = {};

    void reset(uint64_t newId);
    void clearDrawData();
    bool addFramebufferPair(uint32_t colorAddress, uint8_t colorFmt, uint8_t colorSiz, uint16_t colorWidth,
                            uint32_t depthAddress);
    uint32_t currentFramebufferPairIndex() const { return fbPairCount == 0 ? 0 : fbPairCount - 1; }
    FramebufferPair& currentFramebufferPair() { return fbPairs[currentFramebufferPairIndex()]; }
    void updateUploadRanges();
    void resetUploadRanges();
    // Hands what was appended since the last upload to `uploader` (its GPU copies are recorded
    // later by whoever executes them).
    void uploadDrawData(CommandListContext* context, BufferUploader& uploader);
    void ensureGPUBuffers(glimra::RenderDevice* device);

    std::array<DrawBuffer, kDrawBufferCount> drawBuffers;
    std::array<OutputBuffer, kOutputBufferCount> outputBuffers;
};

// printf-style formatting into a new string.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A draw-data vector that cannot grow ends the process with one fatal line (exit 70).
[[noreturn]] void fatalDrawDataGrowth(const char* what);

}  // namespace dravix
