// The inspector host on the software Vulkan device with a real SDL window and swap chain (run
// under a virtual X server): made, drawn and destroyed twice, frames built on one thread while
// another records them, the events it takes, its window-settings file, and a picture of its
// window over a cleared image.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/file_dialogs.h"
#include "render/core/tests/software_device.h"
#include "render/inspector/debug_draw_stand_ins.h"
#include "render/inspector/inspector_slot.h"
#include "render/inspector/tests/inspector_test_window.h"
#include "render/rhi/vulkan/tests/vulkan_test_support.h"

namespace dravix {
namespace {

using namespace glimra;

using testkit::pumpUntil;

// Drives InspectorSlot against a fixture that owns the window, device, queue and swap chain and
// lends them to the slot as its target. A test normally toggles the slot open, gives buildFrame a
// callback that issues ImGui calls, then lets slot.draw record the finished frame into a command
// list whose framebuffer is already set. A slot is a local of the test body, so it is gone before
// TearDown releases the device it points to. The pixel checks depend on the rectangle used here: x
// 16 to 216, y 16 to 136.
void gameEditorWindow() { testkit::showGameEditorWindow(ImVec2(16, 16), ImVec2(200, 120)); }

class InspectorHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testkit::useSoftwareDeviceWithValidation();
#if defined(__SANITIZE_THREAD__)
        // The layer's own threads are not instrumented; under ThreadSanitizer they only add noise.
        unsetenv("VK_INSTANCE_LAYERS");
#endif
        // SDL picks its video driver when SDL_Init runs in SetUp, so this has to be set earlier;
        // the 1 replaces a value already in the environment. With another driver screenshot would
        // return an empty picture.
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }

