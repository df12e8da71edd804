// Frames between two game frames: the camera matrices, world transforms, tile coordinates and
// look-at vectors a workload is drawn with are replaced by values between the previous and the
// current frame, computed from the records of the latest match into the workload's interpolated
// draw-data vectors and uploaded over the GPU copies of their sources. Four independent groups
// (projections, world transforms, tiles, look-ats), each with its own uploader; every drawn frame
// recomputes them, so drawing one workload at rising weights is exact for each weight.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/core/command_list_context.h"

namespace dravix {

class TransformMatcher;
class WorkloadQueue;
struct DrawData;
struct FramebufferPair;
struct Projection;
struct ProjectionRef;
struct WorkloadMatch;

// One group's uploader (its own "Dravix Buffer" thread) and the uploads it was last given.
struct InterpolationUploads {
    std::unique_ptr<BufferUploader> uploader;
    std::vector<BufferUpload> uploads;
};

// What one drawn frame interpolates with. Weights: 0 is the previous frame, 1 the current one.
struct InterpolationContext {
    CommandListContext* context = nullptr;  // "Workload Graphics"
    WorkloadQueue* queue = nullptr;
    TransformMatcher* current = nullptr;
    TransformMatcher* previous = nullptr;  // none: nothing is matched
    float currentWeight = 1.0f;            // the frame being drawn
    float previousWeight = 0.0f;           // the frame drawn before it (motion data)
    float aspectScale = 1.0f;              // target aspect over the VI aspect
};

// The match record of a ring slot when the latest match prepared it against a previous matcher.
const WorkloadMatch* validMatch(const InterpolationContext& c, uint32_t slot);

// The horizontal factor of a projection's matrix: 1 / aspectScale where the camera is narrowed for
// a wider target (the group's ASPECT setting, the automatic full-width test, split-screen halves),
// else 1.
float projectionAspectFactor(const DrawData& d, const FramebufferPair& pair, const Projection& e, float aspectScale);

// Each upload function hands its group's list to the group's uploader; true when it submitted.
void interpolateProjections(const InterpolationContext& c);
void interpolateProjectionGroup(const InterpolationContext& c, const std::vector<ProjectionRef>& group,
                                uint32_t groupIndex);
bool uploadProjections(const InterpolationContext& c);
void interpolateWorldTransforms(const InterpolationContext& c);
bool uploadWorldTransforms(const InterpolationContext& c);
void interpolateTiles(const InterpolationContext& c);
bool uploadTiles(const InterpolationContext& c);
void interpolateLookAts(const InterpolationContext& c);
bool uploadLookAts(const InterpolationContext& c);

}  // namespace dravix
