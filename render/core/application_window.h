// The window the renderer presents to: one it makes ("Dravix", a 1280 x 720 client area, centred,
// resizable) or one it is lent, the refresh rate of the display it is on, move detection, and the
// routing of SDL events to the renderer ahead of any event filter installed before it. This build
// has no window-message hook: every input reaches the renderer through the SDL filter.
#pragma once

#include <SDL.h>

#include <climits>
#include <cstdint>

namespace dravix {

class ApplicationWindow {
public:
    struct Listener {
        virtual bool usesSDLEventFilter() = 0;
        // True when the listener consumed the event (it goes no further).
        virtual bool sdlEventFilter(SDL_Event* event) = 0;
        virtual ~Listener() = default;
    };

    ApplicationWindow() = default;
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;
    // Puts back the event filter that was there before this window's (the window's filter must not
    // outlive it). The SDL window itself is not destroyed.
    ~ApplicationWindow();

    // Uses an existing window; a null one means the SDL window with id 1 when SDL video is up.
    void attach(SDL_Window* window, Listener* listener);
    // Makes the window; false (SDL's error on standard error) when it cannot be made.
    bool create(const char* title, Listener* listener);
    void detectRefreshRate();
    // True when the window's position differs from the last call (always on the first call).
    bool detectWindowMoved();
    uint32_t getRefreshRate() const { return refreshRate; }
    // Installs the SDL event filter once, when the listener wants it and a window exists.
    void updateEventFilter();

    Listener* listener = nullptr;
    uint32_t refreshRate = 0;
    int32_t lastPosition[2] = {INT_MAX, INT_MAX};
    SDL_Window* sdlWindow = nullptr;
    SDL_EventFilter previousEventFilter = nullptr;
    void* previousEventFilterData = nullptr;
    bool eventFilterInstalled = false;

private:
    static int SDLCALL sdlEventFilter(void* userData, SDL_Event* event);
};

}  // namespace dravix
