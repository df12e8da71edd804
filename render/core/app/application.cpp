// The renderer application: set-up with its fallbacks and checks, the graphics thread's entry
// points, the developer keys and the ordered shutdown.
#include "render/core/app/application.h"

#include <cstdio>
#include <fstream>
#include <thread>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "render/core/command_list_context.h"
#include "render/core/configuration_file.h"
#include "render/core/present_queue.h"
#include "render/core/render_target.h"
#include "render/core/shared_queue_resources.h"
#include "render/core/workload_queue.h"
#include "render/dlist/interpreter.h"
#include "render/dlist/state.h"
#include "render/shaders/multisampling.h"
#include "render/shaders/raster_ubershader.h"
#include "render/shaders/shader_cache.h"
#include "render/shaders/shader_library.h"
#include "render/textures/texture_cache.h"

namespace dravix {

using namespace glimra;
using API = UserConfiguration::GraphicsAPI;

namespace {

// Process-wide, as the keys they latch are.
std::atomic<bool> g_f1Latch{false};
// Set while an Alt+Enter press is held, so that the release of Enter is still recognised when Alt
// was let go first.
std::atomic<bool> g_altEnterLatch{false};

// Puts one '?' for each wchar_t outside ASCII, so different texts can give the same result. The
// constructor uses it to turn the application id into a folder name.
std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

}  // namespace

// Decides from the arguments alone, without touching the device. Only setup's D3D12 path asks for
// it, so falling back means giving up a D3D12 device that was already created.
DeviceWorkaround decideDeviceWorkaround(uint32_t vendor, const std::string& name, uint64_t driverVersion,
                                        API configured, UserConfiguration::HardwareResolve hardwareResolve,
                                        UserConfiguration::InternalColorFormat colorFormat, bool largeVideoMemory) {
    DeviceWorkaround out;
    out.hardwareResolve = hardwareResolve != UserConfiguration::HardwareResolve::Disabled;
    const bool automatic = configured == API::Automatic;
    switch (vendor) {
        case 0x10DE:
            // Both settings start with the resolve on, so the one effect of this block is to turn
            // it off for Automatic on drivers above the lower bound. Enabled keeps it on there,
            // and both bounds are exclusive.
            if ((hardwareResolve == UserConfiguration::HardwareResolve::Enabled ||
                 hardwareResolve == UserConfiguration::HardwareResolve::Automatic) &&
                driverVersion > 0x200000000f19bdull && driverVersion < 0xffffffffffffffffull) {
                out.hardwareResolve = hardwareResolve == UserConfiguration::HardwareResolve::Enabled;
            }
            // Holds only for the automatic choice: a configured D3D12 stays in use on these
            // drivers.
            if (automatic && driverVersion <= 0x1e0000000e1d5aull) out.fallBackToVulkan = true;
            break;
        case 0x1002: {
            const bool rx90 = name.size() >= 16 && name.find("AMD Radeon RX 90") != std::string::npos;
            const bool rx7 = name.find("AMD Radeon RX 7") != std::string::npos ||
                             name.find("AMD Radeon(TM) RX 7") != std::string::npos;
            // The first two conditions apply even when D3D12 was configured explicitly, the last
            // two only to the automatic choice. The rx7 case needs the automatic colour format
            // together with large video memory, which is exactly when setup would pick high
            // precision by itself.
            out.fallBackToVulkan = driverVersion <= 0x1800142b080004ull ||
                                   (rx90 && driverVersion <= 0x200000794103ecull) || (automatic && rx90) ||
                                   (automatic && rx7 && colorFormat == UserConfiguration::InternalColorFormat::Automatic &&
                                    largeVideoMemory);
            break;
        }
        case 0x8086:
            // Does not look at the configured API, so it also overrides an explicit D3D12.
            out.fallBackToVulkan = driverVersion <= 0x1f000000650843ull;
            break;
        default:
            break;
    }
    return out;
}

// Two thirds of the video memory, but at least 512 MiB: 6 GiB gives 4 GiB, while 600 MiB would
// give 400 MiB and is raised to 512. The floor also covers a device that reports 0.
uint64_t replacementMemoryBudget(uint64_t dedicatedVideoMemory) {
    return std::max<uint64_t>(0x20000000ull, dedicatedVideoMemory * 2 / 3);
}

// The array is read by position, so the host has to bind its pointers in the order of the indices
// used here.
VI readVIRegisters(const std::array<uint32_t*, 14>& r) {
    // A register the host did not bind reads as 0. The mask drops the bits above the register's
    // field, so an origin of 0x80200000 becomes 0x200000.
    auto read = [&](int i, uint32_t mask) { return r[i] != nullptr ? *r[i] & mask : 0u; };
    VI vi;
    vi.status = read(0, 0xFFFFFFFFu);
    vi.origin = read(1, 0xFFFFFFu);
    vi.width = read(2, 0xFFFu);
    vi.vIntr = read(3, 0x3FFu);
    vi.vCurrent = read(4, 0x3FFu);
    vi.burst = read(5, 0xFFFFFFFFu);
    vi.vSync = read(6, 0x3FFu);
    vi.hSync = read(7, 0xFFFFFFFFu);
    vi.leap = read(8, 0xFFFFFFFFu);
    vi.hStart = read(9, 0xFFFFFFFFu);
    vi.vStart = read(10, 0xFFFFFFFFu);
    vi.vBurst = read(11, 0xFFFFFFFFu);
    vi.xScale = read(12, 0xFFFFFFFFu);
    vi.yScale = read(13, 0xFFFFFFFFu);
    return vi;
}

Application::Application(const HostBindings& bindings, const ApplicationSettings& applicationSettings)
    : hostBindings(bindings), settings(applicationSettings) {
    const uint32_t hardware = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is not known; setup derives its worker
    // counts from this value.
    threadCount = hardware == 0 ? 1 : hardware;
    std::filesystem::path userFolder =
        settings.useLocalAppData ? getAppDataPath(narrow(settings.appId)) : std::filesystem::path(settings.userPath);
    paths.setUserPath(userFolder);
    // Throws filesystem_error when the folder cannot be examined or created, so constructing an
    // Application can fail this way.
    if (!userFolder.empty()) ensureUserDirectory(userFolder);
}

// end() empties both queue pointers, so the shutdown does not run a second time here when the
// owner has already called it.
Application::~Application() {
    // After a failed set-up, or when the owner skipped end: the threads stop before what they use.
    if (workloadQueue || presentQueue) end();
}

// Returns true when the directory exists or was created by this call, and throws on real file
// system errors. status follows symbolic links, so a link to a directory counts as one.
bool Application::ensureUserDirectory(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // A path that does not exist yet is the normal first run and goes on to create_directories;
    // any other error is thrown.
    if (error && error != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("status", path, error);
    }
    if (std::filesystem::is_directory(status)) return true;
    const bool created = std::filesystem::create_directories(path, error);
    if (error) throw std::filesystem::filesystem_error("create_directories", path, error);
    return created;
}

// Every value other than Vulkan ends at the D3D12 factory, so the caller has to rule out other
// APIs first, as the loop in setup does. A factory that is not set gives null, which setup treats
// like an interface that failed.
std::unique_ptr<RenderInterface> Application::makeInterface(int32_t api) {
    if (api == int32_t(API::Vulkan)) return factories.vulkan ? factories.vulkan() : nullptr;
    return factories.d3d12 ? factories.d3d12() : nullptr;
}

// Builds the renderer from the bottom up: window, interface and device, command contexts, swap
// chain, shader and texture caches, then the two queues, and last the State that is given pointers
// to them. A failing return leaves what was built so far in the members. All failing returns come
// before the queues are made.
SetupStatus Application::setup(uint32_t threadId) {
    if (!DynamicLibraryLoader()) {
        fputs("Failed to load dynamic libraries. Make sure the dependencies are next to the Plugin's DLL.\n", stderr);
        return SetupStatus::LibrariesMissing;
    }
    if (settings.useConfigurationFile && !paths.userFolder.empty()) {
        std::ifstream in(paths.configPath);
        if (in.is_open()) {
            const bool read = userConfig.read(in);
            // Runs even when reading failed, so the settings that are saved back below have been
            // validated too.
            userConfig.validate();
            // Closed before saveConfiguration opens the same path again for writing.
            in.close();
            if (!read) saveConfiguration();
        } else {
            saveConfiguration();
        }
    }
    interpreter = std::make_unique<Interpreter>();
    state = std::make_unique<State>(hostBindings.rdram, hostBindings.rdramSize, hostBindings.miInterrupt,
                                    hostBindings.checkInterrupts);
    interpreter->setState(state.get());

    window = std::make_unique<ApplicationWindow>();
    // The host's SDL window comes first, then on Windows its native handle; a window of our own is
    // created only when the host gives neither.
    if (hostBindings.window != nullptr) {
        window->attach(hostBindings.window, this, threadId);
#if defined(_WIN32)
    } else if (hostBindings.nativeWindow != nullptr) {
        window->attachNative(hostBindings.nativeWindow, this, threadId);
#endif
    } else if (!window->create("Dravix", this)) {
        fputs("Unable to initialize graphics API.\n", stderr);
        return SetupStatus::ApiInitFailed;
    }
    window->detectRefreshRate();

    const API configured = userConfig.graphicsAPI;
    graphicsAPI = int32_t(resolveGraphicsAPI(configured));
    // Only the automatic setting may try the other API. An explicitly configured one gets a single
    // attempt and then fails.
    const int attempts = configured == API::Automatic ? 2 : 1;
    for (int i = 0; i < attempts && !device; ++i) {
        if (i == 1) {
            if (graphicsAPI == int32_t(API::D3D12)) {
                fputs("Unable to initialize a D3D12 device. Falling back to Vulkan.\n", stderr);
                graphicsAPI = int32_t(API::Vulkan);
            } else if (graphicsAPI == int32_t(API::Vulkan)) {
                fputs("Unable to initialize a Vulkan device. Falling back to D3D12.\n", stderr);
                graphicsAPI = int32_t(API::D3D12);
            }
            // Drops the interface that yielded no device before the other API is tried. If its
            // factory then gives nothing, the null pointer is reported as ApiInitFailed after the
            // loop, while an interface without a device becomes NoCompatibleDevice.
            renderInterface.reset();
        }
        if (graphicsAPI == int32_t(API::Metal)) {
            fputs("Metal is not supported on this platform. Please select a different Graphics API.\n", stderr);
            return SetupStatus::ApiNotSupported;
        }
        // Needed before makeInterface, which would answer an unknown value with a D3D12 interface.
        if (graphicsAPI != int32_t(API::Vulkan) && graphicsAPI != int32_t(API::D3D12)) {
            fputs("Unknown Graphics API specified in configuration.\n", stderr);
            return SetupStatus::ApiNotSupported;
        }
        renderInterface = makeInterface(graphicsAPI);
        if (renderInterface) device = renderInterface->createDevice("");
    }
    if (!renderInterface) {
        fputs("Unable to initialize graphics API.\n", stderr);
        return SetupStatus::ApiInitFailed;
    }
    if (!device) {
        fputs("Unable to find compatible graphics device.\n", stderr);
        return SetupStatus::NoCompatibleDevice;
    }
    deviceDescription = device->getDescription();
    fprintf(stdout, "Device Name: %s\n", deviceDescription.name.c_str());
    fprintf(stdout, "Device Vendor: 0x%X\n", deviceDescription.vendor);
    fprintf(stdout, "Driver Version: 0x%llx\n", static_cast<unsigned long long>(deviceDescription.driverVersion));
    fflush(stdout);

    // Outside D3D12 this stands as it is: Automatic counts as on.
    bool hardwareResolve = userConfig.hardwareResolve != UserConfiguration::HardwareResolve::Disabled;
    if (graphicsAPI == int32_t(API::D3D12)) {
        // Gets the configured API and not the resolved one, because some rules hold only when the
        // user left the choice open.
        const DeviceWorkaround workaround = decideDeviceWorkaround(
            deviceDescription.vendor, deviceDescription.name, deviceDescription.driverVersion, configured,
            userConfig.hardwareResolve, userConfig.internalColorFormat, device->getCapabilities().largeVideoMemory);
        hardwareResolve = workaround.hardwareResolve;
        if (workaround.fallBackToVulkan) {
            fputs("Falling back to Vulkan due to device workaround.\n", stdout);
            // The device goes before the interface that created it, and both go before the Vulkan
            // pair is made. There is no way back from here: a failure ends the set-up even with
            // the automatic setting.
            device.reset();
            renderInterface.reset();
            renderInterface = makeInterface(int32_t(API::Vulkan));
            if (!renderInterface) {
                fputs("Unable to initialize graphics API.\n", stderr);
                return SetupStatus::ApiInitFailed;
            }
            graphicsAPI = int32_t(API::Vulkan);
            device = renderInterface->createDevice("");
            if (!device) {
                fputs("Unable to find compatible graphics device.\n", stderr);
                return SetupStatus::NoCompatibleDevice;
            }
            // Read again because the texture memory budget below is taken from this description.
            deviceDescription = device->getDescription();
        }
    }
    // Taken after a possible fallback, so that they belong to the device that is kept.
    const RenderDeviceCapabilities& caps = device->getCapabilities();
    // Large video memory decides only for the automatic format; Standard and High override it in
    // either direction.
    bool highPrecision = caps.largeVideoMemory;
    if (userConfig.internalColorFormat == UserConfiguration::InternalColorFormat::Standard) highPrecision = false;
    if (userConfig.internalColorFormat == UserConfiguration::InternalColorFormat::High) highPrecision = true;

    // The first three uploaders go to the State and the next three to the workload queue, so the
    // two do not share one.
    for (auto& uploader : uploaders) uploader = std::make_unique<BufferUploader>(device.get());
    framebufferGraphicsContext =
        std::make_unique<CommandListContext>(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
    textureDirectContext =
        std::make_unique<CommandListContext>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
    textureCopyContext = std::make_unique<CommandListContext>(device.get(), "Texture Copy", RenderCommandListType::COPY);
    workloadGraphicsContext =
        std::make_unique<CommandListContext>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    presentGraphicsContext =
        std::make_unique<CommandListContext>(device.get(), "Present Graphics", RenderCommandListType::DIRECT);

    RenderSwapChainDesc swapDesc;
    swapDesc.window.sdlWindow = window->sdlWindow;
#if defined(_WIN32)
    swapDesc.window.nativeHandle = window->windowHandle;
#endif
    swapDesc.format = RenderFormat::B8G8R8A8_UNORM;
    swapDesc.textureCount = userConfig.displayBuffering == 1 ? 3 : 2;
    // Without present wait the description keeps its own defaults for both fields.
    if (caps.presentWait) {
        swapDesc.presentWaitEnabled = true;
        swapDesc.maxFrameLatency = graphicsAPI == int32_t(API::Vulkan) ? 2 : 1;
    }
    // Created from the present context's queue, so end() lets the swap chain go before that
    // context.
    swapChain = presentGraphicsContext->commandQueue->createSwapChain(swapDesc);

    const RenderSampleCounts colorCounts = device->getSampleCountsSupported(colorFormatFor(highPrecision));
    const RenderSampleCounts depthCounts = device->getSampleCountsSupported(RenderFormat::D32_FLOAT);
    // The sample count has to be supported for colour and depth alike. If colour allows 2 and 4
    // and depth allows 2, 4 and 8, a configured 8 leaves no common bit and antialiasing is turned
    // off. This must come before makeMultisampleSetup, which reads the sample count again.
    if ((colorCounts & depthCounts & userConfig.msaaSampleCount()) == 0) {
        userConfig.antialiasing = UserConfiguration::Antialiasing::None;
    }
    // The pipelines, the shader cache and the render targets are all given this one setup, because
    // a pipeline and the target it draws to must agree on the sample count.
    const MultisampleSetup multisampling = makeMultisampleSetup(userConfig.msaaSampleCount(), caps.sampleLocations);
    shaderLibrary = std::make_unique<ShaderLibrary>(highPrecision, hardwareResolve);
    shaderLibrary->setupCommonPipelines(renderInterface.get(), device.get());
    shaderLibrary->setupMultisamplingPipelines(renderInterface.get(), device.get(), multisampling);
    // With 8 hardware threads the shader cache gets 4 and the texture cache 2. The max keeps one
    // worker where the division gives 0, as 1 / 2 does.
    shaderCache = std::make_unique<ShaderCache>(std::max(1u, threadCount / 2),
                                                ShaderCache::ubershaderThreadCountFor(threadCount));
    shaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, shaderLibrary.get(),
                       multisampling);
    textureCache = std::make_unique<TextureCache>(textureDirectContext.get(), textureCopyContext.get(),
                                                  std::max(1u, threadCount / 4), shaderLibrary.get());
    textureCache->setReplacementMemoryBudget(replacementMemoryBudget(deviceDescription.dedicatedVideoMemory));

    // Both queues have to exist before either is set up, since each is given a pointer to the
    // other.
    workloadQueue = std::make_unique<WorkloadQueue>();
    presentQueue = std::make_unique<PresentQueue>();
    sharedResources = std::make_unique<SharedQueueResources>();
    // Comes after the antialiasing fallback, so that the queues work with the adjusted setting.
    sharedResources->setUserConfig(userConfig, false);
    sharedResources->setRendererFlags(rendererFlags);
    sharedResources->setPresentationSettings(presentationSettings);
    if (swapChain) {
        std::lock_guard<std::mutex> lock(sharedResources->mutex);
        // Records a size change only when the swap chain differs from the stored size.
        if (sharedResources->swapChainWidth != swapChain->getWidth() ||
            sharedResources->swapChainHeight != swapChain->getHeight()) {
            sharedResources->swapChainWidth = swapChain->getWidth();
            sharedResources->swapChainHeight = swapChain->getHeight();
            sharedResources->swapChainSizeChanged = 1;
        }
    }
    {
        std::lock_guard<std::mutex> lock(sharedResources->mutex);
        sharedResources->displayRefreshRate = window->getRefreshRate();
    }
    sharedResources->renderTargetManager.setMultisampling(multisampling);
    sharedResources->renderTargetManager.setHighPrecisionColor(highPrecision);

    WorkloadQueueSetup workloadSetup;
    workloadSetup.device = device.get();
    workloadSetup.context = workloadGraphicsContext.get();
    workloadSetup.uploaders[0] = uploaders[3].get();
    workloadSetup.uploaders[1] = uploaders[4].get();
    workloadSetup.uploaders[2] = uploaders[5].get();
    workloadSetup.presentQueue = presentQueue.get();
    workloadSetup.resources = sharedResources.get();
    workloadSetup.shaderCache = shaderCache.get();
    workloadSetup.textures = textureCache.get();
    workloadSetup.shaderLibrary = shaderLibrary.get();
    workloadSetup.graphicsAPI = uint32_t(graphicsAPI);
    workloadQueue->setup(workloadSetup);

    PresentSetup presentSetup;
    presentSetup.window = window.get();
    presentSetup.device = device.get();
    presentSetup.swapChain = swapChain.get();
    presentSetup.context = presentGraphicsContext.get();
    presentSetup.workloadQueue = workloadQueue.get();
    presentSetup.resources = sharedResources.get();
    presentSetup.shaderLibrary = shaderLibrary.get();
    presentSetup.graphicsAPI = uint32_t(graphicsAPI);
    presentQueue->setup(presentSetup);

    StateExt ext;
    ext.interpreter = interpreter.get();
    ext.device = device.get();
    ext.framebufferContext = framebufferGraphicsContext.get();
    ext.shaderLibrary = shaderLibrary.get();
    for (int i = 0; i < 3; ++i) ext.uploaders[i] = uploaders[i].get();
    ext.shaderCache = shaderCache.get();
    ext.textures = textureCache.get();
    ext.textureCache = textureCache.get();  // answers the replacement queries of background loads
    ext.workloadQueue = workloadQueue.get();
    // This and the other addresses of members tie the State to this object: the Application must
    // stay where it is in memory while the State lives.
    ext.rendererFlags = &rendererFlags;
    ext.presentationSettings = &presentationSettings;
    ext.userConfig = &userConfig;
    ext.presentQueue = presentQueue.get();
    ext.inspectorCreated = &inspectorCreated;
    // Lets the State start the rebuild, which itself calls state->updateMultisampling() near its
    // end.
    ext.updateMultisampling = [this] { updateMultisampling(); };
    state->setup(ext);
    state->rdp->setGBI(interpreter->gbiManager.getRDPGBI());
    return SetupStatus::Ok;
}

// `start` and `end` are offsets into rdram. `displayList` chooses between a display list, which
// goes through the interpreter and raises the SP interrupt afterwards, and a raw RDP list, the
// only case in which `end` is used.
void Application::processDisplayLists(uint8_t* rdram, uint32_t start, uint32_t end, bool displayList) {
    if (!state) return;
    if (state->debugger.paused) {
        // While the debugger holds the renderer nothing is drawn, but the interrupts are still
        // raised, so that a guest waiting for the task to finish can go on.
        state->dpInterrupt();
        if (displayList) state->spInterrupt();
        return;
    }
    if (displayList) {
        displayListTimer.markFrame();
        interpreter->processDisplayLists(start, reinterpret_cast<DisplayList*>(rdram + start));
        state->spInterrupt();
    } else {
        // An `end` of 0 means that no end is given and is passed on as a null pointer.
        interpreter->processRDPLists(start, reinterpret_cast<DisplayList*>(rdram + start),
                                     end != 0 ? reinterpret_cast<DisplayList*>(rdram + end) : nullptr);
    }
}

void Application::updateScreen() {
    if (window) window->updateEventFilter();
    screenUpdateTimer.markFrame();
    if (!state) return;
    // Taken before the State runs, so that the call below can tell whether this update queued a
    // new present.
    const uint64_t presentsBefore = state->lastPresentId;
    state->updateScreen(readVIRegisters(hostBindings.viRegisters), false);
    startPipelinesAfterFirstFrame(presentsBefore);
}

// Works in two steps over several screen updates. If lastPresentId goes from 4 to 5 once a
// workload exists, 5 is remembered and the call returns; the first later update that finds 5
// presented starts the creation.
void Application::startPipelinesAfterFirstFrame(uint64_t presentsBefore) {
    // The ubershader's pipelines are built once the first frame is on screen (those its draws
    // needed were built for it at its full sync), so that their processor time comes after it.
    if (ubershaderCreationStarted || !shaderCache || !presentQueue) return;
    if (firstFramePresentId == 0) {
        // Presents made before any workload show no rendered frame and do not count.
        if (state->lastPresentId != presentsBefore && state->lastWorkloadId != 0) {
            firstFramePresentId = state->lastPresentId;
        }
        return;
    }
    if (presentQueue->lastPresentedId() < firstFramePresentId) return;
    // Set even when there is no ubershader, so the check is not repeated on each update.
    ubershaderCreationStarted = true;
    if (RasterUbershader* ubershader = shaderCache->getUbershader()) ubershader->startPipelineCreation();
}

// Hands changed settings to the queues but does not write them to disk; that takes
// saveConfiguration. Before set-up it does nothing, as setup passes the settings on itself.
void Application::updateUserConfig(bool resolutionChanged) {
    if (sharedResources) sharedResources->setUserConfig(userConfig, resolutionChanged);
}

// Rebuilds everything that depends on the sample count. Work already queued uses the old pipelines
// and targets, so both queues and the shader cache must be idle before the first of them is
// replaced. Does nothing on devices without sample locations.
void Application::updateMultisampling() {
    if (!device || !device->getCapabilities().sampleLocations || !state) return;
    workloadQueue->waitForWorkloadId(state->lastWorkloadId);
    presentQueue->waitForPresentId(state->lastPresentId);
    workloadQueue->waitForIdle();
    presentQueue->waitForIdle();
    shaderCache->waitForIdle();
    // The optimised shaders were built for the old sample count, so they go before the cache is
    // set up with the new one.
    shaderCache->clearOptimizedShaders();
    // The guard at the top has already returned for devices without sample locations, hence the
    // fixed true.
    const MultisampleSetup multisampling = makeMultisampleSetup(userConfig.msaaSampleCount(), true);
    shaderLibrary->setupMultisamplingPipelines(renderInterface.get(), device.get(), multisampling);
    shaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, shaderLibrary.get(),
                       multisampling);
    {
        std::lock_guard<std::mutex> batches(sharedResources->batchMutex);
        sharedResources->frameBatches[0].complete = 1;
        sharedResources->frameBatches[1].complete = 1;
    }
    {
        std::lock_guard<std::mutex> framebuffers(sharedResources->framebufferMutex);
        // The existing targets have the old sample count. They are destroyed under
        // framebufferMutex in the same locked section that sets the new one, so no holder of that
        // lock sees old targets with the new setting.
        sharedResources->renderTargetManager.destroyAll();
        sharedResources->renderTargetManager.setMultisampling(multisampling);
    }
    workloadQueue->reset();
    state->updateMultisampling();
    // Returns to the caller only when the ubershader's pipeline creation has finished.
    if (RasterUbershader* ubershader = shaderCache->getUbershader()) ubershader->waitForPipelineCreation();
}

