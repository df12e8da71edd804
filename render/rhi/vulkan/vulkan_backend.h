// The Vulkan backend of the render interface. Entry points come through volk; device memory
// through the allocator of vulkan_memory.h; window surfaces through SDL.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <volk.h>

#include "render/rhi/render_conversions.h"
#include "render/rhi/render_interface.h"
#include "render/rhi/vulkan/vulkan_memory.h"

namespace glimra {

// Declares the Vulkan objects behind the render interface and the state they share. The interface
// owns the instance and creates devices; a device creates queues, pools and resources; a queue
// creates command lists and swap chains. Objects point back to their creators with plain pointers,
// so a creator must outlive what it made. Command lists record work and, through mutable fields,
// update the layout and barrier stages kept in the textures and buffers themselves. A queue
// submits the lists, with semaphores ordering GPU work and a fence telling the CPU when it is
// done.
class VulkanDevice;
class VulkanCommandQueue;
class VulkanSwapChain;
class VulkanInterface;

// A zeroed Vulkan structure with its type set.
template <typename T>
T vkStruct(VkStructureType type) {
    // Value-initialisation leaves pNext null and unset flags and counts at 0, so a structure is
    // valid to extend field by field. T must have an sType member.
    T value{};
    value.sType = type;
    return value;
}

// Prints "<call> failed with error code 0x%X.\n" to standard error.
void printVulkanFailure(const char* call, VkResult result);

// FNV-1a over the eight bytes of a pointer, for the pointer sets of queues.
struct PointerFnvHash {
    // Typed pointers convert to const void* here, so one hasher serves both the command-queue sets
    // and the swap-chain sets. It hashes the address, not the object.
    size_t operator()(const void* pointer) const;
};

// FNV-1a 64 over a string, for the program maps of ray-tracing pipelines.
struct StringFnvHash {
    size_t operator()(const std::string& text) const;
};

class VulkanInterface : public RenderInterface {
public:
    VulkanInterface();
    ~VulkanInterface() override;
    // Can return null, as the test set-up checks; the device that is returned has to be destroyed
    // before this interface.
    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override { return deviceNames; }
    const RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }

    VkInstance instance = VK_NULL_HANDLE;
    VkApplicationInfo applicationInfo{};
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
    // The instance extensions required here: the surface extension plus those the windowing
    // platform reports (none when no video subsystem is running, which makes a headless instance).
    std::vector<std::string> requiredInstanceExtensions;
    // Stays false unless set during set-up; the window tests require it to be true before they
    // create a swap chain.
    bool surfacesAvailable = false;

private:
    bool sdlVulkanLoaded = false;
};

// One hardware queue that several VulkanCommandQueue objects can share. Vulkan requires
// submissions and presents on the same VkQueue to be serialised by the application, which is what
// the mutex is for.
struct VulkanQueue {
    VkQueue vk = VK_NULL_HANDLE;
    // Held by pointer because std::mutex cannot be moved, while these structures live in vectors.
    // It starts null and must be allocated before the first lock.
    std::unique_ptr<std::mutex> mutex;
    std::unordered_set<VulkanCommandQueue*, PointerFnvHash> virtualQueues;
};

// VulkanDevice holds a unique_ptr to this type ahead of its definition. That works because the
// device's constructor and destructor have no body in the class; writing one there would need the
// complete type.
class VulkanBuffer;

// Pipeline and layout that widen 8-bit indices to 16 bits on devices without 8-bit index support.
struct VulkanIndexWidening {
    // The widening runs as a compute pass with one source and one result: six 8-bit indices, 6
    // bytes, become six 16-bit ones, 12 bytes.
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
};

