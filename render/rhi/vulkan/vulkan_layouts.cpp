// Vulkan pipeline layouts, descriptor-set layouts, descriptor sets and descriptor pools.
#include <algorithm>
#include <cstdio>

#include "render/rhi/vulkan/vulkan_backend.h"

namespace glimra {
namespace {

// Translates bit by bit, so combined flags stay combined: VERTEX and PIXEL together give the
// vertex and fragment bits. Bits not listed here are dropped, and no flags give 0.
VkShaderStageFlags toVkShaderStages(RenderShaderStageFlags flags) {
    VkShaderStageFlags result = 0;
    if (flags & RenderShaderStageFlag::VERTEX) result |= VK_SHADER_STAGE_VERTEX_BIT;
    if (flags & RenderShaderStageFlag::GEOMETRY) result |= VK_SHADER_STAGE_GEOMETRY_BIT;
    if (flags & RenderShaderStageFlag::PIXEL) result |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (flags & RenderShaderStageFlag::COMPUTE) result |= VK_SHADER_STAGE_COMPUTE_BIT;
    if (flags & RenderShaderStageFlag::RAYGEN) result |= VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    if (flags & RenderShaderStageFlag::ANY_HIT) result |= VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    if (flags & RenderShaderStageFlag::CLOSEST_HIT) result |= VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    if (flags & RenderShaderStageFlag::MISS) result |= VK_SHADER_STAGE_MISS_BIT_KHR;
    if (flags & RenderShaderStageFlag::CALLABLE) result |= VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    return result;
}

// The number of descriptors the boundless last range of a set really gets: the requested size
// (1 when none), never more than the range declares.
uint32_t variableCountFor(const RenderDescriptorSetDesc& desc) {
    // The caller must pass at least one range, because with a count of 0 the unsigned subtraction
    // would wrap. Callers ensure this by testing boundlessSupported first.
    const RenderDescriptorRange& last = desc.descriptorRanges[desc.descriptorRangesCount - 1];
    // With a last range of 1024 descriptors, a requested size of 0 gives 1, 500 gives 500, and
    // 4096 gives 1024 with a message.
    const uint32_t requested = desc.boundlessRangeSize == 0 ? 1 : desc.boundlessRangeSize;
    if (requested > last.count) {
        fprintf(stderr, "Boundless range size %u exceeds the range's %u descriptors; using %u.\n",
                desc.boundlessRangeSize, last.count, last.count);
        return last.count;
    }
    return requested;
}

// A boundless last range needs descriptor indexing; without it the range is made as an ordinary
// array of its declared count, which is valid everywhere.
bool boundlessSupported(const VulkanDevice* device, const RenderDescriptorSetDesc& desc) {
    // The set and its layout both decide through this one test, so the layout flags, the pool
    // flags and the allocation always agree on whether the last range has a variable size.
    return desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0 && device->capabilities.descriptorIndexing;
}

}  // namespace

// Flattens the ranges into one running descriptor index, which is how callers address descriptors,
// and builds the tables setDescriptor uses to turn that index back into a binding and an array
// element.
VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice* owner, const RenderDescriptorSetDesc& desc)
    : device(owner) {
    // Scratch lists kept per thread so their memory is reused between constructions. They still
    // hold the previous layout's contents, hence the clearing.
    thread_local std::vector<VkSampler> immutableSamplers;
    thread_local std::vector<VkDescriptorBindingFlags> bindingFlags;
    immutableSamplers.clear();
    bindingFlags.clear();

    // Records start positions rather than pointers, because the sampler list may reallocate while
    // it grows. Pointers are taken in the second loop, once the list is complete. SIZE_MAX marks a
    // range without immutable samplers.
    std::vector<size_t> samplerStarts(desc.descriptorRangesCount, SIZE_MAX);
    for (uint32_t r = 0; r < desc.descriptorRangesCount; r++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[r];
        if (range.immutableSampler != nullptr) {
            samplerStarts[r] = immutableSamplers.size();
            for (uint32_t i = 0; i < range.count; i++) {
                const auto* sampler = static_cast<const VulkanSampler*>(range.immutableSampler[i]);
                immutableSamplers.push_back(sampler != nullptr ? sampler->vk : VK_NULL_HANDLE);
            }
        }
    }

    for (uint32_t r = 0; r < desc.descriptorRangesCount; r++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[r];
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = range.binding;
        binding.descriptorType = toVkDescriptorType(range.type);
        binding.descriptorCount = range.count;
        binding.stageFlags = VK_SHADER_STAGE_ALL;
        binding.pImmutableSamplers =
            samplerStarts[r] != SIZE_MAX ? immutableSamplers.data() + samplerStarts[r] : nullptr;
        // Both values are read before the tables grow, so they name this range's first flat index
        // and its place in setBindings. Ranges of 2 and 3 descriptors give bases 0, 0, 2, 2, 2 and
        // binding indices 0, 0, 1, 1, 1.
        const uint32_t base = static_cast<uint32_t>(descriptorIndexBases.size());
        const uint32_t bindingIndex = static_cast<uint32_t>(setBindings.size());
        descriptorIndexBases.insert(descriptorIndexBases.end(), range.count, base);
        descriptorBindingIndices.insert(descriptorBindingIndices.end(), range.count, bindingIndex);
        setBindings.push_back(binding);
    }
    usableDescriptorCount = static_cast<uint32_t>(descriptorIndexBases.size());

    auto info = vkStruct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    info.bindingCount = static_cast<uint32_t>(setBindings.size());
    info.pBindings = setBindings.empty() ? nullptr : setBindings.data();
    // Declared outside the branch because info may point to it, so it must still exist when the
    // layout is created.
    auto flagsInfo = vkStruct<VkDescriptorSetLayoutBindingFlagsCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
    if (boundlessSupported(device, desc)) {
        // One flag entry per binding is needed, in the same order, and only the last is nonzero.
        // Vulkan allows a variable count only on the binding with the highest number, so the
        // boundless range must have the highest binding as well as come last.
        bindingFlags.assign(setBindings.size(), 0);
        bindingFlags.back() = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                              VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
        flagsInfo.bindingCount = static_cast<uint32_t>(bindingFlags.size());
        flagsInfo.pBindingFlags = bindingFlags.data();
        info.pNext = &flagsInfo;
        // Required once a binding has the update-after-bind flag, and it means sets of this layout
        // must come from a pool created with the matching flag.
        info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
        const RenderDescriptorRange& last = desc.descriptorRanges[desc.descriptorRangesCount - 1];
        // Swaps the declared size of the last range for its real one. With ranges of 2 and 1024
        // and a requested size of 100, 1026 - 1024 + 100 gives 102, so index 101 is the last one
        // setDescriptor accepts. The lookup tables keep their full 1026 entries.
        usableDescriptorCount = usableDescriptorCount - last.count + variableCountFor(desc);
    }
    VkResult res = vkCreateDescriptorSetLayout(device->vk, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateDescriptorSetLayout", res);
        vk = VK_NULL_HANDLE;
    }
    // The bindings keep no pointer into the per-thread sampler list past construction.
    for (VkDescriptorSetLayoutBinding& binding : setBindings) {
        binding.pImmutableSamplers = nullptr;
    }
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyDescriptorSetLayout(device->vk, vk, nullptr);
    }
}

