// The decisions of the Direct3D 12 backend that need no device: the descriptor-heap run
// allocator, barrier states, root-signature and descriptor-set layout, sampler and view encodings,
// resource creation values, pipeline-state mapping, ray-tracing layouts, adapter ranking and
// present arguments. Native values are plain integers (as in render_conversions.h), so this unit
// builds and is tested on every platform; the Windows backend calls the same functions.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "render/rhi/render_descs.h"
#include "render/rhi/render_types.h"

namespace glimra {
namespace d3d12 {

// D3D12_RESOURCE_STATES values used by the backend.
namespace ResourceState {
enum : uint32_t {
    COMMON = 0,
    VERTEX_AND_CONSTANT_BUFFER = 0x1,
    INDEX_BUFFER = 0x2,
    RENDER_TARGET = 0x4,
    UNORDERED_ACCESS = 0x8,
    DEPTH_WRITE = 0x10,
    DEPTH_READ = 0x20,
    NON_PIXEL_SHADER_RESOURCE = 0x40,
    PIXEL_SHADER_RESOURCE = 0x80,
    COPY_DEST = 0x400,
    COPY_SOURCE = 0x800,
    RESOLVE_DEST = 0x1000,
    RESOLVE_SOURCE = 0x2000,
    GENERIC_READ_STATE = 0xAC3,  // D3D12_RESOURCE_STATE_GENERIC_READ
    RAYTRACING_ACCELERATION_STRUCTURE = 0x400000,
};
}

constexpr uint32_t kNoDescriptorSpace = 0xFFFFFFFFu;

inline uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// ---------------------------------------------------------------------------------------------
// Descriptor-heap runs: best-fit allocation of consecutive slots, freed runs merged with their
// free neighbours. Among free runs of one size the one freed or split off earliest is taken first.
// Every operation is constant time apart from a scan of a small bitmap of run sizes: runs are kept
// by their first slot in per-size lists, with their last slot pointing back at their first.
// Thread-safe.
class DescriptorHeapRuns {
public:
    explicit DescriptorHeapRuns(uint32_t capacity);

    // First slot of a run of count slots, or kNoDescriptorSpace. A count of 0 returns the first
    // slot of the smallest free run and changes nothing.
    uint32_t allocate(uint32_t count);
    // Returns a run. A count of 0 frees nothing; a run outside the heap or overlapping a free run
    // is refused with a line on standard error. Returns whether the run was taken back.
    bool free(uint32_t first, uint32_t count);

    uint32_t capacity() const { return capacity_; }
    uint32_t freeCount() const;
    // The free runs as {first, count}, by first slot.
    std::vector<std::pair<uint32_t, uint32_t>> freeRuns() const;

private:
    void addFreeRange(uint32_t first, uint32_t count);
    void removeFreeRange(uint32_t first);
    uint32_t smallestSizeAtLeast(uint32_t count) const;
    void markSlots(uint32_t first, uint32_t count, bool free);
    bool anySlotFree(uint32_t first, uint32_t count) const;

