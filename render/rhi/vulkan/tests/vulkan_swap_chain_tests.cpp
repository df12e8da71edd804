// The Vulkan swap chain over an SDL window (run under a virtual X server): frames are cleared
// and presented, the swap chain follows a resize, and a hidden window leaves it empty.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include "render/rhi/tests/sdl_event_pump.h"
#include "render/rhi/vulkan/vulkan_backend.h"

namespace glimra {
namespace {

using testkit::pumpUntil;

// Takes a swap chain through its life against a real SDL window: created empty, filled by
// resize(), presented, resized, hidden and shown again. A second test does the same calls without
// a window. The fixture brings up SDL, the window, the interface, the device and the queue in that
// order, and each test makes its own swap chain from the queue. Before a frame can be drawn,
// resize() must succeed and rebuildFramebuffers() must wrap the new textures. presentFrame() then
// reuses one command list, one fence and two semaphores, waiting for the GPU inside each frame.
class VulkanSwapChainTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves this function early and the test body is skipped, but TearDown()
    // still runs, so it has to cope with members that were not set yet.
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("glimra swap chain", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 240,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        pumpUntil([this] { return (SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) == 0; });
        // The interface comes after SDL_Init because the windowing platform reports its surface
        // extensions only while the video subsystem runs; made earlier, the instance would be
        // headless and the surface assertion below would fail.
        renderInterface = MakeVulkanInterface();
        ASSERT_NE(renderInterface, nullptr);
        ASSERT_TRUE(static_cast<VulkanInterface*>(renderInterface.get())->surfacesAvailable);
        device = renderInterface->createDevice("");
        ASSERT_NE(device, nullptr);
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
        acquired = device->createCommandSemaphore();
        rendered = device->createCommandSemaphore();
    }

    // Releases in reverse order of creation: the Vulkan objects keep plain pointers to the device,
    // so they go before it, and the window outlives the instance whose surface was made from it.
    void TearDown() override {
        framebuffers.clear();
        rendered.reset();
        acquired.reset();
        fence.reset();
        list.reset();
        queue.reset();
        device.reset();
        renderInterface.reset();
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_Quit();
    }

    // Makes one framebuffer per swap-chain texture, so that framebuffers[i] draws into texture i.
    // It must run after each successful resize(), because the old framebuffers refer to textures
    // that are gone.
    void rebuildFramebuffers(RenderSwapChain* swapChain) {
        framebuffers.clear();
        for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
            const RenderTexture* attachments[] = {swapChain->getTexture(i)};
            RenderFramebufferDesc desc;
            desc.colorAttachments = attachments;
            desc.colorAttachmentsCount = 1;
            framebuffers.push_back(device->createFramebuffer(desc));
        }
    }

