// A backend without a GPU: every object of the render interface lives in host memory. Buffers
// can be mapped and read back, buffer and texture copies are carried out when a command list is
// executed, and every recorded call is appended to the command list's log, so the renderer's
// layers can be tested headless.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/rhi/render_interface.h"

namespace glimra {

// Models the render interface's object graph on the host: an interface makes a device, the device
// makes resources and queues, and a queue makes command lists and swap chains. Recording and
// effect are separate steps. A command list keeps a text log beside a list of operations, and only
// the operations are replayed when the list is executed, writing into the byte vectors of buffers
// and textures and the ticks of query pools. Creators hand out unique_ptr, while links between
// objects are raw pointers that keep nothing alive, so a target has to outlive its users. State is
// mostly public so that tests can read it directly.
class NullDevice;
class NullCommandQueue;

// Creates the null interface; never fails.
std::unique_ptr<RenderInterface> MakeNullInterface();

// The device factory. A NullDevice is constructed from a name alone and has no member pointing
// back here, so it does not depend on the interface that made it.
class NullInterface : public RenderInterface {
public:
    NullInterface();
    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    // The reference is to a member, so it is good only while the interface lives.
    const std::vector<std::string>& getDeviceNames() const override { return deviceNames; }
    const RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }

    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
};

// Holds two running counts and no signalled flag. There is nothing here to block on, and a test
// judges the order of signals and waits by comparing the numbers.
class NullCommandFence : public RenderCommandFence {
public:
    uint64_t signalCount = 0;
    uint64_t waitCount = 0;
};

class NullCommandSemaphore : public RenderCommandSemaphore {
public:
    uint64_t signalCount = 0;
    uint64_t waitCount = 0;
};

// Host memory standing in for a GPU buffer. The bytes live in a vector that belongs to the buffer,
// so copies and mapped access can work on the same storage.
class NullBuffer : public RenderBuffer {
public:
    explicit NullBuffer(const RenderBufferDesc& desc);
    void* map(uint32_t subresource, const RenderRange* readRange) override;
    void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string& newName) override { name = newName; }
    uint64_t getDeviceAddress() const override;

    RenderBufferDesc desc;
    // Changing the size of this vector can reallocate it, which would leave any pointer into the
    // bytes dangling, so the size should stay put while a mapping may be in use.
    std::vector<uint8_t> data;
    std::string name;
    uint32_t mapCount = 0;
};

// Borrows the buffer by raw pointer. The view does not extend the buffer's life and must not be
// used to reach it after the buffer is destroyed.
class NullBufferFormattedView : public RenderBufferFormattedView {
public:
    NullBufferFormattedView(const NullBuffer* viewed, RenderFormat viewFormat) : buffer(viewed), format(viewFormat) {}
    const NullBuffer* buffer;
    RenderFormat format;
};

// Stores all subresources in one byte vector. Code that touches pixels has to go through
// subresourceOffset and rowPitch rather than compute positions from the full-size width, because
// each mip level has its own dimensions and pitch.
class NullTexture : public RenderTexture {
public:
    explicit NullTexture(const RenderTextureDesc& desc);
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& viewDesc) override;
    void setName(const std::string& newName) override { name = newName; }

    // Byte offset and row pitch of a subresource inside data (pixels of one level and layer are
    // stored row by row, block rows for compressed formats).
    uint64_t subresourceOffset(uint32_t mipLevel, uint32_t arrayIndex) const;
    uint32_t rowPitch(uint32_t mipLevel) const;
    uint32_t levelWidth(uint32_t mipLevel) const;
    uint32_t levelHeight(uint32_t mipLevel) const;
    uint32_t levelDepth(uint32_t mipLevel) const;

    RenderTextureDesc desc;
    std::vector<uint8_t> data;
    // UNKNOWN until something changes it. The field is not mutable, so it can't be changed through
    // the const pointers that views and framebuffers hold.
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
    std::string name;
};

// Keeps its own copy of the description but only borrows the texture, so the caller's description
// may go away while the texture may not.
class NullTextureView : public RenderTextureView {
public:
    NullTextureView(const NullTexture* viewed, const RenderTextureViewDesc& viewDesc)
        : texture(viewed), desc(viewDesc) {}
    const NullTexture* texture;
    RenderTextureViewDesc desc;
};

// Has only the description and no storage for a built structure of its own. Command lists have no
// operation kind for builds either, so executing a list that contains one changes nothing here.
class NullAccelerationStructure : public RenderAccelerationStructure {
public:
    explicit NullAccelerationStructure(const RenderAccelerationStructureDesc& d) : desc(d) {}
    RenderAccelerationStructureDesc desc;
};

