// Projections (groups of draw calls sharing one kind of geometry and one transform set), the
// summary of the console lights they used and the renderer's own light record.
#pragma once

#include <cstdint>
#include <vector>

#include "render/dlist/records/draw_call.h"
#include "render/dlist/records/fixed_rect.h"

namespace dravix {

struct SceneLight {
    float position[3] = {};
    float direction[3] = {};
    float color[3] = {};
    float range = 0.0f;
    float word10 = 0.0f;
    float word11 = 0.0f;
    float word12 = 0.0f;
    float secondColor[3] = {};
    uint32_t word16 = 0;
    float word17 = 0.0f;
    float word18 = 0.0f;
    uint32_t word19 = 0;
};
static_assert(sizeof(SceneLight) == 80);

struct AccumulatedLight {
    float direction[4] = {};
    float colorSum[4] = {};
    float weight = 0.0f;
};

class LightAccumulator {
public:
    void clear();
    // `light` is a 16-byte console light record in the word-swapped image layout.
    void accumulate(const uint8_t* light, bool pointLighting);
    void accumulateDirectional(const uint8_t* light);
    void accumulateAmbient(const uint8_t* light);
    SceneLight estimate(float factor, float distance) const;

    std::vector<AccumulatedLight> directional;
    float ambientSum[4] = {};
    uint32_t ambientCount = 0;
};

enum ProjectionType : uint32_t { Perspective = 1, Orthographic = 2, Rectangle = 3, Triangle = 4 };

struct Projection {
    uint32_t type = 0;
    uint32_t transformIndex = 0;
    std::vector<DrawCall> drawCalls;
    uint32_t drawCallCount = 0;
    LightAccumulator lightAccumulator;
    std::vector<SceneLight> lights;
    uint32_t lightCount = 0;
    FixedRect scissorRect;

    void clear();
    bool usesRSP() const { return type == Perspective || type == Orthographic; }
    void addDrawCall(const DrawCall& call);
    void addLight(const SceneLight& light);
};

}  // namespace dravix
