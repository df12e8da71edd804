#include "render/inspector/inspector.h"

#include <cstdio>
#include <string>

#include <volk.h>

#include <imgui_impl_sdl.h>
#include <imgui_impl_vulkan.h>

#include "render/inspector/debug_draw_stand_ins.h"
#include "render/inspector/imgui_compat.h"
#include "render/rhi/render_interface.h"
#include "render/rhi/vulkan/vulkan_backend.h"

namespace dravix {

struct InspectorVulkanObjects {
    VkDevice device = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
};

namespace {

void releaseVulkanObjects(InspectorVulkanObjects*& objects) {
    if (objects == nullptr) return;
    if (objects->renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(objects->device, objects->renderPass, nullptr);
    if (objects->descriptorPool != VK_NULL_HANDLE) {
        vkDestroyDescriptorPool(objects->device, objects->descriptorPool, nullptr);
    }
    delete objects;
    objects = nullptr;
}

// ImGui keeps a pointer to the file name; the text lives until the process ends.
std::string& iniFileName() {
    static std::string* name = new std::string();
    return *name;
}

PFN_vkVoidFunction loadInstanceFunction(const char* name, void* userData) {
    return vkGetInstanceProcAddr(*static_cast<VkInstance*>(userData), name);
}

void checkVulkanResult(VkResult result) { reportImGuiVulkanResult(int(result)); }

}  // namespace

void reportImGuiVulkanResult(int result) {
    if (result != 0) fprintf(stderr, "ImGui Vulkan Backend failed with error code 0x%X.\n", unsigned(result));
}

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
    if (api == kApiVulkan) {
        initVulkan();
    } else if (api == kApiDirect3D12) {
        initD3D12();
    } else {
        fprintf(stderr, "Inspector: graphics API %u has no interface backend in this build.\n", api);
    }
}

Inspector::~Inspector() {
    if (rendererReady && api == kApiVulkan) {
        // The last recorded frame may still be in flight; its buffers go with the backend.
        glimra::VulkanQueue* queue = static_cast<glimra::VulkanSwapChain*>(swapChain)->commandQueue->queue;
        {
            std::lock_guard<std::mutex> queueLock(*queue->mutex);
            vkQueueWaitIdle(queue->vk);
        }
        ImGui_ImplVulkan_Shutdown();
    } else if (rendererReady && api == kApiDirect3D12) {
        shutdownD3D12();
    }
    releaseVulkanObjects(vulkanObjects);
    if (sdlWindow != nullptr) {
        ImGui_ImplSDL2_Shutdown();
    } else {
        shutdownWin32();
    }
    ImPlot::DestroyContext();
    ImGui::DestroyContext();
    fontDescriptorSet.reset();
}

void Inspector::initVulkan() {
    auto* vulkanDevice = static_cast<glimra::VulkanDevice*>(device);
    auto* vulkanSwapChain = static_cast<glimra::VulkanSwapChain*>(swapChain);
    VkInstance instance = vulkanDevice->renderInterface->instance;
    ImGui_ImplVulkan_LoadFunctions(loadInstanceFunction, &instance);

    const std::map<VkDescriptorType, uint32_t> typeCounts = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}};
    vulkanObjects = new InspectorVulkanObjects();
    vulkanObjects->device = vulkanDevice->vk;
    const VkFormat colorFormat = vulkanSwapChain->surfaceFormat.format != VK_FORMAT_UNDEFINED
                                     ? vulkanSwapChain->surfaceFormat.format
                                     : glimra::toVkFormat(vulkanSwapChain->desc.format);
    vulkanObjects->renderPass =
        glimra::createRenderPass(vulkanDevice, &colorFormat, 1, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT);
    vulkanObjects->descriptorPool = vulkanDevice->createDescriptorPool(typeCounts, false);

    glimra::VulkanCommandQueue* queue = vulkanSwapChain->commandQueue;
    ImGui_ImplVulkan_InitInfo info{};
    info.Instance = instance;
    info.PhysicalDevice = vulkanDevice->physicalDevice;
    info.Device = vulkanDevice->vk;
    info.QueueFamily = queue->familyIndex;
    info.Queue = queue->queue->vk;
    info.PipelineCache = VK_NULL_HANDLE;
    info.DescriptorPool = vulkanObjects->descriptorPool;
    info.Subpass = 0;
    info.MinImageCount = 2;
    info.ImageCount = 2;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.Allocator = nullptr;
    info.CheckVkResultFn = checkVulkanResult;
    rendererReady = ImGui_ImplVulkan_Init(&info, vulkanObjects->renderPass);
    if (rendererReady) uploadFonts();
}

