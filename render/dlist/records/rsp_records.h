// Records the geometry state appends to a frame's draw data: viewports, fog, lights, look-at
// vectors and transform groups.
#pragma once

#include <cstdint>

namespace dravix {

struct RSPViewport {
    float scale[3] = {};
    float translate[3] = {};
};
static_assert(sizeof(RSPViewport) == 24);

struct RSPFog {
    float mul = 0.0f;
    float offset = 0.0f;
};

struct RSPLight {
    float posDir[3] = {};
    float col[3] = {};
    float colc[3] = {};
    float kc = 0.0f, kl = 0.0f, kq = 0.0f;
};
static_assert(sizeof(RSPLight) == 48);

struct RSPLookAt {
    float x[3] = {};
    float y[3] = {};
};

struct TransformGroup {
    uint32_t id = 0xFFFFFFFF;
    uint8_t decompose = 1;
    uint8_t positionInterpolation = 2;  // POS
    uint8_t rotationInterpolation = 2;  // ROT
    uint8_t scaleInterpolation = 2;     // SCA
    uint8_t skewInterpolation = 2;      // SKEW
    uint8_t perspectiveInterpolation = 2;  // PERSP
    uint8_t vertexInterpolation = 0;    // VERT
    uint8_t texcoordInterpolation = 0;  // TC
    uint8_t tileInterpolation = 2;      // TILE
    uint8_t lookAtInterpolation = 2;    // LOOKAT
    uint8_t ordering = 1;               // ORDER
    uint8_t aspect = 0;                 // ASPECT
    uint8_t editable = 0;               // EDIT
    uint8_t padding[3] = {};
};
static_assert(sizeof(TransformGroup) == 20);

}  // namespace dravix
