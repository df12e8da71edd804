// The renderer application over the null backend in SDL's offscreen video driver: set-up's results
// and fallbacks, the choices it makes from the device, the VI registers it reads, the developer
// keys, and shutdown within a bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "render/core/app/application.h"
#include "render/core/framebuffer_renderer.h"
#include "render/core/present_queue.h"
#include "render/core/tests/filled_frame.h"
#include "render/core/workload_queue.h"
#include "render/dlist/rdp.h"
#include "render/dlist/state.h"
#include "render/rhi/null/null_backend.h"
#include "render/textures/texture_cache.h"

namespace dravix {
namespace {

using namespace std::chrono_literals;
using API = UserConfiguration::GraphicsAPI;

// A null interface whose devices the test shapes, or which makes none.
class ShapedInterface : public glimra::NullInterface {
public:
    // The shape function runs on every device this interface creates, before the caller sees it.
    // With makesDevices false the interface exists but createDevice gives null, which lets a test
    // separate a missing interface from a missing device.
    explicit ShapedInterface(std::function<void(glimra::NullDevice&)> shape, bool makesDevices = true)
        : shape_(std::move(shape)), makesDevices_(makesDevices) {}
    std::unique_ptr<glimra::RenderDevice> createDevice(const std::string& name) override {
        if (!makesDevices_) return nullptr;
        auto device = std::make_unique<glimra::NullDevice>(name.empty() ? "Null" : name);
        // An empty std::function throws when called, and interfaceOf({}) passes one to mean an
        // unchanged null device.
        if (shape_) shape_(*device);
        return device;
    }

private:
    std::function<void(glimra::NullDevice&)> shape_;
    bool makesDevices_;
};

std::function<std::unique_ptr<glimra::RenderInterface>()> interfaceOf(std::function<void(glimra::NullDevice&)> shape,
                                                                      bool makesDevices = true) {
    // Captures by value because the factory runs later, inside setup(), when these parameters no
    // longer exist. Whatever the shape function itself captured by reference must still live until
    // then.
    return [=] { return std::make_unique<ShapedInterface>(shape, makesDevices); };
}
std::function<std::unique_ptr<glimra::RenderInterface>()> noInterface() {
    return [] { return std::unique_ptr<glimra::RenderInterface>(); };
}

class ApplicationTest : public ::testing::Test {
protected:
    // SDL's video subsystem is started once for the whole suite; each test then makes and destroys
    // its own window.
    static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        // The window is lent: the offscreen driver makes no Vulkan windows, and the null device
        // needs none.
        window = SDL_CreateWindow("lent", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override { SDL_DestroyWindow(window); }

    // Builds an application that borrows the fixture's window, RDRAM, interrupt word and VI
    // registers, with null interfaces behind both factories. It is not set up yet, so a test can
    // change userConfig and the factories before calling setup(). The application must not outlive
    // the fixture, which owns the borrowed memory.
    std::unique_ptr<Application> make() {
        HostBindings bindings;
        bindings.window = window;
        bindings.rdram = rdram.data();
        bindings.rdramSize = rdram.size();
        bindings.miInterrupt = &mi;
        for (size_t i = 0; i < vi.size(); ++i) bindings.viRegisters[i] = &vi[i];
        auto app = std::make_unique<Application>(bindings, ApplicationSettings{});
        app->factories.vulkan = interfaceOf({});
        app->factories.d3d12 = interfaceOf({});
        return app;
    }
    // The set-up's result and what it wrote to standard error.
    SetupStatus setup(Application& app, std::string& errors) {
        ::testing::internal::CaptureStderr();
        // The capture surrounds this call alone, so messages printed while the application is
        // being built or ended do not enter the comparison.
        const SetupStatus status = app.setup(0);
        errors = ::testing::internal::GetCapturedStderr();
        return status;
    }

    // 4 MiB, enough for the addresses the tests use, 0x10000 and 0x100000.
    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x400000);
    uint32_t mi = 0;
    std::array<uint32_t, 14> vi{};
    SDL_Window* window = nullptr;
};

// Each row chooses the configured API and what each of the two factories can deliver, then
// compares the status, the exact error text and, where apiInUse is not -1, the API that ended up
// in use. A fallback row needs the first API to fail and the second to work.
TEST_F(ApplicationTest, SetupStatusesAndFallbacks) {
    struct Case {
        const char* label;
        API api;
        bool vulkanInterface, vulkanDevice, d3d12Interface, d3d12Device;
        SetupStatus status;
        const char* errors;
        int32_t apiInUse;
    } cases[] = {
        {"Metal", API::Metal, true, true, true, true, SetupStatus::ApiNotSupported,
         "Metal is not supported on this platform. Please select a different Graphics API.\n", -1},
        {"out of range", API(7), true, true, true, true, SetupStatus::ApiNotSupported,
         "Unknown Graphics API specified in configuration.\n", -1},
        {"Vulkan without an interface", API::Vulkan, false, false, true, true, SetupStatus::ApiInitFailed,
         "Unable to initialize graphics API.\n", -1},
        {"Vulkan without a device: no second try", API::Vulkan, true, false, true, true,
         SetupStatus::NoCompatibleDevice, "Unable to find compatible graphics device.\n", -1},
        {"Automatic: an interface but no device, then the other API", API::Automatic, true, false, true, true,
         SetupStatus::Ok, "Unable to initialize a Vulkan device. Falling back to D3D12.\n", int32_t(API::D3D12)},
        {"Vulkan", API::Vulkan, true, true, false, false, SetupStatus::Ok, "", int32_t(API::Vulkan)},
    };
    for (const Case& c : cases) {
        // A fresh application per row, so that a failed set-up leaves nothing behind for the next
        // one.
        auto app = make();
        app->userConfig.graphicsAPI = c.api;
        app->factories.vulkan = c.vulkanInterface ? interfaceOf({}, c.vulkanDevice) : noInterface();
        app->factories.d3d12 = c.d3d12Interface ? interfaceOf({}, c.d3d12Device) : noInterface();
        std::string errors;
        EXPECT_EQ(setup(*app, errors), c.status) << c.label;
        // An exact comparison: a message too many fails the row just as a missing one does, and
        // the plain Vulkan row expects silence.
        EXPECT_EQ(errors, c.errors) << c.label;
        if (c.apiInUse >= 0) {
            EXPECT_EQ(app->graphicsAPI, c.apiInUse) << c.label;
        }
        // end() is called after a successful set-up; the rows that fail drop the application
        // without it.
        if (c.status == SetupStatus::Ok) app->end();
    }
}

// Sample counts are bit masks in which bit n stands for 2^n samples, so 0x7 allows 1, 2 and 4. The
// rows check the number of swap chain images for each buffering choice, and that 8x, which the
// depth mask 0x7 lacks, drops to no antialiasing and not to 4x.
TEST_F(ApplicationTest, DeviceDrivenChoices) {
    struct Case {
        const char* label;
        int32_t buffering;
        UserConfiguration::Antialiasing msaa;
        uint32_t depthCounts;
        uint64_t videoMemory;
        uint32_t images;
        UserConfiguration::Antialiasing msaaAfter;
    } cases[] = {
        {"triple buffering", 1, UserConfiguration::Antialiasing::None, 0x5, 0, 3, UserConfiguration::Antialiasing::None},
        {"double buffering", 0, UserConfiguration::Antialiasing::None, 0x5, 0, 2, UserConfiguration::Antialiasing::None},
        {"8x on a 1/2/4 depth format", 1, UserConfiguration::Antialiasing::MSAA8X, 0x7, 0, 3,
         UserConfiguration::Antialiasing::None},
        {"4x kept", 1, UserConfiguration::Antialiasing::MSAA4X, 0x7, 0, 3, UserConfiguration::Antialiasing::MSAA4X},
    };
    for (const Case& c : cases) {
        auto app = make();
        app->userConfig.graphicsAPI = API::Vulkan;
        app->userConfig.displayBuffering = c.buffering;
        app->userConfig.antialiasing = c.msaa;
        app->factories.vulkan = interfaceOf([&](glimra::NullDevice& d) {
            // Colour allows 1, 2, 4 and 8 samples in every row, so the depth mask is what decides
            // whether a choice survives.
            d.colorSampleCounts = 0xF;
            d.depthSampleCounts = c.depthCounts;
        });
        std::string errors;
        ASSERT_EQ(setup(*app, errors), SetupStatus::Ok) << c.label;
        // The unchecked cast relies on the factory above, which supplies a null device.
        EXPECT_EQ(static_cast<glimra::NullSwapChain*>(app->swapChain.get())->desc.textureCount, c.images) << c.label;
        EXPECT_EQ(app->userConfig.antialiasing, c.msaaAfter) << c.label;
        app->end();
    }
    // The shifts by 20 and 30 express MiB and GiB: 600 MiB gives a budget of 512 MiB and 3 GiB
    // gives 2 GiB. The ull suffix keeps 3 << 30 from overflowing a 32-bit int.
    EXPECT_EQ(replacementMemoryBudget(600ull << 20), 512ull << 20);
    EXPECT_EQ(replacementMemoryBudget(3ull << 30), 2ull << 30);
}

// The decision is a plain function of its arguments, so this test needs neither a window nor a
// device. Some rows repeat one driver number under Automatic and under D3D12, because choosing the
// API explicitly can cancel the fallback. The driver numbers ending in 843 and 844 lie next to
// each other and pin the limit exactly.
TEST(DeviceWorkarounds, TheTableOfKnownDrivers) {
    using HR = UserConfiguration::HardwareResolve;
    using CF = UserConfiguration::InternalColorFormat;
    struct Case {
        const char* label;
        uint32_t vendor;
        const char* name;
        uint64_t driver;
        API api;
        HR resolve;
        bool fallback, hardwareResolve;
    } cases[] = {
        {"NVIDIA new driver, resolve automatic", 0x10DE, "GeForce", 0x200000000f19beull, API::D3D12, HR::Automatic, false, false},
        {"NVIDIA new driver, resolve enabled", 0x10DE, "GeForce", 0x200000000f19beull, API::D3D12, HR::Enabled, false, true},
        {"NVIDIA old driver under automatic", 0x10DE, "GeForce", 0x1e0000000e1d5aull, API::Automatic, HR::Automatic, true, true},
        {"NVIDIA old driver chosen", 0x10DE, "GeForce", 0x1e0000000e1d5aull, API::D3D12, HR::Automatic, false, true},
        {"AMD old driver", 0x1002, "AMD Radeon", 0x1800142b080004ull, API::D3D12, HR::Automatic, true, true},
        {"RX 90 new driver under automatic", 0x1002, "AMD Radeon RX 9070", 0x200000794103edull, API::Automatic, HR::Automatic, true, true},
        {"RX 90 new driver chosen", 0x1002, "AMD Radeon RX 9070", 0x200000794103edull, API::D3D12, HR::Automatic, false, true},
        {"Intel at the limit, chosen", 0x8086, "Intel Arc", 0x1f000000650843ull, API::D3D12, HR::Automatic, true, true},
        {"Intel above it", 0x8086, "Intel Arc", 0x1f000000650844ull, API::D3D12, HR::Automatic, false, true},
        {"resolve disabled stays off", 0x1234, "Other", 1, API::D3D12, HR::Disabled, false, false},
    };
    for (const Case& c : cases) {
        // The colour format and the last argument stay fixed for the whole table; the two checks
        // after the loop vary the format with the last argument true.
        const DeviceWorkaround w = decideDeviceWorkaround(c.vendor, c.name, c.driver, c.api, c.resolve, CF::Standard, false);
        EXPECT_EQ(w.fallBackToVulkan, c.fallback) << c.label;
        EXPECT_EQ(w.hardwareResolve, c.hardwareResolve) << c.label;
    }
    // RX 7 with a large memory under automatic colour format falls back; with a fixed one it stays.
    EXPECT_TRUE(decideDeviceWorkaround(0x1002, "AMD Radeon RX 7900", 0x300000000000000ull, API::Automatic,
                                       HR::Automatic, CF::Automatic, true).fallBackToVulkan);
    // Differs from the call above in the colour format alone, so the opposite result must come
    // from it.
    EXPECT_FALSE(decideDeviceWorkaround(0x1002, "AMD Radeon RX 7900", 0x300000000000000ull, API::Automatic,
                                        HR::Automatic, CF::High, true).fallBackToVulkan);
}

TEST(ViRegisters, TheScreenUpdateMasksOriginWidthAndTheLineCounters) {
    std::array<uint32_t, 14> values;
    // With every bit set, whatever a field loses is exactly its mask: origin keeps 24 bits, width
    // 12 and the three line counters 10, while status, hStart and yScale come through whole.
    values.fill(0xFFFFFFFFu);
    std::array<uint32_t*, 14> pointers;
    // The registers are handed over as pointers, as the application gets them in its bindings, so
    // the values must outlive the read.
    for (size_t i = 0; i < 14; ++i) pointers[i] = &values[i];
    const VI vi = readVIRegisters(pointers);
    EXPECT_EQ(vi.origin, 0xFFFFFFu);
    EXPECT_EQ(vi.width, 0xFFFu);
    EXPECT_EQ(vi.vIntr, 0x3FFu);
    EXPECT_EQ(vi.vCurrent, 0x3FFu);
    EXPECT_EQ(vi.vSync, 0x3FFu);
    EXPECT_EQ(vi.status, 0xFFFFFFFFu);
    EXPECT_EQ(vi.hStart, 0xFFFFFFFFu);
    EXPECT_EQ(vi.yScale, 0xFFFFFFFFu);
}

class RecordingOverlay : public PresentOverlay {
public:
    void draw(glimra::RenderCommandList*) override {}
    // The test sets consume to decide whether the overlay claims the events it is offered.
    bool handleEvent(const void*) override { return consume; }
    bool consume = false;
};

// Sends key events straight into the application's event filter and follows the inspector overlay
// through its toggles. The steps build on each other: F1 must be released before a new press
// counts, and the last part needs the overlay open again.
TEST_F(ApplicationTest, DeveloperKeys) {
    auto app = make();
    app->userConfig.graphicsAPI = API::Vulkan;
    app->userConfig.developerMode = true;
    int made = 0;
    // Counts the overlays made, which shows that a held key creates one and not one per event.
    app->inspectorFactory = [&](glimra::RenderDevice*, glimra::RenderSwapChain*, int32_t, SDL_Window*) {
        ++made;
        return std::make_unique<RecordingOverlay>();
    };
    std::string errors;
    ASSERT_EQ(setup(*app, errors), SetupStatus::Ok);
    // Builds the event by hand and calls the filter directly, so no SDL event queue or timing is
    // involved. The result is true when the filter consumed the event.
    auto key = [&](SDL_Scancode code, bool down, uint8_t repeat = 0, uint16_t mod = 0) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = code;
        e.key.keysym.mod = mod;
        e.key.repeat = repeat;
        return app->sdlEventFilter(&e);
    };
    // F1 held down (with repeats) toggles once and is always consumed.
    EXPECT_TRUE(key(SDL_SCANCODE_F1, true));
    EXPECT_TRUE(key(SDL_SCANCODE_F1, true, 1));
    // This press has no repeat flag and no release before it, yet nothing toggles: the filter has
    // to remember that the key is down and cannot rely on SDL's flag alone.
    EXPECT_TRUE(key(SDL_SCANCODE_F1, true));
    EXPECT_EQ(made, 1);
    EXPECT_NE(app->presentQueue->inspector, nullptr);
    EXPECT_TRUE(key(SDL_SCANCODE_F1, false));
    EXPECT_TRUE(key(SDL_SCANCODE_F1, true));
    // The second full press takes the overlay away again.
    EXPECT_EQ(app->presentQueue->inspector, nullptr);
    // Without this release the F1 press further down would count as still held and no overlay
    // would open.
    key(SDL_SCANCODE_F1, false);

