// The Vulkan backend's overlay host: Dear ImGui's Vulkan renderer backend on the device, with a
// render pass of the swap chain's format, a descriptor pool for the font texture and the swap
// chain's queue.
#include <cstdio>
#include <map>

#include <imgui.h>
#include <imgui_impl_vulkan.h>

#include "render/rhi/vulkan/vulkan_backend.h"

namespace glimra {

namespace {

// Draws Dear ImGui's output into the renderer's command lists through ImGui's own Vulkan backend.
// createOverlayHost builds a host for a swap chain and calls start, which loads the Vulkan
// functions, makes a render pass and a descriptor pool, starts the backend and uploads the fonts.
// After that, newFrame comes before each ImGui frame and draw records the finished one. The host
// shares the swap chain's queue with the renderer, so its own queue calls hold that queue's mutex.
PFN_vkVoidFunction loadInstanceFunction(const char* name, void* userData) {
    return vkGetInstanceProcAddr(*static_cast<VkInstance*>(userData), name);
}

// Given to ImGui as its result callback and also used by uploadFonts, so both report failures in
// the same way.
void checkVulkanResult(VkResult result) { reportOverlayVulkanResult(int(result)); }

class VulkanOverlayHost : public RenderOverlayHost {
public:
    VulkanOverlayHost(VulkanDevice* device, VulkanSwapChain* swapChain) : device(device), swapChain(swapChain) {}

    // Also runs after a failed start, when ready is false: the backend is then not shut down, but
    // the pass and pool made before it are still destroyed.
    ~VulkanOverlayHost() override {
        if (ready) {
            // The last recorded frame may still be in flight; its buffers go with the backend.
            VulkanQueue* queue = swapChain->commandQueue->queue;
            {
                // Vulkan requires access to a queue to be serialized, and vkQueueWaitIdle counts
                // as such an access.
                std::lock_guard<std::mutex> queueLock(*queue->mutex);
                vkQueueWaitIdle(queue->vk);
            }
            // Has to precede the pool's destruction below, because the backend's font descriptor
            // comes from that pool.
            ImGui_ImplVulkan_Shutdown();
        }
        if (renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(device->vk, renderPass, nullptr);
        if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device->vk, descriptorPool, nullptr);
    }

    // Starts the renderer backend and uploads the font atlas; false when the backend did not start.
    bool start() {
        VkInstance instance = device->renderInterface->instance;
        // Comes before ImGui_ImplVulkan_Init, which makes its Vulkan calls through the loaded
        // pointers. The loader receives the address of a local, valid only while start runs.
        ImGui_ImplVulkan_LoadFunctions(loadInstanceFunction, &instance);

        const std::map<VkDescriptorType, uint32_t> typeCounts = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}};
        // Prefers the format the surface really has and falls back to the requested one while that
        // is undefined. The pass must match the format drawn into, or the overlay's pipeline is
        // incompatible with it.
        const VkFormat colorFormat = swapChain->surfaceFormat.format != VK_FORMAT_UNDEFINED
                                         ? swapChain->surfaceFormat.format
                                         : toVkFormat(swapChain->desc.format);
        renderPass = createRenderPass(device, &colorFormat, 1, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT);
        descriptorPool = device->createDescriptorPool(typeCounts, false);

        VulkanCommandQueue* queue = swapChain->commandQueue;
        ImGui_ImplVulkan_InitInfo info{};
        info.Instance = instance;
        info.PhysicalDevice = device->physicalDevice;
        info.Device = device->vk;
        info.QueueFamily = queue->familyIndex;
        info.Queue = queue->queue->vk;
        info.PipelineCache = VK_NULL_HANDLE;
        info.DescriptorPool = descriptorPool;
        info.Subpass = 0;
        // ImGui asserts that this is at least 2 and that ImageCount is no smaller. ImageCount sets
        // how many vertex and index buffer sets it cycles through, so with 2 a set is reused every
        // second draw.
        info.MinImageCount = 2;
        info.ImageCount = 2;
        info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
        info.Allocator = nullptr;
        info.CheckVkResultFn = checkVulkanResult;
        ready = ImGui_ImplVulkan_Init(&info, renderPass);
        // A failed upload is reported but does not change ready, so the host still starts.
        if (ready) uploadFonts();
        return ready;
    }

