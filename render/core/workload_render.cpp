// One rendering of a captured frame on the workload thread: the per-pair framebuffers and targets
// and their sizes, the RSP passes, the framebuffer operations and every pair through the
// framebuffer renderer, recorded on "Workload Graphics", executed and waited for.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "render/core/framebuffer_renderer.h"
#include "render/core/render_target.h"
#include "render/core/rescue_snapshot.h"
#include "render/core/rsp_passes.h"
#include "render/core/shared_queue_resources.h"
#include "render/core/target_sizing.h"
#include "render/core/workload_queue.h"
#include "render/shaders/shader_library.h"

namespace dravix {

using namespace glimra;

// One pair's targets as setupPair picks them. `color` is null for a depth clear and `depth` is
// null when the pair neither uses nor clears depth; at least one is set for an accepted pair. The
// pointers own nothing, and both targets share one width and height because they are bound
// together.
struct WorkloadQueue::PairSetup {
    Framebuffer* color = nullptr;
    Framebuffer* depth = nullptr;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    uint32_t targetWidth = 0, targetHeight = 0;
    hlsl::float2 scale = {1.0f, 1.0f};
    FramebufferPairKey key;
};

namespace {

// Usage 1 is colour and 2 is depth, so the same guest memory can have two separate targets.
// bringUpToDate copies between them when the last drawing used the other one.
RenderTargetKey keyOf(const Framebuffer& fb, uint32_t usage) { return {fb.addressStart, fb.width, fb.siz, usage}; }

// True when at least one perspective projection has a scissor covering exactly 320 by 240. Scissor
// coordinates are in quarter pixels, so the right edge must be 1280 and the bottom edge 960. The
// loop is bounded by both the count and the array size.
bool hasFullScreenPerspective(const FramebufferPair& pair) {
    for (uint32_t i = 0; i < pair.projectionCount && i < pair.projections.size(); ++i) {
        const Projection& p = pair.projections[i];
        const FixedRect& r = p.scissorRect;
        if (p.type == Perspective && r.ulx == 0 && r.uly == 0 && r.lrx == 320 * 4 && r.lry == 240 * 4) return true;
    }
    return false;
}

// Grows `into` to the union of both rectangles. A null rectangle must not enter the min and max,
// since its coordinates would distort the result. For example, (0, 0, 100, 100) grown by (40, 20,
// 160, 80) becomes (0, 0, 160, 100).
void growRect(FixedRect& into, const FixedRect& add) {
    if (add.isNull()) return;
    if (into.isNull()) {
        into = add;
        return;
    }
    into = FixedRect(std::min(into.ulx, add.ulx), std::min(into.uly, add.uly), std::max(into.lrx, add.lrx),
                     std::max(into.lry, add.lry));
}

// Holds the texture cache's use counter up for one workload's rendering.
class TextureCacheLock {
public:
    // A null cache is accepted and leaves both ends of the lock without effect, for a queue that
    // was set up without textures.
    explicit TextureCacheLock(TextureProvider* cache) : cache_(cache) {
        if (cache_ != nullptr) cache_->incrementLockCounter();
    }
    ~TextureCacheLock() {
        if (cache_ != nullptr) cache_->decrementLockCounter();
    }
    // A copy would decrement the counter a second time for a single increment.
    TextureCacheLock(const TextureCacheLock&) = delete;
    TextureCacheLock& operator=(const TextureCacheLock&) = delete;

private:
    TextureProvider* cache_;
};

}  // namespace

// Finds or creates the pair's framebuffers and targets and decides their common size, but resizes
// nothing; setupPairTargets does that with the result. Returns false for an empty draw rectangle,
// leaving `out` at its defaults. The caller must hold framebufferMutex, since both managers are
// looked up and changed here.
bool WorkloadQueue::setupPair(Workload& w, uint32_t pairIndex, const FrameRender& frame, const WorkloadParams& params,
                              PairSetup& out) {
    SharedQueueResources& r = *ext.resources;
    const FramebufferPair& pair = w.fbPairs[pairIndex];
    out = PairSetup{};
    if (pair.drawRect.isEmpty()) return false;
    uint32_t height = uint32_t(std::max(0, pair.drawRect.bottom(true)));
    // On a 320 by 240 display, a full-screen 3D pair drawing only to row 224 still gets a 240-row
    // framebuffer. Heights below 216 are kept as they are, so smaller off-screen images are not
    // enlarged.
    if (w.viSize[0] == 320 && w.viSize[1] == 240 && pair.colorWidth == 320 && height >= 216 && height < 240 &&
        hasFullScreenPerspective(pair)) {
        height = 240;
    }
    hlsl::float2 scale = params.resolutionScale;
    const uint32_t viHeight = w.viSize[1];
    // A framebuffer at least one and a half times the display height counts as tall: 360 rows for
    // a 240-row display, and also 360 when the display height is unknown.
    const float tall = viHeight == 0 ? 360.0f : 1.5f * float(viHeight);
    if (float(height) >= tall && scale.y >= 2.0f) {
        // Halves the scale of a tall framebuffer but never goes below 1 vertically, and keeps the
        // ratio of x to y. A scale of (6, 4) gives a multiple of 2 and becomes (3, 2).
        const float multiple = std::max(1.0f, scale.y / 2.0f);
        scale = {scale.x / scale.y * multiple, multiple};
    }
    uint32_t downsample = params.downsampleMultiplier;
    // The test uses the unreduced scale from the parameters, because `scale` may have been halved
    // just above: at 2 it is now 1 and would fail. A multiplier of 4 becomes 2, and 1 stays 1.
    if (float(height) >= tall && params.resolutionScale.y >= 2.0f) downsample = std::max(1u, downsample / 2);

    // With this flag set the pair's colour address really holds depth, so the depth framebuffer is
    // taken from that address and no colour framebuffer is made.
    const bool depthClear = (pair.flags & 1) != 0;
    if (pair.depthCompare || pair.depthUpdate || depthClear) {
        const uint32_t address = depthClear ? pair.colorAddress : pair.depthAddress;
        out.depth = &r.framebufferManager.get(address, 2, pair.colorWidth, height);
        out.depth->usedAsDepth = 1;
    }
    if (!depthClear) out.color = &r.framebufferManager.get(pair.colorAddress, pair.colorSiz, pair.colorWidth, height);

    const hlsl::float2 adjusted = adjustScaleForEvenWidth(pair.colorWidth, scale);
    // One of the two is always set here: without a colour framebuffer the pair is a depth clear,
    // which has just obtained a depth framebuffer.
    Framebuffer* sized = out.color != nullptr ? out.color : out.depth;
    const ScaledTargetSize size = computeScaledTargetSize(sized->width, sized->height, adjusted);
    RenderTargetKey colorKey{}, depthKey{};
    uint32_t variant = 0;
    if (out.color != nullptr) {
        colorKey = keyOf(*out.color, 1);
        out.colorTarget = r.renderTargetManager.get(colorKey);
        // When processWorkload has put the frame's own target in place of the displayed one, the
        // lookup returns that target. Its number then goes into the storage key, so the cached
        // framebuffer for it is kept apart from the ordinary target's and from those of other
        // in-between frames.
        if (frame.target != nullptr && out.colorTarget == frame.target) variant = frame.targetNumber;
    }
    if (out.depth != nullptr) {
        depthKey = keyOf(*out.depth, 2);
        out.depthTarget = r.renderTargetManager.get(depthKey);
    }
    out.targetWidth = size.width;
    out.targetHeight = size.height;
    // The common size is the largest of the computed size and what either target already has, so
    // reusing a target for a smaller pair does not shrink it. With a computed width of 640 and an
    // existing depth target of 800, both become 800 wide.
    for (RenderTarget* t : {out.colorTarget, out.depthTarget}) {
        if (t == nullptr) continue;
        out.targetWidth = std::max(out.targetWidth, t->width);
        out.targetHeight = std::max(out.targetHeight, t->height);
    }
    RenderTarget* recorder = out.colorTarget != nullptr ? out.colorTarget : out.depthTarget;
    recorder->resolutionScale = {adjusted.x, adjusted.y, 0.0f, 0.0f};
    recorder->downsampleMultiplier = downsample;
    recorder->horizontalMisalignment = int32_t(size.misalignment);
    out.scale = adjusted;
    out.key = {colorKey, depthKey, variant};
    return true;
}

// The uploaders of the interpolation groups that handed over data this frame (at most the four).
struct WorkloadQueue::FrameUploaders {
    std::array<BufferUploader*, 4> list{};
    size_t count = 0;
};

// What setupPair decided for each pair below the pair limit.
struct WorkloadQueue::PairTargets {
    uint32_t limit = 0;
    std::vector<PairSetup> setups;
    std::vector<uint8_t> accepted;
};

// Renders each workload of the current matcher one after another, and each is executed and waited
// for before the next begins. renderMutex is held for the whole call, while renderWorkload gives
// up framebufferMutex during its GPU work. Without a context or renderer the call returns at once
// and draws nothing.
void WorkloadQueue::processWorkload(const FrameRender& frame, const WorkloadParams& params) {
    SharedQueueResources& r = *ext.resources;
    if (ext.context == nullptr || !framebufferRenderer) return;
    std::lock_guard<std::mutex> render(r.renderMutex);
    processTimer.start();
    std::unique_lock<std::mutex> framebuffers(r.framebufferMutex);
    const FrameUploaders interpolated = interpolateFrame(frame, params);
    r.framebufferManager.resetHashFlags();
    // Without multisampling, an in-between frame draws its displayed pair straight into its own target.
    RenderTargetManager& targets = r.renderTargetManager;
    const RenderTargetKey displayedKey{frame.displayed.address, frame.displayed.width, frame.displayed.siz, 1};
    const bool overrides = frame.target != nullptr && targets.multisampling.sampleCount <= 1 && frame.displayed.found();
    // From here setupPair's lookup of the displayed key yields the in-between frame's target. With
    // multisampling the override is not used, and drawPair resolves into that target instead. It
    // has to be removed after the loop, or later frames would keep drawing into this frame's
    // target.
    if (overrides) targets.setTarget(displayedKey, frame.target);

    for (uint32_t slot : matchers[currentMatcherIndex].workloadIndices) {
        renderWorkload(workloads[slot], frame, params, interpolated, framebuffers);
    }

    if (overrides) targets.unsetTarget(displayedKey);
    framebuffers.unlock();
    framebufferRenderer->advanceFrame();
    processTimer.end();
    processTimer.log();
    processTimer.reset();
}

// The frame's cameras, world transforms, tiles and look-ats between the previous frame and this one.
WorkloadQueue::FrameUploaders WorkloadQueue::interpolateFrame(const FrameRender& frame, const WorkloadParams& params) {
    TransformMatcher& currentMatcher = matchers[currentMatcherIndex];
    TransformMatcher& previousMatcher = matchers[previousMatcherIndex];
    FrameUploaders uploaders;
    const InterpolationContext interpolation{ext.context,         this,  &currentMatcher, &previousMatcher,
                                             frame.currentWeight, frame.previousWeight, params.aspectScale};
    // An uploader joins the list only when its upload reports that it sent data, so the list does
    // not wait on a group that had nothing to send.
    auto run = [&](InterpolationUploads& group, void (*interpolate)(const InterpolationContext&),
                   bool (*upload)(const InterpolationContext&)) {
        interpolate(interpolation);
        if (upload(interpolation)) uploaders.list[uploaders.count++] = group.uploader.get();
    };
    // Projections are also redone without a previous match when the aspect scale differs from 1 or
    // the debugger camera is in use, since either changes the camera itself and not just its
    // position between two frames.
    if (std::fabs(params.aspectScale - 1.0f) > 1e-6f || previousMatcher.matched ||
        currentMatcher.usesDebuggerCamera(workloads)) {
        run(projectionData, interpolateProjections, uploadProjections);
    }
    if (previousMatcher.matched) run(worldData, interpolateWorldTransforms, uploadWorldTransforms);
    if (frame.match.tilesChanged) run(tileData, interpolateTiles, uploadTiles);
    if (frame.match.lookAtsChanged) run(lookAtData, interpolateLookAts, uploadLookAts);
    return uploaders;
}

// Takes one workload from preparation to finished GPU work. `framebuffers` must be locked on entry
// and is locked again on return, but is released in between while the GPU runs. Anything read from
// the managers before that gap may have been changed by another thread afterwards.
void WorkloadQueue::renderWorkload(Workload& w, const FrameRender& frame, const WorkloadParams& params,
                                   const FrameUploaders& interpolated, std::unique_lock<std::mutex>& framebuffers) {
    SharedQueueResources& r = *ext.resources;
    const RescueSnapshot::CaptureContext rescue{&w,       &RescueSnapshotStore::instance(),
                                                params.aspectScale, &submissionMutex,
                                                &r.framebufferManager, &r.renderTargetManager,
                                                ext.context,  ext.shaderLibrary};
    RescueSnapshot::capture(rescue, false);
    const bool worldPass = prepareRspPasses(w, frame);

    PairTargets pairs;
    // A negative limit means all pairs. Otherwise it is the index of the last pair to draw, so 2
    // gives three pairs, or fewer when the workload has fewer.
    pairs.limit = w.debugLimits.lastFramebufferPair < 0
                      ? w.fbPairCount
                      : std::min<uint32_t>(uint32_t(w.debugLimits.lastFramebufferPair) + 1, w.fbPairCount);
    setupPairTargets(w, frame, params, pairs);

    // No texture the workload samples is deleted until its list has run.
    TextureCacheLock textureLock(ext.textures);
    beginPairs(w, pairs, *rescue.store, params);
    recordPairs(w, pairs, params);

    std::vector<BufferUploader*> uploaders;
    uploadGpuTiles(w, uploaders);
    // The list also waits for the velocities the matcher sent and for the interpolated data.
    if (frame.match.uploadedVelocities && ext.uploaders[1] != nullptr) uploaders.push_back(ext.uploaders[1]);
    uploaders.insert(uploaders.end(), interpolated.list.begin(), interpolated.list.begin() + interpolated.count);

    std::unique_lock<std::mutex> submission(submissionMutex);
    recordWorkloadList(w, frame, pairs, uploaders, worldPass);
    // Recording is over, so other threads may use the framebuffers while this one waits for
    // uploads and the GPU.
    framebuffers.unlock();
    framebufferRenderer->waitForUploaders();
    ext.context->execute();
    ext.context->wait();
    // submissionMutex is released before framebufferMutex is taken back. Above, the order was
    // framebufferMutex first and submissionMutex second; waiting for them the other way round here
    // could deadlock with a thread that follows that order.
    submission.unlock();
    framebuffers.lock();

    RescueSnapshot::afterSubmission(rescue);
    // The timestamps can be read because the list that writes them has been waited for.
    logGpuTime();
}

// The RSP passes process the whole workload again on every render; the world pass only when the
// world transforms are interpolated.
bool WorkloadQueue::prepareRspPasses(Workload& w, const FrameRender& frame) {
    // The same workload is rendered several times when frames are interpolated, so its output
    // buffers start again at offset zero on each render. Buffers 3 to 5 are rewound below only
    // when the world pass runs.
    for (int i = 0; i < 3; ++i) w.outputBuffers[i].offset = 0;
    if (rspProcessPass) {
        rspProcessPass->prepare(
            {ext.device, &w.drawData, &w.drawBuffers, &w.outputBuffers, frame.previousWeight, frame.currentWeight});
    }
    // World positions, normals and velocities between the frames, from the matrices above.
    const bool worldPass = matchers[previousMatcherIndex].matched && rspWorldPass != nullptr;
    if (worldPass) {
        for (int i = 3; i < 6; ++i) w.outputBuffers[i].offset = 0;
        rspWorldPass->prepare(
            {ext.device, &w.drawData, &w.drawBuffers, &w.outputBuffers, frame.previousWeight, frame.currentWeight});
    }
    return worldPass;
}

// The framebuffers and render targets of each pair, the targets sized, the framebuffer operations
// prepared; the cached RHI framebuffers of resized targets are dropped.
void WorkloadQueue::setupPairTargets(Workload& w, const FrameRender& frame, const WorkloadParams& params,
                                     PairTargets& pairs) {
    SharedQueueResources& r = *ext.resources;
    CommandListContext* context = ext.context;
    FramebufferManager& manager = r.framebufferManager;
    RenderTargetManager& targets = r.renderTargetManager;
    pairs.setups.assign(pairs.limit, PairSetup{});
    pairs.accepted.assign(pairs.limit, 0);
    std::vector<RenderTarget*> resized;
    std::vector<std::pair<RenderTarget*, RenderTarget*>> couples;
    for (uint32_t j = 0; j < pairs.limit; ++j) {
        PairSetup& s = pairs.setups[j];
        if (setupPair(w, j, frame, params, s)) {
            pairs.accepted[j] = 1;
            // The transfer state is reset for accepted pairs before any of this pair's framebuffer
            // operations are prepared.
            if (s.color != nullptr) s.color->transfer->reset();
            if (s.depth != nullptr) s.depth->transfer->reset();
            if (s.colorTarget != nullptr && s.colorTarget->resize(context, s.targetWidth, s.targetHeight)) {
                resized.push_back(s.colorTarget);
                // The resized target no longer holds the earlier rows, so bringUpToDate must
                // upload the whole framebuffer again.
                s.color->uploadedRows = 0;
            }
            if (s.depth == nullptr) {
                // A pair without depth still gets a depth target, so the code below and the
                // renderer always have one to size and bind. A single dummy serves all such pairs
                // and is made on first use.
                if (!dummyDepthTarget) {
                    dummyDepthTarget = std::make_unique<RenderTarget>(0, 2, targets.multisampling, targets.highPrecision);
                }
                s.depthTarget = dummyDepthTarget.get();
            }
            if (s.depthTarget->resize(context, s.targetWidth, s.targetHeight)) {
                resized.push_back(s.depthTarget);
                if (s.depth != nullptr) s.depth->uploadedRows = 0;
            }
            couples.emplace_back(s.colorTarget, s.depthTarget);
        }
        // Operations are prepared for rejected pairs too, with the default scale of 1. They may
        // resize targets themselves, which they report through `resized`.
        manager.prepareOperations(context, w.fbPairs[j].startFbOperations, s.scale, targets, resized,
                                  targets.highPrecision);
        manager.prepareOperations(context, w.fbPairs[j].endFbOperations, s.scale, targets, resized,
                                  targets.highPrecision);
    }
    // A later pair or operation may have enlarged a colour target after its depth target was
    // sized. If pair 0 uses colour A with depth D at 640 and pair 1 enlarges A to 800, D is
    // brought to 800 here.
    for (const auto& [color, depth] : couples) {
        if (color != nullptr && depth != nullptr && depth->resize(context, color->width, color->height)) {
            resized.push_back(depth);
        }
    }
    // This must follow every resize and precede recordPairs, which fetches the cached framebuffers
    // again; an entry left behind would still refer to the replaced texture.
    if (framebufferStorage) {
        for (RenderTarget* target : resized) framebufferStorage->removeTarget(target);
    }
}

// The frame's erasures, the rescued regions, fresh temporary targets and reinterpretations, and
// the framebuffer renderer's new frame.
void WorkloadQueue::beginPairs(Workload& w, const PairTargets& pairs, RescueSnapshotStore& rescued,
                               const WorkloadParams& params) {
    SharedQueueResources& r = *ext.resources;
    FramebufferManager& manager = r.framebufferManager;
    framebufferRenderer->startWorkload(ext.textures);
    for (uint32_t j = 0; j < pairs.limit; ++j) manager.erase(w.fbPairs[j].fbErasures);
    RescueSnapshot::apply(rescued, w, manager, params.aspectScale);
    // The previous list was waited for before renderWorkload returned, so the GPU no longer uses
    // the temporary targets that bringUpToDate took for it.
    targetPool.releaseAll();
    manager.resetReinterpretSets();
    framebufferRenderer->beginFrame(ext.context, 0, w.ditherNoiseStrength, r.renderTargetManager.multisampling);
}

// Every accepted pair through the framebuffer renderer, within the draw-call limit: the draw calls
// of every earlier pair below the pair limit, accepted or not, count against it.
void WorkloadQueue::recordPairs(Workload& w, PairTargets& pairs, const WorkloadParams& params) {
    CommandListContext* context = ext.context;
    // The setting is the index of the last call to draw, so 9 allows ten calls, and a negative
    // value allows all.
    const uint32_t drawCallLimit = w.debugLimits.lastDrawCall < 0 ? w.drawCallCount
                                                                 : uint32_t(w.debugLimits.lastDrawCall) + 1;
    uint32_t earlierCalls = 0;
    for (uint32_t j = 0; j < pairs.limit; ++j) {
        const FramebufferPair& pair = w.fbPairs[j];
        if (pairs.accepted[j]) {
            PairSetup& s = pairs.setups[j];
            RenderFramebufferStorage::Entry& entry = framebufferStorage->get(s.key, s.colorTarget, s.depthTarget);
            FramebufferPairParams p;
            p.context = context;
            p.storageEntry = &entry;
            p.workload = &w;
            p.pairIndex = j;
            p.nativeWidth = pair.colorWidth;
            p.targetWidth = s.targetWidth;
            p.targetHeight = s.targetHeight;
            p.shaderCache = ext.shaderCache;
            p.resolutionScale = {s.scale.x, s.scale.y, 0.0f, 0.0f};
            p.viAspect = params.viAspect;
            p.targetAspect = params.targetAspect;
            p.extendedAspect = params.extendedAspect;
            const RenderTarget* aligned = s.colorTarget != nullptr ? s.colorTarget : s.depthTarget;
            p.horizontalMisalignment = float(aligned->horizontalMisalignment);
            p.noisePasses = params.noisePasses;
            p.noisePassVariant = params.noisePassVariant;
            const uint32_t calls = uint32_t(std::max(0, pair.drawCallCount));
            // With ten calls allowed and pairs of 6, 8 and 5 calls, the first gets 6, the second 4
            // and the third 0. The test comes first because the unsigned subtraction would wrap
            // once the limit is passed.
            p.drawCallLimit = earlierCalls >= drawCallLimit ? 0 : std::min(calls, drawCallLimit - earlierCalls);
            p.scene = matchers[currentMatcherIndex].scene;
            framebufferRenderer->recordFramebufferPair(p);
        }
        earlierCalls += uint32_t(std::max(0, pair.drawCallCount));
    }
}

// The GPU records of the frame's tiles: textures from the cache, tile copies of framebuffers.
void WorkloadQueue::uploadGpuTiles(Workload& w, std::vector<BufferUploader*>& uploaders) {
    DrawData& d = w.drawData;
    if (d.gpuTiles.empty() || ext.uploaders[2] == nullptr) return;
    // The two arrays can differ in length, so textures are prepared only for indices that exist in
    // both, while the upload below sends every GPU tile.
    const uint32_t count = uint32_t(std::min(d.callTiles.size(), d.gpuTiles.size()));
    // This writes the tile records that the submit below sends, so it has to come first.
    framebufferRenderer->prepareTextures(d.callTiles.data(), count, d.gpuTiles.data(), ext.resources->framebufferManager,
                                         ext.textures, w.id);
    ext.uploaders[2]->submit(ext.context, {{d.gpuTiles.data(), 0, d.gpuTiles.size(), sizeof(GPUTile),
                                            RenderBufferFlag::STORAGE, {}, &w.drawBuffers[18]}});
    uploaders.push_back(ext.uploaders[2]);
}

// The workload's command list: the uploads and RSP passes, then per pair its start operations, its
// framebuffers brought up to date, its draw calls, its end operations.
void WorkloadQueue::recordWorkloadList(Workload& w, const FrameRender& frame, PairTargets& pairs,
                                       const std::vector<BufferUploader*>& uploaders, bool worldPass) {
    CommandListContext* context = ext.context;
    FramebufferManager& manager = ext.resources->framebufferManager;
    RenderTargetManager& targets = ext.resources->renderTargetManager;
    RenderCommandList* list = context->commandList.get();
    list->begin();
    if (timestampPool) {
        // Queries must be reset before they are written again. Query 0 marks the start of the list
        // and query 1 its end, and logGpuTime takes the difference.
        list->resetQueryPool(timestampPool.get(), 0, 2);
        list->writeTimestamp(timestampPool.get(), 0);
    }
    framebufferRenderer->uploadBuffers(context, w);
    framebufferRenderer->recordSetup(context, uploaders, rspProcessPass.get(), worldPass ? rspWorldPass.get() : nullptr,
                                     &w);
    uint32_t drawn = 0;
    for (uint32_t j = 0; j < pairs.limit; ++j) {
        FramebufferPair& pair = w.fbPairs[j];
        manager.recordOperations(context, w.targetPool, pair.startFbOperations, targets, ext.shaderLibrary);
        if (!pairs.accepted[j]) continue;
        // The draw index counts accepted pairs only, in the order recordPairs handed them to the
        // renderer. If pair 1 is rejected, pair 2 is drawn with index 1.
        drawPair(w, j, pairs.setups[j], frame, drawn++);
        manager.recordOperations(context, w.targetPool, pair.endFbOperations, targets, ext.shaderLibrary);
    }
    if (timestampPool) list->writeTimestamp(timestampPool.get(), 1);
    list->end();
}

// One accepted pair: its framebuffers brought up to date, its draw calls, its targets made readable
// (the displayed pair resolved into the frame's target when multisampling), its framebuffers
// stamped as drawn.
void WorkloadQueue::drawPair(Workload& w, uint32_t j, PairSetup& s, const FrameRender& frame, uint32_t drawIndex) {
    CommandListContext* context = ext.context;
    FramebufferManager& manager = ext.resources->framebufferManager;
    const bool multisampled = ext.resources->renderTargetManager.multisampling.sampleCount > 1;
    const FramebufferPair& pair = w.fbPairs[j];
    if (s.color != nullptr) bringUpToDate(w, j, *s.color, s.colorTarget, 1, pair.colorNeedsSync != 0);
    bool depthWritten = false;
    if (s.depth != nullptr) {
        // Without a colour framebuffer the pair is a depth clear whose depth lies at the colour
        // address, so the colour flag tells whether that memory needs a sync.
        const bool sync = s.color != nullptr ? pair.depthNeedsSync != 0 : pair.colorNeedsSync != 0;
        depthWritten = bringUpToDate(w, j, *s.depth, s.depthTarget, 2, sync);
    }
    framebufferRenderer->drawFramebufferPair(context, drawIndex);
    std::vector<RenderTextureBarrier> barriers;
    if (s.colorTarget != nullptr && s.colorTarget->texture) {
        barriers.push_back({s.colorTarget->texture.get(), RenderTextureLayout::SHADER_READ});
    }
    if (s.depthTarget != nullptr && s.depthTarget->texture) {
        barriers.push_back({s.depthTarget->texture.get(), RenderTextureLayout::SHADER_READ});
    }
    if (!barriers.empty()) {
        context->commandList->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(),
                                       uint32_t(barriers.size()));
    }
    // Without multisampling this is not needed, as the displayed pair was already drawn straight
    // into the frame's target. The target takes the colour target's size first so that the resolve
    // covers it fully.
    if (multisampled && frame.target != nullptr && int32_t(j) == frame.displayed.index && s.colorTarget != nullptr) {
        frame.target->resize(context, s.colorTarget->width, s.colorTarget->height);
        frame.target->resolveRegion(context, s.colorTarget, ext.shaderLibrary);
    }
    // Colour and depth of one pair get the same age, and each later pair asks for a new one.
    const uint64_t age = manager.nextAge();
    if (s.color != nullptr) {
        growRect(s.color->modifiedRect, pair.drawRect);
        s.color->drawnUsage = 1;
        s.color->fmt = pair.colorFmt;
        s.color->age = age;
    }
    // Depth that was only compared against keeps its old stamp. It counts as touched when the pair
    // updates it, when memory changes were written into it, when it was last drawn as colour and
    // so has just been converted, or when the pair has no colour at all.
    const bool depthUntouched = s.color != nullptr && !pair.depthUpdate && !depthWritten &&
                                (s.depth == nullptr || s.depth->drawnUsage != 1);
    if (s.depth != nullptr && !depthUntouched && !pair.depthRect.isNull()) {
        growRect(s.depth->modifiedRect, pair.depthRect);
        s.depth->drawnUsage = 2;
        s.depth->age = age;
    }
}

