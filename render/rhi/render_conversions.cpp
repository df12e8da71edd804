// Format tables and the small conversions of the interface's values into native values.
#include "render/rhi/render_conversions.h"

#include <cstddef>

namespace glimra {
namespace {

// Translates the interface's enum values into native numbers, by range-checked table lookup, by
// arithmetic where the numbering lines up, or by a switch. Table rows are found by position alone,
// so their order must follow the enums. Input outside the known range yields a fallback that
// differs between the converters, so a caller can't test for one common error value. The block
// size functions also feed the footprint arithmetic of toD3D12CopyLocation.
struct FormatRow {
    uint32_t dxgi;
    // Vulkan has no typeless formats, so a typeless row repeats the value of a typed relative:
    // R32G32B32A32_TYPELESS and R32G32B32A32_FLOAT both give 109.
    uint32_t vk;
    // For the BC formats this is the size of a whole 4x4 block, so it must be multiplied by a
    // number of blocks, not of pixels.
    uint32_t blockBytes;
};

// Indexed by RenderFormat (0..74): DXGI_FORMAT, VkFormat, bytes per pixel or per 4x4 block.
constexpr FormatRow kFormatTable[kRenderFormatCount] = {
    {0, 0, 1},        // UNKNOWN
    {1, 109, 16},     // R32G32B32A32_TYPELESS
    {2, 109, 16},     // R32G32B32A32_FLOAT
    {3, 107, 16},     // R32G32B32A32_UINT
    {4, 108, 16},     // R32G32B32A32_SINT
    {5, 106, 12},     // R32G32B32_TYPELESS
    {6, 106, 12},     // R32G32B32_FLOAT
    {7, 104, 12},     // R32G32B32_UINT
    {8, 105, 12},     // R32G32B32_SINT
    {9, 97, 8},       // R16G16B16A16_TYPELESS
    {10, 97, 8},      // R16G16B16A16_FLOAT
    {11, 91, 8},      // R16G16B16A16_UNORM
    {12, 95, 8},      // R16G16B16A16_UINT
    {13, 92, 8},      // R16G16B16A16_SNORM
    {14, 96, 8},      // R16G16B16A16_SINT
    {15, 103, 8},     // R32G32_TYPELESS
    {16, 103, 8},     // R32G32_FLOAT
    {17, 101, 8},     // R32G32_UINT
    {18, 102, 8},     // R32G32_SINT
    {27, 37, 4},      // R8G8B8A8_TYPELESS
    {28, 37, 4},      // R8G8B8A8_UNORM
    {30, 41, 4},      // R8G8B8A8_UINT
    {31, 38, 4},      // R8G8B8A8_SNORM
    {32, 42, 4},      // R8G8B8A8_SINT
    {87, 44, 4},      // B8G8R8A8_UNORM
    {33, 83, 4},      // R16G16_TYPELESS
    {34, 83, 4},      // R16G16_FLOAT
    {35, 77, 4},      // R16G16_UNORM
    {36, 81, 4},      // R16G16_UINT
    {37, 78, 4},      // R16G16_SNORM
    {38, 82, 4},      // R16G16_SINT
    {39, 100, 4},     // R32_TYPELESS
    {40, 126, 4},     // D32_FLOAT
    {19, 130, 8},     // D32_FLOAT_S8_UINT
    {41, 100, 4},     // R32_FLOAT
    {42, 98, 4},      // R32_UINT
    {43, 99, 4},      // R32_SINT
    {48, 16, 2},      // R8G8_TYPELESS
    {49, 16, 2},      // R8G8_UNORM
    {50, 20, 2},      // R8G8_UINT
    {51, 17, 2},      // R8G8_SNORM
    {52, 21, 2},      // R8G8_SINT
    {53, 76, 2},      // R16_TYPELESS
    {54, 76, 2},      // R16_FLOAT
    {55, 124, 2},     // D16_UNORM
    {56, 70, 2},      // R16_UNORM
    {57, 74, 2},      // R16_UINT
    {58, 71, 2},      // R16_SNORM
    {59, 75, 2},      // R16_SINT
    {60, 9, 1},       // R8_TYPELESS
    {61, 9, 1},       // R8_UNORM
    {62, 13, 1},      // R8_UINT
    {63, 10, 1},      // R8_SNORM
    {64, 14, 1},      // R8_SINT
    {70, 133, 8},     // BC1_TYPELESS
    {71, 133, 8},     // BC1_UNORM
    {72, 134, 8},     // BC1_UNORM_SRGB
    {73, 135, 16},    // BC2_TYPELESS
    {74, 135, 16},    // BC2_UNORM
    {75, 136, 16},    // BC2_UNORM_SRGB
    {76, 137, 16},    // BC3_TYPELESS
    {77, 137, 16},    // BC3_UNORM
    {78, 138, 16},    // BC3_UNORM_SRGB
    {79, 139, 8},     // BC4_TYPELESS
    {80, 139, 8},     // BC4_UNORM
    {81, 140, 8},     // BC4_SNORM
    {82, 141, 16},    // BC5_TYPELESS
    {83, 141, 16},    // BC5_UNORM
    {84, 142, 16},    // BC5_SNORM
    {94, 143, 16},    // BC6H_TYPELESS
    {95, 143, 16},    // BC6H_UF16
    {96, 144, 16},    // BC6H_SF16
    {97, 145, 16},    // BC7_TYPELESS
    {98, 145, 16},    // BC7_UNORM
    {99, 146, 16},    // BC7_UNORM_SRGB
};

// The two APIs number blend factors differently, so neither column can be computed from the other.
// Input 5 gives 5 for Direct3D and 6 for Vulkan, and input 12 gives 14 and 10.
struct BlendRow {
    uint32_t d3d12;
    uint32_t vk;
};

// Indexed by RenderBlend - 1.
constexpr BlendRow kBlendTable[17] = {
    {1, 0},   {2, 1},   {3, 2},   {4, 3},   {5, 6},   {6, 7},   {7, 8},   {8, 9},   {9, 4},
    {10, 5},  {11, 14}, {14, 10}, {15, 11}, {16, 15}, {17, 16}, {18, 17}, {19, 18},
};

// The mapping is many to one and can't be reversed. Direct3D 12 has four range types, so 0 serves
// inputs 2, 4, 7, 9 and 11, while Vulkan's 7 serves inputs 7 to 10.
struct RangeRow {
    uint32_t d3d12;
    uint32_t vk;
};

// Indexed by RenderDescriptorRangeType - 1.
constexpr RangeRow kRangeTable[11] = {
    {2, 6}, {0, 4}, {1, 5}, {0, 2}, {1, 3}, {3, 0}, {0, 7}, {1, 7}, {0, 7}, {1, 7}, {0, 1000150000},
};

}  // namespace

uint32_t RenderFormatBlockBytes(RenderFormat format) {
    const uint32_t v = static_cast<uint32_t>(format);
    // The fallback is 1 rather than 0, so size calculations with an unknown format don't collapse
    // to nothing.
    return v < kRenderFormatCount ? kFormatTable[v].blockBytes : 1;
}

uint32_t RenderFormatBlockWidth(RenderFormat format) {
    const uint32_t v = static_cast<uint32_t>(format);
    // The test relies on the block-compressed formats being contiguous in the enum. A new one
    // placed outside these two ends would be treated as having one pixel per block. The result is
    // the block's side, used for widths and heights alike.
    return (v >= static_cast<uint32_t>(RenderFormat::BC1_TYPELESS) &&
            v <= static_cast<uint32_t>(RenderFormat::BC7_UNORM_SRGB))
               ? 4
               : 1;
}

bool RenderFormatIsDepth(RenderFormat format) {
    // Typeless formats don't count as depth, so R32_TYPELESS gives false.
    return format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT ||
           format == RenderFormat::D16_UNORM;
}

uint32_t toDXGIFormat(RenderFormat format) {
    const uint32_t v = static_cast<uint32_t>(format);
    return v < kRenderFormatCount ? kFormatTable[v].dxgi : 0xFFFFFFFFu;
}

VkFormat toVkFormat(RenderFormat format) {
    const uint32_t v = static_cast<uint32_t>(format);
    // UNKNOWN maps to VK_FORMAT_UNDEFINED as well, so the result doesn't tell it from an
    // out-of-range value.
    return v < kRenderFormatCount ? static_cast<VkFormat>(kFormatTable[v].vk) : VK_FORMAT_UNDEFINED;
}

uint32_t toD3D12Blend(RenderBlend blend) {
    const uint32_t v = static_cast<uint32_t>(blend);
    // Rows start at input 1, hence the subtraction. Input 0 and values above 17 give 1, which is
    // also the proper result for input 1.
    return (v >= 1 && v <= 17) ? kBlendTable[v - 1].d3d12 : 1;
}

VkBlendFactor toVkBlendFactor(RenderBlend blend) {
    const uint32_t v = static_cast<uint32_t>(blend);
    // Unlike the Direct3D version, the fallback here is no real blend factor and can be recognized
    // by the caller.
    return (v >= 1 && v <= 17) ? static_cast<VkBlendFactor>(kBlendTable[v - 1].vk) : VK_BLEND_FACTOR_MAX_ENUM;
}

// Values 2 to 8 pass through because the numbering already agrees with Direct3D. The rest become
// 1, which means never as a comparison and keep as a stencil operation.
uint32_t toD3D12ComparisonFunction(uint32_t value) { return (value >= 2 && value <= 8) ? value : 1; }

VkCompareOp toVkCompareOp(RenderComparisonFunction function) {
    const uint32_t v = static_cast<uint32_t>(function);
    // Vulkan uses the same order but counts from 0, so input 1 becomes 0 and input 8 becomes 7.
    return (v >= 1 && v <= 8) ? static_cast<VkCompareOp>(v - 1) : VK_COMPARE_OP_MAX_ENUM;
}

uint32_t toD3D12DescriptorRangeType(RenderDescriptorRangeType type) {
    const uint32_t v = static_cast<uint32_t>(type);
    // The fallback 0 is also a regular result of this table, so it doesn't reveal an unknown type.
    return (v >= 1 && v <= 11) ? kRangeTable[v - 1].d3d12 : 0;
}

VkDescriptorType toVkDescriptorType(RenderDescriptorRangeType type) {
    const uint32_t v = static_cast<uint32_t>(type);
    return (v >= 1 && v <= 11) ? static_cast<VkDescriptorType>(kRangeTable[v - 1].vk) : VK_DESCRIPTOR_TYPE_MAX_ENUM;
}

VkImageLayout toVkImageLayout(RenderTextureLayout layout) {
    switch (layout) {
        case RenderTextureLayout::GENERAL: return VK_IMAGE_LAYOUT_GENERAL;
        case RenderTextureLayout::SHADER_READ: return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        case RenderTextureLayout::COLOR_WRITE: return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        case RenderTextureLayout::DEPTH_WRITE: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        case RenderTextureLayout::DEPTH_READ: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
        // Vulkan has no separate layouts for resolves; they use the transfer layouts, so copies
        // and resolves share a result.
        case RenderTextureLayout::COPY_SOURCE:
        case RenderTextureLayout::RESOLVE_SOURCE: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        case RenderTextureLayout::COPY_DEST:
        case RenderTextureLayout::RESOLVE_DEST: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        case RenderTextureLayout::PRESENT: return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        // An undefined layout lets Vulkan discard the image's contents when it is the old layout
        // of a transition.
        default: return VK_IMAGE_LAYOUT_UNDEFINED;
    }
}

VkComponentSwizzle toVkComponentSwizzle(RenderSwizzle swizzle) {
    const uint32_t v = static_cast<uint32_t>(swizzle);
    // Inputs 1 to 6 have Vulkan's own numbering and are only cast. Anything else leaves the
    // channel unchanged.
    return (v >= 1 && v <= 6) ? static_cast<VkComponentSwizzle>(v) : VK_COMPONENT_SWIZZLE_IDENTITY;
}

RenderDeviceType toRenderDeviceType(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return RenderDeviceType::INTEGRATED;
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return RenderDeviceType::DISCRETE;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return RenderDeviceType::VIRTUAL;
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return RenderDeviceType::CPU;
        default: return RenderDeviceType::UNKNOWN;
    }
}

