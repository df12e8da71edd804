// Whole frames through the encoder: pairs, projections, draw calls, face indices, raw vertices
// and the frame's end.
#include <gtest/gtest.h>

#include "render/dlist/tests/dlist_test_kit.h"

namespace dravix {
namespace frame_tests {
namespace {

using namespace testkit;

// With identity matrices the screen positions depend on the viewport alone, which keeps the
// expected values easy to work out.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(Frame, FillRectangleBecomesOnePairWithOneRectangleCall) {
    Harness h;
    h.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(0x300000, 0), enc::setFillColor(0x12345678),
           enc::fillRectangle(0, 0, 1276, 956), enc::endDisplayList()});
    // The list has no full sync, so the pending drawing is flushed by hand and the workload stays
    // the current one.
    h.state->flush();
    Workload& w = h.workload();
    ASSERT_EQ(w.fbPairCount, 1u);
    const FramebufferPair& p = h.pair();
    EXPECT_EQ(p.colorAddress, 0x400000u);
    EXPECT_EQ(p.colorWidth, 320);
    EXPECT_EQ(p.colorSiz, 2);
    ASSERT_EQ(p.projectionCount, 1u);
    EXPECT_EQ(p.projections[0].type, Rectangle);
    ASSERT_EQ(p.projections[0].drawCallCount, 1u);
    const DrawCall& call = p.projections[0].drawCalls[0];
    EXPECT_EQ(call.fillColor, 0x12345678u);
    // Coordinates are quarter pixels: 1276 / 4 = 319 and 956 / 4 = 239. Fill mode includes the
    // last pixel, so each far edge grows by three quarters, to 1279 and 959.
    EXPECT_EQ(call.rect, FixedRect(0, 0, 1279, 959));
    EXPECT_EQ(p.drawRect, FixedRect(0, 0, 1279, 959));
    // Two triangles of three vertices with four floats each make 24; the first vertex is the top
    // left corner in clip space, where y points up.
    EXPECT_EQ(w.drawData.rawPosFloats.size(), 24u);
    EXPECT_EQ(w.drawData.rawPosFloats[0], -1.0f);
    EXPECT_EQ(w.drawData.rawPosFloats[1], 1.0f);
    EXPECT_EQ(w.drawData.rawColFloats.size(), 24u);
}

TEST(Frame, SmoothShadedTriangleRecordsItsProjectionAndVertices) {
    Harness h;
    constexpr uint32_t kMatrix = 0x180000, kViewport = 0x180100, kVertices = 0x181000;
    h.image.putMatrix(kMatrix, kIdentity);
    // Scale and translation are in quarter pixels, so 640 and 480 stand for 160 and 120.
    h.image.putViewport(kViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
    h.image.putVertex(kVertices + 0, 0, 0, 0, 0, 0, 255, 0, 0, 255);
    h.image.putVertex(kVertices + 16, 0, -1, 0, 32, 0, 0, 255, 0, 255);
    h.image.putVertex(kVertices + 32, 1, 0, 0, 0, 32, 0, 0, 255, 255);
    // Matrix flag 0x03 loads the projection and 0x02 the model matrix. Both matrices and the
    // viewport have to come before the vertex command, because vertices are transformed as they
    // are loaded.
    h.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setDepthImage(0x500000), enc::setOtherMode(0, 0),
           enc::setGeometryMode(0x200), enc::matrix(kMatrix, 0x03), enc::matrix(kMatrix, 0x02),
           enc::moveMem(0x80, kViewport), enc::vertex(kVertices, 3, 0), enc::triangle1(0, 1, 2), enc::endDisplayList()});
    h.state->flush();
    Workload& w = h.workload();
    const DrawData& d = w.drawData;
    ASSERT_EQ(w.fbPairCount, 1u);
    EXPECT_EQ(h.pair().depthAddress, 0x500000u);
    ASSERT_EQ(h.pair().projectionCount, 1u);
    const Projection& p = h.pair().projections[0];
    EXPECT_EQ(p.type, Orthographic);
    EXPECT_EQ(p.transformIndex, 1u);  // index 0 is the default transform
    ASSERT_EQ(p.drawCallCount, 1u);
    EXPECT_EQ(p.drawCalls[0].geometryMode & 0x200, 0x200u);
    EXPECT_EQ(p.drawCalls[0].shadingSmoothMask, 0x200u);
    const std::vector<uint32_t> faces{0, 1, 2};
    EXPECT_EQ(d.faceIndices, faces);
    ASSERT_EQ(d.vertexCount(), 3u);
    // The loaded matrix is added behind the default entry, which makes two transforms, and the
    // vertices refer to entry 1.
    EXPECT_EQ(d.worldTransforms.size(), 2u);
    EXPECT_EQ(d.viewProjIndices[2], 1);
    EXPECT_EQ(d.worldIndices[2], 1);
    const std::vector<uint8_t> colours{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
    EXPECT_EQ(d.colBytes, colours);
    // Viewport: scale 160 x 120 pixels around (160, 120); y grows downwards.
    EXPECT_EQ(d.screenPosFloats[0], float4(160.0f, 120.0f, d.screenPosFloats[0].z, 0.0f));
    // The second vertex has y = -1, so it lands at 120 + 120 = 240; the third has x = 1 and lands
    // at 160 + 160 = 320.
    EXPECT_EQ(d.screenPosFloats[1].y, 240.0f);
    EXPECT_EQ(d.screenPosFloats[2].x, 320.0f);
    EXPECT_EQ(d.rspViewports.size(), 2u);
    // The triangle's bounds in quarter pixels: x from 160 to 320 gives 640 to 1280, y from 120 to
    // 240 gives 480 to 960.
    EXPECT_EQ(h.pair().drawRect, FixedRect(640, 480, 1280, 960));
}