// Returns false when configuration files are turned off, there is no user folder, or opening or
// writing fails. Errors from the folder itself are thrown by ensureUserDirectory. The file is
// truncated on opening, so it is replaced as a whole.
bool Application::saveConfiguration() {
    if (!settings.useConfigurationFile || paths.userFolder.empty() || !ensureUserDirectory(paths.userFolder)) {
        return false;
    }
    std::ofstream out(paths.configPath, std::ios::trunc);
    return out.is_open() && userConfig.write(out);
}

// Indices 0 to 3 belong to the keys F1 to F4, and other values are ignored. Only index 0 looks at
// developerMode here; the others switch whatever it is set to.
void Application::toggleDebugFeature(uint32_t index) {
    switch (index) {
        case 0: {
            if (!userConfig.developerMode) {
                fputs("Inspector is not available: developer mode is not enabled in the configuration.\n", stdout);
                fflush(stdout);
                return;
            }
            if (!presentQueue) return;
            // The event filters hold the same mutex while the inspector handles an event, so it
            // cannot be destroyed under them by another thread. Being recursive, the mutex can be
            // taken again by a thread that already holds it.
            std::lock_guard<std::recursive_mutex> lock(presentQueue->inspectorMutex);
            if (presentQueue->inspector) {
                presentQueue->inspector.reset();
            } else if (inspectorFactory) {
                presentQueue->inspector =
                    inspectorFactory(device.get(), swapChain.get(), graphicsAPI, window ? window->sdlWindow : nullptr);
                // False when the factory returned nothing. Closing the inspector above does not
                // reset it.
                inspectorCreated = presentQueue->inspector != nullptr;
            }
            break;
        }
        case 1:
            if (workloadQueue) workloadQueue->debugSwitch.fetch_xor(1);
            break;
        case 2:
            if (presentQueue) presentQueue->showRDRAMDirectly.store(!presentQueue->showRDRAMDirectly.load());
            break;
        case 3:
            textureDebugSwitch.store(textureDebugSwitch.load() ^ 1);
            break;
        default:
            break;
    }
}

