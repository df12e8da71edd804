// The Vulkan device: physical-device choice, extensions and features, queue families, the
// memory allocator, and the description and capabilities the renderer reads.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "render/rhi/vulkan/vulkan_backend.h"

namespace glimra {
namespace {

// Picks one Vulkan GPU, creates the logical device with the optional features the driver reports,
// and records what later code may rely on. The constructor does nearly all of this in one pass:
// device, extensions, feature query, enable chain, queue families, device, allocator,
// capabilities. The two static choosers work on plain property lists and make no Vulkan calls.
// Steps depend on earlier ones, so an early failure prints to stderr and returns with the rest
// undone. The destructor undoes the work in reverse and tests the handles first, which relies on
// them starting out null.
const char* const kRequiredDeviceExtensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};

// An entry the device reports is enabled by name, even if its feature bits later prove
// insufficient. VK_EXT_index_type_uint8 is the exception, since the constructor's caller can veto
// it. VK_KHR_deferred_host_operations has to stay beside VK_KHR_acceleration_structure, which
// depends on it.
const char* const kOptionalDeviceExtensions[] = {
    "VK_EXT_descriptor_indexing",
    "VK_EXT_scalar_block_layout",
    "VK_EXT_robustness2",
    "VK_KHR_buffer_device_address",
    "VK_KHR_sampler_mirror_clamp_to_edge",
    "VK_KHR_acceleration_structure",
    "VK_KHR_ray_tracing_pipeline",
    "VK_KHR_pipeline_library",
    "VK_KHR_deferred_host_operations",
    "VK_EXT_sample_locations",
    "VK_EXT_load_store_op_none",
    "VK_KHR_present_id",
    "VK_KHR_present_wait",
    "VK_GOOGLE_display_timing",
    "VK_KHR_portability_subset",
    // 8-bit index buffers; without it they are widened to 16 bits.
    "VK_EXT_index_type_uint8",
};

// The ranking differs from the enum's numeric order, so the values cannot be compared directly.
// Zero is reserved for types that must not win on score, because choosePhysicalDevice starts its
// best score at 0 and needs a strictly higher one.
uint32_t deviceTypeScore(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
        default: return 0;
    }
}

