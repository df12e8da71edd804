// Direct3D 12 command queues, fences (CPU-waitable, with a Win32 event) and semaphores (fences
// ordered between submissions on the GPU).
#include <cstdio>

#include "render/rhi/d3d12/d3d12_backend.h"

namespace glimra {

// Returns false for a type without a native counterpart and leaves out untouched.
bool toNativeListType(RenderCommandListType type, D3D12_COMMAND_LIST_TYPE& out) {
    switch (type) {
        case RenderCommandListType::DIRECT: out = D3D12_COMMAND_LIST_TYPE_DIRECT; return true;
        case RenderCommandListType::COMPUTE: out = D3D12_COMMAND_LIST_TYPE_COMPUTE; return true;
        case RenderCommandListType::COPY: out = D3D12_COMMAND_LIST_TYPE_COPY; return true;
        default: return false;
    }
}

namespace {

// Scratch list for executeCommandLists, one per thread, so submitting needs no new allocation once
// it has grown large enough.
thread_local std::vector<ID3D12CommandList*> tlsNativeLists;

}  // namespace

D3D12CommandQueue::D3D12CommandQueue(D3D12Device* device, RenderCommandListType type) : device(device), type(type) {
    D3D12_COMMAND_QUEUE_DESC desc = {};
    // An unsupported type returns before any native queue is created.
    if (!toNativeListType(type, desc.Type)) {
        return;
    }
    desc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
    desc.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
    const HRESULT result =
        device->d3dDevice->CreateCommandQueue(&desc, __uuidof(ID3D12CommandQueue), reinterpret_cast<void**>(&d3d));
    if (FAILED(result)) {
        printD3D12Failure("CreateCommandQueue", result);
        // executeCommandLists recognises a failed queue by this null pointer.
        d3d = nullptr;
    }
}

D3D12CommandQueue::~D3D12CommandQueue() { releaseCom(d3d); }

std::unique_ptr<RenderCommandList> D3D12CommandQueue::createCommandList() {
    return std::make_unique<D3D12CommandList>(this);
}

std::unique_ptr<RenderSwapChain> D3D12CommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    return std::make_unique<D3D12SwapChain>(this, desc);
}

// Queues the work in a fixed order: waits, command lists, semaphore signals, then the fence. The
// queue processes them in that order, so a signal is reached only after the lists before it have
// finished. Without a native queue it returns early and no semaphore or fence value changes.
void D3D12CommandQueue::executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                                            RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                                            RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                                            RenderCommandFence* signalFence) {
    if (d3d == nullptr) {
        fprintf(stderr, "The command queue has no native queue; nothing was submitted.\n");
        return;
    }
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        auto* semaphore = static_cast<D3D12CommandSemaphore*>(waitSemaphores[i]);
        if (semaphore->d3d == nullptr) {
            fprintf(stderr, "Wait semaphore %u has no native fence; it was skipped.\n", i);
            continue;
        }
        // The wait happens on the GPU and does not block the CPU. It targets the value signalled
        // last, so the signalling submission has to be issued before this one; otherwise the wait
        // refers to the older value.
        d3d->Wait(semaphore->d3d, semaphore->semaphoreValue);
    }
    std::vector<ID3D12CommandList*>& lists = tlsNativeLists;
    lists.clear();
    for (uint32_t i = 0; i < commandListCount; i++) {
        auto* list = static_cast<const D3D12CommandList*>(commandLists[i]);
        if (list->d3d != nullptr) {
            lists.push_back(list->d3d);
        }
    }
    // With no native lists the execute call is skipped, but the signals below are still issued, so
    // a submission can consist of synchronisation alone.
    if (!lists.empty()) {
        d3d->ExecuteCommandLists(static_cast<UINT>(lists.size()), lists.data());
    }
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        auto* semaphore = static_cast<D3D12CommandSemaphore*>(signalSemaphores[i]);
        if (semaphore->d3d == nullptr) {
            fprintf(stderr, "Signal semaphore %u has no native fence; it was skipped.\n", i);
            continue;
        }
        // Raised before signalling so that each signal has a new value: the first one moves a
        // semaphore from 1 to 2, and a later wait asks for 2.
        semaphore->semaphoreValue++;
        d3d->Signal(semaphore->d3d, semaphore->semaphoreValue);
    }
    if (signalFence != nullptr) {
        auto* fence = static_cast<D3D12CommandFence*>(signalFence);
        if (fence->d3d == nullptr) {
            fprintf(stderr, "The signal fence has no native fence; it was skipped.\n");
            return;
        }
        // Signals the current value, ties the event to it, remembers it for waitForCommandFence
        // and then moves on. The first submission signals 1, leaving armedValue at 1 and
        // fenceValue at 2.
        d3d->Signal(fence->d3d, fence->fenceValue);
        fence->d3d->SetEventOnCompletion(fence->fenceValue, fence->fenceEvent);
        fence->armedValue = fence->fenceValue;
        fence->fenceValue++;
    }
}

void D3D12CommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    auto* d3d12Fence = static_cast<D3D12CommandFence*>(fence);
    // Values start at 1, so an armed value of 0 can only mean that the fence was never submitted.
    if (d3d12Fence == nullptr || d3d12Fence->d3d == nullptr || d3d12Fence->armedValue == 0) {
        return;  // nothing was ever armed: there is nothing to wait for
    }
    // The event is auto-reset and may still hold the completion of an earlier submission, so wait
    // until the fence has passed the value armed last.
    while (d3d12Fence->d3d->GetCompletedValue() < d3d12Fence->armedValue) {
        // Suppose value 1 completed without anyone waiting and value 2 is armed now. The event is
        // still set, so this returns at once, the completed value 1 is below 2, and the loop waits
        // again.
        WaitForSingleObjectEx(d3d12Fence->fenceEvent, INFINITE, FALSE);
    }
}

// The native fence starts at 0 and the first value to signal is 1, so a new fence does not count
// as completed.
D3D12CommandFence::D3D12CommandFence(D3D12Device* device) : device(device) {
    const HRESULT result =
        device->d3dDevice->CreateFence(0, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence), reinterpret_cast<void**>(&d3d));
    if (FAILED(result)) {
        printD3D12Failure("CreateFence", result);
        d3d = nullptr;
        return;
    }
    // The second argument makes the event auto-reset: one finished wait clears it for the next
    // submission.
    fenceEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    fenceValue = 1;
}

D3D12CommandFence::~D3D12CommandFence() {
    releaseCom(d3d);
    if (fenceEvent != nullptr) {
        CloseHandle(fenceEvent);
    }
}

// Unlike the command fence, the native fence starts at 1, equal to semaphoreValue. A wait before
// any signal is therefore already satisfied and does not stall the queue.
D3D12CommandSemaphore::D3D12CommandSemaphore(D3D12Device* device) : device(device) {
    const HRESULT result =
        device->d3dDevice->CreateFence(1, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence), reinterpret_cast<void**>(&d3d));
    if (FAILED(result)) {
        printD3D12Failure("CreateFence", result);
        d3d = nullptr;
        return;
    }
    semaphoreValue = 1;
}

D3D12CommandSemaphore::~D3D12CommandSemaphore() { releaseCom(d3d); }

}  // namespace glimra
