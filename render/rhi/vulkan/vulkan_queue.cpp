// Vulkan command queues on top of the device's native queues, fences and semaphores.
#include <cstdio>

#include "render/rhi/vulkan/vulkan_backend.h"

namespace glimra {

// Wraps Vulkan fences, semaphores and queues, and submits recorded command lists to the GPU.
// Several VulkanCommandQueue objects can sit on one native queue: each registers itself in that
// queue's virtualQueues set when constructed, and they share its mutex for submission.
// executeCommandLists turns the wrapper objects into native handles and makes a single submit,
// which may carry a fence. waitForCommandFence then blocks on that fence and resets it, so the
// same object can go into a later submit.
VulkanCommandFence::VulkanCommandFence(VulkanDevice* owner) : device(owner) {
    auto info = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkResult res = vkCreateFence(device->vk, &info, nullptr, &vk);
    // A failed creation is printed and leaves a null handle, which is what the destructor tests
    // before it destroys anything.
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateFence", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandFence::~VulkanCommandFence() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyFence(device->vk, vk, nullptr);
    }
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice* owner) : device(owner) {
    auto info = vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    VkResult res = vkCreateSemaphore(device->vk, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateSemaphore", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySemaphore(device->vk, vk, nullptr);
    }
}

std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() {
    return std::make_unique<VulkanCommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() {
    return std::make_unique<VulkanCommandSemaphore>(this);
}

std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<VulkanCommandQueue>(this, type);
}

// Picks a queue family from the list type, then joins the native queue in that family with the
// fewest registered users. The family must hold at least one queue, since the first entry is taken
// without a size check.
VulkanCommandQueue::VulkanCommandQueue(VulkanDevice* owner, RenderCommandListType queueType)
    : device(owner), type(queueType) {
    switch (type) {
        case RenderCommandListType::COMPUTE: familyIndex = device->computeQueueFamily; break;
        case RenderCommandListType::COPY: familyIndex = device->copyQueueFamily; break;
        default: familyIndex = device->directQueueFamily; break;
    }
    std::vector<VulkanQueue>& family = device->queueFamilies[familyIndex];
    uint32_t lowest = 0;
    for (uint32_t i = 1; i < family.size(); i++) {
        // The strict comparison keeps the lower index on a tie: with user counts 2, 1, 1 the
        // result is index 1.
        if (family[i].virtualQueues.size() < family[lowest].virtualQueues.size()) {
            lowest = i;
        }
    }
    queueIndex = lowest;
    // This pointer aims into the device's vector, so that vector must not be resized while the
    // command queue is alive.
    queue = &family[lowest];
    // The first user of a native queue creates its mutex; later users find it and share it, which
    // is what makes their submits exclude each other.
    if (!queue->mutex) {
        queue->mutex = std::make_unique<std::mutex>();
    }
    queue->virtualQueues.insert(this);
}

// Unregistering lowers the user count that later constructors compare. It goes through the
// device's queue entry, so the device must outlive this object.
VulkanCommandQueue::~VulkanCommandQueue() { queue->virtualQueues.erase(this); }

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() {
    return std::make_unique<VulkanCommandList>(this);
}

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    return std::make_unique<VulkanSwapChain>(this, desc);
}

void VulkanCommandQueue::executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                                             RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore** signalSemaphores,
                                             uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
    // The vectors keep their capacity between calls to avoid fresh allocations, and being
    // thread_local they are not shared by threads that submit at the same time. They still hold
    // the previous call's handles, hence the clears.
    thread_local std::vector<VkSemaphore> waits;
    thread_local std::vector<VkPipelineStageFlags> waitStages;
    thread_local std::vector<VkSemaphore> signals;
    thread_local std::vector<VkCommandBuffer> buffers;
    waits.clear();
    waitStages.clear();
    signals.clear();
    buffers.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waits.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
        // Vulkan reads one stage mask per wait semaphore, so both vectors must grow together. The
        // wait takes hold at colour output; earlier pipeline stages may start before the semaphore
        // is signalled.
        waitStages.push_back(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    }
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        signals.push_back(static_cast<VulkanCommandSemaphore*>(signalSemaphores[i])->vk);
    }
    for (uint32_t i = 0; i < commandListCount; i++) {
        buffers.push_back(static_cast<const VulkanCommandList*>(commandLists[i])->vk);
    }

    auto submit = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = static_cast<uint32_t>(buffers.size());
    submit.pCommandBuffers = buffers.empty() ? nullptr : buffers.data();
    if (!waits.empty()) {
        submit.waitSemaphoreCount = static_cast<uint32_t>(waits.size());
        submit.pWaitSemaphores = waits.data();
        submit.pWaitDstStageMask = waitStages.data();
    }
    if (!signals.empty()) {
        submit.signalSemaphoreCount = static_cast<uint32_t>(signals.size());
        submit.pSignalSemaphores = signals.data();
    }
    const VkFence fence = signalFence != nullptr ? static_cast<VulkanCommandFence*>(signalFence)->vk : VK_NULL_HANDLE;
    VkResult res;
    {
        // Vulkan requires host access to a queue to be serialised, and other command queues may
        // use this same one. The arrays are filled before the lock, so it is held just for the
        // submit.
        std::lock_guard<std::mutex> lock(*queue->mutex);
        res = vkQueueSubmit(queue->vk, 1, &submit, fence);
    }
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkQueueSubmit", res);
    }
}

// Blocks without a time limit, so the fence must belong to work that has been submitted. It does
// not take the queue mutex, so other threads can go on submitting meanwhile.
void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    VkFence vkFence = static_cast<VulkanCommandFence*>(fence)->vk;
    VkResult res = vkWaitForFences(device->vk, 1, &vkFence, VK_TRUE, UINT64_MAX);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkWaitForFences", res);
        return;
    }
    // A fence must be unsignalled when it is handed to vkQueueSubmit, so it is reset here after a
    // successful wait.
    vkResetFences(device->vk, 1, &vkFence);
}

}  // namespace glimra
