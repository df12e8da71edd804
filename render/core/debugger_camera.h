// The debugger's free camera and render limits, as the inspector's debugger edits them and every
// workload carries a copy: the frame records read them, the inspector drives them.
#pragma once

#include <array>
#include <cstdint>

#include "platform/hlsl_math.h"

namespace dravix {

// The input a camera drag reads in one interface frame.
struct CameraInput {
    bool interfaceWantsMouse = false;
    bool middleButtonDown = false;
    bool leftCtrl = false;
    bool leftAlt = false;
};

// A mouse position or a display size: x, y and two zero words.
using MouseVector = std::array<int32_t, 4>;

// The free camera: views are row-vector matrices (a point p maps to p x viewMatrix).
struct DebuggerCamera {
    // While enabled and the interface leaves the mouse alone, a middle drag moves the camera in
    // its view plane, with left Ctrl along the view axis, with left Alt turns it. Nothing moves
    // while the display has no area. `last` becomes `mouse` on every call.
    void control(MouseVector& last, const MouseVector& mouse, const MouseVector& displaySize, const CameraInput& input);
    // viewMatrix x translation; the matrices stay as they were when the result has no finite inverse.
    void move(const hlsl::float4& translation);
    // Turns the camera-to-world basis: by b about the x axis before it, by a about the y axis after it.
    void rotate(float a, float b);

    uint8_t enabled = 0;
    uint32_t flags = 0;
    hlsl::float4x4 viewMatrix = hlsl::float4x4::identity();
    hlsl::float4x4 invViewMatrix;
    hlsl::float4x4 projMatrix;
    float nearPlane = 1.0f;
    float farPlane = 1000.0f;
    float fieldOfView = 0.75f;
};

// Negative limits mean no limit.
struct RenderLimits {
    uint8_t enabled = 0;
    int32_t lastFramebufferPair = -1;
    uint32_t reserved = 0;
    int32_t lastDrawCall = -1;
};

}  // namespace dravix
