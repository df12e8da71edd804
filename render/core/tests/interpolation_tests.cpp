// Interpolated frame data on synthetic workloads: the camera, world, tile and look-at groups, the
// aspect correction of the cameras and the debugger's free camera (the groups' uploaders are in
// interpolation_uploader_tests.cpp).
#include <cmath>

#include <gtest/gtest.h>

#include "render/core/interpolation_context.h"
#include "render/core/tests/interpolation_fixture.h"
#include "render/core/transform_interpolation.h"
#include "render/core/transform_matcher.h"
#include "render/core/workload_queue.h"
#include "render/dlist/records/matrix_math.h"

namespace dravix {
namespace {

using hlsl::float4;
using hlsl::float4x4;
using testkit::addCamera;
using testkit::Camera;
using testkit::InterpolationTest;
using testkit::perspective;
using testkit::translation;

constexpr float kWide = 1.2f;

// The tolerance is absolute and applies per element; a failure doesn't stop the loops, so each
// differing element is reported with its row and column.
void expectNear(const float4x4& a, const float4x4& b, float tolerance = 1e-4f) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[r][c], b[r][c], tolerance) << "row " << r << " column " << c;
    }
}

// Each case starts from a camera that qualifies and changes what should decide the outcome, then
// asks projectionAspectFactor directly. A factor of 1 leaves the camera alone; 1 / 1.2 narrows it.
TEST_F(InterpolationTest, TheAutomaticTestNarrowsOnlyFullWidthCentredWiderCameras) {
    struct Case {
        const char* what;
        Camera camera;
        float aspectScale;
        float expected;
    };
    // The defaults qualify: the viewport runs from 160 - 160 = 0 to 160 + 160 = 320 pixels, and
    // the scissor, in quarter pixels, ends at 1280 / 4 = 320.
    Camera full;
    Camera offCentre = full;
    offCentre.origin = 0x400;
    Camera tall = full;
    tall.scissor = FixedRect(0, 0, 1280, 960);
    tall.viewport[0] = 60.0f;  // 120 x 240 pixels: taller than wide
    tall.viewport[2] = 60.0f;
    Camera outside = full;
    // The viewport now starts at 1000 - 160 = 840 pixels, while the scissor ends at 320.
    outside.viewport[2] = 1000.0f;  // viewport lies wholly right of the scissor
    Camera narrow = full;
    // In pixels the scissor runs from 10 to 310, leaving a strip of 10 on either side of the
    // pair's 320.
    narrow.scissor = FixedRect(40, 0, 1240, 960);  // does not reach the pair's left edge
    // Built from the tall camera, which fails the shape test, so a narrowed result can only come
    // from the group's aspect setting.
    Camera forcedOn = tall;
    forcedOn.aspect = 2;
    Camera forcedOff = full;
    forcedOff.aspect = 1;
    Camera leftHalf = full;
    leftHalf.aspect = 1;
    // The scissor covers pixels 0 to 160 and the viewport is centred at 80, the middle of that
    // half. The right half mirrors this with 160 to 320 and centre 240.
    leftHalf.scissor = FixedRect(0, 0, 640, 960);
    leftHalf.viewport[2] = 80.0f;
    Camera rightHalf = leftHalf;
    rightHalf.scissor = FixedRect(640, 0, 1280, 960);
    rightHalf.viewport[2] = 240.0f;
    Camera orthoHalf = leftHalf;
    orthoHalf.type = Orthographic;
    const Case cases[] = {
        {"full width, wider than tall, centred", full, kWide, 1.0f / kWide},
        {"no wider target", full, 1.0f, 1.0f},
        {"origin not centred", offCentre, kWide, 1.0f},
        {"taller than wide", tall, kWide, 1.0f},
        {"viewport outside its scissor", outside, kWide, 1.0f},
        {"scissor short of the pair's edges", narrow, kWide, 1.0f},
        {"ASPECT 2 narrows whatever the shape", forcedOn, kWide, 1.0f / kWide},
        {"ASPECT 1 turns the automatic test off", forcedOff, kWide, 1.0f},
        {"split-screen left half with ASPECT 1", leftHalf, kWide, 1.0f / kWide},
        {"split-screen right half with ASPECT 1", rightHalf, kWide, 1.0f / kWide},
        {"split screen needs a target wider by more than 1%", leftHalf, 1.005f, 1.0f},
        {"an orthographic half is no split-screen camera", orthoHalf, kWide, 1.0f},
    };
    for (const Case& c : cases) {
        Workload& w = currentWorkload();
        // Without the reset, projection 0 of the pair would still be the first case's camera, and
        // later cases would test nothing new.
        w.reset(2);
        addCamera(w, c.camera);
        const FramebufferPair& pair = w.fbPairs[0];
        EXPECT_FLOAT_EQ(projectionAspectFactor(w.drawData, pair, pair.projections[0], c.aspectScale), c.expected)
            << c.what;
    }
}