TEST(Frame, FullSyncHandsTheWorkloadOverAndOpensTheNext) {
    Harness h;
    // These settings are made ahead of the list and copied into the workload as the full sync
    // closes it. Wrap periods are in quarters (400 becomes 100) and the noise strength is in
    // 1024ths (512 becomes 0.5).
    h.state->setWrapPeriods(400, 800);
    h.state->setRefreshRateOverride(30);
    h.state->setDitherNoiseStrength(512);
    h.state->debugger.limits.lastDrawCall = 7;
    h.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(0x300000, 0), enc::fillRectangle(0, 0, 40, 40),
           enc::fullSync(), enc::endDisplayList()});
    EXPECT_EQ(h.mi & 0x20u, 0x20u);
    EXPECT_EQ(h.queue.writeCursor, 1);
    // The write cursor has moved on, so the closed frame is read from its ring slot, while
    // h.workload() is already the next one.
    const Workload& closed = h.queue.workloads[0];
    EXPECT_EQ(closed.fbPairCount, 1u);
    EXPECT_EQ(closed.submittedPairCount, 1u);
    // Reason 5 marks a pair closed by the full sync; a pair closed by a colour image change
    // carries 3.
    EXPECT_EQ(closed.fbPairs[0].flushReason, 5u);
    EXPECT_EQ(closed.fbPairs[0].stateMarks[1], h.state->displayListCounter);
    EXPECT_EQ(closed.fullSyncParams[0], 100.0f);
    EXPECT_EQ(closed.fullSyncParams[1], 200.0f);
    EXPECT_EQ(closed.gameRate, 30u);
    EXPECT_EQ(closed.ditherNoiseStrength, 0.5f);
    EXPECT_EQ(closed.workloadId, 1u);
    EXPECT_EQ(closed.debugLimits.lastDrawCall, 7);
    EXPECT_EQ(closed.camera.farPlane, 1000.0f);
    // The next workload is empty and the extended settings are back at their defaults.
    EXPECT_EQ(h.workload().fbPairCount, 0u);
    EXPECT_EQ(h.workload().id, 0u);
    EXPECT_EQ(h.state->extended.wrapPeriods[0], 8092.0f);
    EXPECT_EQ(h.state->extended.refreshRateOverride, 0xFFFF);
    // A frame without draw calls still advances the ring.
    h.run({enc::fullSync(), enc::endDisplayList()});
    EXPECT_EQ(h.queue.writeCursor, 2);
    EXPECT_EQ(h.queue.workloads[1].fbPairCount, 0u);
    EXPECT_EQ(h.queue.workloads[1].workloadId, 2u);
}

TEST(Frame, ColourImageChangeClosesThePairOnceAtTheNextDrawing) {
    Harness h;
    // Setting the second image closes nothing by itself. The fill after it closes the first pair
    // and opens another, which the third fill then joins, so two pairs result from three fills.
    h.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(0x300000, 0), enc::fillRectangle(0, 0, 40, 40),
           enc::setColorImage(0, 2, 320, 0x440000), enc::fillRectangle(0, 0, 40, 40),
           enc::fillRectangle(40, 40, 80, 80), enc::endDisplayList()});
    Workload& w = h.workload();
    ASSERT_EQ(w.fbPairCount, 2u);
    EXPECT_EQ(w.fbPairs[0].flushReason, 3u);
    // The second pair is still open here, so only the first counts as submitted until the full
    // sync below.
    EXPECT_EQ(w.submittedPairCount, 1u);
    EXPECT_EQ(w.fbPairs[1].colorAddress, 0x440000u);
    // The first pair's framebuffer is tracked with what it drew.
    Framebuffer* fb = h.state->framebufferManager.find(0x400000);
    ASSERT_NE(fb, nullptr);
    // The fill's lower edge is 40 / 4 = row 10, included, so rows 0 to 10 make 11. Each row is 320
    // pixels of two bytes, 640 bytes.
    EXPECT_EQ(fb->height, 11u);
    EXPECT_EQ(fb->maxBytes, 11u * 640);
    h.run({enc::fullSync(), enc::endDisplayList()});
    EXPECT_EQ(h.queue.workloads[0].submittedPairCount, 2u);
    EXPECT_EQ(h.queue.workloads[0].fbPairs[1].flushReason, 5u);
}

TEST(Frame, InterruptsAreRaisedOnTheMiWord) {
    Harness h;
    h.state->spInterrupt();
    EXPECT_EQ(h.mi, 0x01u);
    // The second interrupt is combined with the first, which stays pending: 0x01 | 0x20 = 0x21.
    h.state->dpInterrupt();
    EXPECT_EQ(h.mi, 0x21u);
}

}  // namespace
}  // namespace frame_tests
}  // namespace dravix
