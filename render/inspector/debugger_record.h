// The debugger's record as the renderer reads it: pause switch, render limits, the selected
// framebuffer, the fixed interpolation weight and the free camera. The inspector's window
// edits it; the frame state copies the limits, weight and camera into every workload it closes.
#pragma once

#include <cstdint>

#include "platform/hlsl_math.h"

namespace dravix {

struct DebuggerCamera {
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

struct DebuggerWindow {
    uint8_t paused = 0;
    RenderLimits limits;
    int32_t selectedFramebufferIndex = -1;
    uint32_t selectedFramebufferAddress = 0;
    float fixedWeight = 1.0f;
    DebuggerCamera camera;
};

}  // namespace dravix
