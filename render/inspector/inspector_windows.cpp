// The inspector host on Windows: Dear ImGui's Win32 platform backend on the swap chain's
// window (when the renderer's window did not come from SDL) and its Direct3D 12 renderer backend on
// the renderer's device, with one shader-visible descriptor of the device's view heap for the font
// texture and two frames in flight.
#include <imgui.h>
#include <imgui_impl_dx12.h>
#include <imgui_impl_win32.h>

#include <cstdio>

#include "render/inspector/inspector.h"
#include "render/rhi/d3d12/d3d12_backend.h"

// Declared by the backend's header only for callers that opt in.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace dravix {

namespace {

HWND swapChainWindow(glimra::RenderSwapChain* swapChain) {
    return swapChain != nullptr ? static_cast<HWND>(swapChain->getWindow().nativeHandle) : nullptr;
}

// Waits until the queue has run everything submitted to it so far.
void waitForQueueIdle(glimra::D3D12Device* device, glimra::D3D12CommandQueue* queue) {
    ID3D12Fence* fence = nullptr;
    if (FAILED(device->d3dDevice->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)))) return;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event != nullptr && SUCCEEDED(queue->d3d->Signal(fence, 1)) && fence->GetCompletedValue() < 1 &&
        SUCCEEDED(fence->SetEventOnCompletion(1, event))) {
        WaitForSingleObject(event, INFINITE);
    }
    if (event != nullptr) CloseHandle(event);
    fence->Release();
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

void Inspector::initD3D12() {
    auto* d3d12Device = static_cast<glimra::D3D12Device*>(device);
    auto* d3d12SwapChain = static_cast<glimra::D3D12SwapChain*>(swapChain);
    glimra::D3D12DescriptorHeapAllocator* heap = d3d12Device->viewHeapAllocator.get();
    if (heap == nullptr || heap->heap == nullptr) {
        fputs("Inspector: the device has no shader-visible view heap.\n", stderr);
        return;
    }
    glimra::RenderDescriptorRange fontRange;
    fontRange.type = glimra::RenderDescriptorRangeType::TEXTURE;
    fontRange.count = 1;
    fontRange.binding = 0;
    glimra::RenderDescriptorSetDesc fontSetDesc;
    fontSetDesc.descriptorRanges = &fontRange;
    fontSetDesc.descriptorRangesCount = 1;
    fontDescriptorSet = device->createDescriptorSet(fontSetDesc);
    auto* fontSet = static_cast<glimra::D3D12DescriptorSet*>(fontDescriptorSet.get());
    if (fontSet == nullptr || fontSet->viewAllocationOffset < 0) {
        fputs("Inspector: no descriptor for the font texture.\n", stderr);
        return;
    }
    const uint32_t index = uint32_t(fontSet->viewAllocationOffset);
    rendererReady = ImGui_ImplDX12_Init(d3d12Device->d3dDevice, 2, DXGI_FORMAT(d3d12SwapChain->nativeFormat),
                                        heap->heap, heap->getCPUHandleAt(index), heap->getGPUHandleAt(index));
}

void Inspector::newFrameD3D12() { ImGui_ImplDX12_NewFrame(); }

void Inspector::shutdownD3D12() {
    // The last recorded frame may still be in flight; its buffers go with the backend.
    auto* d3d12SwapChain = static_cast<glimra::D3D12SwapChain*>(swapChain);
    waitForQueueIdle(static_cast<glimra::D3D12Device*>(device), d3d12SwapChain->commandQueue);
    ImGui_ImplDX12_Shutdown();
    rendererReady = false;
}

void Inspector::drawD3D12(glimra::RenderCommandList* commandList) {
    auto* list = static_cast<glimra::D3D12CommandList*>(commandList);
    list->setDescriptorHeaps();
    ImGui_ImplDX12_RenderDrawData(ImGui::GetDrawData(), list->d3d);
}

}  // namespace dravix
