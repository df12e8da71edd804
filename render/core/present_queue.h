// Screen updates on their way to the window: the display-list thread fills a `Present` slot of a
// ring of four at every video interrupt, and the thread "Dravix Present" takes the newest one, runs
// the framebuffer changes queued with it, finds the render target that holds what the VI shows (or
// uploads the RDRAM copy), draws it into the swap-chain image through the VI renderer, lets the
// inspector draw on top, presents and paces.
//
// Lock order on the present thread: presentMutex, operationsMutex, the resources' renderMutex,
// inspectorMutex; the resources' mutex, framebufferMutex and batchMutex are taken alone and briefly.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/core/framebuffer_manager.h"
#include "render/core/profiling_timer.h"
#include "render/core/video_interface.h"
#include "render/core/vi_renderer.h"

namespace dravix {

class ApplicationWindow;
class CommandListContext;
class SharedQueueResources;
class WorkloadQueue;

struct Present {
    VI vi;
    std::vector<uint8_t> ramCopy;
    std::vector<FramebufferOperation> framebufferOperations;
    uint32_t overrideAddress = 0;
    uint8_t hasOverride = 0;
    uint8_t repeat = 0;
    uint64_t presentId = 0;
    uint64_t workloadId = 0;
};

struct PresentSetup {
    ApplicationWindow* window = nullptr;
    glimra::RenderDevice* device = nullptr;
    glimra::RenderSwapChain* swapChain = nullptr;
    CommandListContext* context = nullptr;  // "Present Graphics"
    WorkloadQueue* workloadQueue = nullptr;
    SharedQueueResources* resources = nullptr;
    const glimra::ShaderLibrary* shaderLibrary = nullptr;
    uint32_t graphicsAPI = 1;
};

// What draws over the presented picture (the developer inspector). Called with inspectorMutex held.
class PresentOverlay {
public:
    virtual ~PresentOverlay() = default;
    virtual void draw(glimra::RenderCommandList* list) = 0;
    // An SDL event (SDL_Event*) offered to the overlay: true when it used it.
    virtual bool handleEvent(const void* sdlEvent) = 0;
    // A Win32 message of the window offered to the overlay: true when it used it.
    virtual bool handleWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
        (void)message;
        (void)wParam;
        (void)lParam;
        return false;
    }
    // Runs body inside one interface frame of the overlay (the display-list state's game editor);
    // false, without running it, when the overlay builds no frames.
    virtual bool buildFrame(const std::function<void()>& body) {
        (void)body;
        return false;
    }
};

// The frame-metrics line: once per second of successful presents when VANTORELIUM_FRAME_METRICS
// is exactly "1".
class FrameMetrics {
public:
    explicit FrameMetrics(bool enabled);
    static bool enabledByEnvironment();
    // After a successful present: returns the line written (empty when none was due).
    std::string presented(int64_t now, uint32_t width, uint32_t height, bool unlimited, bool vsync, int32_t presentMode);

private:
    bool enabled_;
    int64_t start_ = 0;
    uint32_t frames_ = 0;
};

// Vulkan present modes as the swap chain names them (VkPresentModeKHR values).
inline constexpr int32_t kPresentModeImmediate = 0;
inline constexpr int32_t kPresentModeMailbox = 1;
inline constexpr int32_t kPresentModeFifo = 2;

// The present mode to request: with unlimited refresh on a surface without the immediate mode,
// mailbox when it has that; otherwise the request stays as it is.
int32_t unlimitedPresentModeRequest(bool unlimited, bool immediateSupported, bool mailboxSupported,
                                    int32_t requested);
// The present mode a swap chain uses now; -1 without one or for a backend without present modes.
int32_t currentPresentMode(const glimra::RenderSwapChain* swapChain);

class PresentQueue {
public:
    PresentQueue();
    PresentQueue(const PresentQueue&) = delete;
    PresentQueue& operator=(const PresentQueue&) = delete;
    ~PresentQueue();

    void setup(const PresentSetup& setup);
    Present& writePresent() { return slots[writeCursor]; }
    // Waits while the ring is full; returns without advancing once the queue stopped.
    bool advanceWriteCursor();
    int32_t previousWriteCursor() const { return writeCursor <= 0 ? 3 : writeCursor - 1; }
    void requeueLastPresent();
    void publishPresentId(const Present& present);
    void waitForPresentId(uint64_t id);
    void waitForIdle();
    uint64_t lastPresentedId();
    // Clears the run flag and wakes every waiter; the destructor joins the thread.
    void stop();
    // Joins the present thread when it runs and the caller is another thread.
    void join();

    PresentSetup ext;
    Present slots[4];
    int32_t processingCursor = 0;
    int32_t writeCursor = 0;
    int32_t freeCursor = 0;
    std::mutex ringMutex;
    std::condition_variable ringCondition;
    uint64_t presentedId = 0;
    std::mutex presentedMutex;
    std::condition_variable presentedCondition;
    std::mutex presentMutex;
    std::atomic<bool> running{false};
    std::recursive_mutex inspectorMutex;
    std::mutex operationsMutex;
    Framebuffer rdramFramebuffer;
    TemporaryTargetPool rdramTargetPool;
    TemporaryTargetPool operationsTargetPool;
    std::atomic<bool> showRDRAMDirectly{false};
    std::vector<std::unique_ptr<glimra::RenderFramebuffer>> swapChainFramebuffers;
    std::unique_ptr<glimra::RenderCommandSemaphore> acquireSemaphore;
    std::vector<std::unique_ptr<glimra::RenderCommandSemaphore>> releaseSemaphores;
    std::unique_ptr<ViRenderer> viRenderer;
    std::unique_ptr<PresentOverlay> inspector;
    ProfilingTimer presentTimer{120};
    int64_t lastPresentTime = 0;
    VIHistory viHistory;
    uint8_t presentWaitSupported = 0;
    // Counters for tests and metrics: frames drawn into the swap chain, slots skipped.
    std::atomic<uint64_t> framesDrawn{0};
    std::atomic<uint64_t> slotsSkipped{0};

    // One slot's present (the thread's step, reachable for tests).
    void present(Present& slot, bool& swapChainValid);

private:
    void threadLoop();
    void refreshDisplayRate(uint32_t lastSwapChainRate);
    // present's steps: the settings, the frame batch, the framebuffer operations, the image to show,
    // then per frame the image it shows, its drawing, its release, the pacing and the present.
    struct SlotPresent;
    void readPresentSettings(SlotPresent& p);
    void claimFrameBatch(SlotPresent& p);
    void runFramebufferOperations(Present& slot);
    void chooseImage(SlotPresent& p);
    void takeTrackedImage(SlotPresent& p, Framebuffer& viFramebuffer, std::unique_lock<std::mutex>& framebuffers);
    void uploadRamImage(SlotPresent& p, std::unique_lock<std::mutex>& framebuffers);
    void createSwapChainFramebuffers();
    bool nextFrame(SlotPresent& p, int64_t i, RenderTarget*& frameTarget, uint32_t& release);
    bool drawFrame(SlotPresent& p, int64_t i, RenderTarget* frameTarget, uint32_t& image, bool& swapChainValid);
    void releaseFrame(SlotPresent& p, int64_t i, uint32_t release);
    void paceAndPresent(SlotPresent& p, uint32_t image, bool& swapChainValid);

    std::thread thread;
    FrameMetrics metrics{FrameMetrics::enabledByEnvironment()};
};

}  // namespace dravix