// Builds and owns one set layout per set description. A VulkanDescriptorSet makes its own separate
// layout, which Vulkan treats as compatible only when both are identically defined, so both must
// be given matching descriptions.
VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice* owner, const RenderPipelineLayoutDesc& desc)
    : device(owner) {
    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[i];
        VkPushConstantRange vkRange{};
        vkRange.stageFlags = toVkShaderStages(range.stageFlags);
        vkRange.offset = range.offset;
        vkRange.size = range.size;
        pushConstantRanges.push_back(vkRange);
    }
    thread_local std::vector<VkDescriptorSetLayout> setLayouts;
    setLayouts.clear();
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        // Order is significant: the description at position i becomes set number i in the shaders.
        descriptorSetLayouts.push_back(std::make_unique<VulkanDescriptorSetLayout>(device, desc.descriptorSetDescs[i]));
        setLayouts.push_back(descriptorSetLayouts.back()->vk);
    }
    auto info = vkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    info.setLayoutCount = static_cast<uint32_t>(setLayouts.size());
    info.pSetLayouts = setLayouts.empty() ? nullptr : setLayouts.data();
    info.pushConstantRangeCount = static_cast<uint32_t>(pushConstantRanges.size());
    info.pPushConstantRanges = pushConstantRanges.empty() ? nullptr : pushConstantRanges.data();
    VkResult res = vkCreatePipelineLayout(device->vk, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreatePipelineLayout", res);
        vk = VK_NULL_HANDLE;
    }
}

// Destroys the pipeline layout first and then the set layouts it was created from, which need the
// device to be alive as well.
VulkanPipelineLayout::~VulkanPipelineLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipelineLayout(device->vk, vk, nullptr);
    }
    descriptorSetLayouts.clear();
}