// Writes only the fields of the chosen kind, and nothing at all for other types. A record used
// before therefore keeps old values in the rest, so pass a fresh one.
void toD3D12CopyLocation(D3D12CopyLocationRecord& out, const RenderTextureCopyLocation& location,
                         void* textureResource, uint32_t textureMipLevels, void* bufferResource) {
    if (location.type == RenderTextureCopyType::SUBRESOURCE) {
        out.resource = textureResource;
        out.type = 0;
        // Direct3D 12 numbers all mip levels of one array layer before the next layer. With 5
        // levels, layer 2 and level 1 give 2 * 5 + 1 = 11.
        out.subresourceIndex = location.subresource.arrayIndex * textureMipLevels + location.subresource.mipLevel;
    } else if (location.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        const auto& fp = location.placedFootprint;
        const uint32_t b = RenderFormatBlockWidth(fp.format);
        out.resource = bufferResource;
        out.type = 1;
        out.placedFootprint.offset = fp.offset;
        out.placedFootprint.format = toDXGIFormat(fp.format);
        // Footprints of block-compressed formats must cover whole blocks, so a width of 10 becomes
        // 12. With a block width of 1 the value is unchanged.
        out.placedFootprint.width = (fp.width + b - 1) / b * b;
        out.placedFootprint.height = (fp.height + b - 1) / b * b;
        out.placedFootprint.depth = fp.depth;
        // Turns a row width in pixels into bytes: 10 pixels of BC1 are 3 blocks, so 24 bytes. No
        // padding is added, so rowWidth must already lead to the 256-byte multiple Direct3D 12
        // requires.
        out.placedFootprint.rowPitch = (fp.rowWidth + b - 1) / b * RenderFormatBlockBytes(fp.format);
    }
}

}  // namespace glimra
