// One device allocation per resource; see vulkan_memory.h.
#include "render/rhi/vulkan/vulkan_memory.h"

#include <bit>
#include <mutex>

// Creates buffers and images together with the device memory behind them, with a separate
// vkAllocateMemory call for each. A create call makes the Vulkan object, queries its memory
// requirements, hands those to allocate, which picks a memory type through findMemoryType, and
// binds the result at offset 0; a failure on the way undoes the earlier steps. The allocator holds
// the device and a cached copy of the memory properties that later calls read, so it must outlive
// the allocations made from it. Mapping is counted per allocation.
struct VmaAllocator_T {
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VmaAllocatorCreateFlags flags = 0;
    VkPhysicalDeviceMemoryProperties memoryProperties{};
};

// Owns no device memory: a pool only narrows the choice in findMemoryType to this one type index.
struct VmaPool_T {
    uint32_t memoryTypeIndex = 0;
};

// One VkDeviceMemory block with its mapping state. Vulkan forbids mapping a block that is already
// mapped, so nested maps share one mapping through mapCount.
struct VmaAllocation_T {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    uint32_t memoryType = 0;
    // Guards mapCount and mapped in vmaMapMemory and vmaUnmapMemory. allocate and release touch
    // them without the lock, so an allocation must not be in use by another thread when it is
    // released.
    std::mutex mapMutex;
    // Number of outstanding maps, with one held by VMA_ALLOCATION_CREATE_MAPPED_BIT for the
    // allocation's whole life. mapped is meaningful only while this is above zero.
    uint32_t mapCount = 0;
    void* mapped = nullptr;
};

