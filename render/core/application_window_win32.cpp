// The renderer window on Windows: a window it makes is made per-monitor DPI aware through SDL with
// Win32 metrics, the refresh rate is that of the display mode of the window's monitor, moves are
// read from the window rectangle, and a window lent without SDL is watched through a
// WH_GETMESSAGE hook on the thread that pumps its messages.
#include <windows.h>
#include <shellscalingapi.h>

#include <SDL_syswm.h>

#include <atomic>
#include <cstdio>

#include "render/core/application_window.h"
#include "render/core/system_services.h"

namespace dravix {

namespace {

// Only one hooked window exists at a time.
std::atomic<ApplicationWindow*> gHookOwner{nullptr};
std::atomic<bool> gHookFailureReported{false};

LRESULT CALLBACK messageHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code >= 0 && wParam == PM_REMOVE) {
        const MSG* message = reinterpret_cast<const MSG*>(lParam);
        ApplicationWindow* owner = gHookOwner.load();
        ApplicationWindow::Listener* listener = owner != nullptr ? owner->listener : nullptr;
        const bool handled = listener != nullptr &&
                             listener->windowMessageFilter(message->message, uint64_t(message->wParam),
                                                           int64_t(message->lParam));
        if (!handled && message->message == WM_CLOSE) PostQuitMessage(0);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

HWND windowOfSdl(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return nullptr;
    return info.info.win.window;
}

}  // namespace

uint32_t refreshRateOfDisplayMode(const DEVMODEA& mode) {
    // 0 and 1 stand for the hardware's default rate: the mode does not say which it is.
    if (mode.dmDisplayFrequency <= 1) return 0;
    return refreshRateOfMode(uint32_t(mode.dmDisplayFrequency), (mode.dmDisplayFlags & DM_INTERLACED) != 0);
}

ApplicationWindow* messageHookOwner() { return gHookOwner.load(); }

ApplicationWindow::~ApplicationWindow() {
    ApplicationWindow* self = this;
    gHookOwner.compare_exchange_strong(self, nullptr);
    if (hookHandle != nullptr) {
        UnhookWindowsHookEx(static_cast<HHOOK>(hookHandle));
        hookHandle = nullptr;
    }
    removeEventFilter();
}

void ApplicationWindow::attach(SDL_Window* window, Listener* newListener, uint32_t threadId) {
    listener = newListener;
    if (window != nullptr) {
        sdlWindow = window;
        windowHandle = windowOfSdl(window);
    }
    routeInput(threadId);
}

void ApplicationWindow::attachNative(void* nativeWindow, Listener* newListener, uint32_t threadId) {
    listener = newListener;
    windowHandle = nativeWindow;
    routeInput(threadId);
}

void ApplicationWindow::routeInput(uint32_t threadId) {
    if (listener == nullptr || !listener->usesSDLEventFilter() || sdlWindow != nullptr) return;
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) sdlWindow = SDL_GetWindowFromID(1);
    if (sdlWindow != nullptr || hookHandle != nullptr) return;
    HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, &messageHook, nullptr, DWORD(threadId));
    if (hook == nullptr) {
        // The window works on without the hook; its input then reaches nobody but the window.
        hookInstallError = uint32_t(GetLastError());
        if (!gHookFailureReported.exchange(true)) {
            fprintf(stderr, "SetWindowsHookExA failed with error code 0x%lX\n", static_cast<unsigned long>(hookInstallError));
        }
        return;
    }
    hookHandle = hook;
    gHookOwner.store(this);
}

bool ApplicationWindow::create(const char* title, Listener* newListener) {
    SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE);  // refused when already set: nothing to do

    constexpr int kClientWidth = 1280;
    constexpr int kClientHeight = 720;
    RECT rect;
    rect.left = (GetSystemMetrics(SM_CXSCREEN) - kClientWidth) / 2;
    rect.top = (GetSystemMetrics(SM_CYSCREEN) - kClientHeight) / 2;
    rect.right = rect.left + kClientWidth;
    rect.bottom = rect.top + kClientHeight;
    AdjustWindowRectEx(&rect, WS_VISIBLE | WS_OVERLAPPEDWINDOW, FALSE, WS_EX_LEFT);

    // The Vulkan swap chain makes its surface through SDL, which wants a window made for Vulkan;
    // without a Vulkan loader the window is made without it (Direct3D 12 needs only the handle).
    const Uint32 flags = SDL_WINDOW_RESIZABLE;
    sdlWindow = SDL_CreateWindow(title, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                 flags | SDL_WINDOW_VULKAN);
    if (sdlWindow == nullptr) {
        sdlWindow = SDL_CreateWindow(title, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, flags);
    }
    if (sdlWindow == nullptr) {
        fprintf(stderr, "%s\n", SDL_GetError());
        return false;
    }
    windowHandle = windowOfSdl(sdlWindow);
    listener = newListener;
    routeInput(GetCurrentThreadId());
    return true;
}

void ApplicationWindow::detectRefreshRate() {
    HMONITOR monitor = MonitorFromWindow(static_cast<HWND>(windowHandle), MONITOR_DEFAULTTONEAREST);
    MONITORINFOEXA info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoA(monitor, &info)) {
        fputs("GetMonitorInfo failed.\n", stderr);
        return;
    }
    DEVMODEA mode{};
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsA(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) {
        fputs("EnumDisplaySettings failed.\n", stderr);
        return;
    }
    // A mode that does not know its rate (a virtual display) keeps the old one.
    const uint32_t rate = refreshRateOfDisplayMode(mode);
    if (rate != 0) refreshRate = rate;
}

bool ApplicationWindow::detectWindowMoved() {
    RECT rect;
    if (!GetWindowRect(static_cast<HWND>(windowHandle), &rect)) return false;
    return notePosition(int32_t(rect.left), int32_t(rect.top));
}

}  // namespace dravix
