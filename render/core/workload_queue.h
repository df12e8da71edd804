// The ring of four workloads between the display-list thread and the workload thread, the thread
// "Dravix Workload" that renders each closed workload once (or several times with interpolation
// weights when the display runs faster than the game), and the thread "Dravix Idle" that keeps the
// GPU busy with a tiny dispatch while nothing else is submitted.
//
// Lock order on the workload thread: processingMutex, then the resources' mutex (framebufferMutex
// inside it for a rebuild), framebufferMutex alone, renderMutex then submissionMutex, batchMutex
// alone; ringMutex and finishedMutex alone. Every wait also ends when either queue stops.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/core/frame_schedule.h"
#include "render/core/interpolation_context.h"
#include "render/core/profiling_timer.h"
#include "render/core/transform_matcher.h"
#include "render/core/workload.h"

namespace glimra {
class ShaderCache;
class ShaderLibrary;
class RenderQueryPool;
}  // namespace glimra

namespace dravix {

class BufferUploader;
class FramebufferRenderer;
class PresentQueue;
class RenderFramebufferStorage;
class RenderTarget;
struct RescueSnapshotStore;
class RSPProcessPass;
class RSPWorldPass;
class SharedQueueResources;
class TextureProvider;

// The port's unlimited-refresh setting, read for every workload and present. Until a source is
// registered it is off.
void setRefreshUnlimitedSource(bool (*source)());
bool refreshUnlimited();

struct WorkloadQueueSetup {
    glimra::RenderDevice* device = nullptr;
    CommandListContext* context = nullptr;  // "Workload Graphics"
    BufferUploader* uploaders[3] = {};      // general, transform matcher, GPU tiles
    PresentQueue* presentQueue = nullptr;
    SharedQueueResources* resources = nullptr;
    glimra::ShaderCache* shaderCache = nullptr;
    TextureProvider* textures = nullptr;  // the texture cache; none: nothing is textured
    const glimra::ShaderLibrary* shaderLibrary = nullptr;
    uint32_t graphicsAPI = 1;
};

struct WorkloadParams {
    hlsl::float2 resolutionScale = {1.0f, 1.0f};
    uint32_t downsampleMultiplier = 1;
    float viAspect = 4.0f / 3.0f;
    float targetAspect = 4.0f / 3.0f;
    float aspectScale = 1.0f;
    float extendedAspect = 1.0f;
    uint32_t targetRate = 0;
    uint8_t noisePasses = 0;
    uint8_t noisePassVariant = 0;
};

// The framebuffer the VI showed last, as found among the workload's pairs.
struct DisplayedPair {
    uint32_t address = 0;
    uint32_t width = 0;
    uint8_t siz = 0;
    int32_t index = -1;
    bool found() const { return index >= 0; }
};

// One rendering of a workload, as the thread hands it to the renderer.
struct FrameRender {
    uint32_t slot = 0;
    uint32_t frameIndex = 0;
    float previousWeight = 0.0f;
    float currentWeight = 1.0f;
    float timeStep = 1.0f / 30.0f;
    DisplayedPair displayed;
    RenderTarget* target = nullptr;  // an interpolated frame's own target, or null
    uint32_t targetNumber = 0;       // its number + 1, 0 for the ordinary targets
    MatchResult match;               // what matching against the previous workload changed
};

class WorkloadQueue {
public:
    WorkloadQueue();
    WorkloadQueue(const WorkloadQueue&) = delete;
    WorkloadQueue& operator=(const WorkloadQueue&) = delete;
    ~WorkloadQueue();

    // Makes the rendering objects on the device (when there is one) and starts both threads.
    void setup(const WorkloadQueueSetup& setup);

    Workload& writeWorkload() { return workloads[writeCursor]; }
    // Waits on the ring's condition while the next slot is still in use; returns without
    // advancing once the queue has stopped. Returns whether the cursor moved.
    bool advanceWriteCursor();
    int32_t previousWriteCursor() const { return writeCursor <= 0 ? 3 : writeCursor - 1; }
    void requeueLastWorkload();
    // Consumer side without the thread: take the next closed workload (index), or -1.
    int32_t tryTakeWorkload();
    // Consumer side without the thread: the slot at `cursor` is no longer needed.
    void releaseWorkload(int32_t cursor);
    // Clears the run flag and wakes every waiter (the threads are joined by the destructor).
    void stop();
    void waitForWorkloadId(uint64_t id);
    void waitForIdle();
    void reset();
    uint64_t finishedId();