std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<VulkanPipelineLayout>(this, desc);
}

// Makes a pool for exactly one set, sized by the caller's totals per descriptor type. Returns a
// null handle on failure, which the caller must check.
VkDescriptorPool VulkanDevice::createDescriptorPool(const std::map<VkDescriptorType, uint32_t>& typeCounts,
                                                    bool updateAfterBind) {
    thread_local std::vector<VkDescriptorPoolSize> sizes;
    sizes.clear();
    for (const auto& [type, count] : typeCounts) {
        sizes.push_back({type, count});
    }
    auto info = vkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    // Has to match the flag on the set's layout: Vulkan does not allow an update-after-bind layout
    // to be allocated from a pool without this flag.
    info.flags = updateAfterBind ? VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT : 0;
    info.maxSets = 1;
    info.poolSizeCount = static_cast<uint32_t>(sizes.size());
    info.pPoolSizes = sizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkResult res = vkCreateDescriptorPool(vk, &info, nullptr, &pool);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateDescriptorPool", res);
        return VK_NULL_HANDLE;
    }
    return pool;
}

// Totals the descriptors by type, then builds the layout, a private pool and finally the set. A
// failure is printed and leaves the set handle null, and setDescriptor then refuses to write.
VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice* owner, const RenderDescriptorSetDesc& desc) : device(owner) {
    thread_local std::map<VkDescriptorType, uint32_t> typeCounts;
    typeCounts.clear();
    const bool boundless = boundlessSupported(device, desc);
    uint32_t variableCount = 0;
    for (uint32_t r = 0; r < desc.descriptorRangesCount; r++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[r];
        if (boundless && r + 1 == desc.descriptorRangesCount) {
            variableCount = variableCountFor(desc);
            // Counts only what the set will really allocate, not the declared maximum, so a range
            // declared with 1024 descriptors but requested with 100 takes 100 from the pool.
            typeCounts[toVkDescriptorType(range.type)] += variableCount;
        } else {
            // Ranges of the same type add up: sizes 4 and 8 become a single pool entry of 12.
            typeCounts[toVkDescriptorType(range.type)] += range.count;
        }
    }
    // Built before the pool check, so setDescriptor can read the layout's descriptor count even
    // when the pool could not be made.
    setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, desc);
    descriptorPool = device->createDescriptorPool(typeCounts, boundless);
    if (descriptorPool == VK_NULL_HANDLE) {
        return;
    }
    auto variableInfo = vkStruct<VkDescriptorSetVariableDescriptorCountAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO);
    variableInfo.descriptorSetCount = 1;
    // Points at the local total, which must be the same number the pool was sized with and must
    // stay alive until the allocation call.
    variableInfo.pDescriptorCounts = &variableCount;
    auto allocInfo = vkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocInfo.descriptorPool = descriptorPool;
    allocInfo.descriptorSetCount = 1;
    allocInfo.pSetLayouts = &setLayout->vk;
    // Chained only for a layout whose last binding has the variable-count flag. An ordinary set
    // takes its sizes from the layout alone.
    if (boundless) {
        allocInfo.pNext = &variableInfo;
    }
    VkResult res = vkAllocateDescriptorSets(device->vk, &allocInfo, &vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkAllocateDescriptorSets", res);
        vk = VK_NULL_HANDLE;
    }
}

// Destroying the pool also frees the set allocated from it, so the set needs no call of its own.
VulkanDescriptorSet::~VulkanDescriptorSet() {
    if (descriptorPool != VK_NULL_HANDLE) {
        vkDestroyDescriptorPool(device->vk, descriptorPool, nullptr);
    }
    setLayout.reset();
}

std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<VulkanDescriptorSet>(this, desc);
}

