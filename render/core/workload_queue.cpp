// The workload ring and its two threads: "Dravix Workload" takes closed workloads in order,
// prepares their parameters, decides how many frames each becomes and renders them; "Dravix Idle"
// submits one tiny dispatch a millisecond while the workload context is free.
#include "render/core/workload_queue.h"

#include <algorithm>
#include <chrono>

#include "render/core/framebuffer_renderer.h"
#include "render/core/present_queue.h"
#include "render/core/render_target.h"
#include "render/core/rsp_passes.h"
#include "render/core/shared_queue_resources.h"
#include "render/core/system_services.h"
#include "render/shaders/shader_library.h"

namespace dravix {

namespace {

// Carries queued workloads from a ring of four slots to the frames the present side shows.
// threadLoop claims a slot; renderSlot then fixes sizes and rates, matches against the previous
// workload, plans the frame count, opens a frame batch, renders into it and frees the slot. That
// order matters, because the later steps read what the earlier ones stored. Cursors under
// ringMutex guard the slots, while batch counters under batchMutex say which targets are ready or
// released. The condition waits here also test the running flags, so a stop ends them.
std::atomic<bool (*)()> g_refreshSource{nullptr};

// Hands out pointers to the flags, not their values, so a stream wait can notice a stop that comes
// later. The second pointer is null when there is no present queue.
vantorelium::QueueRunFlags runFlags(const WorkloadQueue& queue) {
    return {&queue.running, queue.ext.presentQueue != nullptr ? &queue.ext.presentQueue->running : nullptr};
}

// The stream is looked up by the batch's address, so a batch must not move while its stream is in
// use.
std::shared_ptr<vantorelium::UnlimitedFrameStream> streamOf(FrameBatch& batch) {
    return vantorelium::unlimited_frame_stream_for(&batch);
}

}  // namespace

void setRefreshUnlimitedSource(bool (*source)()) { g_refreshSource.store(source); }

bool refreshUnlimited() {
    // One load into a local keeps the null test and the call on the same pointer when another
    // thread swaps the source.
    bool (*source)() = g_refreshSource.load();
    return source != nullptr && source();
}

// The clock is a member that counts in nanoseconds: microsSince divides by 1000, and emitFrames
// multiplies microseconds by 1000 for the deadline.
WorkloadQueue::WorkloadQueue() : clock(timestampNow) {
    for (Workload& w : workloads) w.clearDrawData();
}

WorkloadQueue::~WorkloadQueue() {
    // The flag falls first so that threads woken below see it. With unlimited refresh the streams
    // are stopped before the joins, because the worker may be waiting in one of them rather than
    // on a condition that stop() wakes.
    running.exchange(false);
    if (ext.resources != nullptr && refreshUnlimited()) {
        for (FrameBatch& batch : ext.resources->frameBatches) streamOf(batch)->stop();
    }
    stop();
    if (workloadThread.joinable()) workloadThread.join();
    if (idleThread.joinable()) idleThread.join();
    finishedCondition.notify_all();
}

void WorkloadQueue::setup(const WorkloadQueueSetup& setup) {
    ext = setup;
    if (ext.device != nullptr) {
        rspProcessPass = std::make_unique<RSPProcessPass>(ext.device);
        rspWorldPass = std::make_unique<RSPWorldPass>(ext.device);
        if (ext.context != nullptr && ext.shaderLibrary != nullptr) {
            framebufferRenderer = std::make_unique<FramebufferRenderer>(ext.context, ext.shaderLibrary);
        }
        framebufferStorage = std::make_unique<RenderFramebufferStorage>(ext.device);
        timestampPool = ext.device->createQueryPool(2);
    }
    if (ext.context != nullptr) {
        for (InterpolationUploads* group : {&projectionData, &tileData, &lookAtData, &worldData}) {
            group->uploader = std::make_unique<BufferUploader>(ext.context->device);
        }
    }
    // Set before the threads start, since both loops end once they read false. The passes and
    // uploaders above are in place by then, so the threads find them complete.
    running.exchange(true);
    workloadThread = startRendererThread("Dravix Workload", [this] { threadLoop(); });
    idleThread = startRendererThread("Dravix Idle", [this] { idleThreadLoop(); });
}

bool WorkloadQueue::advanceWriteCursor() {
    std::unique_lock<std::mutex> lock(ringMutex);
    const int32_t next = (writeCursor + 1) & 3;
    // doneCursor is the slot finished last, and the writer may not enter it until a later one is
    // finished: from slot 3 the next is 0, blocked while doneCursor is 0. That keeps the previous
    // workload intact for matching.
    ringCondition.wait(lock, [&] { return next != doneCursor || !running.load(); });
    if (next == doneCursor) return false;
    writeCursor = next;
    lock.unlock();
    ringCondition.notify_all();
    return true;
}

void WorkloadQueue::requeueLastWorkload() {
    {
        std::lock_guard<std::mutex> lock(ringMutex);
        // Moving the cursor back makes threadLoop take the slot again. The workload must have
        // fixedWeightActive set, or finishWorkload would advance doneCursor a second time for the
        // same slot.
        processingCursor = previousWriteCursor();
    }
    ringCondition.notify_all();
}

int32_t WorkloadQueue::tryTakeWorkload() {
    std::lock_guard<std::mutex> lock(ringMutex);
    // Equal cursors mean nothing is queued; unlike threadLoop, this does not wait. A slot taken
    // here is given back through releaseWorkload.
    if (processingCursor == writeCursor) return -1;
    const int32_t taken = processingCursor;
    processingCursor = (processingCursor + 1) & 3;
    return taken;
}

void WorkloadQueue::releaseWorkload(int32_t cursor) {
    {
        std::lock_guard<std::mutex> lock(ringMutex);
        doneCursor = cursor;
    }
    ringCondition.notify_all();
}

void WorkloadQueue::stop() {
    running.store(false);
    // Each condition's mutex is taken before the wake-up so that no waiter misses it between its
    // test and its sleep.
    { std::lock_guard<std::mutex> lock(ringMutex); }
    ringCondition.notify_all();
    { std::lock_guard<std::mutex> lock(idleMutex); }
    idleCondition.notify_all();
    { std::lock_guard<std::mutex> lock(finishedMutex); }
    finishedCondition.notify_all();
    if (ext.resources != nullptr) {
        { std::lock_guard<std::mutex> lock(ext.resources->batchMutex); }
        ext.resources->batchCondition.notify_all();
    }
}

void WorkloadQueue::waitForWorkloadId(uint64_t id) {
    std::unique_lock<std::mutex> lock(finishedMutex);
    // The id is published after a workload's first frame, not its last, and the comparison relies
    // on ids growing. A stop also ends the wait, so returning does not prove that the id was
    // reached.
    finishedCondition.wait(lock, [&] { return finishedWorkloadId >= id || !running.load(); });
}

// renderSlot holds this mutex for its whole run, so taking it waits out the current workload.
// Queued ones may start right after.
void WorkloadQueue::waitForIdle() { std::lock_guard<std::mutex> lock(processingMutex); }

uint64_t WorkloadQueue::finishedId() {
    std::lock_guard<std::mutex> lock(finishedMutex);
    return finishedWorkloadId;
}

void WorkloadQueue::reset() {
    if (framebufferStorage) framebufferStorage->clear();
    dummyDepthTarget.reset();
    if (framebufferRenderer) framebufferRenderer->releaseDummyTargets();
}

bool WorkloadQueue::presentRunning() const {
    return ext.presentQueue == nullptr || ext.presentQueue->running.load();
}

bool WorkloadQueue::bothRun() const { return running.load() && presentRunning(); }

template <typename Ready>
bool WorkloadQueue::waitForBatch(Ready ready) {
    // ready is tested with batchMutex held and must not lock it itself. The result says whether
    // both queues still run, and the lock is gone on return, so callers lock again before they
    // change counters.
    SharedQueueResources& r = *ext.resources;
    std::unique_lock<std::mutex> lock(r.batchMutex);
    // Timed slices: the present queue's stop has no hold on this condition.
    while (!ready() && bothRun()) r.batchCondition.wait_for(lock, std::chrono::milliseconds(1));
    return bothRun();
}

void WorkloadQueue::prepareWorkload(const uint32_t viSize[4], WorkloadParams& params) {
    SharedQueueResources& r = *ext.resources;
    std::unique_lock<std::mutex> lock(r.mutex);
    const bool sizeChanged = r.swapChainSizeChanged != 0;
    // Read and cleared under one lock, so a size change arriving later is left for the next
    // workload.
    r.swapChainSizeChanged = 0;
    const UserConfiguration& config = r.userConfig;
    const uint32_t w = viSize[0], h = viSize[1];
    float viAspect = 4.0f / 3.0f;
    uint32_t minHeight = 240;
    if (h != 0) {
        viAspect = float(w) / float(h);
        minHeight = std::max(h, 60u);
    }
    const bool swapKnown = r.swapChainWidth != 0 && r.swapChainHeight != 0;
    float targetAspect = viAspect;
    if (config.aspectRatio == UserConfiguration::AspectRatio::Expand) {
        // This can only widen: a 4:3 picture in a 1920x1080 window gets 1.778, while a window
        // narrower than the picture leaves the aspect alone.
        if (swapKnown) targetAspect = std::max(viAspect, float(r.swapChainWidth) / float(r.swapChainHeight));
    } else if (config.aspectRatio == UserConfiguration::AspectRatio::Manual) {
        targetAspect = float(config.aspectTarget);
    }
    float extended = 0.0f;
    if (config.extAspectRatio == UserConfiguration::AspectRatio::Expand) {
        extended = 1.0f;
    } else if (config.extAspectRatio == UserConfiguration::AspectRatio::Manual && swapKnown) {
        // The share of the added width that the extended aspect covers: for a 4:3 picture, a 16:9
        // target and an extended target of 1.6, 0.267 / 0.444 gives 0.6. No added width gives 0
        // instead of a division by 0.
        const float over = float(config.extAspectTarget) - viAspect, range = targetAspect - viAspect;
        extended = (over > 0.0f && range > 0.0f) ? std::clamp(over / range, 0.0f, 1.0f) : 0.0f;
    }
    float multiple = 1.0f;
    if (config.resolution == UserConfiguration::Resolution::WindowIntegerScale && r.swapChainHeight != 0) {
        // Rounds up to a whole multiple: a height of 1080 over 240 lines is 1319 / 240 = 5.
        multiple = float(std::max(1u, (r.swapChainHeight + minHeight - 1) / minHeight));
    } else if (config.resolution == UserConfiguration::Resolution::Manual) {
        multiple = float(config.resolutionMultiplier);
    }
    params.viAspect = viAspect;
    params.targetAspect = targetAspect;
    params.extendedAspect = extended;
    params.aspectScale = targetAspect / viAspect;
    // The width also takes the aspect change: a multiple of 5 and an aspect scale of 1.333 give
    // {6.67, 5}.
    params.resolutionScale = {multiple * params.aspectScale, multiple};
    r.resolutionScale = params.resolutionScale;
    params.downsampleMultiplier = uint32_t(std::max(1, config.downsampleMultiplier));
    uint32_t rate = 0;
    if (config.refreshRate == UserConfiguration::RefreshRate::Display) {
        rate = r.displayRefreshRate;
    } else if (config.refreshRate == UserConfiguration::RefreshRate::Manual) {
        // Negative targets become 0, which planFrames reads as no target rate. A display rate of 0
        // sets no cap.
        rate = uint32_t(std::max(0, config.refreshRateTarget));
        if (r.displayRefreshRate != 0) rate = std::min(rate, r.displayRefreshRate);
    }
    params.targetRate = rate;
    r.targetRate = rate;
    params.noisePasses = r.rendererFlags.noisePasses;
    params.noisePassVariant = r.rendererFlags.noisePassVariant;

    if (r.resolutionChanged || sizeChanged) {
        // The shared mutex is let go while waiting: the present thread takes it before it can
        // release the frames this wait is for.
        lock.unlock();
        if (refreshUnlimited()) {
            for (FrameBatch& batch : r.frameBatches) streamOf(batch)->drain(runFlags(*this));
            if (!bothRun()) return;
        }
        if (!waitForBatch([&] {
                const FrameBatch& b = r.frameBatches[r.currentBatch];
                return b.releasedCount >= b.readyCount;
            })) {
            return;
        }
        // From here the locks are taken in the order shared, render, framebuffer, batch; code that
        // holds several of them at once must keep to it to avoid a deadlock.
        lock.lock();
        // The present thread may be drawing from a target the rebuild destroys.
        std::lock_guard<std::mutex> render(r.renderMutex);
        std::lock_guard<std::mutex> framebuffers(r.framebufferMutex);
        if (framebufferStorage) framebufferStorage->clear();
        r.renderTargetManager.destroyAll();
        r.framebufferManager.framebuffers().clear();
        r.framebufferManager.tileCopies().clear();
        r.framebufferManager.reinterpretations().clear();
        r.resolutionChanged = 0;
        std::lock_guard<std::mutex> batches(r.batchMutex);
        r.interpolatedTargets.clear();
    }
    if (r.userConfigChanged) {
        {
            std::lock_guard<std::mutex> idle(idleMutex);
            idleActive = config.idleWorkActive ? 1 : 0;
        }
        idleCondition.notify_all();
    }
}

void WorkloadQueue::threadLoop() {
    while (true) {
        int32_t slot = -1;
        {
            std::unique_lock<std::mutex> lock(ringMutex);
            ringCondition.wait(lock, [&] { return processingCursor != writeCursor || !running.load(); });
            if (!running.load()) return;
            slot = processingCursor;
            // Claiming the slot does not free it: the writer is held back by doneCursor, which
            // moves when the workload is finished.
            processingCursor = (slot + 1) & 3;
        }
        if (!renderSlot(uint32_t(slot))) return;
    }
}

// What the thread decided for the frames of one workload, and how far it got emitting them.
struct WorkloadQueue::SlotFrames {
    // Clock values such as start, deadline and loopStart are in nanoseconds; frameTime, spent,
    // perFrame and renderMicros are in microseconds.
    int64_t start = 0;
    DisplayedPair displayed;
    MatchResult match;
    bool unlimited = false;
    bool interpolating = false;
    bool unlimitedInterpolating = false;
    uint32_t gameRate = 0, targetRate = 0;
    uint32_t count = 1;
    uint32_t samples = 1;
    bool newBatch = false;
    uint32_t batchIndex = 0;
    std::shared_ptr<vantorelium::UnlimitedFrameStream> stream;
    uint64_t generation = 0;
    double frameTime = 0.0, spent = 0.0, perFrame = 0.0;
    int64_t deadline = 0, loopStart = 0;
    double renderMicros = 0.0;
    uint32_t rendered = 0;
    bool skipped = false, stoppedEarly = false;
    // Counts the paced frames that asked for an interpolated target, so a skipped frame leaves no
    // gap in the targets.
    uint32_t nextTarget = 0;
    float previousWeight = 0.0f, currentWeight = 1.0f;
};

bool WorkloadQueue::renderSlot(uint32_t slot) {
    std::unique_lock<std::mutex> processing(processingMutex);
    Workload& w = workloads[slot];
    // The wait for the present side comes before the start time is read, so it is not charged to
    // the frame budget.
    if (ext.presentQueue != nullptr) ext.presentQueue->waitForPresentId(w.presentWaitId);
    if (!running.load()) return false;
    SlotFrames f;
    f.start = clock();
    workloadTimer.start();
    WorkloadParams& params = currentParams;
    prepareWorkload(w.viSize, params);
    // prepareWorkload can return early on a stop with its rebuild undone, so nothing may be drawn
    // after one.
    if (!running.load()) return false;

    rotateMatchers(w, slot);
    f.displayed = findDisplayedPair(w);
    planFrames(w, params, f);
    if (!beginBatch(w, f)) return false;
    emitFrames(slot, w, params, f);
    finishWorkload(w, f);
    workloadTimer.end();
    workloadTimer.log();
    return running.load();
}

double WorkloadQueue::microsSince(int64_t t) { return double(clock() - t) / 1000.0; }

bool WorkloadQueue::ringHasNewWorkload() {
    std::lock_guard<std::mutex> lock(ringMutex);
    return writeCursor != processingCursor;
}

// The current matcher takes this workload; a requeued one (fixed weight) keeps its matcher.
void WorkloadQueue::rotateMatchers(const Workload& w, uint32_t slot) {
    // Switching on a requeue would make the matcher of this same slot the previous one, and the
    // workload would be matched with itself.
    if (!(w.fixedWeightActive && !matchers[currentMatcherIndex].workloadIndices.empty() &&
          matchers[currentMatcherIndex].workloadIndices[0] == slot)) {
        previousMatcherIndex = currentMatcherIndex;
        currentMatcherIndex ^= 1;
    }
    matchers[currentMatcherIndex].setup(workloads, &slot, 1);
}

// The pair that drew the framebuffer shown last, among this workload's colour images.
DisplayedPair WorkloadQueue::findDisplayedPair(const Workload& w) {
    SharedQueueResources& r = *ext.resources;
    DisplayedPair displayed;
    std::lock_guard<std::mutex> framebuffers(r.framebufferMutex);
    r.drawnColorAddresses.clear();
    r.drawnColorAddressSet.clear();
    // Going from last to first, the first pair met for an address is the last one that drew it.
    for (int32_t i = int32_t(w.fbPairCount) - 1; i >= 0; --i) {
        const FramebufferPair& pair = w.fbPairs[i];
        if (pair.drawRect.isEmpty() || r.drawnColorAddressSet.count(pair.colorAddress) != 0) continue;
        if (pair.scanRectangles()) {
            r.drawnColorAddresses.push_back(pair.colorAddress);
            if (!displayed.found()) {
                const Framebuffer* fb = r.framebufferManager.find(pair.colorAddress);
                if (fb != nullptr && fb->displayed) displayed = {pair.colorAddress, pair.colorWidth, pair.colorSiz, i};
            }
        }
        // Marked even when scanRectangles said false, so an earlier pair with the same address is
        // not taken in its place.
        r.drawnColorAddressSet.insert(pair.colorAddress);
    }
    return displayed;
}

// The match against the previous workload, whether in-between frames are drawn and how many
// frames this workload becomes.
void WorkloadQueue::planFrames(const Workload& w, const WorkloadParams& params, SlotFrames& f) {
    // Read once per workload, since the source may change at any moment and the later steps must
    // agree on the mode.
    f.unlimited = refreshUnlimited();
    f.gameRate = w.gameRate;
    f.targetRate = params.targetRate;
    // Matching against the previous workload, whenever in-between frames may be drawn.
    if (f.unlimited || f.targetRate != 0) {
        matchTimer.start();
        f.match = matchers[currentMatcherIndex].match(ext.context, workloads, matchers[previousMatcherIndex],
                                                      ext.uploaders[1]);
        matchTimer.end();
        matchTimer.log();
    }
    // A game at 30 with a target of 60 gets in-between frames, one at 60 does not. An unknown
    // rate, a fixed weight or no displayed pair also rules them out.
    f.interpolating = f.gameRate != 0 && (f.unlimited || f.gameRate < f.targetRate) && !w.fixedWeightActive &&
                      f.displayed.found();
    f.unlimitedInterpolating = f.unlimited && f.interpolating;
    ticks.update(f.interpolating, f.gameRate, f.targetRate);
    f.count = ticks.frameCount(f.interpolating, f.unlimited);
    ticks.waited = false;
    f.samples = ext.resources->renderTargetManager.multisampling.sampleCount;
}

// The frame batch the frames go to (a new one for a new present wait), its frame stream with
// unlimited refresh, and enough interpolated targets; false when the queue stopped meanwhile.
bool WorkloadQueue::beginBatch(const Workload& w, SlotFrames& f) {
    SharedQueueResources& r = *ext.resources;
    if (w.presentWaitId != lastPresentWaitId) {
        std::lock_guard<std::mutex> lock(r.batchMutex);
        // Two batches alternate, so the counters of the previous one stay readable while this one
        // fills; pacedFrame waits on them.
        r.currentBatch ^= 1;
        lastPresentWaitId = w.presentWaitId;
        f.newBatch = true;
    } else if (f.interpolating && !f.unlimited) {
        if (!waitForBatch([&] {
                const FrameBatch& b = r.frameBatches[r.currentBatch];
                // The same batch is about to be reset, so once the present side has begun to
                // release its frames, the ready ones must all be let go first. A batch with none
                // released passes at once.
                return b.releasedCount == 0 || b.releasedCount >= b.readyCount;
            })) {
            return false;
        }
    }
    f.batchIndex = r.currentBatch;
    FrameBatch& batch = r.frameBatches[f.batchIndex];
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.gameRate = f.gameRate;
    }
    if (f.unlimited) {
        f.stream = streamOf(batch);
        f.generation = f.stream->beginGeneration(f.interpolating, runFlags(*this));
    }
    std::lock_guard<std::mutex> lock(r.batchMutex);
    batch.complete = 0;
    batch.releasedCount = 0;
    batch.readyCount = 0;
    batch.frameCount = f.count;
    // Unlimited interpolation needs three targets for each of the two batches. Otherwise a count
    // of 2 needs 1, because the first frame goes without an interpolated target, or 2 with
    // multisampling.
    const uint32_t wanted =
        f.unlimitedInterpolating ? 6 : (f.interpolating ? (f.samples > 1 ? f.count : f.count - 1) : 0);
    while (r.interpolatedTargets.size() < wanted) {
        r.interpolatedTargets.push_back(std::make_unique<RenderTarget>(
            f.displayed.address, 1, glimra::MultisampleSetup{}, r.renderTargetManager.highPrecision));
    }
    return true;
}