// Creates the resources and holds the capabilities they consult. The create functions pass
// ownership to the caller, but the results keep a plain pointer to the device and must be
// destroyed before it.
class VulkanDevice : public RenderDevice {
public:
    VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName,
                 bool allowUint8Indices = true);
    ~VulkanDevice() override;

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
    // Fills the record that buildBottomLevelAS() later takes by const reference, so this call
    // comes before the build is recorded. The top-level pair works the same way.
    void fillBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                    uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void fillTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                 uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void fillShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                    const RenderPipeline* pipeline, RenderDescriptorSet** descriptorSets,
                                    uint32_t descriptorSetCount) override;
    // This reference and the one from getDescription() point into the device and are valid only
    // while it lives.
    const RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription& getDescription() const override { return description; }
    RenderSampleCounts getSampleCountsSupported(RenderFormat format) const override;
    bool reservedQueryA() override { return false; }
    bool reservedQueryB() override { return false; }
    std::unique_ptr<RenderOverlayHost> createOverlayHost(RenderSwapChain* swapChain) override;

    // Called directly by the inspector's user-interface glue; the caller owns the pool.
    VkDescriptorPool createDescriptorPool(const std::map<VkDescriptorType, uint32_t>& typeCounts,
                                          bool updateAfterBind);

    // The physical-device ranking: the index of the device to take, or -1.
    static int choosePhysicalDevice(const std::vector<VkPhysicalDeviceProperties>& devices,
                                    const std::string& preferredDeviceName);
    // The queue family for one kind of command list; marks it used.
    static uint32_t chooseQueueFamily(const std::vector<VkQueueFamilyProperties>& families, VkQueueFlags required,
                                      std::vector<bool>& used);

    // The index-widening pipeline, made on first use.
    const VulkanIndexWidening* indexWidening();

    // Vulkan requires the objects made from a device to be destroyed before the device, so this
    // handle is the last to go, after the allocator.
    VkDevice vk = VK_NULL_HANDLE;
    VulkanInterface* renderInterface = nullptr;
    // Physical devices belong to the instance, so this handle is not destroyed.
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    // Its limits hold timestampPeriod, the nanoseconds per tick. With a period of 1.5, the formula
    // at convertTimestampsToNanoseconds() turns 1000 ticks into (1000 * 98304) >> 16 = 1500 ns.
    VkPhysicalDeviceProperties physicalDeviceProperties{};
    // Must outlive every allocation made from it and be destroyed before the VkDevice.
    VmaAllocator allocator = nullptr;
    // Command queues keep VulkanQueue pointers while these vectors hold the objects, so growing or
    // reordering the vectors while a command queue exists would leave those pointers dangling.
    std::vector<std::vector<VulkanQueue>> queueFamilies;
    // The three family indices may be equal: a device with a single queue family can only give 0
    // for direct, compute and copy.
    uint32_t directQueueFamily = 0;
    uint32_t computeQueueFamily = 0;
    uint32_t copyQueueFamily = 0;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    // Meaningful only when the device has ray-tracing pipelines. It carries the handle size and
    // alignments that a shader binding table must follow.
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties{};
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties{};
    bool loadStoreOpNoneSupported = false;
    // Without the null-descriptor feature Vulkan rejects a null buffer or view in a descriptor
    // write, so a real resource has to stand in its place.
    bool nullDescriptorSupported = false;
    // 8-bit index buffers can be bound natively (VK_EXT_index_type_uint8 and its feature).
    bool uint8IndicesSupported = false;
    // Has to be released inside the destructor body: left to member destruction it would free its
    // memory after the allocator and the device were gone.
    std::unique_ptr<VulkanBuffer> nullBuffer;
    std::vector<std::string> enabledExtensions;

private:
    // Command lists recorded on different threads share one widening pipeline, so its creation on
    // first use has to be serialised.
    std::mutex indexWideningMutex;
    VulkanIndexWidening widening;
    bool wideningMade = false;
};

// Signalled by a submission and waited on by the CPU. Vulkan accepts only an unsignalled fence in
// a submission, and the tests reuse one fence by submitting, waiting and submitting again, so it
// must be reset in between.
class VulkanCommandFence : public RenderCommandFence {
public:
    explicit VulkanCommandFence(VulkanDevice* device);
    ~VulkanCommandFence() override;
    VkFence vk = VK_NULL_HANDLE;
    VulkanDevice* device;
};

// Orders GPU work against acquire and present. A signal is used up by one wait, so each signal
// must be paired with exactly one wait before the semaphore is signalled again.
class VulkanCommandSemaphore : public RenderCommandSemaphore {
public:
    explicit VulkanCommandSemaphore(VulkanDevice* device);
    ~VulkanCommandSemaphore() override;
    VkSemaphore vk = VK_NULL_HANDLE;
    VulkanDevice* device;
};

