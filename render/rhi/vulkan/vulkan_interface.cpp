// The Vulkan interface: loads the loader through volk, makes the instance with the surface
// extensions the windowing platform needs, and lists the physical devices.
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>
#include <cstdio>

#include "render/rhi/vulkan/vulkan_backend.h"

namespace glimra {

// Shows the result as unsigned hex, so negative error codes appear in two's complement form:
// VK_ERROR_INITIALIZATION_FAILED, which is -3, prints as 0xFFFFFFFD.
void printVulkanFailure(const char* call, VkResult result) {
    fprintf(stderr, "%s failed with error code 0x%X.\n", call, static_cast<unsigned>(result));
}

// Hashes the address itself, lowest byte first, and never reads what it points to. Two equal
// objects at different addresses therefore count as different keys.
size_t PointerFnvHash::operator()(const void* pointer) const {
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto value = reinterpret_cast<uintptr_t>(pointer);
    for (unsigned i = 0; i < sizeof(value); i++) {
        hash ^= (static_cast<uint64_t>(value) >> (8 * i)) & 0xFF;
        hash *= 0x100000001b3ull;
    }
    return static_cast<size_t>(hash);
}

size_t StringFnvHash::operator()(const std::string& text) const {
    uint64_t hash = 0xcbf29ce484222325ull;
    // The unsigned loop variable matters where plain char is signed: byte 0xE9 would otherwise
    // widen to 0xFFFFFFFFFFFFFFE9 and disturb all the upper hash bits. An empty string returns the
    // starting value unchanged.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return static_cast<size_t>(hash);
}

// A constructor cannot return a failure, so a null instance handle is the signal here. Returning
// nullptr also destroys the half-built object, whose destructor releases whatever was already
// acquired.
std::unique_ptr<RenderInterface> MakeVulkanInterface() {
    auto renderInterface = std::make_unique<VulkanInterface>();
    if (renderInterface->instance == VK_NULL_HANDLE) {
        return nullptr;
    }
    return renderInterface;
}

VulkanInterface::VulkanInterface() {
    // Must come first: volk's Vulkan entry points are null pointers until the loader has been
    // found.
    if (volkInitialize() != VK_SUCCESS) {
        printVulkanFailure("volkInitialize", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }

    applicationInfo = vkStruct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    applicationInfo.pApplicationName = "glimra";
    applicationInfo.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    applicationInfo.pEngineName = "glimra";
    applicationInfo.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    applicationInfo.apiVersion = VK_API_VERSION_1_2;

    // The surface extension, plus what the windowing platform reports for its own surfaces. With
    // no video subsystem running there is no window to present into: the instance is headless.
    requiredInstanceExtensions = {VK_KHR_SURFACE_EXTENSION_NAME};
    // SDL_Vulkan_LoadLibrary returns 0 on success, and the flag records that the destructor owes a
    // matching unload, even if a later step here fails.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_Vulkan_LoadLibrary(nullptr) == 0) {
        sdlVulkanLoaded = true;
        unsigned count = 0;
        if (SDL_Vulkan_GetInstanceExtensions(nullptr, &count, nullptr)) {
            std::vector<const char*> names(count);
            if (SDL_Vulkan_GetInstanceExtensions(nullptr, &count, names.data())) {
                for (unsigned i = 0; i < count; i++) {
                    // Compares string contents, not pointers. If SDL reports VK_KHR_surface and
                    // VK_KHR_xcb_surface, only the second is added, since the first is already in
                    // the list.
                    if (std::find(requiredInstanceExtensions.begin(), requiredInstanceExtensions.end(),
                                  names[i]) == requiredInstanceExtensions.end()) {
                        requiredInstanceExtensions.push_back(names[i]);
                    }
                }
                surfacesAvailable = true;
            }
        }
    }

    uint32_t extensionCount = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> available(extensionCount);
    vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, available.data());
    // The second call may return fewer entries than the first announced, so the list is trimmed to
    // what was really written.
    available.resize(extensionCount);

    // Starts as a copy of the requirements. Each available extension strikes its own name out, and
    // whatever remains is unavailable.
    std::vector<std::string> missing = requiredInstanceExtensions;
    for (const VkExtensionProperties& extension : available) {
        missing.erase(std::remove(missing.begin(), missing.end(), std::string(extension.extensionName)),
                      missing.end());
    }
    if (!missing.empty()) {
        for (const std::string& name : missing) {
            fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
        }
        fprintf(stderr, "Unable to create instance. Required extensions are missing.\n");
        return;
    }

    // Holds pointers into the strings of requiredInstanceExtensions, so that list must not change
    // until vkCreateInstance has returned.
    std::vector<const char*> enabled;
    for (const std::string& name : requiredInstanceExtensions) {
        enabled.push_back(name.c_str());
    }

    auto createInfo = vkStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    createInfo.pApplicationInfo = &applicationInfo;
    createInfo.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
    createInfo.ppEnabledExtensionNames = enabled.data();
    VkResult res = vkCreateInstance(&createInfo, nullptr, &instance);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateInstance", res);
        // Restores a known null value, because both MakeVulkanInterface and the destructor decide
        // by this handle.
        instance = VK_NULL_HANDLE;
        return;
    }
    // Loads the instance-level functions, so it has to run before the physical devices are
    // enumerated below.
    volkLoadInstance(instance);

    capabilities.shaderFormat = RenderShaderFormat::SPIRV;

    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
    devices.resize(deviceCount);
    for (VkPhysicalDevice physical : devices) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(physical, &properties);
        // Accepts the device types numbered 0 (other) to 4 (CPU) and leaves out values above that.
        if (properties.deviceType <= VK_PHYSICAL_DEVICE_TYPE_CPU) {
            deviceNames.emplace_back(properties.deviceName);
        }
    }
}

// The instance goes before SDL's hold on the Vulkan library is released. The two checks are
// independent, since the library may be loaded without an instance having been made.
VulkanInterface::~VulkanInterface() {
    if (instance != VK_NULL_HANDLE) {
        vkDestroyInstance(instance, nullptr);
    }
    if (sdlVulkanLoaded) {
        SDL_Vulkan_UnloadLibrary();
    }
}

// Follows the same pattern as MakeVulkanInterface: a null device handle after construction means
// failure, and the caller gets nullptr.
std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string& preferredDeviceName) {
    auto device = std::make_unique<VulkanDevice>(this, preferredDeviceName);
    if (device->vk == VK_NULL_HANDLE) {
        return nullptr;
    }
    return device;
}

}  // namespace glimra