namespace {

constexpr VmaAllocationCreateFlags kHostAccessFlags =
    VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;

// Filters the types by the allowed bits and the required flags, then takes the cheapest of the
// rest. The index is written only when a type matches, so on VK_ERROR_FEATURE_NOT_PRESENT the
// caller's value is unchanged.
VkResult findMemoryType(const VmaAllocator_T* allocator, uint32_t memoryTypeBits,
                        const VmaAllocationCreateInfo& info, uint32_t* index) {
    VkMemoryPropertyFlags required = info.requiredFlags;
    VkMemoryPropertyFlags preferred = info.preferredFlags;
    VkMemoryPropertyFlags notPreferred = 0;
    if (info.memoryTypeBits != 0) {
        memoryTypeBits &= info.memoryTypeBits;
    }
    // A pool leaves at most one candidate. With pool type 3 the mask is 0x8, so a resource that
    // allows 0x7 ends with no bits and the search fails instead of falling back to another type.
    if (info.pool != nullptr) {
        memoryTypeBits &= 1u << info.pool->memoryTypeIndex;
    }
    const bool autoUsage = info.usage == VMA_MEMORY_USAGE_AUTO || info.usage == VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE ||
                           info.usage == VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
    if (autoUsage) {
        // Host access makes HOST_VISIBLE mandatory, not just preferred, because memory without it
        // cannot be mapped at all.
        if ((info.flags & kHostAccessFlags) != 0) {
            required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
            if ((info.flags & VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT) != 0) {
                preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
            } else if (info.usage != VMA_MEMORY_USAGE_AUTO_PREFER_HOST) {
                // Written once by the processor and read by the device: device-local when it can
                // also be mapped, uncached otherwise.
                notPreferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
            }
        } else if (info.usage != VMA_MEMORY_USAGE_AUTO_PREFER_HOST) {
            // Without host access, a purely device-local type costs 0, a device-local and
            // host-visible one costs 1, and a host-visible one outside device memory costs 2.
            preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            notPreferred |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        }
    }
    const VkPhysicalDeviceMemoryProperties& props = allocator->memoryProperties;
    int bestCost = -1;
    for (uint32_t i = 0; i < props.memoryTypeCount; i++) {
        if ((memoryTypeBits & (1u << i)) == 0) {
            continue;
        }
        const VkMemoryPropertyFlags flags = props.memoryTypes[i].propertyFlags;
        if ((flags & required) != required) {
            continue;
        }
        // One point for each preferred flag the type lacks and one for each unwanted flag it has.
        // For sequential writes under AUTO, a visible and coherent type costs 0 and the same type
        // with HOST_CACHED costs 1, so the uncached one wins.
        const int cost = std::popcount(preferred & ~flags) + std::popcount(notPreferred & flags);
        // The strict comparison keeps the lowest index on a tie, and Vulkan lists the faster of
        // otherwise similar types first.
        if (bestCost < 0 || cost < bestCost) {
            bestCost = cost;
            *index = i;
        }
    }
    return bestCost < 0 ? VK_ERROR_FEATURE_NOT_PRESENT : VK_SUCCESS;
}

// Makes one allocation of exactly the required size and wraps it in a new VmaAllocation_T, which
// release later deletes. On failure nothing is written to allocationOut, so callers set it to null
// beforehand.
VkResult allocate(VmaAllocator allocator, const VkMemoryRequirements& requirements,
                  const VmaAllocationCreateInfo& info, bool deviceAddress, VmaAllocation* allocationOut,
                  VmaAllocationInfo* infoOut) {
    uint32_t typeIndex = 0;
    VkResult res = findMemoryType(allocator, requirements.memoryTypeBits, info, &typeIndex);
    if (res != VK_SUCCESS) {
        return res;
    }
    VkMemoryAllocateFlagsInfo flagsInfo{};
    flagsInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkMemoryAllocateInfo allocInfo{};
    allocInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocInfo.allocationSize = requirements.size;
    allocInfo.memoryTypeIndex = typeIndex;
    // Memory bound to a buffer whose device address is taken must be allocated with this flag.
    // flagsInfo lives outside the branch because allocInfo points to it until vkAllocateMemory
    // returns.
    if (deviceAddress) {
        allocInfo.pNext = &flagsInfo;
    }
    VkDeviceMemory memory = VK_NULL_HANDLE;
    res = vkAllocateMemory(allocator->device, &allocInfo, nullptr, &memory);
    if (res != VK_SUCCESS) {
        return res;
    }
    auto* allocation = new VmaAllocation_T();
    allocation->memory = memory;
    allocation->size = requirements.size;
    allocation->memoryType = typeIndex;
    // Persistent mapping is done only where the chosen type allows it. If the map is skipped or
    // fails, the allocation still succeeds with mapCount at 0, and a later vmaMapMemory can try
    // again.
    if ((info.flags & VMA_ALLOCATION_CREATE_MAPPED_BIT) != 0 &&
        (allocator->memoryProperties.memoryTypes[typeIndex].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0) {
        if (vkMapMemory(allocator->device, memory, 0, VK_WHOLE_SIZE, 0, &allocation->mapped) == VK_SUCCESS) {
            allocation->mapCount = 1;
        }
    }
    *allocationOut = allocation;
    if (infoOut != nullptr) {
        infoOut->memoryType = typeIndex;
        infoOut->deviceMemory = memory;
        infoOut->offset = 0;
        infoOut->size = requirements.size;
        infoOut->pMappedData = allocation->mapped;
        infoOut->pUserData = info.pUserData;
    }
    return VK_SUCCESS;
}

// Accepts null so that the failure paths and the destroy calls can use it without checking first.
void release(VmaAllocator allocator, VmaAllocation allocation) {
    if (allocation == nullptr) {
        return;
    }
    // A single unmap is enough whatever the count: mapCount 3 still stands for one Vulkan mapping.
    if (allocation->mapCount > 0) {
        vkUnmapMemory(allocator->device, allocation->memory);
    }
    vkFreeMemory(allocator->device, allocation->memory, nullptr);
    delete allocation;
}

}  // namespace

VkResult vmaCreateAllocator(const VmaAllocatorCreateInfo* createInfo, VmaAllocator* allocator) {
    auto* result = new VmaAllocator_T();
    result->device = createInfo->device;
    result->physicalDevice = createInfo->physicalDevice;
    result->flags = createInfo->flags;
    // Queried once here; type selection and the host-visible checks then read this copy.
    vkGetPhysicalDeviceMemoryProperties(createInfo->physicalDevice, &result->memoryProperties);
    *allocator = result;
    return VK_SUCCESS;
}

// Deletes only the record. The device remains the caller's, and pointers handed out by
// vmaGetMemoryProperties end here.
void vmaDestroyAllocator(VmaAllocator allocator) { delete allocator; }

// The returned pointer refers to the allocator's own copy, so the caller must not free it.
void vmaGetMemoryProperties(VmaAllocator allocator, const VkPhysicalDeviceMemoryProperties** properties) {
    *properties = &allocator->memoryProperties;
}

VkResult vmaFindMemoryTypeIndex(VmaAllocator allocator, uint32_t memoryTypeBits,
                                const VmaAllocationCreateInfo* createInfo, uint32_t* memoryTypeIndex) {
    return findMemoryType(allocator, memoryTypeBits, *createInfo, memoryTypeIndex);
}

VkResult vmaCreatePool(VmaAllocator allocator, const VmaPoolCreateInfo* createInfo, VmaPool* pool) {
    // Rejects an index the device does not have: with 8 types, 7 is accepted and 8 is not. This
    // also keeps the shift by the pool's index in findMemoryType within 32 bits.
    if (createInfo->memoryTypeIndex >= allocator->memoryProperties.memoryTypeCount) {
        *pool = nullptr;
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    auto* result = new VmaPool_T();
    result->memoryTypeIndex = createInfo->memoryTypeIndex;
    *pool = result;
    return VK_SUCCESS;
}

// Allocations keep no pointer to their pool, so deleting it leaves their memory alone.
void vmaDestroyPool(VmaAllocator, VmaPool pool) { delete pool; }

VkResult vmaCreateBufferWithAlignment(VmaAllocator allocator, const VkBufferCreateInfo* bufferInfo,
                                      const VmaAllocationCreateInfo* allocationInfo, VkDeviceSize,
                                      VkBuffer* buffer, VmaAllocation* allocation,
                                      VmaAllocationInfo* allocationInfoOut) {
    // Every buffer has an allocation of its own, bound at offset 0, which meets any alignment.
    *buffer = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkResult res = vkCreateBuffer(allocator->device, bufferInfo, nullptr, buffer);
    if (res != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        return res;
    }
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(allocator->device, *buffer, &requirements);
    // Both are needed: the allocator must have been created for device addresses and this buffer
    // must ask for one.
    const bool deviceAddress = (allocator->flags & VMA_ALLOCATOR_CREATE_BUFFER_DEVICE_ADDRESS_BIT) != 0 &&
                               (bufferInfo->usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) != 0;
    res = allocate(allocator, requirements, *allocationInfo, deviceAddress, allocation, allocationInfoOut);
    if (res == VK_SUCCESS) {
        res = vkBindBufferMemory(allocator->device, *buffer, (*allocation)->memory, 0);
    }
    // Reached when either the allocation or the bind failed. In the first case *allocation is
    // still null, which release ignores.
    if (res != VK_SUCCESS) {
        release(allocator, *allocation);
        vkDestroyBuffer(allocator->device, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        *allocation = nullptr;
    }
    return res;
}

VkResult vmaCreateBuffer(VmaAllocator allocator, const VkBufferCreateInfo* bufferInfo,
                         const VmaAllocationCreateInfo* allocationInfo, VkBuffer* buffer, VmaAllocation* allocation,
                         VmaAllocationInfo* allocationInfoOut) {
    return vmaCreateBufferWithAlignment(allocator, bufferInfo, allocationInfo, 0, buffer, allocation,
                                        allocationInfoOut);
}

// The device must have finished with the buffer. Either handle may be null, and the buffer goes
// before the memory it is bound to.
void vmaDestroyBuffer(VmaAllocator allocator, VkBuffer buffer, VmaAllocation allocation) {
    if (buffer != VK_NULL_HANDLE) {
        vkDestroyBuffer(allocator->device, buffer, nullptr);
    }
    release(allocator, allocation);
}

VkResult vmaCreateImage(VmaAllocator allocator, const VkImageCreateInfo* imageInfo,
                        const VmaAllocationCreateInfo* allocationInfo, VkImage* image, VmaAllocation* allocation,
                        VmaAllocationInfo* allocationInfoOut) {
    *image = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkResult res = vkCreateImage(allocator->device, imageInfo, nullptr, image);
    if (res != VK_SUCCESS) {
        *image = VK_NULL_HANDLE;
        return res;
    }
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(allocator->device, *image, &requirements);
    // Same steps as for a buffer, but without the address flag, since only buffers have device
    // addresses.
    res = allocate(allocator, requirements, *allocationInfo, false, allocation, allocationInfoOut);
    if (res == VK_SUCCESS) {
        res = vkBindImageMemory(allocator->device, *image, (*allocation)->memory, 0);
    }
    if (res != VK_SUCCESS) {
        release(allocator, *allocation);
        vkDestroyImage(allocator->device, *image, nullptr);
        *image = VK_NULL_HANDLE;
        *allocation = nullptr;
    }
    return res;
}

void vmaDestroyImage(VmaAllocator allocator, VkImage image, VmaAllocation allocation) {
    if (image != VK_NULL_HANDLE) {
        vkDestroyImage(allocator->device, image, nullptr);
    }
    release(allocator, allocation);
}

// Only the first map calls Vulkan; later ones raise the count and return the same pointer. A
// persistently mapped allocation starts at 1, so map and unmap go 1, 2, 1 and its pointer stays
// valid.
VkResult vmaMapMemory(VmaAllocator allocator, VmaAllocation allocation, void** data) {
    if (allocation == nullptr) {
        *data = nullptr;
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    std::lock_guard<std::mutex> lock(allocation->mapMutex);
    if (allocation->mapCount == 0) {
        const VkMemoryPropertyFlags flags =
            allocator->memoryProperties.memoryTypes[allocation->memoryType].propertyFlags;
        if ((flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0) {
            *data = nullptr;
            return VK_ERROR_MEMORY_MAP_FAILED;
        }
        VkResult res = vkMapMemory(allocator->device, allocation->memory, 0, VK_WHOLE_SIZE, 0, &allocation->mapped);
        if (res != VK_SUCCESS) {
            *data = nullptr;
            return res;
        }
    }
    // Counted only after the mapping exists, so a failed map needs no matching unmap.
    allocation->mapCount++;
    *data = allocation->mapped;
    return VK_SUCCESS;
}

// Each call must pair with a successful vmaMapMemory. A call at zero is ignored, but an extra one
// on a persistently mapped allocation would drop the mapping its owner relies on.
void vmaUnmapMemory(VmaAllocator allocator, VmaAllocation allocation) {
    if (allocation == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(allocation->mapMutex);
    if (allocation->mapCount == 0) {
        return;
    }
    allocation->mapCount--;
    if (allocation->mapCount == 0) {
        vkUnmapMemory(allocator->device, allocation->memory);
        allocation->mapped = nullptr;
    }
}
