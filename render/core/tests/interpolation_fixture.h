// Two ring slots of synthetic workloads and their matchers, without a device, and cameras added
// to a workload's draw data: what the interpolation tests and the interpolation uploaders' tests
// build their frames on.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "platform/hlsl_math.h"
#include "render/core/interpolation_context.h"
#include "render/core/transform_interpolation.h"
#include "render/core/transform_matcher.h"
#include "render/core/workload_queue.h"

namespace dravix::testkit {

using hlsl::float4;
using hlsl::float4x4;

inline float4x4 translation(float x, float y, float z) {
    float4x4 m = float4x4::identity();
    m[3] = float4(x, y, z, 1.0f);
    return m;
}

inline float4x4 perspective() {
    // A row-vector projection with distinct x terms in every row, so any narrowing shows.
    return float4x4(float4(1.5f, 0.0f, 0.0f, 0.0f), float4(0.25f, 2.0f, 0.0f, 0.0f), float4(0.5f, 0.0f, -1.0f, -1.0f),
                    float4(0.75f, 0.0f, -2.0f, 0.0f));
}

struct Camera {
    float4x4 view = float4x4::identity();
    float4x4 proj = perspective();
    uint16_t origin = 0x800;
    float viewport[4] = {160.0f, 120.0f, 160.0f, 120.0f};  // scale x, y, translate x, y (pixels)
    uint8_t aspect = 0;
    FixedRect scissor{0, 0, 1280, 960};
    uint32_t type = Perspective;
};

// Appends a projection transform with its viewport, origin and group to the workload's draw data
// and a projection using it to pair 0; returns the transform index.
inline uint32_t addCamera(Workload& w, const Camera& c) {
    DrawData& d = w.drawData;
    const uint32_t ti = uint32_t(d.viewTransforms.size());
    d.viewTransforms.push_back(c.view);
    d.projTransforms.push_back(c.proj);
    d.viewProjTransforms.push_back(hlsl::mul(c.view, c.proj));
    RSPViewport vp;
    vp.scale[0] = c.viewport[0];
    vp.scale[1] = c.viewport[1];
    vp.translate[0] = c.viewport[2];
    vp.translate[1] = c.viewport[3];
    d.rspViewports.push_back(vp);
    d.viewportCorners.insert(d.viewportCorners.end(), {1, 1, -1, -1});
    d.transformWords.push_back(c.origin);
    TransformGroup group;
    group.aspect = c.aspect;
    d.viewGroupIndices.push_back(uint32_t(d.groupRecords.size()));
    d.groupRecords.push_back(group);
    if (w.fbPairCount == 0) {
        w.addFramebufferPair(0x100000, 0, 2, 320, 0);
        w.fbPairs[0].scissorRect = FixedRect(0, 0, 1280, 960);
    }
    FramebufferPair& pair = w.fbPairs[0];
    const uint32_t p = pair.addProjection(ti, c.type);
    pair.projections[p].scissorRect = c.scissor;
    return ti;
}

// Two ring slots (previous 0, current 1) and their matchers, without a device.
class InterpolationTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (Workload* w : {&previousWorkload(), &currentWorkload()}) w->reset(1);
        current.workloadIndices = {1};
        previous.workloadIndices = {0};
        current.workloadMatches.resize(4);
        previous.workloadMatches.resize(4);
        context.queue = &queue;
        context.current = &current;
        context.previous = &previous;
    }
    Workload& previousWorkload() { return queue.workloads[0]; }
    Workload& currentWorkload() { return queue.workloads[1]; }
    DrawData& data() { return currentWorkload().drawData; }
    WorkloadMatch& match() { return current.workloadMatches[1]; }
    // Declares the current slot matched against the previous one, records sized to its vectors.
    void validateMatch() {
        WorkloadMatch& m = match();
        m.valid = true;
        m.prevWorkloadIndex = 0;
        m.projectionRecords.resize(data().viewTransforms.size());
        m.worldRecords.resize(data().worldTransforms.size());
        m.tileRecords.resize(data().rdpTiles.size());
        m.lookAtRecords.resize(data().rspLookAts.size());
        for (TransformInterpolation& r : m.projectionRecords) r.reset();
        for (TransformInterpolation& r : m.worldRecords) r.reset();
    }
    // One projection per group, in the order given (all in slot 1, pair 0).
    void groupEachProjection() {
        current.perspectiveGroups.clear();
        current.orthographicGroups.clear();
        const FramebufferPair& pair = currentWorkload().fbPairs[0];
        for (uint32_t i = 0; i < pair.projectionCount; ++i) {
            auto& groups = pair.projections[i].type == Perspective ? current.perspectiveGroups
                                                                   : current.orthographicGroups;
            groups.push_back({ProjectionRef{1, 0, i}});
        }
    }
    // A record interpolating translation, rotation and the projective part element by element.
    static void matchWhole(TransformInterpolation& r, uint32_t prevIndex) {
        r.reset();
        r.decompose = 0;
        r.translation = r.rotation = r.perspective = 1;
        r.prevIndex = prevIndex;
        r.matched = 1;
    }

    WorkloadQueue queue;
    TransformMatcher current, previous;
    InterpolationContext context;
};

}  // namespace dravix::testkit
