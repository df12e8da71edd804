// The window the renderer presents to: one it makes ("Dravix", a 1280 x 720 client area, centred,
// resizable) or one it is lent, the refresh rate of the display it is on, move detection, and the
// routing of input to the renderer ahead of any SDL event filter installed before it.
//
// Each platform's form lives in one file: application_window_sdl.cpp (Linux: everything through
// SDL) and application_window_win32.cpp (Windows: the process is made per-monitor DPI aware, the
// refresh rate and position come from the window's monitor and rectangle, and a window lent
// without SDL is watched through a WH_GETMESSAGE hook). The SDL event filter is shared.
#pragma once

#include <SDL.h>

#include <climits>
#include <cstdint>

#if defined(_WIN32)
struct _devicemodeA;
#endif

namespace dravix {

class ApplicationWindow {
public:
    struct Listener {
        virtual bool usesSDLEventFilter() = 0;
        // True when the listener consumed the event (it goes no further).
        virtual bool sdlEventFilter(SDL_Event* event) = 0;
#if defined(_WIN32)
        // A message taken off the hooked thread's queue; true when the listener handled it.
        virtual bool windowMessageFilter(uint32_t message, uint64_t wParam, int64_t lParam) = 0;
#endif
        virtual ~Listener() = default;
    };

    ApplicationWindow() = default;
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;
    // Puts back the event filter that was there before this window's (the window's filter must not
    // outlive it) and removes the message hook. The SDL window itself is not destroyed.
    ~ApplicationWindow();

    // Uses an existing SDL window; a null one means the SDL window with id 1 when SDL video is up.
    // On Windows, when the listener wants input and there is no SDL window at all, a message hook
    // on `threadId` routes the window's messages to it.
    void attach(SDL_Window* window, Listener* listener, uint32_t threadId = 0);
#if defined(_WIN32)
    // Uses an existing native window (HWND) that SDL did not make, under the same rule.
    void attachNative(void* nativeWindow, Listener* listener, uint32_t threadId);
#endif
    // Makes the window; false (SDL's error on standard error) when it cannot be made.
    bool create(const char* title, Listener* listener);
    // Refreshes the rate from the display the window is on; a failed query keeps the old rate.
    void detectRefreshRate();
    // True when the window's position differs from the last call (always on the first call).
    bool detectWindowMoved();
    uint32_t getRefreshRate() const { return refreshRate; }
    // Installs the SDL event filter once, when the listener wants it and a window exists.
    void updateEventFilter();

#if defined(_WIN32)
    void* windowHandle = nullptr;  // HWND
#endif
    Listener* listener = nullptr;
    uint32_t refreshRate = 0;
    int32_t lastPosition[2] = {INT_MAX, INT_MAX};
    SDL_Window* sdlWindow = nullptr;
    SDL_EventFilter previousEventFilter = nullptr;
    void* previousEventFilterData = nullptr;
    bool eventFilterInstalled = false;
#if defined(_WIN32)
    void* hookHandle = nullptr;      // HHOOK of the WH_GETMESSAGE hook, null when none
    uint32_t hookInstallError = 0;   // the Windows error of a hook that could not be installed
#endif

private:
    static int SDLCALL sdlEventFilter(void* userData, SDL_Event* event);
    // The parts every platform shares: the filter's removal, and the position comparison.
    void removeEventFilter();
    bool notePosition(int32_t left, int32_t top);
    // The hook rule of attach, after the listener and the window are stored.
    void routeInput(uint32_t threadId);
};

#if defined(_WIN32)
// The rate a Win32 display mode stands for: its frequency, doubled when interlaced, with the
// rounding of refreshRateOfMode; 0 when the mode names the hardware's default (0 or 1 Hz).
uint32_t refreshRateOfDisplayMode(const _devicemodeA& mode);
// The window whose listener the message hook calls (null when no hook is installed).
ApplicationWindow* messageHookOwner();
#endif

}  // namespace dravix
