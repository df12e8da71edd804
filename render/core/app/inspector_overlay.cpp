/*
 * Wraps an inspector slot so that it is toggled open on construction, then hands it draws, SDL
 * events and window messages, holding F1 back on both input paths. The factory stored in the
 * application builds the wrapper from the device, swap chain and window passed to each call.
 */
#include "render/core/app/inspector_overlay.h"

#include <SDL2/SDL.h>

#include "render/core/app/application.h"

namespace dravix {

InspectorOverlay::InspectorOverlay(InspectorTarget target) : inspectorSlot(std::move(target), true) {
    inspectorSlot.toggle();
    inspectorSlot.takeToggled();  // the application raises its own flag
}

void InspectorOverlay::draw(glimra::RenderCommandList* list) { inspectorSlot.draw(list); }

bool InspectorOverlay::handleEvent(const void* sdlEvent) {
    if (sdlEvent == nullptr) return false;
    const SDL_Event& event = *static_cast<const SDL_Event*>(sdlEvent);
    const bool key = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP;
    // False means not consumed. The release is held back along with the press, so the inspector
    // never sees half of an F1 stroke.
    if (key && event.key.keysym.scancode == SDL_SCANCODE_F1) return false;
    return inspectorSlot.handleSdlEvent(event);
}

bool InspectorOverlay::handleWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    constexpr uint32_t kKeyDown = 0x0100;  // WM_KEYDOWN
    constexpr uint32_t kKeyUp = 0x0101;    // WM_KEYUP
    constexpr uint64_t kF1 = 0x70;         // VK_F1
    if ((message == kKeyDown || message == kKeyUp) && wParam == kF1) return false;
    return inspectorSlot.handleWindowMessage(message, wParam, lParam);
}

void installInspector(Application& application) {
    // The application is captured by reference, so it must outlive every copy of this factory; its
    // user folder is read at each call, not at installation.
    application.inspectorFactory = [&application](glimra::RenderDevice* device, glimra::RenderSwapChain* swapChain,
                                                  int32_t graphicsAPI, SDL_Window* window) {
        InspectorTarget target;
        target.device = device;
        target.swapChain = swapChain;
        target.api = uint32_t(graphicsAPI);
        target.sdlWindow = window;
        target.userDirectory = application.paths.userFolder;
        return std::unique_ptr<PresentOverlay>(std::make_unique<InspectorOverlay>(std::move(target)));
    };
}

}  // namespace dravix
