// The picture reaching a real window: the application makes its own "Dravix" window under a
// virtual X server, renders a frame on the software Vulkan device and presents it; the window's
// pixels are read back with XGetImage and saved as PNG files beside the test.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "render/core/app/application.h"
#include "render/core/present_queue.h"
#include "render/core/workload_queue.h"
#include "render/dlist/rdp.h"
#include "render/dlist/state.h"
#include "render/core/tests/software_device.h"
#include "render/core/tests/visible_picture.h"
#include "render/core/tests/x11_window_grab.h"

namespace dravix {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kFramebuffer = 0x100000;

struct Pixel {
    uint8_t r, g, b;
};

class WindowPicture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testkit::useSoftwareDeviceWithValidation();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override {
        validation.begin();
        HostBindings bindings = picture.bind(rdram.data(), rdram.size());
        app = std::make_unique<Application>(bindings, ApplicationSettings{});
        app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        app->userConfig.resolution = UserConfiguration::Resolution::Original;
        app->userConfig.filtering = UserConfiguration::Filtering::Nearest;
        app->userConfig.developerMode = true;
        ASSERT_EQ(app->setup(0), SetupStatus::Ok);
    }
    void TearDown() override {
        if (app) app->end();
        app.reset();
        validation.end(HasFailure());
    }

    // One frame of two fills: red over the screen, green over its lower right quarter.
    void drawFrame() {
        State& s = *app->state;
        s.startDisplayListTimer();
        s.rdp->setColorImage(0, 2, 320, kFramebuffer);
        s.rdp->setScissor(0, 0, 0, 320 * 4, 240 * 4);
        s.rdp->setOtherMode(0x382C30, 0);
        s.rdp->setFillColor(0xF801F801u);
        s.rdp->fillRect(0, 0, 320 * 4, 240 * 4);
        s.rdp->setFillColor(0x07C107C1u);
        s.rdp->fillRect(160 * 4, 120 * 4, 320 * 4, 240 * 4);
        s.fullSync();
        s.endDisplayListTimer();
    }
    void presentAndWait() {
        app->updateScreen();
        app->presentQueue->waitForPresentId(app->state->lastPresentId);
        app->presentQueue->waitForIdle();
    }
    std::vector<Pixel> grab(const std::string& png) {
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        std::vector<Pixel> out;
        if (!testkit::grabX11Window(app->window->sdlWindow, rgb, w, h)) return out;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) out.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
        width = w;
        stbi_write_png(png.c_str(), w, h, 3, rgb.data(), w * 3);
        return out;
    }
    Pixel at(const std::vector<Pixel>& pixels, int x, int y) { return pixels[size_t(y) * width + x]; }

    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x800000);
    testkit::VisiblePicture picture{kFramebuffer};
    std::unique_ptr<Application> app;
    int width = 0;
    testkit::ValidationCapture validation;
};

bool isBlack(Pixel p) { return p.r < 8 && p.g < 8 && p.b < 8; }
bool isRed(Pixel p) { return p.r > 200 && p.g < 40 && p.b < 40; }
bool isGreen(Pixel p) { return p.g > 200 && p.r < 40 && p.b < 40; }
bool isBlue(Pixel p) { return p.b > 200 && p.r < 40 && p.g < 40; }

TEST_F(WindowPicture, TheFrameIsScaledThreeTimesBetweenBlackBarsAndF3ShowsMemory) {
    int w = 0, h = 0;
    SDL_GetWindowSize(app->window->sdlWindow, &w, &h);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    EXPECT_STREQ(SDL_GetWindowTitle(app->window->sdlWindow), "Dravix");

    drawFrame();
    presentAndWait();
    std::vector<Pixel> shown = grab("dravix_window_frame.png");
    ASSERT_EQ(shown.size(), size_t(1280 * 720));
    for (int y : {0, 360, 719}) {
        for (int x : {0, 159, 1120, 1279}) EXPECT_TRUE(isBlack(at(shown, x, y))) << x << "," << y;
    }
    // 320 x 240 at 3x: x 160..1119, the green quarter from native (160, 120) = window (640, 360).
    EXPECT_TRUE(isRed(at(shown, 160, 0)));
    EXPECT_TRUE(isRed(at(shown, 639, 359)));
    EXPECT_TRUE(isGreen(at(shown, 640, 360)));
    EXPECT_TRUE(isGreen(at(shown, 1119, 719)));
    // Limited refresh presents in FIFO order, the mode the metrics line reports.
    EXPECT_EQ(currentPresentMode(app->swapChain.get()), kPresentModeFifo);

    // F3: the raw memory the VI shows, here painted blue by the CPU.
    SDL_Event f3{};
    f3.type = SDL_KEYDOWN;
    f3.key.keysym.scancode = SDL_SCANCODE_F3;
    app->sdlEventFilter(&f3);
    for (uint32_t a = kFramebuffer; a < kFramebuffer + 320 * 240 * 2; a += 4) {
        *reinterpret_cast<uint32_t*>(&rdram[a]) = 0x003F003Fu;
    }
    presentAndWait();
    shown = grab("dravix_window_rdram.png");
    ASSERT_EQ(shown.size(), size_t(1280 * 720));
    EXPECT_TRUE(isBlack(at(shown, 100, 360)));
    EXPECT_TRUE(isBlue(at(shown, 640, 360)));
    EXPECT_TRUE(isBlue(at(shown, 160, 0)));
}

