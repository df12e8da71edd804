// The Vulkan swap chain over an SDL window's surface.
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "render/rhi/vulkan/vulkan_backend.h"

namespace glimra {

// A maxImageCount of zero is how Vulkan says the surface sets no upper limit, so the ceiling
// becomes UINT32_MAX. Asking for 2 with a minimum of 3 and a maximum of 0 gives 3; asking for 5
// with limits 2 and 3 also gives 3.
uint32_t VulkanSwapChain::clampImageCount(uint32_t wanted, uint32_t minImageCount, uint32_t maxImageCount) {
    // std::clamp needs a low bound that is not above the high one, so a maximum below the minimum
    // is raised to it.
    const uint32_t upper = maxImageCount == 0 ? UINT32_MAX : std::max(minImageCount, maxImageCount);
    return std::clamp(wanted, minImageCount, upper);
}

// Settles what stays fixed across resizes: surface, alpha mode, image count and format. No swap
// chain exists yet; the first successful resize() makes it. Each failure prints a message and
// returns before surfaceFormat is chosen, and resize() refuses to go on while that format is
// undefined.
VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue* queue, const RenderSwapChainDesc& swapChainDesc)
    : desc(swapChainDesc), commandQueue(queue) {
    VulkanDevice* device = commandQueue->device;
    VulkanInterface* renderInterface = device->renderInterface;
    // Registered ahead of the early returns, so the erase in the destructor has a matching entry
    // even when setup fails.
    commandQueue->swapChains.insert(this);

    if (desc.window.sdlWindow == nullptr || !renderInterface->surfacesAvailable) {
        fprintf(stderr, "Unable to create a window surface without a window.\n");
        return;
    }
    if (!SDL_Vulkan_CreateSurface(desc.window.sdlWindow, renderInterface->instance, &surface)) {
        fprintf(stderr, "Unable to create a window surface: %s.\n", SDL_GetError());
        surface = VK_NULL_HANDLE;
        return;
    }

    VkBool32 presentSupported = VK_FALSE;
    // Present support depends on the queue family and the surface together, so it can be asked
    // only once the surface exists.
    VkResult res = vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex, surface,
                                                        &presentSupported);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkGetPhysicalDeviceSurfaceSupportKHR", res);
        return;
    }
    if (!presentSupported) {
        fprintf(stderr, "Command queue does not support present.\n");
        return;
    }

    VkSurfaceCapabilitiesKHR surfaceCapabilities{};
    res = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", res);
        return;
    }
    // Opaque wins when both modes are offered; inherit leaves blending to the window system.
    // Vulkan accepts only a mode the surface lists, so having neither ends the setup.
    if (surfaceCapabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) {
        compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    } else if (surfaceCapabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
        compositeAlpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    } else {
        fprintf(stderr, "No known supported alpha compositing mode\n");
        return;
    }
    textureCount = clampImageCount(desc.textureCount, surfaceCapabilities.minImageCount,
                                   surfaceCapabilities.maxImageCount);

    uint32_t formatCount = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(formatCount);
    // The second call writes back how many entries it filled, which may be fewer than the first
    // call announced. The resize then drops the unfilled tail, so the search below sees real
    // formats only.
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, formats.data());
    formats.resize(formatCount);
    uint32_t modeCount = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, nullptr);
    std::vector<VkPresentModeKHR> modes(modeCount);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, modes.data());
    modes.resize(modeCount);
    immediateSupported = std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end();
    mailboxSupported = std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_MAILBOX_KHR) != modes.end();

    const VkFormat wanted = toVkFormat(desc.format);
    bool found = false;
    // The first entry with the wanted format is kept as a fallback, and a later one in the sRGB
    // non-linear colour space replaces it and ends the search. If the format appears first with
    // another colour space and then with sRGB, the second entry is used.
    for (const VkSurfaceFormatKHR& format : formats) {
        if (format.format != wanted) {
            continue;
        }
        if (!found || format.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
            const bool srgb = format.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
            surfaceFormat = format;
            found = true;
            if (srgb) {
                break;
            }
        }
    }
    if (!found) {
        fprintf(stderr, "No compatible surface formats were found.\n");
        return;
    }
    // Vulkan requires FIFO of every surface, so it needs no look-up in modes. setVsyncEnabled()
    // may replace it before the first resize().
    requestedPresentMode = VK_PRESENT_MODE_FIFO_KHR;
}