// A logical queue: several of these may map to the same VulkanQueue, whose mutex then keeps their
// submissions apart.
class VulkanCommandQueue : public RenderCommandQueue {
public:
    VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type);
    ~VulkanCommandQueue() override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
    // The lists start after the wait semaphores are signalled, and the signal semaphores and fence
    // fire once the lists have finished. A semaphore array may be null when its count is 0, as
    // submitAndWait() relies on.
    void executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    // Blocks the calling thread. After it returns, the submitted lists may be begun again and
    // readback buffers read.
    void waitForCommandFence(RenderCommandFence* fence) override;

    VulkanQueue* queue = nullptr;
    VulkanDevice* device;
    uint32_t familyIndex = 0;
    uint32_t queueIndex = 0;
    // Holds no ownership, since createSwapChain() hands the swap chain to the caller; a destroyed
    // swap chain must not stay in this set.
    std::unordered_set<VulkanSwapChain*, PointerFnvHash> swapChains;
    RenderCommandListType type;
};

class VulkanBuffer : public RenderBuffer {
public:
    // Writing "class VulkanPool" in the parameter list declares that name in the namespace, which
    // lets the pool member below use it before the class is defined.
    VulkanBuffer(VulkanDevice* device, class VulkanPool* pool, const RenderBufferDesc& desc);
    ~VulkanBuffer() override;
    // For an upload, map, copy and unmap before submitting. For a readback, map only after the
    // fence wait, as readPixels() does; before that the GPU may still be writing.
    void* map(uint32_t subresource, const RenderRange* readRange) override;
    void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    // The body is empty, so names given to buffers do not reach Vulkan. The other setName()
    // overrides in this header do the same.
    void setName(const std::string&) override {}
    // Vulkan gives an address only to buffers created with the device-address usage flag.
    uint64_t getDeviceAddress() const override;

    VkBuffer vk = VK_NULL_HANDLE;
    VulkanDevice* device;
    VulkanPool* pool;
    VmaAllocation allocation = nullptr;
    VmaAllocationInfo allocationInfo{};
    RenderBufferDesc desc;
    // Usage the buffer was created with (kept for tests and the index widening).
    VkBufferUsageFlags usage = 0;
    // Mutable because command lists see resources through const pointers yet must remember which
    // stages used them last. The value changes while recording, not while the GPU executes.
    mutable RenderBarrierStages barrierStages = 0;
};

class VulkanBufferFormattedView : public RenderBufferFormattedView {
public:
    VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format);
    ~VulkanBufferFormattedView() override;
    VkBufferView vk = VK_NULL_HANDLE;
    // Not owned: the view must be destroyed before the buffer it reads from.
    VulkanBuffer* buffer;
};

class VulkanTexture : public RenderTexture {
public:
    VulkanTexture(VulkanDevice* device, class VulkanPool* pool, const RenderTextureDesc& desc);
    // Wraps an image owned elsewhere (swap-chain images).
    VulkanTexture(VulkanDevice* device, const RenderTextureDesc& desc, VkImage image);
    ~VulkanTexture() override;
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& viewDesc) override;
    void setName(const std::string&) override {}
    // Makes the texture's own default view, kept in imageView. destroyImageView() is its
    // counterpart, and a view must be destroyed before its image.
    void createImageView(VkFormat format);
    void destroyImageView();
    static VkImageUsageFlags imageUsageFor(RenderTextureFlags flags);
    // For a depth-stencil texture this is not both aspects, which is why the framebuffer passes an
    // override when it makes its own view.
    VkImageAspectFlags aspect() const;

    VkImage vk = VK_NULL_HANDLE;
    VkImageView imageView = VK_NULL_HANDLE;
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    VkImageSubresourceRange imageSubresourceRange{};
    VulkanDevice* device;
    VulkanPool* pool = nullptr;
    VmaAllocation allocation = nullptr;
    VmaAllocationInfo allocationInfo{};
    // A barrier names only the new layout, so the old one that Vulkan also needs is remembered
    // here. In presentFrame() it goes to COLOR_WRITE and then to PRESENT. It is kept per texture
    // and not per list, so lists that change the same texture must be submitted in the order they
    // were recorded.
    mutable RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
    mutable RenderBarrierStages barrierStages = 0;
    // False for swap-chain images, which belong to the VkSwapchainKHR; destroying such an image
    // here would be invalid. The view over it is still this object's to destroy.
    bool ownsImage = true;
    RenderTextureDesc desc;
    // Usage and flags the image was created with.
    VkImageUsageFlags usage = 0;
    VkImageCreateFlags createFlags = 0;
};

