// Frame-to-frame matching: which projections, world transforms, tiles and look-at vectors of a
// new workload continue those of the workload before it. Runs on the workload thread once per
// workload while frames are interpolated; the records it fills drive the in-between frames.
#pragma once

#include <array>
#include <cfloat>
#include <cstdint>
#include <vector>

#include "render/core/transform_interpolation.h"
#include "render/core/scene_description.h"

namespace dravix {

class BufferUploader;
class CommandListContext;
struct Workload;

using WorkloadRing = std::array<Workload, 4>;

struct ProjectionRef {
    uint32_t workloadIndex = 0;
    uint32_t fbPairIndex = 0;
    uint32_t projectionIndex = 0;
};

struct WorkloadMatch {
    std::vector<TransformInterpolation> projectionRecords;
    std::vector<TransformInterpolation> worldRecords;
    std::vector<TileInterpolation> tileRecords;
    std::vector<LookAtInterpolation> lookAtRecords;
    std::vector<bool> usedPrevWorld;
    std::vector<bool> usedPrevTiles;
    std::vector<bool> usedPrevLookAts;
    uint32_t prevWorkloadIndex = 0;
    bool valid = false;
};

struct MatchCandidate {
    uint32_t currentIndex = 0;
    uint32_t previousIndex = 0;
    float score = 0.0f;
};

struct TransformScore {
    float distance = FLT_MAX;
    float rotationError = FLT_MAX;
    float screenDistance = FLT_MAX;
    bool valid = false;
};

// The render state and transform groups of a draw call, hashed to meet its counterpart.
struct DrawCallMatchKey {
    uint32_t combineL = 0;
    uint32_t combineH = 0;
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    uint32_t triangleCount = 0;
    uint32_t groupIdHash = 0;
};
static_assert(sizeof(DrawCallMatchKey) == 28);

struct MatchResult {
    bool uploadedVelocities = false;
    bool tilesChanged = false;
    bool lookAtsChanged = false;
};

class TransformMatcher {
public:
    SceneDescription scene;
    std::vector<WorkloadMatch> workloadMatches;  // four after setup, by ring slot
    std::vector<std::vector<ProjectionRef>> perspectiveGroups;
    std::vector<std::vector<ProjectionRef>> orthographicGroups;
    std::vector<uint32_t> workloadIndices;
    bool matched = false;

    // Groups the projections of the given ring slots; appends each workload's scene lights to its
    // perspective projections once.
    void setup(WorkloadRing& workloads, const uint32_t* slots, uint32_t count);
    // Matches against `previous` (the matcher of the workload before); velocity vectors that
    // changed are uploaded with `context` on `uploader` (nothing is uploaded without either).
    MatchResult match(CommandListContext* context, WorkloadRing& workloads, const TransformMatcher& previous,
                      BufferUploader* uploader);
    bool usesDebuggerCamera(const WorkloadRing& workloads) const;
};

// Scores how well world transform `currentWorld` continues `previousWorld` (smaller is closer);
// not valid when exactly one of them mirrors.
TransformScore transformMatchScore(const float4x4& currentWorld, const float4x4& currentViewProj,
                                   const float4x4& previousWorld, const float4x4& previousViewProj,
                                   const TransformInterpolation* previousRecord);

}  // namespace dravix
