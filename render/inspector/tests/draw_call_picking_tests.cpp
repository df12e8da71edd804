// Picking draw calls under a point: triangles by depth through face indices or raw vertices,
// rectangles by drawing order, each call once, and indices checked against a changed workload.
#include <gtest/gtest.h>

#include "render/core/workload.h"
#include "render/inspector/draw_call_picking.h"

namespace dravix {
namespace {

class PickingTest : public ::testing::Test {
protected:
    void SetUp() override {
        workload.fbPairs.resize(1);
        workload.fbPairCount = 1;
    }
    Projection& addProjection(uint32_t type) {
        FramebufferPair& pair = workload.fbPairs[0];
        pair.projections.emplace_back();
        pair.projectionCount = uint32_t(pair.projections.size());
        pair.projections.back().type = type;
        return pair.projections.back();
    }
    // A call of screen-space triangles given as (x, y, z) corners through face indices.
    void addTriangles(Projection& projection, std::initializer_list<std::array<float, 9>> triangles) {
        DrawCall call;
        call.faceIndicesStart = uint32_t(workload.drawData.faceIndices.size());
        for (const auto& t : triangles) {
            for (int corner = 0; corner < 3; corner++) {
                workload.drawData.faceIndices.push_back(uint32_t(workload.drawData.screenPosFloats.size()));
                workload.drawData.screenPosFloats.push_back({t[3 * corner], t[3 * corner + 1], t[3 * corner + 2], 1});
            }
            call.triangleCount++;
        }
        addCall(projection, call);
    }
    void addCall(Projection& projection, const DrawCall& call) {
        projection.drawCalls.push_back(call);
        projection.drawCallCount++;
        workload.drawCallCount++;
    }

    Workload workload;
};

TEST_F(PickingTest, TrianglesAndRectanglesNearestFirstEachOnce) {
    Projection& scene = addProjection(Perspective);
    // Call 0: two overlapping triangles under (5, 5), the first one at depth 0.6.
    addTriangles(scene, {{0, 0, 0.6f, 10, 0, 0.6f, 0, 10, 0.6f}, {0, 0, 0.1f, 20, 0, 0.1f, 0, 20, 0.1f}});
    // Call 1: shares the edge through (5, 5) with call 0's first triangle, at depth 0.3.
    addTriangles(scene, {{10, 0, 0.3f, 10, 10, 0.3f, 0, 10, 0.3f}});
    // Call 2: zero area through the point; call 3: behind the far plane.
    addTriangles(scene, {{0, 0, 0.2f, 10, 10, 0.2f, 5, 5, 0.2f}});
    addTriangles(scene, {{0, 0, 1.5f, 20, 0, 1.5f, 0, 20, 1.5f}});
    Projection& rects = addProjection(Rectangle);
    DrawCall rect;
    rect.rect = FixedRect(0, 0, 20, 20);  // (0, 0) to (5, 5) in pixels, edges included
    addCall(rects, rect);                 // workload-wide index 4 of 6: depth 1 - 4/6
    addCall(rects, rect);                 // index 5: depth 1 - 5/6, the nearest
    EXPECT_EQ(pickDrawCalls(workload, 5.0f, 5.0f),
              (std::vector<CallIndices>{{0, 1, 1}, {0, 0, 1}, {0, 1, 0}, {0, 0, 0}}));
    EXPECT_TRUE(pickDrawCalls(workload, 50.0f, 50.0f).empty());
}

TEST_F(PickingTest, RawTrianglesAndVerticesOutsideTheLists) {
    Projection& raw = addProjection(Triangle);
    DrawCall call;
    call.rawVertexStart = 0;
    call.triangleCount = 1;
    workload.drawData.rawPosFloats = {0, 0, 0.5f, 1, 8, 0, 0.5f, 1, 0, 8, 0.5f, 1};
    addCall(raw, call);
    DrawCall beyond;
    beyond.rawVertexStart = 2;  // its corners run past the vertex list
    beyond.triangleCount = 1;
    addCall(raw, beyond);
    Projection& scene = addProjection(Orthographic);
    DrawCall badFaces;
    badFaces.faceIndicesStart = 0;
    badFaces.triangleCount = 1;
    workload.drawData.faceIndices = {0, 1, 99};
    workload.drawData.screenPosFloats = {{0, 0, 0, 1}, {8, 0, 0, 1}};
    addCall(scene, badFaces);
    EXPECT_EQ(pickDrawCalls(workload, 2.0f, 2.0f), (std::vector<CallIndices>{{0, 0, 0}}));
}

TEST_F(PickingTest, APickReplacesTheListOnlyWhenItHitAndStaleIndicesAreFound) {
    std::vector<CallIndices> popup = {{0, 0, 3}};
    EXPECT_FALSE(takePickedCalls(popup, {}));
    EXPECT_EQ(popup, (std::vector<CallIndices>{{0, 0, 3}}));
    EXPECT_TRUE(takePickedCalls(popup, {{0, 0, 1}}));
    EXPECT_EQ(popup, (std::vector<CallIndices>{{0, 0, 1}}));

    Projection& scene = addProjection(Perspective);
    addCall(scene, DrawCall());
    addCall(scene, DrawCall());
    EXPECT_TRUE(callIndicesExist(workload, {0, 0, 1}));
    scene.drawCallCount = 1;  // a later workload with fewer calls
    EXPECT_FALSE(callIndicesExist(workload, {0, 0, 1}));
    EXPECT_FALSE(callIndicesExist(workload, {0, 1, 0}));
    EXPECT_FALSE(callIndicesExist(workload, {1, 0, 0}));
    EXPECT_FALSE(callIndicesExist(workload, {-1, 0, 0}));
}

}  // namespace
}  // namespace dravix