// The font atlas goes up once, through a one-shot command buffer submitted under the queue's lock.
void Inspector::uploadFonts() {
    auto* vulkanDevice = static_cast<glimra::VulkanDevice*>(device);
    glimra::VulkanCommandQueue* queue = static_cast<glimra::VulkanSwapChain*>(swapChain)->commandQueue;
    VkDevice vk = vulkanDevice->vk;

    auto poolInfo = glimra::vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = queue->familyIndex;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkResult result = vkCreateCommandPool(vk, &poolInfo, nullptr, &pool);
    if (result != VK_SUCCESS) {
        checkVulkanResult(result);
        return;
    }
    auto allocateInfo = glimra::vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocateInfo.commandPool = pool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    auto fenceInfo = glimra::vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    result = vkAllocateCommandBuffers(vk, &allocateInfo, &commandBuffer);
    if (result == VK_SUCCESS) result = vkCreateFence(vk, &fenceInfo, nullptr, &fence);
    if (result == VK_SUCCESS) {
        auto beginInfo = glimra::vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(commandBuffer, &beginInfo);
        ImGui_ImplVulkan_CreateFontsTexture(commandBuffer);
        vkEndCommandBuffer(commandBuffer);
        auto submitInfo = glimra::vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        submitInfo.commandBufferCount = 1;
        submitInfo.pCommandBuffers = &commandBuffer;
        {
            std::lock_guard<std::mutex> queueLock(*queue->queue->mutex);
            result = vkQueueSubmit(queue->queue->vk, 1, &submitInfo, fence);
        }
        if (result == VK_SUCCESS) result = vkWaitForFences(vk, 1, &fence, VK_TRUE, UINT64_MAX);
        ImGui_ImplVulkan_DestroyFontUploadObjects();
    }
    checkVulkanResult(result);
    if (fence != VK_NULL_HANDLE) vkDestroyFence(vk, fence, nullptr);
    vkDestroyCommandPool(vk, pool, nullptr);
}

void Inspector::setIniPath(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    iniFileName().assign(reinterpret_cast<const char*>(utf8.data()), utf8.size());
    ImGui::GetIO().IniFilename = iniFileName().c_str();
}

void Inspector::newFrame() {
    mutex.lock();
    if (sdlWindow != nullptr) {
        ImGui_ImplSDL2_NewFrame();
    } else {
        newFrameWin32();
    }
    if (rendererReady && api == kApiVulkan) ImGui_ImplVulkan_NewFrame();
    if (rendererReady && api == kApiDirect3D12) newFrameD3D12();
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
    if (drawData == nullptr || !rendererReady) return;
    if (api == kApiDirect3D12) {
        drawD3D12(commandList);
        return;
    }
    auto* vulkanList = static_cast<glimra::VulkanCommandList*>(commandList);
    vulkanList->checkActiveRenderPass();
    ImGui_ImplVulkan_RenderDrawData(drawData, vulkanList->vk);
}

bool Inspector::handleSdlEvent(const SDL_Event& event) {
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
// Without Win32 and Direct3D 12: the display size is the swap chain's, no messages arrive, and
// Direct3D 12 has no renderer backend.
void Inspector::initWin32() {}
void Inspector::shutdownWin32() {}
void Inspector::newFrameWin32() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(swapChain != nullptr ? swapChain->getWidth() : 0),
                            float(swapChain != nullptr ? swapChain->getHeight() : 0));
    io.DeltaTime = 1.0f / 60.0f;
}
void Inspector::initD3D12() {
    fprintf(stderr, "Inspector: graphics API %u has no interface backend in this build.\n", api);
}
void Inspector::shutdownD3D12() {}
void Inspector::drawD3D12(glimra::RenderCommandList*) {}
bool Inspector::handleWindowMessage(uint32_t, uint64_t, int64_t) { return false; }
void Inspector::newFrameD3D12() {}
#endif

}  // namespace dravix
