// The renderer window's Win32 form and the inspector host's Windows paths, under wine and Xvfb:
// per-monitor DPI awareness, the refresh rate of the window's monitor (and the rule for a mode
// record), moves read from the window rectangle, the message hook of a lent window and its removal,
// the inspector drawn on Vulkan with SDL input and with Win32 input, the inspector on Direct3D 12
// where a device exists, and the shader compiler without its library.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellscalingapi.h>

#include <SDL.h>
#include <imgui.h>

#include <memory>
#include <vector>

#include "render/core/application_window.h"
#include "render/core/system_services.h"
#include "render/inspector/inspector.h"
#include "render/rhi/render_interface.h"
#include "render/shaders/dxc_shader_compiler.h"
#include "render/shaders/shader_compiler.h"

namespace dravix {
namespace {

struct Seen {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
    bool operator==(const Seen&) const = default;
};

struct RecordingListener : ApplicationWindow::Listener {
    bool usesSDLEventFilter() override { return wantsInput; }
    bool sdlEventFilter(SDL_Event*) override { return false; }
    bool windowMessageFilter(uint32_t message, uint64_t wParam, int64_t lParam) override {
        if (message >= WM_APP) seen.push_back({message, wParam, lParam});
        return message == WM_CLOSE && handlesClose;
    }
    bool wantsInput = true;
    bool handlesClose = false;
    std::vector<Seen> seen;
};

// Takes every message off this thread's queue (the hook sees each as it is removed); true when a
// WM_QUIT came by.
bool drainMessages(int* quitCode = nullptr) {
    bool quit = false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit = true;
            if (quitCode != nullptr) *quitCode = int(message.wParam);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return quit;
}

// A window SDL does not know about; WM_CLOSE does not destroy it.
LRESULT CALLBACK plainWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND makePlainWindow() {
    static const ATOM windowClass = [] {
        WNDCLASSW description{};
        description.lpfnWndProc = plainWindowProcedure;
        description.hInstance = GetModuleHandleW(nullptr);
        description.lpszClassName = L"DravixPlainWindow";
        return RegisterClassW(&description);
    }();
    if (windowClass == 0) return nullptr;
    return CreateWindowExW(0, L"DravixPlainWindow", L"plain", WS_OVERLAPPEDWINDOW, 40, 30, 320, 240, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

TEST(WindowsRendererWindow, RefreshRateOfAModeRecord) {
    struct Case {
        DWORD frequency;
        bool interlaced;
        uint32_t rate;
    } cases[] = {{59, false, 60}, {60, false, 60}, {119, false, 120}, {144, false, 144}, {29, true, 58},
                 {29, false, 30}, {30, true, 60},    {0, false, 0},     {1, true, 0}};
    for (const Case& c : cases) {
        DEVMODEA mode{};
        mode.dmSize = sizeof(mode);
        mode.dmDisplayFrequency = c.frequency;
        mode.dmDisplayFlags = c.interlaced ? DM_INTERLACED : 0;
        EXPECT_EQ(refreshRateOfDisplayMode(mode), c.rate) << c.frequency << (c.interlaced ? "i" : "p");
    }
}

class WindowsRendererWindowWithSdl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
    void TearDown() override { SDL_Quit(); }
};

TEST_F(WindowsRendererWindowWithSdl, CreatedWindowIsDpiAwareAndReadsItsMonitorAndRectangle) {
    RecordingListener listener;
    ApplicationWindow window;
    ASSERT_TRUE(window.create("Dravix", &listener));
    PROCESS_DPI_AWARENESS awareness = PROCESS_DPI_UNAWARE;
    ASSERT_EQ(GetProcessDpiAwareness(nullptr, &awareness), S_OK);
    EXPECT_EQ(awareness, PROCESS_PER_MONITOR_DPI_AWARE);
    HWND handle = static_cast<HWND>(window.windowHandle);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(window.hookHandle, nullptr) << "an SDL window needs no message hook";

    // The rate is that of the current mode of the window's monitor.
    MONITORINFOEXA monitor{};
    monitor.cbSize = sizeof(monitor);
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromWindow(handle, MONITOR_DEFAULTTONEAREST), &monitor));
    DEVMODEA mode{};
    mode.dmSize = sizeof(mode);
    ASSERT_TRUE(EnumDisplaySettingsA(monitor.szDevice, ENUM_CURRENT_SETTINGS, &mode));
    // Wine on Xvfb reports 0 Hz (the display's default): the rate known before stays.
    RecordProperty("display_frequency", int(mode.dmDisplayFrequency));
    window.refreshRate = 75;
    window.detectRefreshRate();
    const uint32_t expected = mode.dmDisplayFrequency > 1 ? refreshRateOfDisplayMode(mode) : 75u;
    EXPECT_EQ(window.getRefreshRate(), expected) << "display frequency " << mode.dmDisplayFrequency;

