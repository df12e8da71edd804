// Pure conversions from the interface's vocabulary into the native APIs' values. None of them
// fails or prints. Direct3D 12 / DXGI values are returned as plain integers so that the tables
// are available (and testable) on every platform; the Vulkan values use the Vulkan types.
#pragma once

#include <cstdint>

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

#include "render/rhi/render_descs.h"
#include "render/rhi/render_types.h"

namespace glimra {

// DXGI_FORMAT value; anything outside 0..74 gives 0xFFFFFFFF (-1).
uint32_t toDXGIFormat(RenderFormat format);
VkFormat toVkFormat(RenderFormat format);

uint32_t toD3D12Blend(RenderBlend blend);  // D3D12_BLEND
VkBlendFactor toVkBlendFactor(RenderBlend blend);

// Serves RenderComparisonFunction (D3D12_COMPARISON_FUNC) and RenderStencilOp (D3D12_STENCIL_OP).
uint32_t toD3D12ComparisonFunction(uint32_t value);
VkCompareOp toVkCompareOp(RenderComparisonFunction function);

uint32_t toD3D12DescriptorRangeType(RenderDescriptorRangeType type);  // D3D12_DESCRIPTOR_RANGE_TYPE
VkDescriptorType toVkDescriptorType(RenderDescriptorRangeType type);

VkImageLayout toVkImageLayout(RenderTextureLayout layout);
VkComponentSwizzle toVkComponentSwizzle(RenderSwizzle swizzle);
RenderDeviceType toRenderDeviceType(VkPhysicalDeviceType type);

// The Direct3D 12 texture copy location, with the native enumerations as plain integers and the
// native resource as an opaque pointer (the backend's ID3D12Resource*).
struct D3D12CopyLocationRecord {
    void* resource = nullptr;
    uint32_t type = 0;  // 0 SUBRESOURCE_INDEX, 1 PLACED_FOOTPRINT
    uint32_t subresourceIndex = 0;
    struct {
        uint64_t offset = 0;
        uint32_t format = 0;  // DXGI_FORMAT
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t depth = 0;
        uint32_t rowPitch = 0;
    } placedFootprint;
};

// Builds the copy location from the interface's record. textureMipLevels is the mip level
// count of the location's texture (SUBRESOURCE); the resources are supplied by the caller.
void toD3D12CopyLocation(D3D12CopyLocationRecord& out, const RenderTextureCopyLocation& location,
                         void* textureResource, uint32_t textureMipLevels, void* bufferResource);

}  // namespace glimra
