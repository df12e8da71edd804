// The SDL event filter of the renderer window, shared by every platform's form.
#include "render/core/application_window.h"

namespace dravix {

void ApplicationWindow::removeEventFilter() {
    if (!eventFilterInstalled) return;
    SDL_EventFilter current = nullptr;
    void* currentData = nullptr;
    // Restores the earlier filter only while this window's own is still current; otherwise it
    // would displace one installed later.
    if (SDL_GetEventFilter(&current, &currentData) == SDL_TRUE && current == &sdlEventFilter && currentData == this) {
        SDL_SetEventFilter(previousEventFilter, previousEventFilterData);
    }
    eventFilterInstalled = false;
}

bool ApplicationWindow::notePosition(int32_t left, int32_t top) {
    // From the initial INT_MAX pair, a first call with (100, 50) stores it and returns true;
    // repeating it returns false.
    if (left == lastPosition[0] && top == lastPosition[1]) return false;
    lastPosition[0] = left;
    lastPosition[1] = top;
    return true;
}

void ApplicationWindow::updateEventFilter() {
    // The installed check also stops a second call from saving this filter as its own predecessor,
    // which would make sdlEventFilter call itself without end.
    if (listener == nullptr || !listener->usesSDLEventFilter() || eventFilterInstalled || sdlWindow == nullptr) return;
    if (SDL_GetEventFilter(&previousEventFilter, &previousEventFilterData) != SDL_TRUE) {
        previousEventFilter = nullptr;
        previousEventFilterData = nullptr;
    }
    SDL_SetEventFilter(&sdlEventFilter, this);
    eventFilterInstalled = true;
}

int SDLCALL ApplicationWindow::sdlEventFilter(void* userData, SDL_Event* event) {
    auto* window = static_cast<ApplicationWindow*>(userData);
    // SDL drops an event when its filter returns 0, so a consumed event reaches neither the
    // previous filter nor the queue.
    if (window->listener != nullptr && window->listener->sdlEventFilter(event)) return 0;
    if (window->previousEventFilter != nullptr) {
        return window->previousEventFilter(window->previousEventFilterData, event);
    }
    return 1;
}

}  // namespace dravix
