// The developer's "Game editor" window, built into the inspector's interface frame on the graphics
// thread: the two graphics options that may change while the game runs, the debugger view of the
// last finished workload, picking draw calls with a right click, and the free camera's mouse
// control.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include <imgui.h>

#include "render/core/present_queue.h"
#include "render/core/shared_queue_resources.h"
#include "render/core/vi_renderer.h"
#include "render/dlist/state.h"
#include "render/inspector/debugger_window.h"
#include "render/inspector/imgui_compat.h"

namespace dravix {

namespace {

// What picking needs of the present side, read under the shared resources' mutex.
struct PickingView {
    // These defaults stand when there are no shared resources to copy from.
    uint32_t swapWidth = 0, swapHeight = 0;
    // Index 0 is the horizontal scale and index 1 the vertical one; pickedPoint divides by the
    // vertical scale, so it rejects a zero there.
    float resolutionScale[2] = {1.0f, 1.0f};
    bool useVISize = true;
};

// Truncates an interface coordinate; an unknown mouse position (ImGui reports -FLT_MAX) and
// values out of range keep the fallback.
int32_t truncated(float value, int32_t fallback) {
    // -FLT_MAX is finite, so the range test catches it, not isfinite. The int32 maximum rounds up
    // to 2147483648 as a float, which an int32 can't hold, so the bound itself is refused too;
    // converting such a value would be undefined.
    if (!std::isfinite(value) || value <= float(std::numeric_limits<int32_t>::min()) ||
        value >= float(std::numeric_limits<int32_t>::max())) {
        return fallback;
    }
    // The conversion drops the fraction toward zero: 12.9 gives 12 and -3.7 gives -3.
    return int32_t(value);
}

// The right-clicked point in the VI's output pixels, or false when the picture has no area.
bool pickedPoint(const PickingView& view, const VI& vi, uint32_t downsampleMultiplier, ImVec2 mouse, float& x,
                 float& y) {
    // The rectangles come from the same inputs the copied view holds, so the mapping follows the
    // current swap chain size and scale.
    glimra::RenderViewport viewport;
    viewport.maxDepth = 1.0f;
    glimra::RenderRect scissor;
    ViRenderer::computeRects(view.swapWidth, view.swapHeight, vi, view.resolutionScale, downsampleMultiplier,
                             view.useVISize, viewport, scissor);
    // This must come before the divisions below, which use half the viewport size and the vertical
    // scale.
    if (viewport.width <= 0.0f || viewport.height <= 0.0f || view.resolutionScale[1] == 0.0f) return false;
    const auto output = vi.outputRect();
    const float halfWidth = float(output[0]) / 2.0f, halfHeight = float(output[1]) / 2.0f;
    // Maps the mouse to -1..1 around the viewport's centre, then corrects for unequal scales. With
    // viewport x 160, width 640, equal scales and an output width of 320, mouse x 640 gives (640 -
    // 480) / 320 = 0.5, and x becomes 0.5 * 160 + 160 = 240. A mouse outside the viewport isn't
    // clamped and lands outside the output range.
    const float nx = (mouse.x - (viewport.x + viewport.width / 2.0f)) / (viewport.width / 2.0f) *
                     (view.resolutionScale[0] / view.resolutionScale[1]);
    const float ny = (mouse.y - (viewport.y + viewport.height / 2.0f)) / (viewport.height / 2.0f);
    x = nx * halfWidth + halfWidth;
    y = ny * halfHeight + halfHeight;
    return true;
}

// The "Configuration" tab; true when either control changed the configuration.
bool configurationTab(UserConfiguration& config) {
    ImGui::NewLine();
    ImGui::Separator();
    ImGui::TextWrapped("Vantorelium graphics: session only; changes are not saved.");
    ImGui::TextWrapped("Presentation filtering affects the final image. Texture filtering affects N64 textures.");
    ImGui::Text("Presentation Filtering");
    // The combo's index is cast straight to the enumerator, so this order has to follow the values
    // of UserConfiguration::Filtering.
    static const char* const kFilters[] = {"Nearest", "Linear", "Pixel Scaling"};
    // ImGui edits an int, so the enumerator goes through a local copy and is written back only
    // when a choice is made.
    int filtering = int(config.filtering);
    // A tiny negative width makes ImGui stretch the control to the right edge.
    ImGui::SetNextItemWidth(-FLT_MIN);
    bool changed = false;
    if (ImGui::Combo("##presentation_filter", &filtering, kFilters, IM_ARRAYSIZE(kFilters))) {
        config.filtering = UserConfiguration::Filtering(filtering);
        changed = true;
    }
    // The checkbox writes straight into the configuration; its result only reports the change.
    if (ImGui::Checkbox("Three-Point Texture Filtering", &config.threePointFiltering)) changed = true;
    ImGui::Text("Effective MSAA: %ux", config.msaaSampleCount());
    ImGui::Separator();
    ImGui::TextWrapped(
        "Resolution, aspect, MSAA, 2D upscaling, refresh rate and framebuffer controls use startup settings. "
        "Restart to change them.");
    return changed;
}

}  // namespace

// Does nothing until the present queue, configuration and workload queue are all there. The frame
// is built under the locks, and the consequences of a changed setting are handled after they are
// released.
void State::gameEditor() {
    PresentQueue* presents = ext.presentQueue;
    if (presents == nullptr || ext.userConfig == nullptr || ext.workloadQueue == nullptr) return;
    {
        // A cheap early exit that avoids taking the render lock when there is no inspector. The
        // lock is dropped again at once, because holding it while waiting for the render lock
        // would reverse the order used below.
        std::lock_guard<std::recursive_mutex> inspectorLock(presents->inspectorMutex);
        if (!presents->inspector) return;
    }
    SharedQueueResources* resources = presents->ext.resources;
    UserConfiguration& config = *ext.userConfig;
    // Taken before the frame is built, so the comparison afterwards can tell whether the sample
    // count moved.
    const uint32_t samples = config.msaaSampleCount();
    bool changed = false;
    {
        // The present thread's order: the render lock before the inspector's.
        std::unique_lock<std::mutex> renderLock;
        if (resources != nullptr) renderLock = std::unique_lock<std::mutex>(resources->renderMutex);
        std::lock_guard<std::recursive_mutex> inspectorLock(presents->inspectorMutex);
        // Checked again because the inspector may have gone away between the two locks.
        if (!presents->inspector) return;
        // The cursor wraps around the ring: 5 in a ring of 4 selects slot 1. The ring must not be
        // empty.
        Workload& w = ext.workloadQueue->workloads[size_t(lastWorkloadCursor) % ext.workloadQueue->workloads.size()];
        // The lambda captures this scope's locals by reference and sets changed, so it has to run
        // before buildFrame returns.
        presents->inspector->buildFrame([&] {
            ImGuiIO& io = ImGui::GetIO();
            // A one-shot flag: a newly created inspector starts with the free camera off, and
            // clearing the flag lets later frames keep the camera's state.
            if (ext.inspectorCreated != nullptr && *ext.inspectorCreated) {
                debugger.camera.enabled = 0;
                *ext.inspectorCreated = false;
            }
            if (debugger.camera.enabled != 0) {
                // With an unknown mouse position the last one is used, so the camera sees no
                // movement instead of a huge jump.
                const MouseVector mouse{truncated(io.MousePos.x, lastMousePosition[0]),
                                        truncated(io.MousePos.y, lastMousePosition[1]), 0, 0};
                const MouseVector size{truncated(io.DisplaySize.x, 0), truncated(io.DisplaySize.y, 0), 0, 0};
                const CameraInput input{io.WantCaptureMouse, ImGui::IsMouseDown(ImGuiMouseButton_Middle),
                                        imgui_compat::isLeftCtrlDown(), imgui_compat::isLeftAltDown()};
                debugger.camera.control(lastMousePosition, mouse, size, input);
            }
            // Clicks that ImGui claims, such as those on its own windows, don't pick anything in
            // the game picture.
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && !io.WantCaptureMouse) {
                PickingView view;
                if (resources != nullptr) {
                    // Held just long enough to copy the fields; the rectangle computation and the
                    // picking run without it. It nests inside the render and inspector locks.
                    std::lock_guard<std::mutex> shared(resources->mutex);
                    view.swapWidth = resources->swapChainWidth;
                    view.swapHeight = resources->swapChainHeight;
                    view.resolutionScale[0] = resources->resolutionScale.x;
                    view.resolutionScale[1] = resources->resolutionScale.y;
                    view.useVISize = resources->presentationSettings.useVISize != 0;
                }
                float x = 0.0f, y = 0.0f;
                if (pickedPoint(view, lastVI, uint32_t(config.downsampleMultiplier), io.MousePos, x, y)) {
                    debugger.pickDrawCalls(w, x, y);
                }
            }
            // Runs after the picking, so it already sees this frame's picks. A choice made here
            // brings the Debugger tab to the front below.
            const bool chosen = debugger.drawCallIndicesPopup(w);
            // Without a condition argument ImGui applies the size every frame, so resizing by hand
            // doesn't last.
            ImGui::SetNextWindowSize(ImVec2(430, 330));
            if (ImGui::Begin("Game editor") && ImGui::BeginTabBar("##tabs")) {
                if (ImGui::BeginTabItem("Configuration")) {
                    changed = configurationTab(config);
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Debugger", nullptr, chosen ? ImGuiTabItemFlags_SetSelected : 0)) {
                    RendererDebuggerServices services(&framebufferManager, ext.textures);
                    // The key is read only when draw raises createDrawCallMod.
                    DrawCallKey key;
                    bool createDrawCallMod = false;
                    debugger.draw(lastVI, w, services, key, createDrawCallMod);
                    if (createDrawCallMod) drawCallLibrary.openWithDrawCall(key);
                    ImGui::EndTabItem();
                }
                ImGui::EndTabBar();
            }
            // ImGui needs End even when Begin returned false, whereas the EndTabBar and EndTabItem
            // calls belong only to a successful begin.
            ImGui::End();
        });
    }
    // Runs with the render and inspector locks released; renderMutex is a plain mutex, which the
    // same thread could not lock again. A callback, when set, replaces the state's own update.
    if (config.msaaSampleCount() != samples) {
        if (ext.updateMultisampling) {
            ext.updateMultisampling();
        } else {
            updateMultisampling();
        }
    }
    if (!changed) return;
    // The configuration is validated before it is handed to the shared resources.
    config.validate();
    if (resources != nullptr) resources->setUserConfig(config, false);
    // One JSON object on one line; the flush makes it visible at once even when stdout is a
    // buffered pipe.
    std::printf("{\"event\":\"dravix_inspector_graphics_changed\",\"presentation_filter\":%d,"
                "\"three_point_texture_filter\":%s}\n",
                int(config.filtering), config.threePointFiltering ? "true" : "false");
    std::fflush(stdout);
}

}  // namespace dravix