// Compares characters, not pointers, because the std::string on the left selects the string
// comparison.
bool contains(const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Picks the family for one kind of queue: the fewest flag bits among the families that carry all
// of the required ones; a later family with as few bits wins when it has more queues or when the
// kept one is already used by another kind and the later one is not.
uint32_t VulkanDevice::chooseQueueFamily(const std::vector<VkQueueFamilyProperties>& families,
                                         VkQueueFlags required, std::vector<bool>& used) {
    // -1 means no family has matched yet; it must be tested before it is used as an index.
    int chosen = -1;
    for (uint32_t i = 0; i < families.size(); i++) {
        const VkQueueFlags flags = families[i].queueFlags;
        if ((flags & required) != required) {
            continue;
        }
        if (chosen < 0) {
            chosen = static_cast<int>(i);
            continue;
        }
        // Fewer flag bits means a more specialised family. With family 0 = graphics, compute,
        // transfer and sparse (4 bits), family 1 = transfer and sparse (2) and family 2 = compute,
        // transfer and sparse (3), a transfer request takes 0, moves to 1, and keeps 1 because 3
        // is not below 2.
        const int bits = std::popcount(flags);
        const int keptBits = std::popcount(families[chosen].queueFlags);
        if (bits < keptBits) {
            chosen = static_cast<int>(i);
        } else if (bits == keptBits) {
            // The queue count is enough by itself: a later family with more queues wins even if it
            // is already used. The used test decides only when the later family does not have more
            // queues.
            if (families[i].queueCount > families[chosen].queueCount || (used[chosen] && !used[i])) {
                chosen = static_cast<int>(i);
            }
        }
    }
    // No match falls back to family 0, so the result alone does not prove that the family has the
    // required flags.
    const uint32_t index = chosen < 0 ? 0 : static_cast<uint32_t>(chosen);
    // With an empty family list the fallback index 0 is out of range for used as well, so nothing
    // is marked.
    if (index < used.size()) {
        used[index] = true;
    }
    return index;
}

// A discrete device beats an integrated one, the first of equal score wins, a device of type
// OTHER is taken only by name, and a preferred name wins at once.
int VulkanDevice::choosePhysicalDevice(const std::vector<VkPhysicalDeviceProperties>& devices,
                                       const std::string& preferredDeviceName) {
    int chosen = -1;
    uint32_t best = 0;
    for (size_t i = 0; i < devices.size(); i++) {
        const VkPhysicalDeviceProperties& properties = devices[i];
        // Types numbered above CPU are ones this code does not know. They are skipped before the
        // name test, so even a preferred name cannot select them.
        if (properties.deviceType > VK_PHYSICAL_DEVICE_TYPE_CPU) {
            continue;
        }
        const uint32_t score = deviceTypeScore(properties.deviceType);
        const bool nameMatch = preferredDeviceName == properties.deviceName;
        // The strict comparison keeps the first of equals: integrated, discrete, discrete scores
        // 3, 4, 4 and returns index 1. A lone device of type OTHER scores 0, fails 0 > 0 and
        // leaves -1 unless its name matches.
        if (score > best || nameMatch) {
            chosen = static_cast<int>(i);
            if (nameMatch) {
                break;
            }
            best = score;
        }
    }
    return chosen;
}

// Builds the whole device in order and reports failure only through stderr and the state it
// leaves, so a caller has to check the handle afterwards. The feature structures are locals linked
// by raw pointers into two chains, which is why the query and vkCreateDevice have to happen within
// this one scope.
VulkanDevice::VulkanDevice(VulkanInterface* owner, const std::string& preferredDeviceName, bool allowUint8Indices)
    : renderInterface(owner) {
    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(renderInterface->instance, &deviceCount, nullptr);
    if (deviceCount == 0) {
        fprintf(stderr, "Unable to find devices that support Vulkan.\n");
        return;
    }
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(renderInterface->instance, &deviceCount, devices.data());
    // The second call writes back how many handles it filled in, which can be fewer than first
    // announced; the resize drops the empty tail.
    devices.resize(deviceCount);

    // Kept parallel to devices, so the index returned by choosePhysicalDevice is valid for both
    // vectors.
    std::vector<VkPhysicalDeviceProperties> candidates(devices.size());
    for (size_t i = 0; i < devices.size(); i++) {
        vkGetPhysicalDeviceProperties(devices[i], &candidates[i]);
    }
    const int chosen = choosePhysicalDevice(candidates, preferredDeviceName);
    if (chosen >= 0) {
        const VkPhysicalDeviceProperties& properties = candidates[chosen];
        physicalDevice = devices[chosen];
        description.name = properties.deviceName;
        description.type = toRenderDeviceType(properties.deviceType);
        description.vendor = properties.vendorID;
        description.driverVersion = properties.driverVersion;
    }
    // Reached when the chooser returned -1, for example when the only device is of type OTHER and
    // was not asked for by name.
    if (physicalDevice == VK_NULL_HANDLE) {
        fprintf(stderr, "Unable to find a device with the required features.\n");
        return;
    }

    uint32_t extensionCount = 0;
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> available(extensionCount);
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, available.data());
    available.resize(extensionCount);

    // Starts as the full required list and loses each name the driver reports, so whatever remains
    // after the loop is what the device lacks.
    std::vector<std::string> missing(std::begin(kRequiredDeviceExtensions), std::end(kRequiredDeviceExtensions));
    std::vector<std::string> supported;
    for (const VkExtensionProperties& extension : available) {
        const std::string name = extension.extensionName;
        missing.erase(std::remove(missing.begin(), missing.end(), name), missing.end());
        for (const char* optional : kOptionalDeviceExtensions) {
            // The contains test keeps a name reported twice from being added, and so enabled,
            // twice.
            if (name == optional && !contains(supported, optional)) {
                supported.push_back(name);
            }
        }
    }
    // Removing the name here is enough to switch the feature off everywhere: hasUint8 becomes
    // false, the structure is neither queried nor enabled, and uint8IndicesSupported ends up
    // false.
    if (!allowUint8Indices) {
        supported.erase(std::remove(supported.begin(), supported.end(), std::string("VK_EXT_index_type_uint8")),
                        supported.end());
    }
    if (!missing.empty()) {
        for (const std::string& name : missing) {
            fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
        }
        fprintf(stderr, "Unable to create device. Required extensions are missing.\n");
        return;
    }

    // Kept in a member because the limits are read again for maxTextureSize and by
    // getSampleCountsSupported.
    vkGetPhysicalDeviceProperties(physicalDevice, &physicalDeviceProperties);

    // Feature query chain, one structure per supported extension.
    auto indexingFeatures = vkStruct<VkPhysicalDeviceDescriptorIndexingFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES);
    auto scalarFeatures = vkStruct<VkPhysicalDeviceScalarBlockLayoutFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES);
    auto presentIdFeatures = vkStruct<VkPhysicalDevicePresentIdFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR);
    auto presentWaitFeatures = vkStruct<VkPhysicalDevicePresentWaitFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR);
    auto robustnessFeatures = vkStruct<VkPhysicalDeviceRobustness2FeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
    auto addressFeatures = vkStruct<VkPhysicalDeviceBufferDeviceAddressFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES);
    auto portabilityFeatures = vkStruct<VkPhysicalDevicePortabilitySubsetFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PORTABILITY_SUBSET_FEATURES_KHR);
    auto rtPipelineFeatures = vkStruct<VkPhysicalDeviceRayTracingPipelineFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR);
    auto accelerationFeatures = vkStruct<VkPhysicalDeviceAccelerationStructureFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR);
    auto uint8Features = vkStruct<VkPhysicalDeviceIndexTypeUint8FeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT);

    const bool hasIndexing = contains(supported, "VK_EXT_descriptor_indexing");
    const bool hasScalar = contains(supported, "VK_EXT_scalar_block_layout");
    // The two extensions are treated as a pair, since waiting for a present needs the ids that the
    // first one supplies.
    const bool hasPresentWait =
        contains(supported, "VK_KHR_present_id") && contains(supported, "VK_KHR_present_wait");
    const bool hasRobustness = contains(supported, "VK_EXT_robustness2");
    const bool hasAddress = contains(supported, "VK_KHR_buffer_device_address");
    const bool hasPortability = contains(supported, "VK_KHR_portability_subset");
    const bool hasRaytracing =
        contains(supported, "VK_KHR_ray_tracing_pipeline") && contains(supported, "VK_KHR_acceleration_structure");
    const bool hasUint8 = contains(supported, "VK_EXT_index_type_uint8");

    void* queryChain = nullptr;
    // Puts each structure at the head of the chain. Linking indexing and then scalar gives scalar,
    // indexing, null. The lambda is generic because every structure has its own type, and it
    // stores the address, so the argument must outlive the query.
    auto link = [&queryChain](auto& feature) {
        feature.pNext = queryChain;
        queryChain = &feature;
    };
    if (hasIndexing) link(indexingFeatures);
    if (hasScalar) link(scalarFeatures);
    if (hasPresentWait) {
        link(presentIdFeatures);
        link(presentWaitFeatures);
    }
    if (hasRobustness) link(robustnessFeatures);
    if (hasAddress) link(addressFeatures);
    if (hasPortability) link(portabilityFeatures);
    if (hasRaytracing) {
        link(rtPipelineFeatures);
        link(accelerationFeatures);
    }
    if (hasUint8) link(uint8Features);

    auto features2 = vkStruct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    features2.pNext = queryChain;
    // One call fills the core features and every linked structure. Structures left out of the
    // chain get no answer from the driver, which is why the decisions below test the matching has
    // flag first.
    vkGetPhysicalDeviceFeatures2(physicalDevice, &features2);

    // The properties go into a member so they outlast the constructor. The local properties2
    // points at the member and not the reverse, so no pointer to a dead local remains.
    if (hasRaytracing) {
        rtPipelineProperties = vkStruct<VkPhysicalDeviceRayTracingPipelinePropertiesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR);
        auto properties2 = vkStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        properties2.pNext = &rtPipelineProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
        rtPipelineProperties.pNext = nullptr;
    }
    // Without the extension this member keeps its initial value, and the sampleLocations
    // capability below is read from its sample count mask.
    if (contains(supported, "VK_EXT_sample_locations")) {
        sampleLocationProperties = vkStruct<VkPhysicalDeviceSampleLocationsPropertiesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT);
        auto properties2 = vkStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        properties2.pNext = &sampleLocationProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
        sampleLocationProperties.pNext = nullptr;
    }

    // The structures to enable, each with every value the query returned.
    const bool raytracing = hasRaytracing && rtPipelineFeatures.rayTracingPipeline &&
                            accelerationFeatures.accelerationStructure;
    // All three bits are needed together; a device that offers runtime arrays but not partially
    // bound descriptors counts as having no descriptor indexing.
    const bool descriptorIndexing = hasIndexing && indexingFeatures.descriptorBindingPartiallyBound &&
                                    indexingFeatures.descriptorBindingVariableDescriptorCount &&
                                    indexingFeatures.runtimeDescriptorArray;
    const bool scalarBlockLayout = hasScalar && scalarFeatures.scalarBlockLayout;
    const bool presentWait = hasPresentWait && presentIdFeatures.presentId && presentWaitFeatures.presentWait;
    // Also decides at the end of the constructor whether nullBuffer is made.
    nullDescriptorSupported = hasRobustness && robustnessFeatures.nullDescriptor;
    const bool bufferDeviceAddress = hasAddress && addressFeatures.bufferDeviceAddress;
    uint8IndicesSupported = hasUint8 && uint8Features.indexTypeUint8;

    void* enableChain = nullptr;
    // Rewrites the pNext links that the query chain used, so it may run only after
    // vkGetPhysicalDeviceFeatures2. The feature values stay as queried; only the links change.
    auto enable = [&enableChain](auto& feature) {
        feature.pNext = enableChain;
        enableChain = &feature;
    };
    if (raytracing) {
        enable(rtPipelineFeatures);
        enable(accelerationFeatures);
    }
    if (descriptorIndexing) enable(indexingFeatures);
    if (scalarBlockLayout) enable(scalarFeatures);
    if (presentWait) {
        enable(presentIdFeatures);
        enable(presentWaitFeatures);
    }
    if (nullDescriptorSupported) enable(robustnessFeatures);
    if (bufferDeviceAddress) enable(addressFeatures);
    // Needs no feature test: Vulkan requires this extension to be enabled wherever a device
    // advertises it, and the structure passes back the subset the device reported.
    if (hasPortability) enable(portabilityFeatures);
    if (uint8IndicesSupported) enable(uint8Features);

    // Queue families.
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
    families.resize(familyCount);
    // Shared by the three calls below, so their order matters: the direct family is marked first,
    // and the compute and copy choices can then prefer an unused family on a tie.
    std::vector<bool> used(familyCount, false);
    directQueueFamily =
        chooseQueueFamily(families, VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, used);
    computeQueueFamily = chooseQueueFamily(families, VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, used);
    copyQueueFamily = chooseQueueFamily(families, VK_QUEUE_TRANSFER_BIT, used);

    queueFamilies.resize(familyCount);
    // Four entries to match the cap of 4 queues per family below. Vulkan reads queueCount
    // priorities from this array, so the two numbers have to change together.
    static const float kPriorities[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<VkDeviceQueueCreateInfo> queueInfos;
    for (uint32_t family : {directQueueFamily, computeQueueFamily, copyQueueFamily}) {
        // Kinds that share a family yield one create info, because Vulkan wants each family index
        // listed once; a non-empty entry means it was already handled. The range test catches the
        // fallback index 0 when there are no families.
        if (family >= familyCount || !queueFamilies[family].empty()) {
            continue;
        }
        // A family with 16 queues gets 4, one with 2 gets 2. The size set here is also what the
        // vkGetDeviceQueue loop later walks.
        const uint32_t count = std::min(families[family].queueCount, 4u);
        queueFamilies[family].resize(count);
        auto info = vkStruct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
        info.queueFamilyIndex = family;
        info.queueCount = count;
        info.pQueuePriorities = kPriorities;
        queueInfos.push_back(info);
    }

    enabledExtensions.assign(std::begin(kRequiredDeviceExtensions), std::end(kRequiredDeviceExtensions));
    enabledExtensions.insert(enabledExtensions.end(), supported.begin(), supported.end());
    // These pointers refer into the strings of enabledExtensions, which must not change until
    // vkCreateDevice has returned.
    std::vector<const char*> extensionNames;
    for (const std::string& name : enabledExtensions) {
        extensionNames.push_back(name.c_str());
    }

    auto createInfo = vkStruct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    createInfo.pNext = enableChain;
    createInfo.queueCreateInfoCount = static_cast<uint32_t>(queueInfos.size());
    createInfo.pQueueCreateInfos = queueInfos.data();
    createInfo.enabledExtensionCount = static_cast<uint32_t>(extensionNames.size());
    createInfo.ppEnabledExtensionNames = extensionNames.data();
    // Enables every core feature the device reported. Vulkan does not allow pEnabledFeatures
    // together with a VkPhysicalDeviceFeatures2 in the pNext chain, so features2 itself must stay
    // out of enableChain.
    createInfo.pEnabledFeatures = &features2.features;
    VkResult res = vkCreateDevice(physicalDevice, &createInfo, nullptr, &vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateDevice", res);
        // Keeps the destructor from destroying a device that was never created.
        vk = VK_NULL_HANDLE;
        return;
    }
    // Points volk's global device functions straight at this device, so it has to come before the
    // queue and allocator calls.
    volkLoadDevice(vk);

    // Families that were not chosen have empty entries and are passed over, so only queues that
    // were requested at creation are fetched.
    for (uint32_t family = 0; family < queueFamilies.size(); family++) {
        for (uint32_t i = 0; i < queueFamilies[family].size(); i++) {
            vkGetDeviceQueue(vk, family, i, &queueFamilies[family][i].vk);
        }
    }

    VmaAllocatorCreateInfo allocatorInfo;
    allocatorInfo.flags = bufferDeviceAddress ? VMA_ALLOCATOR_CREATE_BUFFER_DEVICE_ADDRESS_BIT : 0;
    allocatorInfo.physicalDevice = physicalDevice;
    allocatorInfo.device = vk;
    allocatorInfo.instance = renderInterface->instance;
    allocatorInfo.vulkanApiVersion = renderInterface->applicationInfo.apiVersion;
    res = vmaCreateAllocator(&allocatorInfo, &allocator);
    // Unlike a failed vkCreateDevice this does not end the constructor; the memory scan below is
    // skipped when the allocator is null.
    if (res != VK_SUCCESS) {
        printVulkanFailure("vmaCreateAllocator", res);
    }

    const VkPhysicalDeviceMemoryProperties* memoryProperties = nullptr;
    bool hostVisibleDeviceMemory = false;
    if (allocator != nullptr) {
        vmaGetMemoryProperties(allocator, &memoryProperties);
        for (uint32_t i = 0; i < memoryProperties->memoryHeapCount; i++) {
            if ((memoryProperties->memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) {
                // Takes the largest device-local heap, not the sum: heaps of 8 GiB and 256 MiB
                // give 8 GiB.
                description.dedicatedVideoMemory =
                    std::max<uint64_t>(description.dedicatedVideoMemory, memoryProperties->memoryHeaps[i].size);
            }
        }
        const VkMemoryPropertyFlags both = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        for (uint32_t i = 0; i < memoryProperties->memoryTypeCount; i++) {
            // One memory type must carry both bits; a device-local type next to a separate
            // host-visible type does not count.
            if ((memoryProperties->memoryTypes[i].propertyFlags & both) == both) {
                hostVisibleDeviceMemory = true;
            }
        }
    }

    capabilities.geometryShader = features2.features.geometryShader;
    capabilities.raytracing = raytracing;
    capabilities.raytracingStateUpdate = false;
    capabilities.sampleLocations = sampleLocationProperties.sampleLocationSampleCounts != 0;
    // Fields given a literal in this block do not depend on the device, unlike those computed from
    // the query.
    capabilities.resolveModes = true;
    capabilities.programmableSamplePositions = false;
    capabilities.descriptorIndexing = descriptorIndexing;
    capabilities.scalarBlockLayout = scalarBlockLayout;
    capabilities.bufferDeviceAddress = bufferDeviceAddress;
    capabilities.samplerMirrorClampToEdge = contains(supported, "VK_KHR_sampler_mirror_clamp_to_edge");
    capabilities.presentWait = presentWait;
    capabilities.displayTiming = contains(supported, "VK_GOOGLE_display_timing");
    capabilities.maxTextureSize = physicalDeviceProperties.limits.maxImageDimension2D;
    // The limit is 536870912 bytes, or 512 MiB, and is exclusive: a heap of exactly that size
    // gives false.
    capabilities.largeVideoMemory = description.dedicatedVideoMemory > 0x20000000ull;
    capabilities.auxFeatureA = true;
    capabilities.auxFeatureB = true;
    capabilities.auxFeatureC = true;
    // Both conditions are required, so a discrete card whose memory the CPU can map still reports
    // false, and gpuUploadHeap follows the same answer.
    capabilities.uma = description.type == RenderDeviceType::INTEGRATED && hostVisibleDeviceMemory;
    capabilities.gpuUploadHeap = capabilities.uma;

    loadStoreOpNoneSupported = contains(supported, "VK_EXT_load_store_op_none");

    // Without the nullDescriptor feature Vulkan does not accept a null handle as a vertex buffer,
    // so a small real one is kept. It is created through this device and therefore comes after the
    // device and allocator.
    if (!nullDescriptorSupported) {
        RenderBufferDesc nullDesc;
        nullDesc.size = 16;
        nullDesc.heapType = RenderHeapType::DEFAULT;
        nullDesc.flags = RenderBufferFlag::VERTEX;
        nullBuffer = std::make_unique<VulkanBuffer>(this, nullptr, nullDesc);
    }
}

VulkanDevice::~VulkanDevice() {
    // Released by hand because members are destroyed only after this body has run, when the
    // allocator and device it came from would already be gone.
    nullBuffer.reset();
    if (vk != VK_NULL_HANDLE) {
        // The widening handles are device children and are destroyed only if the flag says they
        // were made; this must come before vkDestroyDevice.
        if (wideningMade) {
            vkDestroyPipeline(vk, widening.pipeline, nullptr);
            vkDestroyPipelineLayout(vk, widening.pipelineLayout, nullptr);
            vkDestroyDescriptorSetLayout(vk, widening.setLayout, nullptr);
        }
    }
    // The allocator frees its memory blocks through the device, so it goes first.
    if (allocator != nullptr) {
        vmaDestroyAllocator(allocator);
    }
    if (vk != VK_NULL_HANDLE) {
        vkDestroyDevice(vk, nullptr);
    }
}

// Returns a bit mask of sample counts from the device-wide framebuffer limits. The format only
// selects between depth and colour, so two colour formats get the same answer.
RenderSampleCounts VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
    if (RenderFormatIsDepth(format)) {
        return physicalDeviceProperties.limits.framebufferDepthSampleCounts;
    }
    return physicalDeviceProperties.limits.framebufferColorSampleCounts;
}

}  // namespace glimra