void Application::clearKeyboard() {
    if (hostBindings.clearKeyboardInput != nullptr) hostBindings.clearKeyboardInput();
}

// Returns true when the event was used up here and false when it should go on. The function keys
// are dealt with first, and the inspector sees only what they leave over.
bool Application::sdlEventFilter(SDL_Event* event) {
    if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        // After the focus is lost the key releases go to another window, so the latches and the
        // host's key state are cleared here instead of waiting for them.
        g_f1Latch.store(false);
        g_altEnterLatch.store(false);
        clearKeyboard();
    }
    if (event->type == SDL_KEYDOWN || event->type == SDL_KEYUP) {
        const bool down = event->type == SDL_KEYDOWN;
        const SDL_Scancode key = event->key.keysym.scancode;
        if (key == SDL_SCANCODE_F1) {
            if (!down) {
                g_f1Latch.store(false);
            } else if (event->key.repeat == 0 && !g_f1Latch.load()) {
                g_f1Latch.store(true);
                if (userConfig.developerMode && presentQueue && state) {
                    toggleDebugFeature(0);
                    clearKeyboard();
                }
            }
            return true;
        }
        // Returned before the inspector can take it, so that F11 gets through while the inspector
        // is open.
        if (key == SDL_SCANCODE_F11) return false;
        if (key == SDL_SCANCODE_RETURN || key == SDL_SCANCODE_KP_ENTER) {
            const bool alt = (event->key.keysym.mod & KMOD_ALT) != 0;
            // Alt+Enter down sets the latch. If Alt is released first, the Enter up no longer
            // carries KMOD_ALT, but the latch still sends it past the inspector and is then
            // cleared.
            if ((down && alt) || g_altEnterLatch.load()) {
                g_altEnterLatch.store(down);
                return false;
            }
        }
        // A window with SDL has no window-message hook: F2 to F4 reach the debug features here.
        if (down && userConfig.developerMode && event->key.repeat == 0) {
            // These keys do not return, so the inspector is offered the same event afterwards.
            if (key == SDL_SCANCODE_F2) toggleDebugFeature(1);
            if (key == SDL_SCANCODE_F3) toggleDebugFeature(2);
            if (key == SDL_SCANCODE_F4) toggleDebugFeature(3);
        }
    }
    // While a file dialog is open the inspector gets no events. A host without this flag counts as
    // having none open.
    const bool dialogOpen = hostBindings.fileDialogOpen != nullptr && hostBindings.fileDialogOpen->load();
    if (!userConfig.developerMode || !presentQueue || !state || dialogOpen) return false;
    std::lock_guard<std::recursive_mutex> lock(presentQueue->inspectorMutex);
    if (!presentQueue->inspector || !presentQueue->inspector->handleEvent(event)) return false;
    // The inspector took the key, so the host's keyboard state is cleared to keep the game from
    // seeing it as held.
    if (event->type == SDL_KEYDOWN || event->type == SDL_KEYUP) clearKeyboard();
    return true;
}