    uint32_t capacity_;
    uint32_t freeCount_;
    std::vector<uint32_t> runCount_;    // by first slot: the free run's length, 0 elsewhere
    std::vector<uint32_t> runFirst_;    // by last slot of a free run: its first slot
    std::vector<uint32_t> nextOfSize_;  // by first slot: the next run of the same size
    std::vector<uint32_t> prevOfSize_;
    std::vector<uint32_t> sizeHead_;    // by size: the oldest run of that size
    std::vector<uint32_t> sizeTail_;
    std::vector<uint64_t> sizeBits_;    // sizes that have runs
    std::vector<uint64_t> sizeWords_;   // words of sizeBits_ that are not zero
    std::vector<uint64_t> freeSlots_;   // one bit per free slot
    mutable std::mutex lock_;
};

// ---------------------------------------------------------------------------------------------
// Barriers.
uint32_t bufferBarrierState(RenderBarrierStages stages, RenderBufferAccess access, RenderBufferFlags bufferFlags);
uint32_t textureBarrierState(RenderBarrierStages stages, RenderTextureLayout layout,
                             RenderTextureFlags textureFlags);

enum class BarrierKind : uint32_t { NONE, TRANSITION, UNORDERED_ACCESS };
// What to record for one resource moving from current to next. unorderedAccessResource: a buffer
// with UNORDERED_ACCESS or ACCELERATION_STRUCTURE, a texture with UNORDERED_ACCESS.
BarrierKind barrierKind(bool copyQueue, uint32_t current, uint32_t next, bool unorderedAccessResource);
bool bufferNeedsUnorderedAccessBarrier(RenderBufferFlags flags);

// ---------------------------------------------------------------------------------------------
// Root signatures and descriptor sets.

// D3D12_ROOT_PARAMETER_TYPE.
namespace RootParameterType {
enum : uint32_t { DESCRIPTOR_TABLE = 0, CONSTANTS = 1, CBV = 2, SRV = 3, UAV = 4 };
}

struct DescriptorRangePlan {
    uint32_t rangeType = 0;  // D3D12_DESCRIPTOR_RANGE_TYPE
    uint32_t count = 0;      // UINT32_MAX: unbounded
    uint32_t baseRegister = 0;
    uint32_t registerSpace = 0;
    uint32_t offsetInTable = 0;
};

struct RootParameterPlan {
    uint32_t type = RootParameterType::DESCRIPTOR_TABLE;
    uint32_t shaderRegister = 0;
    uint32_t registerSpace = 0;
    uint32_t valueCount = 0;       // constants
    bool samplerTable = false;     // tables: ranges come from samplerRanges, else viewRanges
    uint32_t firstRange = 0;
    uint32_t rangeCount = 0;
};

struct StaticSamplerPlan {
    const RenderSampler* sampler = nullptr;
    uint32_t shaderRegister = 0;
    uint32_t registerSpace = 0;
};

struct RootDescriptorSlot {
    uint32_t rootParameterIndex = 0;
    RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

struct RootSignaturePlan {
    std::vector<RootParameterPlan> parameters;
    std::vector<DescriptorRangePlan> viewRanges;
    std::vector<DescriptorRangePlan> samplerRanges;
    std::vector<StaticSamplerPlan> staticSamplers;
    std::vector<RenderPushConstantRange> pushConstantRanges;
    std::vector<uint32_t> setViewTableIndices;
    std::vector<uint32_t> setSamplerTableIndices;
    std::vector<RootDescriptorSlot> rootDescriptorParameters;
    uint32_t setCount = 0;
    uint32_t flags = 0;  // D3D12_ROOT_SIGNATURE_FLAGS
};

// Clears the plan and fills it from the description; vectors keep their capacity.
void planRootSignature(const RenderPipelineLayoutDesc& desc, RootSignaturePlan& plan);

uint32_t staticBorderColor(RenderBorderColor color);          // D3D12_STATIC_BORDER_COLOR
uint32_t shaderVisibility(RenderShaderVisibility visibility);  // D3D12_SHADER_VISIBILITY

// Which heap a descriptor of a set lives in.
enum class DescriptorHeapKind : uint8_t { VIEW, SAMPLER, NONE };

struct DescriptorSetPlan {
    std::vector<RenderDescriptorRangeType> types;
    std::vector<uint32_t> heapIndices;
    std::vector<DescriptorHeapKind> heapKinds;
    uint32_t viewCount = 0;
    uint32_t samplerCount = 0;
    uint32_t lastDescriptorIndex = 0;
    uint32_t usableDescriptorCount = 0;  // indices below it are writable
};

void planDescriptorSet(const RenderDescriptorSetDesc& desc, DescriptorSetPlan& plan);

struct DescriptorSlot {
    uint32_t entry = 0;            // index into types / heapIndices / heapKinds
    uint32_t slotInRange = 0;      // slot within the set's range of its heap
};
// The slot of a descriptor index; false (with the line "Descriptor index %u is outside the set's
// %u descriptors.\n") when the index is not writable.
bool descriptorSlot(const DescriptorSetPlan& plan, uint32_t descriptorIndex, DescriptorSlot& slot);

// Buffer descriptors.
enum class BufferViewKind : uint32_t { NONE, CBV, SRV, UAV };
struct BufferViewPlan {
    BufferViewKind kind = BufferViewKind::NONE;
    uint32_t format = 0;  // DXGI_FORMAT
    uint64_t firstElement = 0;
    uint32_t elementCount = 0;
    uint32_t stride = 0;
    uint32_t flags = 0;    // D3D12_BUFFER_SRV_FLAGS / UAV flags (RAW 1)
    uint32_t cbvSize = 0;  // CBV: bytes, a multiple of 256
};
// The descriptor that a buffer write makes. formattedFormat is the formatted view's format or null.
// False, with a line, when the type needs a view that is missing or a stride of 0.
bool planBufferView(RenderDescriptorRangeType type, uint64_t size, const RenderBufferStructuredView* structuredView,
                    const RenderFormat* formattedFormat, BufferViewPlan& plan);

// ---------------------------------------------------------------------------------------------
// Samplers, views and formats.
uint32_t samplerFilter(const RenderSamplerDesc& desc);          // D3D12_FILTER
uint32_t textureAddressMode(RenderTextureAddressMode mode);     // D3D12_TEXTURE_ADDRESS_MODE
uint32_t samplerMaxAnisotropy(const RenderSamplerDesc& desc);
uint32_t samplerComparisonFunction(const RenderSamplerDesc& desc);
void borderColorFloats(RenderBorderColor color, float out[4]);
uint32_t componentMapping(const RenderComponentMapping& mapping);  // D3D12 shader 4-component mapping
constexpr uint32_t kDefaultComponentMapping = 0x1688;

// The view record of a texture view: clamped levels and layers, the format read through the depth
// plane, the encoded mapping.
struct TextureViewRecord {
    uint32_t dxgiFormat = 0;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    uint32_t mipLevels = 0;
    uint32_t mipSlice = 0;
    uint32_t arraySize = 0;
    uint32_t arrayIndex = 0;
    uint32_t shader4ComponentMapping = kDefaultComponentMapping;
};
TextureViewRecord makeTextureViewRecord(const RenderTextureDesc& texture, const RenderTextureViewDesc& view);
uint32_t shaderReadFormat(RenderFormat format);     // D32 -> R32_FLOAT, D32S8 -> R32_FLOAT_X8X24_TYPELESS
uint32_t depthTargetFormat(RenderFormat format);    // D32S8 -> D32_FLOAT_S8X24_UINT

// View dimensions (dimension values of the matching D3D12_*_DIMENSION enumeration).
struct ViewDimensionPlan {
    uint32_t dimension = 0;
    uint32_t mipSlice = 0;
    uint32_t mipLevels = 0;
    uint32_t firstSlice = 0;
    uint32_t arraySize = 0;
};
// Render-target and depth-stencil views; view is null for a whole-texture view.
ViewDimensionPlan renderTargetViewPlan(const RenderTextureDesc& texture, const RenderTextureViewDesc* view);
ViewDimensionPlan depthStencilViewPlan(const RenderTextureDesc& texture, const RenderTextureViewDesc* view);
// Shader-resource and unordered-access views of a texture view record.
ViewDimensionPlan shaderResourceViewPlan(const RenderTextureDesc& texture, const TextureViewRecord& view);
ViewDimensionPlan unorderedAccessViewPlan(const TextureViewRecord& view);

namespace SrvDimension {
enum : uint32_t {
    UNKNOWN = 0, BUFFER, TEXTURE1D, TEXTURE1DARRAY, TEXTURE2D, TEXTURE2DARRAY, TEXTURE2DMS, TEXTURE2DMSARRAY,
    TEXTURE3D, TEXTURECUBE, TEXTURECUBEARRAY, RAYTRACING_ACCELERATION_STRUCTURE,
};
}
namespace RtvDimension {  // also UAV, whose values match for these
enum : uint32_t {
    UNKNOWN = 0, BUFFER, TEXTURE1D, TEXTURE1DARRAY, TEXTURE2D, TEXTURE2DARRAY, TEXTURE2DMS, TEXTURE2DMSARRAY,
    TEXTURE3D,
};
}
namespace DsvDimension {
enum : uint32_t { UNKNOWN = 0, TEXTURE1D, TEXTURE1DARRAY, TEXTURE2D, TEXTURE2DARRAY, TEXTURE2DMS, TEXTURE2DMSARRAY };
}

// The framebuffer's size: the first colour texture's, else the depth texture's, else 0 x 0.
void framebufferSize(const RenderTextureDesc* firstColor, const RenderTextureDesc* depth, uint32_t& width,
                     uint32_t& height);

// ---------------------------------------------------------------------------------------------
// Resources.
uint64_t bufferWidth(const RenderBufferDesc& desc);
uint32_t bufferResourceFlags(RenderBufferFlags flags);    // D3D12_RESOURCE_FLAGS
uint32_t bufferInitialState(const RenderBufferDesc& desc);
uint32_t nativeHeapType(RenderHeapType type);             // D3D12_HEAP_TYPE
uint32_t textureResourceDimension(RenderTextureDimension dimension);
uint32_t textureResourceFlags(RenderTextureFlags flags);
uint64_t ticksToNanoseconds(uint64_t ticks, uint64_t frequency);
bool isLargeVideoMemory(uint64_t dedicatedVideoMemory);

// ---------------------------------------------------------------------------------------------
// Command recording.
struct PushConstantsPlan {
    uint32_t valueCount = 0;
    uint32_t destOffset = 0;
};
// False, with the Vulkan backend's line, when the range is not in the layout or the bytes do not
// fit it.
bool planPushConstants(const std::vector<RenderPushConstantRange>& ranges, uint32_t rangeIndex, uint32_t offset,
                       uint32_t size, PushConstantsPlan& plan);
// Stride of vertex view i: the first of the count input slots whose index is startSlot + i; 0 when
// none matches.
uint32_t vertexStride(uint32_t startSlot, uint32_t viewIndex, const RenderInputSlot* inputSlots, uint32_t count);
uint32_t resolveMode(RenderResolveMode mode);  // D3D12_RESOLVE_MODE

// ---------------------------------------------------------------------------------------------
// Pipelines.
uint32_t primitiveTopology(RenderPrimitiveTopology topology);      // D3D_PRIMITIVE_TOPOLOGY
uint32_t primitiveTopologyType(RenderPrimitiveTopology topology);  // D3D12_PRIMITIVE_TOPOLOGY_TYPE
uint32_t stripCutValue(RenderPrimitiveTopology topology);          // D3D12_INDEX_BUFFER_STRIP_CUT_VALUE
bool cullMode(RenderCullMode mode, uint32_t& out);                 // false outside NONE..BACK
uint32_t blendOperation(RenderBlendOperation operation);
uint32_t logicOperation(RenderLogicOperation operation);
// 1 (PER_INSTANCE_DATA) when the first slot with that index is per-instance, else 0.
uint32_t inputClassification(const RenderInputSlot* slots, uint32_t count, uint32_t slotIndex);

// ---------------------------------------------------------------------------------------------
// Ray tracing.
constexpr uint32_t kGeometryDescBytes = 56;
constexpr uint32_t kInstanceDescBytes = 64;
constexpr uint32_t kShaderIdentifierBytes = 32;
uint32_t accelerationStructureBuildFlags(bool preferFastBuild, bool preferFastTrace);
// One triangle geometry description at out (56 bytes).
void writeGeometryDesc(uint8_t* out, const RenderBottomLevelASMesh& mesh, uint64_t indexAddress,
                       uint64_t vertexAddress);
// Instance data: count x 64 bytes, rounded up to 256, zero-filled; then writeInstanceDesc each.
uint64_t instanceDataBytes(uint32_t instanceCount);
void writeInstanceDesc(uint8_t* out, const RenderTopLevelASInstance& instance, uint64_t bottomLevelAddress);
uint32_t shaderRecordStride(uint32_t rootParameterCount);
// Group offsets, strides and sizes in the order ray generation, miss, hit group, callable; returns
// the table's byte size before rounding.
uint64_t layoutShaderBindingGroups(const RenderShaderBindingGroups& groups, uint32_t rootParameterCount,
                                   RenderShaderBindingGroupsInfo& info);
struct DispatchRange {
    uint64_t address = 0;
    uint64_t size = 0;
    uint64_t stride = 0;
};
DispatchRange dispatchRange(uint64_t tableAddress, const RenderShaderBindingGroupInfo& group);

// ---------------------------------------------------------------------------------------------
// Adapters and presentation.
namespace AdapterFlag {
enum : uint32_t { REMOTE = 1, SOFTWARE = 2 };
}
bool adapterUsable(uint32_t adapterFlags);
bool shaderModelAccepted(int32_t result);  // success or E_INVALIDARG

enum class AdapterVerdict { PASS, CHOOSE, CHOOSE_AND_STOP };
AdapterVerdict rankAdapter(bool haveChosen, uint64_t chosenMemory, const std::string& name, uint64_t memory,
                           const std::string& preferredName);

struct PresentArguments {
    uint32_t syncInterval = 0;
    uint32_t flags = 0;
};
constexpr uint32_t kSwapChainFrameLatencyWaitable = 0x40;
constexpr uint32_t kSwapChainAllowTearing = 0x800;
constexpr uint32_t kPresentAllowTearing = 0x200;
uint32_t swapChainFlags(bool tearingSupported);
PresentArguments presentArguments(bool vsyncEnabled, bool presentWaitEnabled, uint32_t swapChainFlags);

// Sample counts 1, 2, 4, ... 64 for which supported(count) holds.
template <typename Supported>
RenderSampleCounts sampleCountsSupported(Supported supported) {
    RenderSampleCounts counts = 0;
    for (uint32_t bit = 0; bit < 7; bit++) {
        if (supported(1u << bit)) {
            counts |= 1u << bit;
        }
    }
    return counts;
}

}  // namespace d3d12
}  // namespace glimra
