// Vulkan buffers, textures, views, samplers, shaders, pools and query pools.
#include <algorithm>
#include <cstdio>

#include "render/rhi/vulkan/vulkan_backend.h"

namespace glimra {

// Buffers.

VulkanBuffer::VulkanBuffer(VulkanDevice* owner, VulkanPool* ownerPool, const RenderBufferDesc& bufferDesc)
    : device(owner), pool(ownerPool), desc(bufferDesc) {
    const RenderBufferFlags flags = desc.flags;
    // Vulkan fixes what a buffer may be used for when it is created, so a use with no bit set here
    // is not allowed later. One flag may yield several bits, and the heap type adds the transfer
    // bits further down.
    usage = 0;
    if (flags & RenderBufferFlag::VERTEX) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (flags & RenderBufferFlag::INDEX) {
        usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
        // 8-bit indices are widened by a compute pass that reads the buffer as storage.
        if (!device->uint8IndicesSupported) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag::STORAGE) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (flags & RenderBufferFlag::CONSTANT) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    // Typed access needs a texel-buffer bit on top of the plain ones. FORMATTED alone allows
    // read-only texel views; FORMATTED together with STORAGE also allows writable ones.
    if (flags & RenderBufferFlag::FORMATTED) {
        usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
        if (flags & RenderBufferFlag::STORAGE) usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE)
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT)
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    // Vulkan has no separate usage bit for scratch memory; acceleration structure builds require
    // it to be a storage buffer.
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (flags & RenderBufferFlag::SHADER_BINDING_TABLE) usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    // The address bit needs both the device capability and at least one flag inside the mask.
    // getDeviceAddress() is valid only for buffers that received the bit here.
    if (device->capabilities.bufferDeviceAddress && (flags & 0x1E8u) != 0) {
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    }

    VmaAllocationCreateInfo allocInfo;
    allocInfo.usage = VMA_MEMORY_USAGE_AUTO;
    switch (desc.heapType) {
        // Device-local buffers are filled and read through copies, so both transfer directions are
        // enabled. This case adds no host-access flag, and VMA needs one before memory chosen by
        // an AUTO usage may be mapped, so map() is not meant for this heap.
        case RenderHeapType::DEFAULT:
            usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
            allocInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            break;
        case RenderHeapType::UPLOAD:
            usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
            // Sequential write promises that the processor only writes, in order. VMA may then
            // pick write-combined memory, where reading back through the mapped pointer is very
            // slow.
            allocInfo.flags |= VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
            break;
        case RenderHeapType::READBACK:
            usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
            // Random access steers VMA towards cached host memory, which suits a processor that
            // reads the results.
            allocInfo.flags |= VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
            break;
        case RenderHeapType::GPU_UPLOAD:
            usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
            allocInfo.flags |= VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
            // These flags are required, not preferred: on a device with no memory type that is
            // both local and mappable the allocation fails instead of falling back to ordinary
            // upload memory.
            allocInfo.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
            break;
        default: break;
    }
    // A committed resource gets a VkDeviceMemory block of its own instead of a slice of a shared
    // one.
    if (desc.committed) allocInfo.flags |= VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;
    // With a custom pool VMA ignores the usage, required and preferred memory flags set above: the
    // memory type is the one the pool was created with. The heap type of a pooled buffer should
    // therefore match that of its pool.
    if (pool != nullptr) allocInfo.pool = pool->vk;

    auto bufferInfo = vkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bufferInfo.size = desc.size;
    if ((flags & RenderBufferFlag::INDEX) && !device->uint8IndicesSupported) {
        // The widening pass reads whole words: cover the last bytes of an odd-sized buffer.
        bufferInfo.size = (desc.size + 3) & ~uint64_t(3);
    }
    bufferInfo.usage = usage;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;

    VkResult res;
    // Shader binding table regions must start at a multiple of this device limit, which ordinary
    // buffer alignment does not guarantee. A limit of zero takes the plain path.
    const VkDeviceSize alignment = device->rtPipelineProperties.shaderGroupBaseAlignment;
    if ((flags & RenderBufferFlag::SHADER_BINDING_TABLE) && alignment != 0) {
        res = vmaCreateBufferWithAlignment(device->allocator, &bufferInfo, &allocInfo, alignment, &vk, &allocation,
                                           &allocationInfo);
    } else {
        res = vmaCreateBuffer(device->allocator, &bufferInfo, &allocInfo, &vk, &allocation, &allocationInfo);
    }
    // Failure is reported but not thrown, so the caller still receives an object, with a null vk.
    // Code that needs to know whether creation worked has to test that handle. Views, textures,
    // samplers and shaders below follow the same pattern.
    if (res != VK_SUCCESS) {
        printVulkanFailure("vmaCreateBuffer", res);
        vk = VK_NULL_HANDLE;
        allocation = nullptr;
    }
}