// Tears down in dependency order: views before the swap chain that owns their images, and the
// chain before the surface it was made from. The device is reached through commandQueue, so the
// queue must outlive this object.
VulkanSwapChain::~VulkanSwapChain() {
    VulkanDevice* device = commandQueue->device;
    for (auto& texture : textures) {
        texture->destroyImageView();
    }
    if (vkSwapchain != VK_NULL_HANDLE) {
        vkDestroySwapchainKHR(device->vk, vkSwapchain, nullptr);
    }
    if (surface != VK_NULL_HANDLE) {
        vkDestroySurfaceKHR(device->renderInterface->instance, surface, nullptr);
    }
    commandQueue->swapChains.erase(this);
    textures.clear();
}

void VulkanSwapChain::getWindowSize(uint32_t* windowWidth, uint32_t* windowHeight) const {
    *windowWidth = 0;
    *windowHeight = 0;
    SDL_Window* window = desc.window.sdlWindow;
    if (window == nullptr) {
        return;
    }
    // A minimised or hidden window has no area to present into.
    if (SDL_GetWindowFlags(window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) {
        return;
    }
    int w = 0;
    int h = 0;
    // The drawable size is in pixels, which on high-density displays can be larger than the window
    // size in screen units; swap chain images need pixels.
    SDL_Vulkan_GetDrawableSize(window, &w, &h);
    *windowWidth = static_cast<uint32_t>(std::max(0, w));
    *windowHeight = static_cast<uint32_t>(std::max(0, h));
}

// Builds a swap chain for the current window size and requested present mode, replacing any
// earlier one. The GPU must be done with the old images beforehand, because their views and then
// the old chain are destroyed here and nothing in this method waits. On success, pointers from
// getTexture() are stale and the image count may have changed.
bool VulkanSwapChain::resize() {
    VulkanDevice* device = commandQueue->device;
    getWindowSize(&width, &height);
    // The zero size is already stored at this point, so isEmpty() reports true for a minimised
    // window even though the old swap chain is still there. Once the window is back, its size
    // differs from zero and needsResize() asks for a new chain.
    if (width == 0 || height == 0 || surface == VK_NULL_HANDLE || surfaceFormat.format == VK_FORMAT_UNDEFINED) {
        return false;
    }
    for (auto& texture : textures) {
        texture->destroyImageView();
    }

    VkSurfaceCapabilitiesKHR surfaceCapabilities{};
    VkResult res = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", res);
        return false;
    }
    // The extent must lie within the surface limits, which can change with the window and so are
    // queried anew. A width of 5000 against a maximum of 4096 becomes 4096.
    width = std::clamp(width, surfaceCapabilities.minImageExtent.width, surfaceCapabilities.maxImageExtent.width);
    height = std::clamp(height, surfaceCapabilities.minImageExtent.height, surfaceCapabilities.maxImageExtent.height);

    createInfo = vkStruct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    createInfo.surface = surface;
    createInfo.minImageCount = textureCount;
    createInfo.imageFormat = surfaceFormat.format;
    createInfo.imageColorSpace = surfaceFormat.colorSpace;
    createInfo.imageExtent = {width, height};
    createInfo.imageArrayLayers = 1;
    createInfo.imageUsage =
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    createInfo.compositeAlpha = compositeAlpha;
    createInfo.presentMode = requestedPresentMode;
    createInfo.clipped = VK_TRUE;
    // Naming the old chain lets the driver reuse its resources and retires it, but does not
    // destroy it; that remains to be done below.
    createInfo.oldSwapchain = vkSwapchain;

    VkSwapchainKHR created = VK_NULL_HANDLE;
    res = vkCreateSwapchainKHR(device->vk, &createInfo, nullptr, &created);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateSwapchainKHR", res);
        // The old swap chain was retired by the attempt; it can present no more.
        if (vkSwapchain != VK_NULL_HANDLE) {
            vkDestroySwapchainKHR(device->vk, vkSwapchain, nullptr);
            vkSwapchain = VK_NULL_HANDLE;
        }
        textures.clear();
        return false;
    }
    // Recorded only after creation succeeds, so needsResize() keeps reporting a mode change until
    // a chain really uses it.
    presentModeInUse = requestedPresentMode;
    if (vkSwapchain != VK_NULL_HANDLE) {
        vkDestroySwapchainKHR(device->vk, vkSwapchain, nullptr);
    }
    vkSwapchain = created;

    uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device->vk, vkSwapchain, &imageCount, nullptr);
    // textureCount was passed as a minimum, so the driver may create more images. If 2 were asked
    // for and 3 made, textureCount becomes 3 below and acquireTexture() can return indices 0 to 2.
    if (imageCount < textureCount) {
        vkDestroySwapchainKHR(device->vk, vkSwapchain, nullptr);
        vkSwapchain = VK_NULL_HANDLE;
        textures.clear();
        fprintf(stderr, "Image count differs from the texture count.\n");
        return false;
    }
    textureCount = imageCount;
    std::vector<VkImage> images(textureCount);
    res = vkGetSwapchainImagesKHR(device->vk, vkSwapchain, &imageCount, images.data());
    // VK_INCOMPLETE also lands here, so a partly filled image list is never wrapped.
    if (res != VK_SUCCESS) {
        vkDestroySwapchainKHR(device->vk, vkSwapchain, nullptr);
        vkSwapchain = VK_NULL_HANDLE;
        textures.clear();
        printVulkanFailure("vkGetSwapchainImagesKHR", res);
        return false;
    }

    textures.clear();
    for (uint32_t i = 0; i < textureCount; i++) {
        RenderTextureDesc textureDesc;
        textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
        textureDesc.format = desc.format;
        textureDesc.width = width;
        textureDesc.height = height;
        textureDesc.depth = 1;
        textureDesc.mipLevels = 1;
        textureDesc.arraySize = 1;
        textureDesc.flags = RenderTextureFlag::RENDER_TARGET;
        // The swap chain owns the image; the texture only wraps it and adds a view, so it is of no
        // use once the chain is destroyed.
        auto texture = std::make_unique<VulkanTexture>(device, textureDesc, images[i]);
        texture->createImageView(surfaceFormat.format);
        textures.push_back(std::move(texture));
    }
    return true;
}

