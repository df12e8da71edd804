// The debugger's record as the renderer reads it: pause switch, render limits, the selected
// framebuffer, the fixed interpolation weight and the free camera. The inspector's window
// edits it; the frame state copies the limits, weight and camera into every workload it closes.
// The window's own state (selection, the call-indices popup, colour views) lives here too; its
// drawing is in debugger_window.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/hlsl_math.h"
#include "render/inspector/draw_call_picking.h"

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

struct DrawCallKey;
struct VI;
struct Workload;
class DebuggerServices;

// selectedFramebufferIndex is the framebuffer pair viewed (-1 off), selectedFramebufferAddress its
// colour or depth image; limits.lastDrawCall is the draw call viewed (-1 off); fixedWeight is the
// interpolation weight.
struct DebuggerWindow {
    uint8_t paused = 0;
    RenderLimits limits;
    int32_t selectedFramebufferIndex = -1;
    uint32_t selectedFramebufferAddress = 0;
    float fixedWeight = 1.0f;
    DebuggerCamera camera;

    // Selection to open and scroll to; applied and cleared by the next draw.
    int32_t selectedLoadOperation = -1;
    int32_t selectedTile = -1;
    uint32_t selectedPair = 0;
    uint32_t selectedProjection = 0;
    uint32_t selectedCall = 0;
    bool selectionPending = false;
    // The call-indices popup's entries and the one under the mouse in this frame.
    std::optional<CallIndices> hoveredCall;
    std::vector<CallIndices> popupCalls;
    bool viewDepthBuffer = false;
    bool viewTransformGroups = false;
    bool viewNativeSamplers = false;
    // Highlight colours by workload-wide draw-call index, as the last frame of the window chose
    // them. They reach the workload only through applyHighlights, which the frame state calls when
    // the workload thread is done with the workload (a paused workload is read while it is shown).
    std::vector<uint32_t> highlightColors;

    // The "##debugger" child window of the "Debugger" tab. createDrawCallMod comes back true when
    // "Create draw call mod" filled key.
    void draw(const VI& vi, const Workload& workload, DebuggerServices& services, DrawCallKey& key,
              bool& createDrawCallMod);
    // Lists the draw calls under a right click (VI output pixels) and opens the popup; a click
    // that hits nothing changes nothing.
    void pickDrawCalls(const Workload& workload, float x, float y);
    // True while a popup choice waits for the next draw (the caller selects the "Debugger" tab).
    bool drawCallIndicesPopup(const Workload& workload);
    void enableFreeCamera(const Workload& workload, uint32_t pair, uint32_t projection);
    // Writes the chosen highlight colours into the workload's draw calls.
    void applyHighlights(Workload& workload) const;
};

}  // namespace dravix
