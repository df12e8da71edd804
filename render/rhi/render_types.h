// Vocabulary of the render hardware interface: enumerations, bit sets and formats.
//
// Enumerations are scoped enums of 32-bit unsigned values (RenderSwizzle: one byte). Bit sets
// are plain 32-bit masks; their bit values live in a namespace named after the set:
//   RenderBarrierStages   -> RenderBarrierStage::GRAPHICS ...
//   RenderBufferAccess    -> RenderBufferAccessBit::READ ...
//   RenderBufferFlags     -> RenderBufferFlag::VERTEX ...
//   RenderTextureFlags    -> RenderTextureFlag::RENDER_TARGET ...
//   RenderColorWriteEnable-> RenderColorWriteEnableBit::RED ...
//   RenderShaderStageFlags-> RenderShaderStageFlag::VERTEX ...
//   RenderSampleCounts    -> RenderSampleCount::COUNT_1 ...
// Numbering follows Direct3D 12 wherever it has an equivalent.
#pragma once

#include <cstdint>

// Gives the renderer and its backends one set of plain numbers to describe work in, with no
// graphics API or SDL header needed; the window type is only declared, since just a pointer to it
// is held. Choices of one value are scoped enums, most with 0 as UNKNOWN, so a zeroed description
// reads as unset. Combinable options are unscoped constants that OR together into a uint32_t
// without casts, which also means the compiler won't catch a bit taken from the wrong set. Some
// enums share a native API's numbers and others differ, so check the values before replacing a
// conversion with a cast.
struct SDL_Window;

