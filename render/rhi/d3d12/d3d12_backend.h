// The Direct3D 12 backend of the render interface (Windows builds only). Decisions that need no
// device live in d3d12_logic.h; device memory comes from the allocator of d3d12_memory.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/rhi/d3d12/d3d12_compat.h"
#include "render/rhi/d3d12/d3d12_logic.h"
#include "render/rhi/d3d12/d3d12_memory.h"
#include "render/rhi/render_conversions.h"
#include "render/rhi/render_interface.h"

namespace glimra {

class D3D12Device;
class D3D12Interface;
class D3D12CommandQueue;
// D3D12Device holds this class and D3D12PipelineLayout through unique_ptr while both are still
// incomplete, so the device's destructor has to be defined where the two full definitions are
// visible.
class D3D12Pool;
class D3D12PipelineLayout;

// Prints "<call> failed with error code 0x%lX.\n" to standard error.
void printD3D12Failure(const char* call, HRESULT result);
std::wstring utf8ToUtf16(const std::string& text);
std::string utf16ToUtf8(const std::wstring& text);
// Direct3D 12 takes object names as UTF-16, so the name has to pass through a wide string on its
// way to the object.
void setD3D12ObjectName(ID3D12Object* object, const std::string& name);
// The native list type of a queue or command list; false for a type Direct3D 12 has not.
bool toNativeListType(RenderCommandListType type, D3D12_COMMAND_LIST_TYPE& out);

// Gives back one COM reference and clears the caller's own variable, which is why the pointer
// comes in by reference. A second call on the same variable then does nothing, and a null pointer
// is accepted. The object itself goes away when its last reference does.
template <typename T>
void releaseCom(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

// FNV-1a 64 over a string, for the program maps of ray-tracing pipelines.
struct D3D12StringFnvHash {
    size_t operator()(const std::string& text) const;
};

// One descriptor heap cut into runs of neighbouring slots. A user keeps the first index and the
// count of its run, turns indices into handles when it writes or binds, and hands both numbers
// back to free.
class D3D12DescriptorHeapAllocator {
public:
    D3D12DescriptorHeapAllocator(D3D12Device* device, uint32_t capacity, D3D12_DESCRIPTOR_HEAP_TYPE type);
    ~D3D12DescriptorHeapAllocator();
    // Both calls go straight to runs, so they need a heap that was made successfully.
    uint32_t allocate(uint32_t count) { return runs->allocate(count); }
    void free(uint32_t first, uint32_t count) { runs->free(first, count); }
    D3D12_CPU_DESCRIPTOR_HANDLE getCPUHandleAt(uint32_t index) const;
    D3D12_GPU_DESCRIPTOR_HANDLE getGPUHandleAt(uint32_t index) const;

    ID3D12DescriptorHeap* heap = nullptr;
    uint32_t capacity = 0;
    D3D12Device* device = nullptr;
    D3D12_CPU_DESCRIPTOR_HANDLE cpuStart = {};
    // Direct3D 12 has GPU handles just for shader-visible heaps, and colour and depth target heaps
    // cannot be shader-visible. This start therefore matters for the view and sampler heaps, whose
    // GPU handles the command list binds as descriptor tables.
    D3D12_GPU_DESCRIPTOR_HANDLE gpuStart = {};
    // The distance in bytes between two neighbouring slots. It depends on the heap type and the
    // driver, so it cannot be a constant. With an increment of 32, slot 3 lies 96 bytes past the
    // start.
    uint32_t increment = 0;
    std::unique_ptr<d3d12::DescriptorHeapRuns> runs;  // empty when the heap could not be made
};

// Holds the DXGI factory and what can be told before a device exists. D3D12Device points back here
// with a raw pointer that keeps nothing alive, so the interface has to outlive its devices.
class D3D12Interface : public RenderInterface {
public:
    D3D12Interface();
    ~D3D12Interface() override;
    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override { return deviceNames; }
    const RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }

    IDXGIFactory4* dxgiFactory = nullptr;
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
    // DXGI accepts a tearing present just where the system supports it and the swap chain was
    // created with the matching flag, so this has to be known before a swap chain is made.
    bool tearingSupported = false;
};

// The owner of what the whole backend shares: the memory allocator, the descriptor heaps and the
// ray-tracing layouts. The objects made from it reach it through raw pointers and give their
// memory and descriptors back to it, so they must be destroyed first.
class D3D12Device : public RenderDevice {
public:
    D3D12Device(D3D12Interface* renderInterface, const std::string& preferredDeviceName);
    ~D3D12Device() override;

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
    // Comes before the build itself: Direct3D 12 derives the sizes of the structure and its
    // scratch memory from the build inputs, and the filled buildInfo is what buildBottomLevelAS
    // takes afterwards.
    void fillBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                    uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void fillTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                 uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void fillShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                    const RenderPipeline* pipeline, RenderDescriptorSet** descriptorSets,
                                    uint32_t descriptorSetCount) override;
    const RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription& getDescription() const override { return description; }
    RenderSampleCounts getSampleCountsSupported(RenderFormat format) const override;
    bool reservedQueryA() override { return false; }
    bool reservedQueryB() override { return false; }
    std::unique_ptr<RenderOverlayHost> createOverlayHost(RenderSwapChain* swapChain) override;