    // Draws and presents one cleared frame. The acquired semaphore holds the submission back until
    // the image is available, and the rendered semaphore holds the present back until the clear is
    // done. False means that either the acquire or the present failed.
    bool presentFrame(RenderSwapChain* swapChain, float shade) {
        uint32_t index = 0;
        // On failure nothing has been recorded or submitted, so returning here leaves no
        // unfinished work on the list or the fence.
        if (!swapChain->acquireTexture(acquired.get(), &index)) return false;
        EXPECT_LT(index, swapChain->getTextureCount());
        RenderTexture* texture = swapChain->getTexture(index);
        list->begin();
        // The clear needs the image in a colour-writable layout and the present needs it in the
        // present layout, hence one transition on each side of the drawing.
        RenderTextureBarrier toWrite{texture, RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
        list->setFramebuffer(framebuffers[index].get());
        list->clearColor(0, RenderColor{shade, 0.25f, 1.0f - shade, 1.0f});
        RenderTextureBarrier toPresent{texture, RenderTextureLayout::PRESENT};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        RenderCommandSemaphore* waits[] = {acquired.get()};
        RenderCommandSemaphore* signals[] = {rendered.get()};
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        // Waiting here lets the next frame begin the same command list and submit with the same
        // fence; without it the list could be reset while the GPU still runs it.
        queue->waitForCommandFence(fence.get());
        return swapChain->present(index, signals, 1);
    }

    SDL_Window* window = nullptr;
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderCommandSemaphore> acquired;
    std::unique_ptr<RenderCommandSemaphore> rendered;
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
};

TEST_F(VulkanSwapChainTest, PresentsFramesSurvivesResizeAndReportsAnEmptyWindow) {
    RenderSwapChainDesc desc;
    desc.window.sdlWindow = window;
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 3;
    auto swapChain = queue->createSwapChain(desc);
    auto* vulkanSwapChain = static_cast<VulkanSwapChain*>(swapChain.get());
    EXPECT_TRUE(vulkanSwapChain->surface != VK_NULL_HANDLE);
    // Creation makes the surface but no images: until the first resize() the swap chain is empty,
    // asks for a resize and returns null for texture 0.
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getWindow(), desc.window);
    EXPECT_EQ(swapChain->getTexture(0), nullptr);

    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getWidth(), 320u);
    EXPECT_EQ(swapChain->getHeight(), 240u);
    // The request was for 3 images, but a surface with a higher minimum can give more, so only a
    // lower bound is checked.
    EXPECT_GE(swapChain->getTextureCount(), 3u);
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    EXPECT_EQ(swapChain->getRefreshRate(), 0u) << "no display timing on this device";
    rebuildFramebuffers(swapChain.get());

    uint32_t presented = 0;
    for (uint32_t frame = 0; frame < 120; frame++) {
        if (frame == 60) {
            SDL_SetWindowSize(window, 400, 300);
            // The new size reaches the swap chain through window-system events, so the queue is
            // pumped until needsResize() notices it; resizing at once could still see 320 x 240.
            ASSERT_TRUE(pumpUntil([&] { return swapChain->needsResize(); }));
            // The framebuffers are dropped before resize() because it replaces the textures whose
            // views they use. The same order is kept at every later resize.
            framebuffers.clear();
            ASSERT_TRUE(swapChain->resize());
            EXPECT_EQ(swapChain->getWidth(), 400u);
            EXPECT_EQ(swapChain->getHeight(), 300u);
            rebuildFramebuffers(swapChain.get());
        }
        // The shade climbs from 0 to 59/60 and starts again at frame 60, so successive frames
        // differ in colour.
        if (presentFrame(swapChain.get(), float(frame % 60) / 60.0f)) presented++;
    }
    EXPECT_EQ(presented, 120u);

    // Turning vsync off asks for the immediate mode when the surface has it; either way the
    // request is carried out by the next resize.
    swapChain->setVsyncEnabled(false);
    EXPECT_EQ(swapChain->needsResize(), vulkanSwapChain->immediateSupported);
    framebuffers.clear();
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(swapChain->isVsyncEnabled(), !vulkanSwapChain->immediateSupported);
    rebuildFramebuffers(swapChain.get());
    EXPECT_TRUE(presentFrame(swapChain.get(), 0.5f));
    swapChain->setVsyncEnabled(true);
    // Only the request is checked: the mode in use changes with the next successful resize(),
    // which comes after the window is shown again.
    EXPECT_EQ(vulkanSwapChain->requestedPresentMode, VK_PRESENT_MODE_FIFO_KHR);

    // A window with no area to present into leaves the swap chain empty.
    framebuffers.clear();
    SDL_HideWindow(window);
    ASSERT_TRUE(pumpUntil([&] { return (SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) != 0; }));
    // With the window hidden, resize() reports false and leaves no textures, so drawing has to
    // wait until a later resize() succeeds.
    EXPECT_FALSE(swapChain->resize());
    EXPECT_TRUE(swapChain->isEmpty());
    SDL_ShowWindow(window);
    ASSERT_TRUE(pumpUntil([&] { return (SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) == 0; }));
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isEmpty());
    rebuildFramebuffers(swapChain.get());
    EXPECT_TRUE(presentFrame(swapChain.get(), 1.0f));
    // The fixture's framebuffers outlive the local swap chain, so they are released here, before
    // its textures are destroyed at the end of the scope.
    framebuffers.clear();
}

TEST_F(VulkanSwapChainTest, WindowlessSwapChainIsEmpty) {
    RenderSwapChainDesc desc;
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 2;
    // The capture surrounds only the creation, which is where the missing window is reported on
    // standard error.
    testing::internal::CaptureStderr();
    auto swapChain = queue->createSwapChain(desc);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("without a window"), std::string::npos);
    EXPECT_FALSE(swapChain->resize());
    EXPECT_TRUE(swapChain->isEmpty());
    uint32_t index = 0;
    // Acquire and present must report failure even with null semaphores and no images, so a caller
    // that ignores isEmpty() gets false from both.
    EXPECT_FALSE(swapChain->acquireTexture(nullptr, &index));
    EXPECT_FALSE(swapChain->present(0, nullptr, 0));
}

}  // namespace
}  // namespace glimra