    // F3 shows the raw RDRAM image; F2 flips the workload switch.
    key(SDL_SCANCODE_F3, true);
    EXPECT_TRUE(app->presentQueue->showRDRAMDirectly.load());
    key(SDL_SCANCODE_F2, true);
    EXPECT_EQ(app->workloadQueue->debugSwitch.load(), 1);

    // Alt+Enter and the Enter up after it pass on, even with an overlay that wants every key.
    key(SDL_SCANCODE_F1, true);
    // The cast holds because the factory above makes nothing but RecordingOverlay.
    static_cast<RecordingOverlay*>(app->presentQueue->inspector.get())->consume = true;
    EXPECT_FALSE(key(SDL_SCANCODE_RETURN, true, 0, KMOD_LALT));
    EXPECT_FALSE(key(SDL_SCANCODE_RETURN, false));
    // An ordinary key is claimed by the overlay, which shows that the passes around it are
    // exceptions and not the result of an idle overlay.
    EXPECT_TRUE(key(SDL_SCANCODE_A, true));
    EXPECT_FALSE(key(SDL_SCANCODE_F11, true));
    app->end();
}

TEST_F(ApplicationTest, EndFinishesPromptlyWithRefreshLimitedAndUnlimited) {
    for (bool unlimited : {false, true}) {
        // The source is a lambda without captures, which can still read a variable of static
        // storage; the loop sets it anew on each pass.
        static bool s_unlimited;
        s_unlimited = unlimited;
        setRefreshUnlimitedSource([] { return s_unlimited; });
        auto app = make();
        app->userConfig.graphicsAPI = API::Vulkan;
        std::string errors;
        ASSERT_EQ(setup(*app, errors), SetupStatus::Ok);
        // Each queue waits on the other: the workload for a present that never comes.
        app->workloadQueue->writeWorkload().presentWaitId = 1000;
        // Hands the workload over, so its wait id has to be written before this line.
        app->workloadQueue->advanceWriteCursor();
        // Gives the workload thread time to pick up the workload and enter its wait, so that end()
        // has a blocked thread to wake.
        std::this_thread::sleep_for(10ms);
        // end() runs on another thread so that this one can measure it: a hang shows up as a
        // failed expectation after five seconds.
        auto ended = std::async(std::launch::async, [&] { app->end(); });
        EXPECT_EQ(ended.wait_for(5s), std::future_status::ready) << (unlimited ? "unlimited" : "limited");
        // The application must not be destroyed while end() is still running on it, even when the
        // limit was missed.
        ended.wait();
    }
    // The source was set through a free function and not on the application, so it is cleared for
    // the tests that follow.
    setRefreshUnlimitedSource(nullptr);
}

// Forwards to the application's texture provider and notes the lock count whenever the renderer
// takes the texture table or looks a texture up.
class LockWatchingTextures : public TextureProvider {
public:
    // The inner provider is borrowed and has to outlive this object.
    explicit LockWatchingTextures(TextureProvider* inner) : inner_(inner) {}
    void snapshotTextures(TextureMapSnapshot& out) override {
        // Notes how many locks are held at the moment of the call; the test later expects 1 in
        // each entry.
        seen.push_back(locks.load());
        inner_->snapshotTextures(out);
    }
    bool useTextureInFrame(uint64_t hash, uint64_t frame, TextureUse& out) override {
        seen.push_back(locks.load());
        return inner_->useTextureInFrame(hash, frame, out);
    }
    glimra::RenderTexture* tmemTextureFor(uint64_t hash) override { return inner_->tmemTextureFor(hash); }
    void incrementLockCounter() override {
        // Counts before forwarding, and the matching decrement does the same, so a balanced run
        // ends at 0.
        ++locks;
        inner_->incrementLockCounter();
    }
    void decrementLockCounter() override {
        --locks;
        inner_->decrementLockCounter();
    }