#if defined(_WIN32)
// Here the inspector comes first, and a message it handles never reaches the function keys below.
bool Application::windowMessageFilter(uint32_t message, uint64_t wParam, int64_t lParam) {
    const bool dialogOpen = hostBindings.fileDialogOpen != nullptr && hostBindings.fileDialogOpen->load();
    if (userConfig.developerMode && presentQueue && state && !dialogOpen) {
        std::lock_guard<std::recursive_mutex> lock(presentQueue->inspectorMutex);
        if (presentQueue->inspector && presentQueue->inspector->handleWindowMessage(message, wParam, lParam)) {
            return true;
        }
    }
    // Keys pressed together with Alt arrive as WM_SYSKEYDOWN, so Alt+F4 is not mistaken for F4.
    if (message != WM_KEYDOWN) return false;
    switch (wParam) {
        case VK_F1: toggleDebugFeature(0); return true;
        case VK_F2: toggleDebugFeature(1); return true;
        case VK_F3: toggleDebugFeature(2); return true;
        case VK_F4: toggleDebugFeature(3); return true;
        default: return false;
    }
}
#endif

void Application::end() {
    // Goes first, because it was given plain pointers to nearly all that is destroyed below. From
    // here on processDisplayLists returns at once.
    state.reset();
    if (refreshUnlimited() && workloadQueue && presentQueue) {
        // The flags fall before the streams are stopped, so a thread that a stopped stream lets go
        // already finds running false.
        workloadQueue->running.exchange(false);
        presentQueue->running.exchange(false);
        for (FrameBatch& batch : sharedResources->frameBatches) {
            vantorelium::unlimited_frame_stream_for(&batch)->stop();
        }
        // On this path stop and join are called again below, so both have to tolerate a second
        // call.
        workloadQueue->stop();
        presentQueue->stop();
        presentQueue->join();
    }
    // The workload thread may wait on present ids and the present thread on workload ids: both
    // stop before either is destroyed, and the present thread has left its loop before the
    // workload queue it waits on goes (the workload queue's own threads end with it).
    if (workloadQueue) workloadQueue->stop();
    if (presentQueue) presentQueue->stop();
    if (presentQueue) presentQueue->join();
    workloadQueue.reset();
    presentQueue.reset();
    // By now the queue threads are done, so nothing on them uses the uploaders, shared resources
    // and caches any more.
    for (auto& uploader : uploaders) uploader.reset();
    sharedResources.reset();
    shaderCache.reset();
    textureCache.reset();
    framebufferGraphicsContext.reset();
    textureDirectContext.reset();
    textureCopyContext.reset();
    // Before presentGraphicsContext, whose command queue created it.
    swapChain.reset();
    workloadGraphicsContext.reset();
    presentGraphicsContext.reset();
    shaderLibrary.reset();
    // The device goes after the objects made from it and before the interface that created it.
    device.reset();
    renderInterface.reset();
}

}  // namespace dravix