class NullShader : public RenderShader {
public:
    NullShader(const void* data, uint64_t size, const char* entryPointName, RenderShaderFormat shaderFormat);
    void reservedHook() override {}
    std::vector<uint8_t> code;
    std::string entryPointName;
    RenderShaderFormat format;
};

class NullSampler : public RenderSampler {
public:
    explicit NullSampler(const RenderSamplerDesc& d) : desc(d) {}
    RenderSamplerDesc desc;
};

// One class serves all three pipeline kinds. The constructor sets only the kind, so the
// descriptions and program names stay at their defaults until the creating code fills them in;
// check kind before reading them.
class NullPipeline : public RenderPipeline {
public:
    // Numbering starts at 1, so a zeroed value matches no kind.
    enum Kind : uint32_t { Compute = 1, Graphics = 2, Raytracing = 3 };
    explicit NullPipeline(Kind pipelineKind) : kind(pipelineKind) {}
    void setName(const std::string& newName) const override { name = newName; }
    RenderPipelineProgram getProgram(const std::string& programName) const override;

    Kind kind;
    // Mutable because the interface declares setName as const, and the name still has to be
    // stored.
    mutable std::string name;
    // The order is part of the contract: in {gen, miss, hit} the program hit has index 2, and
    // inserting a name in front of it would make that 3 and break indexes already handed out. New
    // names belong at the end.
    std::vector<std::string> programNames;  // ray tracing: program index = position
    RenderComputePipelineDesc computeDesc;
    RenderGraphicsPipelineDesc graphicsDesc;
};

class NullPipelineLayout : public RenderPipelineLayout {
public:
    explicit NullPipelineLayout(const RenderPipelineLayoutDesc& desc);
    std::vector<RenderPushConstantRange> pushConstantRanges;
    std::vector<uint32_t> setDescriptorCounts;
};

// One descriptor written into a null set.
struct NullDescriptor {
    // Empty is 0 and is the default, so a freshly sized set consists of empty slots. The others
    // follow as 1 to 4.
    enum Kind : uint32_t { Empty = 0, Buffer, Texture, Sampler, AccelerationStructure };
    Kind kind = Empty;
    // Type-erased, so kind must be read before casting. The cast has to go back to the same
    // pointer type that was stored; going from an interface pointer to its Null class is a second,
    // separate cast.
    const void* object = nullptr;
    // One field for every sort of view. setBuffer accepts a structured and a formatted view, and
    // kind says Buffer for either, so it does not tell which one a stored pointer came from.
    const void* view = nullptr;
    // Only setBuffer receives a size, so this has meaning for buffer descriptors alone.
    uint64_t size = 0;
    // Only setTexture receives a layout; other kinds have no use for this field.
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
};

// A set is a flat array that the four setters write by index, with slot() as the private lookup
// from index to entry. Objects and views are borrowed, so a descriptor can outlast what it points
// to.
class NullDescriptorSet : public RenderDescriptorSet {
public:
    // Lays the ranges end to end. With ranges of 3 and 2 descriptors, the second begins at index 3
    // and the last valid index is 4. If a boundless range with a size of 0 follows, it still gets
    // one entry, at index 5, for a total of 6.
    explicit NullDescriptorSet(const RenderDescriptorSetDesc& desc);
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;

    // Descriptors in flat index order over all ranges; a boundless last range holds
    // boundlessRangeSize (at least 1) descriptors.
    std::vector<NullDescriptor> descriptors;
    std::vector<RenderDescriptorRangeType> descriptorTypes;
    // The setters return void, so this counter is how a test can notice that a write was refused.
    uint32_t rejectedWrites = 0;

private:
    // The result refers to an element of descriptors, so it must not be kept across a change of
    // that vector's size.
    NullDescriptor* slot(uint32_t descriptorIndex);
};

// Attachments are borrowed textures. Width and height are stored separately, so the getters don't
// need to touch an attachment, and both are 0 unless the constructor sets them.
class NullFramebuffer : public RenderFramebuffer {
public:
    explicit NullFramebuffer(const RenderFramebufferDesc& desc);
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    std::vector<const NullTexture*> colorAttachments;
    const NullTexture* depthAttachment = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Keeps its description and no list of what it created. Buffers and textures belong to the caller,
// and the pool has no record of how much has been taken from it.
class NullPool : public RenderPool {
public:
    explicit NullPool(const RenderPoolDesc& d) : desc(d) {}
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& bufferDesc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& textureDesc) override;
    RenderPoolDesc desc;
};