// Compares the live window with what the last resize() stored. A change of vsync counts too, since
// a present mode is fixed when a swap chain is created.
bool VulkanSwapChain::needsResize() const {
    uint32_t windowWidth = 0;
    uint32_t windowHeight = 0;
    getWindowSize(&windowWidth, &windowHeight);
    return vkSwapchain == VK_NULL_HANDLE || windowWidth != width || windowHeight != height ||
           presentModeInUse != requestedPresentMode;
}

// Only records the wish; it takes effect at the next successful resize(). Without immediate
// support, turning vsync off still leaves FIFO.
void VulkanSwapChain::setVsyncEnabled(bool vsyncEnabled) {
    requestedPresentMode =
        (vsyncEnabled || !immediateSupported) ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

// isPresentModeSupported() takes a plain integer, and these equalities let the engine's and
// Vulkan's numbering stand for the same mode.
static_assert(int32_t(RenderPresentMode::IMMEDIATE) == int32_t(VK_PRESENT_MODE_IMMEDIATE_KHR) &&
              int32_t(RenderPresentMode::MAILBOX) == int32_t(VK_PRESENT_MODE_MAILBOX_KHR) &&
              int32_t(RenderPresentMode::FIFO) == int32_t(VK_PRESENT_MODE_FIFO_KHR));

bool VulkanSwapChain::isPresentModeSupported(int32_t mode) const {
    switch (mode) {
        case RenderPresentMode::IMMEDIATE: return immediateSupported;
        case RenderPresentMode::MAILBOX: return mailboxSupported;
        case RenderPresentMode::FIFO: return true;  // every surface offers it
        default: return false;
    }
}

// Answers for the mode of the current chain, so it can lag behind setVsyncEnabled() until resize()
// has run.
bool VulkanSwapChain::isVsyncEnabled() const {
    return presentModeInUse == VK_PRESENT_MODE_FIFO_KHR || presentModeInUse == VK_PRESENT_MODE_MAILBOX_KHR;
}

// The pointer stays owned by textures and ends with the next successful resize(); an index out of
// range gives null.
RenderTexture* VulkanSwapChain::getTexture(uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

bool VulkanSwapChain::isEmpty() const { return vkSwapchain == VK_NULL_HANDLE || width == 0 || height == 0; }

// Blocks without a time limit until an image is available. The image may still be in use by the
// presentation engine on return, so rendering to it must wait on signalSemaphore.
bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) {
    if (vkSwapchain == VK_NULL_HANDLE || textureIndex == nullptr) {
        return false;
    }
    const VkSemaphore semaphore =
        signalSemaphore != nullptr ? static_cast<VulkanCommandSemaphore*>(signalSemaphore)->vk : VK_NULL_HANDLE;
    VkResult res =
        vkAcquireNextImageKHR(commandQueue->device->vk, vkSwapchain, UINT64_MAX, semaphore, VK_NULL_HANDLE, textureIndex);
    // A suboptimal chain still delivered a usable image, so it counts as success; an out-of-date
    // one gives false.
    return res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR;
}

bool VulkanSwapChain::present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                              uint32_t waitSemaphoreCount) {
    if (vkSwapchain == VK_NULL_HANDLE) {
        return false;
    }
    // Kept per thread so its storage is reused from call to call; clearing it first keeps
    // semaphores of an earlier present out.
    thread_local std::vector<VkSemaphore> waits;
    waits.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waits.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
    }
    auto info = vkStruct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    info.waitSemaphoreCount = static_cast<uint32_t>(waits.size());
    info.pWaitSemaphores = waits.empty() ? nullptr : waits.data();
    info.swapchainCount = 1;
    info.pSwapchains = &vkSwapchain;
    info.pImageIndices = &textureIndex;
    auto presentIdInfo = vkStruct<VkPresentIdKHR>(VK_STRUCTURE_TYPE_PRESENT_ID_KHR);
    if (desc.presentWaitEnabled && commandQueue->device->capabilities.presentWait) {
        // Ids must rise with each present on a chain, so the counter is raised first and the first
        // id is 1. waitForPresent() later derives from it which frame to wait for.
        presentId++;
        presentIdInfo.swapchainCount = 1;
        presentIdInfo.pPresentIds = &presentId;
        info.pNext = &presentIdInfo;
    }
    VkResult res;
    {
        // Vulkan requires that a queue is used by one thread at a time, so the present call holds
        // the mutex kept with that queue.
        std::lock_guard<std::mutex> lock(*commandQueue->queue->mutex);
        res = vkQueuePresentKHR(commandQueue->queue->vk, &info);
    }
    return res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR;
}

