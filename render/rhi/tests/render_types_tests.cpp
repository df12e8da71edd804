// The vocabulary tables: formats, blend factors, comparison functions, descriptor types,
// layouts, swizzles, device types, placed footprints and the records' defaults.
#include <gtest/gtest.h>

#include "render/rhi/render_conversions.h"
#include "render/rhi/render_interface.h"

namespace glimra {
namespace {

// Pins the conversion functions and record defaults to literal expected values, with no device
// involved. Rows of this struct tie one format to its DXGI number, its Vulkan format and its bytes
// per block, and a loop sends each row through the three lookups. Other tests probe values outside
// the enums, where the Direct3D and Vulkan conversions fall back differently, and the arithmetic
// for block-compressed copies. A new or moved enum value has to be matched in the lookup tables as
// well as here.
struct FormatCase {
    RenderFormat format;
    uint32_t dxgi;
    VkFormat vk;
    uint32_t blockBytes;
};

TEST(RenderFormatTable, ConvertsEveryKindOfFormat) {
    // Typeless formats map to a concrete Vulkan format, as Vulkan has no typeless ones: the 32-bit
    // family becomes SFLOAT and the 8-bit one UNORM. For BC formats the last column counts bytes
    // per 4x4 block, for the others bytes per texel. UNKNOWN reports 1 and not 0.
    const FormatCase cases[] = {
        {RenderFormat::UNKNOWN, 0, VK_FORMAT_UNDEFINED, 1},
        {RenderFormat::R32G32B32A32_TYPELESS, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 16},
        {RenderFormat::R32G32B32_UINT, 7, VK_FORMAT_R32G32B32_UINT, 12},
        {RenderFormat::R16G16B16A16_UNORM, 11, VK_FORMAT_R16G16B16A16_UNORM, 8},
        {RenderFormat::R32G32_UINT, 17, VK_FORMAT_R32G32_UINT, 8},
        {RenderFormat::R32G32_SINT, 18, VK_FORMAT_R32G32_SINT, 8},
        {RenderFormat::R8G8B8A8_TYPELESS, 27, VK_FORMAT_R8G8B8A8_UNORM, 4},
        {RenderFormat::R8G8B8A8_UNORM, 28, VK_FORMAT_R8G8B8A8_UNORM, 4},
        {RenderFormat::R8G8B8A8_SINT, 32, VK_FORMAT_R8G8B8A8_SINT, 4},
        {RenderFormat::B8G8R8A8_UNORM, 87, VK_FORMAT_B8G8R8A8_UNORM, 4},
        {RenderFormat::R16G16_SNORM, 37, VK_FORMAT_R16G16_SNORM, 4},
        {RenderFormat::D32_FLOAT, 40, VK_FORMAT_D32_SFLOAT, 4},
        {RenderFormat::D32_FLOAT_S8_UINT, 19, VK_FORMAT_D32_SFLOAT_S8_UINT, 8},
        {RenderFormat::R32_UINT, 42, VK_FORMAT_R32_UINT, 4},
        {RenderFormat::R8G8_SNORM, 51, VK_FORMAT_R8G8_SNORM, 2},
        {RenderFormat::D16_UNORM, 55, VK_FORMAT_D16_UNORM, 2},
        {RenderFormat::R16_UINT, 57, VK_FORMAT_R16_UINT, 2},
        {RenderFormat::R8_UINT, 62, VK_FORMAT_R8_UINT, 1},
        {RenderFormat::R8_SINT, 64, VK_FORMAT_R8_SINT, 1},
        {RenderFormat::BC1_UNORM_SRGB, 72, VK_FORMAT_BC1_RGBA_SRGB_BLOCK, 8},
        {RenderFormat::BC4_SNORM, 81, VK_FORMAT_BC4_SNORM_BLOCK, 8},
        {RenderFormat::BC6H_SF16, 96, VK_FORMAT_BC6H_SFLOAT_BLOCK, 16},
        {RenderFormat::BC7_UNORM_SRGB, 99, VK_FORMAT_BC7_SRGB_BLOCK, 16},
    };
    for (const FormatCase& c : cases) {
        // Adds the format's numeric value to a failure message, which would otherwise not say
        // which row broke.
        SCOPED_TRACE(static_cast<uint32_t>(c.format));
        EXPECT_EQ(toDXGIFormat(c.format), c.dxgi);
        EXPECT_EQ(toVkFormat(c.format), c.vk);
        EXPECT_EQ(RenderFormatBlockBytes(c.format), c.blockBytes);
    }
}

TEST(RenderFormatTable, ValuesPastTheEndFallBack) {
    // The value right after the last block-compressed format, 74. The DXGI fallback is all ones
    // because 0 is already the answer for UNKNOWN, so callers can tell the two apart; the Vulkan
    // fallback is the same value UNKNOWN gives.
    const auto past = static_cast<RenderFormat>(75);
    EXPECT_EQ(toDXGIFormat(past), 0xFFFFFFFFu);
    EXPECT_EQ(toVkFormat(past), VK_FORMAT_UNDEFINED);
    EXPECT_EQ(RenderFormatBlockBytes(past), 1u);
}

TEST(RenderFormatTable, BlockCompressedFamiliesShareTheirBlockSize) {
    // The block-compressed formats must stay contiguous from 54 to 74: 21 values, in seven
    // families of three.
    for (uint32_t v = 54; v <= 74; v++) {
        const auto format = static_cast<RenderFormat>(v);
        // BC1 (54 to 56) and BC4 (63 to 65) pack a 4x4 block into 8 bytes and the other families
        // use 16. For example, 57 falls outside both spans and must report 16.
        const bool eightBytes = (v >= 54 && v <= 56) || (v >= 63 && v <= 65);
        EXPECT_EQ(RenderFormatBlockBytes(format), eightBytes ? 8u : 16u) << v;
        EXPECT_EQ(RenderFormatBlockWidth(format), 4u) << v;
    }
    EXPECT_EQ(RenderFormatBlockWidth(RenderFormat::R8_SINT), 1u);
}

TEST(RenderFormatTable, OnlyOneFormatIsBgra) {
    // Counting matters because the checks inside the loop run on a match alone; without the final
    // count, a table with no BGRA entry would pass.
    uint32_t count = 0;
    for (uint32_t v = 0; v < kRenderFormatCount; v++) {
        const VkFormat vk = toVkFormat(static_cast<RenderFormat>(v));
        if (vk == VK_FORMAT_B8G8R8A8_UNORM) {
            count++;
            EXPECT_EQ(v, 24u);
            EXPECT_EQ(toDXGIFormat(static_cast<RenderFormat>(v)), 87u);
        }
    }
    EXPECT_EQ(count, 1u);
}

TEST(RenderConversions, BlendFactors) {
    // Direct3D 12 numbers its blend factors from 1, so ZERO is 1 and 0 is not a valid factor
    // there.
    EXPECT_EQ(toD3D12Blend(RenderBlend::ZERO), 1u);
    EXPECT_EQ(toVkBlendFactor(RenderBlend::ZERO), VK_BLEND_FACTOR_ZERO);
    EXPECT_EQ(toVkBlendFactor(RenderBlend::SRC_ALPHA), VK_BLEND_FACTOR_SRC_ALPHA);
    EXPECT_EQ(toVkBlendFactor(RenderBlend::DEST_COLOR), VK_BLEND_FACTOR_DST_COLOR);
    EXPECT_EQ(toD3D12Blend(RenderBlend::BLEND_FACTOR), 14u);
    EXPECT_EQ(toVkBlendFactor(RenderBlend::BLEND_FACTOR), VK_BLEND_FACTOR_CONSTANT_COLOR);
    EXPECT_EQ(toVkBlendFactor(RenderBlend::SRC_ALPHA_SAT), VK_BLEND_FACTOR_SRC_ALPHA_SATURATE);
    EXPECT_EQ(toD3D12Blend(RenderBlend::INV_SRC1_ALPHA), 19u);
    EXPECT_EQ(toVkBlendFactor(RenderBlend::INV_SRC1_ALPHA), VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA);
    // Out-of-range input differs by API: Direct3D gets 1, the valid ZERO factor, while Vulkan gets
    // MAX_ENUM. Vulkan's own ZERO factor has the value 0, so 0 could not mark an error there.
    EXPECT_EQ(toD3D12Blend(static_cast<RenderBlend>(18)), 1u);
    EXPECT_EQ(toVkBlendFactor(static_cast<RenderBlend>(0)), VK_BLEND_FACTOR_MAX_ENUM);
}

TEST(RenderConversions, ComparisonFunctions) {
    // This function takes a plain number. Values 1 to 8 match Direct3D's own numbering and, as 5
    // and 8 show, pass through unchanged; 0 and 9 lie outside it and become 1, which is NEVER.
    EXPECT_EQ(toD3D12ComparisonFunction(0), 1u);
    EXPECT_EQ(toD3D12ComparisonFunction(1), 1u);
    EXPECT_EQ(toD3D12ComparisonFunction(5), 5u);
    EXPECT_EQ(toD3D12ComparisonFunction(8), 8u);
    EXPECT_EQ(toD3D12ComparisonFunction(9), 1u);
    EXPECT_EQ(toVkCompareOp(RenderComparisonFunction::NEVER), VK_COMPARE_OP_NEVER);
    EXPECT_EQ(toVkCompareOp(RenderComparisonFunction::LESS_EQUAL), VK_COMPARE_OP_LESS_OR_EQUAL);
    EXPECT_EQ(toVkCompareOp(RenderComparisonFunction::ALWAYS), VK_COMPARE_OP_ALWAYS);
    // Vulkan's NEVER is 0, so an unknown function needs a value outside the valid operations and
    // does not silently become NEVER as on the Direct3D side.
    EXPECT_EQ(toVkCompareOp(RenderComparisonFunction::UNKNOWN), VK_COMPARE_OP_MAX_ENUM);
}

TEST(RenderConversions, DescriptorRangeTypes) {
    using T = RenderDescriptorRangeType;
    // The Direct3D column holds range classes: 0 for shader resources, 1 for unordered access, 2
    // for constant buffers, 3 for samplers. Read-only and read-write structured data share one
    // Vulkan type, so that distinction survives in the Direct3D column alone. UNKNOWN yields 0
    // there, the same as a shader resource; only the Vulkan result reveals it.
    const struct {
        T type;
        uint32_t d3d12;
        VkDescriptorType vk;
    } cases[] = {
        {T::CONSTANT_BUFFER, 2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
        {T::FORMATTED_BUFFER, 0, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER},
        {T::READ_WRITE_FORMATTED_BUFFER, 1, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER},
        {T::TEXTURE, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
        {T::READ_WRITE_TEXTURE, 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
        {T::SAMPLER, 3, VK_DESCRIPTOR_TYPE_SAMPLER},
        {T::STRUCTURED_BUFFER, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {T::READ_WRITE_BYTE_ADDRESS_BUFFER, 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {T::ACCELERATION_STRUCTURE, 0, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR},
        {T::UNKNOWN, 0, VK_DESCRIPTOR_TYPE_MAX_ENUM},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toD3D12DescriptorRangeType(c.type), c.d3d12) << static_cast<uint32_t>(c.type);
        EXPECT_EQ(toVkDescriptorType(c.type), c.vk) << static_cast<uint32_t>(c.type);
    }
}

TEST(RenderConversions, LayoutsSwizzlesAndDeviceTypes) {
    // Vulkan has no layouts of its own for resolves, which use the transfer layouts, so the
    // resolve states collapse onto the copy states.
    EXPECT_EQ(toVkImageLayout(RenderTextureLayout::RESOLVE_SOURCE), toVkImageLayout(RenderTextureLayout::COPY_SOURCE));
    EXPECT_EQ(toVkImageLayout(RenderTextureLayout::RESOLVE_DEST), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(toVkImageLayout(RenderTextureLayout::PRESENT), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    EXPECT_EQ(toVkImageLayout(RenderTextureLayout::DEPTH_READ), VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    // An unknown layout becomes UNDEFINED. Used as the old layout of a transition, that lets the
    // driver discard the image contents.
    EXPECT_EQ(toVkImageLayout(static_cast<RenderTextureLayout>(11)), VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(toVkComponentSwizzle(RenderSwizzle::IDENTITY), VK_COMPONENT_SWIZZLE_IDENTITY);
    EXPECT_EQ(toVkComponentSwizzle(RenderSwizzle::ONE), VK_COMPONENT_SWIZZLE_ONE);
    EXPECT_EQ(toVkComponentSwizzle(RenderSwizzle::A), VK_COMPONENT_SWIZZLE_A);
    // An unknown swizzle falls back to IDENTITY, which leaves the channel as it is.
    EXPECT_EQ(toVkComponentSwizzle(static_cast<RenderSwizzle>(7)), VK_COMPONENT_SWIZZLE_IDENTITY);
    EXPECT_EQ(toRenderDeviceType(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), RenderDeviceType::DISCRETE);
    EXPECT_EQ(toRenderDeviceType(VK_PHYSICAL_DEVICE_TYPE_CPU), RenderDeviceType::CPU);
    EXPECT_EQ(toRenderDeviceType(VK_PHYSICAL_DEVICE_TYPE_OTHER), RenderDeviceType::UNKNOWN);
}

TEST(RenderConversions, PlacedFootprintRoundsToBlocks) {
    D3D12CopyLocationRecord out;
    // A plain int is enough as the native resource, because the checks only compare the address
    // that was passed through.
    int buffer = 0;
    toD3D12CopyLocation(out,
                        RenderTextureCopyLocation::PlacedFootprint(nullptr, RenderFormat::BC1_UNORM, 10, 6, 1, 10, 512),
                        nullptr, 1, &buffer);
    EXPECT_EQ(out.type, 1u);
    EXPECT_EQ(out.resource, &buffer);
    // BC1 works in 4x4 blocks of 8 bytes. A 10x6 area needs 3 by 2 blocks, so it rounds up to
    // 12x8, and a row of 3 blocks takes 24 bytes.
    EXPECT_EQ(out.placedFootprint.width, 12u);
    EXPECT_EQ(out.placedFootprint.height, 8u);
    EXPECT_EQ(out.placedFootprint.rowPitch, 24u);
    EXPECT_EQ(out.placedFootprint.offset, 512u);
    EXPECT_EQ(out.placedFootprint.format, 71u);

    int texture = 0;
    // The same record is filled again, so type has to change from 1 (placed footprint) to 0
    // (subresource index). The index counts all mips of one layer before the next: layer 3 of a
    // texture with 5 mips, at mip 2, is 17.
    toD3D12CopyLocation(out, RenderTextureCopyLocation::Subresource(nullptr, 2, 3), &texture, 5, nullptr);
    EXPECT_EQ(out.type, 0u);
    EXPECT_EQ(out.subresourceIndex, 3u * 5u + 2u);
}

TEST(RenderRecords, DefaultsDescribeTheSimplestCase) {
    const RenderGraphicsPipelineDesc pipeline;
    EXPECT_FALSE(pipeline.depthEnabled);
    EXPECT_FALSE(pipeline.stencilEnabled);
    // The default comparison is NEVER, so code that turns depth testing on without choosing a
    // function rejects all fragments.
    EXPECT_EQ(pipeline.depthFunction, RenderComparisonFunction::NEVER);
    EXPECT_EQ(pipeline.stencilReadMask, 0xFFFFFFFFu);
    EXPECT_EQ(pipeline.stencilFrontFace.compareFunction, RenderComparisonFunction::ALWAYS);
    EXPECT_EQ(pipeline.stencilBackFace.passOp, RenderStencilOp::KEEP);
    EXPECT_EQ(pipeline.multisampling.sampleCount, 1u);
    EXPECT_EQ(pipeline.primitiveTopology, RenderPrimitiveTopology::TRIANGLE_LIST);
    EXPECT_EQ(pipeline.cullMode, RenderCullMode::NONE);
    EXPECT_EQ(pipeline.logicOp, RenderLogicOperation::NOOP);
    for (const RenderBlendDesc& blend : pipeline.renderTargetBlend) {
        EXPECT_FALSE(blend.blendEnabled);
        // All four channels are written by default; a zeroed mask would make draws leave the
        // target unchanged.
        EXPECT_EQ(blend.renderTargetWriteMask, 0xF);
    }
    const RenderDeviceDescription description;
    EXPECT_EQ(description.name, "Unknown");
    EXPECT_EQ(description.vendor, 0u);
    EXPECT_EQ(description.dedicatedVideoMemory, 0u);
    const RenderDeviceCapabilities caps;
    // One assertion covers four flags, so a failure shows that some flag defaults to true but not
    // which.
    EXPECT_FALSE(caps.raytracing || caps.geometryShader || caps.presentWait || caps.auxFeatureC);
    EXPECT_EQ(caps.maxTextureSize, 0u);
    // Records without defaults of their own start zeroed.
    const RenderViewport viewport;
    EXPECT_EQ(viewport.width, 0.0f);
    EXPECT_EQ(viewport.minDepth, 0.0f);
    // The depth range defaults to 0..0 and not 0..1, so a caller that fills in just the rectangle
    // flattens all depth values to 0.
    EXPECT_EQ(viewport.maxDepth, 0.0f);
    const RenderComputePipelineDesc compute;
    // The group size starts at 1 in each dimension; a zero in one of them would make the product
    // 0.
    EXPECT_EQ(compute.threadGroupSizeX * compute.threadGroupSizeY * compute.threadGroupSizeZ, 1u);
}

// An unavailable backend is reported as a null interface, so callers must check the pointer before
// creating a device.
TEST(RenderFactories, Direct3D12IsUnavailableHere) { EXPECT_EQ(MakeD3D12Interface(), nullptr); }

}  // namespace
}  // namespace glimra