// Works in two stages, like a real query pool: executed timestamps land in ticks, and
// queryResults() copies them into results. If a list writes 5 into query 0, getResults()[0] still
// shows the old value until queryResults() is called.
class NullQueryPool : public RenderQueryPool {
public:
    // Both vectors get the same length and start at zero, so a query that was never written reads
    // as 0.
    explicit NullQueryPool(uint32_t queryCount) : ticks(queryCount, 0), results(queryCount, 0) {}
    void queryResults() override { results = ticks; }
    // With a query count of 0 the pointer must not be dereferenced, so check getCount() first.
    const uint64_t* getResults() const override { return results.data(); }
    uint32_t getCount() const override { return static_cast<uint32_t>(results.size()); }
    std::vector<uint64_t> ticks;  // written when a command list that holds timestamps is executed
    std::vector<uint64_t> results;
};

// Recording produces two things: log lines, which tests read, and operations, which execute()
// replays. A call that has no operation kind, such as a draw, leaves no effect to replay.
class NullCommandList : public RenderCommandList {
public:
    explicit NullCommandList(NullCommandQueue* creatingQueue) : queue(creatingQueue) {}
    void begin() override;
    void end() override;
    // There is no operation kind for barriers, so execute() cannot replay a layout change in order
    // among the copies.
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                  const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) override;
    void dispatch(uint32_t x, uint32_t y, uint32_t z) override;
    void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                   const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) override;
    void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                       uint32_t startInstanceLocation) override;
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                              int32_t baseVertexLocation, uint32_t startInstanceLocation) override;
    // The list has no member for the current pipeline, layout, descriptor sets or framebuffer.
    // Whether a bind came before a draw can therefore only be seen from the order of the log
    // lines.
    void setPipeline(const RenderPipeline* pipeline) override;
    void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) override;
    void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setIndexBuffer(const RenderIndexBufferView* view) override;
    void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                          const RenderInputSlot* inputSlots) override;
    void setViewports(const RenderViewport* viewports, uint32_t count) override;
    void setScissors(const RenderRect* scissorRects, uint32_t count) override;
    void setFramebuffer(const RenderFramebuffer* framebuffer) override;
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
    // No current framebuffer is kept and no operation kind clears, so executing the list does not
    // turn attachmentIndex into a texture or fill any pixels.
    void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                    uint32_t clearRectsCount) override;
    void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                           const RenderRect* clearRects, uint32_t clearRectsCount) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                           uint32_t dstX, uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) override;
    void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
    void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                              const RenderTexture* srcTexture, const RenderRect* srcRect,
                              RenderResolveMode resolveMode) override;
    void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                            RenderBufferReference scratchBuffer, const RenderBottomLevelASBuildInfo& buildInfo) override;
    void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                         RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                         const RenderTopLevelASBuildInfo& buildInfo) override;
    void discardTexture(const RenderTexture* texture) override;
    void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) override;
    // The tick is written when the list is executed, not here, so the pool must still exist at
    // that point.
    void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) override;

    // Carries out the recorded copies and timestamps, in recording order.
    void execute() const;

    // Borrowed; the queue is the creator, not something the list owns.
    NullCommandQueue* queue;
    std::vector<std::string> log;
    bool recording = false;
    uint32_t drawCount = 0;
    uint32_t dispatchCount = 0;

private:
    // One deferred effect, with the arguments copied by value where possible so that the caller's
    // structures can go out of scope after recording. The buffers, textures and pools themselves
    // are only pointed to and must stay alive until the last execution of the list.
    struct Operation {
        // Has no default, unlike the plain fields below, so set it on each new Operation before it
        // is stored. It also decides which type the dst and src pointers must be cast to and which
        // of the other fields apply.
        enum Kind : uint32_t { CopyBuffer, CopyBufferToTexture, CopyTextureToTexture, Timestamp } kind;
        // Const because copyBuffer, copyTexture and writeTimestamp receive their target as a
        // pointer to const. Writing through it means casting the const away, which the language
        // permits only if the object was not itself created const.
        const void* dst = nullptr;
        const void* src = nullptr;
        uint64_t dstOffset = 0;
        uint64_t srcOffset = 0;
        uint64_t size = 0;
        RenderTextureCopyLocation dstLocation;
        RenderTextureCopyLocation srcLocation;
        uint32_t x = 0, y = 0, z = 0;
        RenderBox box;
        // RenderBox is stored by value and cannot be null, so this flag records whether
        // copyTextureRegion was given a source box. Without it, a missing box would look the same
        // as a default one.
        bool hasBox = false;
    };
    // Takes the entry by value so that a freshly built string can be moved into place. A log line
    // has no effect at execution; a call that must change data also needs an Operation.
    void record(std::string entry);
    // execute() is const and this vector is not mutable, so a replay leaves the recording intact
    // and the same list can be executed more than once.
    std::vector<Operation> operations;
};

