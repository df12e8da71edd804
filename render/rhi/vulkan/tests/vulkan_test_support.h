// Shared set-up for the Vulkan tests: an interface and device on the software device, a direct
// queue, and helpers that submit and wait, upload bytes and read textures back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "render/rhi/render_interface.h"
#include "render/rhi/vulkan/vulkan_backend.h"

namespace glimra::testkit {

class VulkanContext {
public:
    bool open() {
        renderInterface = MakeVulkanInterface();
        if (!renderInterface) return false;
        device = renderInterface->createDevice("");
        if (!device) return false;
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
        return true;
    }

    VulkanDevice* vulkanDevice() const { return static_cast<VulkanDevice*>(device.get()); }

    void submitAndWait(RenderCommandList* commandList = nullptr) {
        const RenderCommandList* lists[] = {commandList != nullptr ? commandList : list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    }

    std::unique_ptr<RenderBuffer> makeBuffer(uint64_t size, RenderHeapType heap, RenderBufferFlags flags = 0) {
        RenderBufferDesc desc;
        desc.size = size;
        desc.heapType = heap;
        desc.flags = flags;
        return device->createBuffer(desc);
    }

    std::unique_ptr<RenderBuffer> makeUpload(const void* data, uint64_t size, RenderBufferFlags flags = 0) {
        auto buffer = makeBuffer(size, RenderHeapType::UPLOAD, flags);
        void* mapped = buffer->map();
        memcpy(mapped, data, size);
        buffer->unmap();
        return buffer;
    }

    std::unique_ptr<RenderTexture> makeTexture2D(uint32_t width, uint32_t height, RenderFormat format,
                                                 RenderTextureFlags flags, uint32_t samples = 1) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = format;
        desc.flags = flags;
        desc.multisampling.sampleCount = samples;
        return device->createTexture(desc);
    }

    // Reads a 4-byte-per-pixel texture back; leaves it in COPY_SOURCE.
    std::vector<uint32_t> readPixels(const RenderTexture* texture, uint32_t width, uint32_t height,
                                     RenderFormat format = RenderFormat::R8G8B8A8_UNORM) {
        auto readback = makeBuffer(uint64_t(width) * height * 4, RenderHeapType::READBACK);
        list->begin();
        RenderTextureBarrier barrier{texture, RenderTextureLayout::COPY_SOURCE};
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
        list->copyTextureRegion(
            RenderTextureCopyLocation::PlacedFootprint(readback.get(), format, width, height, 1, width),
            RenderTextureCopyLocation::Subresource(texture));
        RenderBufferBarrier bufferBarrier{readback.get(), RenderBufferAccessBit::READ};
        list->barriers(RenderBarrierStage::COPY, &bufferBarrier, 1, nullptr, 0);
        list->end();
        submitAndWait();
        std::vector<uint32_t> pixels(size_t(width) * height);
        const void* mapped = readback->map();
        memcpy(pixels.data(), mapped, pixels.size() * 4);
        readback->unmap();
        return pixels;
    }

    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
};

// RGBA8 in memory order, as a little-endian word.
constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24);
}

// Waits until a Vulkan device has finished all its work (presents included), for a test's
// tear-down; the render interface itself waits only for fences and presents.
inline void waitForVulkanDeviceIdle(RenderDevice* device) {
    if (device != nullptr) vkDeviceWaitIdle(static_cast<VulkanDevice*>(device)->vk);
}

// Whether a Vulkan command list is inside a render pass it has begun.
inline bool vulkanRenderPassActive(const RenderCommandList* list) {
    return static_cast<const VulkanCommandList*>(list)->activeRenderPass != VK_NULL_HANDLE;
}

}  // namespace glimra::testkit