TEST_F(InterpolationTest, AWiderTargetNarrowsAFullWidthCameraWithoutAMatch) {
    Camera full;
    full.view = translation(3.0f, 0.0f, -10.0f);
    const uint32_t ti = addCamera(currentWorkload(), full);
    groupEachProjection();
    // Narrowing must not depend on a match, so the previous frame is taken away altogether.
    context.previous = nullptr;
    context.aspectScale = kWide;
    interpolateProjections(context);
    float4x4 narrowed = perspective();
    // With row vectors, clip-space x is built from the first column, so the x of each row is
    // divided. The values 1.5, 0.25, 0.5 and 0.75 become 1.25, 0.208, 0.417 and 0.625.
    for (int r = 0; r < 4; ++r) narrowed[r].x /= kWide;
    expectNear(data().interpProjTransforms[ti], narrowed);
    expectNear(data().interpViewTransforms[ti], full.view);
    // The view comes first in the product because vectors are rows; the combined matrix must be
    // rebuilt from the narrowed projection.
    expectNear(data().interpViewProjTransforms[ti], hlsl::mul(full.view, narrowed));
    // Without a record the previous-frame matrices are the drawn ones.
    expectNear(data().prevProjTransforms[ti], narrowed);
    expectNear(data().prevViewProjTransforms[ti], data().interpViewProjTransforms[ti]);
    // The transform every workload starts with is copied untouched.
    expectNear(data().interpProjTransforms[0], float4x4::identity());
}

TEST_F(InterpolationTest, AProjectionWithoutAScissorIsLeftAsCopied) {
    Camera full;
    // This camera would otherwise qualify for narrowing, so an unchanged projection shows that the
    // missing scissor made the difference.
    full.scissor = FixedRect();
    const uint32_t ti = addCamera(currentWorkload(), full);
    groupEachProjection();
    context.aspectScale = kWide;
    interpolateProjections(context);
    expectNear(data().interpProjTransforms[ti], perspective());
}

TEST_F(InterpolationTest, TheFreeCameraReplacesOnlyItsGroupAndNoRecordIsUsed) {
    Camera first, second;
    first.view = translation(1.0f, 0.0f, 0.0f);
    second.view = translation(2.0f, 0.0f, 0.0f);
    Camera flat = second;
    flat.type = Orthographic;
    const uint32_t a = addCamera(currentWorkload(), first);
    const uint32_t b = addCamera(currentWorkload(), second);
    const uint32_t o = addCamera(currentWorkload(), flat);  // orthographic group 1
    groupEachProjection();
    ASSERT_EQ(current.perspectiveGroups.size(), 2u);
    ASSERT_EQ(current.orthographicGroups.size(), 1u);
    // The empty group in front moves the flat camera to orthographic index 1, the same index as
    // the second perspective camera. An index match alone must therefore not be enough to replace
    // it.
    current.orthographicGroups.insert(current.orthographicGroups.begin(), std::vector<ProjectionRef>{});
    // The previous frame had the cameras elsewhere; a valid match would move them.
    previousWorkload().drawData.viewTransforms.push_back(translation(50.0f, 0.0f, 0.0f));
    previousWorkload().drawData.projTransforms.push_back(perspective());
    validateMatch();
    // Were these records used, a weight of 0.5 would put the first camera at x = (1 + 50) / 2 =
    // 25.5 instead of 1.
    matchWhole(match().projectionRecords[a], 1);
    matchWhole(match().projectionRecords[b], 1);
    DebuggerCamera& camera = currentWorkload().camera;
    camera.enabled = 1;
    camera.flags = 1;
    camera.viewMatrix = translation(0.0f, 7.0f, 0.0f);
    // An identity projection makes the combined matrix equal to the view, which the check on the
    // product relies on.
    camera.projMatrix = float4x4::identity();
    context.currentWeight = 0.5f;
    interpolateProjections(context);
    expectNear(data().interpViewTransforms[a], first.view);
    expectNear(data().interpProjTransforms[a], perspective());
    expectNear(data().interpViewTransforms[b], camera.viewMatrix);
    expectNear(data().interpProjTransforms[b], float4x4::identity());
    expectNear(data().interpViewProjTransforms[b], camera.viewMatrix);
    expectNear(data().interpViewTransforms[o], flat.view);
}