    std::array<Workload, 4> workloads;
    int32_t processingCursor = 0;
    int32_t writeCursor = 0;
    int32_t doneCursor = 3;
    std::mutex ringMutex;
    std::condition_variable ringCondition;
    uint64_t finishedWorkloadId = 0;
    uint64_t lastPresentWaitId = 0;
    std::mutex finishedMutex;
    std::condition_variable finishedCondition;
    uint8_t idleActive = 0;
    std::mutex idleMutex;
    std::condition_variable idleCondition;
    std::mutex submissionMutex;
    std::mutex processingMutex;
    std::atomic<bool> running{true};
    std::atomic<uint8_t> debugSwitch{0};
    std::atomic<uint64_t> idleDispatches{0};

    WorkloadQueueSetup ext;
    std::unique_ptr<FramebufferRenderer> framebufferRenderer;
    std::unique_ptr<RenderFramebufferStorage> framebufferStorage;
    // The interpolation groups' uploads, each on its own uploader (made by setup).
    InterpolationUploads projectionData, tileData, lookAtData, worldData;
    std::unique_ptr<RSPProcessPass> rspProcessPass;
    std::unique_ptr<RSPWorldPass> rspWorldPass;
    std::unique_ptr<RenderTarget> dummyDepthTarget;
    std::unique_ptr<glimra::RenderQueryPool> timestampPool;
    TemporaryTargetPool targetPool;
    ProfilingTimer processTimer{120}, gpuTimer{120}, matchTimer{120}, workloadTimer{120};
    // The current and the previous frame's matches; the thread rotates them for every workload.
    TransformMatcher matchers[2];
    uint32_t previousMatcherIndex = 1, currentMatcherIndex = 0;

    // Renders one frame of a workload; processWorkload unless a test puts its own in.
    std::function<void(WorkloadQueue&, const FrameRender&, const WorkloadParams&)> renderFrame;
    // The steady clock in nanoseconds the thread times frames with.
    std::function<int64_t()> clock;

    // The thread's steps, reachable for tests.
    void prepareWorkload(const uint32_t viSize[4], WorkloadParams& params);
    void processWorkload(const FrameRender& frame, const WorkloadParams& params);
    // One iteration of the thread for the slot it took; false when the queue stopped.
    bool renderSlot(uint32_t slot);

private:
    struct PairSetup;
    struct PairTargets;
    struct FrameUploaders;
    bool setupPair(Workload& w, uint32_t pairIndex, const FrameRender& frame, const WorkloadParams& params,
                   PairSetup& out);
    // The steps of renderSlot.
    struct SlotFrames;
    enum class FrameStep { Render, Skip, Stop };
    double microsSince(int64_t t);
    bool ringHasNewWorkload();
    void rotateMatchers(const Workload& w, uint32_t slot);
    DisplayedPair findDisplayedPair(const Workload& w);
    void planFrames(const Workload& w, const WorkloadParams& params, SlotFrames& f);
    bool beginBatch(const Workload& w, SlotFrames& f);
    void emitFrames(uint32_t slot, const Workload& w, const WorkloadParams& params, SlotFrames& f);
    FrameStep unlimitedFrame(uint32_t k, SlotFrames& f, FrameRender& frame);
    FrameStep pacedFrame(uint32_t k, const Workload& w, SlotFrames& f, FrameRender& frame);
    bool frameProduced(uint32_t k, SlotFrames& f);
    void finishWorkload(const Workload& w, const SlotFrames& f);
    // The steps of processWorkload.
    FrameUploaders interpolateFrame(const FrameRender& frame, const WorkloadParams& params);
    void renderWorkload(Workload& w, const FrameRender& frame, const WorkloadParams& params,
                        const FrameUploaders& interpolated, std::unique_lock<std::mutex>& framebuffers);
    bool prepareRspPasses(Workload& w, const FrameRender& frame);
    void setupPairTargets(Workload& w, const FrameRender& frame, const WorkloadParams& params, PairTargets& pairs);
    void beginPairs(Workload& w, const PairTargets& pairs, RescueSnapshotStore& rescued, const WorkloadParams& params);
    void recordPairs(Workload& w, PairTargets& pairs, const WorkloadParams& params);
    void uploadGpuTiles(Workload& w, std::vector<BufferUploader*>& uploaders);
    void recordWorkloadList(Workload& w, const FrameRender& frame, PairTargets& pairs,
                            const std::vector<BufferUploader*>& uploaders, bool worldPass);
    void drawPair(Workload& w, uint32_t pairIndex, PairSetup& setup, const FrameRender& frame, uint32_t drawIndex);
    bool bringUpToDate(Workload& w, uint32_t pairIndex, Framebuffer& fb, RenderTarget* target, uint32_t usage,
                       bool needsSync);
    void logGpuTime();
    void threadLoop();
    void idleThreadLoop();
    bool presentRunning() const;
    bool bothRun() const;
    // Waits on the resources' batch condition until `ready` holds or a queue stops.
    template <typename Ready>
    bool waitForBatch(Ready ready);

    FrameTicks ticks;
    WorkloadParams currentParams;
    std::thread workloadThread, idleThread;
};

}  // namespace dravix