// Renders the workload's frames in their time budget: each with its weights, its target and its
// time step.
void WorkloadQueue::emitFrames(uint32_t slot, const Workload& w, const WorkloadParams& params, SlotFrames& f) {
    f.frameTime = f.gameRate != 0 ? 1000000.0 / f.gameRate : 0.0;
    f.spent = microsSince(f.start);
    // At 30 frames a second the budget is 33333 microseconds; with 3333 spent and 2 frames, 15000
    // remain for each.
    f.perFrame = f.count != 0 ? (f.frameTime - f.spent) / f.count : 0.0;
    f.deadline = clock() + int64_t(std::max(0.0, f.frameTime - f.spent) * 1000.0);
    f.loopStart = clock();
    // With unlimited interpolation the count sets no end; the loop runs until a stop, or until
    // unlimitedFrame or frameProduced ends it.
    for (uint32_t k = 0; f.unlimitedInterpolating || k < f.count; ++k) {
        if (!running.load()) break;
        FrameRender frame;
        frame.slot = slot;
        frame.frameIndex = k;
        frame.match = f.match;
        frame.displayed = f.displayed;
        const FrameStep step = f.unlimitedInterpolating ? unlimitedFrame(k, f, frame) : pacedFrame(k, w, f, frame);
        if (step == FrameStep::Skip) continue;
        if (step == FrameStep::Stop) break;
        frame.previousWeight = f.previousWeight;
        frame.currentWeight = f.currentWeight;
        if (f.unlimitedInterpolating) {
            // The part of the game frame that passed: weights 0.25 to 0.75 at a game rate of 30
            // give 1/60 of a second.
            frame.timeStep = (f.currentWeight - f.previousWeight) / float(f.gameRate);
        } else if (f.interpolating) {
            frame.timeStep = 1.0f / float(f.targetRate);
        } else {
            frame.timeStep = f.gameRate != 0 ? 1.0f / float(f.gameRate) : 1.0f / 30.0f;
        }
        const int64_t renderStart = clock();
        if (renderFrame) {
            renderFrame(*this, frame, params);
        } else {
            processWorkload(frame, params);
        }
        f.renderMicros += microsSince(renderStart);
        ++f.rendered;
        f.previousWeight = f.currentWeight;
        if (k == 0) {
            {
                std::lock_guard<std::mutex> lock(finishedMutex);
                finishedWorkloadId = w.workloadId;
            }
            finishedCondition.notify_all();
        }
        if (!frameProduced(k, f)) break;
    }
}

