// The renderer's developer overlay host: one Dear ImGui context on the renderer's own window and
// graphics device. The display-list state builds a frame between newFrame and endFrame on its
// thread; the present thread records the last finished frame into the swap-chain pass with draw.
// The mutex is held from newFrame to endFrame and during draw, so the context and its draw data
// are never used by two threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include <SDL2/SDL.h>

namespace glimra {
class RenderCommandList;
class RenderDevice;
class RenderOverlayHost;
class RenderSwapChain;
}  // namespace glimra

namespace dravix {

class Inspector {
public:
    static constexpr uint32_t kApiDirect3D12 = 0;
    static constexpr uint32_t kApiVulkan = 1;

    // With an SDL window, input and window size come through SDL; without one, through the Win32
    // backend on the swap chain's window (Windows; elsewhere the size is the swap chain's and
    // there is no input). The device draws the frames through its overlay host (Direct3D 12 only
    // in the Windows build); without one nothing is drawn.
    Inspector(glimra::RenderDevice* device, glimra::RenderSwapChain* swapChain, uint32_t api, SDL_Window* sdlWindow);
    ~Inspector();
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    // Makes the file ImGui's window-settings file; the path lives until the process ends.
    void setIniPath(const std::filesystem::path& path);
    void newFrame();
    void endFrame();
    // Records the last finished frame into a list whose render target is already bound; nothing
    // before the first endFrame.
    void draw(glimra::RenderCommandList* commandList);
    // True when the inspector consumed the event: keys while a widget wants the keyboard, mouse
    // buttons and wheel while the mouse is over an inspector window. Other events are never taken.
    bool handleSdlEvent(const SDL_Event& event);
    // A Win32 message of the swap chain's window through the Win32 backend; true when it was
    // consumed. Always false when input comes through SDL, and outside Windows.
    bool handleWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam);

    uint32_t getApi() const { return api; }

private:
    // The Windows side (inspector_windows.cpp): the Win32 platform backend.
    void initWin32();
    void shutdownWin32();
    void newFrameWin32();

    glimra::RenderDevice* device = nullptr;
    glimra::RenderSwapChain* swapChain = nullptr;
    uint32_t api = kApiVulkan;
    SDL_Window* sdlWindow = nullptr;
    std::unique_ptr<glimra::RenderOverlayHost> overlayHost;  // the renderer side, when it is up
    bool win32Ready = false;                                // the Win32 platform backend is up
    std::mutex mutex;
};

}  // namespace dravix
