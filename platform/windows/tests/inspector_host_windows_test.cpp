// The inspector host in the Windows build, under wine and Xvfb: made on the renderer's swap chain,
// a frame built and drawn over a cleared image and presented, with input through SDL or through
// the Win32 backend; on Vulkan (wine's bridge to the software device) and on Direct3D 12 where wine
// gives a device.
#include <gtest/gtest.h>

#include <windows.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <imgui.h>

#include <memory>
#include <vector>

#include "render/inspector/inspector.h"
#include "render/rhi/render_interface.h"

namespace dravix {
namespace {

using namespace glimra;

// Runs the inspector through whole frames on a real window's swap chain and checks that draw data
// appears, presenting succeeds and mouse input arrives by the chosen route. A test calls open()
// first, which fills the fixture's members in dependency order; buildAndPresent() then builds
// ImGui frames and hands each to presentFrame(). One command list, fence and semaphore pair serve
// all frames, so a frame must finish on the queue before the next is recorded. The Inspector is a
// local of the test body and is gone before TearDown() releases the device and swap chain.
void coverWindow() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(200, 120));
    ImGui::Begin("Game editor");
    ImGui::Text("Debugger");
    // ImGui needs End() after every Begin(), whatever Begin() returned, so its result can go
    // unread.
    ImGui::End();
}