TEST_F(InterpolationTest, WeightsOneAndZeroGiveTheCurrentAndThePreviousFrame) {
    Camera now;
    now.view = translation(4.0f, 0.0f, -10.0f);
    const uint32_t ti = addCamera(currentWorkload(), now);
    groupEachProjection();
    DrawData& p = previousWorkload().drawData;
    const float4x4 prevView = translation(0.0f, 0.0f, -10.0f);
    float4x4 prevProj = perspective();
    prevProj[0].x = 1.25f;
    p.viewTransforms.push_back(prevView);
    p.projTransforms.push_back(prevProj);
    const float4x4 prevWorld = translation(-2.0f, 1.0f, 0.0f);
    const float4x4 nowWorld = translation(2.0f, 1.0f, 0.0f);
    p.worldTransforms.push_back(prevWorld);
    data().worldTransforms.push_back(nowWorld);
    data().worldTransforms.push_back(translation(9.0f, 9.0f, 9.0f));  // unmatched
    // Must come after the pushes, since the records are sized from the vectors as they stand now.
    validateMatch();
    matchWhole(match().projectionRecords[ti], 1);
    matchWhole(match().worldRecords[1], 1);
    // Weight 1 selects the current frame for the drawn matrices, and weight 0 selects the previous
    // frame for the earlier ones.
    context.currentWeight = 1.0f;
    context.previousWeight = 0.0f;
    interpolateProjections(context);
    interpolateWorldTransforms(context);
    expectNear(data().interpViewTransforms[ti], now.view);
    expectNear(data().interpProjTransforms[ti], perspective());
    expectNear(data().prevViewTransforms[ti], prevView);
    expectNear(data().prevProjTransforms[ti], prevProj);
    expectNear(data().prevViewProjTransforms[ti], hlsl::mul(prevView, prevProj));
    // Three entries: the transform a workload starts with, the matched one and the unmatched one.
    ASSERT_EQ(data().interpWorldTransforms.size(), 3u);
    expectNear(data().interpWorldTransforms[1], nowWorld);
    expectNear(data().prevWorldTransforms[1], prevWorld);
    expectNear(data().invTransposeWorldTransforms[1], hlsl::transpose(hlsl::inverse(nowWorld)));
    // An object without a match has no earlier position, so both outputs repeat its current
    // transform and it doesn't appear to move.
    expectNear(data().interpWorldTransforms[2], data().worldTransforms[2]);
    expectNear(data().prevWorldTransforms[2], data().worldTransforms[2]);

    // Halfway, with the previous frame drawn at a quarter.
    context.currentWeight = 0.5f;
    // Between x = -2 and x = 2 the drawn position is -2 + 0.5 * 4 = 0 and the earlier one is -2 +
    // 0.25 * 4 = -1. The inverse must follow the blended matrix, not the source.
    context.previousWeight = 0.25f;
    interpolateWorldTransforms(context);
    expectNear(data().interpWorldTransforms[1], translation(0.0f, 1.0f, 0.0f));
    expectNear(data().prevWorldTransforms[1], translation(-1.0f, 1.0f, 0.0f));
    expectNear(data().invTransposeWorldTransforms[1], hlsl::transpose(translation(0.0f, -1.0f, 0.0f)));
}

