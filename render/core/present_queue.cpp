// The present ring and the thread "Dravix Present".
#include "render/core/present_queue.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/core/application_window.h"
#include "render/core/command_list_context.h"
#include "render/core/frame_schedule.h"
#include "render/core/render_target.h"
#include "render/core/shared_queue_resources.h"
#include "render/core/system_services.h"
#include "render/core/workload_queue.h"

namespace dravix {

using namespace glimra;

// ---- frame metrics ------------------------------------------------------------------------------

FrameMetrics::FrameMetrics(bool enabled) : enabled_(enabled) {}

bool FrameMetrics::enabledByEnvironment() {
    // Read once, on the first call: changing the variable while the program runs has no effect.
    // The value must be exactly "1"; "true" or "01" leaves the metrics off.
    static const bool enabled = [] {
        const char* value = std::getenv("VANTORELIUM_FRAME_METRICS");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

// Counts frames until at least a second has passed since start_, then prints one JSON line and
// returns the same text; calls in between return an empty string. `now` is in nanoseconds. The
// rate is divided by the real elapsed time: 30 frames over 1.2 s give 25.00.
std::string FrameMetrics::presented(int64_t now, uint32_t width, uint32_t height, bool unlimited, bool vsync,
                                    int32_t presentMode) {
    if (!enabled_) return {};
    // Zero marks a count that has not begun, so the first presented frame sets the start time.
    if (start_ == 0) start_ = now;
    ++frames_;
    const double elapsed = double(now - start_) / 1e9;
    if (elapsed < 1.0) return {};
    char line[256];
    std::snprintf(line, sizeof(line),
                  "{\"event\":\"dravix_frame_metrics\",\"fps\":%.2f,\"frames\":%u,\"width\":%u,\"height\":%u,"
                  "\"unlimited\":%s,\"vsync\":%s,\"present_mode\":%d}\n",
                  frames_ / elapsed, frames_, width, height, unlimited ? "true" : "false", vsync ? "true" : "false",
                  presentMode);
    std::fputs(line, stdout);
    // Flushed at once so that a process reading the output through a pipe gets each line as it is
    // made.
    std::fflush(stdout);
    start_ = now;
    frames_ = 0;
    return line;
}

// ---- the ring -----------------------------------------------------------------------------------

PresentQueue::PresentQueue() = default;

// Clears `running` first, so that a wait ended by the stream stops or by stop() finds it false and
// does not start again. The inspector goes last, after the join, because the thread draws with it.
PresentQueue::~PresentQueue() {
    running.exchange(false);
    if (ext.resources != nullptr && refreshUnlimited()) {
        for (FrameBatch& batch : ext.resources->frameBatches) vantorelium::unlimited_frame_stream_for(&batch)->stop();
    }
    stop();
    join();
    presentedCondition.notify_all();
    inspector.reset();
}

// The thread reads ext and viRenderer without a lock, so both are set before it starts. `running`
// must be true by then too, or threadLoop would leave its loop before the first slot.
void PresentQueue::setup(const PresentSetup& setup) {
    ext = setup;
    viRenderer = std::make_unique<ViRenderer>();
    running.exchange(true);
    thread = startRendererThread("Dravix Present", [this] { threadLoop(); });
}

// Moves the write cursor to the next of four slots, 3 wrapping to 0, and blocks while that slot
// has not been freed. With the write cursor at 2 and the free cursor at 3 the ring is full, and
// the caller waits until threadLoop moves the free cursor on to 0.
bool PresentQueue::advanceWriteCursor() {
    std::unique_lock<std::mutex> lock(ringMutex);
    const int32_t next = (writeCursor + 1) & 3;
    ringCondition.wait(lock, [&] { return next != freeCursor || !running.load(); });
    // Still full after the wait means the queue is stopping: the cursor stays put and the caller
    // learns that it got no slot.
    if (next == freeCursor) return false;
    writeCursor = next;
    lock.unlock();
    ringCondition.notify_all();
    return true;
}

// Moves the processing cursor back from the write cursor, which makes threadLoop's wait condition
// true again without a new slot being written. The slot's `repeat` flag decides there whether the
// slot is freed afterwards.
void PresentQueue::requeueLastPresent() {
    {
        std::lock_guard<std::mutex> lock(ringMutex);
        processingCursor = previousWriteCursor();
    }
    ringCondition.notify_all();
}

// Called for skipped slots as well as drawn ones, so that a thread in waitForPresentId is not left
// waiting for an id that was dropped.
void PresentQueue::publishPresentId(const Present& present) {
    {
        std::lock_guard<std::mutex> lock(presentedMutex);
        presentedId = present.presentId;
    }
    presentedCondition.notify_all();
}

// Also returns when the queue stops, so coming back does not prove that the id was reached. Ids
// are compared with >=, so a later present satisfies a wait for an earlier one.
void PresentQueue::waitForPresentId(uint64_t id) {
    std::unique_lock<std::mutex> lock(presentedMutex);
    presentedCondition.wait(lock, [&] { return presentedId >= id || !running.load(); });
}

// threadLoop holds presentMutex from taking a slot until it is done with it, so this waits for the
// slot in hand. It does not wait for slots still queued in the ring.
void PresentQueue::waitForIdle() { std::lock_guard<std::mutex> lock(presentMutex); }

uint64_t PresentQueue::lastPresentedId() {
    std::lock_guard<std::mutex> lock(presentedMutex);
    return presentedId;
}

// `running` is changed without holding the mutexes of the waiting threads. Passing through each
// mutex before its notify closes the gap in which a waiter has tested the old value but is not yet
// asleep; without that the notification could be lost and the waiter sleep on.
void PresentQueue::stop() {
    running.store(false);
    { std::lock_guard<std::mutex> lock(ringMutex); }
    ringCondition.notify_all();
    { std::lock_guard<std::mutex> lock(presentedMutex); }
    presentedCondition.notify_all();
    if (ext.resources != nullptr) {
        { std::lock_guard<std::mutex> lock(ext.resources->batchMutex); }
        ext.resources->batchCondition.notify_all();
    }
}

// A thread cannot join itself, so a call from the present thread does nothing. Nor does a call
// before setup() or a second one, when the thread is not joinable.
void PresentQueue::join() {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

// ---- present modes ------------------------------------------------------------------------------

static_assert(kPresentModeImmediate == RenderPresentMode::IMMEDIATE && kPresentModeMailbox == RenderPresentMode::MAILBOX &&
              kPresentModeFifo == RenderPresentMode::FIFO);

// Mailbox replaces the request in just one case: unlimited refresh, immediate mode unsupported and
// mailbox supported. Every other combination returns `requested` unchanged.
int32_t unlimitedPresentModeRequest(bool unlimited, bool immediateSupported, bool mailboxSupported,
                                    int32_t requested) {
    return unlimited && !immediateSupported && mailboxSupported ? kPresentModeMailbox : requested;
}

int32_t currentPresentMode(const RenderSwapChain* swapChain) {
    return swapChain != nullptr ? swapChain->getPresentMode() : -1;
}

// ---- the thread ---------------------------------------------------------------------------------

void PresentQueue::refreshDisplayRate(uint32_t lastSwapChainRate) {
    if (ext.window == nullptr || ext.resources == nullptr) return;
    ext.window->detectRefreshRate();
    // The lower of the two rates wins. 0xFFFFFFFF stands for an unknown swap chain rate and so
    // never wins: with a 144 Hz window it gives 144, while a swap chain rate of 120 gives 120.
    const uint32_t rate = std::min(lastSwapChainRate, ext.window->getRefreshRate());
    std::lock_guard<std::mutex> lock(ext.resources->mutex);
    ext.resources->displayRefreshRate = rate;
}

// Each pass takes one slot from the ring, brings the swap chain up to date, waits for the slot's
// workload, presents or skips the slot and then frees it. `running` is tested again after each
// long wait.
void PresentQueue::threadLoop() {
    RenderSwapChain* swapChain = ext.swapChain;
    SharedQueueResources* r = ext.resources;
    if (swapChain != nullptr) {
        swapChain->setVsyncEnabled(!refreshUnlimited());
        // Takes effect when the swap chain is next re-created.
        swapChain->requestPresentMode(unlimitedPresentModeRequest(
            refreshUnlimited(), swapChain->isPresentModeSupported(kPresentModeImmediate),
            swapChain->isPresentModeSupported(kPresentModeMailbox), swapChain->getRequestedPresentMode()));
        // One acquire semaphore is enough because drawFrame waits for its submission to finish
        // before the next image is acquired.
        acquireSemaphore = ext.device->createCommandSemaphore();
        // One release semaphore for each swap chain image, indexed by the acquired image:
        // drawFrame signals it and paceAndPresent waits on it.
        while (releaseSemaphores.size() < swapChain->getTextureCount()) {
            releaseSemaphores.push_back(ext.device->createCommandSemaphore());
        }
    }
    const RenderDeviceCapabilities* caps = ext.device != nullptr ? &ext.device->getCapabilities() : nullptr;
    presentWaitSupported = caps != nullptr && caps->presentWait ? 1 : 0;
    const bool displayTiming = caps != nullptr && caps->displayTiming;
    uint32_t lastSwapChainRate = 0xFFFFFFFFu;
    // False also when the swap chain already needs a resize, which makes the first slot re-create
    // it before anything is drawn.
    bool swapChainValid = swapChain != nullptr && !swapChain->needsResize();

    while (running.load()) {
        int32_t index = -1;
        bool morePending = false;
        {
            std::unique_lock<std::mutex> lock(ringMutex);
            ringCondition.wait(lock, [&] { return processingCursor != writeCursor || !running.load(); });
            if (running.load()) {
                index = processingCursor;
                processingCursor = (processingCursor + 1) & 3;
                // Tells whether a newer slot is already queued behind this one. With the
                // processing cursor at 1 and the write cursor at 3, slot 1 is taken and slot 2 is
                // pending, so slot 1 is skipped and the display catches up.
                morePending = processingCursor != writeCursor;
            }
        }
        // The index stays -1 only when the wait was ended by the queue stopping.
        if (index < 0) break;
        std::lock_guard<std::mutex> presenting(presentMutex);
        Present& slot = slots[index];
        if (swapChain != nullptr) {
            // swapChainValid is also cleared by a failed acquire or present of an earlier slot, so
            // such a failure is answered here with a resize.
            if (swapChain->needsResize() || !swapChainValid) {
                // Drains the queue before the swap chain's images go away.
                ext.context->commandList->begin();
                ext.context->commandList->end();
                ext.context->execute();
                ext.context->wait();
                swapChainValid = swapChain->resize();
                // These framebuffers refer to the old images. The empty list makes
                // createSwapChainFramebuffers build new ones at the next present.
                swapChainFramebuffers.clear();
                if (swapChainValid && r != nullptr) {
                    std::lock_guard<std::mutex> lock(r->mutex);
                    // The change flag is raised only for a different size, so a swap chain
                    // re-created at the same size does not set it.
                    if (r->swapChainWidth != swapChain->getWidth() || r->swapChainHeight != swapChain->getHeight()) {
                        r->swapChainWidth = swapChain->getWidth();
                        r->swapChainHeight = swapChain->getHeight();
                        r->swapChainSizeChanged = 1;
                    }
                }
                // The re-created swap chain may have more images than before. The list only grows,
                // so with fewer images the extra semaphores stay unused.
                while (releaseSemaphores.size() < swapChain->getTextureCount()) {
                    releaseSemaphores.push_back(ext.device->createCommandSemaphore());
                }
                refreshDisplayRate(lastSwapChainRate);
            } else if (ext.window != nullptr && ext.window->detectWindowMoved()) {
                refreshDisplayRate(lastSwapChainRate);
            }
            if (displayTiming && r != nullptr) {
                uint32_t rate = swapChain->getRefreshRate();
                // A rate of 0 means none was reported. It becomes the largest value so that the
                // minimum below falls to the window's rate.
                if (rate == 0) rate = 0xFFFFFFFFu;
                // The shared rate is written, and its mutex taken, only when the swap chain's rate
                // has changed since the last slot.
                if (rate != lastSwapChainRate) {
                    const uint32_t windowRate = ext.window != nullptr ? ext.window->getRefreshRate() : rate;
                    std::lock_guard<std::mutex> lock(r->mutex);
                    r->displayRefreshRate = std::min(rate, windowRate);
                    lastSwapChainRate = rate;
                }
            }
        }
        const bool skip = morePending || swapChain == nullptr || swapChain->isEmpty();
        // Skipped slots wait here too, so the id published below never runs ahead of its workload.
        if (ext.workloadQueue != nullptr) ext.workloadQueue->waitForWorkloadId(slot.workloadId);
        // The wait may have ended because the queue is stopping, in which case the slot's image
        // cannot be counted on.
        if (!running.load()) break;
        if (skip) {
            if (r != nullptr) {
                FrameBatch* batch = nullptr;
                {
                    std::lock_guard<std::mutex> lock(r->batchMutex);
                    batch = &r->frameBatches[r->currentBatch];
                }
                // The stream is stopped outside batchMutex, which is taken again for the count
                // below.
                if (refreshUnlimited()) vantorelium::unlimited_frame_stream_for(batch)->stop();
                {
                    std::lock_guard<std::mutex> lock(r->batchMutex);
                    // Gives back the whole batch at once, since no frame of this slot will be
                    // shown and released one by one.
                    batch->releasedCount = batch->frameCount;
                }
                r->batchCondition.notify_all();
            }
            slotsSkipped.fetch_add(1);
            publishPresentId(slot);
        } else {
            present(slot, swapChainValid);
        }
        // A repeated slot was freed when it was first processed. Moving the free cursor for it
        // again would count one slot twice and shift the ring's free end past a slot still in use.
        if (!slot.repeat) {
            if (!slot.framebufferOperations.empty()) {
                std::lock_guard<std::mutex> lock(operationsMutex);
                // The pool's targets are released under the id of the slot's first operation.
                // Clearing the list then leaves the slot empty for its next use.
                operationsTargetPool.release(slot.framebufferOperations.front().id);
                slot.framebufferOperations.clear();
            }
            {
                std::lock_guard<std::mutex> lock(ringMutex);
                freeCursor = (freeCursor + 1) & 3;
            }
            ringCondition.notify_all();
        }
    }

    // A pending acquisition is consumed before the swap chain goes away.
    uint32_t image = 0;
    if (swapChain != nullptr && !swapChain->isEmpty() && acquireSemaphore &&
        swapChain->acquireTexture(acquireSemaphore.get(), &image)) {
        RenderCommandList* list = ext.context->commandList.get();
        list->begin();
        RenderTextureBarrier barrier{swapChain->getTexture(image), RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list->end();
        const RenderCommandList* lists[] = {list};
        RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
        // Waiting on the acquire semaphore uses up its signal. No semaphore is signalled, because
        // this image is not presented.
        ext.context->commandQueue->executeCommandLists(lists, 1, waits, 1, nullptr, 0, ext.context->commandFence.get());
        ext.context->wait();
    }
}

// What one slot's present reads once and carries from step to step.
struct PresentQueue::SlotPresent {
    // The render lock starts out unlocked; chooseImage's helpers take it when the image needs it.
    // As a member it is also released if the slot ends without reaching releaseFrame.
    SlotPresent(Present& slot, SharedQueueResources& r) : slot(slot), r(r), renderLock(r.renderMutex, std::defer_lock) {}

    Present& slot;
    SharedQueueResources& r;
    // The presentation settings, read together under the resources' mutex.
    hlsl::float2 resolutionScale;
    int32_t presentationMode = 0, useVISize = 0;
    uint32_t filter = 0, gameRate = 0, targetRate = 0;
    bool unlimited = false;
    // The current frame batch and, with unlimited refresh, its stream as claimed for this slot.
    uint32_t batchIndex = 0;
    FrameBatch* batch = nullptr;
    std::shared_ptr<vantorelium::UnlimitedFrameStream> stream;
    uint64_t generation = 0;
    // Not the same as `unlimited`, which is the setting: this one is true only while the slot
    // holds a claimed stream. A slot with the setting but no claim shows a single frame, still
    // without pacing.
    bool unlimitedPresenting = false;
    // The image to show: held under the render lock unless the workload thread interpolates it, and
    // the number of frames it is shown for.
    std::unique_lock<std::mutex> renderLock;
    RenderTarget* target = nullptr;
    bool interpolated = false;
    int64_t n = 1;
    uint32_t samples = 1;  // the render targets' sample count
};

// Framebuffer operations run before the image is chosen, so the chosen image includes them. The
// loop then asks nextFrame for a target, draws it, gives it back and presents it, until nextFrame
// returns false.
void PresentQueue::present(Present& slot, bool& swapChainValid) {
    SlotPresent p(slot, *ext.resources);
    readPresentSettings(p);
    claimFrameBatch(p);
    runFramebufferOperations(slot);
    chooseImage(p);
    createSwapChainFramebuffers();
    // The stream delivers interpolated frames, so it is of no use when the image is not
    // interpolated or there is no target. The slot then goes on as a limited one with n still 1.
    if (p.unlimitedPresenting && (!p.interpolated || p.target == nullptr)) {
        p.stream->stop();
        p.unlimitedPresenting = false;
    }
    p.samples = p.r.renderTargetManager.multisampling.sampleCount;
    for (int64_t i = 0;; ++i) {
        RenderTarget* frameTarget = p.target;
        uint32_t release = 0;
        if (!nextFrame(p, i, frameTarget, release)) break;
        uint32_t image = 0;
        const bool acquired = drawFrame(p, i, frameTarget, image, swapChainValid);
        // Runs even when nothing was drawn, so that the batch's counts keep moving, and before the
        // pacing sleep, so that the workload thread is not held up by it.
        releaseFrame(p, i, release);
        if (acquired && swapChainValid) paceAndPresent(p, image, swapChainValid);
    }
}

// Copies the settings under one lock, so that a change made while the slot is being shown takes
// effect from the next slot and the frames of one slot agree.
void PresentQueue::readPresentSettings(SlotPresent& p) {
    SharedQueueResources& r = p.r;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        p.resolutionScale = r.resolutionScale;
        p.presentationMode = r.presentationSettings.presentationMode;
        p.useVISize = r.presentationSettings.useVISize;
        p.filter = uint32_t(r.userConfig.filtering);
        p.gameRate = r.gameRate;
        p.targetRate = r.targetRate;
    }
    p.unlimited = refreshUnlimited();
}

// With unlimited refresh the slot presents the current batch's frames as the stream delivers them,
// once it has claimed the stream.
void PresentQueue::claimFrameBatch(SlotPresent& p) {
    SharedQueueResources& r = p.r;
    {
        std::lock_guard<std::mutex> lock(r.batchMutex);
        p.batchIndex = r.currentBatch;
    }
    p.batch = &r.frameBatches[p.batchIndex];
    if (p.unlimited) {
        p.stream = vantorelium::unlimited_frame_stream_for(p.batch);
        // The generation returned by the claim goes along with every later call on the stream for
        // this slot.
        const auto [claimed, g] = p.stream->claim();
        p.unlimitedPresenting = claimed;
        p.generation = g;
    }
}

// Changes the CPU made to framebuffers the GPU has drawn.
void PresentQueue::runFramebufferOperations(Present& slot) {
    if (slot.framebufferOperations.empty()) return;
    SharedQueueResources& r = *ext.resources;
    CommandListContext* context = ext.context;
    // Lock order: operations, render, framebuffers. The image helpers also take the render lock
    // before the framebuffer lock; reversing the two in one place could deadlock. The command list
    // scope is declared last, so it closes while the locks are still held.
    std::lock_guard<std::mutex> operations(operationsMutex);
    std::lock_guard<std::mutex> render(r.renderMutex);
    std::lock_guard<std::mutex> framebuffers(r.framebufferMutex);
    CommandListScope scope(context);
    r.framebufferManager.recordOperations(context, operationsTargetPool, slot.framebufferOperations,
                                          r.renderTargetManager, ext.shaderLibrary);
}

// The image to show: the tracked framebuffer the VI shows, else the VI's memory as the slot copied
// it. Nothing is shown while the VI shows nothing.
void PresentQueue::chooseImage(SlotPresent& p) {
    const Present& slot = p.slot;
    const auto output = slot.vi.outputRect();
    // Leaves the target null, and drawFrame then shows a black picture with the inspector on top.
    if (!slot.vi.visible() || output[0] == 0 || output[1] == 0) return;
    std::unique_lock<std::mutex> framebuffers(p.r.framebufferMutex);
    // showRDRAMDirectly passes over the tracked framebuffers, so the slot's memory copy is shown
    // even where one matches.
    Framebuffer* viFramebuffer =
        showRDRAMDirectly.load() ? nullptr : p.r.framebufferManager.find(slot.vi.framebufferAddress());
    if (viFramebuffer != nullptr) {
        takeTrackedImage(p, *viFramebuffer, framebuffers);
    } else {
        uploadRamImage(p, framebuffers);
    }
}

void PresentQueue::takeTrackedImage(SlotPresent& p, Framebuffer& viFramebuffer,
                                    std::unique_lock<std::mutex>& framebuffers) {
    SharedQueueResources& r = p.r;
    const Present& slot = p.slot;
    CommandListContext* context = ext.context;
    Framebuffer* chosen = &viFramebuffer;
    // The override applies only if its address is tracked; otherwise the VI's own framebuffer
    // stays chosen.
    if (slot.hasOverride) {
        if (Framebuffer* o = r.framebufferManager.find(slot.overrideAddress)) chosen = o;
    }
    bool reached = false;
    for (uint32_t address : r.drawnColorAddresses) {
        Framebuffer* fb = r.framebufferManager.find(address);
        if (fb == nullptr) continue;
        fb->displayed = 0;
        // In this mode a framebuffer the last workload drew is shown before the VI switches to it,
        // if one of three history entries had the same address, width, pixel size and geometry.
        // With the VI alternating between buffers A and B and now on A, a workload that drew B
        // gets B shown.
        if (!slot.hasOverride && p.presentationMode == 1) {
            for (int e = 0; e < 3 && fb != chosen; ++e) {
                const VIHistory::Entry& entry = viHistory.entry(e);
                if (entry.vi.framebufferAddress() == fb->addressStart && entry.width == fb->width &&
                    entry.vi.framebufferSiz() == fb->siz && entry.vi.sameGeometry(slot.vi)) {
                    chosen = fb;
                }
            }
        }
        if (fb == chosen) {
            reached = true;
            break;
        }
    }
    // Only a framebuffer of the last workload counts as displayed; any other image may be drawn by
    // the workload thread meanwhile, so the render lock is held for it.
    if (reached) {
        // The workload thread interpolates the pair that draws this framebuffer.
        chosen->displayed = 1;
        p.interpolated = true;
        std::lock_guard<std::mutex> lock(r.batchMutex);
        // With limited refresh the slot shows as many frames as the batch holds. With unlimited
        // refresh the stream decides the number, and 1 is what remains if the stream is given up.
        p.n = p.unlimited ? 1 : int64_t(p.batch->frameCount);
    } else {
        // The framebuffer lock is let go first to keep the order render, then framebuffers.
        // Waiting for the render lock while holding the other could deadlock with a thread that
        // takes them in that order.
        framebuffers.unlock();
        p.renderLock.lock();
        framebuffers.lock();
    }
    RenderTarget* target = r.renderTargetManager.get({chosen->addressStart, chosen->width, chosen->siz, 1}, true);
    if (target->isEmpty()) target = nullptr;
    // The same memory was last drawn under another usage, so the changed rectangle is copied from
    // that usage's target into the one to be shown.
    if (target != nullptr && chosen->modifiedByOther(1)) {
        RenderTarget* other =
            r.renderTargetManager.get({chosen->addressStart, chosen->width, chosen->siz, chosen->drawnUsage}, true);
        if (!other->isEmpty()) {
            const FixedRect& m = chosen->modifiedRect;
            // Clamped to zero because the values become unsigned below, and right and bottom are
            // never less than left and top. A rectangle from -4 to -1 becomes 0 to 0 and is not
            // copied.
            const int32_t left = std::max(0, m.left(false)), top = std::max(0, m.top(false));
            const int32_t right = std::max(left, m.right(true)), bottom = std::max(top, m.bottom(true));
            if (right > left && bottom > top) {
                CommandListScope scope(context);
                target->copyFromTarget(context, other, uint32_t(left), uint32_t(top), uint32_t(right - left),
                                       uint32_t(bottom - top), ext.shaderLibrary);
            }
        }
    }
    p.target = target;
    // A repeat adds nothing, nor does a VI equal to the newest entry, so the few entries the
    // presentation mode looks at are not used up by one unchanged picture.
    if (!slot.repeat && viHistory.current().vi.differs(slot.vi)) viHistory.push(slot.vi, viFramebuffer.width);
}

// No tracked framebuffer covers what the VI shows: the slot's copy of that memory goes into a
// target of its own, at the native size.
void PresentQueue::uploadRamImage(SlotPresent& p, std::unique_lock<std::mutex>& framebuffers) {
    SharedQueueResources& r = p.r;
    const Present& slot = p.slot;
    CommandListContext* context = ext.context;
    const glimra::ShaderLibrary* library = ext.shaderLibrary;
    const auto output = slot.vi.outputRect();
    // Released and taken again after the render lock, for the same lock order as in
    // takeTrackedImage.
    framebuffers.unlock();
    rdramFramebuffer.addressStart = slot.vi.framebufferAddress();
    rdramFramebuffer.width = output[0];
    rdramFramebuffer.height = output[1];
    rdramFramebuffer.siz = slot.vi.framebufferSiz();
    // The end address is exclusive: with rows of 640 bytes, 240 rows end 153600 bytes after the
    // start.
    rdramFramebuffer.addressEnd = rdramFramebuffer.addressStart + rdramFramebuffer.imageRowBytes(output[0]) * output[1];
    p.renderLock.lock();
    framebuffers.lock();
    RenderTarget* target =
        r.renderTargetManager.get({rdramFramebuffer.addressStart, output[0], rdramFramebuffer.siz, 1}, true);
    framebuffers.unlock();
    {
        CommandListScope scope(context);
        target->resize(context, output[0], output[1]);
        target->resolutionScale = {1.0f, 1.0f, 0.0f, 0.0f};
        target->downsampleMultiplier = 1;
        rdramFramebuffer.transfer->reset();
        // Cleared first, so that the picture is black-free of old contents when the size class is
        // below 2 or the upload returns no changes.
        target->clearColor(context);
        if (rdramFramebuffer.siz >= 2) {
            TemporaryTarget* changes = rdramFramebuffer.uploadBytes(context, rdramTargetPool, 1, 0, slot.ramCopy.data(),
                                                                    slot.ramCopy.size(), output[1], library);
            if (changes != nullptr) {
                target->writeChanges(context, *changes, output[0], output[1], 0, library);
            }
        }
    }
    p.target = target;
    // The temporary targets go back only after the scope above has closed, since the commands
    // recorded in it use them.
    rdramTargetPool.releaseAll();
    if (!slot.repeat && viHistory.current().vi.differs(slot.vi)) viHistory.push(slot.vi, output[0]);
}

void PresentQueue::createSwapChainFramebuffers() {
    RenderSwapChain* swapChain = ext.swapChain;
    // The list is emptied only by a resize, so the framebuffers are built once for each set of
    // swap chain images.
    if (!swapChainFramebuffers.empty() || swapChain == nullptr) return;
    for (uint32_t i = 0; i < swapChain->getTextureCount(); ++i) {
        const RenderTexture* texture = swapChain->getTexture(i);
        RenderFramebufferDesc desc;
        desc.colorAttachments = &texture;
        desc.colorAttachmentsCount = 1;
        swapChainFramebuffers.push_back(ext.device->createFramebuffer(desc));
    }
}

// Frame i of the slot: false once the slot has no more. Frame 0 shows the chosen image; with
// interpolation the later ones (and with multisampling every one) show the workload thread's
// interpolated targets, waited for here. `release` is the count of the batch's frames this frame
// lets go of (0: none).
bool PresentQueue::nextFrame(SlotPresent& p, int64_t i, RenderTarget*& frameTarget, uint32_t& release) {
    SharedQueueResources& r = p.r;
    FrameBatch& batch = *p.batch;
    const uint32_t samples = p.samples;
    if (!p.unlimitedPresenting) {
        if (i >= p.n) return false;
        if (p.n > 1) {
            // Without multisampling frame 0 shows the chosen image and the interpolated targets
            // start at frame 1: for n = 4, frames 1 to 3 use targets 0 to 2. With multisampling
            // frames 0 to 3 use targets 0 to 3.
            const int64_t index = samples > 1 ? i : i - 1;
            if (index >= 0) {
                std::unique_lock<std::mutex> lock(r.batchMutex);
                // Waits until the target is ready or the batch has ended just before it. The
                // one-millisecond limit lets the loop notice either queue stopping even if nothing
                // signals this condition.
                while (!(int64_t(batch.readyCount) > index || (int64_t(batch.readyCount) == index && batch.complete)) &&
                       running.load() && (ext.workloadQueue == nullptr || ext.workloadQueue->running.load())) {
                    r.batchCondition.wait_for(lock, std::chrono::milliseconds(1));
                }
                if (int64_t(batch.readyCount) == index && batch.complete) {
                    // The batch ended short. With n = 4, no multisampling and 2 targets ready,
                    // frame 3 finds index 2 missing: n drops to 2, drawFrame refuses the frame,
                    // the whole batch is released and the next call ends the slot.
                    p.n = std::min<int64_t>(i + 1, batch.readyCount);
                    release = batch.frameCount;
                } else {
                    release = batch.releasedCount + 1;
                }
                frameTarget = i < p.n && size_t(index) < r.interpolatedTargets.size()
                                  ? r.interpolatedTargets[index].get()
                                  : nullptr;
            }
        } else {
            std::lock_guard<std::mutex> lock(r.batchMutex);
            // A single frame does not use the interpolated targets, so the whole batch is given
            // back with it.
            release = batch.frameCount;
        }
    } else {
        const vantorelium::QueueRunFlags run{ext.workloadQueue != nullptr ? &ext.workloadQueue->running : nullptr,
                                             &running};
        if (!p.stream->wait_for_present(p.generation, uint64_t(i), run)) {
            // If not even frame 0 arrives, releaseFrame is never reached, so the id is published
            // here for its waiters.
            if (i == 0) publishPresentId(p.slot);
            return false;
        }
        if (samples > 1 || i > 0) {
            // Each batch has three targets used in turn. For batch 1 without multisampling, frames
            // 1, 2 and 3 use targets 3, 4 and 5, and frame 4 uses target 3 again.
            const size_t index = size_t((i - (samples <= 1 ? 1 : 0)) % 3) + 3 * p.batchIndex;
            std::lock_guard<std::mutex> lock(r.batchMutex);
            frameTarget = index < r.interpolatedTargets.size() ? r.interpolatedTargets[index].get() : nullptr;
        }
    }
    return true;
}

// Draws frame i into an acquired swap-chain image: cleared to black, the VI's picture of the
// frame's target, the inspector on top. False when no image was acquired.
bool PresentQueue::drawFrame(SlotPresent& p, int64_t i, RenderTarget* frameTarget, uint32_t& image,
                             bool& swapChainValid) {
    RenderSwapChain* swapChain = ext.swapChain;
    CommandListContext* context = ext.context;
    const glimra::ShaderLibrary* library = ext.shaderLibrary;
    // The test against n turns away the frame for which nextFrame found the batch ended short.
    if (!swapChainValid || swapChain == nullptr || !(p.unlimitedPresenting || i < p.n)) return false;
    if (!swapChain->acquireTexture(acquireSemaphore.get(), &image)) {
        // The slot's remaining frames are then not drawn, and threadLoop re-creates the swap chain
        // at the next slot.
        swapChainValid = false;
        return false;
    }
    RenderCommandList* list = context->commandList.get();
    list->begin();
    RenderTextureBarrier toWrite{swapChain->getTexture(image), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
    RenderTexture* texture = nullptr;
    uint32_t width = 0, height = 0, multiplier = 1;
    if (frameTarget != nullptr && !frameTarget->isEmpty()) {
        multiplier = frameTarget->downsampleMultiplier;
        // A target drawn larger than needed is shown through its downsampled texture, with the
        // size divided to match: 1280 wide at a multiplier of 2 becomes 640. Otherwise the
        // resolved texture is shown at full size.
        if (multiplier > 1) {
            frameTarget->downsample(context, library);
            texture = frameTarget->downsampledTexture.get();
            width = frameTarget->width / multiplier;
            height = frameTarget->height / multiplier;
        } else {
            frameTarget->resolve(context, library);
            texture = frameTarget->getResolvedTexture();
            width = frameTarget->width;
            height = frameTarget->height;
        }
    }
    list->setFramebuffer(swapChainFramebuffers[image].get());
    list->clearColor(0, RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    if (texture != nullptr) {
        RenderTextureBarrier toRead{texture, RenderTextureLayout::SHADER_READ};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
        ViRenderParams params;
        params.device = ext.device;
        params.commandList = list;
        params.texture = texture;
        params.swapChain = swapChain;
        params.shaderLibrary = library;
        params.colorFormat = uint32_t(frameTarget->format);
        params.resolutionScale[0] = frameTarget->resolutionScale.x;
        params.resolutionScale[1] = frameTarget->resolutionScale.y;
        params.downsampleMultiplier = multiplier;
        params.textureWidth = width;
        params.textureHeight = height;
        params.filter = p.filter;
        params.vi = &p.slot.vi;
        params.useVISize = uint8_t(p.useVISize != 0);
        viRenderer->render(params);
    }
    {
        // Held until the list is submitted, not just while the inspector draws, so that a holder
        // of this mutex cannot change or remove the inspector between recording and submission.
        std::lock_guard<std::recursive_mutex> overlay(inspectorMutex);
        if (inspector) inspector->draw(list);
        RenderTextureBarrier toPresent{swapChain->getTexture(image), RenderTextureLayout::PRESENT};
        list->barriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
        list->end();
        const RenderCommandList* lists[] = {list};
        RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
        RenderCommandSemaphore* signals[] = {releaseSemaphores[image].get()};
        context->commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, context->commandFence.get());
    }
    // The command list, fence and acquire semaphore are used again for the next frame, and
    // releaseFrame gives the target back to the workload thread, so the GPU must be done with them
    // here.
    context->wait();
    framesDrawn.fetch_add(1);
    return true;
}

// After frame i is drawn: the render lock and the frame go back to the workload thread, and the
// slot's first frame publishes its id.
void PresentQueue::releaseFrame(SlotPresent& p, int64_t i, uint32_t release) {
    SharedQueueResources& r = p.r;
    if (p.renderLock.owns_lock()) p.renderLock.unlock();
    if (p.unlimitedPresenting) p.stream->markPresented(p.generation, uint64_t(i));
    if (release != 0) {
        {
            std::lock_guard<std::mutex> lock(r.batchMutex);
            p.batch->releasedCount = release;
        }
        r.batchCondition.notify_all();
    }
    // The id goes out after the first frame is drawn and before it is paced and presented, so
    // waiters do not sit through the deadline.
    if (i == 0) publishPresentId(p.slot);
}

// Limited refresh waits for the present's deadline (and the previous present) first.
void PresentQueue::paceAndPresent(SlotPresent& p, uint32_t image, bool& swapChainValid) {
    RenderSwapChain* swapChain = ext.swapChain;
    if (!p.unlimited) {
        // The deadline is worked out from the time of the last present and the two rates; 0 means
        // there is nothing to wait for.
        const int64_t deadline = presentDeadline(lastPresentTime, p.targetRate, p.gameRate);
        if (deadline != 0) preciseSleepUntil(deadline);
        if (presentWaitSupported) swapChain->waitForPresent();
    }
    // Taken after the sleep and before the present, so the next deadline is measured from when
    // this frame was handed over.
    lastPresentTime = timestampNow();
    RenderCommandSemaphore* waits[] = {releaseSemaphores[image].get()};
    // A false result stops the drawing of this slot's further frames and leads to a resize at the
    // next slot.
    swapChainValid = swapChain->present(image, waits, 1);
    presentTimer.markFrame();
    metrics.presented(timestampNow(), swapChain->getWidth(), swapChain->getHeight(), p.unlimited,
                      swapChain->isVsyncEnabled(), currentPresentMode(swapChain));
}

}  // namespace dravix