// Brings a framebuffer's target up to what the game last wrote into guest memory; true when RDRAM
// changes were written into it.
bool WorkloadQueue::bringUpToDate(Workload& w, uint32_t j, Framebuffer& fb, RenderTarget* target, uint32_t usage,
                                  bool needsSync) {
    CommandListContext* context = ext.context;
    const ShaderLibrary* library = ext.shaderLibrary;
    bool wrote = false;
    if (needsSync) {
        // The old contents are given up: the target is cleared, the modified area forgotten and
        // all rows marked as missing, so the upload below fills the target from guest memory.
        fb.clearModifiedRect();
        if (usage == 1) {
            target->clearColor(context);
        } else {
            target->clearDepth(context);
        }
        fb.uploadedRows = 0;
    } else if (fb.modifiedByOther(usage)) {
        // The memory was last drawn with the other usage, for example as colour and now needed as
        // depth, so the modified area is copied from that target.
        RenderTarget* other = ext.resources->renderTargetManager.get(keyOf(fb, fb.drawnUsage));
        if (!other->isEmpty()) {
            const PixelRect copy = fb.modifiedPixels(target->width, target->height);
            if (!copy.isEmpty()) {
                target->copyFromTarget(context, other, copy.left, copy.top, copy.right - copy.left,
                                       copy.bottom - copy.top, library);
            }
        }
        // Forgetting the area keeps the same copy from being repeated at the next use.
        fb.clearModifiedRect();
    }
    // Only missing rows are uploaded. A framebuffer that grew from 200 to 240 rows uploads 40 rows
    // starting at row 200; after a resize or sync it uploads all of them.
    if (fb.uploadedRows < fb.height) {
        const uint32_t rows = fb.height - fb.uploadedRows;
        TemporaryTarget* changes = fb.uploadRAMCopy(context, w.ramCopies, targetPool, usage, usage == 1 ? fb.fmt : 5, j,
                                                    fb.uploadedRows, rows, library);
        // Null means there were no changes to write. The rows still count as uploaded, but the
        // result stays false, which lets drawPair leave an otherwise unused depth framebuffer
        // unstamped.
        if (changes != nullptr) {
            target->writeChanges(context, *changes, fb.width, rows, fb.uploadedRows, library);
            wrote = true;
        }
        fb.uploadedRows = fb.height;
    }
    return wrote;
}

void WorkloadQueue::logGpuTime() {
    if (!timestampPool) return;
    timestampPool->queryResults();
    const uint64_t* t = timestampPool->getResults();
    // The values are unsigned, so an end before the start would give a huge time; such a sample is
    // dropped, as is a missing result.
    if (t != nullptr && t[1] >= t[0]) gpuTimer.logValue(double(t[1] - t[0]) / 1000000.0);
}

}  // namespace dravix