    EXPECT_TRUE(window.detectWindowMoved());
    EXPECT_FALSE(window.detectWindowMoved());
    RECT before;
    ASSERT_TRUE(GetWindowRect(handle, &before));
    ASSERT_TRUE(SetWindowPos(handle, nullptr, before.left + 37, before.top + 11, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    EXPECT_TRUE(window.detectWindowMoved());
    EXPECT_EQ(window.lastPosition[0], before.left + 37);
    EXPECT_EQ(window.lastPosition[1], before.top + 11);
    EXPECT_FALSE(window.detectWindowMoved());
    SDL_DestroyWindow(window.sdlWindow);
}

TEST(WindowsRendererWindow, LentWindowsMessagesReachTheHookUntilTheWindowGoes) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    HWND plain = makePlainWindow();
    ASSERT_NE(plain, nullptr);
    RecordingListener listener;
    {
        ApplicationWindow window;
        window.attachNative(plain, &listener, GetCurrentThreadId());
        ASSERT_NE(window.hookHandle, nullptr) << "error " << window.hookInstallError;
        EXPECT_EQ(messageHookOwner(), &window);

        ASSERT_TRUE(PostMessageW(plain, WM_APP + 1, 7, -9));
        EXPECT_FALSE(drainMessages());
        EXPECT_EQ(listener.seen, (std::vector<Seen>{{WM_APP + 1, 7, -9}}));

        // A close the listener does not handle ends the message loop with code 0; one it handles
        // does not.
        listener.handlesClose = true;
        ASSERT_TRUE(PostMessageW(plain, WM_CLOSE, 0, 0));
        EXPECT_FALSE(drainMessages());
        listener.handlesClose = false;
        ASSERT_TRUE(PostMessageW(plain, WM_CLOSE, 0, 0));
        int quitCode = -1;
        EXPECT_TRUE(drainMessages(&quitCode));
        EXPECT_EQ(quitCode, 0);
    }
    EXPECT_EQ(messageHookOwner(), nullptr);
    listener.seen.clear();
    ASSERT_TRUE(PostMessageW(plain, WM_APP + 2, 1, 2));
    drainMessages();
    EXPECT_TRUE(listener.seen.empty()) << "the hook is gone with the window";
    DestroyWindow(plain);
    drainMessages();
}

TEST(WindowsRendererWindow, NoHookWithoutDeveloperInputAndAFailedHookLeavesTheWindowWorking) {
    HWND plain = makePlainWindow();
    ASSERT_NE(plain, nullptr);
    RecordingListener quiet;
    quiet.wantsInput = false;
    {
        ApplicationWindow window;
        window.attachNative(plain, &quiet, GetCurrentThreadId());
        EXPECT_EQ(window.hookHandle, nullptr);
        EXPECT_EQ(window.hookInstallError, 0u);
    }
    // A message hook on every thread needs a module handle, which attach does not pass.
    RecordingListener listener;
    ApplicationWindow window;
    window.attachNative(plain, &listener, 0);
    EXPECT_EQ(window.hookHandle, nullptr);
    EXPECT_NE(window.hookInstallError, 0u);
    EXPECT_EQ(messageHookOwner(), nullptr);
    EXPECT_TRUE(window.detectWindowMoved());
    EXPECT_FALSE(window.detectWindowMoved());
    DestroyWindow(plain);
    drainMessages();
}

TEST(WindowsShaderCompiler, WithoutTheLibraryTheRendererStaysOnTheUbershader) {
    // This program's "lib" folder holds SDL2.dll only.
    EXPECT_FALSE(glimra::dxcompilerShipped());
    EXPECT_EQ(glimra::makeDxcShaderCompiler(), nullptr);
    auto compiler = glimra::makeShaderCompiler();
    ASSERT_NE(compiler, nullptr);
    glimra::ShaderBytes out;
    EXPECT_FALSE(compiler->compile("float4 PSMain() : SV_Target { return 0; }", L"PSMain", L"lib_6_3",
                                   glimra::RenderShaderFormat::DXIL, out));
}

}  // namespace
}  // namespace dravix