namespace glimra {

// Values run without gaps, so they agree with DXGI_FORMAT only up to R32G32_SINT (18):
// R8G8B8A8_TYPELESS is 19 here but 27 there. The block-compressed formats fill 54 to 74 in one
// run, which a range test relies on, so a new format must not be put among them unless it is one
// too.
enum class RenderFormat : uint32_t {
    UNKNOWN = 0,
    R32G32B32A32_TYPELESS, R32G32B32A32_FLOAT, R32G32B32A32_UINT, R32G32B32A32_SINT,
    R32G32B32_TYPELESS, R32G32B32_FLOAT, R32G32B32_UINT, R32G32B32_SINT,
    R16G16B16A16_TYPELESS, R16G16B16A16_FLOAT, R16G16B16A16_UNORM, R16G16B16A16_UINT,
    R16G16B16A16_SNORM, R16G16B16A16_SINT,
    R32G32_TYPELESS, R32G32_FLOAT, R32G32_UINT, R32G32_SINT,
    R8G8B8A8_TYPELESS, R8G8B8A8_UNORM, R8G8B8A8_UINT, R8G8B8A8_SNORM, R8G8B8A8_SINT,
    B8G8R8A8_UNORM,
    R16G16_TYPELESS, R16G16_FLOAT, R16G16_UNORM, R16G16_UINT, R16G16_SNORM, R16G16_SINT,
    R32_TYPELESS, D32_FLOAT, D32_FLOAT_S8_UINT, R32_FLOAT, R32_UINT, R32_SINT,
    R8G8_TYPELESS, R8G8_UNORM, R8G8_UINT, R8G8_SNORM, R8G8_SINT,
    R16_TYPELESS, R16_FLOAT, D16_UNORM, R16_UNORM, R16_UINT, R16_SNORM, R16_SINT,
    R8_TYPELESS, R8_UNORM, R8_UINT, R8_SNORM, R8_SINT,
    BC1_TYPELESS, BC1_UNORM, BC1_UNORM_SRGB,
    BC2_TYPELESS, BC2_UNORM, BC2_UNORM_SRGB,
    BC3_TYPELESS, BC3_UNORM, BC3_UNORM_SRGB,
    BC4_TYPELESS, BC4_UNORM, BC4_SNORM,
    BC5_TYPELESS, BC5_UNORM, BC5_SNORM,
    BC6H_TYPELESS, BC6H_UF16, BC6H_SF16,
    BC7_TYPELESS, BC7_UNORM, BC7_UNORM_SRGB,
};
// One more than the last enumerator, BC7_UNORM_SRGB (74), so a table of this size can be indexed
// by any format, UNKNOWN included. Nothing ties it to the enum; adding a format means raising it
// by hand.
constexpr uint32_t kRenderFormatCount = 75;

// A texture is in one layout at a time, so these are consecutive numbers and not bits to combine.
enum class RenderTextureLayout : uint32_t {
    UNKNOWN = 0, GENERAL, SHADER_READ, COLOR_WRITE, DEPTH_WRITE, DEPTH_READ,
    COPY_SOURCE, COPY_DEST, RESOLVE_SOURCE, RESOLVE_DEST, PRESENT,
};

// A swap chain's present modes, numbered as Vulkan numbers them (VkPresentModeKHR).
namespace RenderPresentMode {
// Signed because the swap chain interface uses -1 for a backend without such modes. Vulkan
// guarantees only FIFO on a surface that can present; the other two have to be queried first.
enum : int32_t { IMMEDIATE = 0, MAILBOX = 1, FIFO = 2 };
}

using RenderBarrierStages = uint32_t;
namespace RenderBarrierStage {
// Stages combine, so a barrier covering draws and dispatches passes GRAPHICS | COMPUTE, which is
// 0x3.
enum : uint32_t { NONE = 0, GRAPHICS = 0x1, COMPUTE = 0x2, COPY = 0x4 };
}

using RenderBufferAccess = uint32_t;
namespace RenderBufferAccessBit {
enum : uint32_t { NONE = 0, READ = 0x1, WRITE = 0x2 };
}

using RenderBufferFlags = uint32_t;
namespace RenderBufferFlag {
enum : uint32_t {
    NONE = 0,
    VERTEX = 0x1,
    INDEX = 0x2,
    STORAGE = 0x4,
    CONSTANT = 0x8,
    FORMATTED = 0x10,
    ACCELERATION_STRUCTURE = 0x20,
    ACCELERATION_STRUCTURE_INPUT = 0x40,
    ACCELERATION_STRUCTURE_SCRATCH = 0x80,
    SHADER_BINDING_TABLE = 0x100,
    // The texture flag of the same name is 0x8, which means CONSTANT in this set, so the two are
    // not interchangeable.
    UNORDERED_ACCESS = 0x200,
};
}

using RenderTextureFlags = uint32_t;
namespace RenderTextureFlag {
enum : uint32_t {
    NONE = 0, RENDER_TARGET = 0x1, DEPTH_TARGET = 0x2, STORAGE = 0x4, UNORDERED_ACCESS = 0x8, CUBE = 0x10,
};
}

// The first three match D3D12_HEAP_TYPE, but GPU_UPLOAD does not: Direct3D 12 uses 4 for CUSTOM
// and 5 for GPU_UPLOAD.
enum class RenderHeapType : uint32_t { UNKNOWN = 0, DEFAULT = 1, UPLOAD = 2, READBACK = 3, GPU_UPLOAD = 4 };
// COMPUTE and COPY match Direct3D 12, while DIRECT is 1 here and 0 there, because 0 is kept for
// UNKNOWN.
enum class RenderCommandListType : uint32_t { UNKNOWN = 0, DIRECT = 1, COMPUTE = 2, COPY = 3 };
enum class RenderShaderFormat : uint32_t { UNKNOWN = 0, DXIL = 1, SPIRV = 2 };

enum class RenderDescriptorRangeType : uint32_t {
    UNKNOWN = 0, CONSTANT_BUFFER, FORMATTED_BUFFER, READ_WRITE_FORMATTED_BUFFER, TEXTURE, READ_WRITE_TEXTURE,
    SAMPLER, STRUCTURED_BUFFER, READ_WRITE_STRUCTURED_BUFFER, BYTE_ADDRESS_BUFFER,
    READ_WRITE_BYTE_ADDRESS_BUFFER, ACCELERATION_STRUCTURE,
};

// There is no cube entry, unlike the view dimensions below; on the texture itself a cube is
// expressed by RenderTextureFlag::CUBE.
enum class RenderTextureDimension : uint32_t { UNKNOWN = 0, TEXTURE_1D, TEXTURE_2D, TEXTURE_3D };
enum class RenderTextureViewDimension : uint32_t { UNKNOWN = 0, TEXTURE_1D, TEXTURE_2D, TEXTURE_3D, TEXTURE_CUBE };
enum class RenderTextureArrangement : uint32_t { UNKNOWN = 0, ROW_MAJOR = 1 };
// IDENTITY is 0, so a zeroed mapping leaves the channels unchanged. The numbers equal
// VkComponentSwizzle.
enum class RenderSwizzle : uint8_t { IDENTITY = 0, ZERO, ONE, R, G, B, A };
enum class RenderFilter : uint32_t { UNKNOWN = 0, NEAREST, LINEAR };
enum class RenderMipmapMode : uint32_t { UNKNOWN = 0, NEAREST, LINEAR };
enum class RenderTextureAddressMode : uint32_t { UNKNOWN = 0, WRAP, MIRROR, CLAMP, BORDER, MIRROR_ONCE };
enum class RenderBorderColor : uint32_t { UNKNOWN = 0, TRANSPARENT_BLACK, OPAQUE_BLACK, OPAQUE_WHITE };
enum class RenderShaderVisibility : uint32_t { UNKNOWN = 0, ALL, VERTEX, GEOMETRY, PIXEL };
// Equal to D3D12_COMPARISON_FUNC and one above VkCompareOp: LESS is 2 here and 1 in Vulkan.
enum class RenderComparisonFunction : uint32_t {
    UNKNOWN = 0, NEVER, LESS, EQUAL, LESS_EQUAL, GREATER, NOT_EQUAL, GREATER_EQUAL, ALWAYS,
};
enum class RenderStencilOp : uint32_t {
    UNKNOWN = 0, KEEP, ZERO, REPLACE, INCREMENT_AND_CLAMP, DECREMENT_AND_CLAMP, INVERT,
    INCREMENT_AND_WRAP, DECREMENT_AND_WRAP,
};
// Follows D3D12_BLEND up to SRC_ALPHA_SAT (11), then parts from it: BLEND_FACTOR is 12 here and 14
// there, so the later factors need a mapping.
enum class RenderBlend : uint32_t {
    UNKNOWN = 0, ZERO, ONE, SRC_COLOR, INV_SRC_COLOR, SRC_ALPHA, INV_SRC_ALPHA, DEST_ALPHA, INV_DEST_ALPHA,
    DEST_COLOR, INV_DEST_COLOR, SRC_ALPHA_SAT, BLEND_FACTOR, INV_BLEND_FACTOR, SRC1_COLOR, INV_SRC1_COLOR,
    SRC1_ALPHA, INV_SRC1_ALPHA,
};
enum class RenderBlendOperation : uint32_t { UNKNOWN = 0, ADD, SUBTRACT, REV_SUBTRACT, MIN, MAX };
// Each operation is one above its Direct3D 12 and Vulkan number, since both start with CLEAR at 0.
enum class RenderLogicOperation : uint32_t {
    UNKNOWN = 0, CLEAR, SET, COPY, COPY_INVERTED, NOOP, INVERT, AND, NAND, OR, NOR, XOR, EQUIV,
    AND_REVERSE, AND_INVERTED, OR_REVERSE, OR_INVERTED,
};

using RenderColorWriteEnable = uint32_t;
namespace RenderColorWriteEnableBit {
enum : uint32_t { RED = 0x1, GREEN = 0x2, BLUE = 0x4, ALPHA = 0x8, ALL = 0xF };
}

enum class RenderPrimitiveTopology : uint32_t {
    UNKNOWN = 0, POINT_LIST, LINE_LIST, LINE_STRIP, TRIANGLE_LIST, TRIANGLE_STRIP, TRIANGLE_FAN,
};
enum class RenderCullMode : uint32_t { UNKNOWN = 0, NONE, FRONT, BACK };
enum class RenderFrontFace : uint32_t { UNKNOWN = 0, CLOCKWISE, COUNTER_CLOCKWISE };
enum class RenderInputSlotClassification : uint32_t { UNKNOWN = 0, PER_VERTEX_DATA, PER_INSTANCE_DATA };

using RenderShaderStageFlags = uint32_t;
namespace RenderShaderStageFlag {
enum : uint32_t {
    NONE = 0, VERTEX = 0x1, GEOMETRY = 0x2, PIXEL = 0x4, COMPUTE = 0x8, RAYGEN = 0x10, ANY_HIT = 0x20,
    CLOSEST_HIT = 0x40, MISS = 0x80, CALLABLE = 0x200,
};
}

enum class RenderRootDescriptorType : uint32_t { UNKNOWN = 0, CONSTANT_BUFFER, SHADER_RESOURCE, UNORDERED_ACCESS };
// Has no UNKNOWN: a zeroed value is a real request for MIN, so AVERAGE must be set explicitly.
enum class RenderResolveMode : uint32_t { MIN = 0, MAX = 1, AVERAGE = 2 };
enum class RenderTextureCopyType : uint32_t { UNKNOWN = 0, SUBRESOURCE, PLACED_FOOTPRINT };
enum class RenderAccelerationStructureType : uint32_t { UNKNOWN = 0, TOP_LEVEL, BOTTOM_LEVEL };
enum class RenderRaytracingPipelineLibrarySymbolType : uint32_t {
    UNKNOWN = 0, RAYGEN, MISS, CLOSEST_HIT, ANY_HIT, INTERSECTION, CALLABLE,
};
enum class RenderDeviceType : uint32_t { UNKNOWN = 0, INTEGRATED, DISCRETE, VIRTUAL, CPU };

using RenderSampleCounts = uint32_t;
namespace RenderSampleCount {
// Each bit equals the sample count it stands for, so a count can be tested directly against a
// mask: with 0x7 supported, 4 & 0x7 is nonzero and 8 & 0x7 is zero.
enum : uint32_t {
    COUNT_1 = 0x1, COUNT_2 = 0x2, COUNT_4 = 0x4, COUNT_8 = 0x8, COUNT_16 = 0x10, COUNT_32 = 0x20, COUNT_64 = 0x40,
};
}

// The window a swap chain presents into. On every platform it carries the SDL window, from which
// the Vulkan surface and the drawable size come; a Windows build also carries the native handle
// for the Direct3D 12 swap chain.
struct RenderWindow {
    // Borrowed: the struct has no destructor, so copying or dropping it leaves the window alone,
    // and the window's owner must keep it alive while it is in use.
    SDL_Window* sdlWindow = nullptr;
#if defined(_WIN32)
    void* nativeHandle = nullptr;  // HWND
#endif
    // Compares the pointers held, plus the native handle on Windows, so equal means the same
    // window and not one with the same size or title.
    bool operator==(const RenderWindow&) const = default;
};

// Bytes per pixel, or per 4x4 block for the block-compressed formats; 1 for anything else.
uint32_t RenderFormatBlockBytes(RenderFormat format);
// 4 for the block-compressed formats (BC1_TYPELESS .. BC7_UNORM_SRGB), else 1.
uint32_t RenderFormatBlockWidth(RenderFormat format);
// True for D32_FLOAT, D32_FLOAT_S8_UINT and D16_UNORM.
bool RenderFormatIsDepth(RenderFormat format);

}  // namespace glimra