    // Atomic because the renderer and the test may touch it from different threads.
    std::atomic<int> locks{0};
    std::vector<int> seen;  // written on the workload thread, read once it is idle

private:
    TextureProvider* inner_;
};

TEST_F(ApplicationTest, TheTextureCacheStaysLockedWhileAWorkloadRenders) {
    auto app = make();
    app->userConfig.graphicsAPI = API::Vulkan;
    std::string errors;
    ASSERT_EQ(setup(*app, errors), SetupStatus::Ok);
    ASSERT_NE(app->workloadQueue->ext.textures, nullptr);
    LockWatchingTextures watching(app->workloadQueue->ext.textures);
    // Swapped in before a frame is closed, so the workload thread sees the watcher for the whole
    // frame. The queue now points at a local object, which is why end() is called while it is
    // still alive.
    app->workloadQueue->ext.textures = &watching;

    testkit::closeFilledFrame(*app->state, 0x100000);
    testkit::waitForLastWorkload(*app);
    app->end();
    // With no lookups at all the loop below would pass without having checked anything.
    ASSERT_FALSE(watching.seen.empty());
    // Exactly 1 means the lock was held, and held once, at every recorded access.
    for (int held : watching.seen) EXPECT_EQ(held, 1);
    // Every increment was matched by a decrement, so the cache does not stay locked after the
    // frame.
    EXPECT_EQ(watching.locks.load(), 0);
}

// A background's load asks the application's own texture cache whether a pack replaces it: the
// hash of the loaded bytes is unknown until a database holding it is added to that cache.
TEST_F(ApplicationTest, ReplacementQueriesOfLoadsReachTheApplicationsTextureCache) {
    auto app = make();
    app->userConfig.graphicsAPI = API::Vulkan;
    std::string errors;
    ASSERT_EQ(setup(*app, errors), SetupStatus::Ok);
    ASSERT_NE(app->textureCache, nullptr);
    // Fills 512 bytes, 16 by 16 texels of two bytes, with a varying pattern; the cast keeps the
    // low eight bits.
    for (uint32_t i = 0; i < 16 * 16 * 2; ++i) rdram[0x10000 + i] = uint8_t(i * 7 + 3);
    RDP& rdp = *app->state->rdp;
    rdp.setTextureImage(0, 2, 16, 0x10000);
    rdp.setTile(7, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    uint64_t hash = 0;
    // Tile coordinates carry two fraction bits, so 15 << 2 names the sixteenth texel and the load
    // covers 16 by 16. The hash is written even though no replacement is found, and the test uses
    // it as the key for the database below.
    EXPECT_FALSE(rdp.hasReplacementForLoad(7, 0, 0, 15 << 2, 15 << 2, 2, 0, 0, 0, hash));
    ASSERT_NE(hash, 0u);

    glimra::TextureMap::ResolvedReplacement record;
    record.hash = hash;
    record.path = "background.png";
    app->textureCache->addReplacementDatabase(nullptr, 5, {{hash, record}});
    // A fresh variable, so the comparison below shows that the second query wrote the hash itself.
    uint64_t again = 0;
    EXPECT_TRUE(rdp.hasReplacementForLoad(7, 0, 0, 15 << 2, 15 << 2, 2, 0, 0, 0, again));
    // The bytes in memory have not changed, so the same load has to give the same hash.
    EXPECT_EQ(again, hash);
    // Other bytes, another hash: still nothing.
    rdram[0x10000] ^= 0xFF;
    EXPECT_FALSE(rdp.hasReplacementForLoad(7, 0, 0, 15 << 2, 15 << 2, 2, 0, 0, 0, again));
    EXPECT_NE(again, hash);
    app->end();
}

// The scene values of the frame's transform matcher go with every pair it records into the
// framebuffer renderer. The matcher resets them to the defaults at each set-up, so the test changes
// them just before the frame renders.
TEST_F(ApplicationTest, TheMatchersSceneValuesGoWithThePairsTheFrameRecords) {
    auto app = make();
    app->userConfig.graphicsAPI = API::Vulkan;
    std::string errors;
    ASSERT_EQ(setup(*app, errors), SetupStatus::Ok);
    WorkloadQueue& q = *app->workloadQueue;
    // Takes the place of the queue's render hook: it changes the current matcher's scene and then
    // passes the frame on to processWorkload with unchanged arguments. It is installed before the
    // frame is closed, so the workload thread finds it in time.
    q.renderFrame = [](WorkloadQueue& queue, const FrameRender& frame, const WorkloadParams& params) {
        SceneDescription& scene = queue.matchers[queue.currentMatcherIndex].scene;
        scene.tonemapExposure = 0.75f;
        scene.ambientBaseColor = hlsl::float3(0.25f, 0.5f, 1.0f);
        queue.processWorkload(frame, params);
    };
    testkit::closeFilledFrame(*app->state, 0x100000);
    // The renderer's pairs are read from this thread, so the workload has to be finished first.
    testkit::waitForLastWorkload(*app);
    const FramebufferRenderer& renderer = *q.framebufferRenderer;
    // Stops the test here if no pair was recorded, since the next line indexes the first one.
    ASSERT_EQ(renderer.getPairCount(), 1u);
    const SceneDescription& scene = renderer.getPairs()[0].scene;
    EXPECT_FLOAT_EQ(scene.tonemapExposure, 0.75f);
    EXPECT_FLOAT_EQ(scene.ambientBaseColor.y, 0.5f);
    // A field the hook did not touch still has its default, so the pair carries the rest of the
    // matcher's scene as well.
    EXPECT_FLOAT_EQ(scene.tonemapWhite, SceneDescription().tonemapWhite);
    app->end();
}

// Buffer copies in the workload context's last list.
size_t workloadListCopies(Application& app) {
    auto& list = static_cast<glimra::NullCommandList&>(*app.workloadQueue->ext.context->commandList);
    size_t n = 0;
    // rfind with position 0 can match at the start alone, which makes it a prefix test; the
    // comparison adds 0 or 1 to the count.
    for (const std::string& entry : list.log) n += entry.rfind("copyBufferRegion", 0) == 0;
    return n;
}

// Draws the same frame at the original aspect and then at 16:9 and compares the two. The original
// pass must come first, because it records the number of buffer copies that the wider pass is
// expected to exceed by one.
TEST_F(ApplicationTest, AWiderTargetSendsTheCamerasThroughTheirOwnUploaderIntoTheFramesList) {
    size_t plainCopies = 0;
    for (const auto aspect : {UserConfiguration::AspectRatio::Original, UserConfiguration::AspectRatio::Manual}) {
        auto app = make();
        app->userConfig.graphicsAPI = API::Vulkan;
        app->userConfig.aspectRatio = aspect;
        app->userConfig.aspectTarget = 16.0 / 9.0;
        // The idle thread's dispatches would take the workload context's list in between.
        app->userConfig.idleWorkActive = false;
        std::string errors;
        ASSERT_EQ(setup(*app, errors), SetupStatus::Ok);
        WorkloadQueue& q = *app->workloadQueue;
        // Taken before the frame is closed, while the write cursor still selects the workload that
        // is about to be filled.
        Workload& w = q.workloads[size_t(q.writeCursor)];
        testkit::closeFilledFrame(*app->state, 0x100000);
        testkit::waitForLastWorkload(*app);
        // Nothing is matched: the world, tile and look-at groups stay idle.
        for (const InterpolationUploads* g : {&q.worldData, &q.tileData, &q.lookAtData}) {
            // The uploader exists even for an idle group, so an empty list means there was nothing
            // to send and not that set-up left the group out.
            EXPECT_NE(g->uploader, nullptr);
            EXPECT_TRUE(g->uploads.empty());
        }
        if (aspect == UserConfiguration::AspectRatio::Original) {
            // At the game's own aspect the cameras are drawn as they are.
            EXPECT_TRUE(q.projectionData.uploads.empty());
            plainCopies = workloadListCopies(*app);
        } else {
            // A wider target narrows them: their group uploads and the frame's list copies once more.
            ASSERT_EQ(q.projectionData.uploads.size(), 1u);
            EXPECT_EQ(q.projectionData.uploads[0].target, &w.drawBuffers[24]);
            // Compares addresses: the upload reads the workload's own interpolated transforms, not
            // a copy of them.
            EXPECT_EQ(q.projectionData.uploads[0].data, w.drawData.interpViewProjTransforms.data());
            EXPECT_EQ(workloadListCopies(*app), plainCopies + 1);
        }
        app->end();
    }
}

}  // namespace
}  // namespace dravix