class VulkanTextureView : public RenderTextureView {
public:
    // aspectOverride, when not 0, replaces the texture's aspect (the framebuffer's own view of a
    // depth-stencil texture covers both aspects).
    VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc, VkImageAspectFlags aspectOverride = 0);
    ~VulkanTextureView() override;
    VkImageView vk = VK_NULL_HANDLE;
    VulkanTexture* texture;
    RenderTextureViewDesc desc;
};

class VulkanSampler : public RenderSampler {
public:
    VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc);
    ~VulkanSampler() override;
    VkSampler vk = VK_NULL_HANDLE;
    VulkanDevice* device;
};

class VulkanShader : public RenderShader {
public:
    // For SPIR-V, Vulkan takes the size in bytes and requires a multiple of 4.
    VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
                 RenderShaderFormat format);
    ~VulkanShader() override;
    void reservedHook() override {}
    VkShaderModule vk = VK_NULL_HANDLE;
    // Kept as a string because the name is needed again when a pipeline is created, by which time
    // the caller's characters may be gone.
    std::string entryPointName;
    VulkanDevice* device;
    RenderShaderFormat format;
};

// Buffers and textures made here keep a pointer to the pool. The memory allocator requires them to
// be freed before the pool is destroyed.
class VulkanPool : public RenderPool {
public:
    VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc);
    ~VulkanPool() override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    VmaPool vk = nullptr;
    VulkanDevice* device;
};

class VulkanQueryPool : public RenderQueryPool {
public:
    VulkanQueryPool(VulkanDevice* device, uint32_t queryCount);
    ~VulkanQueryPool() override;
    // Copies the results to the CPU. The order is reset the queries, write the timestamps, submit
    // and wait, then call this; getResults() shows only what the last call fetched.
    void queryResults() override;
    const uint64_t* getResults() const override { return results.data(); }
    uint32_t getCount() const override { return static_cast<uint32_t>(results.size()); }
    VulkanDevice* device;
    std::vector<uint64_t> results;
    VkQueryPool vk = VK_NULL_HANDLE;
};

// Converts raw timestamp ticks to nanoseconds: (value * floor(period * 65536)) >> 16 in 128 bits.
void convertTimestampsToNanoseconds(uint64_t* values, size_t count, float timestampPeriod);

// Vulkan places an acceleration structure inside a buffer. No buffer is held here, so the caller
// must keep that buffer alive as long as this object.
class VulkanAccelerationStructure : public RenderAccelerationStructure {
public:
    VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureDesc& desc);
    ~VulkanAccelerationStructure() override;
    VkAccelerationStructureKHR vk = VK_NULL_HANDLE;
    VulkanDevice* device;
    RenderAccelerationStructureType type;
};

class VulkanDescriptorSetLayout {
public:
    VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSetLayout();
    VkDescriptorSetLayout vk = VK_NULL_HANDLE;
    std::vector<VkDescriptorSetLayoutBinding> setBindings;
    // Callers use one flat descriptor index, while Vulkan wants a binding and an array element.
    // With ranges of 1, 4 and 2 descriptors, flat index 3 falls in the second range, whose base is
    // 1, and so is element 3 - 1 = 2 there.
    std::vector<uint32_t> descriptorIndexBases;
    std::vector<uint32_t> descriptorBindingIndices;
    VulkanDevice* device;
    // Descriptors that a set made from this layout can hold: every declared descriptor, except
    // that a boundless last range holds only its allocated variable count.
    uint32_t usableDescriptorCount = 0;
};

class VulkanPipelineLayout : public RenderPipelineLayout {
public:
    VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc);
    ~VulkanPipelineLayout() override;
    VkPipelineLayout vk = VK_NULL_HANDLE;
    // The rangeIndex of the push-constant calls selects an entry here.
    std::vector<VkPushConstantRange> pushConstantRanges;
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
    VulkanDevice* device;
};

class VulkanDescriptorSet : public RenderDescriptorSet {
public:
    VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSet() override;
    // A formatted view is written as a texel buffer view, other buffers as a buffer range. Unless
    // the binding allows updates after binding, a set must not be changed while submitted work
    // uses it.
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    // The layout is stored in the descriptor, so the texture must really be in it when a shader
    // reads through the set.
    void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    // None of the three info pointers of setDescriptor() fits an acceleration structure; Vulkan
    // takes it as a structure chained through the next argument.
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;
    // The one write the four operations share; false (with a line on standard error) when the
    // index lies outside the set.
    bool setDescriptor(uint32_t descriptorIndex, const VkDescriptorBufferInfo* bufferInfo,
                       const VkDescriptorImageInfo* imageInfo, const VkBufferView* texelBufferView, void* next);