    // Prints the line and returns false when the device has no ray tracing.
    bool requireRaytracing() const;

    // Newer Direct3D 12 device interfaces derive from older ones, so this converts to
    // ID3D12Device* where that is enough, as in the command list's constructor.
    ID3D12Device8* d3dDevice = nullptr;
    D3D12Interface* renderInterface = nullptr;
    IDXGIAdapter1* adapter = nullptr;
    // The D3D12MA allocator behind buffers, textures and pools. The library wants its allocations
    // and pools released before the allocator itself.
    D3D12MA::Allocator* allocator = nullptr;
    // DXR knows two kinds of root signature: the arguments of the global one are set on the
    // command list, those of a local one are read from the shader's record in the binding table.
    std::unique_ptr<D3D12PipelineLayout> raytracingGlobalLayout;
    std::unique_ptr<D3D12PipelineLayout> raytracingLocalLayout;
    // A command list can have one view heap and one sampler heap bound at a time. Descriptor sets
    // therefore take runs of these two shared heaps, and setDescriptorHeaps binds the pair.
    std::unique_ptr<D3D12DescriptorHeapAllocator> viewHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> samplerHeapAllocator;
    // Colour and depth target heaps are not bound to a command list; setFramebuffer passes their
    // CPU handles directly.
    std::unique_ptr<D3D12DescriptorHeapAllocator> colorTargetHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> depthTargetHeapAllocator;
    std::unique_ptr<D3D12Pool> gpuUploadPool;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    // GPU timestamp ticks per second: at 25,000,000 one tick is 40 ns. It starts at 1 rather than
    // 0, so it can be a divisor before the real value is known.
    uint64_t timestampFrequency = 1;
    bool gpuUploadHeapFallback = false;
};

// Command lists keep a raw pointer to their queue and reach the device through it, so a queue has
// to outlive the lists and swap chains made from it.
class D3D12CommandQueue : public RenderCommandQueue {
public:
    D3D12CommandQueue(D3D12Device* device, RenderCommandListType type);
    ~D3D12CommandQueue() override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
    // Direct3D 12 queues carry out waits, lists and signals in the order they are submitted. The
    // waits have to be queued before the lists and the signals after them, or the lists would run
    // unsynchronised.
    void executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    // A list must not be begun again until the GPU has finished its last submission, because begin
    // resets the allocator that holds its commands. This wait is how a caller knows that.
    void waitForCommandFence(RenderCommandFence* fence) override;

    ID3D12CommandQueue* d3d = nullptr;
    D3D12Device* device = nullptr;
    // The command list's constructor translates this to the native list type, and its barriers
    // treat COPY differently from the rest.
    RenderCommandListType type = RenderCommandListType::UNKNOWN;
};

// Lets the CPU wait for the GPU. A native fence is a counter that the queue raises, and the event
// lets a thread sleep until a given value is reached.
class D3D12CommandFence : public RenderCommandFence {
public:
    explicit D3D12CommandFence(D3D12Device* device);
    ~D3D12CommandFence() override;

    ID3D12Fence* d3d = nullptr;
    D3D12Device* device = nullptr;
    // A Windows handle, not a COM object: it is closed with CloseHandle, and releaseCom does not
    // apply to it.
    HANDLE fenceEvent = nullptr;
    // Native fences are compared by value, so one fence can serve many submissions as long as each
    // signals a higher number than the last.
    uint64_t fenceValue = 0;
    uint64_t armedValue = 0;  // the last value a submission armed, 0 before the first
};

