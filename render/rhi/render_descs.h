// Description records that cross the render hardware interface. Plain value types; pointers in
// them are borrowed and must stay valid for the call that takes the record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/rhi/render_types.h"

namespace glimra {

// Carries the parameters of resource creation, binding, pipelines, command recording and
// ray-tracing builds, along with the records a device fills in as results. Arrays travel as a
// pointer with a count beside it, and the record owns neither the array nor the objects it names.
// Copying a record therefore copies pointers, not what they point to. The ray-tracing build and
// table results are different: they own their bytes in vectors. Forward declarations are enough
// here because interface objects appear only as pointers.
class RenderBuffer;
class RenderTexture;
class RenderTextureView;
class RenderSampler;
class RenderShader;
class RenderPipelineLayout;
class RenderAccelerationStructure;

// Resource descriptions.

struct RenderBufferDesc {
    // Size in bytes. The null backend allocates exactly this much, and a mapped buffer of size
    // zero gives null there.
    uint64_t size = 0;
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    RenderBufferFlags flags = RenderBufferFlag::NONE;
    bool committed = false;
};

struct RenderSampleLocation {
    int8_t x = 0;
    int8_t y = 0;
};

struct RenderMultisampling {
    uint32_t sampleCount = 1;
    // There is room for 16 samples, so code that walks this array by sampleCount must not go past
    // 16.
    RenderSampleLocation sampleLocations[16] = {};
    bool sampleLocationsEnabled = false;
};

struct RenderColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

struct RenderClearValue {
    RenderFormat format = RenderFormat::UNKNOWN;
    // Color and depth-stencil share the same memory, so writing depth overwrites the red channel.
    // Set only the side that suits the format.
    union {
        RenderColor color;
        struct {
            float depth;
            uint8_t stencil;
        };
    };
    // RenderColor has default member values, which leaves the union without a usable default
    // constructor, so one member has to be chosen here. Choosing color zeroes all four channels.
    RenderClearValue() : color() {}
};

struct RenderTextureDesc {
    RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    // The zero defaults of mipLevels and arraySize are not usable counts as they stand; the null
    // texture treats both as 1, as it does a zero width, height or depth.
    uint32_t mipLevels = 0;
    uint32_t arraySize = 0;
    RenderMultisampling multisampling;
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureArrangement textureArrangement = RenderTextureArrangement::UNKNOWN;
    // Borrowed for the creating call only. An object that keeps a copy of this record should drop
    // the pointer, as NullTexture does.
    const RenderClearValue* optimizedClearValue = nullptr;
    RenderTextureFlags flags = RenderTextureFlag::NONE;
    bool committed = false;
};

struct RenderComponentMapping {
    RenderSwizzle r = RenderSwizzle::IDENTITY;
    RenderSwizzle g = RenderSwizzle::IDENTITY;
    RenderSwizzle b = RenderSwizzle::IDENTITY;
    RenderSwizzle a = RenderSwizzle::IDENTITY;
};

struct RenderTextureViewDesc {
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    // The default here and in arraySize is the largest 32-bit value, not a real count. Adding
    // mipSlice or arrayIndex to it wraps around: 0xFFFFFFFF + 1 is 0.
    uint32_t mipLevels = 0xFFFFFFFFu;
    uint32_t mipSlice = 0;
    uint32_t arraySize = 0xFFFFFFFFu;
    uint32_t arrayIndex = 0;
    RenderComponentMapping componentMapping;
};

struct RenderSamplerDesc {
    RenderFilter minFilter = RenderFilter::UNKNOWN;
    RenderFilter magFilter = RenderFilter::UNKNOWN;
    RenderMipmapMode mipmapMode = RenderMipmapMode::UNKNOWN;
    RenderTextureAddressMode addressU = RenderTextureAddressMode::UNKNOWN;
    RenderTextureAddressMode addressV = RenderTextureAddressMode::UNKNOWN;
    RenderTextureAddressMode addressW = RenderTextureAddressMode::UNKNOWN;
    float mipLODBias = 0.0f;
    uint32_t maxAnisotropy = 0;
    bool anisotropyEnabled = false;
    RenderComparisonFunction comparisonFunc = RenderComparisonFunction::UNKNOWN;
    bool comparisonEnabled = false;
    RenderBorderColor borderColor = RenderBorderColor::UNKNOWN;
    float minLOD = 0.0f;
    // Both LOD limits start at 0, and a range from 0 to 0 holds sampling at the base level. Raise
    // this for a texture whose smaller mip levels should be used.
    float maxLOD = 0.0f;
    RenderShaderVisibility shaderVisibility = RenderShaderVisibility::UNKNOWN;
};

struct RenderPoolDesc {
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;  // 0: unlimited
    bool useLinearAlgorithm = false;
    bool allowOnlyBuffers = false;
};

struct RenderBufferReference {
    const RenderBuffer* ref = nullptr;
    uint64_t offset = 0;
    RenderBufferReference() = default;
    // Not marked explicit, so a plain buffer pointer converts to a reference at offset 0 wherever
    // a reference is expected.
    RenderBufferReference(const RenderBuffer* buffer, uint64_t byteOffset = 0) : ref(buffer), offset(byteOffset) {}
};

struct RenderAccelerationStructureDesc {
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    // The structure lives in a buffer the caller supplies. The accelerationStructureSize of the
    // matching build info tells how much room it needs.
    RenderBufferReference buffer;
    uint64_t size = 0;
};

struct RenderFramebufferDesc {
    // This array and colorAttachmentViews are parallel, and colorAttachmentsCount is the length of
    // each one that isn't null. In the null backend a view wins over the texture at the same
    // index.
    const RenderTexture** colorAttachments = nullptr;
    const RenderTextureView** colorAttachmentViews = nullptr;
    uint32_t colorAttachmentsCount = 0;
    const RenderTexture* depthAttachment = nullptr;
    const RenderTextureView* depthAttachmentView = nullptr;
    bool depthAttachmentReadOnly = false;
};

struct RenderSwapChainDesc {
    RenderWindow window;
    RenderFormat format = RenderFormat::UNKNOWN;
    // A request, not a promise: the null swap chain raises anything below 2 to 2.
    uint32_t textureCount = 0;
    bool presentWaitEnabled = false;
    uint32_t maxFrameLatency = 0;
};

// Binding descriptions.

struct RenderDescriptorRange {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    // In a boundless last range this is the upper limit rather than the size, since the null
    // descriptor set caps boundlessRangeSize with it.
    uint32_t count = 0;
    uint32_t binding = 0;
    const RenderSampler** immutableSampler = nullptr;
};

struct RenderDescriptorSetDesc {
    // Array order matters beyond the bindings: the flat index used by the descriptor setters
    // counts through the ranges in this order.
    const RenderDescriptorRange* descriptorRanges = nullptr;
    uint32_t descriptorRangesCount = 0;
    // Affects only the final range; the ones before it keep their own counts.
    bool lastRangeIsBoundless = false;
    uint32_t boundlessRangeSize = 0;
};

struct RenderPushConstantRange {
    uint32_t binding = 0;
    uint32_t set = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    RenderShaderStageFlags stageFlags = RenderShaderStageFlag::NONE;
};

struct RenderRootDescriptorDesc {
    uint32_t shaderRegister = 0;
    uint32_t registerSpace = 0;
    RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

struct RenderPipelineLayoutDesc {
    const RenderPushConstantRange* pushConstantRanges = nullptr;
    uint32_t pushConstantRangesCount = 0;
    // A set's position in this array is its index in the layout; the null layout keeps its
    // descriptor counts in the same order.
    const RenderDescriptorSetDesc* descriptorSetDescs = nullptr;
    uint32_t descriptorSetDescsCount = 0;
    const RenderRootDescriptorDesc* rootDescriptorDescs = nullptr;
    uint32_t rootDescriptorDescsCount = 0;
    bool isLocal = false;
    bool allowInputLayout = false;
};

struct RenderSpecConstant {
    uint32_t index = 0;
    // Holds 32 plain bits. Assigning a float converts it, so 1.5f would become 1; copy the bit
    // pattern for a float constant.
    uint32_t value = 0;
};

// Pipeline descriptions.

struct RenderComputePipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* computeShader = nullptr;
    // Borrowed like the shader and the layout. A pipeline that stores this record still points to
    // the caller's array, so it must not read the array after the creating call.
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
    // The shader's thread-group size, for backends that need it outside the shader code.
    uint32_t threadGroupSizeX = 1;
    uint32_t threadGroupSizeY = 1;
    uint32_t threadGroupSizeZ = 1;
};

// With these defaults the test passes and the stencil value is kept, so a face left alone has no
// effect when stencil is enabled.
struct RenderStencilFaceDesc {
    RenderStencilOp passOp = RenderStencilOp::KEEP;
    RenderStencilOp failOp = RenderStencilOp::KEEP;
    RenderStencilOp depthFailOp = RenderStencilOp::KEEP;
    RenderComparisonFunction compareFunction = RenderComparisonFunction::ALWAYS;
};

struct RenderBlendDesc {
    bool blendEnabled = false;
    // Color and alpha have their own factors and operation. All six start as UNKNOWN, so enabling
    // blending means setting each of them.
    RenderBlend srcBlend = RenderBlend::UNKNOWN;
    RenderBlend dstBlend = RenderBlend::UNKNOWN;
    RenderBlendOperation blendOp = RenderBlendOperation::UNKNOWN;
    RenderBlend srcBlendAlpha = RenderBlend::UNKNOWN;
    RenderBlend dstBlendAlpha = RenderBlend::UNKNOWN;
    RenderBlendOperation blendOpAlpha = RenderBlendOperation::UNKNOWN;
    // Writing is on for all channels by default, independent of blendEnabled. Clear bits here to
    // protect channels of a target.
    uint8_t renderTargetWriteMask = RenderColorWriteEnableBit::ALL;
};

struct RenderInputSlot {
    uint32_t index = 0;
    uint32_t stride = 0;
    RenderInputSlotClassification classification = RenderInputSlotClassification::UNKNOWN;
};

// Serves two ways of matching shader inputs: Direct3D uses the semantic name and index, Vulkan
// uses the location. Code meant for both has to fill in both.
struct RenderInputElement {
    const char* semanticName = nullptr;
    uint32_t semanticIndex = 0;
    uint32_t location = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t slotIndex = 0;
    uint32_t alignedByteOffset = 0;
};

struct RenderGraphicsPipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* vertexShader = nullptr;
    const RenderShader* geometryShader = nullptr;
    const RenderShader* pixelShader = nullptr;
    // The default comparison lets nothing pass, so turning on depthEnabled without choosing a
    // function rejects all fragments.
    RenderComparisonFunction depthFunction = RenderComparisonFunction::NEVER;
    bool depthClipEnabled = false;
    int32_t depthBias = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    bool dynamicDepthBiasEnabled = false;
    bool depthEnabled = false;
    bool depthWriteEnabled = false;
    bool stencilEnabled = false;
    uint32_t stencilReadMask = 0xFFFFFFFFu;
    uint32_t stencilWriteMask = 0xFFFFFFFFu;
    uint32_t stencilReference = 0;
    RenderStencilFaceDesc stencilFrontFace;
    RenderStencilFaceDesc stencilBackFace;
    RenderMultisampling multisampling;
    bool alphaToCoverageEnabled = false;
    RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    RenderCullMode cullMode = RenderCullMode::NONE;
    RenderFrontFace frontFace = RenderFrontFace::CLOCKWISE;
    // Entry i belongs with renderTargetBlend[i]. Both arrays have 8 entries, so renderTargetCount
    // must not exceed 8; entries not set stay UNKNOWN.
    RenderFormat renderTargetFormat[8] = {};
    RenderBlendDesc renderTargetBlend[8];
    uint32_t renderTargetCount = 0;
    bool logicOpEnabled = false;
    RenderLogicOperation logicOp = RenderLogicOperation::NOOP;
    RenderFormat depthTargetFormat = RenderFormat::UNKNOWN;
    const RenderInputSlot* inputSlots = nullptr;
    uint32_t inputSlotsCount = 0;
    const RenderInputElement* inputElements = nullptr;
    uint32_t inputElementsCount = 0;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrarySymbol {
    const char* importName = nullptr;
    RenderRaytracingPipelineLibrarySymbolType type = RenderRaytracingPipelineLibrarySymbolType::UNKNOWN;
    // Optional. When it is null, the null backend lists the symbol under importName, and
    // getProgram must then be asked for that name.
    const char* exportName = nullptr;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrary {
    const RenderShader* shader = nullptr;
    const RenderRaytracingPipelineLibrarySymbol* symbols = nullptr;
    uint32_t symbolsCount = 0;
};

struct RenderHitGroup {
    // The name by which the null backend's getProgram finds the group. The other three name
    // shaders and don't enter its program list.
    const char* name = nullptr;
    const char* closestHitName = nullptr;
    const char* anyHitName = nullptr;
    const char* intersectionName = nullptr;
};

struct RenderRaytracingPipelineDesc {
    // Library and symbol order decides program indices in the null backend, so reordering them
    // changes the indices that shader binding groups refer to.
    const RenderRaytracingPipelineLibrary* libraries = nullptr;
    uint32_t librariesCount = 0;
    const RenderHitGroup* hitGroups = nullptr;
    uint32_t hitGroupsCount = 0;
    const RenderPipelineLayout* pipelineLayout = nullptr;
    uint32_t maxPayloadSize = 0;
    uint32_t maxAttributeSize = 0;
    uint32_t maxRecursionDepth = 0;
    bool stateUpdateEnabled = false;
};

struct RenderPipelineProgram {
    // A position in the pipeline's program list. The default 0 is a valid index too, so it can't
    // serve as a sign for "not found".
    uint32_t index = 0;
};

// Command-recording records.

struct RenderRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

struct RenderBufferStructuredView {
    uint32_t structureByteStride = 0;
    uint32_t firstElement = 0;
};

struct RenderBufferBarrier {
    const RenderBuffer* buffer = nullptr;
    RenderBufferAccess accessBits = RenderBufferAccessBit::NONE;
};

struct RenderTextureBarrier {
    const RenderTexture* texture = nullptr;
    // The layout to move to. The record doesn't carry the current one, so the code that handles
    // the barrier has to know it already.
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
};

struct RenderIndexBufferView {
    RenderBufferReference buffer;
    uint32_t size = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
};

// There is no stride here; it belongs to RenderInputSlot and so to the pipeline.
struct RenderVertexBufferView {
    RenderBufferReference buffer;
    uint32_t size = 0;
};

struct RenderViewport {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float minDepth = 0.0f;
    // Starts at 0 like minDepth, which would flatten all depth values to 0. The usual full range
    // needs 1 here.
    float maxDepth = 0.0f;
};

// Stores edges, not a size: left 10 and right 30 make a width of 20. The edges are signed and may
// lie left of or above the origin.
struct RenderRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Given by edges like RenderRect, with front and back for depth. The edges are unsigned, and the
// default box has no extent.
struct RenderBox {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t front = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t back = 0;
};

// A tagged union: SUBRESOURCE goes with texture and subresource, PLACED_FOOTPRINT with buffer and
// placedFootprint. The two static functions set the tag and its matching members together, which
// keeps them from disagreeing.
struct RenderTextureCopyLocation {
    const RenderTexture* texture = nullptr;
    const RenderBuffer* buffer = nullptr;
    RenderTextureCopyType type = RenderTextureCopyType::UNKNOWN;
    union {
        struct {
            uint32_t mipLevel;
            uint32_t arrayIndex;
        } subresource;
        struct {
            RenderFormat format;
            uint32_t width;
            uint32_t height;
            uint32_t depth;
            // Counted in pixels, not bytes. With a 4-byte format, 256 gives a row pitch of 1024
            // bytes, and it may exceed width when rows are padded.
            uint32_t rowWidth;
            uint64_t offset;
        } placedFootprint;
    };
    // Zeroing the larger member also clears the subresource numbers that share its first bytes, so
    // the union has no indeterminate values.
    RenderTextureCopyLocation() : placedFootprint() {}

    static RenderTextureCopyLocation Subresource(const RenderTexture* texture, uint32_t mipLevel = 0,
                                                 uint32_t arrayIndex = 0) {
        RenderTextureCopyLocation loc;
        loc.texture = texture;
        loc.type = RenderTextureCopyType::SUBRESOURCE;
        loc.subresource.mipLevel = mipLevel;
        loc.subresource.arrayIndex = arrayIndex;
        return loc;
    }
    static RenderTextureCopyLocation PlacedFootprint(const RenderBuffer* buffer, RenderFormat format, uint32_t width,
                                                     uint32_t height, uint32_t depth, uint32_t rowWidth,
                                                     uint64_t offset = 0) {
        RenderTextureCopyLocation loc;
        loc.buffer = buffer;
        loc.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        loc.placedFootprint.format = format;
        loc.placedFootprint.width = width;
        loc.placedFootprint.height = height;
        loc.placedFootprint.depth = depth;
        loc.placedFootprint.rowWidth = rowWidth;
        loc.placedFootprint.offset = offset;
        return loc;
    }
};

// Ray-tracing build records.

struct RenderBottomLevelASMesh {
    // A null ref marks a mesh without indices; the null backend then counts primitives from
    // vertexCount instead of indexCount.
    RenderBufferReference indexBuffer;
    RenderBufferReference vertexBuffer;
    RenderFormat indexFormat = RenderFormat::UNKNOWN;
    RenderFormat vertexFormat = RenderFormat::UNKNOWN;
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
    uint32_t vertexStride = 0;
    bool isOpaque = false;
};

struct RenderBottomLevelASBuildInfo {
    uint32_t meshCount = 0;
    uint32_t primitiveCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    // Bytes of temporary space for the build. It is filled in by the device together with
    // accelerationStructureSize, so query the build info before creating the buffers.
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
    std::vector<uint8_t> buildData;
};

struct RenderTopLevelASInstance {
    // Refers to the buffer region that holds the bottom-level structure, not to a
    // RenderAccelerationStructure object.
    RenderBufferReference bottomLevelAS;
    uint32_t instanceID = 0;
    // Tracing combines this mask with the ray's by AND, so the default 0 hides the instance from
    // every ray. Use 0xFF to make it visible to any ray with a nonzero mask.
    uint8_t instanceMask = 0;
    uint32_t instanceContributionToHitGroupIndex = 0;
    bool cullDisable = false;
    // Three rows of four columns, with the translation in the last column. The default is all
    // zeros, not identity, and would shrink the instance to a point; identity has 1 at [0][0],
    // [1][1] and [2][2].
    float transform[3][4] = {};
};

struct RenderTopLevelASBuildInfo {
    // Instance data owned by the record, so the instance array passed in isn't needed afterwards.
    // The null backend sizes it at 64 bytes per instance.
    std::vector<uint8_t> instancesBufferData;
    uint32_t instanceCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
};

struct RenderShaderBindingGroup {
    // Borrowed array of program indices, as found in RenderPipelineProgram::index, so they hold
    // only for the pipeline they were looked up in.
    const uint32_t* pipelineProgramIndices = nullptr;
    uint32_t pipelineProgramCount = 0;
};

struct RenderShaderBindingGroups {
    RenderShaderBindingGroup rayGen;
    RenderShaderBindingGroup miss;
    RenderShaderBindingGroup hitGroup;
    RenderShaderBindingGroup callable;
};

struct RenderShaderBindingGroupInfo {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t stride = 0;
    uint32_t startIndex = 0;
};

struct RenderShaderBindingGroupsInfo {
    RenderShaderBindingGroupInfo rayGen;
    RenderShaderBindingGroupInfo miss;
    RenderShaderBindingGroupInfo hitGroup;
    RenderShaderBindingGroupInfo callable;
};

struct RenderShaderBindingTableInfo {
    // Empty after a call to the null backend, whose group records are all zero as well. Check for
    // that before creating a buffer of this size.
    std::vector<uint8_t> tableBufferData;
    RenderShaderBindingGroupsInfo groups;
};

// Interface and device records.

struct RenderInterfaceCapabilities {
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
};

struct RenderDeviceDescription {
    std::string name = "Unknown";
    RenderDeviceType type = RenderDeviceType::UNKNOWN;
    uint32_t vendor = 0;
    uint64_t driverVersion = 0;
    uint64_t dedicatedVideoMemory = 0;
};

// Every feature starts as absent, so a backend reports only what it turns on, and a flag it
// doesn't know about stays false.
struct RenderDeviceCapabilities {
    bool geometryShader = false;
    bool raytracing = false;
    bool raytracingStateUpdate = false;
    bool sampleLocations = false;
    bool resolveModes = false;
    bool programmableSamplePositions = false;
    bool descriptorIndexing = false;
    bool scalarBlockLayout = false;
    bool bufferDeviceAddress = false;
    bool samplerMirrorClampToEdge = false;
    bool presentWait = false;
    bool displayTiming = false;
    uint64_t maxTextureSize = 0;
    bool largeVideoMemory = false;
    bool auxFeatureA = false;
    bool auxFeatureB = false;
    bool uma = false;
    bool gpuUploadHeap = false;
    bool auxFeatureC = false;
};

}  // namespace glimra
