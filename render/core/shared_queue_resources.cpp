/*
 * Hands settings to the queues under a lock and paces generated frames between a producing and a
 * presenting thread. A generation begins, the producer waits for room and marks frames produced,
 * and the presenter claims the generation, waits for frames by index and marks them presented. One
 * mutex guards the counters and flags, and one condition wakes both sides. The generation number
 * lets calls from an older round be ignored.
 */
#include "render/core/shared_queue_resources.h"

#include <chrono>
#include <map>

#include "render/core/system_services.h"
#include "render/core/workload_queue.h"

namespace dravix {

void SharedQueueResources::setRendererFlags(const RendererFlags& flags) {
    std::lock_guard lock(mutex);
    rendererFlags = flags;
}

void SharedQueueResources::setPresentationSettings(const PresentationSettings& settings) {
    std::lock_guard lock(mutex);
    presentationSettings = settings;
}

void SharedQueueResources::setUserConfig(const UserConfiguration& config, bool changed) {
    std::lock_guard lock(mutex);
    // The configuration and both flags change under one lock, so a reader holding the mutex sees
    // them together.
    userConfig = config;
    userConfigChanged = 1;
    resolutionChanged = changed ? 1 : 0;
}

}  // namespace dravix

namespace vantorelium {

namespace {

constexpr std::chrono::milliseconds kSlice{1};

// Called with the stream mutex held, so the lock order is stream first, ring second; taking them
// the other way round could deadlock.
bool ringHasNewWorkload(dravix::WorkloadQueue& queue) {
    std::lock_guard lock(queue.ringMutex);
    return queue.writeCursor != queue.processingCursor;
}

}  // namespace

bool QueueRunFlags::bothRun() const {
    return (workload == nullptr || workload->load()) && (present == nullptr || present->load());
}

uint64_t UnlimitedFrameStream::beginGeneration(bool interpolating, QueueRunFlags run) {
    std::unique_lock lock(mutex);
    // A claimed generation is shown to its last frame before the counters reset. The short wait
    // slices notice a cleared run flag even without a notification.
    if (!stopped) {
        while (claimed && presented < produced && run.bothRun() && !stopped) condition.wait_for(lock, kSlice);
    }
    if (!run.bothRun()) return 0;
    ++generation;
    enabled = interpolating ? 1 : 0;
    finished = interpolating ? 0 : 1;
    stopped = 0;
    claimed = 0;
    produced = 0;
    presented = 0;
    condition.notify_all();
    return generation;
}

bool UnlimitedFrameStream::wait_for_workload(uint64_t g, uint64_t k, int64_t deadline, dravix::WorkloadQueue& queue,
                                             QueueRunFlags run) {
    std::unique_lock lock(mutex);
    // Production stays at most three frames ahead: with 5 presented, frames 5 to 7 may proceed and
    // frame 8 waits. A new workload in the ring ends the wait with false.
    while (live(g) && k >= presented + 3 && run.bothRun() && !ringHasNewWorkload(queue)) {
        const int64_t now = dravix::timestampNow();
        if (now >= deadline) return false;
        const int64_t slice = std::min<int64_t>(deadline - now, 1000000);
        condition.wait_for(lock, std::chrono::nanoseconds(slice));
    }
    return live(g) && run.bothRun() && !ringHasNewWorkload(queue) && dravix::timestampNow() < deadline;
}

bool UnlimitedFrameStream::markProduced(uint64_t g) {
    std::lock_guard lock(mutex);
    if (!live(g)) return false;
    ++produced;
    condition.notify_all();
    return true;
}

void UnlimitedFrameStream::finishGeneration(uint64_t g) {
    std::lock_guard lock(mutex);
    if (g != generation) return;
    finished = 1;
    condition.notify_all();
}

std::pair<bool, uint64_t> UnlimitedFrameStream::claim() {
    std::lock_guard lock(mutex);
    // A finished generation can still be claimed while it has unpresented frames.
    const bool ok = enabled && !stopped && !claimed && (!finished || presented < produced);
    if (ok) claimed = 1;
    return {ok, generation};
}

bool UnlimitedFrameStream::wait_for_present(uint64_t g, uint64_t i, QueueRunFlags run) {
    std::unique_lock lock(mutex);
    if (live(g)) claimed = 1;
    while (live(g) && produced <= i && !finished && run.bothRun()) condition.wait_for(lock, kSlice);
    // Frames already produced are still delivered after the finish: with 5 produced, index 4
    // succeeds and index 5 returns false, which ends the presenter's loop.
    return live(g) && presented <= i && i < produced && run.bothRun();
}

void UnlimitedFrameStream::markPresented(uint64_t g, uint64_t i) {
    std::lock_guard lock(mutex);
    if (!live(g)) return;
    // The count never moves back or passes the produced count. Presenting index 6 sets it to 7, so
    // skipped earlier frames count as presented.
    presented = std::min(produced, std::max(presented, i + 1));
    condition.notify_all();
}

void UnlimitedFrameStream::stop() {
    std::lock_guard lock(mutex);
    presented = produced;
    finished = 1;
    stopped = 1;
    condition.notify_all();
}

void UnlimitedFrameStream::drain(QueueRunFlags run) {
    std::unique_lock lock(mutex);
    // Without a claim nobody will present the remaining frames, so they are dropped; otherwise the
    // loop below waits for the presenter.
    if (!claimed) {
        presented = produced;
        finished = 1;
        stopped = 1;
        condition.notify_all();
    }
    while (!stopped && presented < produced && run.bothRun()) condition.wait_for(lock, kSlice);
}

std::shared_ptr<UnlimitedFrameStream> unlimited_frame_stream_for(const void* key) {
    static std::mutex registryMutex;
    static std::map<const void*, std::shared_ptr<UnlimitedFrameStream>> registry;
    std::lock_guard lock(registryMutex);
    // Callers with the same key share one stream, and the registry keeps it alive after they
    // release theirs.
    std::shared_ptr<UnlimitedFrameStream>& entry = registry[key];
    if (!entry) entry = std::make_shared<UnlimitedFrameStream>();
    return entry;
}

}  // namespace vantorelium
