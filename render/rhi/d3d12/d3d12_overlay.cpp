// The Direct3D 12 backend's overlay host: Dear ImGui's Direct3D 12 renderer backend on the device,
// with one shader-visible descriptor of the device's view heap for the font texture and two frames
// in flight.
#include "render/rhi/d3d12/d3d12_backend.h"

#include <cstdio>

#include <imgui.h>
#include <imgui_impl_dx12.h>

namespace glimra {

namespace {

// Waits until the queue has run everything submitted to it so far.
void waitForQueueIdle(D3D12Device* device, D3D12CommandQueue* queue) {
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

class D3D12OverlayHost : public RenderOverlayHost {
public:
    D3D12OverlayHost(D3D12Device* device, D3D12SwapChain* swapChain) : device(device), swapChain(swapChain) {}

    ~D3D12OverlayHost() override {
        if (!ready) return;
        // The last recorded frame may still be in flight; its buffers go with the backend.
        waitForQueueIdle(device, swapChain->commandQueue);
        ImGui_ImplDX12_Shutdown();
    }

    // Starts the renderer backend on a descriptor of the view heap; false when it did not start.
    bool start() {
        D3D12DescriptorHeapAllocator* heap = device->viewHeapAllocator.get();
        if (heap == nullptr || heap->heap == nullptr) {
            fputs("Overlay host: the device has no shader-visible view heap.\n", stderr);
            return false;
        }
        RenderDescriptorRange fontRange;
        fontRange.type = RenderDescriptorRangeType::TEXTURE;
        fontRange.count = 1;
        fontRange.binding = 0;
        RenderDescriptorSetDesc fontSetDesc;
        fontSetDesc.descriptorRanges = &fontRange;
        fontSetDesc.descriptorRangesCount = 1;
        fontDescriptorSet = device->createDescriptorSet(fontSetDesc);
        auto* fontSet = static_cast<D3D12DescriptorSet*>(fontDescriptorSet.get());
        if (fontSet == nullptr || fontSet->viewAllocationOffset < 0) {
            fputs("Overlay host: no descriptor for the font texture.\n", stderr);
            return false;
        }
        const uint32_t index = uint32_t(fontSet->viewAllocationOffset);
        ready = ImGui_ImplDX12_Init(device->d3dDevice, 2, DXGI_FORMAT(swapChain->nativeFormat), heap->heap,
                                    heap->getCPUHandleAt(index), heap->getGPUHandleAt(index));
        return ready;
    }

    void newFrame() override { ImGui_ImplDX12_NewFrame(); }

    void draw(RenderCommandList* commandList) override {
        auto* list = static_cast<D3D12CommandList*>(commandList);
        list->setDescriptorHeaps();
        ImGui_ImplDX12_RenderDrawData(ImGui::GetDrawData(), list->d3d);
    }

private:
    D3D12Device* device;
    D3D12SwapChain* swapChain;
    std::unique_ptr<RenderDescriptorSet> fontDescriptorSet;
    bool ready = false;
};

}  // namespace

std::unique_ptr<RenderOverlayHost> D3D12Device::createOverlayHost(RenderSwapChain* swapChain) {
    if (swapChain == nullptr) return nullptr;
    auto host = std::make_unique<D3D12OverlayHost>(this, static_cast<D3D12SwapChain*>(swapChain));
    if (!host->start()) return nullptr;
    return host;
}

}  // namespace glimra
