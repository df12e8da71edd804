/*
 * Finds the draw calls under a screen point by walking framebuffer pairs, projections and calls in
 * drawing order. A rectangle is tested by its bounds, any other call triangle by triangle until
 * one covers the point, and each hit carries a depth that a stable sort then orders. The result is
 * a list of index triples rather than pointers, so callIndicesExist can check a kept triple
 * against a workload before it is used.
 */
#include "render/inspector/draw_call_picking.h"

#include <algorithm>
#include <cmath>

#include "render/core/workload.h"

namespace dravix {
namespace {

struct Hit {
    CallIndices call;
    float depth;
};

struct Vertex {
    float x, y, z;
};

// Depth of the point inside the triangle, or nothing (a zero-area triangle never hits: the
// comparisons fail on its infinite or undefined quotients).
bool triangleDepth(const Vertex& q0, const Vertex& q1, const Vertex& q2, float px, float py, float& depth) {
    // Twice the signed area. Dividing by it cancels its sign, so triangles of either winding are
    // hit. For corners (0,0), (4,0), (0,4) and point (1,1), det is 16 and u and v are both 4/16 =
    // 0.25, which is inside.
    const float det = (q1.x - q0.x) * (q2.y - q0.y) - (q2.x - q0.x) * (q1.y - q0.y);
    const float u = ((px - q0.x) * (q2.y - q0.y) - (q2.x - q0.x) * (py - q0.y)) / det;
    const float v = ((q1.x - q0.x) * (py - q0.y) - (px - q0.x) * (q1.y - q0.y)) / det;
    if (!(u >= 0.0f && v >= 0.0f && u + v <= 1.0f)) return false;
    depth = q0.z + u * (q1.z - q0.z) + v * (q2.z - q0.z);
    return depth >= 0.0f && depth <= 1.0f;
}

// The three vertices of a call's triangle t; false when they lie outside the workload's lists.
bool triangleVertices(const DrawData& data, const DrawCall& call, bool usesFaceIndices, uint32_t t, Vertex (&out)[3]) {
    for (uint32_t corner = 0; corner < 3; corner++) {
        // Widened to 64 bits so that large triangle numbers cannot wrap round and pass the bounds
        // checks below.
        const uint64_t slot = uint64_t(t) * 3 + corner;
        if (usesFaceIndices) {
            const uint64_t face = uint64_t(call.faceIndicesStart) + slot;
            if (face >= data.faceIndices.size()) return false;
            const uint32_t vertex = data.faceIndices[face];
            if (vertex >= data.screenPosFloats.size()) return false;
            const hlsl::float4& position = data.screenPosFloats[vertex];
            out[corner] = {position.x, position.y, position.z};
        } else {
            // Raw positions take four floats per vertex, of which three are read: start 2 and slot
            // 1 give first = 12, so the list needs at least 15 floats.
            const uint64_t first = (uint64_t(call.rawVertexStart) + slot) * 4;
            if (first + 3 > data.rawPosFloats.size()) return false;
            out[corner] = {data.rawPosFloats[first], data.rawPosFloats[first + 1], data.rawPosFloats[first + 2]};
        }
    }
    return true;
}

}  // namespace

std::vector<CallIndices> pickDrawCalls(const Workload& workload, float x, float y) {
    std::vector<Hit> hits;
    // Rectangles are compared in quarter pixels: x = 10.3 becomes 41.2 and rounds to 41.
    const int32_t fixedX = int32_t(lroundf(x * 4.0f));
    const int32_t fixedY = int32_t(lroundf(y * 4.0f));
    const float callCount = float(workload.drawCallCount);
    uint32_t drawIndex = 0;
    for (uint32_t i = 0; i < workload.fbPairCount && i < workload.fbPairs.size(); i++) {
        const FramebufferPair& pair = workload.fbPairs[i];
        for (uint32_t j = 0; j < pair.projectionCount && j < pair.projections.size(); j++) {
            const Projection& projection = pair.projections[j];
            // drawIndex counts across pairs and projections; stepping it in the loop header keeps
            // the continue below from skipping a number.
            for (uint32_t k = 0; k < projection.drawCallCount && k < projection.drawCalls.size(); k++, drawIndex++) {
                const DrawCall& call = projection.drawCalls[k];
                const CallIndices indices{int32_t(i), int32_t(j), int32_t(k)};
                if (projection.type == Rectangle) {
                    if (call.rect.contains(fixedX, fixedY)) {
                        // Maps drawing order onto a depth: with a drawCallCount of 4, the first
                        // call gets 1.0 and the fourth 0.25, so later ones sort nearer.
                        hits.push_back({indices, 1.0f - float(drawIndex) / callCount});
                    }
                    continue;
                }
                const bool usesFaceIndices = projection.type == Perspective || projection.type == Orthographic;
                for (uint32_t t = 0; t < call.triangleCount; t++) {
                    Vertex q[3];
                    float depth;
                    if (!triangleVertices(workload.drawData, call, usesFaceIndices, t, q)) break;
                    if (triangleDepth(q[0], q[1], q[2], x, y, depth)) {
                        hits.push_back({indices, depth});
                        break;
                    }
                }
            }
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.depth < b.depth; });
    std::vector<CallIndices> calls;
    for (const Hit& hit : hits) {
        if (std::find(calls.begin(), calls.end(), hit.call) == calls.end()) calls.push_back(hit.call);
    }
    return calls;
}

bool takePickedCalls(std::vector<CallIndices>& popupCalls, std::vector<CallIndices> picked) {
    if (picked.empty()) return false;
    popupCalls = std::move(picked);
    return true;
}

// Bounds each level by both its count and its vector's size. The default triple of -1 names no
// call and fails at once.
bool callIndicesExist(const Workload& workload, const CallIndices& indices) {
    if (indices.pair < 0 || indices.projection < 0 || indices.call < 0) return false;
    if (uint32_t(indices.pair) >= workload.fbPairCount || size_t(indices.pair) >= workload.fbPairs.size()) {
        return false;
    }
    const FramebufferPair& pair = workload.fbPairs[size_t(indices.pair)];
    if (uint32_t(indices.projection) >= pair.projectionCount || size_t(indices.projection) >= pair.projections.size()) {
        return false;
    }
    const Projection& projection = pair.projections[size_t(indices.projection)];
    return uint32_t(indices.call) < projection.drawCallCount && size_t(indices.call) < projection.drawCalls.size();
}

}  // namespace dravix