    // Builds everything anew for each test, in dependency order: window, interface, device, then
    // what the device and queue create. A failed ASSERT ends SetUp early and gtest then skips the
    // test body.
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("dravix inspector", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 240,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        pumpUntil([this] { return (SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) == 0; });
        // Begins before the Vulkan interface exists and ends in TearDown after it is gone, so
        // messages about creating and destroying objects fall inside the capture too.
        validation.begin();
        renderInterface = MakeVulkanInterface();
        ASSERT_NE(renderInterface, nullptr);
        device = renderInterface->createDevice("");
        ASSERT_NE(device, nullptr);
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
        acquired = device->createCommandSemaphore();
        rendered = device->createCommandSemaphore();
        RenderSwapChainDesc desc;
        desc.window.sdlWindow = window;
        desc.format = RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = 2;
        swapChain = queue->createSwapChain(desc);
        ASSERT_TRUE(swapChain->resize());
        // One framebuffer for each image, stored at the image's own index, because presentFrame
        // looks it up with the index it acquired. The count comes from the swap chain, not from
        // the 2 requested above, since Vulkan may create more images than asked for.
        for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
            const RenderTexture* attachments[] = {swapChain->getTexture(i)};
            RenderFramebufferDesc framebufferDesc;
            framebufferDesc.colorAttachments = attachments;
            framebufferDesc.colorAttachmentsCount = 1;
            framebuffers.push_back(device->createFramebuffer(framebufferDesc));
        }
        // The process id keeps parallel runs apart and the test name keeps tests of one run apart,
        // so no test starts with window settings saved by another.
        iniDirectory = std::filesystem::temp_directory_path() /
                       ("dravix-inspector-" + std::to_string(getpid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(iniDirectory);
    }

    void TearDown() override {
        // The last present still waits on its semaphore as far as the validation layer knows.
        glimra::testkit::waitForVulkanDeviceIdle(device.get());
        // Released from the most dependent object to the least: framebuffers refer to swap-chain
        // images, the swap chain to the queue and window, and the device has to outlive what it
        // created.
        framebuffers.clear();
        swapChain.reset();
        rendered.reset();
        acquired.reset();
        fence.reset();
        list.reset();
        queue.reset();
        device.reset();
        renderInterface.reset();
        validation.end(HasFailure());
        // The window goes after the swap chain and interface, because the Vulkan surface was made
        // from it. It is still null if SetUp stopped before creating it.
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_Quit();
        std::filesystem::remove_all(iniDirectory);
    }

    // Hands out raw pointers; ownership stays with the fixture, so a slot made from this must not
    // outlive the test body.
    InspectorTarget target() {
        return InspectorTarget{device.get(), swapChain.get(), Inspector::kApiVulkan, window, iniDirectory};
    }

    // Clears the swap-chain image, records the inspector over it and presents it.
    bool presentFrame(InspectorSlot& slot, RenderCommandList* commandList) {
        uint32_t index = 0;
        // Failure here returns before anything is recorded or submitted. On success the acquired
        // semaphore signals once the image may be written.
        if (!swapChain->acquireTexture(acquired.get(), &index)) return false;
        RenderTexture* texture = swapChain->getTexture(index);
        commandList->begin();
        // The image must be in a colour-writable layout before the clear, and the second barrier
        // below moves it to the layout that presentation requires.
        RenderTextureBarrier toWrite{texture, RenderTextureLayout::COLOR_WRITE};
        commandList->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
        commandList->setFramebuffer(framebuffers[index].get());
        commandList->clearColor(0, RenderColor{0.0f, 0.0f, 0.5f, 1.0f});
        // Recorded after the clear and inside the same framebuffer, so the window blends over the
        // clear colour instead of being wiped by it.
        slot.draw(commandList);
        RenderTextureBarrier toPresent{texture, RenderTextureLayout::PRESENT};
        commandList->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
        commandList->end();
        const RenderCommandList* lists[] = {commandList};
        RenderCommandSemaphore* waits[] = {acquired.get()};
        RenderCommandSemaphore* signals[] = {rendered.get()};
        // The submission waits for the acquired image and signals rendered, which present waits on
        // in turn. The fence blocks this thread until the GPU is done, which is why one command
        // list can be recorded again on the next call.
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        queue->waitForCommandFence(fence.get());
        return swapChain->present(index, signals, 1);
    }

    testkit::ValidationCapture validation;
    SDL_Window* window = nullptr;
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderCommandSemaphore> acquired;
    std::unique_ptr<RenderCommandSemaphore> rendered;
    std::unique_ptr<RenderSwapChain> swapChain;
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
    std::filesystem::path iniDirectory;
};

TEST_F(InspectorHostTest, MadeDrawnAndDestroyedTwiceLeavingNoContextAndItsSettingsFile) {
    InspectorSlot slot(target(), true);
    const std::filesystem::path ini = iniDirectory / "dravix-imgui.ini";
    // The second round shows that closing leaves nothing behind that would stop the slot from
    // opening again.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        slot.toggle();
        ASSERT_TRUE(slot.isOpen());
        // A toggle is reported once: the first call consumes it and the second finds nothing.
        EXPECT_TRUE(slot.takeToggled());
        EXPECT_FALSE(slot.takeToggled());
        EXPECT_NE(ImPlot::GetCurrentContext(), nullptr);
        EXPECT_STREQ(ImGui::GetIO().IniFilename, ini.c_str());

        // Before the first finished frame there is nothing to record: the pass is not even begun.
        list->begin();
        // No image has been acquired, but this list is never submitted; it exists only to see
        // whether draw starts a render pass.
        list->setFramebuffer(framebuffers[0].get());
        slot.draw(list.get());
        EXPECT_FALSE(glimra::testkit::vulkanRenderPassActive(list.get()));
        list->end();

        for (int frame = 0; frame < 3; frame++) {
            // The Im3d frame is open exactly while the callback runs: the count is 1 inside it and
            // back to 0 once buildFrame returns.
            EXPECT_TRUE(slot.buildFrame([] {
                EXPECT_EQ(Im3d::OpenFrames(), 1);
                gameEditorWindow();
            }));
            EXPECT_EQ(Im3d::OpenFrames(), 0);
            EXPECT_TRUE(presentFrame(slot, list.get()));
        }
        slot.toggle();
        EXPECT_FALSE(slot.isOpen());
        EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
        EXPECT_EQ(ImPlot::GetCurrentContext(), nullptr);
        // Once closed, buildFrame has to return false without calling its callback; the callback
        // fails the test if it runs.
        EXPECT_FALSE(slot.buildFrame([] { ADD_FAILURE() << "no inspector, no frame"; }));
        // ImGui writes its settings when the context is destroyed and otherwise only after a delay
        // of seconds, longer than three frames normally take, so the file is checked after the
        // closing toggle.
        ASSERT_TRUE(std::filesystem::exists(ini));
        EXPECT_NE(std::filesystem::file_size(ini), 0u);
    }
}

TEST_F(InspectorHostTest, OutsideDeveloperModeNoInspectorExists) {
    InspectorSlot slot(target(), false);
    validation.end(HasFailure());  // the layer's capture makes way for the message's
    // gtest permits one stdout capture at a time. The layer's capture starts again below, so the
    // end in TearDown has a matching begin.
    testing::internal::CaptureStdout();
    slot.toggle();
    const std::string out = testing::internal::GetCapturedStdout();
    validation.begin();
    EXPECT_EQ(out, "Inspector is not available: developer mode is not enabled in the configuration.\n");
    EXPECT_FALSE(slot.isOpen());
    // A refused toggle must not be reported as one either.
    EXPECT_FALSE(slot.takeToggled());
}

