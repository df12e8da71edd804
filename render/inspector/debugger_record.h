// The debugger's record as the renderer reads it: pause switch, render limits, the selected
// framebuffer, the fixed interpolation weight and the free camera (the camera and the limits are
// render/core's own records). The inspector's window edits it; the frame state copies the
// limits, weight and camera into every workload it closes.
// The window's own state (selection, the call-indices popup, colour views) lives here too; its
// drawing is in debugger_window.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "render/core/debugger_camera.h"
#include "render/inspector/draw_call_picking.h"

namespace dravix {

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
