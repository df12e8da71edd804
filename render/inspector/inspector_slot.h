// The present side's hold on the one Inspector: F1 makes and destroys it (developer mode only),
// window events are forwarded to it, the display-list state builds its frames, and the present
// thread records them. Every use takes the recursive inspector lock first and the inspector's own
// mutex second (inside Inspector).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include <SDL2/SDL.h>

#include "render/inspector/inspector.h"

namespace dravix {

// What the inspector is made on: the renderer's device, its swap chain, the graphics API in use
// and the application's SDL window; and the user directory that holds "dravix-imgui.ini" (empty
// when the application has none).
struct InspectorTarget {
    glimra::RenderDevice* device = nullptr;
    glimra::RenderSwapChain* swapChain = nullptr;
    uint32_t api = Inspector::kApiVulkan;
    SDL_Window* sdlWindow = nullptr;
    std::filesystem::path userDirectory;
};

class InspectorSlot {
public:
    InspectorSlot(InspectorTarget target, bool developerMode);
    ~InspectorSlot();

    // The F1 toggle. Outside developer mode it prints why there is no inspector and changes nothing.
    void toggle();
    bool isOpen();
    // Raised by every toggle that made or destroyed the inspector; cleared by the reader.
    bool takeToggled() { return toggled.exchange(false); }

    // F1 key presses toggle; other events go to the inspector (none while a file dialog is open).
    // True when the inspector consumed the event.
    bool handleSdlEvent(const SDL_Event& event);
    // A Win32 message of the window for the inspector (none while a file dialog is open); true
    // when the inspector consumed it. F1 stays with the caller.
    bool handleWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam);

    // Builds one inspector frame: body runs between newFrame and endFrame under both locks. False
    // (body not run) when there is no inspector.
    bool buildFrame(const std::function<void()>& body);
    // Records the last finished frame into the swap-chain pass (present thread).
    void draw(glimra::RenderCommandList* commandList);

    std::recursive_mutex& lock() { return inspectorMutex; }

private:
    InspectorTarget target;
    bool developerMode;
    std::recursive_mutex inspectorMutex;
    std::unique_ptr<Inspector> inspector;
    std::atomic<bool> toggled{false};
};

}  // namespace dravix