TEST_F(InterpolationTest, ACameraThatOnlyTurnsTheViewKeepsTheCurrentProjectionForThePreviousFrame) {
    Camera now;
    const uint32_t ti = addCamera(currentWorkload(), now);
    groupEachProjection();
    float4x4 prevProj = perspective();
    prevProj[1].y = 4.0f;
    previousWorkload().drawData.viewTransforms.push_back(float4x4::identity());
    previousWorkload().drawData.projTransforms.push_back(prevProj);
    validateMatch();
    TransformInterpolation& r = match().projectionRecords[ti];
    matchWhole(r, 1);
    // Only the perspective flag stays set. If the projections were still blended, the y scale at
    // weight 0.5 would be 3, halfway between 4 and 2, but 2 is expected for both frames.
    r.translation = r.rotation = 0;
    context.currentWeight = 0.5f;
    interpolateProjections(context);
    expectNear(data().interpProjTransforms[ti], perspective());
    expectNear(data().prevProjTransforms[ti], perspective());
}

TEST_F(InterpolationTest, WithoutAMatchWorldTransformsGetOnlyTheirInverseAndUploadTheSources) {
    data().worldTransforms.push_back(translation(1.0f, 2.0f, 3.0f));
    context.previous = nullptr;
    interpolateWorldTransforms(context);
    EXPECT_TRUE(data().interpWorldTransforms.empty());
    EXPECT_TRUE(data().prevWorldTransforms.empty());
    ASSERT_EQ(data().invTransposeWorldTransforms.size(), 2u);
    expectNear(data().invTransposeWorldTransforms[1], hlsl::transpose(translation(-1.0f, -2.0f, -3.0f)));
    // The return value is false for lack of an uploader, yet the upload list is filled in, which
    // lets the test inspect it without a device.
    EXPECT_FALSE(uploadWorldTransforms(context));  // no uploader in this fixture
    const auto& uploads = queue.worldData.uploads;
    ASSERT_EQ(uploads.size(), 3u);
    // With no interpolated copies, the source transforms serve as both the current and the
    // previous set, so the first two uploads share one pointer and differ in their target.
    EXPECT_EQ(uploads[0].data, data().worldTransforms.data());
    EXPECT_EQ(uploads[0].target, &currentWorkload().drawBuffers[23]);
    EXPECT_EQ(uploads[1].data, data().worldTransforms.data());
    EXPECT_EQ(uploads[1].target, &currentWorkload().drawBuffers[25]);
    EXPECT_EQ(uploads[2].data, data().invTransposeWorldTransforms.data());
    EXPECT_EQ(uploads[2].target, &currentWorkload().drawBuffers[26]);
    for (const BufferUpload& u : uploads) {
        EXPECT_EQ(u.begin, 0u);
        // The end is exclusive: the starting transform and the added one make 2. The stride of 64
        // bytes is one matrix of 16 floats.
        EXPECT_EQ(u.end, 2u);
        EXPECT_EQ(u.stride, 64u);
        EXPECT_TRUE(u.formats.empty());
    }
}