// With unlimited refresh: frames as the present side asks for them, each weighted by when it
// should be shown.
WorkloadQueue::FrameStep WorkloadQueue::unlimitedFrame(uint32_t k, SlotFrames& f, FrameRender& frame) {
    // Frame 0 is drawn without being asked for. Later ones wait, and a refused wait closes the
    // generation before the loop ends.
    if (k > 0 && !f.stream->wait_for_workload(f.generation, k, f.deadline, *this, runFlags(*this))) {
        f.stream->finishGeneration(f.generation);
        return FrameStep::Stop;
    }
    if (k == 0) f.previousWeight = 0.0f;
    const double average = f.rendered != 0 ? std::max(1.0, f.renderMicros / f.rendered) : 1.0;
    // The weight aims at the moment the frame will be done: 10000 microseconds gone plus an
    // average of 2000 out of 33333 gives 0.36. The maximum keeps motion from running backwards,
    // and the clamp stops it at the newest state.
    f.currentWeight = f.frameTime == 0.0
                          ? 1.0f
                          : std::max(f.previousWeight,
                                     float(std::clamp((microsSince(f.start) + average) / f.frameTime, 0.0, 1.0)));
    if (f.samples > 1 || k > 0) {
        SharedQueueResources& r = *ext.resources;
        // Each batch cycles through its own three targets: for batch 1 with one sample, frames 1,
        // 2, 3 and 4 take indices 3, 4, 5 and 3.
        const uint32_t index = 3 * f.batchIndex + (k - (f.samples < 2 ? 1 : 0)) % 3;
        std::lock_guard<std::mutex> lock(r.batchMutex);
        frame.target = r.interpolatedTargets[index].get();
        frame.targetNumber = index + 1;
    }
    return FrameStep::Render;
}

