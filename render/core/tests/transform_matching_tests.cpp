// Frame-to-frame matching of synthetic workloads and the interpolation records it fills.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "render/core/tests/match_fixture.h"
#include "render/core/tests/null_device_fixture.h"
#include "render/core/transform_interpolation.h"
#include "render/core/transform_matcher.h"
#include "render/core/workload.h"

// Counts the allocations of this thread while `countingAllocations` is set.
namespace {
// Both are constant-initialized, so operator new can read them even when it runs before other
// static initializers. Being per thread, they need no locking and ignore allocations made
// elsewhere.
thread_local bool countingAllocations = false;
thread_local size_t allocationCount = 0;
}  // namespace

// Replaces the global operator for the whole program. The default array form forwards here and is
// counted too, while forms for over-aligned types are not. malloc(0) may return null, which would
// look like a failure, so one byte is requested instead.
void* operator new(std::size_t size) {
    if (countingAllocations) ++allocationCount;
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replacement above allocates with malloc, so free is its match (GCC cannot see that).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// Compilers may call the sized form directly, so it has to release memory in the same way as the
// unsized one.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace dravix {
namespace {

using testkit::FrameBuilder;
using testkit::groupWithId;
using testkit::translated;

// The tolerance is absolute and applies to each element, so large translations are held to the
// same 1e-4 as rotation terms.
void expectMatrixNear(const float4x4& actual, const float4x4& expected, float tolerance = 1e-4f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual[r][c], expected[r][c], tolerance) << "element " << r << "," << c;
}

// ---- Records ----

TEST(TransformRecord, AutomaticTranslationAcceptsShortOrContinuingSteps) {
    struct Case {
        const char* name;
        float previousStep;  // the step carried from the frame before (0: from rest)
        float step;
        bool interpolated;
    };
    // From rest, a step of 4 passes and 6 does not. After a step of 1 the limit is wider, as 9
    // passes and 11 does not. Turning back is refused even when the step is as short as 1.
    const Case cases[] = {
        {"4 units from rest", 0.0f, 4.0f, true},
        {"6 units from rest", 0.0f, 6.0f, false},
        {"1 then 9 in the same direction", 1.0f, 9.0f, true},
        {"1 then 11 in the same direction", 1.0f, 11.0f, false},
        {"a reversal", 1.0f, -1.0f, false},
        {"a reversal of 4", 20.0f, -4.0f, false},
    };
    for (const Case& c : cases) {
        TransformInterpolation r;
        r.reset();
        r.velocity = float4(c.previousStep, 0, 0, 0);
        r.updateTranslation(translated(100.0f), translated(100.0f + c.step), 2);
        EXPECT_EQ(r.translation, c.interpolated ? 1 : 0) << c.name;
        // The new step is stored even when it was refused, because the next frame is judged
        // against it.
        EXPECT_EQ(r.velocity.x, c.step) << c.name;
    }
    TransformInterpolation fixed;
    fixed.reset();
    fixed.velocity = float4(3, 0, 0, 0);
    // Setting 1 skips the distance test, so 500 units are interpolated. It also clears the carried
    // velocity: the 3 from before is gone and 500 is not stored in its place.
    fixed.updateTranslation(translated(0.0f), translated(500.0f), 1);
    EXPECT_EQ(fixed.translation, 1);
    EXPECT_EQ(fixed.velocity, float4());
}

TEST(TransformRecord, RotationSettingsTurnScaleAndSkewOn) {
    struct Case {
        uint8_t rot, sca, skew;
        uint8_t rotation, scale, skewOut;
    };
    // The first three columns are settings and the last three the resulting switches. 0 is off and
    // 1 is on. A 2 for scale takes effect when rotation is 2 as well: {2, 2, 2} turns it on, but
    // {0, 2, 2} and {1, 2, 1} leave it off.
    const Case cases[] = {
        {2, 2, 2, 1, 1, 1}, {2, 0, 2, 1, 0, 1}, {2, 1, 0, 1, 1, 0},
        {0, 2, 2, 0, 0, 0}, {1, 2, 1, 1, 0, 1}, {0, 1, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        TransformInterpolation r;
        r.updateRotation(c.rot, c.sca, c.skew);
        EXPECT_EQ(r.rotation, c.rotation) << int(c.rot) << int(c.sca) << int(c.skew);
        EXPECT_EQ(r.scale, c.scale) << int(c.rot) << int(c.sca) << int(c.skew);
        EXPECT_EQ(r.skew, c.skewOut) << int(c.rot) << int(c.sca) << int(c.skew);
    }
    TransformInterpolation p;
    // Unlike rotation, perspective treats the automatic setting 2 as off; it has to be asked for
    // with 1.
    p.updatePerspective(2);
    EXPECT_EQ(p.perspective, 0);
    p.updatePerspective(1);
    EXPECT_EQ(p.perspective, 1);
}

TEST(TransformRecord, CopyKeepsIdentityAndResetClearsDecompositions) {
    TransformInterpolation a;
    a.reset();
    a.updateDecomposition(translated(1.0f), 1);
    a.velocity = float4(1, 2, 3, 0);
    a.prevIndex = 9;
    a.matched = 1;
    TransformInterpolation b;
    b.prevIndex = 4;
    b.matched = 0;
    // Velocity, decompositions and the current slot are carried over, while prevIndex and matched
    // describe the receiving record's own pairing and must survive. Copying them would point `b`
    // at transform 9 instead of 4.
    b.copyFrom(a);
    EXPECT_EQ(b.prevIndex, 4u);
    EXPECT_EQ(b.matched, 0);
    EXPECT_EQ(b.velocity, a.velocity);
    EXPECT_TRUE(b.decomposed[b.currentSlot].valid);
    b.reset();
    EXPECT_FALSE(b.decomposed[0].valid || b.decomposed[1].valid);
    EXPECT_EQ(b.decompose, 1);
    EXPECT_EQ(b.velocity, float4());
}

TEST(TransformRecord, WithoutBothDecompositionsInterpolatesElementWise) {
    const float4x4 previous = {{2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {10, 0, 0, 1}};
    const float4x4 current = translated(20.0f);
    TransformInterpolation first;  // a first match: only the current slot holds a decomposition
    first.reset();
    first.translation = 1;
    // One call fills one slot, and decomposed interpolation needs both ends, so interpolate falls
    // back to mixing matrix elements.
    first.updateDecomposition(current, 1);
    expectMatrixNear(first.interpolate(0.5f, previous, current, true),
                     lerpMatrixParts(previous, current, true, false, false, 0.5f));
    // Only translation is switched on: x goes halfway from 10 to 20, giving 15, while the upper
    // part is taken from the current matrix, so its first element is 1 and not 1.5.
    expectMatrixNear(first.interpolate(0.5f, previous, current, true), {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {15, 0, 0, 1}});

    TransformInterpolation elementWise;  // decompose off: both slots empty
    elementWise.reset();
    elementWise.translation = elementWise.rotation = 1;
    elementWise.updateDecomposition(previous, 0);
    elementWise.updateDecomposition(current, 0);
    expectMatrixNear(elementWise.interpolate(0.25f, previous, current, true),
                     lerpMatrixParts(previous, current, true, true, false, 0.25f));
}

TEST(TransformRecord, DecomposedInterpolationTurnsAndMoves) {
    const float4x4 previous = translated(0.0f);
    // A quarter turn about z and 10 units along x.
    const float4x4 current = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {10, 0, 0, 1}};
    TransformInterpolation r;
    r.reset();
    r.translation = r.rotation = r.scale = 1;
    // Order matters: each call makes its matrix the current one and leaves the one before in the
    // other slot. Swapping the two lines would interpolate backwards.
    r.updateDecomposition(previous, 1);
    r.updateDecomposition(current, 1);
    // Half of a quarter turn is 45 degrees, with sine and cosine near 0.707. Mixing elements
    // instead would give 0.5 and shrink the object halfway through the turn.
    const float c = std::cos(0.7853982f), s = std::sin(0.7853982f);
    expectMatrixNear(r.interpolate(0.5f, previous, current, true), {{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {5, 0, 0, 1}});
    expectMatrixNear(r.interpolate(1.0f, previous, current, true), current);
    expectMatrixNear(r.interpolate(0.0f, previous, current, true), previous);
}

TEST(TransformRecord, MirrorToIdentityPassesThroughZeroScale) {
    const float4x4 mirror = {{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const float4x4 identity = float4x4::identity();
    TransformInterpolation r;
    r.reset();
    r.updateRotation(2, 2, 2);
    r.updateDecomposition(mirror, 1);
    r.updateDecomposition(identity, 1);
    // The x scale runs from -1 to 1, so halfway it is 0 and the first row vanishes while the other
    // axes keep their length. The mirror is carried by the scale and not turned into a rotation.
    const float4x4 half = r.interpolate(0.5f, mirror, identity, true);
    expectMatrixNear(half, {{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
}

// Holds a ring of workloads and three matchers, so a test can chain two or three frames and still
// have a matcher that plays no part in the chain. Slot numbers index both the ring and a matcher's
// workloadMatches.
struct MatchingTest : ::testing::Test {
    MatchingTest() : ring(std::make_unique<WorkloadRing>()) {}
    Workload& slot(uint32_t i) { return (*ring)[i]; }
    MatchResult run(TransformMatcher& current, uint32_t s, const TransformMatcher& previous) {
        // setup() has to come before match(), as it prepares the matcher for workload `s`. The
        // null context and uploader keep matching on the CPU, with velocities left in the
        // workload's vectors.
        current.setup(*ring, &s, 1);
        return current.match(nullptr, *ring, previous, nullptr);
    }
    // Records of slot 1 matched against slot 0 when previous is set up only (not matched).
    WorkloadMatch& records(uint32_t s) { return matchers[s % 3].workloadMatches[s]; }

    std::unique_ptr<WorkloadRing> ring;
    TransformMatcher matchers[3];
};

TEST_F(MatchingTest, VertexVelocitiesFollowTheSettings) {
    TransformGroup vert = groupWithId(5, 0);
    vert.vertexInterpolation = 1;
    TransformGroup tc = groupWithId(6, 0);
    tc.texcoordInterpolation = 1;
    TransformGroup tcAuto = groupWithId(7, 0);
    tcAuto.texcoordInterpolation = 2;
    {
        // Transforms added here get indices from 1, because index 0 is taken before the first
        // call. Vertices are numbered across transforms: `vert` owns 0 and 1, and the next three
        // transforms own 2, 3 and 4.
        FrameBuilder p(slot(0));
        p.world(translated(0.0f), vert, 2, 10.0f);
        p.world(translated(0.0f), tc, 1, 0.0f, 100.0f);
        p.world(translated(0.0f), tcAuto, 1, 0.0f, 100.0f);
        p.world(translated(0.0f), tc, 1, 0.0f, 100.0f);
    }
    {
        FrameBuilder c(slot(1));
        c.world(translated(0.0f), vert, 2, 13.0f);
        c.world(translated(0.0f), tc, 1, 0.0f, 8100.0f);        // moved by 8000 on a wrap of 8092
        c.world(translated(0.0f), tcAuto, 1, 5.0f, 200.0f);     // positions changed too: kept still
        c.world(translated(0.0f), tc, 1, 0.0f, 100.0f);          // unchanged, still reported
    }
    TransformMatcher previous;
    uint32_t s0 = 0;
    previous.setup(*ring, &s0, 1);
    TransformMatcher current;
    uint32_t s1 = 1;
    current.setup(*ring, &s1, 1);
    WorkloadMatch& r = current.workloadMatches[1];
    // This test calls matchWorldTransform directly instead of match(), so it must size the records
    // itself: index 0 plus the four transforms makes 5.
    r.worldRecords.assign(5, TransformInterpolation{});
    r.usedPrevWorld.assign(5, false);

    const VertexChanges positions = matchWorldTransform(slot(1), slot(0), r, nullptr, 1, 1);
    EXPECT_TRUE(positions.positions);
    EXPECT_FALSE(positions.texcoords);
    // Two vertices with three floats each move from 10 to 13, so all six velocities are 3.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(slot(1).drawData.velFloats[size_t(k)], 3.0f);
    EXPECT_TRUE(r.usedPrevWorld[1]);

    const VertexChanges wrapped = matchWorldTransform(slot(1), slot(0), r, nullptr, 2, 2);
    EXPECT_TRUE(wrapped.texcoords);
    // Vertex 2 owns texcoord floats 4 and 5. Going from 100 to 8100 is a step of 8000, but on a
    // wrap of 8092 the shorter way is 8000 - 8092 = -92.
    EXPECT_EQ(slot(1).drawData.tcVelFloats[4], -92.0f);
    EXPECT_EQ(slot(1).drawData.tcVelFloats[5], -92.0f);

    const VertexChanges automatic = matchWorldTransform(slot(1), slot(0), r, nullptr, 3, 3);
    // The automatic setting reports texcoords even though the velocity it leaves is 0. The move
    // from 0 to 5 is not reported as a position change, since this group does not ask for vertex
    // interpolation.
    EXPECT_TRUE(automatic.texcoords);
    EXPECT_FALSE(automatic.positions);
    EXPECT_EQ(slot(1).drawData.tcVelFloats[6], 0.0f);

    const VertexChanges unchanged = matchWorldTransform(slot(1), slot(0), r, nullptr, 4, 4);
    EXPECT_TRUE(unchanged.texcoords);

    // Equal positions with VERT on: nothing written, nothing reported.
    slot(1).drawData.posFloats.assign(slot(0).drawData.posFloats.begin(), slot(0).drawData.posFloats.end());
    // The first call left 3 in these floats. A match of equal positions writes nothing, so without
    // this the old value would still be there for the check below.
    std::fill(slot(1).drawData.velFloats.begin(), slot(1).drawData.velFloats.end(), 0.0f);
    const VertexChanges same = matchWorldTransform(slot(1), slot(0), r, nullptr, 1, 1);
    EXPECT_FALSE(same.positions);
    EXPECT_EQ(slot(1).drawData.velFloats[0], 0.0f);
}

TEST_F(MatchingTest, TileStepsSurviveTheWrapAndLayoutMustAgree) {
    WorkloadMatch first, second, third;
    for (WorkloadMatch* m : {&first, &second, &third}) {
        m->tileRecords.assign(2, TileInterpolation{});
        m->usedPrevTiles.assign(2, false);
    }
    FrameBuilder(slot(0)).tile(120.0f);
    FrameBuilder(slot(1)).tile(124.0f);
    {
        FrameBuilder c(slot(2));
        c.tile(0.0f);
        c.tile(0.0f);
        // Tile 1 differs from its counterpart in its shift alone, which is enough to reject the
        // pair further down.
        slot(2).drawData.rdpTiles[1].shifts = 2.0f;
    }
    bool changed = false;
    // The null argument stands where the previous workload's records would go, so there is no
    // earlier step to predict from. 124 - 120 gives the step of 4.
    ASSERT_TRUE(matchTile(slot(1), slot(0), second, nullptr, 0, 0, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(second.tileRecords[0].delta[0], 4.0f);
    EXPECT_EQ(second.tileRecords[0].start[0], 124.0f);  // no step carried yet
    EXPECT_EQ(second.tileRecords[0].delta[1], 0.0f);

    // 124 to 0 on a 32-texel mask: 0 mod 128 equals the predicted 128 mod 128, step 4 is kept.
    changed = false;
    ASSERT_TRUE(matchTile(slot(2), slot(1), third, &second, 0, 0, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(third.tileRecords[0].delta[0], 4.0f);
    // The start is the current position less the step, 0 - 4. Modulo 128 that is 124, where the
    // tile was a frame ago, so adding the step moves it smoothly across the wrap.
    EXPECT_EQ(third.tileRecords[0].start[0], -4.0f);
    EXPECT_TRUE(third.usedPrevTiles[0]);

    // Different shifts: never matched.
    changed = false;
    EXPECT_FALSE(matchTile(slot(2), slot(1), third, &second, 1, 0, changed));
    EXPECT_FALSE(third.tileRecords[1].matched);
    EXPECT_FALSE(changed);

    // No mask: never a new step.
    WorkloadMatch unmasked;
    unmasked.tileRecords.assign(1, TileInterpolation{});
    unmasked.usedPrevTiles.assign(1, false);
    // Both workloads lose the mask, so their layouts still agree and the tiles match. The same
    // move from 120 to 124 now yields no step.
    slot(0).drawData.rdpTiles[0].masks = slot(1).drawData.rdpTiles[0].masks = 0;
    ASSERT_TRUE(matchTile(slot(1), slot(0), unmasked, nullptr, 0, 0, changed));
    EXPECT_EQ(unmasked.tileRecords[0].delta[0], 0.0f);
}

TEST_F(MatchingTest, LookAtMatchesRecordTheChange) {
    FrameBuilder(slot(0)).lookAt(1.0f);
    FrameBuilder(slot(1)).lookAt(0.25f);
    WorkloadMatch r;
    r.lookAtRecords.assign(1, LookAtInterpolation{});
    r.usedPrevLookAts.assign(1, false);
    bool changed = false;
    matchLookAt(slot(1), slot(0), r, 0, 0, changed);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(r.lookAtRecords[0].matched);
    // The record holds the plain difference, 0.25 - 1 = -0.75, on the axis each vector points
    // along.
    EXPECT_EQ(r.lookAtRecords[0].deltaX, float4(-0.75f, 0, 0, 0));
    EXPECT_EQ(r.lookAtRecords[0].deltaY, float4(0, -0.75f, 0, 0));
    EXPECT_TRUE(r.usedPrevLookAts[0]);
}

// ---- Matching ----

// One camera and one world transform per frame, drawn by one draw call.
void simpleFrame(Workload& w, float x, const TransformGroup& g = TransformGroup{}) {
    FrameBuilder f(w);
    f.pair();
    f.camera(float4x4::identity());
    const uint32_t t = f.world(translated(x), g);
    f.draw(t, t);
}

TEST_F(MatchingTest, FirstWorkloadPreparesNothing) {
    simpleFrame(slot(0), 0.0f);
    // A matcher that was never set up is a valid `previous` and means that there is no earlier
    // frame. Its counterpart still ends up marked as matched, although none of its entries is
    // valid.
    const MatchResult result = run(matchers[0], 0, matchers[1]);  // matchers[1] was never set up
    ASSERT_EQ(matchers[0].workloadMatches.size(), 4u);
    for (const WorkloadMatch& m : matchers[0].workloadMatches) EXPECT_FALSE(m.valid);
    EXPECT_TRUE(matchers[0].matched);
    EXPECT_FALSE(result.uploadedVelocities || result.tilesChanged || result.lookAtsChanged);
}

TEST_F(MatchingTest, RecordsInheritOnlyFromAMatchedPreviousWorkload) {
    simpleFrame(slot(0), 0.0f);
    simpleFrame(slot(1), 1.0f);
    simpleFrame(slot(2), 10.0f);  // 9 units after a step of 1

    // Previous workload set up but not matched: records match and inherit nothing.
    uint32_t s1 = 1;
    matchers[1].setup(*ring, &s1, 1);
    run(matchers[2], 2, matchers[1]);
    const TransformInterpolation& alone = matchers[2].workloadMatches[2].worldRecords[1];
    EXPECT_TRUE(alone.matched);
    EXPECT_EQ(alone.prevIndex, 1u);
    // With no earlier step to continue, 9 units is judged from rest and refused.
    EXPECT_EQ(alone.translation, 0);  // 9 units from rest
    // The other slot would hold the previous frame's decomposition, which is inherited only from a
    // matched workload.
    EXPECT_FALSE(alone.decomposed[alone.currentSlot ^ 1].valid);
    EXPECT_TRUE(matchers[2].workloadMatches[2].projectionRecords[1].matched);

    // The chain 0 -> 1 -> 2: the step and the decomposition of frame 1 are carried.
    run(matchers[0], 0, matchers[2]);  // first of its chain against an unrelated matcher
    run(matchers[1], 1, matchers[0]);
    run(matchers[2], 2, matchers[1]);
    const TransformInterpolation& carried = matchers[2].workloadMatches[2].worldRecords[1];
    EXPECT_TRUE(carried.matched);
    // The same 9 units now follow a step of 1 in the same direction, so they are accepted. This
    // depends on running the chain in frame order, since each run reads the records left by the
    // one before.
    EXPECT_EQ(carried.translation, 1);
    EXPECT_EQ(carried.velocity.x, 9.0f);
    EXPECT_TRUE(carried.decomposed[carried.currentSlot ^ 1].valid);
    // With both decompositions present, halfway from 1 to 10 is 5.5.
    expectMatrixNear(carried.interpolate(0.5f, translated(1.0f), translated(10.0f), true), translated(5.5f));
}

TEST_F(MatchingTest, DepthUseSplitsProjectionGroups) {
    for (bool depthUse : {true, false}) {
        FrameBuilder f(slot(0));
        f.pair(0x100000, 0x200000, depthUse);
        f.camera(float4x4::identity());
        f.pair(0x100000, 0x300000, depthUse);
        f.camera(float4x4::identity());
        f.pair(0x180000, 0x300000, depthUse);  // another colour image
        f.camera(float4x4::identity());
        f.camera(translated(1.0f));  // another camera
        f.camera(float4x4::identity(), float4x4::identity(), Orthographic);
        uint32_t s = 0;
        matchers[0].setup(*ring, &s, 1);
        // With depth in use, the first two pairs differ in their depth image and stay apart;
        // without it they share a group. The other colour image and the moved camera add one group
        // each, giving 4 or 3.
        EXPECT_EQ(matchers[0].perspectiveGroups.size(), depthUse ? 4u : 3u) << depthUse;
        EXPECT_EQ(matchers[0].orthographicGroups.size(), 1u);
    }
}

TEST_F(MatchingTest, GroupsPairGreedilyWithoutAScoreLimit) {
    {
        FrameBuilder p(slot(0));
        p.pair();
        p.camera(translated(0.0f));
        p.camera(translated(1000.0f));
    }
    {
        FrameBuilder c(slot(1));
        c.pair();
        c.camera(translated(0.5f));
        c.camera(translated(1.5f));
        c.camera(translated(2.5f));
    }
    run(matchers[0], 0, matchers[2]);
    run(matchers[1], 1, matchers[0]);
    const std::vector<TransformInterpolation>& cameras = matchers[1].workloadMatches[1].projectionRecords;
    ASSERT_EQ(cameras.size(), 4u);
    // The best pair is taken first: 0.5 goes with 0 at a distance of 0.5, which uses up that
    // camera. The one left, at 1000, takes its nearest remaining partner, 2.5, so the camera at
    // 1.5 ends up with none.
    EXPECT_TRUE(cameras[1].matched);
    EXPECT_EQ(cameras[1].prevIndex, 1u);
    EXPECT_FALSE(cameras[2].matched);
    EXPECT_TRUE(cameras[3].matched);  // 997.5 away, still paired
    EXPECT_EQ(cameras[3].prevIndex, 2u);
}

TEST_F(MatchingTest, TransformsOfGroupZeroNeverPair) {
    simpleFrame(slot(0), 0.0f, groupWithId(0));
    simpleFrame(slot(1), 1.0f, groupWithId(0));
    run(matchers[0], 0, matchers[2]);
    run(matchers[1], 1, matchers[0]);
    const TransformInterpolation& r = matchers[1].workloadMatches[1].worldRecords[1];
    EXPECT_FALSE(r.matched);
    EXPECT_EQ(r.translation, 0);
    EXPECT_FALSE(r.decomposed[0].valid || r.decomposed[1].valid);
    // A transform that cannot pair is listed here by its index, and its record keeps empty
    // decompositions.
    EXPECT_EQ(slot(1).staticTransforms, std::vector<uint32_t>{1});
}

TEST_F(MatchingTest, DifferentTransformCountsPairOnlyLookAts) {
    // Ids chosen so that both draw calls hash alike: 5 ^ (1 * 33) == 36.
    {
        FrameBuilder p(slot(0));
        p.pair();
        p.camera(float4x4::identity());
        const uint32_t a = p.world(translated(0.0f), groupWithId(1), 1);
        p.world(translated(0.0f), groupWithId(5));
        p.lookAt(1.0f);
        // The previous call covers two transforms and the current one covers one. Their hashes
        // agree, so the calls pair, but the unequal counts keep their world transforms from
        // pairing.
        p.useLookAt(p.draw(a, a + 1), 0, 0);
    }
    {
        FrameBuilder c(slot(1));
        c.pair();
        c.camera(float4x4::identity());
        const uint32_t a = c.world(translated(0.0f), groupWithId(36), 1);
        c.lookAt(0.0f);
        c.lookAt(3.0f);
        c.useLookAt(c.draw(a, a), 0, 1);
    }
    run(matchers[0], 0, matchers[2]);
    const MatchResult result = run(matchers[1], 1, matchers[0]);
    const WorkloadMatch& r = matchers[1].workloadMatches[1];
    EXPECT_FALSE(r.worldRecords[1].matched);
    EXPECT_TRUE(result.lookAtsChanged);
    EXPECT_FALSE(r.lookAtRecords[0].matched);
    EXPECT_TRUE(r.lookAtRecords[1].matched);
    // The paired calls link look-at 1 of this frame with look-at 0 of the last, so the change is 3
    // - 1 = 2. Look-at 0 is used by no draw call and stays unmatched.
    EXPECT_EQ(r.lookAtRecords[1].deltaX.x, 2.0f);
}

TEST_F(MatchingTest, MirroredTransformsAreNotMatched) {
    const float4x4 mirror = {{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // The determinants are -1 and 1, so the score is invalid rather than poor, and the pair is
    // ruled out even when there is no other candidate. The record itself could interpolate a
    // mirror, but matching never hands it one here.
    EXPECT_FALSE(transformMatchScore(mirror, float4x4::identity(), float4x4::identity(), float4x4::identity(), nullptr).valid);
    {
        FrameBuilder p(slot(0));
        p.pair();
        p.camera(float4x4::identity());
        p.draw(p.world(float4x4::identity()), 1);
    }
    {
        FrameBuilder c(slot(1));
        c.pair();
        c.camera(float4x4::identity());
        c.draw(c.world(mirror), 1);
    }
    run(matchers[0], 0, matchers[2]);
    run(matchers[1], 1, matchers[0]);
    EXPECT_FALSE(matchers[1].workloadMatches[1].worldRecords[1].matched);
}

TEST_F(MatchingTest, EqualScoresGoToTheSmallerPreviousIndex) {
    {
        FrameBuilder p(slot(0));
        p.pair();
        p.camera(float4x4::identity());
        p.world(translated(5.0f));  // index 1, unused
        const uint32_t b = p.world(translated(0.0f));
        const uint32_t c = p.world(translated(0.0f));
        // The later transform is drawn first. Both lie at the same place, so a matcher that kept
        // the first candidate it met through the draw calls would choose 3 instead of 2.
        p.draw(c, c);
        p.draw(b, b);
    }
    simpleFrame(slot(1), 0.0f);
    run(matchers[0], 0, matchers[2]);
    run(matchers[1], 1, matchers[0]);
    const WorkloadMatch& r = matchers[1].workloadMatches[1];
    EXPECT_TRUE(r.worldRecords[1].matched);
    EXPECT_EQ(r.worldRecords[1].prevIndex, 2u);
    EXPECT_TRUE(r.usedPrevWorld[2]);
    EXPECT_FALSE(r.usedPrevWorld[3]);
}

TEST_F(MatchingTest, ExplicitIdsWithoutOrderingPairInRecordingOrder) {
    {
        FrameBuilder p(slot(0));
        p.world(translated(0.0f), groupWithId(7, 0));
        p.world(translated(50.0f), groupWithId(9, 0));
        p.world(translated(100.0f), groupWithId(7, 0));
    }
    {
        FrameBuilder c(slot(1));
        c.world(translated(101.0f), groupWithId(7, 0));
        c.world(translated(1.0f), groupWithId(7, 0));
        c.world(translated(1.0f), groupWithId(8, 0));
    }
    run(matchers[0], 0, matchers[2]);
    run(matchers[1], 1, matchers[0]);
    const WorkloadMatch& r = matchers[1].workloadMatches[1];
    // Position plays no part: 101 pairs with 0, and 1 pairs with 100, because they are the first
    // and second uses of id 7. Id 8 has no namesake in the previous frame and stays unmatched.
    EXPECT_EQ(r.worldRecords[1].prevIndex, 1u);
    EXPECT_EQ(r.worldRecords[2].prevIndex, 3u);
    EXPECT_TRUE(r.worldRecords[1].matched && r.worldRecords[2].matched);
    EXPECT_FALSE(r.worldRecords[3].matched);
}

TEST_F(MatchingTest, TilesPairThroughDrawCallsAndAutomaticOnesNeedTheSameTexture) {
    for (uint64_t hash : {uint64_t(1), uint64_t(2)}) {
        {
            FrameBuilder p(slot(0));
            p.pair();
            p.camera(float4x4::identity());
            DrawCall& call = p.draw(p.world(float4x4::identity()), 1);
            // A tile is reached through its draw call, so the call must name its first tile and
            // their number.
            call.tileIndex = p.tile(120.0f);
            call.tileCount = 1;
        }
        {
            FrameBuilder c(slot(1));
            c.pair();
            c.camera(float4x4::identity());
            DrawCall& call = c.draw(c.world(float4x4::identity()), 1);
            call.tileIndex = c.tile(124.0f, 32, hash);
            call.tileCount = 1;
        }
        run(matchers[0], 0, matchers[2]);
        const MatchResult result = run(matchers[1], 1, matchers[0]);
        // The step from 120 to 124 is the same in both rounds. Only hash 1 agrees with the
        // previous frame's texture, so with hash 2 the tile neither matches nor reports a change.
        EXPECT_EQ(result.tilesChanged, hash == 1);
        EXPECT_EQ(matchers[1].workloadMatches[1].tileRecords[0].matched, hash == 1 ? 1 : 0);
    }
}

TEST_F(MatchingTest, SceneLightsAreAddedOncePerWorkload) {
    FrameBuilder f(slot(0));
    f.pair();
    f.camera(float4x4::identity());
    f.camera(float4x4::identity(), float4x4::identity(), Orthographic);
    slot(0).sceneLights.resize(2);
    uint32_t s = 0;
    matchers[0].setup(*ring, &s, 1);
    matchers[0].setup(*ring, &s, 1);  // the same workload rendered again
    // The second setup() must not add the lights again, or this would be 4. They go to the
    // perspective projection, and the orthographic one gets none.
    EXPECT_EQ(slot(0).fbPairs[0].projections[0].lightCount, 2u);
    EXPECT_EQ(slot(0).fbPairs[0].projections[1].lightCount, 0u);
    slot(0).reset(2);  // the next workload written into the slot gets its own
    f.pair();
    f.camera(float4x4::identity());
    slot(0).sceneLights.resize(1);
    matchers[0].setup(*ring, &s, 1);
    EXPECT_EQ(slot(0).fbPairs[0].projections[0].lightCount, 1u);
}

TEST_F(MatchingTest, DebuggerCameraOfTheCoveredWorkloads) {
    uint32_t s = 2;
    matchers[0].setup(*ring, &s, 1);
    EXPECT_FALSE(matchers[0].usesDebuggerCamera(*ring));
    // The matcher covers slot 2 alone, so a camera enabled in slot 1 does not count. The flag is
    // read from the ring at the time of the call, which is why enabling it after setup() works.
    slot(1).camera.enabled = 1;
    EXPECT_FALSE(matchers[0].usesDebuggerCamera(*ring));
    slot(2).camera.enabled = 1;
    EXPECT_TRUE(matchers[0].usesDebuggerCamera(*ring));
}

TEST_F(MatchingTest, ASteadyStreamOfWorkloadsAllocatesNothingNew) {
    testkit::buildBusyFrame(slot(0), 0.0f);
    testkit::buildBusyFrame(slot(1), 0.5f);
    uint32_t current = 0;
    // Two slots and two matchers alternate, each matcher using the other as its previous frame, so
    // buffers are reused from round to round.
    auto matchNext = [&] {
        uint32_t s = current & 1;
        matchers[current % 2].setup(*ring, &s, 1);
        matchers[current % 2].match(nullptr, *ring, matchers[(current + 1) % 2], nullptr);
        ++current;
    };
    // Round 0 has no previous frame, so matcher 0 does its first full match in round 2. Four
    // rounds let both matchers grow their buffers before counting begins.
    for (int i = 0; i < 4; ++i) matchNext();
    // Without real matches the count below could be zero simply because no work was done.
    ASSERT_TRUE(matchers[1].workloadMatches[1].worldRecords[1].matched);
    allocationCount = 0;
    countingAllocations = true;
    for (int i = 0; i < 4; ++i) matchNext();
    // Counting stops before the expectation, whose own allocations would otherwise be included.
    countingAllocations = false;
    EXPECT_EQ(allocationCount, 0u);
}

struct VelocityUploadTest : testkit::NullDeviceTest {};

TEST_F(VelocityUploadTest, ChangedVerticesUploadTheirWholeVelocityVector) {
    auto ring = std::make_unique<WorkloadRing>();
    TransformGroup vert;
    vert.vertexInterpolation = 1;
    TransformGroup still;
    still.vertexInterpolation = 1;
    {
        FrameBuilder p((*ring)[0]);
        p.pair();
        p.camera(float4x4::identity());
        p.draw(p.world(float4x4::identity(), vert, 3, 1.0f), 1);
        p.draw(p.world(float4x4::identity(), still, 1, 7.0f), 2, 2);
    }
    {
        FrameBuilder c((*ring)[1]);
        c.pair();
        c.camera(float4x4::identity());
        c.draw(c.world(float4x4::identity(), vert, 3, 3.0f), 1);
        c.draw(c.world(float4x4::identity(), still, 1, 7.0f), 2, 2);
    }
    TransformMatcher previous, current, none;
    BufferUploader uploader(device.get());
    uint32_t s0 = 0, s1 = 1;
    previous.setup(*ring, &s0, 1);
    // `none` was never set up, so there is nothing to compare with and no velocities to upload.
    // This call still has to run, because the next one needs a matched previous workload.
    EXPECT_FALSE(previous.match(context.get(), *ring, none, &uploader).uploadedVelocities);
    current.setup(*ring, &s1, 1);
    const MatchResult result = current.match(context.get(), *ring, previous, &uploader);
    // The uploader has to finish before its results are inspected.
    uploader.wait();
    EXPECT_TRUE(result.uploadedVelocities);
    const Workload& w = (*ring)[1];
    ASSERT_EQ(uploader.currentUploads().size(), 1u);
    const BufferUpload& upload = uploader.currentUploads()[0];
    EXPECT_EQ(upload.target, &w.drawBuffers[1]);
    // The upload runs to the end of the vector, 12 floats for four vertices, although only the
    // first three vertices moved. The stride is the size of one float.
    EXPECT_EQ(upload.end, w.drawData.velFloats.size());
    EXPECT_EQ(upload.stride, 4u);
    // Three vertices go from 1 to 3, which gives nine values of 2; the fourth stays at 7.
    const std::vector<float> expected = {2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0};
    EXPECT_EQ(w.drawData.velFloats, expected);  // the unchanged transform's vertex keeps zero
    EXPECT_TRUE(w.drawBuffers[1].gpuBuffer != nullptr);
}

}  // namespace
}  // namespace dravix