class WindowsInspectorHost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError(); }

    // The window, device, queue and swap chain on one API; false (with the reason) when the API
    // gives no device here.
    bool open(std::unique_ptr<RenderInterface> made, std::string& reason) {
        // With the Vulkan flag SDL needs a Vulkan loader and fails without one; the plain window
        // tried next is enough for Direct3D 12.
        window = SDL_CreateWindow("dravix inspector", 50, 50, 320, 240, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        if (window == nullptr) window = SDL_CreateWindow("dravix inspector", 50, 50, 320, 240, SDL_WINDOW_SHOWN);
        if (window == nullptr) {
            reason = SDL_GetError();
            return false;
        }
        SDL_SysWMinfo info;
        // SDL reads this version to learn which layout of the structure the caller was built with,
        // so it is set before the query.
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) {
            reason = SDL_GetError();
            return false;
        }
        nativeWindow = info.info.win.window;
        // The fixture owns the interface from here on, so a later failure leaves it to TearDown().
        renderInterface = std::move(made);
        if (renderInterface == nullptr) {
            reason = "no render interface";
            return false;
        }
        device = renderInterface->createDevice("");
        if (device == nullptr) {
            reason = "no device";
            return false;
        }
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
        acquired = device->createCommandSemaphore();
        rendered = device->createCommandSemaphore();
        RenderSwapChainDesc desc;
        desc.window.sdlWindow = window;
        desc.window.nativeHandle = nativeWindow;
        desc.format = RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = 2;
        swapChain = queue->createSwapChain(desc);
        // The null test comes first, so resize() is never called on a missing swap chain.
        if (swapChain == nullptr || !swapChain->resize()) {
            reason = "no swap chain";
            return false;
        }
        for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
            // The description only points at this array, which therefore has to live until
            // createFramebuffer() returns. Framebuffer i belongs to texture i, and presentFrame()
            // indexes by that.
            const RenderTexture* attachments[] = {swapChain->getTexture(i)};
            RenderFramebufferDesc framebufferDesc;
            framebufferDesc.colorAttachments = attachments;
            framebufferDesc.colorAttachmentsCount = 1;
            framebuffers.push_back(device->createFramebuffer(framebufferDesc));
        }
        return true;
    }

    // Also runs after a failed SetUp() or a partial open(), where resetting an empty pointer does
    // nothing. What was made from the device goes before it, and the window outlives the swap
    // chain that presents to it.
    void TearDown() override {
        framebuffers.clear();
        swapChain.reset();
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

    // Clears the swap-chain image, records the inspector over it and presents it.
    bool presentFrame(Inspector& inspector) {
        uint32_t index = 0;
        // Leaves before the list is begun, so a failed acquire leaves no recording open.
        if (!swapChain->acquireTexture(acquired.get(), &index)) return false;
        RenderTexture* texture = swapChain->getTexture(index);
        list->begin();
        RenderTextureBarrier toWrite{texture, RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
        list->setFramebuffer(framebuffers[index].get());
        list->clearColor(0, RenderColor{0.0f, 0.0f, 0.5f, 1.0f});
        inspector.draw(list.get());
        RenderTextureBarrier toPresent{texture, RenderTextureLayout::PRESENT};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        RenderCommandSemaphore* waits[] = {acquired.get()};
        RenderCommandSemaphore* signals[] = {rendered.get()};
        // The queue waits for the acquired image before drawing and signals "rendered" afterwards,
        // which present() waits for in turn.
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        // Blocks until the list has finished executing, so the next frame can record into it
        // again.
        queue->waitForCommandFence(fence.get());
        return swapChain->present(index, signals, 1);
    }

    // Builds two frames with a window in them and presents each.
    void buildAndPresent(Inspector& inspector) {
        for (int frame = 0; frame < 2; frame++) {
            inspector.newFrame();
            coverWindow();
            inspector.endFrame();
            // ImGui gives draw data only once a frame is rendered, so this shows that endFrame()
            // did it. A failed ASSERT leaves this helper only; the calling test goes on.
            ASSERT_NE(ImGui::GetDrawData(), nullptr);
            EXPECT_GT(ImGui::GetDrawData()->CmdListsCount, 0);
            EXPECT_TRUE(presentFrame(inspector));
        }
    }

    SDL_Window* window = nullptr;
    // Borrowed from SDL; destroying the SDL window ends it.
    HWND nativeWindow = nullptr;
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderCommandSemaphore> acquired;
    std::unique_ptr<RenderCommandSemaphore> rendered;
    std::unique_ptr<RenderSwapChain> swapChain;
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
};

TEST_F(WindowsInspectorHost, VulkanFrameDrawnWithSdlInputAndWithWin32Input) {
    std::string reason;
    ASSERT_TRUE(open(MakeVulkanInterface(), reason)) << reason;
    {
        // The block destroys this inspector before the context check and before a second one is
        // made on the same device and swap chain.
        Inspector inspector(device.get(), swapChain.get(), Inspector::kApiVulkan, window);
        buildAndPresent(inspector);
        EXPECT_FALSE(inspector.handleWindowMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20)));
        EXPECT_FALSE(ImGui::GetIO().MouseDown[0]) << "input comes through SDL here";
    }
    // The current context is global to ImGui, so null here shows that the destructor cleared it.
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    {
        // Without an SDL window the Win32 backend reads the swap chain's window and its messages.
        Inspector inspector(device.get(), swapChain.get(), Inspector::kApiVulkan, nullptr);
        buildAndPresent(inspector);
        RECT client;
        ASSERT_TRUE(GetClientRect(nativeWindow, &client));
        EXPECT_EQ(ImGui::GetIO().DisplaySize.x, float(client.right - client.left));
        EXPECT_EQ(ImGui::GetIO().DisplaySize.y, float(client.bottom - client.top));
        // MAKELPARAM packs x in the low word and y in the high one: 20 * 65536 + 10 = 1310730. No
        // frame is built before the check, so the message itself must change the button state.
        inspector.handleWindowMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20));
        EXPECT_TRUE(ImGui::GetIO().MouseDown[0]);
        inspector.handleWindowMessage(WM_LBUTTONUP, 0, MAKELPARAM(10, 20));
        EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
    }
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

TEST_F(WindowsInspectorHost, Direct3D12FrameDrawnWhereWineGivesADevice) {
    std::string reason;
    // Whichever step of open() fails, the test is skipped with its reason.
    if (!open(MakeD3D12Interface(), reason)) {
        GTEST_SKIP() << "Direct3D 12: " << reason << " (wine's Direct3D 12 offers no ID3D12Device8)";
    }
    Inspector inspector(device.get(), swapChain.get(), Inspector::kApiDirect3D12, nullptr);
    buildAndPresent(inspector);
}

}  // namespace
}  // namespace dravix