    void newFrame() override { ImGui_ImplVulkan_NewFrame(); }

    // Needs ImGui::Render to have run for this frame and an active render pass compatible with the
    // one given to ImGui_ImplVulkan_Init. ImGui binds its own pipeline, buffers, viewport and
    // scissor in the list, so later draws must set theirs again.
    void draw(RenderCommandList* commandList) override {
        auto* list = static_cast<VulkanCommandList*>(commandList);
        list->checkActiveRenderPass();
        ImGui_ImplVulkan_RenderDrawData(ImGui::GetDrawData(), list->vk);
    }

private:
    // The font atlas goes up once, through a one-shot command buffer submitted under the queue's lock.
    void uploadFonts() {
        VulkanCommandQueue* queue = swapChain->commandQueue;
        VkDevice vk = device->vk;

        auto poolInfo = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
        poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        poolInfo.queueFamilyIndex = queue->familyIndex;
        VkCommandPool pool = VK_NULL_HANDLE;
        VkResult result = vkCreateCommandPool(vk, &poolInfo, nullptr, &pool);
        if (result != VK_SUCCESS) {
            checkVulkanResult(result);
            return;
        }
        auto allocateInfo = vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        allocateInfo.commandPool = pool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        VkFence fence = VK_NULL_HANDLE;
        auto fenceInfo = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        result = vkAllocateCommandBuffers(vk, &allocateInfo, &commandBuffer);
        // Each step runs only if the one before succeeded, so result holds the first failure and
        // the shared cleanup below fits every case.
        if (result == VK_SUCCESS) result = vkCreateFence(vk, &fenceInfo, nullptr, &fence);
        if (result == VK_SUCCESS) {
            auto beginInfo = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
            beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
            vkBeginCommandBuffer(commandBuffer, &beginInfo);
            ImGui_ImplVulkan_CreateFontsTexture(commandBuffer);
            vkEndCommandBuffer(commandBuffer);
            auto submitInfo = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
            submitInfo.commandBufferCount = 1;
            submitInfo.pCommandBuffers = &commandBuffer;
            {
                // The lock covers just the submit. Waiting on the fence happens outside it, so
                // other threads can use the queue meanwhile.
                std::lock_guard<std::mutex> queueLock(*queue->queue->mutex);
                result = vkQueueSubmit(queue->queue->vk, 1, &submitInfo, fence);
            }
            if (result == VK_SUCCESS) result = vkWaitForFences(vk, 1, &fence, VK_TRUE, UINT64_MAX);
            // Frees the staging buffer the copy reads from, which is why the fence is waited for
            // first.
            ImGui_ImplVulkan_DestroyFontUploadObjects();
        }
        checkVulkanResult(result);
        if (fence != VK_NULL_HANDLE) vkDestroyFence(vk, fence, nullptr);
        // Destroying the pool also frees the command buffer allocated from it.
        vkDestroyCommandPool(vk, pool, nullptr);
    }

    VulkanDevice* device;
    VulkanSwapChain* swapChain;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    bool ready = false;
};

}  // namespace

// Zero is VK_SUCCESS and prints nothing. Vulkan errors are negative, so the cast shows them in
// two's complement: VK_ERROR_DEVICE_LOST, -4, prints as 0xFFFFFFFC.
void reportOverlayVulkanResult(int result) {
    if (result != 0) fprintf(stderr, "ImGui Vulkan Backend failed with error code 0x%X.\n", unsigned(result));
}

std::unique_ptr<RenderOverlayHost> VulkanDevice::createOverlayHost(RenderSwapChain* swapChain) {
    if (swapChain == nullptr) return nullptr;
    auto host = std::make_unique<VulkanOverlayHost>(this, static_cast<VulkanSwapChain*>(swapChain));
    // On failure the unique_ptr destroys the host here, which releases whatever start had already
    // made.
    if (!host->start()) return nullptr;
    return host;
}

}  // namespace glimra
