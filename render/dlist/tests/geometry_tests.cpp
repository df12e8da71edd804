// The geometry state: matrices, viewports, vertex loads, lights and triangles.
#include <gtest/gtest.h>

#include "render/dlist/tests/dlist_test_kit.h"

namespace dravix {
namespace {

using namespace testkit;

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Guest addresses are spaced so the records cannot overlap: a matrix takes 64 bytes, so one at
// 0x180000 ends at 0x180040, below the viewport at 0x180100, and the vertices start well above
// both at 0x181000.
constexpr uint32_t kMatrix = 0x180000;
constexpr uint32_t kViewport = 0x180100;
constexpr uint32_t kVertices = 0x181000;
// Bit 0x01 picks the projection instead of the model matrix, and bit 0x02 loads instead of
// multiplying. The tests below also pass 0x01 alone to multiply and add 0x04 to push.
constexpr uint8_t kProjectionLoad = 0x01 | 0x02;
constexpr uint8_t kModelLoad = 0x02;

// Identity projection and modelview, a viewport mapping clip x, y to screen x, -y, and the
// colour image; vertices are placed so that their screen positions are the given points.
std::vector<Command> sceneSetup(Harness& h) {
    // The commands returned below carry addresses, not data, so the image must be filled before
    // the list is run. Both matrix commands read this one identity, once as projection and once as
    // model matrix.
    h.image.putMatrix(kMatrix, kIdentity);
    // Viewport numbers have two fraction bits, so a scale of 4 is 1.0: one clip unit is one pixel,
    // with no translation.
    h.image.putViewport(kViewport, 4, 4, 0x1FF, 0, 0, 0x1FF);
    return {enc::setColorImage(0, 2, 320, 0x400000), enc::matrix(kMatrix, kProjectionLoad),
            enc::matrix(kMatrix, kModelLoad), enc::moveMem(0x80, kViewport)};
}

// Y is negated because the viewport flips it back: screen point (0, 10) is stored as (0, -10) and
// lands on y = 10. A vertex record takes 16 bytes, so slot 2 sits at 0x181020.
void putScreenPoint(Harness& h, uint32_t slot, int16_t x, int16_t y) {
    h.image.putVertex(kVertices + slot * 16, x, static_cast<int16_t>(-y), 0, 0, 0, 255, 255, 255, 255);
}

TEST(Matrices, InsertReplacesHalvesOfTheCombinedMatrix) {
    Harness h;
    RSP& rsp = *h.state->rsp;
    rsp.modelViewProjMatrix[0][2] = 0.25f;
    rsp.modelViewProjMatrix[0][3] = 0.5f;
    // Offsets below 0x20 address the integer halves, two elements to a word, so offset 4 reaches
    // elements 2 and 3 of the first row. The fractions must survive: 0.25 with integer 1 gives
    // 1.25, and 0.5 with integer 2 gives 2.5.
    rsp.insertMatrix(0x0004, 0x00010002);
    EXPECT_EQ(rsp.modelViewProjMatrix[0][2], 1.25f);
    EXPECT_EQ(rsp.modelViewProjMatrix[0][3], 2.5f);
    EXPECT_TRUE(rsp.modelViewProjInserted);
    // Offset 0x24 is the same pair of elements in the fraction halves. 0x8000 is 0.5 and 0x4000 is
    // 0.25, so with the integers kept the elements become 1.5 and 2.25.
    rsp.insertMatrix(0x0024, 0x80004000);
    EXPECT_EQ(rsp.modelViewProjMatrix[0][2], 1.5f);
    EXPECT_EQ(rsp.modelViewProjMatrix[0][3], 2.25f);
    // Comparing against a copy of the whole matrix also catches a write that lands on an element
    // not checked above.
    const float4x4 before = rsp.modelViewProjMatrix;
    rsp.insertMatrix(0x0040, 0x12345678);  // beyond the three matrices
    EXPECT_EQ(rsp.modelViewProjMatrix, before);
}

TEST(Matrices, ProjectionLoadsSplitOnlyMixedMatrices) {
    Harness h;
    RSP& rsp = *h.state->rsp;
    float4x4 ortho = float4x4::identity();
    // With the load bit set the matrix goes to the projection side and the view side stays
    // identity, although an identity matrix is affine too. The affine rule is tested on the
    // multiply that follows.
    rsp.applyMatrix(ortho, 0, kProjectionLoad);
    EXPECT_EQ(rsp.projectionTop().projMatrix, ortho);
    EXPECT_EQ(rsp.projectionTop().viewMatrix, float4x4::identity());
    float4x4 translate = float4x4::identity();
    translate[3] = float4(1, 2, 3, 1);
    rsp.applyMatrix(translate, 0, 0x01);  // multiply onto the projection: an affine matrix is view
    EXPECT_EQ(rsp.projectionTop().viewMatrix, translate);
    // Multiplying by identity must leave the translation in place. Replacing the view matrix
    // instead of multiplying it would pass the previous check and fail here.
    rsp.applyMatrix(float4x4::identity(), 0, 0x01);
    EXPECT_EQ(rsp.projectionTop().viewMatrix, translate);
}

TEST(Matrices, ModelStackPushesUpToThirtyTwoAndPopsToOne) {
    Harness h;
    RSP& rsp = *h.state->rsp;
    // Forty pushes are more than the stack holds, so the later ones arrive when it is full. The
    // size has to stay at 32, or the next matrix would be written past the end.
    for (int i = 0; i < 40; ++i) rsp.applyMatrix(float4x4::identity(), 0, 0x04 | kModelLoad);
    EXPECT_EQ(rsp.modelMatrixStackSize, 32);
    // The size is set by hand so that the pop asks for more than is there: 3 - 5 would be -2. One
    // entry must remain, since the later loads and multiplies need a current matrix.
    rsp.modelMatrixStackSize = 3;
    rsp.popMatrix(5);
    EXPECT_EQ(rsp.modelMatrixStackSize, 1);
}

TEST(Viewport, OriginAnchorsTranslateToTheColourImage) {
    Harness h;
    h.image.putViewport(kViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
    // The colour image is set before the viewport because its width, 320, is what the origin is
    // measured against.
    h.state->rdp->setColorImage(0, 2, 320, 0x400000);
    RSP& rsp = *h.state->rsp;
    // The stored 640 is 160 pixels after dropping two fraction bits. Origin 512 adds 160, half the
    // image width, giving 320, while origin 0x800 below adds nothing and leaves 160.
    rsp.setViewportExtended(kViewport, 512, 0, 0);
    EXPECT_EQ(rsp.viewportTop().translate[0], 320.0f);
    rsp.setViewportExtended(kViewport, 0x800, 0, 0);
    EXPECT_EQ(rsp.viewportTop().translate[0], 160.0f);
}

TEST(Modes, OtherModeSettersReplaceAFieldAndOrInUnmaskedData) {
    Harness h;
    RSP& rsp = *h.state->rsp;
    EXPECT_EQ(rsp.otherMode().high, 0x00080CFFu);
    EXPECT_EQ(rsp.geometryMode(), 0x00800000u);
    // The field is two bits wide at bit 20, so bits 20 and 21 are cleared and then take the data:
    // 0x00080CFF becomes 0x00380CFF, with bit 19 and the low bits untouched.
    rsp.setOtherModeH(2, 20, 0x00300000);
    EXPECT_EQ(rsp.otherMode().high, 0x00380CFFu);
    rsp.setOtherModeH(1, 0, 0x10000000);  // data outside the field is ORed in as the console did
    EXPECT_EQ(rsp.otherMode().high & 0x10000000u, 0x10000000u);
    // The RDP state has its own copy of the high word, and the setter must keep it equal to the
    // RSP's value.
    EXPECT_EQ(h.state->rdp->otherModeH, rsp.otherMode().high);
}

TEST(Lights, CountsAndSlotsStayWithinTheEightRecords) {
    Harness h;
    RSP& rsp = *h.state->rsp;
    // The count is clamped, not wrapped or rejected. Seven is the limit because the eight records
    // also have to hold the ambient light.
    rsp.setLightCount(255);
    EXPECT_EQ(rsp.lightCount, 7u);
    h.image.putBytes(0x182000, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0});
    // Slots 8 and 9 are just past the last record, 7. The loop below reads the whole array, so a
    // write that wrapped round to a low slot would show up as a nonzero byte.
    rsp.setLight(8, 0x182000);
    rsp.setLightColor(9, 0xFFFFFFFF);
    for (const auto& light : rsp.lights)
        for (uint8_t b : light) EXPECT_EQ(b, 0);
    rsp.setLight(7, 0x182000);
    // Bytes are kept swapped within each 32-bit word, so guest byte 0 is found at index 3; hence
    // the exclusive or with 3.
    EXPECT_EQ(rsp.lights[7][0 ^ 3], 1);
    // The index 200 is out of range, so the call must change nothing and the first ratio keeps its
    // initial 1.
    rsp.setClipRatioValue(200, 5);
    EXPECT_EQ(rsp.clipRatio[0], 1);
}

TEST(Lights, DefaultEstimateAndAccumulation) {
    LightAccumulator acc;
    // With nothing accumulated the estimate falls back to a fixed light scaled by the arguments.
    // Intensity 1.5 times (0.8, 0.7, 0.6) gives (1.2, 1.05, 0.9), and the second colour is half of
    // that. The position is the direction (1, 2, 0) normalised and multiplied by 25000: 25000 /
    // sqrt(5) is 11180.34, and twice that is 22360.68.
    SceneLight s = acc.estimate(1.5f, 25000.0f);
    EXPECT_NEAR(s.color[0], 1.2f, 1e-6f);
    EXPECT_NEAR(s.color[1], 1.05f, 1e-6f);
    EXPECT_NEAR(s.color[2], 0.9f, 1e-6f);
    EXPECT_NEAR(s.secondColor[1], 0.525f, 1e-6f);
    EXPECT_NEAR(s.position[0], 11180.34f, 0.01f);
    EXPECT_NEAR(s.position[1], 22360.68f, 0.01f);
    EXPECT_EQ(s.position[2], 0.0f);
    EXPECT_EQ(s.word19, 1u);

    GuestImage image;
    // Bytes 0 to 2 are the colour and bytes 8 to 10 the direction. The red and the blue light
    // share the direction (10, 20, 30), so they must merge into one entry of weight 2 instead of
    // making two.
    image.putBytes(0, {255, 0, 0, 0, 0, 0, 0, 0, 10, 20, 30, 0});
    image.putBytes(16, {0, 0, 255, 0, 0, 0, 0, 0, 10, 20, 30, 0});
    image.putBytes(32, {255, 255, 255, 5, 0, 0, 0, 0, 0, 0, 0, 0});  // zero direction, point-light kc 5
    acc.accumulate(image.data(), false);
    acc.accumulate(image.data() + 16, false);
    acc.accumulate(image.data() + 32, true);  // skipped as a point light
    ASSERT_EQ(acc.directional.size(), 1u);
    EXPECT_EQ(acc.directional[0].weight, 2.0f);
    acc.accumulate(image.data() + 32, false);  // a zero direction never becomes the estimate
    // The summed colour is divided by the weight: red 1 and blue 1 over 2 give 0.5 each. Had the
    // white light been merged in, these values would differ.
    s = acc.estimate(1.0f, 100.0f);
    EXPECT_NEAR(s.color[0], 0.5f, 1e-6f);
    EXPECT_NEAR(s.color[2], 0.5f, 1e-6f);
    // Normalising a zero-length direction would divide zero by zero, which is the NaN this check
    // looks for.
    EXPECT_FALSE(std::isnan(s.position[0]));
}

TEST(Vertices, LoadsOutsideTheSlotsAreIgnored) {
    Harness h;
    RSP& rsp = *h.state->rsp;
    for (uint32_t i = 0; i < 7; ++i) putScreenPoint(h, i, static_cast<int16_t>(i), 0);
    // Seven vertices from slot 250 would reach slot 256, one past the last, and the whole load is
    // dropped instead of being cut to the six that fit. The next load, 250 + 6 = 256, fits exactly
    // and puts vertex 5 in slot 255.
    rsp.setVertex(kVertices, 7, 250);
    EXPECT_EQ(h.workload().drawData.vertexCount(), 0u);
    rsp.setVertex(kVertices, 6, 250);
    EXPECT_EQ(h.workload().drawData.vertexCount(), 6u);
    EXPECT_EQ(rsp.vertexIndices[255], 5u);
    rsp.setVertex(0x8FFFF8, 1, 0);  // record leaves the image
    EXPECT_EQ(h.workload().drawData.vertexCount(), 6u);
}

TEST(Vertices, LoadWithoutMatricesStampsWorldZeroAndZeroClipPositions) {
    Harness h;
    putScreenPoint(h, 0, 3, 4);
    // The loader is called directly, without sceneSetup, so no matrix has been loaded. One world
    // transform must still be recorded for index 0 to refer to, and the position comes out as zero
    // although the stored point is not at the origin.
    h.state->rsp->setVertex(kVertices, 1, 0);
    const DrawData& d = h.workload().drawData;
    EXPECT_EQ(d.worldTransforms.size(), 1u);
    EXPECT_EQ(d.worldIndices[0], 0);
    EXPECT_EQ(d.worldPosFloats[0], float4());
}

TEST(Triangles, WindingDecidesWhetherBoundsGrow) {
    struct Case {
        const char* label;
        uint32_t cull;
        uint8_t a, b, c;
        bool grows;
    } cases[] = {
        {"back culling, counter-clockwise", 0x2000, 0, 1, 2, true},
        {"back culling, swapped", 0x2000, 0, 2, 1, false},
        {"front culling, original", 0x1000, 0, 1, 2, false},
        {"front culling, swapped", 0x1000, 0, 2, 1, true},
    };
    for (const Case& k : cases) {
        // Bounds and face indices accumulate inside a harness, so a fresh one per case keeps a
        // rectangle grown by one case from hiding a failure in the next.
        Harness h;
        putScreenPoint(h, 0, 0, 0);
        putScreenPoint(h, 1, 0, 10);
        putScreenPoint(h, 2, 10, 0);
        // The points (0,0), (0,10), (10,0) have a signed area whose sign flips when two corners
        // are swapped. That makes the first and second case, and the third and fourth, opposite
        // windings of the same triangle.
        std::vector<Command> list = sceneSetup(h);
        list.push_back(enc::setGeometryMode(k.cull));
        list.push_back(enc::vertex(kVertices, 3, 0));
        list.push_back(enc::triangle1(k.a, k.b, k.c));
        list.push_back(enc::endDisplayList());
        h.run(list);
        EXPECT_EQ(!h.pair().drawRect.isNull(), k.grows) << k.label;
        // Single-sided culling affects the bounds alone: the three indices are stored whatever the
        // winding.
        EXPECT_EQ(h.workload().drawData.faceIndices.size(), 3u) << k.label;
        EXPECT_EQ(h.state->drawCall.triangleCount, 1u) << k.label;  // culled triangles still count
    }
}

TEST(Triangles, CullingBothFacesDropsTheTriangle) {
    Harness h;
    std::vector<Command> list = sceneSetup(h);
    // 0x3000 is both cull bits from the test above together. No winding can be visible, so the
    // triangle is dropped before it is stored or counted, unlike with one bit set.
    list.push_back(enc::setGeometryMode(0x3000));
    list.push_back(enc::vertex(kVertices, 3, 0));
    list.push_back(enc::triangle1(0, 1, 2));
    list.push_back(enc::endDisplayList());
    h.run(list);
    EXPECT_TRUE(h.workload().drawData.faceIndices.empty());
    EXPECT_EQ(h.state->drawCall.triangleCount, 0u);
}

TEST(Triangles, SlotsNotLoadedIntoThisFrameNameNoVertex) {
    Harness h;
    std::vector<Command> list = sceneSetup(h);
    list.push_back(enc::vertex(kVertices, 3, 0));
    // The full sync ends the frame, while the slots still refer to vertices of the closed
    // workload. Using them afterwards would put indices into a new workload that has no such
    // vertices.
    list.push_back(enc::fullSync());
    list.push_back(enc::triangle1(0, 1, 2));
    list.push_back(enc::endDisplayList());
    h.run(list);
    EXPECT_TRUE(h.workload().drawData.faceIndices.empty());
    EXPECT_EQ(h.state->drawCall.triangleCount, 0u);
}

TEST(Triangles, FourTrianglesCommandStopsAtTheFirstZeroRemainder) {
    Harness h;
    GBI ge007;
    setupRDP(ge007, true);
    setupF3DGE007(ge007);
    std::vector<Command> list = sceneSetup(h);
    // Loading sixteen slots makes each value a four-bit slot field can hold valid. The list has no
    // full sync, so the workload is still open when the handler is called by hand below.
    list.push_back(enc::vertex(kVertices, 16, 0));
    list.push_back(enc::endDisplayList());
    h.run(list);
    // Slots are packed as four-bit fields: the low digits of the second word give 1 and 2, and the
    // low digit of the first word gives 3. The rest is zero, so the other three triangles must not
    // appear as (0, 0, 0).
    DisplayList command{0xB1000003u, 0x00000021u};
    DisplayList* cursor = &command;
    ge007.map[0xB1](h.state.get(), &cursor);
    const std::vector<uint32_t> expected{1, 2, 3};
    EXPECT_EQ(h.workload().drawData.faceIndices, expected);
}

TEST(Variants, WaveRaceMovesTheHalfWordsAndDividesSlotsByFive) {
    Harness h(17);  // "SW Version: 2.0D, 04-01-96 (Wave Race)"
    std::vector<Command> list = sceneSetup(h);
    list.push_back(enc::rdpHalf1(0x1111));  // 0xB4 is no command here
    list.push_back(enc::wr::rdpHalf1(0x2222));
    list.push_back(enc::wr::rdpHalf2(0x3333));
    // No vertex data is written first, because the test looks at indices alone; the six slots just
    // have to be loaded in this frame for the triangles to be accepted.
    list.push_back(enc::wr::vertex(kVertices, 6, 0));
    list.push_back(enc::wr::triangle2(0, 1, 2, 3, 4, 5));
    list.push_back(enc::wr::quad(0, 1, 2, 3));
    list.push_back(enc::wr::triangle1(5, 4, 3));
    list.push_back(enc::endDisplayList());
    h.run(list);
    EXPECT_EQ(h.state->rdpHalf1, 0x2222u);
    EXPECT_EQ(h.state->rdpHalf2, 0x3333u);
    // In list order: the pair gives 0 to 5, the quad splits into (0, 1, 2) and (0, 2, 3), and the
    // last triangle keeps its reversed order 5, 4, 3.
    const std::vector<uint32_t> expected{0, 1, 2, 3, 4, 5, 0, 1, 2, 0, 2, 3, 5, 4, 3};
    EXPECT_EQ(h.workload().drawData.faceIndices, expected);
}

TEST(Variants, TwelveByteVerticesTakeTheirColourFromTheTable) {
    Harness h(16);  // "SW Version: Unknown (PD)"
    // The first table entry is zero, so a loader that ignored the colour offset would read zeros
    // and fail. Offset 4 reaches 10, 20, 30, 40.
    h.image.putBytes(0x182000, {0, 0, 0, 0, 10, 20, 30, 40});
    h.image.putHalf(kVertices, 5);
    h.image.putByte(kVertices + 7, 4);  // colour offset
    std::vector<Command> list = sceneSetup(h);
    list.push_back(enc::pd::vertexColorBase(0x182000));
    list.push_back(enc::pd::vertex(kVertices, 1, 0));
    list.push_back(enc::endDisplayList());
    h.run(list);
    const DrawData& d = h.workload().drawData;
    ASSERT_EQ(d.vertexCount(), 1u);
    EXPECT_EQ(d.posFloats[0], 5.0f);
    const std::vector<uint8_t> colour{10, 20, 30, 40};
    EXPECT_EQ(d.colBytes, colour);
}

TEST(Triangles, SameTriangleTwiceSharesOneProjectionAndOneDrawCall) {
    Harness h;
    putScreenPoint(h, 0, 0, 0);
    putScreenPoint(h, 1, 0, 10);
    putScreenPoint(h, 2, 10, 0);
    std::vector<Command> list = sceneSetup(h);
    list.push_back(enc::vertex(kVertices, 3, 0));
    list.push_back(enc::triangle1(0, 1, 2));
    list.push_back(enc::triangle1(0, 1, 2));
    list.push_back(enc::endDisplayList());
    h.run(list);
    // Without a full sync the last draw call is still open, and flushing moves it into the pair so
    // its projection and draw call can be counted.
    h.state->flush();
    EXPECT_EQ(h.workload().drawData.faceIndices.size(), 6u);
    ASSERT_EQ(h.pair().projectionCount, 1u);
    // Nothing changes state between the two triangles, so they join one call with a count of 2.
    // The indices are not merged: 2 x 3 = 6 are stored.
    EXPECT_EQ(h.pair().projections[0].drawCallCount, 1u);
    EXPECT_EQ(h.pair().projections[0].drawCalls[0].triangleCount, 2u);
    EXPECT_EQ(h.pair().projections[0].type, Orthographic);
}

TEST(Vertices, ModifyingAUsedVertexCopiesIt) {
    Harness h;
    std::vector<Command> list = sceneSetup(h);
    list.push_back(enc::vertex(kVertices, 3, 0));
    list.push_back(enc::triangle1(0, 1, 2));
    // The offset is 40 bytes per slot plus the field, so 40 * 1 + 0x10 is the colour of slot 1.
    list.push_back(enc::moveWord(12, 40 * 1 + 0x10, 0x11223344));
    list.push_back(enc::moveWord(12, 40 * 1 + 0x10, 0x55667788));
    list.push_back(enc::endDisplayList());
    h.run(list);
    const DrawData& d = h.workload().drawData;
    // The first change finds vertex 1 in use by the triangle, so a copy is appended as vertex 3
    // and the slot is pointed at it. No triangle uses that copy yet, so the second change writes
    // it in place; copying again would give 5 vertices.
    ASSERT_EQ(d.vertexCount(), 4u);
    EXPECT_EQ(h.state->rsp->vertexIndices[1], 3u);
    EXPECT_EQ(d.colBytes[3 * 4], 0x55);
    EXPECT_EQ(d.colBytes[1 * 4], 0x00);  // the triangle keeps the old vertex
}

}  // namespace
}  // namespace dravix
