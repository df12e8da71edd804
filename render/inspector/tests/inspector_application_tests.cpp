// The inspector inside the renderer application (run under a virtual X server on the software
// Vulkan device): F1 in developer mode makes it through the application, the present thread draws
// its window over the game's picture, the application's event filter forwards events to it, and a
// second F1 removes it.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "render/core/app/application.h"
#include "render/core/present_queue.h"
#include "render/core/tests/software_device.h"
#include "render/core/tests/visible_picture.h"
#include "render/core/tests/x11_window_grab.h"
#include "render/dlist/rdp.h"
#include "render/dlist/state.h"
#include "render/core/app/inspector_overlay.h"
#include "render/inspector/tests/inspector_test_window.h"

namespace dravix {
namespace {

constexpr uint32_t kFramebuffer = 0x100000;

using testkit::pumpUntil;

SDL_Event keyEvent(uint32_t type, SDL_Scancode key) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.scancode = key;
    event.key.keysym.sym = SDL_GetKeyFromScancode(key);
    return event;
}

class InspectorInApplication : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testkit::useSoftwareDeviceWithValidation();
#if defined(__SANITIZE_THREAD__)
        unsetenv("VK_INSTANCE_LAYERS");
#endif
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override {
        validation.begin();
        HostBindings bindings = picture.bind(rdram.data(), rdram.size());
        // A fresh user folder: the interface keeps its window positions in an ini file there, and
        // one left by an earlier run would move the game editor.
        char folder[] = "/tmp/inspector-application-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        userFolder = folder;
        ApplicationSettings settings;
        settings.userPath = userFolder.wstring();
        app = std::make_unique<Application>(bindings, settings);
        app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        app->userConfig.resolution = UserConfiguration::Resolution::Original;
        app->userConfig.filtering = UserConfiguration::Filtering::Nearest;
        app->userConfig.developerMode = true;
        installInspector(*app);
        ASSERT_EQ(app->setup(0), SetupStatus::Ok);
    }
    void TearDown() override {
        if (app) app->end();
        app.reset();
        if (!userFolder.empty()) std::filesystem::remove_all(userFolder);
        validation.end(HasFailure());
    }

    // A red screen.
    void drawFrame() {
        State& s = *app->state;
        s.startDisplayListTimer();
        s.rdp->setColorImage(0, 2, 320, kFramebuffer);
        s.rdp->setScissor(0, 0, 0, 320 * 4, 240 * 4);
        s.rdp->setOtherMode(0x382C30, 0);
        s.rdp->setFillColor(0xF801F801u);
        s.rdp->fillRect(0, 0, 320 * 4, 240 * 4);
        s.fullSync();
        s.endDisplayListTimer();
    }
    // The same picture presented once more (an unchanged screen is otherwise not presented again).
    void presentAgain() {
        app->state->updateScreen(readVIRegisters(app->hostBindings.viRegisters), true);
        app->presentQueue->waitForPresentId(app->state->lastPresentId);
        app->presentQueue->waitForIdle();
    }
    bool pressF1() {
        SDL_Event down = keyEvent(SDL_KEYDOWN, SDL_SCANCODE_F1);
        SDL_Event up = keyEvent(SDL_KEYUP, SDL_SCANCODE_F1);
        const bool taken = app->sdlEventFilter(&down);
        app->sdlEventFilter(&up);
        return taken;
    }
    InspectorOverlay* overlay() {
        std::lock_guard<std::recursive_mutex> lock(app->presentQueue->inspectorMutex);
        return dynamic_cast<InspectorOverlay*>(app->presentQueue->inspector.get());
    }
    // Whether the window pixel at (x, y) is the game's red, after a present reached the X server.
    bool redAt(int x, int y, bool expectRed) {
        bool red = false;
        for (int attempt = 0; attempt < 20; attempt++) {
            presentAgain();
            std::vector<uint8_t> rgb;
            int w = 0, h = 0;
            if (!testkit::grabX11Window(app->window->sdlWindow, rgb, w, h) || x >= w || y >= h) {
                ADD_FAILURE() << "no window picture";
                return false;
            }
            const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            red = p[0] > 200 && p[1] < 40 && p[2] < 40;
            if (red == expectRed) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return red;
    }

    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x800000);
    testkit::VisiblePicture picture{kFramebuffer};
    std::unique_ptr<Application> app;
    std::filesystem::path userFolder;
    testkit::ValidationCapture validation;
};

TEST_F(InspectorInApplication, F1OpensTheInspectorOverThePictureForwardsEventsAndClosesIt) {
    drawFrame();
    EXPECT_TRUE(redAt(300, 120, true)) << "the game's picture before the inspector";

    EXPECT_TRUE(pressF1());
    ASSERT_NE(overlay(), nullptr);
    EXPECT_TRUE(app->inspectorCreated) << "the flag the display-list state answers";
    EXPECT_TRUE(overlay()->slot().isOpen());

    // The mouse over the "Game editor" window, which every full sync builds in developer mode (430
    // x 330 from the interface's first-window position, 60 x 60): the application's filter hands
    // the wheel to it. The picture is 960 x 720 from x 160.
    SDL_WarpMouseInWindow(app->window->sdlWindow, 300, 120);
    ASSERT_TRUE(pumpUntil([this] { return SDL_GetMouseFocus() == app->window->sdlWindow; }));
    drawFrame();
    drawFrame();
    EXPECT_FALSE(app->inspectorCreated) << "taken by the game editor";
    EXPECT_FALSE(redAt(300, 120, false)) << "the game editor is drawn over the picture";
    EXPECT_FALSE(redAt(480, 380, false));
    EXPECT_TRUE(redAt(800, 500, true)) << "the picture stays outside it";

    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    EXPECT_TRUE(app->sdlEventFilter(&wheel)) << "over the inspector's window";
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    EXPECT_FALSE(app->sdlEventFilter(&focus)) << "window events reach the game";

    // F1 again: no inspector, the picture alone.
    EXPECT_TRUE(pressF1());
    EXPECT_EQ(overlay(), nullptr);
    EXPECT_TRUE(redAt(300, 120, true));
    EXPECT_FALSE(app->sdlEventFilter(&wheel)) << "no inspector takes events";

    // And a third time a new one opens.
    EXPECT_TRUE(pressF1());
    ASSERT_NE(overlay(), nullptr);
    EXPECT_TRUE(overlay()->slot().isOpen());
}

}  // namespace
}  // namespace dravix