// Orders work between queues. Direct3D 12 has no semaphore object, so a fence and a rising value
// take its place; the waiting is done by a queue, which is why there is no event here.
class D3D12CommandSemaphore : public RenderCommandSemaphore {
public:
    explicit D3D12CommandSemaphore(D3D12Device* device);
    ~D3D12CommandSemaphore() override;

    ID3D12Fence* d3d = nullptr;
    D3D12Device* device = nullptr;
    uint64_t semaphoreValue = 0;
};

// A native buffer with the memory behind it and the state that barriers last gave it.
class D3D12Buffer : public RenderBuffer {
public:
    D3D12Buffer(D3D12Device* device, D3D12Pool* pool, const RenderBufferDesc& desc);
    ~D3D12Buffer() override;
    void* map(uint32_t subresource, const RenderRange* readRange) override;
    void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string& name) override;
    uint64_t getDeviceAddress() const override;

    ID3D12Resource* d3d = nullptr;
    // The state left by the last recorded barrier, 0 being the common state.
    // D3D12CommandList::barriers uses it as the state before and overwrites it while recording,
    // not when the GPU runs. Lists that touch the same buffer must therefore be executed in the
    // order their barriers were recorded.
    uint32_t resourceStates = 0;
    D3D12Device* device = nullptr;
    D3D12MA::Allocation* allocation = nullptr;
    D3D12Pool* pool = nullptr;
    RenderBufferDesc desc;
};

// Just a format paired with a buffer. Direct3D 12 has no view object; a view becomes a descriptor
// when it is written into a set. The buffer is not owned and has to outlive the view.
class D3D12BufferFormattedView : public RenderBufferFormattedView {
public:
    D3D12BufferFormattedView(D3D12Buffer* buffer, RenderFormat format) : format(format), buffer(buffer) {}
    RenderFormat format;
    D3D12Buffer* buffer;
};

class D3D12Texture : public RenderTexture {
public:
    // Gives a texture with no resource or allocation, to be filled with a resource made elsewhere,
    // such as a back buffer that DXGI owns.
    D3D12Texture() = default;
    D3D12Texture(D3D12Device* device, D3D12Pool* pool, const RenderTextureDesc& desc);
    ~D3D12Texture() override;
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
    void setName(const std::string& name) override;
    // Lets the resource go while the object stays. DXGI refuses to resize a swap chain while
    // references to its back buffers are still held, so they must be droppable on their own.
    void releaseResource();

    ID3D12Resource* d3d = nullptr;
    // One state for the whole texture. The barriers cover all subresources at once, so a single
    // mip level or array slice cannot be tracked in a state of its own.
    uint32_t resourceStates = 0;
    // The interface's name for the current state; barriers updates it together with
    // resourceStates.
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
    D3D12Device* device = nullptr;
    D3D12MA::Allocation* allocation = nullptr;
    D3D12Pool* pool = nullptr;
    RenderTextureDesc desc;
};

class D3D12TextureView : public RenderTextureView {
public:
    D3D12TextureView(D3D12Texture* texture, const RenderTextureViewDesc& desc);
    d3d12::TextureViewRecord record;
    D3D12Texture* texture = nullptr;
    RenderTextureViewDesc desc;
};

// Direct3D 12 has no sampler object, so this keeps the description from which a sampler descriptor
// is written into a heap.
class D3D12Sampler : public RenderSampler {
public:
    D3D12Sampler(D3D12Device* device, const RenderSamplerDesc& desc);
    D3D12_SAMPLER_DESC samplerDesc = {};
    D3D12Device* device = nullptr;
    RenderBorderColor borderColor = RenderBorderColor::UNKNOWN;
    RenderShaderVisibility shaderVisibility = RenderShaderVisibility::UNKNOWN;
};

// Pipelines take shader bytecode directly in Direct3D 12, so a shader is its bytes and entry point
// name, with no native object to release.
class D3D12Shader : public RenderShader {
public:
    D3D12Shader(D3D12Device* device, const void* data, uint64_t size, const char* entryPointName,
                RenderShaderFormat format);
    void reservedHook() override {}
    std::vector<uint8_t> code;
    std::string entryPointName;
    D3D12Device* device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;
};

