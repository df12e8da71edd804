// The renderer's root object: it owns the window, the device of the chosen graphics API, the
// command-list contexts and uploaders, the swap chain, the shader library and caches, the texture
// cache, the display-list interpreter and emulated State, the workload and present queues with
// their threads and what those share. The owner creates it on the graphics thread, sets a few
// configuration fields, calls setup, drives it from that thread and calls end before deleting it.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "render/core/application_window.h"
#include "render/core/profiling_timer.h"
#include "render/core/renderer_settings.h"
#include "render/core/system_services.h"
#include "render/core/video_interface.h"
#include "render/rhi/render_interface.h"

namespace glimra {
class ShaderCache;
class ShaderLibrary;
class TextureCache;
}  // namespace glimra

namespace dravix {

class BufferUploader;
class CommandListContext;
class Interpreter;
class PresentOverlay;
class PresentQueue;
class SharedQueueResources;
class State;
class WorkloadQueue;

struct HostBindings {
    SDL_Window* window = nullptr;  // an existing window, or null for one of the renderer's own
#if defined(_WIN32)
    // An existing window SDL did not make (HWND), used when `window` is null; its messages reach
    // the renderer through a hook on the thread `setup` names.
    void* nativeWindow = nullptr;
#endif
    uint8_t* header = nullptr;
    uint8_t* rdram = nullptr;
    uint8_t* dmem = nullptr;
    uint8_t* imem = nullptr;
    uint32_t* miInterrupt = nullptr;
    std::array<uint32_t*, 8> dpRegisters{};
    // STATUS, ORIGIN, WIDTH, V_INTR, V_CURRENT, BURST, V_SYNC, H_SYNC, LEAP, H_START, V_START,
    // V_BURST, X_SCALE, Y_SCALE.
    std::array<uint32_t*, 14> viRegisters{};
    void (*checkInterrupts)() = nullptr;
    // The guest memory image's size in bytes.
    uint64_t rdramSize = 0x900000;
    // The front end's keyboard reset and file-dialog flag; absent ones are skipped.
    void (*clearKeyboardInput)() = nullptr;
    const std::atomic<bool>* fileDialogOpen = nullptr;
};

struct ApplicationSettings {
    std::wstring appId;
    std::wstring userPath;
    bool useLocalAppData = false;
    bool useConfigurationFile = false;
};

enum class SetupStatus : int32_t { Ok = 0, LibrariesMissing = 1, ApiNotSupported = 2, ApiInitFailed = 3, NoCompatibleDevice = 4 };

// The render interfaces the application may make; tests put their own in.
struct RenderFactories {
    std::function<std::unique_ptr<glimra::RenderInterface>()> vulkan = glimra::MakeVulkanInterface;
    std::function<std::unique_ptr<glimra::RenderInterface>()> d3d12 = glimra::MakeD3D12Interface;
};

// What the known driver faults of a Direct3D 12 device ask for.
struct DeviceWorkaround {
    bool fallBackToVulkan = false;
    bool hardwareResolve = true;
};
DeviceWorkaround decideDeviceWorkaround(uint32_t vendor, const std::string& name, uint64_t driverVersion,
                                        UserConfiguration::GraphicsAPI configured,
                                        UserConfiguration::HardwareResolve hardwareResolve,
                                        UserConfiguration::InternalColorFormat colorFormat, bool largeVideoMemory);

// Budget for replacement textures: two thirds of the video memory, at least 512 MiB.
uint64_t replacementMemoryBudget(uint64_t dedicatedVideoMemory);

// The VI registers as the screen update reads them: ORIGIN to 24 bits, WIDTH to 12, V_INTR,
// V_CURRENT and V_SYNC to 10.
VI readVIRegisters(const std::array<uint32_t*, 14>& registers);

// The developer inspector, made on F1 in developer mode.
using InspectorFactory = std::function<std::unique_ptr<PresentOverlay>(glimra::RenderDevice*, glimra::RenderSwapChain*,
                                                                       int32_t graphicsAPI, SDL_Window* window)>;

class Application final : public ApplicationWindow::Listener {
public:
    // Throws std::filesystem::filesystem_error when the user folder cannot be made.
    Application(const HostBindings& hostBindings, const ApplicationSettings& settings);
    ~Application() override;

    SetupStatus setup(uint32_t threadId);
    void processDisplayLists(uint8_t* rdram, uint32_t start, uint32_t end, bool displayList);
    void updateScreen();
    void updateUserConfig(bool resolutionChanged);
    void updateMultisampling();
    bool saveConfiguration();
    void toggleDebugFeature(uint32_t index);
    static bool ensureUserDirectory(const std::filesystem::path& path);
    void end();

    bool usesSDLEventFilter() override { return userConfig.developerMode; }
    bool sdlEventFilter(SDL_Event* event) override;
#if defined(_WIN32)
    // The inspector first (developer mode, no file dialog open), then F1 to F4 on WM_KEYDOWN.
    bool windowMessageFilter(uint32_t message, uint64_t wParam, int64_t lParam) override;
#endif

    HostBindings hostBindings;
    UserConfiguration userConfig;
    RendererFlags rendererFlags;
    PresentationSettings presentationSettings;
    ApplicationSettings settings;
    int32_t graphicsAPI = int32_t(UserConfiguration::GraphicsAPI::Vulkan);
    bool inspectorCreated = false;
    ApplicationPaths paths;
    std::unique_ptr<Interpreter> interpreter;
    std::unique_ptr<State> state;
    std::unique_ptr<ApplicationWindow> window;
    std::unique_ptr<glimra::RenderDevice> device;
    std::unique_ptr<glimra::RenderSwapChain> swapChain;
    std::unique_ptr<CommandListContext> framebufferGraphicsContext;
    std::array<std::unique_ptr<BufferUploader>, 6> uploaders;
    std::unique_ptr<CommandListContext> textureDirectContext;
    std::unique_ptr<CommandListContext> textureCopyContext;
    std::unique_ptr<CommandListContext> workloadGraphicsContext;
    std::unique_ptr<CommandListContext> presentGraphicsContext;
    std::unique_ptr<glimra::ShaderCache> shaderCache;
    std::unique_ptr<glimra::TextureCache> textureCache;
    std::unique_ptr<glimra::ShaderLibrary> shaderLibrary;
    std::unique_ptr<WorkloadQueue> workloadQueue;
    std::unique_ptr<PresentQueue> presentQueue;
    std::unique_ptr<SharedQueueResources> sharedResources;
    std::unique_ptr<glimra::RenderInterface> renderInterface;
    uint32_t threadCount = 1;
    ProfilingTimer displayListTimer{120};
    ProfilingTimer screenUpdateTimer{120};

    glimra::RenderDeviceDescription deviceDescription;
    RenderFactories factories;
    InspectorFactory inspectorFactory;
    std::atomic<uint8_t> textureDebugSwitch{0};
    // The present that first carried a workload (0: none yet) and whether the ubershader's
    // pipeline creation has been started since.
    uint64_t firstFramePresentId = 0;
    bool ubershaderCreationStarted = false;

private:
    std::unique_ptr<glimra::RenderInterface> makeInterface(int32_t api);
    // Called after each screen update: starts building the ubershader pipelines once the present
    // that carried the first workload has been presented.
    void startPipelinesAfterFirstFrame(uint64_t presentsBefore);
    void clearKeyboard();
};

}  // namespace dravix