VulkanBuffer::~VulkanBuffer() {
    if (vk != VK_NULL_HANDLE) {
        vmaDestroyBuffer(device->allocator, vk, allocation);
    }
}

// Both parameters are ignored: the whole buffer is mapped and the pointer refers to its first
// byte. VMA counts mappings per allocation, so each successful map() needs one matching unmap(). A
// null return means the mapping failed and must not be followed by unmap().
void* VulkanBuffer::map(uint32_t, const RenderRange*) {
    void* data = nullptr;
    VkResult res = vmaMapMemory(device->allocator, allocation, &data);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vmaMapMemory", res);
        return nullptr;
    }
    return data;
}

void VulkanBuffer::unmap(uint32_t, const RenderRange*) { vmaUnmapMemory(device->allocator, allocation); }

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<VulkanBufferFormattedView>(this, format);
}

// The buffer must exist and must have been created with the shader device address usage bit;
// Vulkan does not allow the query otherwise.
uint64_t VulkanBuffer::getDeviceAddress() const {
    auto info = vkStruct<VkBufferDeviceAddressInfo>(VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO);
    info.buffer = vk;
    return vkGetBufferDeviceAddress(device->vk, &info);
}

// The view keeps a raw pointer to its buffer and reaches the device through it on destruction, so
// the buffer must outlive the view. The buffer also needs the FORMATTED flag, which supplies the
// texel-buffer usage.
VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer* viewed, RenderFormat format) : buffer(viewed) {
    auto info = vkStruct<VkBufferViewCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO);
    info.buffer = buffer->vk;
    info.format = toVkFormat(format);
    info.offset = 0;
    // Uses the requested size, not the padded one an index buffer may have. Vulkan expects this
    // range to be a whole number of texels of the view's format.
    info.range = buffer->desc.size;
    VkResult res = vkCreateBufferView(buffer->device->vk, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateBufferView", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanBufferFormattedView::~VulkanBufferFormattedView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyBufferView(buffer->device->vk, vk, nullptr);
    }
}

// A null pool lets VMA place the buffer in its default memory blocks; VulkanPool::createBuffer
// passes itself instead.
std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(this, nullptr, desc);
}

// Textures.

namespace {

// Covers all mips and layers of the texture. Depth targets get the depth aspect alone, even when
// the format also has stencil, because a view that shaders sample may select only one of the two.
// aspect() reports the full set.
VkImageSubresourceRange subresourceRangeFor(const RenderTextureDesc& desc) {
    VkImageSubresourceRange range{};
    range.aspectMask = (desc.flags & RenderTextureFlag::DEPTH_TARGET) ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                       : VK_IMAGE_ASPECT_COLOR_BIT;
    range.baseMipLevel = 0;
    range.levelCount = desc.mipLevels;
    range.baseArrayLayer = 0;
    range.layerCount = desc.arraySize;
    return range;
}

}  // namespace

