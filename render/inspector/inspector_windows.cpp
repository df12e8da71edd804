// The inspector host on Windows: Dear ImGui's Win32 platform backend on the swap chain's window
// (when the renderer's window did not come from SDL). The renderer side is the device's overlay
// host.
#include <windows.h>

#include <imgui.h>
#include <imgui_impl_win32.h>

#include <cstdio>

#include "render/inspector/inspector.h"
#include "render/rhi/render_interface.h"

// Declared by the backend's header only for callers that opt in.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace dravix {

namespace {

HWND swapChainWindow(glimra::RenderSwapChain* swapChain) {
    return swapChain != nullptr ? static_cast<HWND>(swapChain->getWindow().nativeHandle) : nullptr;
}

}  // namespace

void Inspector::initWin32() {
    HWND window = swapChainWindow(swapChain);
    if (window == nullptr) {
        fputs("Inspector: the swap chain has no window for the Win32 backend.\n", stderr);
        return;
    }
    win32Ready = ImGui_ImplWin32_Init(window);
}

void Inspector::shutdownWin32() {
    if (win32Ready) ImGui_ImplWin32_Shutdown();
    win32Ready = false;
}

void Inspector::newFrameWin32() {
    if (win32Ready) {
        ImGui_ImplWin32_NewFrame();
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(swapChain != nullptr ? swapChain->getWidth() : 0),
                            float(swapChain != nullptr ? swapChain->getHeight() : 0));
    io.DeltaTime = 1.0f / 60.0f;
}

bool Inspector::handleWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    if (!win32Ready) return false;
    return ImGui_ImplWin32_WndProcHandler(swapChainWindow(swapChain), UINT(message), WPARAM(wParam),
                                          LPARAM(lParam)) != 0;
}

}  // namespace dravix