    VkDescriptorSet vk = VK_NULL_HANDLE;
    // The set builds its own layout instead of borrowing one from a pipeline layout. Vulkan lets
    // it be bound anyway as long as both layouts are defined identically.
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    // The pool belongs to this set alone, and destroying the pool also frees the set.
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VulkanDevice* device;
};

class VulkanFramebuffer : public RenderFramebuffer {
public:
    VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc);
    ~VulkanFramebuffer() override;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    VulkanDevice* device;
    VkFramebuffer vk = VK_NULL_HANDLE;
    // A pipeline has a render pass of its own. The two need only be compatible, with matching
    // formats and sample counts, for the pipeline to draw into this framebuffer.
    VkRenderPass renderPass = VK_NULL_HANDLE;
    // The pointers are copied out of the description, so its array may be a local of the caller,
    // but the textures themselves must outlive the framebuffer.
    std::vector<const VulkanTexture*> colorAttachments;
    const VulkanTexture* depthAttachment = nullptr;
    std::unique_ptr<VulkanTextureView> depthAttachmentView;
    bool depthAttachmentReadOnly = false;
    uint32_t width = 0;
    uint32_t height = 0;
};

// A render pass matching the formats; null on failure. The caller owns it.
VkRenderPass createRenderPass(VulkanDevice* device, const VkFormat* colorFormats, uint32_t colorFormatCount,
                              VkFormat depthFormat, VkSampleCountFlagBits sampleCount);
// The overlay host's result check of Dear ImGui's Vulkan backend: any non-zero result prints one
// line on standard error.
void reportOverlayVulkanResult(int result);

// The type tag lets code holding a RenderPipeline pointer choose the right subclass without a
// dynamic cast. The Vulkan handle is not in this base, so the cast must come before the handle is
// read.
class VulkanPipeline : public RenderPipeline {
public:
    enum Type : uint32_t { Unknown = 0, Compute = 1, Graphics = 2, Raytracing = 3 };
    VulkanPipeline(VulkanDevice* d, Type t) : device(d), type(t) {}
    VulkanDevice* device;
    Type type;
};

class VulkanComputePipeline : public VulkanPipeline {
public:
    VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc);
    ~VulkanComputePipeline() override;
    void setName(const std::string&) const override {}
    // Returns program 0 whatever the name, as graphics pipelines also do; only ray-tracing
    // pipelines look names up.
    RenderPipelineProgram getProgram(const std::string&) const override { return RenderPipelineProgram{0}; }
    VkPipeline vk = VK_NULL_HANDLE;
};

class VulkanGraphicsPipeline : public VulkanPipeline {
public:
    VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc);
    ~VulkanGraphicsPipeline() override;
    void setName(const std::string&) const override {}
    RenderPipelineProgram getProgram(const std::string&) const override { return RenderPipelineProgram{0}; }
    VkPipeline vk = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    bool primitiveRestart = false;
};

class VulkanRaytracingPipeline : public VulkanPipeline {
public:
    VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc,
                             const RenderPipeline* previousPipeline);
    ~VulkanRaytracingPipeline() override;
    void setName(const std::string&) const override {}
    RenderPipelineProgram getProgram(const std::string& name) const override;
    VkPipeline vk = VK_NULL_HANDLE;
    // Filled once per pipeline, so a program number obtained from one pipeline should not be used
    // with another.
    std::unordered_map<std::string, RenderPipelineProgram, StringFnvHash> nameProgramMap;
    uint32_t groupCount = 0;
};