TEST_F(InspectorHostTest, FramesBuiltOnOneThreadWhileAnotherRecordsThem) {
    InspectorSlot slot(target(), true);
    slot.toggle();
    // Written by the builder thread and read by this one, hence atomic.
    std::atomic<bool> done{false};
    std::thread builder([&] {
        for (int frame = 0; frame < 40; frame++) {
            slot.buildFrame([frame] {
                gameEditorWindow();
                // Begin with the same name in the same frame appends to the window
                // gameEditorWindow just made, so the text differs from frame to frame while the
                // other thread records.
                ImGui::Begin("Game editor");
                ImGui::Text("frame %d", frame);
                ImGui::End();
            });
        }
        done = true;
    });
    int presented = 0;
    // The second condition covers a builder that finishes its 40 frames before three have been
    // presented; the loop then goes on with the last finished frame.
    while (!done || presented < 3) {
        if (presentFrame(slot, list.get())) presented++;
    }
    // Joined before the toggle, so no buildFrame call can overlap the closing of the inspector.
    builder.join();
    EXPECT_GE(presented, 3);
    slot.toggle();
}

TEST_F(InspectorHostTest, TakesKeysOnlyForWidgetsAndTheMouseOnlyOverItsWindows) {
    InspectorSlot slot(target(), true);
    SDL_Event f1{};
    f1.type = SDL_KEYDOWN;
    f1.key.keysym.scancode = SDL_SCANCODE_F1;
    f1.key.keysym.sym = SDLK_F1;
    // The slot handles F1 itself, even while closed: the same event opens it here and closes it at
    // the end of the test.
    EXPECT_TRUE(slot.handleSdlEvent(f1));
    ASSERT_TRUE(slot.isOpen());

    // A window that covers the whole output, with the mouse over it.
    SDL_WarpMouseInWindow(window, 100, 100);
    // The warp is a request to the X server, and SDL learns the result from events, so they are
    // pumped until SDL reports the mouse in this window.
    ASSERT_TRUE(pumpUntil([this] { return SDL_GetMouseFocus() == window; }));
    auto coverWindow = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(320, 240));
        ImGui::Begin("Game editor");
        ImGui::Text("cover");
        ImGui::End();
    };
    // Two frames are needed: ImGui works out the hovered window at the start of a frame from
    // windows that already exist, so the first creates the window and the second finds the mouse
    // over it.
    slot.buildFrame(coverWindow);
    slot.buildFrame(coverWindow);

    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_A;
    key.key.keysym.sym = SDLK_a;
    EXPECT_FALSE(slot.handleSdlEvent(key)) << "no widget wants the keyboard";

    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    EXPECT_TRUE(slot.handleSdlEvent(wheel)) << "over the inspector's window";

    SDL_Event windowEvent{};
    windowEvent.type = SDL_WINDOWEVENT;
    windowEvent.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    EXPECT_FALSE(slot.handleSdlEvent(windowEvent)) << "window events always reach the game";

    SDL_Event controller{};
    controller.type = SDL_CONTROLLERBUTTONDOWN;
    EXPECT_FALSE(slot.handleSdlEvent(controller));

    // While a file dialog is open nothing reaches the inspector.
    vantorelium::file_dialog_open = true;
    // The same wheel event was taken above and only the flag has changed since. The flag is a
    // global, so it is cleared again before the remaining checks and later tests.
    EXPECT_FALSE(slot.handleSdlEvent(wheel));
    vantorelium::file_dialog_open = false;

    EXPECT_TRUE(slot.handleSdlEvent(f1));
    EXPECT_FALSE(slot.isOpen());
    EXPECT_FALSE(slot.handleSdlEvent(wheel)) << "no inspector";
}

// The "Game editor" window of gameEditorWindow covers its rectangle; the corners keep the background.
void expectGameEditorOver(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                          uint32_t background) {
    // Pixel (2, 2) lies before the window's corner at (16, 16). The opposite sample is (317, 237)
    // in a 320 x 240 picture, well past the window's end at (216, 136).
    EXPECT_EQ(pixels[2 * width + 2], background) << "outside the window";
    EXPECT_EQ(pixels[(height - 3) * width + width - 3], background);
    size_t inside = 0, changed = 0;
    // Samples 190 x 110 = 20900 pixels, a few pixels in from each edge to stay clear of the
    // border.
    for (uint32_t y = 20; y < 130; y++) {
        for (uint32_t x = 20; x < 210; x++) {
            inside++;
            if (pixels[y * width + x] != background) changed++;
        }
    }
    // The limit is 20900 * 9 / 10 = 18810, so at most 2089 sampled pixels may still equal the
    // background.
    EXPECT_GT(changed, inside * 9 / 10) << "the window's body covers the background";
}