VulkanTexture::VulkanTexture(VulkanDevice* owner, VulkanPool* ownerPool, const RenderTextureDesc& textureDesc)
    : device(owner), pool(ownerPool), desc(textureDesc) {
    desc.optimizedClearValue = nullptr;  // borrowed, and not used on this backend
    // Tells the destructor to free the image; the constructor that wraps an existing VkImage sets
    // it to false.
    ownsImage = true;

    auto imageInfo = vkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    switch (desc.dimension) {
        case RenderTextureDimension::TEXTURE_1D: imageInfo.imageType = VK_IMAGE_TYPE_1D; break;
        case RenderTextureDimension::TEXTURE_2D: imageInfo.imageType = VK_IMAGE_TYPE_2D; break;
        case RenderTextureDimension::TEXTURE_3D: imageInfo.imageType = VK_IMAGE_TYPE_3D; break;
        default: imageInfo.imageType = VK_IMAGE_TYPE_MAX_ENUM; break;
    }
    imageFormat = toVkFormat(desc.format);
    imageInfo.format = imageFormat;
    imageInfo.extent = {desc.width, desc.height, desc.depth};
    imageInfo.mipLevels = desc.mipLevels;
    imageInfo.arrayLayers = desc.arraySize;
    // The cast works because Vulkan's sample-count bits equal the counts they stand for: 4 samples
    // is VK_SAMPLE_COUNT_4_BIT, whose value is 4. The count must therefore be a power of two that
    // Vulkan defines.
    imageInfo.samples = static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount);
    switch (desc.textureArrangement) {
        case RenderTextureArrangement::UNKNOWN: imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL; break;
        case RenderTextureArrangement::ROW_MAJOR: imageInfo.tiling = VK_IMAGE_TILING_LINEAR; break;
        default: imageInfo.tiling = VK_IMAGE_TILING_MAX_ENUM; break;
    }
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    imageInfo.usage = imageUsageFor(desc.flags);
    if (desc.multisampling.sampleLocationsEnabled && (desc.flags & RenderTextureFlag::DEPTH_TARGET)) {
        // Vulkan needs this bit on a depth image whose contents are to survive layout transitions
        // while custom sample locations are in use.
        imageInfo.flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
    }
    // Without this bit no cube view can be made of the image. Vulkan also requires such an image
    // to be 2D, square and at least six layers deep.
    if (desc.flags & RenderTextureFlag::CUBE) imageInfo.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;

    imageSubresourceRange = subresourceRangeFor(desc);
    usage = imageInfo.usage;
    createFlags = imageInfo.flags;

    VmaAllocationCreateInfo allocInfo;
    // UNKNOWN makes VMA choose by the memory flags alone. Device-local is only preferred, so
    // another memory type can be used if no local one fits.
    allocInfo.usage = VMA_MEMORY_USAGE_UNKNOWN;
    allocInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    if (desc.committed) allocInfo.flags |= VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;
    if (pool != nullptr) allocInfo.pool = pool->vk;

    VkResult res = vmaCreateImage(device->allocator, &imageInfo, &allocInfo, &vk, &allocation, &allocationInfo);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vmaCreateImage", res);
        vk = VK_NULL_HANDLE;
        allocation = nullptr;
        // Leaves before the view is created, since there is no image for it to refer to.
        return;
    }
    createImageView(imageFormat);
}

// Every texture can be copied from, copied to and sampled without asking; flags only add storage
// and attachment uses.
VkImageUsageFlags VulkanTexture::imageUsageFor(RenderTextureFlags flags) {
    VkImageUsageFlags usage =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (flags & RenderTextureFlag::STORAGE) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (flags & RenderTextureFlag::RENDER_TARGET) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (flags & RenderTextureFlag::DEPTH_TARGET) usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    return usage;
}

// Wraps an image that belongs to someone else. No allocation is made and no view is created here,
// so createImageView() has to be called separately before imageView can be used.
VulkanTexture::VulkanTexture(VulkanDevice* owner, const RenderTextureDesc& textureDesc, VkImage image)
    : vk(image), device(owner), desc(textureDesc) {
    ownsImage = false;
    imageFormat = toVkFormat(desc.format);
    imageSubresourceRange = subresourceRangeFor(desc);
}

VulkanTexture::~VulkanTexture() {
    // The view goes first because it refers to the image. It is destroyed even for a borrowed
    // image, as the view belongs to this object either way.
    destroyImageView();
    if (ownsImage && vk != VK_NULL_HANDLE) {
        vmaDestroyImage(device->allocator, vk, allocation);
    }
}

void VulkanTexture::destroyImageView() {
    if (imageView != VK_NULL_HANDLE) {
        vkDestroyImageView(device->vk, imageView, nullptr);
        // Clearing the handle makes a second call harmless and lets createImageView() be called
        // again.
        imageView = VK_NULL_HANDLE;
    }
}

// Builds the view over the whole texture. It overwrites imageView without releasing an earlier
// one, so call destroyImageView() first when replacing a view. A format other than the image's own
// must be one Vulkan allows for that image.
void VulkanTexture::createImageView(VkFormat format) {
    auto info = vkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = vk;
    switch (desc.dimension) {
        case RenderTextureDimension::TEXTURE_1D:
            info.viewType = desc.arraySize > 1 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
            break;
        case RenderTextureDimension::TEXTURE_2D:
            // A cube texture with six layers ends up here as a 2D array; cube views are made
            // through createTextureView().
            info.viewType = desc.arraySize < 2 ? VK_IMAGE_VIEW_TYPE_2D : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
            break;
        case RenderTextureDimension::TEXTURE_3D: info.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
        default: info.viewType = VK_IMAGE_VIEW_TYPE_MAX_ENUM; break;
    }
    info.format = format;
    info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                       VK_COMPONENT_SWIZZLE_IDENTITY};
    info.subresourceRange = imageSubresourceRange;
    VkResult res = vkCreateImageView(device->vk, &info, nullptr, &imageView);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateImageView", res);
        imageView = VK_NULL_HANDLE;
    }
}

