// Builds small synthetic workloads for the frame-to-frame matching tests and benchmark: framebuffer
// pairs, cameras, world transforms with their vertices and transform groups, draw calls, tiles
// and look-at vectors, written straight into the draw data.
#pragma once

#include <memory>

#include "render/core/transform_matcher.h"
#include "render/core/workload.h"

namespace dravix::testkit {

inline float4x4 translated(float x, float y = 0.0f, float z = 0.0f) {
    float4x4 m = float4x4::identity();
    m[3] = float4(x, y, z, 1.0f);
    return m;
}

inline TransformGroup groupWithId(uint32_t id, uint8_t ordering = 1) {
    TransformGroup g;
    g.id = id;
    g.ordering = ordering;
    return g;
}

class FrameBuilder {
public:
    explicit FrameBuilder(Workload& workload) : w(workload) {
        w.reset(1);
        w.fullSyncParams[0] = w.fullSyncParams[1] = 8092.0f;
    }

    uint32_t group(const TransformGroup& g) {
        w.drawData.groupRecords.push_back(g);
        return uint32_t(w.drawData.groupRecords.size() - 1);
    }

    // A framebuffer pair; depthUse sets both depth flags.
    uint32_t pair(uint32_t color = 0x100000, uint32_t depth = 0x200000, bool depthUse = false) {
        if (w.fbPairs.size() <= w.fbPairCount) w.fbPairs.resize(w.fbPairCount + 1);
        FramebufferPair& p = w.fbPairs[w.fbPairCount++];
        p.reset();
        p.colorAddress = color;
        p.colorSiz = 2;
        p.colorWidth = 320;
        p.depthAddress = depth;
        p.depthCompare = p.depthUpdate = depthUse ? 1 : 0;
        return w.fbPairCount - 1;
    }

    // A projection of the last pair with its own transform; returns the transform index.
    uint32_t camera(const float4x4& view, const float4x4& proj = float4x4::identity(), uint32_t type = Perspective,
                    const TransformGroup& g = TransformGroup{}) {
        DrawData& d = w.drawData;
        const uint32_t index = uint32_t(d.viewTransforms.size());
        d.viewTransforms.push_back(view);
        d.projTransforms.push_back(proj);
        d.viewProjTransforms.push_back(hlsl::mul(view, proj));
        d.viewGroupIndices.push_back(group(g));
        w.fbPairs[w.fbPairCount - 1].addProjection(index, type);
        return index;
    }

    // A world transform with `vertices` vertices at `position` (texture coordinates `tc`).
    uint32_t world(const float4x4& m, const TransformGroup& g = TransformGroup{}, uint32_t vertices = 0,
                   float position = 0.0f, float tc = 0.0f) {
        DrawData& d = w.drawData;
        const uint32_t index = uint32_t(d.worldTransforms.size());
        d.worldTransforms.push_back(m);
        d.worldGroupIndices.push_back(group(g));
        d.worldFirstVertices.push_back(uint32_t(d.vertexCount()));
        for (uint32_t v = 0; v < vertices; ++v) {
            d.worldIndices.push_back(uint16_t(index));
            d.posFloats.insert(d.posFloats.end(), {position, position + 1.0f, position + 2.0f});
            d.velFloats.insert(d.velFloats.end(), {0.0f, 0.0f, 0.0f});
            d.tcFloats.insert(d.tcFloats.end(), {tc, tc});
            d.tcVelFloats.insert(d.tcVelFloats.end(), {0.0f, 0.0f});
            d.lookAtIndices.push_back(0);
        }
        return index;
    }

    uint32_t tile(float uls, uint32_t mask = 32, uint64_t textureHash = 1) {
        DrawData& d = w.drawData;
        RDPTile t{};
        t.masks = t.maskt = mask;
        t.uls = t.lrs = uls;
        d.rdpTiles.push_back(t);
        DrawCallTile ct;
        ct.textureHash = textureHash;
        d.callTiles.push_back(ct);
        return uint32_t(d.rdpTiles.size() - 1);
    }

    uint32_t lookAt(float x) {
        RSPLookAt l;
        l.x[0] = x;
        l.y[1] = x;
        w.drawData.rspLookAts.push_back(l);
        return uint32_t(w.drawData.rspLookAts.size() - 1);
    }

    // A draw call of the last projection over world transforms [first, last].
    DrawCall& draw(uint32_t first, uint32_t last, uint32_t combine = 1) {
        DrawCall call;
        call.minModelMatrix = uint16_t(first);
        call.maxModelMatrix = uint16_t(last);
        call.combineL = combine;
        call.triangleCount = 1;
        FramebufferPair& p = w.fbPairs[w.fbPairCount - 1];
        p.addDrawCall(call);
        return p.projections[p.projectionCount - 1].drawCalls[p.projections[p.projectionCount - 1].drawCallCount - 1];
    }

    // Makes `call` use look-at `index` through a face of vertex `vertex` (lighting and texture
    // generation on).
    void useLookAt(DrawCall& call, uint32_t vertex, uint32_t index) {
        DrawData& d = w.drawData;
        call.geometryMode |= 0x20000 | 0x40000;
        call.faceIndicesStart = uint32_t(d.faceIndices.size());
        d.faceIndices.push_back(vertex);
        d.lookAtIndices[vertex] = uint16_t(index << 2);
    }

    Workload& w;
};

// 2,000 triangles in 200 draw calls over 300 world transforms under 4 cameras; `shift` moves
// every object and tile.
inline void buildBusyFrame(Workload& w, float shift) {
    FrameBuilder f(w);
    f.pair(0x100000, 0x200000, true);
    constexpr uint32_t kCameras = 4, kTransforms = 300, kCalls = 200;
    uint32_t transform = 1;
    for (uint32_t camera = 0; camera < kCameras; ++camera) {
        f.camera(translated(0.0f, 0.0f, 100.0f * float(camera + 1)));
        const uint32_t firstTransform = transform;
        for (uint32_t t = 0; t < kTransforms / kCameras; ++t) {
            f.world(translated(float(t) * 3.0f + shift, float(camera), 0.0f), TransformGroup{}, 10, float(t), float(t));
        }
        transform += kTransforms / kCameras;
        for (uint32_t c = 0; c < kCalls / kCameras; ++c) {
            // Half the calls span two transforms, the others one; some share their render state.
            const uint32_t first = firstTransform + (c * 3 / 2) % (kTransforms / kCameras - 1);
            DrawCall& call = f.draw(first, c % 2 == 0 ? first + 1 : first, 1 + c % 40);
            call.triangleCount = 10;
            call.tileIndex = f.tile(float(c) + shift, 32, c);
            call.tileCount = 1;
        }
    }
}

}  // namespace dravix::testkit