TEST_F(InterpolationTest, MatchedTilesStartWhereTheirRecordSaysAndOthersKeepTheirCoordinates) {
    RDPTile tile{};
    tile.uls = 124.0f;
    tile.ult = 8.0f;
    tile.lrs = 252.0f;
    tile.lrt = 60.0f;
    tile.masks = 5;
    // Assigning the vector replaces its contents, so these tiles are at indices 0 and 1.
    data().rdpTiles = {tile, tile};
    validateMatch();
    TileInterpolation& r = match().tileRecords[0];
    r.matched = 1;
    r.start[0] = 120.0f;
    r.start[1] = 8.0f;
    r.start[2] = 248.0f;
    r.start[3] = 64.0f;
    // The blend runs from the record's start to the tile's own coordinate: uls goes from 120 to
    // 124 and gives 122, lrt from 64 to 60 and gives 62. Fields that are not coordinates, such as
    // masks, are carried over.
    context.currentWeight = 0.5f;
    interpolateTiles(context);
    ASSERT_EQ(data().interpRdpTiles.size(), 2u);
    const RDPTile& t = data().interpRdpTiles[0];
    EXPECT_FLOAT_EQ(t.uls, 122.0f);
    EXPECT_FLOAT_EQ(t.ult, 8.0f);
    EXPECT_FLOAT_EQ(t.lrs, 250.0f);
    EXPECT_FLOAT_EQ(t.lrt, 62.0f);
    EXPECT_EQ(t.masks, 5u);
    EXPECT_FLOAT_EQ(data().interpRdpTiles[1].uls, 124.0f);
    EXPECT_FALSE(uploadTiles(context));  // no uploader in this fixture
    ASSERT_EQ(queue.tileData.uploads.size(), 1u);
    EXPECT_EQ(queue.tileData.uploads[0].target, &currentWorkload().drawBuffers[17]);
    EXPECT_EQ(queue.tileData.uploads[0].end, 2u);
}

TEST_F(InterpolationTest, MatchedLookAtsStepBackByTheRestOfTheirChange) {
    RSPLookAt lookAt;
    lookAt.x[0] = 1.0f;
    lookAt.y[1] = 1.0f;
    data().rspLookAts = {lookAt};
    validateMatch();
    LookAtInterpolation& r = match().lookAtRecords[0];
    r.matched = 1;
    r.deltaX = float4(0.4f, 0.0f, -0.2f, 0.0f);
    r.deltaY = float4(0.0f, 0.8f, 0.0f, 0.0f);
    // A quarter of the way leaves 0.75 of the change to take back from the current vector: 1 -
    // 0.75 * 0.4 = 0.7 for x[0], and 0 + 0.75 * 0.2 = 0.15 for x[2], whose change is negative.
    context.currentWeight = 0.25f;
    interpolateLookAts(context);
    ASSERT_EQ(data().interpLookAts.size(), 1u);
    EXPECT_FLOAT_EQ(data().interpLookAts[0].x[0], 1.0f - 0.75f * 0.4f);
    EXPECT_FLOAT_EQ(data().interpLookAts[0].x[2], 0.75f * 0.2f);
    EXPECT_FLOAT_EQ(data().interpLookAts[0].y[1], 1.0f - 0.75f * 0.8f);
    uploadLookAts(context);
    ASSERT_EQ(queue.lookAtData.uploads.size(), 1u);
    EXPECT_EQ(queue.lookAtData.uploads[0].target, &currentWorkload().drawBuffers[22]);
    EXPECT_EQ(queue.lookAtData.uploads[0].stride, 24u);
}

TEST_F(InterpolationTest, WithoutAValidMatchTilesAndLookAtsAreNeitherFilledNorUploaded) {
    RDPTile tile{};
    tile.uls = 124.0f;
    data().rdpTiles = {tile};
    data().rspLookAts = {RSPLookAt{}};
    // The two passes cover the two ways to have no match: first a valid match without a previous
    // matcher, then a previous matcher with an invalid match.
    for (bool previousGiven : {false, true}) {
        context.previous = previousGiven ? &previous : nullptr;
        // Clears what the first pass set, so the second pass really runs with an invalid match.
        match().valid = false;
        if (!previousGiven) validateMatch();  // a record without a previous matcher is no match either
        interpolateTiles(context);
        interpolateLookAts(context);
        EXPECT_TRUE(data().interpRdpTiles.empty());
        EXPECT_TRUE(data().interpLookAts.empty());
        EXPECT_FALSE(uploadTiles(context));
        EXPECT_FALSE(uploadLookAts(context));
        // The upload calls return false in this fixture in either case, so the empty lists are
        // what shows that nothing was queued.
        EXPECT_TRUE(queue.tileData.uploads.empty());
        EXPECT_TRUE(queue.lookAtData.uploads.empty());
    }
}

}  // namespace
}  // namespace dravix
