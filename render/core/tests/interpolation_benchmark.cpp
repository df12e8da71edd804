// One interpolated frame's data: 300 world transforms decomposed and interpolated spherically,
// 300 scrolling tiles and 4 cameras, computed and handed to the four groups' uploaders, with the
// wait for their copies that the frame's command list makes.
#include <benchmark/benchmark.h>

#include <memory>

#include "render/core/interpolation_context.h"
#include "render/core/transform_interpolation.h"
#include "render/core/transform_matcher.h"
#include "render/core/workload_queue.h"
#include "render/dlist/records/matrix_math.h"
#include "render/rhi/null/null_backend.h"

namespace dravix {
namespace {

using hlsl::float4;
using hlsl::float4x4;

// Times the per-frame interpolation work on a fixed pair of workloads. The setup, which is not
// timed, fills ring slot 0 as the earlier frame and slot 1 as the current one, and writes the
// match records by hand instead of running the matcher. Each pass of the timed loop then blends
// cameras, world transforms and tiles, hands the results to the uploaders and waits for them. The
// null backend stands in for a device, so the figure is about processor work.
constexpr uint32_t kWorldTransforms = 300;
constexpr uint32_t kTiles = 300;
constexpr uint32_t kCameras = 4;

// Row-vector layout: the scaled rotation fills the first three rows and the translation sits in
// row 3.
float4x4 placed(float angle, float scale, float x, float y, float z) {
    const hlsl::float3x3 r = rotationMatrixY(angle);
    float4x4 m;
    for (int row = 0; row < 3; ++row) m[row] = float4(r[row].x * scale, r[row].y * scale, r[row].z * scale, 0.0f);
    m[3] = float4(x, y, z, 1.0f);
    return m;
}

// The previous matrix has to be decomposed before the current one: the record keeps two slots, and
// the one written last counts as the current frame.
void matchRecord(TransformInterpolation& r, const float4x4& previous, const float4x4& current, uint32_t prevIndex) {
    r.reset();
    r.updateDecomposition(previous, 1);
    r.updateDecomposition(current, 1);
    r.updateTranslation(previous, current, 1);
    r.updateRotation(1, 1, 1);
    r.updatePerspective(0);
    r.prevIndex = prevIndex;
    r.matched = 1;
}

void BM_InterpolatedFrameData(benchmark::State& bench) {
    auto renderInterface = glimra::MakeNullInterface();
    auto device = renderInterface->createDevice("");
    CommandListContext context(device.get(), "Workload Graphics", glimra::RenderCommandListType::DIRECT);
    auto queue = std::make_unique<WorkloadQueue>();
    TransformMatcher current, previous;
    Workload& before = queue->workloads[0];
    Workload& now = queue->workloads[1];
    before.reset(1);
    now.reset(2);
    // The current frame consists of ring slot 1, and matches are looked up by slot, which is why
    // entry 1 is the one filled in.
    current.workloadIndices = {1};
    current.workloadMatches.resize(4);
    WorkloadMatch& match = current.workloadMatches[1];
    match.valid = true;
    match.prevWorkloadIndex = 0;

    // Each object turns 0.05 radians and moves 0.5 along x between frames. For i = 100 the angle
    // goes from 1.0 to 1.05 and x from 100 to 100.5, with the scale staying at 1.1.
    for (uint32_t i = 0; i < kWorldTransforms; ++i) {
        const float f = float(i);
        before.drawData.worldTransforms.push_back(placed(0.01f * f, 1.0f + 0.001f * f, f, 2.0f, -f));
        now.drawData.worldTransforms.push_back(placed(0.01f * f + 0.05f, 1.0f + 0.001f * f, f + 0.5f, 2.0f, -f));
    }
    match.worldRecords.resize(now.drawData.worldTransforms.size());
    // Counting starts at 1 because a reset workload already holds one transform at index 0, so the
    // 300 added here are 1 to 300.
    for (uint32_t i = 1; i <= kWorldTransforms; ++i) {
        matchRecord(match.worldRecords[i], before.drawData.worldTransforms[i], now.drawData.worldTransforms[i], i);
    }

    RDPTile tile{};
    tile.masks = tile.maskt = 5;
    for (uint32_t i = 0; i < kTiles; ++i) {
        tile.uls = float(i % 128);
        tile.lrs = tile.uls + 124.0f;
        now.drawData.rdpTiles.push_back(tile);
    }
    match.tileRecords.resize(kTiles);
    for (TileInterpolation& r : match.tileRecords) {
        r.matched = 1;
        r.delta[0] = r.delta[2] = 4.0f;
        r.start[0] = r.start[2] = 2.0f;
    }

    // Scissor rectangles are in quarter pixels: 1280 by 960 covers the 320 by 240 image.
    now.addFramebufferPair(0x100000, 0, 2, 320, 0);
    now.fbPairs[0].scissorRect = FixedRect(0, 0, 1280, 960);
    const float4x4 proj(float4(1.5f, 0, 0, 0), float4(0, 2.0f, 0, 0), float4(0, 0, -1.0f, -1.0f), float4(0, 0, -2.0f, 0));
    for (uint32_t i = 0; i < kCameras; ++i) {
        DrawData& d = now.drawData;
        // Taken before the push, so it is the index the new transform will get: 1 for the first
        // camera, after the one present from the start.
        const uint32_t ti = uint32_t(d.viewTransforms.size());
        before.drawData.viewTransforms.push_back(placed(0.2f * float(i), 1.0f, 0.0f, 0.0f, -10.0f));
        before.drawData.projTransforms.push_back(proj);
        d.viewTransforms.push_back(placed(0.2f * float(i) + 0.02f, 1.0f, 0.3f, 0.0f, -10.0f));
        d.projTransforms.push_back(proj);
        d.viewProjTransforms.push_back(hlsl::mul(d.viewTransforms.back(), proj));
        RSPViewport vp;
        vp.scale[0] = vp.translate[0] = 160.0f;
        vp.scale[1] = vp.translate[1] = 120.0f;
        d.rspViewports.push_back(vp);
        d.viewportCorners.insert(d.viewportCorners.end(), {1, 1, -1, -1});
        d.transformWords.push_back(0x800);
        d.viewGroupIndices.push_back(0);
        const uint32_t p = now.fbPairs[0].addProjection(ti, Perspective);
        now.fbPairs[0].projections[p].scissorRect = FixedRect(0, 0, 1280, 960);
        // Each camera forms its own group, naming slot 1, pair 0 and its projection there.
        current.perspectiveGroups.push_back({ProjectionRef{1, 0, p}});
    }
    match.projectionRecords.resize(now.drawData.viewTransforms.size());
    for (uint32_t i = 1; i <= kCameras; ++i) {
        matchRecord(match.projectionRecords[i], before.drawData.viewTransforms[i], now.drawData.viewTransforms[i], i);
    }

    for (InterpolationUploads* g : {&queue->projectionData, &queue->tileData, &queue->lookAtData, &queue->worldData}) {
        g->uploader = std::make_unique<BufferUploader>(device.get());
    }
    // The frame is blended halfway, its predecessor at a quarter, for a target 1.2 times wider.
    // The matcher for the previous frame is empty but must be passed, since a null one means no
    // match.
    InterpolationContext c{&context, queue.get(), &current, &previous, 0.5f, 0.25f, 1.2f};
    for (auto _ : bench) {
        interpolateProjections(c);
        interpolateWorldTransforms(c);
        interpolateTiles(c);
        // Uploads follow the blending because they point straight into the vectors it fills.
        uploadProjections(c);
        uploadWorldTransforms(c);
        uploadTiles(c);
        // The next pass rewrites the vectors the copies read from, so the copies must finish
        // first.
        for (InterpolationUploads* g : {&queue->projectionData, &queue->tileData, &queue->worldData}) {
            g->uploader->wait();
        }
        benchmark::DoNotOptimize(now.drawData.interpWorldTransforms.data());
    }
}
BENCHMARK(BM_InterpolatedFrameData)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dravix

BENCHMARK_MAIN();
