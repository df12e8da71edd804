// The null backend's command queue, fences and semaphores. Execution is immediate.
#include "render/rhi/null/null_backend.h"

namespace glimra {

// Runs submitted command lists inside the submitting call and counts synchronization events
// instead of waiting for them. A submission counts its waits, executes the lists in array order,
// then counts the semaphore signals and the fence, so a signal count rises only after the lists
// have been executed. Swap chains made here keep a raw pointer to the queue.
std::unique_ptr<RenderCommandList> NullCommandQueue::createCommandList() {
    return std::make_unique<NullCommandList>(this);
}

std::unique_ptr<RenderSwapChain> NullCommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    return std::make_unique<NullSwapChain>(this, desc);
}

void NullCommandQueue::executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                                           RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                                           RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                                           RenderCommandFence* signalFence) {
    // Null entries are skipped in all three arrays. An array pointer may itself be null only if
    // its count is zero.
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        if (waitSemaphores[i] != nullptr) {
            static_cast<NullCommandSemaphore*>(waitSemaphores[i])->waitCount++;
        }
    }
    for (uint32_t i = 0; i < commandListCount; i++) {
        if (commandLists[i] != nullptr) {
            static_cast<const NullCommandList*>(commandLists[i])->execute();
        }
    }
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        if (signalSemaphores[i] != nullptr) {
            static_cast<NullCommandSemaphore*>(signalSemaphores[i])->signalCount++;
        }
    }
    if (signalFence != nullptr) {
        static_cast<NullCommandFence*>(signalFence)->signalCount++;
    }
    // Counts calls, not lists, so a submission with no lists also adds one.
    submissionCount++;
}

void NullCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    if (fence != nullptr) {
        static_cast<NullCommandFence*>(fence)->waitCount++;
    }
}

}  // namespace glimra