// A screenshot of the SDL window (the X server's copy of what was presented), as 0xRRGGBB.
std::vector<uint32_t> screenshot(SDL_Window* window, uint32_t width, uint32_t height) {
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo reads the version from the structure to know its layout, so it is filled
    // in before the call. An empty result tells the caller that no picture was taken.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    // Waits until the server has processed the requests sent so far. False keeps queued events,
    // which SDL still has to read.
    XSync(info.info.x11.display, False);
    XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; y++) {
        // The mask drops what lies above the 24 colour bits, so pixels compare directly with a
        // 0xRRGGBB value.
        for (uint32_t x = 0; x < width; x++) pixels[size_t(y) * width + x] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
    }
    XDestroyImage(image);
    return pixels;
}

TEST_F(InspectorHostTest, PresentsItsWindowOverTheClearedSwapChainImage) {
    InspectorSlot slot(target(), true);
    slot.toggle();
    // One built frame serves the whole loop below, since draw records the last finished frame
    // again on each present.
    slot.buildFrame(gameEditorWindow);
    const uint32_t width = swapChain->getWidth(), height = swapChain->getHeight();
    // Half of 255 is 127.5, expected here rounded up to 128, which is 0x80 in the blue byte.
    const uint32_t background = 0x000080;  // the clear colour (0, 0, 0.5)
    std::vector<uint32_t> pixels;
    // Presentation reaches the server asynchronously; a few frames make sure one arrived.
    for (int attempt = 0; attempt < 20; attempt++) {
        ASSERT_TRUE(presentFrame(slot, list.get()));
        pixels = screenshot(window, width, height);
        ASSERT_EQ(pixels.size(), size_t(width) * height);
        // The corner shows the clear colour only once a present has arrived. After 20 tries, about
        // 400 ms of sleeping, the loop gives up and the check below reports the difference.
        if (pixels[2 * width + 2] == background) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    expectGameEditorOver(pixels, width, height, background);
    slot.toggle();
}

TEST_F(InspectorHostTest, DrawsItsWindowOverAClearedImage) {
    // The swap chain's images cannot be copied from, so the frame goes into an image of the same
    // format and size, through the same pass the present thread records into.
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = swapChain->getWidth();
    desc.height = swapChain->getHeight();
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.flags = RenderTextureFlag::RENDER_TARGET;
    auto image = device->createTexture(desc);
    const RenderTexture* attachments[] = {image.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDesc);

    InspectorSlot slot(target(), true);
    slot.toggle();
    slot.buildFrame(gameEditorWindow);

    const uint32_t width = desc.width, height = desc.height;
    RenderBufferDesc readbackDesc;
    // Four bytes per pixel with no row padding: 320 x 240 needs 307200 bytes.
    readbackDesc.size = uint64_t(width) * height * 4;
    readbackDesc.heapType = RenderHeapType::READBACK;
    auto readback = device->createBuffer(readbackDesc);
    list->begin();
    RenderTextureBarrier toWrite{image.get(), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
    list->setFramebuffer(framebuffer.get());
    // Channels of 0 and 1 convert to bytes exactly, so the background compares without rounding.
    list->clearColor(0, RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    slot.draw(list.get());
    RenderTextureBarrier toCopy{image.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    // The row width passed last equals the picture width, so rows are tightly packed and one
    // memcpy can take the whole buffer.
    list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), desc.format, width, height, 1,
                                                                       width),
                            RenderTextureCopyLocation::Subresource(image.get()));
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    // No swap-chain image is involved, so there are no semaphores; the fence alone ensures the
    // copy has finished before the buffer is mapped.
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());

    std::vector<uint32_t> pixels(size_t(width) * height);
    memcpy(pixels.data(), readback->map(), pixels.size() * 4);
    readback->unmap();
    // Black with full alpha is stored as 00 00 00 FF, which a little-endian 32-bit read turns into
    // 0xFF000000. Alpha takes part in the comparison here, unlike in the screenshot.
    const uint32_t background = 0xFF000000u;  // B, G, R, A in memory
    expectGameEditorOver(pixels, width, height, background);
    slot.toggle();
}

}  // namespace
}  // namespace dravix
