// The Direct3D 12 swap chain: a DXGI flip-model swap chain over the window's native handle, its
// back buffers wrapped as textures, and the frame-latency waitable object.
#include <cstdio>

#include "render/rhi/d3d12/d3d12_backend.h"

namespace glimra {
namespace {

HWND windowHandle(const RenderWindow& window) { return static_cast<HWND>(window.nativeHandle); }

}  // namespace

// Each failed step returns early with swapChain null, and the other methods test for that. The
// flags are computed once and stored because ResizeBuffers must receive the same tearing and
// waitable settings the chain was created with.
D3D12SwapChain::D3D12SwapChain(D3D12CommandQueue* commandQueue, const RenderSwapChainDesc& desc)
    : desc(desc), commandQueue(commandQueue) {
    nativeFormat = toDXGIFormat(desc.format);
    clientSize(width, height);
    D3D12Interface* renderInterface = commandQueue->device->renderInterface;
    swapChainFlags = d3d12::swapChainFlags(renderInterface->tearingSupported);
    if (commandQueue->d3d == nullptr || renderInterface->dxgiFactory == nullptr) {
        fprintf(stderr, "Unable to create a swap chain without a command queue.\n");
        return;
    }

    DXGI_SWAP_CHAIN_DESC1 swapChainDesc = {};
    swapChainDesc.Width = width;
    swapChainDesc.Height = height;
    swapChainDesc.Format = static_cast<DXGI_FORMAT>(nativeFormat);
    swapChainDesc.Stereo = FALSE;
    swapChainDesc.SampleDesc = {1, 0};
    swapChainDesc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    swapChainDesc.BufferCount = desc.textureCount;
    swapChainDesc.Scaling = DXGI_SCALING_STRETCH;
    swapChainDesc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    swapChainDesc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    swapChainDesc.Flags = swapChainFlags;
    IDXGISwapChain1* swapChain1 = nullptr;
    // In D3D12 the first argument is the command queue and not the device, since presents are
    // ordered with the work on that queue.
    HRESULT result = renderInterface->dxgiFactory->CreateSwapChainForHwnd(
        commandQueue->d3d, windowHandle(desc.window), &swapChainDesc, nullptr, nullptr, &swapChain1);
    if (FAILED(result)) {
        printD3D12Failure("CreateSwapChainForHwnd", result);
        return;
    }
    result = renderInterface->dxgiFactory->MakeWindowAssociation(windowHandle(desc.window), DXGI_MWA_NO_ALT_ENTER);
    if (FAILED(result)) {
        printD3D12Failure("MakeWindowAssociation", result);
        swapChain1->Release();
        return;
    }
    result = swapChain1->QueryInterface(__uuidof(IDXGISwapChain3), reinterpret_cast<void**>(&swapChain));
    // The queried interface holds its own reference, so the first one is released whether or not
    // the query succeeded.
    swapChain1->Release();
    if (FAILED(result)) {
        printD3D12Failure("QueryInterface", result);
        swapChain = nullptr;
        return;
    }
    // Both calls work only on a chain created with the frame-latency waitable flag, so
    // swapChainFlags has to contain it.
    swapChain->SetMaximumFrameLatency(desc.maxFrameLatency);
    waitableObject = swapChain->GetFrameLatencyWaitableObject();

    for (uint32_t i = 0; i < desc.textureCount; i++) {
        auto texture = std::make_unique<D3D12Texture>();
        texture->device = commandQueue->device;
        texture->desc.dimension = RenderTextureDimension::TEXTURE_2D;
        texture->desc.format = desc.format;
        texture->desc.depth = 1;
        texture->desc.mipLevels = 1;
        texture->desc.arraySize = 1;
        texture->desc.multisampling.sampleCount = 1;
        textures.push_back(std::move(texture));
    }
    wrapBackBuffers();
}

D3D12SwapChain::~D3D12SwapChain() {
    // Back buffer textures have no allocation, so their destructor would not release the resource.
    // It has to be done here, before the swap chain itself is released.
    for (auto& texture : textures) {
        texture->releaseResource();
    }
    releaseCom(swapChain);
    textures.clear();
}

// Runs after creation and after each successful resize. The texture objects stay the same and only
// their resource, size and tracked state change, so pointers from getTexture survive a resize.
void D3D12SwapChain::wrapBackBuffers() {
    for (uint32_t i = 0; i < textures.size(); i++) {
        D3D12Texture& texture = *textures[i];
        texture.releaseResource();
        swapChain->GetBuffer(i, __uuidof(ID3D12Resource), reinterpret_cast<void**>(&texture.d3d));
        texture.desc.width = width;
        texture.desc.height = height;
        texture.allocation = nullptr;
        // The tracked state is reset as well, because new buffers start in the present state
        // whatever the old ones were last used for.
        texture.resourceStates = D3D12_RESOURCE_STATE_PRESENT;
        texture.layout = RenderTextureLayout::PRESENT;
    }
}

// Both sizes become 0 on failure, so callers can ignore the result and treat a missing window like
// a minimized one.
bool D3D12SwapChain::clientSize(uint32_t& clientWidth, uint32_t& clientHeight) const {
    RECT rect = {};
    if (windowHandle(desc.window) == nullptr || !GetClientRect(windowHandle(desc.window), &rect)) {
        clientWidth = clientHeight = 0;
        return false;
    }
    clientWidth = static_cast<uint32_t>(rect.right - rect.left);
    clientHeight = static_cast<uint32_t>(rect.bottom - rect.top);
    return true;
}

bool D3D12SwapChain::present(uint32_t, RenderCommandSemaphore**, uint32_t) {
    if (swapChain == nullptr || buffersLost) {
        return false;
    }
    const d3d12::PresentArguments args =
        d3d12::presentArguments(vsyncEnabled, desc.presentWaitEnabled, swapChainFlags);
    // An occluded window still counts as success, since DXGI reports that with a success code.
    return SUCCEEDED(swapChain->Present(args.syncInterval, args.flags));
}

// Blocks until DXGI is ready for another frame. Each wait uses up one signal, so it belongs once
// in a frame, before that frame's work begins.
void D3D12SwapChain::waitForPresent() {
    if (waitableObject != nullptr) {
        WaitForSingleObject(waitableObject, INFINITE);
    }
}

bool D3D12SwapChain::needsResize() const {
    uint32_t clientWidth = 0;
    uint32_t clientHeight = 0;
    clientSize(clientWidth, clientHeight);
    // The comparison uses the size stored by the constructor or the last resize, even one that
    // stopped at zero. A window restored from minimized to 1280 by 720 therefore differs from the
    // stored 0 by 0 and asks for a resize.
    return swapChain == nullptr || buffersLost || clientWidth != width || clientHeight != height;
}

bool D3D12SwapChain::resize() {
    clientSize(width, height);
    // A minimized window keeps its old buffers, but the stored zero size makes isEmpty true until
    // a later resize succeeds.
    if (width == 0 || height == 0 || swapChain == nullptr) {
        return false;
    }
    // ResizeBuffers fails while any reference to a back buffer remains. The GPU must also be done
    // with these buffers before the call, as nothing here waits for it.
    for (auto& texture : textures) {
        texture->releaseResource();
    }
    // Zeros and the unknown format keep the buffer count and format and take the size from the
    // window's client area.
    const HRESULT result = swapChain->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, swapChainFlags);
    if (FAILED(result)) {
        printD3D12Failure("ResizeBuffers", result);
        // The textures hold no resource at this point, so the flag makes present fail and isEmpty
        // and needsResize return true until a resize succeeds.
        buffersLost = true;
        return false;
    }
    buffersLost = false;
    wrapBackBuffers();
    return true;
}

RenderTexture* D3D12SwapChain::getTexture(uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

// Neither waits nor touches the semaphore. DXGI picks the buffer, and the index changes after each
// present, so it must be fetched again for every frame.
bool D3D12SwapChain::acquireTexture(RenderCommandSemaphore*, uint32_t* textureIndex) {
    if (swapChain == nullptr || textureIndex == nullptr) {
        return false;
    }
    *textureIndex = swapChain->GetCurrentBackBufferIndex();
    return true;
}

bool D3D12SwapChain::isEmpty() const { return swapChain == nullptr || buffersLost || width == 0 || height == 0; }

}  // namespace glimra
