/*
 * Ties the ImGui, ImPlot and Im3d frame cycle to a platform backend, SDL when there is an SDL
 * window and Win32 otherwise, and to the device's overlay host for rendering. newFrame takes the
 * mutex and endFrame gives it back, so the two must be called in pairs on one thread. draw takes
 * the same mutex and therefore waits for a frame under construction.
 */
#include "render/inspector/inspector.h"

#include <cstdio>
#include <string>

#include <imgui_impl_sdl.h>

#include "render/inspector/debug_draw_stand_ins.h"
#include "render/inspector/imgui_compat.h"
#include "render/rhi/render_interface.h"

namespace dravix {

namespace {

// ImGui keeps a pointer to the file name; the text lives until the process ends.
std::string& iniFileName() {
    static std::string* name = new std::string();
    return *name;
}

}  // namespace

Inspector::Inspector(glimra::RenderDevice* renderDevice, glimra::RenderSwapChain* renderSwapChain, uint32_t renderApi,
                     SDL_Window* window)
    : device(renderDevice), swapChain(renderSwapChain), api(renderApi), sdlWindow(window) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImPlot::CreateContext();
    ImGui::StyleColorsDark();
    if (sdlWindow != nullptr) {
        if (api == kApiVulkan) {
            ImGui_ImplSDL2_InitForVulkan(sdlWindow);
        } else {
            ImGui_ImplSDL2_InitForD3D(sdlWindow);
        }
    } else {
        initWin32();
    }
    if (device != nullptr) overlayHost = device->createOverlayHost(swapChain);
    if (!overlayHost) fprintf(stderr, "Inspector: the graphics device (API %u) draws no overlay here.\n", api);
}

Inspector::~Inspector() {
    // Teardown runs against construction: the overlay host and the platform backend go while the
    // ImGui context still exists, and the contexts go last.
    overlayHost.reset();
    if (sdlWindow != nullptr) {
        ImGui_ImplSDL2_Shutdown();
    } else {
        shutdownWin32();
    }
    ImPlot::DestroyContext();
    ImGui::DestroyContext();
}

void Inspector::setIniPath(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    // assign may move the text, so the pointer ImGui holds is renewed right after it.
    iniFileName().assign(reinterpret_cast<const char*>(utf8.data()), utf8.size());
    ImGui::GetIO().IniFilename = iniFileName().c_str();
}

void Inspector::newFrame() {
    mutex.lock();
    // ImGui::NewFrame reads the display size and time step, so the platform side has to set them
    // first.
    if (sdlWindow != nullptr) {
        ImGui_ImplSDL2_NewFrame();
    } else {
        newFrameWin32();
    }
    if (overlayHost) overlayHost->newFrame();
    ImGui::NewFrame();
    Im3d::NewFrame();
}

void Inspector::endFrame() {
    ImGui::Render();
    Im3d::EndFrame();
    mutex.unlock();
}

void Inspector::draw(glimra::RenderCommandList* commandList) {
    std::lock_guard<std::mutex> lock(mutex);
    ImDrawData* drawData = ImGui::GetDrawData();
    // GetDrawData is null until the first ImGui::Render.
    if (drawData == nullptr || !overlayHost) return;
    overlayHost->draw(commandList);
}

bool Inspector::handleSdlEvent(const SDL_Event& event) {
    // ImGui sees the event whether or not it is then reported as consumed, so a key or button
    // release still reaches it.
    if (!ImGui_ImplSDL2_ProcessEvent(&event)) return false;
    const ImGuiIO& io = ImGui::GetIO();
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return io.WantCaptureKeyboard;
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
            return io.WantCaptureMouse;
        default:
            return false;
    }
}

#if !defined(_WIN32)
// Without Win32: the display size is the swap chain's and no messages arrive.
void Inspector::initWin32() {}
void Inspector::shutdownWin32() {}
void Inspector::newFrameWin32() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(swapChain != nullptr ? swapChain->getWidth() : 0),
                            float(swapChain != nullptr ? swapChain->getHeight() : 0));
    // ImGui needs a time step above zero; without a backend clock a fixed sixtieth of a second
    // serves.
    io.DeltaTime = 1.0f / 60.0f;
}
bool Inspector::handleWindowMessage(uint32_t, uint64_t, int64_t) { return false; }
#endif

}  // namespace dravix