// Gives every aspect the image holds, for work that must name depth and stencil together. The
// choice rests on the DEPTH_TARGET flag: a depth format without it is reported as colour.
VkImageAspectFlags VulkanTexture::aspect() const {
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET) {
        return desc.format == RenderFormat::D32_FLOAT_S8_UINT
                   ? (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)
                   : VK_IMAGE_ASPECT_DEPTH_BIT;
    }
    return VK_IMAGE_ASPECT_COLOR_BIT;
}

std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc& viewDesc) {
    return std::make_unique<VulkanTextureView>(this, viewDesc);
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(this, nullptr, desc);
}

// Views a chosen part of a texture. Like the buffer view it holds a raw pointer, so the texture
// must outlive it.
VulkanTextureView::VulkanTextureView(VulkanTexture* viewed, const RenderTextureViewDesc& viewDesc,
                                     VkImageAspectFlags aspectOverride)
    : texture(viewed), desc(viewDesc) {
    // Clamps the request to the mips that remain after mipSlice. With 10 mips, a slice of 7 and 8
    // levels requested, the result is min(10 - 7, 8) = 3. The inner min stops the unsigned
    // subtraction from wrapping when the slice lies past the end; the count is then 0. Layers are
    // handled the same way.
    const uint32_t levels =
        std::min(texture->desc.mipLevels - std::min(desc.mipSlice, texture->desc.mipLevels), desc.mipLevels);
    const uint32_t layers =
        std::min(texture->desc.arraySize - std::min(desc.arrayIndex, texture->desc.arraySize), desc.arraySize);
    auto info = vkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = texture->vk;
    switch (desc.dimension) {
        case RenderTextureViewDimension::TEXTURE_1D:
            info.viewType = layers > 1 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
            break;
        case RenderTextureViewDimension::TEXTURE_2D:
            info.viewType = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
            break;
        case RenderTextureViewDimension::TEXTURE_3D: info.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
        case RenderTextureViewDimension::TEXTURE_CUBE:
            // The count is in faces, not cubes: 6 layers make one cube and 12 make an array of
            // two. It uses the clamped count, so a high arrayIndex can reduce it.
            info.viewType = layers > 6 ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
            break;
        default: info.viewType = VK_IMAGE_VIEW_TYPE_MAX_ENUM; break;
    }
    info.format = toVkFormat(desc.format);
    info.components.r = toVkComponentSwizzle(desc.componentMapping.r);
    info.components.g = toVkComponentSwizzle(desc.componentMapping.g);
    info.components.b = toVkComponentSwizzle(desc.componentMapping.b);
    info.components.a = toVkComponentSwizzle(desc.componentMapping.a);
    info.subresourceRange.aspectMask = (texture->desc.flags & RenderTextureFlag::DEPTH_TARGET)
                                           ? VK_IMAGE_ASPECT_DEPTH_BIT
                                           : VK_IMAGE_ASPECT_COLOR_BIT;
    // Zero keeps the aspect derived from the texture; any other value replaces it, for example to
    // view the stencil part of a depth-stencil image.
    if (aspectOverride != 0) {
        info.subresourceRange.aspectMask = aspectOverride;
    }
    info.subresourceRange.baseMipLevel = desc.mipSlice;
    info.subresourceRange.levelCount = levels;
    info.subresourceRange.baseArrayLayer = desc.arrayIndex;
    info.subresourceRange.layerCount = layers;
    VkResult res = vkCreateImageView(texture->device->vk, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateImageView", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanTextureView::~VulkanTextureView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyImageView(texture->device->vk, vk, nullptr);
    }
}

// Samplers.