// Owns a set of textures in place of window images and keeps its own size apart from that of the
// pretend window. Presenting has no display behind it, so vsync and present mode have nothing to
// act on.
class NullSwapChain : public RenderSwapChain {
public:
    NullSwapChain(NullCommandQueue* creatingQueue, const RenderSwapChainDesc& desc);
    bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount) override;
    // Nothing is queued for a display, so there is nothing to wait for.
    void waitForPresent() override {}
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool enabled) override { vsync = enabled; }
    bool isVsyncEnabled() const override { return vsync; }
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    // The texture stays the property of the swap chain. Don't hold the pointer across a resize(),
    // which may replace the textures.
    RenderTexture* getTexture(uint32_t textureIndex) override;
    uint32_t getTextureCount() const override { return static_cast<uint32_t>(textures.size()); }
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    RenderWindow getWindow() const override { return desc.window; }
    // A zero width or height counts as empty even when textures exist, as with a window that has
    // been minimised.
    bool isEmpty() const override { return textures.empty() || width == 0 || height == 0; }
    // Constant 0 because there is no display; callers must not divide by it.
    uint32_t getRefreshRate() const override { return 0; }
    // Nothing is presented: no present modes.
    int32_t getPresentMode() const override { return -1; }
    int32_t getRequestedPresentMode() const override { return -1; }
    bool isPresentModeSupported(int32_t) const override { return false; }
    // The request is dropped, so getRequestedPresentMode() returns -1 even right after a call with
    // another value.
    void requestPresentMode(int32_t) override {}

    NullCommandQueue* queue;
    RenderSwapChainDesc desc;
    // The size of the (pretend) window; tests change it to simulate resizing.
    uint32_t windowWidth = 640;
    // Writing the window size does not touch width or height. After a test sets this to 800,
    // getHeight() still returns the earlier value, and the two sizes differ until the swap chain
    // is resized.
    uint32_t windowHeight = 480;
    uint32_t width = 0;
    uint32_t height = 0;
    bool vsync = true;
    uint32_t nextIndex = 0;
    uint64_t presentCount = 0;
    // Each texture is held by unique_ptr, so its address stays the same when the vector itself
    // reallocates.
    std::vector<std::unique_ptr<NullTexture>> textures;
};

// Links the device to its command lists and swap chains, which keep a raw pointer to the queue
// that made them. The queue must therefore outlive them wherever that pointer is used.
class NullCommandQueue : public RenderCommandQueue {
public:
    NullCommandQueue(NullDevice* creatingDevice, RenderCommandListType queueType)
        : device(creatingDevice), type(queueType) {}
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
    // The lists arrive as pointers to const, which is why NullCommandList::execute() is const. The
    // queue has no member in which to park pending lists, so their effects cannot be put off until
    // a later call.
    void executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    // A fence carries counts and no pending state, so there is no unfinished work to block on.
    void waitForCommandFence(RenderCommandFence* fence) override;

    NullDevice* device;
    RenderCommandListType type;
    uint64_t submissionCount = 0;
};

// Factory for the objects above. It has no member that tracks what it creates, so callers own the
// results, and its public fields are the knobs that decide what it reports.
class NullDevice : public RenderDevice {
public:
    explicit NullDevice(const std::string& name);
    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(
        const RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    void fillBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                    uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void fillTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                 uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void fillShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                    const RenderPipeline* pipeline, RenderDescriptorSet** descriptorSets,
                                    uint32_t descriptorSetCount) override;
    // Refers to the public member itself, so a change made by a test is visible at once, even
    // through a reference obtained earlier.
    const RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription& getDescription() const override { return description; }
    RenderSampleCounts getSampleCountsSupported(RenderFormat format) const override;
    bool reservedQueryA() override { return false; }
    bool reservedQueryB() override { return false; }
    std::unique_ptr<RenderOverlayHost> createOverlayHost(RenderSwapChain* swapChain) override;

    // Public so that tests can shape the device they need.
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    // A mask of flags, so test it with & and not ==: this value contains COUNT_1 and COUNT_4 but
    // equals neither.
    RenderSampleCounts colorSampleCounts = RenderSampleCount::COUNT_1 | RenderSampleCount::COUNT_4;
    // Separate from the colour mask so that a test can give depth formats a different set of
    // sample counts.
    RenderSampleCounts depthSampleCounts = RenderSampleCount::COUNT_1 | RenderSampleCount::COUNT_4;
};

}  // namespace glimra
