// The renderer's developer overlay host: one Dear ImGui context on the renderer's own window and
// graphics device. The display-list state builds a frame between newFrame and endFrame on its
// thread; the present thread records the last finished frame into the swap-chain pass with draw.
// The mutex is held from newFrame to endFrame and during draw, so the context and its draw data
// are never used by two threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

#include <SDL2/SDL.h>

namespace glimra {
class RenderCommandList;
class RenderDevice;
class RenderSwapChain;
}  // namespace glimra

namespace dravix {

struct InspectorVulkanObjects;

class Inspector {
public:
    static constexpr uint32_t kApiDirect3D12 = 0;
    static constexpr uint32_t kApiVulkan = 1;

    // sdlWindow may be null; input and window size then come from nowhere (the Win32 path is not
    // part of this build).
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

    uint32_t getApi() const { return api; }

private:
    void initVulkan();
    void uploadFonts();

    glimra::RenderDevice* device = nullptr;
    glimra::RenderSwapChain* swapChain = nullptr;
    uint32_t api = kApiVulkan;
    SDL_Window* sdlWindow = nullptr;
    InspectorVulkanObjects* vulkanObjects = nullptr;
    bool rendererReady = false;
    std::mutex mutex;
};

// The Vulkan backend's result check: any non-zero result prints one line on standard error.
void reportImGuiVulkanResult(int result);

}  // namespace dravix
