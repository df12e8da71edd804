// What a frame between two game frames needs of one matched object: transform records with the
// components that move and the decompositions of both frames, tile-scroll steps and look-at
// changes, filled by the transform matcher and read when the in-between frames are drawn.
#pragma once

#include <cstdint>

#include "platform/hlsl_math.h"
#include "render/dlist/records/matrix_math.h"

namespace dravix {

struct Workload;
struct WorkloadMatch;

using hlsl::float4;
using hlsl::float4x4;

struct TransformInterpolation {
    DecomposedMatrix decomposed[2];  // the previous and the current frame, alternating
    float4 velocity;                 // translation step of the last match (automatic translation)
    uint8_t currentSlot = 0;
    uint8_t translation = 0;
    uint8_t rotation = 0;
    uint8_t scale = 0;
    uint8_t skew = 0;
    uint8_t perspective = 0;
    uint8_t decompose = 1;
    uint32_t prevIndex = 0;
    uint8_t matched = 0;

    // Both slots empty, no component interpolated; prevIndex and matched are left to the caller.
    void reset();
    // Everything but prevIndex and matched.
    void copyFrom(const TransformInterpolation& other);
    // setting: 0 off, 1 on, 2 automatic (the step must be short or continue the previous one).
    void updateTranslation(const float4x4& previous, const float4x4& current, uint8_t setting);
    void updateRotation(uint8_t rotationSetting, uint8_t scaleSetting, uint8_t skewSetting);
    void updatePerspective(uint8_t setting);
    // Decomposes `current` into the slot that is not current and makes it current.
    void updateDecomposition(const float4x4& current, uint8_t setting);
    // The matrix at weight t (0 the previous frame, 1 the current one).
    float4x4 interpolate(float t, const float4x4& previous, const float4x4& current, bool spherical) const;
    // The matrices at weights t0 and t1, the same as two calls of interpolate, sharing the work
    // the two weights have in common.
    void interpolatePair(float t0, float t1, const float4x4& previous, const float4x4& current, bool spherical,
                         float4x4& at0, float4x4& at1) const;
};

// Tile coordinates uls, ult, lrs, lrt in 10.2 units.
struct TileInterpolation {
    float delta[4] = {};
    float start[4] = {};
    uint8_t matched = 0;
};

struct LookAtInterpolation {
    float4 deltaX;
    float4 deltaY;
    uint8_t matched = 0;
};

// What a world-transform match wrote into the current workload's per-vertex velocities.
struct VertexChanges {
    bool positions = false;
    bool texcoords = false;
};

// World transform a of `current` continues world transform b of `previous`. `previousRecords` is
// the record set of the previous workload, or null when it holds nothing to inherit.
VertexChanges matchWorldTransform(Workload& current, const Workload& previous, WorkloadMatch& records,
                                  const WorkloadMatch* previousRecords, uint32_t a, uint32_t b);
// Tile a of `current` continues tile b of `previous`; false when the tiles differ in layout.
// Sets tilesChanged when a coordinate moved.
bool matchTile(const Workload& current, const Workload& previous, WorkloadMatch& records,
               const WorkloadMatch* previousRecords, uint32_t a, uint32_t b, bool& tilesChanged);
// Look-at a of `current` continues look-at b of `previous`; always accepted.
void matchLookAt(const Workload& current, const Workload& previous, WorkloadMatch& records, uint32_t a, uint32_t b,
                 bool& lookAtsChanged);

}  // namespace dravix