void VulkanSwapChain::waitForPresent() {
    if (!desc.presentWaitEnabled || !commandQueue->device->capabilities.presentWait || vkSwapchain == VK_NULL_HANDLE) {
        return;
    }
    // Waits for an older frame to reach the screen. With presentId 10 and a latency of 2 it waits
    // for id 9, leaving at most one newer frame pending. The test keeps the id at 1 or more:
    // presentId 1 with latency 2 would give 0. The wait ends after 100 ms at the latest, and its
    // result is ignored.
    if (desc.maxFrameLatency > 0 && presentId >= desc.maxFrameLatency) {
        vkWaitForPresentKHR(commandQueue->device->vk, vkSwapchain, presentId - (desc.maxFrameLatency - 1),
                            100000000ull);
    }
}

// Returns zero for an unknown rate, whether the capability, the swap chain or a usable duration is
// lacking.
uint32_t VulkanSwapChain::getRefreshRate() const {
    if (!commandQueue->device->capabilities.displayTiming || vkSwapchain == VK_NULL_HANDLE) {
        return 0;
    }
    VkRefreshCycleDurationGOOGLE duration{};
    VkResult res = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->vk, vkSwapchain, &duration);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkGetRefreshCycleDurationGOOGLE", res);
        return 0;
    }
    if (duration.refreshDuration == 0) {
        return 0;
    }
    // The duration is in nanoseconds per refresh: 16666667 gives 59.9999988, which rounds to 60.
    // Plain truncation would give 59.
    return static_cast<uint32_t>(std::lround(1e9 / static_cast<double>(duration.refreshDuration)));
}

}  // namespace glimra