// A D3D12MA pool from which buffers and textures can be made. They point back to it, and the
// library needs them released before the pool.
class D3D12Pool : public RenderPool {
public:
    D3D12Pool(D3D12Device* device, const RenderPoolDesc& desc, bool customHeapMode);
    ~D3D12Pool() override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;

    D3D12MA::Pool* d3d = nullptr;
    D3D12Device* device = nullptr;
    RenderPoolDesc desc;
};

// Timestamps reach the CPU in two steps: writeTimestamp records the query and its copy into
// readbackBuffer, and queryResults brings the values into results.
class D3D12QueryPool : public RenderQueryPool {
public:
    D3D12QueryPool(D3D12Device* device, uint32_t queryCount);
    ~D3D12QueryPool() override;
    // Meaningful once the GPU has finished the lists that wrote the timestamps; before that the
    // readback memory may still hold older values.
    void queryResults() override;
    const uint64_t* getResults() const override { return results.data(); }
    uint32_t getCount() const override { return static_cast<uint32_t>(results.size()); }

    D3D12Device* device = nullptr;
    ID3D12QueryHeap* d3d = nullptr;
    // One 64-bit value for each query. Its size is also the limit that writeTimestamp checks
    // indices against, so it has to match the size of the native heap.
    std::vector<uint64_t> results;
    std::unique_ptr<RenderBuffer> readbackBuffer;
};

// An acceleration structure is a range of a buffer in Direct3D 12, not an object. This remembers
// the range without owning the buffer, which has to live as long as the structure is used.
class D3D12AccelerationStructure : public RenderAccelerationStructure {
public:
    D3D12AccelerationStructure(D3D12Device* device, const RenderAccelerationStructureDesc& desc);
    D3D12Device* device = nullptr;
    const RenderBuffer* buffer = nullptr;
    uint64_t offset = 0;
    uint64_t size = 0;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
};

// Translates the caller's root descriptor index into the root signature's own numbering. If entry
// 0 holds rootParameterIndex 5, setGraphicsRootDescriptor with index 0 writes root parameter 5.
struct D3D12RootDescriptorParameter {
    uint32_t rootParameterIndex = 0;
    RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

// A root signature with the tables that map the interface's indices to root parameters. The
// command list reads them at each binding, so a layout has to stay alive while a recording uses
// it.
class D3D12PipelineLayout : public RenderPipelineLayout {
public:
    D3D12PipelineLayout(D3D12Device* device, const RenderPipelineLayoutDesc& desc);
    ~D3D12PipelineLayout() override;

    ID3D12RootSignature* rootSignature = nullptr;
    D3D12Device* device = nullptr;
    // The command list passes the range index on as the root parameter index, so range i has to be
    // root parameter i and the ranges come before the other parameters.
    std::vector<RenderPushConstantRange> pushConstantRanges;
    // Indexed by set, giving the root parameter of that set's view table. The command list checks
    // a set index against setCount alone, so this vector and the sampler one must have an entry
    // for each set that uses such a table.
    std::vector<uint32_t> setViewTableIndices;
    std::vector<uint32_t> setSamplerTableIndices;
    std::vector<D3D12RootDescriptorParameter> rootDescriptorParameters;
    uint32_t setCount = 0;
    uint32_t rootParameterCount = 0;
};

// Up to two runs of descriptors, one in the device's view heap and one in its sampler heap,
// because Direct3D 12 does not allow samplers among other views.
class D3D12DescriptorSet : public RenderDescriptorSet {
public:
    D3D12DescriptorSet(D3D12Device* device, const RenderDescriptorSetDesc& desc);
    ~D3D12DescriptorSet() override;
    // The set calls write descriptors from the CPU at once; they are not recorded in a list. A
    // descriptor that submitted work may still read must not be changed.
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;

    // The CPU handle of a descriptor index, or false with a line when it cannot be written.
    bool handleOf(uint32_t descriptorIndex, D3D12_CPU_DESCRIPTOR_HANDLE& handle, RenderDescriptorRangeType& type);