// Records into a single command buffer. Draws and clears must lie inside a render pass while
// copies, dispatches and layout changes must lie outside, so the list opens and closes the pass
// itself and callers only set a framebuffer.
class VulkanCommandList : public RenderCommandList {
public:
    explicit VulkanCommandList(VulkanCommandQueue* queue);
    ~VulkanCommandList() override;
    // Callable only when the previous submission of this list has finished, because it frees the
    // index buffers and pools which that submission used.
    void begin() override;
    // Vulkan does not allow a command buffer to end inside a render pass, so an open pass must be
    // closed first.
    void end() override;
    // Either array may be null when its count is 0. presentFrame() calls this straight after a
    // clear, so an open render pass has to be ended before the layout change.
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                  const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) override;
    void dispatch(uint32_t x, uint32_t y, uint32_t z) override;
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
    // The list keeps no copy of the view, so 8-bit indices must be widened during this call when
    // the device cannot bind them. The pipeline has to be set first, because its primitive restart
    // setting affects the result.
    void setIndexBuffer(const RenderIndexBufferView* view) override;
    void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                          const RenderInputSlot* inputSlots) override;
    void setViewports(const RenderViewport* viewports, uint32_t count) override;
    void setScissors(const RenderRect* scissorRects, uint32_t count) override;
    // The framebuffer is remembered by pointer and must stay alive while the list uses it.
    void setFramebuffer(const RenderFramebuffer* framebuffer) override;
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
    void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                    uint32_t clearRectsCount) override;
    void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                           const RenderRect* clearRects, uint32_t clearRectsCount) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override;
    // The destination comes first. In readPixels() a 64 x 32 texture at 4 bytes per pixel fills a
    // buffer of 64 * 32 * 4 = 8192 bytes, with a row width of 64 pixels and so no padding.
    void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                           uint32_t dstX, uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) override;
    void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
    void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    // Vulkan resolves from a multisampled source into a destination with one sample per pixel.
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
    // Vulkan requires a query to be reset before each timestamp written to it, and the reset must
    // be recorded outside a render pass.
    void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) override;
    void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) override;

    // Makes sure a pass is open on targetFramebuffer before a command that needs one.
    // endActiveRenderPass() is the opposite, for commands that are not allowed inside a pass.
    void checkActiveRenderPass();
    void endActiveRenderPass();
    // The pipeline stages a set of barrier stages stands for on a device with these capabilities.
    static VkPipelineStageFlags stageMask(RenderBarrierStages stages, const RenderDeviceCapabilities& caps);

    VkCommandBuffer vk = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VulkanCommandQueue* queue;
    const VulkanFramebuffer* targetFramebuffer = nullptr;
    // Each kind of work has its own current layout. Set it before the matching push constants and
    // descriptor sets, which are recorded against it.
    const VulkanPipelineLayout* activeComputePipelineLayout = nullptr;
    const VulkanPipelineLayout* activeGraphicsPipelineLayout = nullptr;
    const VulkanPipelineLayout* activeRaytracingPipelineLayout = nullptr;
    // Null means that no render pass is open; the test helper vulkanRenderPassActive() depends on
    // this.
    VkRenderPass activeRenderPass = VK_NULL_HANDLE;

private:
    void setPushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags stageMask, uint32_t rangeIndex,
                          const void* data, uint32_t offset, uint32_t size);
    void setDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                          RenderDescriptorSet* descriptorSet, uint32_t setIndex);
    // Writes a 16-bit copy of byteCount 8-bit indices and returns its buffer through widened. With
    // restart on, 0xFF must become 0xFFFF, the 16-bit restart value; with it off, it must stay
    // vertex 0x00FF. False means no usable buffer.
    bool widenIndices(const VulkanBuffer* source, uint64_t offset, uint32_t byteCount, bool restart,
                      VkBuffer* widened);
    void releaseWideningResources();

    // Push constants as last set through each bind point's layout, kept only on devices that may
    // widen 8-bit indices: the widening pass can leave push constants undefined, so they are
    // pushed again afterwards, in the order they were first set.
    struct PushRangeShadow {
        std::vector<uint8_t> bytes;
        // The starting values mark an empty span, since begin lies above end. Setting 8 bytes at
        // offset 16 gives 16 to 24, and 4 more at offset 0 widen it to 0 to 24.
        uint32_t begin = 0xFFFFFFFFu;
        uint32_t end = 0;
    };
    struct PushShadow {
        const VulkanPipelineLayout* layout = nullptr;
        VkShaderStageFlags stageMask = 0;
        std::vector<PushRangeShadow> ranges;
        // Compute and graphics pushes can cover the same bytes, so the order of the replay decides
        // which value remains.
        uint64_t sequence = 0;
    };
    void shadowPushConstants(PushShadow& shadow, const VulkanPipelineLayout* layout, VkShaderStageFlags stageMask,
                             uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size);
    void replayPushConstants(const PushShadow& shadow);
    PushShadow computePushShadow;
    PushShadow graphicsPushShadow;
    uint64_t pushSequence = 0;

    // Compute state re-bound after the index widening used the compute bind point.
    const VulkanComputePipeline* boundComputePipeline = nullptr;
    // The graphics pipeline bound last: its primitive restart decides how 0xFF is widened.
    const VulkanGraphicsPipeline* boundGraphicsPipeline = nullptr;
    // Indexed by set number. The widening binds its own descriptor set at the compute bind point,
    // so the caller's sets have to be bound again for later dispatches.
    std::vector<VkDescriptorSet> boundComputeSets;

    // Widened index buffers and descriptor pools of the current recording; released by begin()
    // (the list is reset only after the GPU is done with it) and by the destructor.
    std::vector<std::unique_ptr<VulkanBuffer>> widenedBuffers;
    std::vector<VkDescriptorPool> wideningPools;
};