// At a paced rate: late frames are skipped; in-between frames take the next interpolated target
// once the present side let go of it; a single frame takes the fixed or the full weight.
WorkloadQueue::FrameStep WorkloadQueue::pacedFrame(uint32_t k, const Workload& w, SlotFrames& f, FrameRender& frame) {
    // Frame 0 is exempt from the lateness test, so a workload that is already behind still draws
    // one frame.
    if (k > 0 && f.frameTime > 0.0) {
        const double average = f.rendered != 0 ? f.renderMicros / f.rendered : 0.0;
        if (frameIsLate(k, microsSince(f.loopStart), f.perFrame, average, f.frameTime, f.spent)) {
            ticks.skip();
            f.skipped = true;
            return FrameStep::Skip;
        }
    }
    if (f.interpolating) {
        ticks.nextWeights(f.previousWeight, f.currentWeight);
        if (f.samples > 1 || k > 0) {
            SharedQueueResources& r = *ext.resources;
            const FrameBatch& previousBatch = r.frameBatches[f.batchIndex ^ 1];
            const uint32_t t = f.nextTarget++;
            // Paced batches share one target list from index 0, so the previous batch may still be
            // using target t. A releasedCount above t means that it has let go.
            if (f.newBatch && t < previousBatch.readyCount) {
                if (!waitForBatch([&] { return previousBatch.releasedCount > t; })) return FrameStep::Stop;
                ticks.waited = true;
            }
            std::lock_guard<std::mutex> lock(r.batchMutex);
            if (t < r.interpolatedTargets.size()) {
                frame.target = r.interpolatedTargets[t].get();
                frame.targetNumber = t + 1;
            }
        }
    } else if (w.fixedWeightActive) {
        f.previousWeight = 1.0f - w.fixedWeight;
        f.currentWeight = w.fixedWeight;
    } else {
        f.previousWeight = 0.0f;
        f.currentWeight = 1.0f;
    }
    return FrameStep::Render;
}