    D3D12Device* device = nullptr;
    // -1 stands for no run. The command list casts the offset to unsigned, so it looks at the
    // matching count first and leaves the offset alone when that is 0.
    int32_t viewAllocationOffset = -1;
    uint32_t viewAllocationCount = 0;
    int32_t samplerAllocationOffset = -1;
    uint32_t samplerAllocationCount = 0;
    d3d12::DescriptorSetPlan plan;
};

class D3D12Framebuffer : public RenderFramebuffer {
public:
    D3D12Framebuffer(D3D12Device* device, const RenderFramebufferDesc& desc);
    ~D3D12Framebuffer() override;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    void addColorTarget(const D3D12Texture* texture, const D3D12TextureView* view);
    // A read-only depth view allows the same depth texture to be read by shaders while it is bound
    // for testing.
    void setDepthTarget(const D3D12Texture* texture, const D3D12TextureView* view, bool readOnly);

    D3D12Device* device = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    // The textures are not owned; they have to outlive the framebuffer.
    std::vector<const D3D12Texture*> colorTargets;
    // The position in this vector is the attachment index that clearColor takes, and the whole
    // array goes to the native call in setFramebuffer.
    std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> colorHandles;
    std::vector<uint32_t> colorHandleIndices;
    // Also the source of the programmable sample positions that draws and clears apply.
    const D3D12Texture* depthTarget = nullptr;
    // A ptr of 0 means there is no depth view; setFramebuffer then binds none.
    D3D12_CPU_DESCRIPTOR_HANDLE depthHandle = {};
    int32_t depthHandleIndex = -1;
};

class D3D12Pipeline : public RenderPipeline {
public:
    // The tag by which setPipeline picks its static_cast. It must agree with the concrete class,
    // since a wrong value would read the object as another type without any check.
    enum : uint32_t { COMPUTE = 1, GRAPHICS = 2, RAYTRACING = 3 };
    D3D12Pipeline(D3D12Device* device, uint32_t type) : device(device), type(type) {}
    void setName(const std::string& name) const override;
    RenderPipelineProgram getProgram(const std::string& name) const override;
    // The object that setName names (a pipeline state or a state object).
    virtual ID3D12Object* nameTarget() const = 0;

    D3D12Device* device = nullptr;
    uint32_t type = 0;
};

class D3D12ComputePipeline : public D3D12Pipeline {
public:
    D3D12ComputePipeline(D3D12Device* device, const RenderComputePipelineDesc& desc);
    ~D3D12ComputePipeline() override;
    ID3D12Object* nameTarget() const override { return d3d; }
    ID3D12PipelineState* d3d = nullptr;
};

class D3D12GraphicsPipeline : public D3D12Pipeline {
public:
    D3D12GraphicsPipeline(D3D12Device* device, const RenderGraphicsPipelineDesc& desc);
    ~D3D12GraphicsPipeline() override;
    ID3D12Object* nameTarget() const override { return d3d; }
    ID3D12PipelineState* d3d = nullptr;
    std::vector<RenderInputSlot> inputSlots;
    // A native pipeline state fixes just the kind of primitive, such as triangle; whether it is a
    // list or a strip is set on the command list. prepareDraw does that from this value.
    uint32_t topology = 0;
};

class D3D12RaytracingPipeline : public D3D12Pipeline {
public:
    D3D12RaytracingPipeline(D3D12Device* device, const RenderRaytracingPipelineDesc& desc,
                            const RenderPipeline* previousPipeline);
    ~D3D12RaytracingPipeline() override;
    ID3D12Object* nameTarget() const override { return stateObject; }
    RenderPipelineProgram getProgram(const std::string& name) const override;

