// What the graphics, workload and present threads share: sizes and rates, the configuration copy
// with its change flags, the presentation settings and renderer flags, the framebuffer and
// render-target managers of the two queue threads, the interpolated-frame targets and the two
// frame batches. With unlimited refresh an UnlimitedFrameStream per batch paces the hand-over of
// interpolated frames: the workload thread stays at most three frames ahead, and every wait is cut
// into slices of at most 1 ms that end as soon as either queue stops.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/hlsl_math.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/render_target.h"
#include "render/core/renderer_settings.h"

namespace dravix {

class WorkloadQueue;

struct FrameBatch {
    uint32_t releasedCount = 0;
    uint32_t readyCount = 0;
    uint32_t frameCount = 0;
    uint8_t complete = 0;
};

class SharedQueueResources {
public:
    void setRendererFlags(const RendererFlags& flags);
    void setPresentationSettings(const PresentationSettings& settings);
    // A later call with `resolutionChanged` false cancels a rebuild not yet taken.
    void setUserConfig(const UserConfiguration& config, bool resolutionChanged);

    uint32_t swapChainWidth = 0, swapChainHeight = 0;
    uint32_t displayRefreshRate = 0;
    hlsl::float2 resolutionScale = {1.0f, 1.0f};
    uint32_t targetRate = 0;
    UserConfiguration userConfig;
    PresentationSettings presentationSettings;
    RendererFlags rendererFlags;
    uint8_t swapChainSizeChanged = 0;
    uint8_t userConfigChanged = 1;
    uint8_t resolutionChanged = 1;
    std::mutex mutex;
    FramebufferManager framebufferManager;
    RenderTargetManager renderTargetManager;
    std::mutex framebufferMutex;
    uint32_t gameRate = 0;
    std::vector<uint32_t> drawnColorAddresses;
    std::unordered_set<uint32_t> drawnColorAddressSet;
    std::vector<std::unique_ptr<RenderTarget>> interpolatedTargets;
    FrameBatch frameBatches[2];
    uint32_t currentBatch = 0;
    std::mutex batchMutex;
    std::condition_variable batchCondition;
    std::mutex renderMutex;
};

}  // namespace dravix

namespace vantorelium {

// The run flags of the workload and present queues: every stream wait ends once either is clear.
struct QueueRunFlags {
    const std::atomic<bool>* workload = nullptr;
    const std::atomic<bool>* present = nullptr;
    bool bothRun() const;
};

class UnlimitedFrameStream {
public:
    // Workload thread, once per workload: a new generation, or 0 when a queue stopped.
    uint64_t beginGeneration(bool interpolating, QueueRunFlags run);
    // Workload thread, before frame k >= 1: false when the frames of this generation should end
    // (stopped, superseded, a new workload waiting, a queue stopped, or the deadline passed).
    bool wait_for_workload(uint64_t generation, uint64_t frameIndex, int64_t deadline, dravix::WorkloadQueue& queue,
                           QueueRunFlags run);
    bool markProduced(uint64_t generation);
    void finishGeneration(uint64_t generation);
    // Present thread, at a screen update: whether this generation has frames to show, and it.
    std::pair<bool, uint64_t> claim();
    bool wait_for_present(uint64_t generation, uint64_t frameIndex, QueueRunFlags run);
    void markPresented(uint64_t generation, uint64_t frameIndex);
    void stop();
    void drain(QueueRunFlags run);

    std::mutex mutex;
    std::condition_variable condition;
    uint64_t generation = 0;
    uint64_t produced = 0;
    uint64_t presented = 0;
    uint8_t enabled = 0;
    uint8_t finished = 1;
    uint8_t stopped = 0;
    uint8_t claimed = 0;

private:
    bool live(uint64_t g) const { return enabled && !stopped && g != 0 && g == generation; }
};

// The process-wide registry: one stream per key (a frame batch's address), made on first use and
// never removed.
std::shared_ptr<UnlimitedFrameStream> unlimited_frame_stream_for(const void* key);

}  // namespace vantorelium