// Hands a rendered frame to the present side; false ends the workload's frames (the stream
// stopped, or a newer workload waits and the remaining frames count as consumed).
bool WorkloadQueue::frameProduced(uint32_t k, SlotFrames& f) {
    if (f.unlimitedInterpolating) {
        if (!f.stream->markProduced(f.generation)) {
            f.stream->finishGeneration(f.generation);
            return false;
        }
    } else if (f.interpolating && (f.samples > 1 || k > 0)) {
        SharedQueueResources& r = *ext.resources;
        FrameBatch& batch = r.frameBatches[f.batchIndex];
        const bool stop = k + 1 < f.count && ringHasNewWorkload();
        {
            std::lock_guard<std::mutex> lock(r.batchMutex);
            // Set in the same locked step as readyCount, so the present side cannot count the last
            // frame without learning that it is the last.
            batch.complete = stop ? 1 : 0;
            ++batch.readyCount;
        }
        // Stopping after frame 1 of 4 counts the 2 remaining frames as skipped.
        if (stop) ticks.skip(f.count - k - 1);
        r.batchCondition.notify_all();
        if (stop) {
            f.stoppedEarly = true;
            return false;
        }
    }
    return true;
}

// Closes the batch after skipped frames, clears the configuration-change mark and frees the
// slot (a requeued workload keeps it).
void WorkloadQueue::finishWorkload(const Workload& w, const SlotFrames& f) {
    SharedQueueResources& r = *ext.resources;
    // Skipped frames leave readyCount short of what was planned, so the batch is marked complete
    // here. It has to come after the loop, because frameProduced writes 0 for each frame that does
    // not stop it.
    if (f.skipped && !f.stoppedEarly) {
        {
            std::lock_guard<std::mutex> lock(r.batchMutex);
            r.frameBatches[f.batchIndex].complete = 1;
        }
        r.batchCondition.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.userConfigChanged = 0;
    }
    if (!w.fixedWeightActive) {
        {
            std::lock_guard<std::mutex> lock(ringMutex);
            doneCursor = (doneCursor + 1) & 3;
        }
        ringCondition.notify_all();
    }
}

void WorkloadQueue::idleThreadLoop() {
    while (running.load()) {
        {
            std::unique_lock<std::mutex> lock(idleMutex);
            idleCondition.wait(lock, [&] { return idleActive != 0 || !running.load(); });
        }
        if (!running.load()) break;
        const glimra::ShaderLibrary* library = ext.shaderLibrary;
        if (ext.context != nullptr && library != nullptr &&
            library->pipeline(glimra::LibraryPipeline::Idle) != nullptr && submissionMutex.try_lock()) {
            // try_lock already took the mutex, and adopt_lock only hands over its release. When
            // the mutex is held elsewhere, the round is skipped instead of waited for.
            std::lock_guard<std::mutex> held(submissionMutex, std::adopt_lock);
            glimra::RenderCommandList* list = ext.context->commandList.get();
            list->begin();
            list->setPipeline(library->pipeline(glimra::LibraryPipeline::Idle));
            list->setComputePipelineLayout(library->idleLayout.get());
            list->dispatch(1, 1, 1);
            list->end();
            ext.context->execute();
            // Waiting before the mutex is given up leaves the shared command list free for its
            // next user.
            ext.context->wait();
            idleDispatches.fetch_add(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace dravix