    ID3D12StateObject* stateObject = nullptr;
    ID3D12StateObjectProperties* stateObjectProperties = nullptr;
    // Pointers into memory of the state object, valid as long as stateObject is alive.
    std::vector<void*> programShaderIdentifiers;
    std::unordered_map<std::string, RenderPipelineProgram, D3D12StringFnvHash> nameProgramMap;
    const D3D12PipelineLayout* pipelineLayout = nullptr;
};

class D3D12SwapChain : public RenderSwapChain {
public:
    D3D12SwapChain(D3D12CommandQueue* commandQueue, const RenderSwapChainDesc& desc);
    ~D3D12SwapChain() override;
    bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount) override;
    void waitForPresent() override;
    // The old back buffers have to be released first, so framebuffers and views made from them
    // cannot be used after a resize.
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool enabled) override { vsyncEnabled = enabled; }
    bool isVsyncEnabled() const override { return vsyncEnabled; }
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    // The texture belongs to the swap chain; the caller must not delete it.
    RenderTexture* getTexture(uint32_t textureIndex) override;
    uint32_t getTextureCount() const override { return desc.textureCount; }
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    RenderWindow getWindow() const override { return desc.window; }
    bool isEmpty() const override;
    uint32_t getRefreshRate() const override { return 0; }
    // DXGI presents by the vsync flag and tearing support, not by Vulkan's present modes.
    int32_t getPresentMode() const override { return -1; }
    int32_t getRequestedPresentMode() const override { return -1; }
    bool isPresentModeSupported(int32_t) const override { return false; }
    void requestPresentMode(int32_t) override {}

    // The window's client size; false when it cannot be read.
    bool clientSize(uint32_t& clientWidth, uint32_t& clientHeight) const;
    void wrapBackBuffers();

    RenderSwapChainDesc desc;
    IDXGISwapChain3* swapChain = nullptr;
    HANDLE waitableObject = nullptr;
    D3D12CommandQueue* commandQueue = nullptr;
    std::vector<std::unique_ptr<D3D12Texture>> textures;
    uint32_t nativeFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool vsyncEnabled = true;
    // DXGI expects a resize to repeat the creation flags for tearing and for the waitable object,
    // so they are kept here.
    uint32_t swapChainFlags = 0;
    bool buffersLost = false;  // a resize failed: no back buffer until one succeeds
};

// Recording runs from begin to end. The caches below mirror what the native list has bound and
// hold for one recording; end clears them.
class D3D12CommandList : public RenderCommandList {
public:
    explicit D3D12CommandList(D3D12CommandQueue* queue);
    ~D3D12CommandList() override;
    void begin() override;
    void end() override;
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                  const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) override;
    void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) override;
    void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                   const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) override;
    void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                       uint32_t startInstanceLocation) override;
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                              int32_t baseVertexLocation, uint32_t startInstanceLocation) override;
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
    void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) override;

    // Binds the device's view and sampler heaps once per recording; also called by the inspector.
    void setDescriptorHeaps();

    ID3D12GraphicsCommandList* d3d = nullptr;
    // The same list seen through newer interfaces, each a reference of its own. Either may be null
    // on an older runtime: without d3d1 sample positions and region resolves are left out, without
    // d3d4 ray-tracing pipelines are not bound.
    ID3D12GraphicsCommandList1* d3d1 = nullptr;
    ID3D12GraphicsCommandList4* d3d4 = nullptr;
    // Holds the memory of the recorded commands. There is one per list, so the list cannot be
    // recorded again while the GPU still runs its previous contents.
    ID3D12CommandAllocator* commandAllocator = nullptr;
    D3D12CommandQueue* queue = nullptr;
    // Not owned; it has to live until another framebuffer is set or the recording ends.
    const D3D12Framebuffer* targetFramebuffer = nullptr;
    // True once the bound framebuffer's sample positions have been dealt with, which spares the
    // later draws from setting them again.
    bool targetFramebufferSamplePositionsSet = false;
    bool open = false;
    // Ray tracing shares this one, because DXR reads its global arguments from the compute root
    // signature.
    const D3D12PipelineLayout* activeComputePipelineLayout = nullptr;
    const D3D12PipelineLayout* activeGraphicsPipelineLayout = nullptr;
    const D3D12GraphicsPipeline* activeGraphicsPipeline = nullptr;
    bool descriptorHeapsSet = false;
    uint32_t activeTopology = 0;
    // True while positions other than the standard ones are set on the native list.
    bool activeSamplePositions = false;

private:
    // Returns false when no graphics pipeline is bound, and the caller then drops its draw.
    bool prepareDraw();
    void applyFramebufferSamplePositions();
    void setSamplePositions(const D3D12Texture* texture);
    void resetSamplePositions();
    void pushConstants(bool graphics, const D3D12PipelineLayout* layout, uint32_t rangeIndex, const void* data,
                       uint32_t offset, uint32_t size);
    void descriptorSet(bool graphics, const D3D12PipelineLayout* layout, RenderDescriptorSet* set,
                       uint32_t setIndex);
};

}  // namespace glimra