namespace {

// The sampler conversions here turn an unlisted value into the matching MAX_ENUM, which is not a
// value Vulkan accepts, so callers must pass only the listed ones.
VkFilter toVkFilter(RenderFilter filter) {
    switch (filter) {
        case RenderFilter::NEAREST: return VK_FILTER_NEAREST;
        case RenderFilter::LINEAR: return VK_FILTER_LINEAR;
        default: return VK_FILTER_MAX_ENUM;
    }
}

VkSamplerMipmapMode toVkMipmapMode(RenderMipmapMode mode) {
    switch (mode) {
        case RenderMipmapMode::NEAREST: return VK_SAMPLER_MIPMAP_MODE_NEAREST;
        case RenderMipmapMode::LINEAR: return VK_SAMPLER_MIPMAP_MODE_LINEAR;
        default: return VK_SAMPLER_MIPMAP_MODE_MAX_ENUM;
    }
}

VkSamplerAddressMode toVkAddressMode(RenderTextureAddressMode mode) {
    switch (mode) {
        case RenderTextureAddressMode::WRAP: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
        case RenderTextureAddressMode::MIRROR: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
        case RenderTextureAddressMode::CLAMP: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        case RenderTextureAddressMode::BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
        // Vulkan offers this mode only when the mirror-clamp-to-edge feature or extension is
        // enabled on the device.
        case RenderTextureAddressMode::MIRROR_ONCE: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
        default: return VK_SAMPLER_ADDRESS_MODE_MAX_ENUM;
    }
}

// Only the floating-point border colours are produced; integer textures would need the INT
// variants.
VkBorderColor toVkBorderColor(RenderBorderColor color) {
    switch (color) {
        case RenderBorderColor::TRANSPARENT_BLACK: return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
        case RenderBorderColor::OPAQUE_BLACK: return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
        case RenderBorderColor::OPAQUE_WHITE: return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
        default: return VK_BORDER_COLOR_MAX_ENUM;
    }
}

}  // namespace

VulkanSampler::VulkanSampler(VulkanDevice* owner, const RenderSamplerDesc& desc) : device(owner) {
    auto info = vkStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    info.magFilter = toVkFilter(desc.magFilter);
    info.minFilter = toVkFilter(desc.minFilter);
    info.mipmapMode = toVkMipmapMode(desc.mipmapMode);
    info.addressModeU = toVkAddressMode(desc.addressU);
    info.addressModeV = toVkAddressMode(desc.addressV);
    info.addressModeW = toVkAddressMode(desc.addressW);
    info.mipLodBias = desc.mipLODBias;
    info.anisotropyEnable = desc.anisotropyEnabled;
    // Vulkan ignores this value when anisotropy is disabled; otherwise it must lie between 1 and
    // the device limit.
    info.maxAnisotropy = static_cast<float>(desc.maxAnisotropy);
    info.compareEnable = desc.comparisonEnabled;
    // Converted even when comparison is off, in which case Vulkan ignores it.
    info.compareOp = toVkCompareOp(desc.comparisonFunc);
    info.minLod = desc.minLOD;
    info.maxLod = desc.maxLOD;
    // Matters only when at least one address mode is BORDER.
    info.borderColor = toVkBorderColor(desc.borderColor);
    info.unnormalizedCoordinates = VK_FALSE;
    VkResult res = vkCreateSampler(device->vk, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateSampler", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanSampler::~VulkanSampler() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySampler(device->vk, vk, nullptr);
    }
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<VulkanSampler>(this, desc);
}

// Shaders.

VulkanShader::VulkanShader(VulkanDevice* owner, const void* data, uint64_t size, const char* name,
                           RenderShaderFormat shaderFormat)
    : entryPointName(name != nullptr ? name : ""), device(owner), format(shaderFormat) {
    auto info = vkStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // The size is in bytes and must be a multiple of four, and data must be aligned for uint32_t,
    // because Vulkan reads SPIR-V as 32-bit words. The format argument is stored but not checked
    // here.
    info.codeSize = size;
    info.pCode = static_cast<const uint32_t*>(data);
    VkResult res = vkCreateShaderModule(device->vk, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateShaderModule", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanShader::~VulkanShader() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyShaderModule(device->vk, vk, nullptr);
    }
}

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                         RenderShaderFormat format) {
    return std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
}

// Pools.