// The common path for all the setters. It maps the flat index to a binding and writes one
// descriptor, returning false without touching the set if the index is out of range or the set was
// never allocated.
bool VulkanDescriptorSet::setDescriptor(uint32_t descriptorIndex, const VkDescriptorBufferInfo* bufferInfo,
                                        const VkDescriptorImageInfo* imageInfo, const VkBufferView* texelBufferView,
                                        void* next) {
    // Checked before the table lookups below. For a boundless set this limit is the allocated
    // size, which can be smaller than the tables.
    if (descriptorIndex >= setLayout->usableDescriptorCount) {
        fprintf(stderr, "Descriptor index %u is outside the set's %u descriptors.\n", descriptorIndex,
                setLayout->usableDescriptorCount);
        return false;
    }
    if (vk == VK_NULL_HANDLE) {
        return false;
    }
    const uint32_t base = setLayout->descriptorIndexBases[descriptorIndex];
    const VkDescriptorSetLayoutBinding& binding = setLayout->setBindings[setLayout->descriptorBindingIndices[descriptorIndex]];
    auto write = vkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.pNext = next;
    write.dstSet = vk;
    write.dstBinding = binding.binding;
    // The offset within the range. With ranges of 2 and 3 descriptors, flat index 4 has base 2 and
    // so becomes element 2 of the second binding.
    write.dstArrayElement = descriptorIndex - base;
    write.descriptorCount = 1;
    // The type comes from the layout, not from the setter used. Vulkan reads only the info pointer
    // that fits this type and ignores the others, so the caller must pick the setter that matches
    // the range.
    write.descriptorType = binding.descriptorType;
    write.pImageInfo = imageInfo;
    write.pBufferInfo = bufferInfo;
    write.pTexelBufferView = texelBufferView;
    // Takes in the infos during the call, which is why the setters can pass pointers to their own
    // local variables.
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
    return true;
}

void VulkanDescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                    const RenderBufferStructuredView* structuredView,
                                    const RenderBufferFormattedView* formattedView) {
    // A null resource leaves the descriptor as it was; it does not clear it. The other setters do
    // the same.
    if (buffer == nullptr) {
        return;
    }
    // The cast is unchecked, so the buffer must have been created by this Vulkan backend.
    const auto* vkBuffer = static_cast<const VulkanBuffer*>(buffer);
    VkDescriptorBufferInfo info{};
    info.buffer = vkBuffer->vk;
    // Converts the first element to bytes: a stride of 16 and first element 10 give offset 160.
    // When a formatted view is given it takes precedence and the offset stays 0.
    info.offset = (structuredView != nullptr && formattedView == nullptr)
                      ? static_cast<uint64_t>(structuredView->structureByteStride) * structuredView->firstElement
                      : 0;
    info.range = bufferSize != 0 ? bufferSize : vkBuffer->desc.size;
    if (formattedView != nullptr) {
        // Texel buffer descriptors are read through the view handle, so Vulkan ignores the buffer
        // info that is passed along with it.
        const VkBufferView view = static_cast<const VulkanBufferFormattedView*>(formattedView)->vk;
        setDescriptor(descriptorIndex, &info, nullptr, &view, nullptr);
    } else {
        setDescriptor(descriptorIndex, &info, nullptr, nullptr, nullptr);
    }
}

void VulkanDescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture,
                                     RenderTextureLayout textureLayout, const RenderTextureView* textureView) {
    if (texture == nullptr) {
        return;
    }
    VkDescriptorImageInfo info{};
    // An explicit view wins; otherwise the texture's own image view is used.
    info.imageView = textureView != nullptr ? static_cast<const VulkanTextureView*>(textureView)->vk
                                            : static_cast<const VulkanTexture*>(texture)->imageView;
    // Only records the layout in the descriptor and does not transition the image, which must
    // already be in this layout when a shader reads it.
    info.imageLayout = toVkImageLayout(textureLayout);
    setDescriptor(descriptorIndex, nullptr, &info, nullptr, nullptr);
}

void VulkanDescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    if (sampler == nullptr) {
        return;
    }
    VkDescriptorImageInfo info{};
    info.sampler = static_cast<const VulkanSampler*>(sampler)->vk;
    // A plain sampler descriptor uses only the sampler handle, so the image view stays null and
    // the layout has no effect.
    info.imageLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    setDescriptor(descriptorIndex, nullptr, &info, nullptr, nullptr);
}

void VulkanDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                   const RenderAccelerationStructure* accelerationStructure) {
    if (accelerationStructure == nullptr) {
        return;
    }
    // Acceleration structures have no info pointer in the basic write, so the handle travels in
    // this struct, chained through the next argument.
    auto asWrite = vkStruct<VkWriteDescriptorSetAccelerationStructureKHR>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR);
    // Must equal the descriptor count of the write it is chained to, which setDescriptor fixes at
    // 1.
    asWrite.accelerationStructureCount = 1;
    asWrite.pAccelerationStructures = &static_cast<const VulkanAccelerationStructure*>(accelerationStructure)->vk;
    setDescriptor(descriptorIndex, nullptr, nullptr, nullptr, &asWrite);
}

}  // namespace glimra
