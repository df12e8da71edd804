// Device memory for the Vulkan backend's buffers, images and pools.
//
// Stands in for the Vulkan Memory Allocator, which is not available on this platform, with the
// names and flag values the backend uses. Every resource gets one device allocation of its own;
// the memory type is chosen from the required and preferred property flags (and the host-access
// flags of an AUTO usage); a pool is a fixed memory type.
#pragma once

#include <cstdint>

#include <volk.h>

// Declares the handles, flags, descriptions and functions through which the backend gets device
// memory. An allocator is created first and passed to the other calls; an allocation description
// then steers the type choice, and the create calls return a resource with its allocation and
// optional details. Each create has a matching destroy that takes both handles back, and the
// allocator goes last.
typedef struct VmaAllocator_T* VmaAllocator;
typedef struct VmaAllocation_T* VmaAllocation;
typedef struct VmaPool_T* VmaPool;

// The three AUTO values let the host-access flags add property flags of their own; with UNKNOWN
// only requiredFlags and preferredFlags count.
typedef enum VmaMemoryUsage {
    VMA_MEMORY_USAGE_UNKNOWN = 0,
    VMA_MEMORY_USAGE_AUTO = 7,
    VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE = 8,
    // Drops the leaning towards device-local memory, and for sequential writes the leaning away
    // from cached memory.
    VMA_MEMORY_USAGE_AUTO_PREFER_HOST = 9,
} VmaMemoryUsage;

typedef enum VmaAllocatorCreateFlagBits {
    // Lets buffers created with the shader device address usage get memory that supports it; other
    // buffers are unaffected.
    VMA_ALLOCATOR_CREATE_BUFFER_DEVICE_ADDRESS_BIT = 0x20,
} VmaAllocatorCreateFlagBits;
typedef VkFlags VmaAllocatorCreateFlags;

typedef enum VmaAllocationCreateFlagBits {
    VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT = 0x1,
    // Maps the memory at creation and keeps it mapped until the allocation is destroyed, if the
    // chosen type is host-visible.
    VMA_ALLOCATION_CREATE_MAPPED_BIT = 0x4,
    // With an AUTO usage, either host-access flag makes host-visible memory a requirement. If both
    // are set, the random one decides and cached memory is preferred.
    VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT = 0x400,
    VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT = 0x800,
} VmaAllocationCreateFlagBits;
typedef VkFlags VmaAllocationCreateFlags;

typedef enum VmaPoolCreateFlagBits {
    VMA_POOL_CREATE_LINEAR_ALGORITHM_BIT = 0x4,
} VmaPoolCreateFlagBits;
typedef VkFlags VmaPoolCreateFlags;

struct VmaAllocatorCreateInfo {
    VmaAllocatorCreateFlags flags = 0;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkInstance instance = VK_NULL_HANDLE;
    uint32_t vulkanApiVersion = 0;
};

struct VmaAllocationCreateInfo {
    VmaAllocationCreateFlags flags = 0;
    VmaMemoryUsage usage = VMA_MEMORY_USAGE_UNKNOWN;
    // A type lacking even one of these flags is ruled out, whereas a missing preferred flag only
    // makes the type less attractive.
    VkMemoryPropertyFlags requiredFlags = 0;
    VkMemoryPropertyFlags preferredFlags = 0;
    uint32_t memoryTypeBits = 0;  // 0: any
    // Restricts the choice to the pool's type, in addition to memoryTypeBits and the resource's
    // own limits.
    VmaPool pool = nullptr;
    void* pUserData = nullptr;
    float priority = 0.0f;
};

struct VmaAllocationInfo {
    uint32_t memoryType = 0;
    // Remains owned by the allocation: callers may use it but must not free it.
    VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    // Null unless the allocation was created mapped and the mapping succeeded, so check it before
    // writing.
    void* pMappedData = nullptr;
    void* pUserData = nullptr;
};

struct VmaPoolCreateInfo {
    uint32_t memoryTypeIndex = 0;
    VmaPoolCreateFlags flags = 0;
    VkDeviceSize blockSize = 0;
    size_t minBlockCount = 0;
    size_t maxBlockCount = 0;
    float priority = 0.0f;
    VkDeviceSize minAllocationAlignment = 0;
    void* pMemoryAllocateNext = nullptr;
};

VkResult vmaCreateAllocator(const VmaAllocatorCreateInfo* createInfo, VmaAllocator* allocator);
void vmaDestroyAllocator(VmaAllocator allocator);
void vmaGetMemoryProperties(VmaAllocator allocator, const VkPhysicalDeviceMemoryProperties** properties);

// Runs the same search the create calls use, so the index it finds can serve to create a pool.
VkResult vmaFindMemoryTypeIndex(VmaAllocator allocator, uint32_t memoryTypeBits,
                                const VmaAllocationCreateInfo* createInfo, uint32_t* memoryTypeIndex);

VkResult vmaCreatePool(VmaAllocator allocator, const VmaPoolCreateInfo* createInfo, VmaPool* pool);
void vmaDestroyPool(VmaAllocator allocator, VmaPool pool);

VkResult vmaCreateBuffer(VmaAllocator allocator, const VkBufferCreateInfo* bufferInfo,
                         const VmaAllocationCreateInfo* allocationInfo, VkBuffer* buffer, VmaAllocation* allocation,
                         VmaAllocationInfo* allocationInfoOut);
VkResult vmaCreateBufferWithAlignment(VmaAllocator allocator, const VkBufferCreateInfo* bufferInfo,
                                      const VmaAllocationCreateInfo* allocationInfo, VkDeviceSize minAlignment,
                                      VkBuffer* buffer, VmaAllocation* allocation,
                                      VmaAllocationInfo* allocationInfoOut);
void vmaDestroyBuffer(VmaAllocator allocator, VkBuffer buffer, VmaAllocation allocation);

VkResult vmaCreateImage(VmaAllocator allocator, const VkImageCreateInfo* imageInfo,
                        const VmaAllocationCreateInfo* allocationInfo, VkImage* image, VmaAllocation* allocation,
                        VmaAllocationInfo* allocationInfoOut);
void vmaDestroyImage(VmaAllocator allocator, VkImage image, VmaAllocation allocation);

// Calls may nest, and the pointer is to the start of the allocation. Each success needs one
// vmaUnmapMemory.
VkResult vmaMapMemory(VmaAllocator allocator, VmaAllocation allocation, void** data);
void vmaUnmapMemory(VmaAllocator allocator, VmaAllocation allocation);