VulkanPool::VulkanPool(VulkanDevice* owner, const RenderPoolDesc& desc) : device(owner) {
    VmaAllocationCreateInfo allocInfo;
    switch (desc.heapType) {
        case RenderHeapType::DEFAULT: allocInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
        case RenderHeapType::UPLOAD: allocInfo.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT; break;
        case RenderHeapType::READBACK: allocInfo.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT; break;
        default: break;
    }
    // The host-access flags only steer an AUTO usage; a pool that the processor writes or reads
    // must still live in memory it can map.
    if (desc.heapType == RenderHeapType::UPLOAD || desc.heapType == RenderHeapType::READBACK) {
        allocInfo.requiredFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    }
    uint32_t typeIndex = 0;
    // The all-ones mask rules out no memory type, so the heap flags alone decide. The type is
    // picked once and shared by everything allocated from the pool, before any buffer or image is
    // known.
    VkResult res = vmaFindMemoryTypeIndex(device->allocator, 0xFFFFFFFFu, &allocInfo, &typeIndex);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vmaFindMemoryTypeIndex", res);
        return;
    }
    VmaPoolCreateInfo poolInfo;
    poolInfo.memoryTypeIndex = typeIndex;
    // The linear algorithm places allocations one after another, which suits stack, ring or
    // free-all-at-once use; space freed in the middle is not reused straight away.
    poolInfo.flags = desc.useLinearAlgorithm ? VMA_POOL_CREATE_LINEAR_ALGORITHM_BIT : 0;
    // Zero lets VMA choose the block size.
    poolInfo.blockSize = 0;
    poolInfo.minBlockCount = desc.minBlockCount;
    // VMA treats a maximum of zero as no limit.
    poolInfo.maxBlockCount = desc.maxBlockCount;
    res = vmaCreatePool(device->allocator, &poolInfo, &vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vmaCreatePool", res);
        // VMA reads a null pool handle as its default pools, so resources created from this object
        // afterwards are still allocated, just outside a custom pool.
        vk = nullptr;
    }
}

// VMA requires a pool to be empty when destroyed, so buffers and textures created from it must be
// released first.
VulkanPool::~VulkanPool() {
    if (vk != nullptr) {
        vmaDestroyPool(device->allocator, vk);
    }
}

std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(device, this, desc);
}

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(device, this, desc);
}

std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc& desc) {
    return std::make_unique<VulkanPool>(this, desc);
}

// Query pools.

VulkanQueryPool::VulkanQueryPool(VulkanDevice* owner, uint32_t queryCount) : device(owner) {
    auto info = vkStruct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = queryCount;
    VkResult res = vkCreateQueryPool(device->vk, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateQueryPool", res);
        vk = VK_NULL_HANDLE;
        return;
    }
    // Sized only after the pool exists. If creation failed the list stays empty, and
    // queryResults() uses that to return without touching the null handle.
    results.assign(queryCount, 0);
}

// No null check is needed, as Vulkan ignores a null handle in destroy calls.
VulkanQueryPool::~VulkanQueryPool() { vkDestroyQueryPool(device->vk, vk, nullptr); }

// Scales ticks to nanoseconds in place, using 16.16 fixed point. A period of 52.5 gives a factor
// of 52.5 * 65536 = 3440640, so 1000 ticks become 3440640000 >> 16 = 52500. Calling it twice on
// the same values would scale them twice.
void convertTimestampsToNanoseconds(uint64_t* values, size_t count, float timestampPeriod) {
    // The fraction is cut to steps of 1/65536 nanosecond per tick; anything finer in the period is
    // dropped.
    const uint64_t factor = static_cast<uint64_t>(static_cast<double>(timestampPeriod) * 65536.0);
    for (size_t i = 0; i < count; i++) {
        // The product needs 128 bits: even with a period of 1, a tick count of 2^48 times 65536 no
        // longer fits in 64. Integer arithmetic also keeps the low bits that a double would lose
        // above 2^53.
        const unsigned __int128 product = static_cast<unsigned __int128>(values[i]) * factor;
        values[i] = static_cast<uint64_t>(product >> 16);
    }
}

// Reads all queries from index 0 as tightly packed 64-bit values. Each call overwrites the earlier
// nanoseconds with raw ticks before converting, so a value is never scaled twice.
void VulkanQueryPool::queryResults() {
    if (results.empty()) {
        return;
    }
    const uint32_t count = static_cast<uint32_t>(results.size());
    VkResult res = vkGetQueryPoolResults(device->vk, vk, 0, count, count * sizeof(uint64_t), results.data(),
                                         sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
    // No wait flag is passed, so the call returns VK_NOT_READY if any query is still unavailable.
    // That takes this path too and skips the conversion. Call this once the GPU has finished
    // writing the timestamps; results are in nanoseconds only after a successful read.
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkGetQueryPoolResults", res);
        return;
    }
    convertTimestampsToNanoseconds(results.data(), results.size(),
                                   device->physicalDeviceProperties.limits.timestampPeriod);
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t queryCount) {
    return std::make_unique<VulkanQueryPool>(this, queryCount);
}

}  // namespace glimra
