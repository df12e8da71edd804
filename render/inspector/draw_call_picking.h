// Draw-call picking: every draw call of a workload that covers a point of the VI output, nearest
// first, for the inspector's right-click list. Rectangles count by drawing order (the last drawn
// is nearest); triangles by the depth of the first triangle under the point.
#pragma once

#include <cstdint>
#include <vector>

namespace dravix {

struct Workload;

// A draw call's place in a workload: framebuffer pair, projection and call indices.
struct CallIndices {
    int32_t pair = -1;
    int32_t projection = -1;
    int32_t call = -1;

    bool operator==(const CallIndices&) const = default;
};

// The draw calls under the point (x, y in VI output pixels), nearest first, each listed once.
// Triangles whose vertices lie outside the workload's vertex lists are passed over.
std::vector<CallIndices> pickDrawCalls(const Workload& workload, float x, float y);

// Replaces the popup's list with a pick's calls; false (list kept) when nothing was hit.
bool takePickedCalls(std::vector<CallIndices>& popupCalls, std::vector<CallIndices> picked);

// Whether the indices still name a draw call of the workload.
bool callIndicesExist(const Workload& workload, const CallIndices& indices);

}  // namespace dravix
