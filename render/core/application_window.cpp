#include "render/core/application_window.h"

#include <cstdio>

#include "render/core/system_services.h"

namespace dravix {

ApplicationWindow::~ApplicationWindow() {
    if (!eventFilterInstalled) return;
    SDL_EventFilter current = nullptr;
    void* currentData = nullptr;
    if (SDL_GetEventFilter(&current, &currentData) == SDL_TRUE && current == &sdlEventFilter && currentData == this) {
        SDL_SetEventFilter(previousEventFilter, previousEventFilterData);
    }
}

void ApplicationWindow::attach(SDL_Window* window, Listener* newListener) {
    listener = newListener;
    if (window != nullptr) sdlWindow = window;
    if (listener == nullptr || !listener->usesSDLEventFilter() || sdlWindow != nullptr) return;
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) sdlWindow = SDL_GetWindowFromID(1);
}

bool ApplicationWindow::create(const char* title, Listener* newListener) {
#if defined(_WIN32)
    const Uint32 flags = SDL_WINDOW_RESIZABLE;
#else
    // The swap chain's surface is made through SDL, which needs the window made for Vulkan.
    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN;
#endif
    sdlWindow = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720, flags);
    if (sdlWindow == nullptr) {
        fprintf(stderr, "%s\n", SDL_GetError());
        return false;
    }
    attach(nullptr, newListener);
    return true;
}

void ApplicationWindow::detectRefreshRate() {
    const int display = sdlWindow != nullptr ? SDL_GetWindowDisplayIndex(sdlWindow) : 0;
    SDL_DisplayMode mode;
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) {
        fprintf(stderr, "SDL_GetCurrentDisplayMode failed: %s\n", SDL_GetError());
        return;
    }
    // Linux reports no interlaced modes; 0 means the driver does not know the rate.
    if (mode.refresh_rate > 0) refreshRate = refreshRateOfMode(uint32_t(mode.refresh_rate), false);
}

bool ApplicationWindow::detectWindowMoved() {
    int x = 0, y = 0;
    if (sdlWindow != nullptr) SDL_GetWindowPosition(sdlWindow, &x, &y);
    if (x == lastPosition[0] && y == lastPosition[1]) return false;
    lastPosition[0] = x;
    lastPosition[1] = y;
    return true;
}

void ApplicationWindow::updateEventFilter() {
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
    if (window->listener != nullptr && window->listener->sdlEventFilter(event)) return 0;
    if (window->previousEventFilter != nullptr) {
        return window->previousEventFilter(window->previousEventFilterData, event);
    }
    return 1;
}

}  // namespace dravix