// Starts without images. Each successful resize() creates them for the current window size; then a
// frame acquires an index, draws into that texture and presents the same index.
class VulkanSwapChain : public RenderSwapChain {
public:
    VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc);
    ~VulkanSwapChain() override;
    // Takes the index that acquireTexture() gave. The wait semaphores keep the image from being
    // shown before drawing has finished.
    bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount) override;
    void waitForPresent() override;
    // Replaces the textures, so pointers from getTexture() and framebuffers over them must be
    // dropped first and the GPU must be done with them. Returns false and leaves the swap chain
    // empty when the window has no area.
    bool resize() override;
    // True before the first resize(), after the window changes size, and after a request for a
    // present mode that differs from the one in use.
    bool needsResize() const override;
    // Changes only the requested mode. If the surface lacks the immediate mode, turning vsync off
    // leaves nothing to resize for.
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    // Returns null when there is no such texture, as for index 0 before the first resize().
    RenderTexture* getTexture(uint32_t textureIndex) override;
    uint32_t getTextureCount() const override { return static_cast<uint32_t>(textures.size()); }
    // The driver picks the index, so it need not follow the previous one. When this returns false,
    // the index must not be used and the semaphore must not be waited on.
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    RenderWindow getWindow() const override { return desc.window; }
    bool isEmpty() const override;
    uint32_t getRefreshRate() const override;

    // The window's drawable size in pixels (0 x 0 when minimised or without a window).
    void getWindowSize(uint32_t* windowWidth, uint32_t* windowHeight) const;
    // The swap-chain image count to ask for, from the wanted count and the surface limits; a
    // maxImageCount of 0 means the surface sets no upper limit.
    static uint32_t clampImageCount(uint32_t wanted, uint32_t minImageCount, uint32_t maxImageCount);

    RenderSwapChainDesc desc;
    // clampImageCount() fits the wanted count to the surface: 3 wanted with limits 2 and 0 stays
    // 3, while 2 wanted with a minimum of 3 becomes 3. getTextureCount() reports the images
    // actually held, not this field.
    uint32_t textureCount = 0;
    VulkanCommandQueue* commandQueue;
    // Must be destroyed after the swap chain built on it and before the instance.
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR vkSwapchain = VK_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
    VkSwapchainCreateInfoKHR createInfo{};
    VkSurfaceFormatKHR surfaceFormat{};
    // Present modes cross the interface as plain integers with Vulkan's own values, for instance 0
    // for immediate and 2 for FIFO.
    int32_t getPresentMode() const override { return int32_t(presentModeInUse); }
    int32_t getRequestedPresentMode() const override { return int32_t(requestedPresentMode); }
    bool isPresentModeSupported(int32_t mode) const override;
    // Stores the number unchecked and takes effect at the next resize(), so ask
    // isPresentModeSupported() first.
    void requestPresentMode(int32_t mode) override { requestedPresentMode = VkPresentModeKHR(mode); }

    // Present-mode state behind the calls above.
    VkPresentModeKHR requestedPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    // FIFO is the one mode Vulkan guarantees on every surface that can present, which makes it a
    // valid starting value.
    VkPresentModeKHR presentModeInUse = VK_PRESENT_MODE_FIFO_KHR;
    VkCompositeAlphaFlagBitsKHR compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    bool immediateSupported = false;
    bool mailboxSupported = false;
    // Present ids must increase from one present to the next, and Vulkan reads 0 as no id.
    uint64_t presentId = 0;
    // Wrappers over images the swap chain owns; they go before vkSwapchain is destroyed, because
    // their views refer to its images.
    std::vector<std::unique_ptr<VulkanTexture>> textures;
};

}  // namespace glimra
