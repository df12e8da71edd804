/*
 * Each creator fills a descriptor from its arguments and passes it to the device, or for a view to
 * the texture, returning the new object to a caller who then owns it. Nothing is kept between
 * calls. Two further helpers look only at the device capabilities to choose how slot images are
 * made, and a third rounds an image side up to a power of two.
 */
#include "render/core/gpu_resources.h"

namespace dravix {

using namespace glimra;

std::unique_ptr<RenderTexture> createTexture2D(RenderDevice* device, uint32_t width, uint32_t height,
                                               RenderFormat format, RenderTextureFlags flags,
                                               const MultisampleSetup& multisampling,
                                               const RenderClearValue* clearValue) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.multisampling = multisampling.toRender();
    desc.format = format;
    // Only the pointer goes into the descriptor, so the clear value must live until createTexture
    // returns; null gives no optimized clear.
    desc.optimizedClearValue = clearValue;
    desc.flags = flags;
    desc.committed = true;
    return device->createTexture(desc);
}

bool padsSlotTextures(const RenderDeviceCapabilities& caps) { return !caps.descriptorIndexing; }

// Without padding the highPrecision argument has no effect: the result is then eight bits a
// channel either way.
RenderFormat slotColorFormat(const RenderDeviceCapabilities& caps, bool highPrecision) {
    return padsSlotTextures(caps) && highPrecision ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
}

uint32_t slotTextureExtent(uint32_t extent, uint64_t limit) {
    // Counting in 64 bits lets the doubling pass an extent above 2^31, where a 32-bit value would
    // wrap to 0 and loop forever. With a limit of 16384, 320 becomes 512 and 512 stays.
    uint64_t padded = 1;
    while (padded < extent) padded <<= 1;
    return padded <= limit ? uint32_t(padded) : extent;
}

std::unique_ptr<RenderTexture> createTexture1D(RenderDevice* device, uint32_t width, RenderFormat format) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_1D;
    desc.width = width;
    desc.height = 1;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = format;
    return device->createTexture(desc);
}

std::unique_ptr<RenderTextureView> createView2D(RenderTexture* texture, RenderFormat format) {
    RenderTextureViewDesc desc;
    desc.format = format;
    desc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    return texture->createTextureView(desc);
}

std::unique_ptr<RenderBuffer> createBuffer(RenderDevice* device, uint64_t size, RenderHeapType heap,
                                           RenderBufferFlags flags) {
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = heap;
    desc.flags = flags;
    return device->createBuffer(desc);
}

}  // namespace dravix
