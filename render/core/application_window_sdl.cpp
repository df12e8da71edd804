// The renderer window through SDL alone (Linux): SDL makes the window, knows its display's mode
// and its position; there is no window-message hook, every input arrives through the SDL filter.
#include <cstdio>

#include "render/core/application_window.h"
#include "render/core/system_services.h"

namespace dravix {

ApplicationWindow::~ApplicationWindow() { removeEventFilter(); }

void ApplicationWindow::attach(SDL_Window* window, Listener* newListener, uint32_t threadId) {
    listener = newListener;
    if (window != nullptr) sdlWindow = window;
    routeInput(threadId);
}

void ApplicationWindow::routeInput(uint32_t threadId) {
    (void)threadId;  // no window-message hook here
    if (listener == nullptr || !listener->usesSDLEventFilter() || sdlWindow != nullptr) return;
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) sdlWindow = SDL_GetWindowFromID(1);
}

bool ApplicationWindow::create(const char* title, Listener* newListener) {
    // The swap chain's surface is made through SDL, which needs the window made for Vulkan.
    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN;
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
    return notePosition(x, y);
}

}  // namespace dravix