// The console picture on a widened 16:9 target (the port's default: integer scale of the window,
// 16:9 with the extended area at full reach) at four window sizes. The frame: a full-screen fill
// and a 32-pixel strip drawn through the raster pipeline at the picture's left edge. In the window
// the strip sits at the left edge of the centred 4:3 area, one native pixel wide per scaled pixel
// column, and the areas beside the 4:3 picture hold the stretched fill: the colour of this frame,
// not of an earlier one.
TEST_F(WindowPicture, AWidenedPictureIsCentredWithItsSidesFromTheSameFrame) {
    app->userConfig.resolution = UserConfiguration::Resolution::WindowIntegerScale;
    app->userConfig.aspectRatio = UserConfiguration::AspectRatio::Manual;
    app->userConfig.extAspectRatio = UserConfiguration::AspectRatio::Manual;
    app->userConfig.aspectTarget = app->userConfig.extAspectTarget = 16.0 / 9.0;
    app->updateUserConfig(true);
    constexpr uint64_t kPrimitiveCombine = (uint64_t{0xFFFDF6FBu} << 32) | 0xFCFFFFFFu;
    const auto frame = [&](uint32_t fill) {
        State& s = *app->state;
        s.startDisplayListTimer();
        s.rdp->setColorImage(0, 2, 320, kFramebuffer);
        s.rdp->setScissor(0, 0, 0, 320 * 4, 240 * 4);
        s.rdp->setOtherMode(0x382C30, 0);
        s.rdp->setFillColor(fill);
        s.rdp->fillRect(0, 0, 319 * 4, 239 * 4);
        s.rdp->setOtherMode(0x0000C0, 0);
        s.rdp->setCombine(kPrimitiveCombine);
        s.rdp->setPrimColor(0, 0, 0x00FF00FFu);
        s.rdp->fillRect(0, 0, 32 * 4, 240 * 4);
        s.fullSync();
        s.endDisplayListTimer();
    };
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{1280, 720}, Size{1920, 1080}, Size{1366, 768}, Size{427, 240}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        // At the screen's corner: a window reaching past the screen's edge cannot be read back.
        SDL_SetWindowPosition(app->window->sdlWindow, 0, 0);
        SDL_SetWindowSize(app->window->sdlWindow, size.width, size.height);
        SDL_PumpEvents();
        // The first frames after a resize may still be drawn for the old swap chain.
        for (int i = 0; i < 3; ++i) {
            frame(0xF801F801u);
            presentAndWait();
        }
        frame(0x003F003Fu);
        presentAndWait();
        const std::string name = "dravix_window_16x9_" + std::to_string(size.width) + ".png";
        const std::vector<Pixel> shown = grab(name);
        ASSERT_EQ(shown.size(), size_t(size.width) * size_t(size.height));
        const float unit = float(size.height) / 240.0f;  // window pixels per native pixel
        const float left = (float(size.width) - 320.0f * unit) / 2.0f;
        const int stripLeft = int(std::lround(left)), stripRight = int(std::lround(left + 32.0f * unit));
        for (int y : {2, size.height / 2, size.height - 3}) {
            SCOPED_TRACE(y);
            EXPECT_TRUE(isGreen(at(shown, stripLeft + 2, y)));
            EXPECT_TRUE(isGreen(at(shown, stripRight - 3, y)));
            EXPECT_TRUE(isBlue(at(shown, stripRight + 2, y)));
            EXPECT_TRUE(isBlue(at(shown, stripLeft - 3, y)));
            // The sides: this frame's fill, stretched to the window's edges.
            EXPECT_TRUE(isBlue(at(shown, 1, y)));
            EXPECT_TRUE(isBlue(at(shown, size.width - 2, y)));
        }
        // Nothing of the strip anywhere else on its rows.
        size_t green = 0;
        for (int x = 0; x < size.width; ++x) green += isGreen(at(shown, x, size.height / 2)) ? 1 : 0;
        EXPECT_NEAR(double(green), 32.0 * unit, 3.0);
    }
}

}  // namespace
}  // namespace dravix
