// The frame state: draw-call assembly, framebuffer pairs and the frame's end.
#include "render/dlist/state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "render/dlist/interpreter.h"
#include "render/shaders/multisampling.h"
#include "render/shaders/raster_ubershader.h"
#include "render/shaders/shader_cache.h"
#include "render/shaders/shader_library.h"
#include "render/textures/texture_cache.h"

namespace dravix {

// Collects triangles into one pending draw call and files it under the current framebuffer pair of
// the workload being written. setDirty marks changed attributes, flush stores the pending call,
// and updateDrawCall then copies the marked values from rsp and rdp for the next call. Flushing
// has to come first, or triangles already collected would be drawn with the newer state.
// submitFramebufferPair closes a pair and records what it drew over, and fullSync closes the
// frame, hands the workload to the queue and resets the next slot.
State::State(uint8_t* rdramBase, uint64_t rdramSize, uint32_t* mi, void (*check)())
    : rdram{rdramBase, rdramSize}, miInterrupt(mi), checkInterrupts(check) {
    rsp = std::make_unique<RSP>(this);
    rdp = std::make_unique<RDP>(this);
    rdp->reset();
    drawCall = DrawCall{};
    drawCall.scissorRect.reset();
    ownQueue = std::make_unique<WorkloadQueue>();
    // workload(), rendererFlags() and the other accessors dereference these pointers without a
    // null test, so the owned defaults are put in place before setup is called.
    ext.workloadQueue = ownQueue.get();
    ext.rendererFlags = &defaultFlags;
    ext.presentationSettings = &defaultPresentation;
    ext.userConfig = &defaultConfig;
}

State::~State() = default;

// Null queue, flags, presentation settings or configuration fall back to the state's own objects.
// The renderer objects are rebuilt only when device, framebuffer context and shader library are
// all given; otherwise those of an earlier setup stay as they are.
void State::setup(const StateExt& e) {
    StateExt merged = e;
    if (merged.workloadQueue == nullptr) merged.workloadQueue = ownQueue.get();
    if (merged.rendererFlags == nullptr) merged.rendererFlags = &defaultFlags;
    if (merged.presentationSettings == nullptr) merged.presentationSettings = &defaultPresentation;
    if (merged.userConfig == nullptr) merged.userConfig = &defaultConfig;
    ext = merged;
    if (ext.device != nullptr && ext.framebufferContext != nullptr && ext.shaderLibrary != nullptr) {
        // Resetting first destroys the old renderer before the new one is constructed; the
        // assignment alone would keep both alive for a moment.
        framebufferRenderer.reset();
        framebufferRenderer = std::make_unique<FramebufferRenderer>(ext.framebufferContext, ext.shaderLibrary);
        framebufferStorage = std::make_unique<RenderFramebufferStorage>(ext.device);
        rspProcessPass = std::make_unique<RSPProcessPass>(ext.device);
        renderTargetManager.setHighPrecisionColor(ext.shaderLibrary->highPrecisionColor != 0);
    }
    updateMultisampling();
}

// Targets are dropped here rather than converted, so whatever they held is lost. setup calls this
// last because it also works on the storage and renderer just created.
void State::updateMultisampling() {
    if (ext.device != nullptr) {
        if (framebufferStorage) framebufferStorage->clear();
        renderTargetManager.destroyAll();
        renderTargetManager.setMultisampling(glimra::makeMultisampleSetup(
            ext.userConfig->msaaSampleCount(), ext.device->getCapabilities().sampleLocations));
        spareDepthTarget.reset();
        if (framebufferRenderer) framebufferRenderer->releaseDummyTargets();
    }
    // With a device the count is read back from the multisample setup that was chosen, not from
    // the configured request, so the index follows what the targets use.
    const uint32_t samples = ext.device != nullptr ? renderTargetManager.multisampling.sampleCount
                                                   : ext.userConfig->msaaSampleCount();
    // The index is the base-two logarithm of the count: 8 samples give 3. A count outside these
    // four leaves the previous index in place.
    switch (samples) {
        case 1: sampleCountIndex = 0; break;
        case 2: sampleCountIndex = 1; break;
        case 4: sampleCountIndex = 2; break;
        case 8: sampleCountIndex = 3; break;
        default: break;
    }
}

void State::spInterrupt() {
    // The bit is ORed in so that other pending interrupts survive, and it is set before the
    // callback runs so that the callback can see it.
    if (miInterrupt != nullptr) *miInterrupt |= 0x01;
    if (checkInterrupts != nullptr) checkInterrupts();
}

void State::dpInterrupt() {
    if (miInterrupt != nullptr) *miInterrupt |= 0x20;
    if (checkInterrupts != nullptr) checkInterrupts();
}

bool State::pushReturnAddress(DisplayList* dl) {
    // The test precedes the push, so the stack holds at most 1024 entries and a refused call
    // leaves it unchanged.
    if (displayListStack.size() >= kReturnStackLimit) {
        std::fprintf(stderr, "Display list walk stopped: calls nested deeper than %zu levels.\n", kReturnStackLimit);
        return false;
    }
    displayListStack.push_back(dl);
    return true;
}

DisplayList* State::popReturnAddress() {
    // An empty stack yields null, because back() on an empty vector is undefined.
    if (displayListStack.empty()) return nullptr;
    DisplayList* dl = displayListStack.back();
    displayListStack.pop_back();
    return dl;
}

// The result points one command before the target because nextCommand adds one before it reads:
// the next step of the walk lands exactly on `offset`. The cursor must be advanced before it is
// dereferenced; for offset 0 it lies ahead of the image.
DisplayList* State::branchCursor(uint32_t offset) const {
    if (!rdram.contains(offset, sizeof(DisplayList))) return nullptr;
    return reinterpret_cast<DisplayList*>(rdram.base + offset) - 1;
}

// Only the advanced position is checked, so a cursor from branchCursor is accepted. On failure the
// caller's cursor becomes null as well as the result, and a null cursor must not be passed in
// again.
DisplayList* State::nextCommand(DisplayList** dl) const {
    DisplayList* next = *dl + 1;
    if (!rdram.holds(next, sizeof(DisplayList))) {
        *dl = nullptr;
        return nullptr;
    }
    *dl = next;
    return next;
}

const GBI* State::currentGBI() const { return ext.interpreter != nullptr ? ext.interpreter->currentGBI : nullptr; }

void State::setHookOpcode(uint8_t opcode) {
    if (ext.interpreter != nullptr) ext.interpreter->hookOpcode = opcode;
}

void State::clearHookOpcode() { setHookOpcode(0); }

// The arguments are in quarter units, so 4 gives a period of 1.0. fullSync copies the periods into
// the workload and then restores the defaults, so a setting lasts for one frame.
void State::setWrapPeriods(int16_t s, int16_t t) {
    extended.wrapPeriods[0] = s * 0.25f;
    extended.wrapPeriods[1] = t * 0.25f;
    extended.wrapPeriods[2] = 0.0f;
    extended.wrapPeriods[3] = 0.0f;
}

// The result tells whether changes were pending, not whether a call was stored: it is true even
// when flush found no triangles. The mask stays set until updateDrawCall has consumed it.
bool State::flushIfDirty() {
    if (!changeMask.any()) return false;
    flush();
    return true;
}

void State::flush() {
    // With no triangles nothing is reset, so texture loads counted so far stay with the pending
    // call and pass to the next one that draws.
    if (drawCall.triangleCount == 0) return;
    Workload& w = workload();
    FramebufferPair& pair = w.currentFramebufferPair();
    // These three values are not tracked by the change mask; they are read from the RSP as the
    // call closes, so they must still belong to its triangles.
    drawCall.cullBothMask = rsp->cullBothMask;
    drawCall.shadingSmoothMask = rsp->shadingSmoothMask;
    drawCall.noN = rsp->noN;
    // The mask holds what was marked since updateDrawCall last cleared it, which is why it is
    // copied here, before the next update.
    drawCall.changedAttributes = changeMask;
    drawCall.drawCallIndex = w.drawCallCount++;
    pair.addDrawCall(drawCall);
    Projection& projection = pair.lastProjection();
    // An S2D command is recorded as a starting position and a length: its first call notes the
    // pair, projection and call index, and later calls only raise the count. The indices are
    // counts minus one because addDrawCall has already appended the call.
    if (s2dCommand.textureHash != 0) {
        if (s2dCommand.drawCallCount == 0) {
            s2dCommand.framebufferPairIndex = w.fbPairCount - 1;
            s2dCommand.projectionIndex = pair.projectionCount - 1;
            s2dCommand.drawCallIndex = projection.drawCallCount - 1;
        }
        ++s2dCommand.drawCallCount;
    }
    if (collectLights) {
        const GBI* gbi = currentGBI();
        const bool point = gbi != nullptr && gbi->pointLighting && (rsp->geometryMode() & 0x400000);
        // The ambient light sits in the slot after the last ordinary one: with lightCount 2, slots
        // 0 and 1 are accumulated and slot 2 is the ambient. Capping at kLightSlots - 1 keeps that
        // extra slot inside the array.
        const uint32_t n = std::min<uint32_t>(rsp->lightCount, RSP::kLightSlots - 1);
        for (uint32_t i = 0; i < n; ++i) projection.lightAccumulator.accumulate(rsp->light(i), point);
        projection.lightAccumulator.accumulateAmbient(rsp->light(n));
    }
    // Mode 1 opens a group and mode 2 closes it. Only calls between them that have neither mode
    // add to the index count, three per triangle; the opening call itself is not counted.
    if (drawCall.vertexTestZMode == 1) {
        extended.vertexTestGroupActive = 1;
    } else if (drawCall.vertexTestZMode == 2) {
        extended.vertexTestGroupActive = 0;
    } else if (extended.vertexTestGroupActive == 1) {
        w.testZIndexCount += 3 * drawCall.triangleCount;
    }
    // Only what accumulates per call is cleared; other attributes carry over, since updateDrawCall
    // copies just the marked ones. The matrix range restarts inverted, 0xFFFF to 0, so that the
    // first matrix used sets both ends.
    drawCall.rectDsdx = 0;
    drawCall.rectDtdy = 0;
    drawCall.loadIndex = 0;
    drawCall.loadCount = 0;
    drawCall.minModelMatrix = 0xFFFF;
    drawCall.maxModelMatrix = 0;
    drawCall.triangleCount = 0;
}

void State::updateDrawCall() {
    Workload& w = workload();
    bool combineOrOtherModeChanged = false;
    const DrawAttributeMask m = changeMask;
    if (m.test(Combine)) {
        const uint64_t c = rdp->combineTop();
        drawCall.combineL = static_cast<uint32_t>(c);
        drawCall.combineH = static_cast<uint32_t>(c >> 32);
        combineOrOtherModeChanged = true;
    }
    if (m.test(OtherMode)) {
        drawCall.otherModeL = rdp->otherModeL;
        drawCall.otherModeH = rdp->otherModeH;
        combineOrOtherModeChanged = true;
    }
    if (m.test(GeometryMode)) drawCall.geometryMode = rsp->geometryMode();
    RDPParams& p = drawCall.rdpParams;
    if (m.test(PrimColor)) {
        p.primColor = rdp->primColorStack[rdp->primColorStackSize - 1];
        // The LOD values share the primitive colour's stack depth, so both stacks must be pushed
        // and popped together.
        p.primLOD[0] = rdp->primLODStack[rdp->primColorStackSize - 1].x;
        p.primLOD[1] = rdp->primLODStack[rdp->primColorStackSize - 1].y;
    }
    if (m.test(PrimDepth)) {
        p.primDepth[0] = rdp->primDepthStack[rdp->primDepthStackSize - 1].x;
        p.primDepth[1] = rdp->primDepthStack[rdp->primDepthStackSize - 1].y;
    }
    if (m.test(EnvColor)) p.envColor = rdp->envColorStack[rdp->envColorStackSize - 1];
    if (m.test(FogColor)) p.fogColor = rdp->fogColorStack[rdp->fogColorStackSize - 1];
    if (m.test(FillColor)) drawCall.fillColor = rdp->fillColorStack[rdp->fillColorStackSize - 1];
    if (m.test(BlendColor)) p.blendColor = rdp->blendColorStack[rdp->blendColorStackSize - 1];
    if (m.test(Convert))
        for (int i = 0; i < 6; ++i) p.convertK[i] = rdp->convertK[i];
    if (m.test(Key)) {
        for (int i = 0; i < 3; ++i) {
            p.keyCenter[i] = rdp->keyCenter[i];
            p.keyScale[i] = rdp->keyScale[i];
        }
    }
    if (m.test(Scissor)) {
        drawCall.scissorRect = rdp->scissorTop();
        drawCall.scissorMode = rdp->scissorModeTop();
        drawCall.scissorLeftOrigin = rdp->scissorLeftOrigin[rdp->scissorStackSize - 1];
        drawCall.scissorRightOrigin = rdp->scissorRightOrigin[rdp->scissorStackSize - 1];
    }
    // The number of tiles depends on the combiner and the other modes, so a change to either
    // rebuilds them. This has to follow the copies above, because the tiles are worked out from
    // drawCall and not from the RDP.
    if (m.test(Texture) || combineOrOtherModeChanged) buildTextureTiles(w);
    if (m.test(Lights)) collectLights = rsp->lightCount > 0;
    if (m.test(ObjRenderMode)) drawCall.objRenderMode = rsp->objectRenderMode;
    if (m.test(Extended)) {
        drawCall.vertexTestZMode = rsp->vertexTestZMode;
        drawCall.vertexTestZIndex = rsp->vertexTestZIndex;
    }
    if (m.test(ExtendedRDP)) drawCall.rdpExtendedFlags = rdp->extendedFlags;
    changeMask.clear();

    // Loads made since the last update are added to the call, and its index is set so that they
    // are the newest ones. With 10 remembered and 13 present, loadCount becomes 3 and loadIndex
    // 10; if nothing is drawn before two more loads, they become 5 and 10. The min calls keep the
    // subtractions from wrapping below zero.
    const size_t n = w.drawData.loadOperations.size();
    drawCall.loadCount += static_cast<uint32_t>(n - std::min(n, rememberedLoadCount));
    drawCall.loadIndex = static_cast<uint32_t>(n) - std::min<uint32_t>(static_cast<uint32_t>(n), drawCall.loadCount);
    rememberedLoadCount = n;
}

void State::buildTextureTiles(Workload& w) {
    const uint64_t otherMode = (uint64_t{drawCall.otherModeH} << 32) | drawCall.otherModeL;
    uint32_t count;
    if (drawCall.otherModeH & 0x10000) {
        count = drawCall.textureLevels;
    } else if (combinerUsesTexel(drawCall.combineL, drawCall.combineH, otherMode, 1, false)) {
        count = 2;
    } else if (combinerUsesTexel(drawCall.combineL, drawCall.combineH, otherMode, 0, false)) {
        count = 1;
    } else {
        count = 0;
    }
    DrawData& d = w.drawData;
    // A call without tiles still gets the frame's current position: the loads are replayed up to
    // each call's tiles in frame order, so an index left from an earlier frame would resolve later
    // calls' tiles before their loads.
    drawCall.tileCount = count;
    drawCall.tileIndex = static_cast<uint32_t>(d.rdpTiles.size());
    if (count == 0) return;
    // Both arrays grow together and are addressed by the same index. The references taken in the
    // loop are valid only because no resize happens after this point.
    d.rdpTiles.resize(drawCall.tileIndex + count, RDPTile{});
    d.callTiles.resize(drawCall.tileIndex + count, DrawCallTile{});
    for (uint32_t i = 0; i < count; ++i) {
        // The eight tile descriptors wrap around: starting at tile 7 with two tiles uses 7 and
        // then 0.
        const uint32_t index = (drawCall.textureTile + i) & 7;
        const TileDescriptor& t = rdp->tiles[index];
        DrawCallTile& ct = d.callTiles[drawCall.tileIndex + i];
        RDPTile& rt = d.rdpTiles[drawCall.tileIndex + i];
        // A tile with no line length keeps its slot, marked invalid, so that the following tiles
        // keep their positions relative to tileIndex.
        if (t.line == 0) {
            ct.valid = 0;
            continue;
        }
        ct.valid = 1;
        ct.tile = t;
        // The sampled area starts inside out, with its minimum above its maximum, so the first
        // point added defines it.
        ct.sampledArea[0] = INT_MAX;
        ct.sampledArea[1] = INT_MAX;
        ct.sampledArea[2] = INT_MIN;
        ct.sampledArea[3] = INT_MIN;
        ct.tlut = drawCall.otherModeH & 0xC000;
        ct.reinterpret = ct.copySiz = ct.copyFmt = 0;
        const bool rgba32 = t.siz == 3 && t.fmt == 0;
        ct.lineTexels = static_cast<uint16_t>(t.line << (4 - t.siz + (rgba32 ? 1 : 0)));
        // Tile corners are in quarter texels and inclusive: 0 to 124 gives (124 + 4) / 4 = 32
        // texels. The extent limits the size only when the axis clamps or has no mask; otherwise
        // the mask alone decides, so mask 6 without clamping gives 64. A reversed extent counts as
        // one texel.
        auto sampleSize = [](uint8_t mask, uint8_t cm, uint16_t lo, uint16_t hi) -> uint16_t {
            uint32_t limit = 0xFFFF;
            if (mask == 0 || (cm & 2)) limit = static_cast<uint32_t>(std::max(1, (hi - lo + 4) / 4));
            const uint32_t maskWidth = mask ? (1u << mask) : 0xFFFF;
            return static_cast<uint16_t>(std::min(limit, maskWidth));
        };
        ct.sampleWidth = sampleSize(t.masks, t.cms, t.uls, t.lrs);
        ct.sampleHeight = sampleSize(t.maskt, t.cmt, t.ult, t.lrt);
        const uint32_t usable = (rgba32 || ct.tlut != 0) ? 2048 : 4096;
        const uint32_t sampled = t.line * 8u * (ct.sampleHeight - 1u) + ((uint32_t{ct.sampleWidth} << std::min<uint8_t>(t.siz, 2)) >> 1);
        ct.tmemOverflow = sampled > usable;

        rt.fmt = t.fmt;
        rt.siz = t.siz;
        rt.stride = t.line * 8u;
        rt.address = t.tmem * 8u;
        rt.palette = t.palette;
        rt.masks = t.masks ? 1u << t.masks : 0;
        rt.maskt = t.maskt ? 1u << t.maskt : 0;
        rt.shifts = shiftScale(t.shifts);
        rt.shiftt = shiftScale(t.shiftt);
        rt.uls = t.uls;
        rt.ult = t.ult;
        rt.cms = t.cms | (t.masks == 0 ? 2u : 0u);
        rt.cmt = t.cmt | (t.maskt == 0 ? 2u : 0u);
        // With texturing off, the extent shrinks to the first texel and both axes clamp, so every
        // coordinate reads that texel.
        if (drawCall.textureOn) {
            rt.lrs = t.lrs;
            rt.lrt = t.lrt;
        } else {
            rt.lrs = t.uls;
            rt.lrt = t.ult;
            rt.cms |= 2;
            rt.cmt |= 2;
        }
        rt.nativeSampler = 0;

        // The lookup works in 8-byte words, so 2048 sampled bytes span 256 words. A tile that
        // would run past the limit is looked up over the whole range from 0 instead of its own
        // span.
        uint32_t start = t.tmem;
        if (rgba32 || ct.tlut != 0) start &= 0xFF;
        const uint32_t limit = rgba32 ? 256 : 512;
        const uint32_t end = start + sampled / 8;
        TileSource source;
        if (end > limit)
            framebufferManager.findTileSource(source, 0, limit, ct.lineTexels, t.siz, t.fmt, ct.tlut != 0, t.palette);
        else
            framebufferManager.findTileSource(source, start, end, ct.lineTexels, t.siz, t.fmt, ct.tlut != 0, t.palette);
        ct.framebufferHit = source.conflict;
        // A framebuffer copy is used only if the renderer flag allows it and the lookup returned a
        // size; its copy id then takes the place of the texture hash. A palette forces
        // reinterpretation whatever the lookup says.
        if (rendererFlags().framebufferTextures && source.width != 0) {
            ct.textureHash = source.tileCopyId;
            ct.fromFramebuffer = 1;
            ct.copyWidth = static_cast<uint16_t>(source.width);
            ct.copyHeight = static_cast<uint16_t>(source.height);
            ct.reinterpret = source.reinterpret || ct.tlut != 0;
            ct.copySiz = source.siz;
            ct.copyFmt = source.fmt;
            rt.nativeSampler = 0;
        } else {
            ct.fromFramebuffer = 0;
            ct.textureHash = rdp->tileHashes[index];
            // The tile conflicts with a framebuffer but is read from texture memory, so the pair
            // is marked as needing a sync.
            if (ct.framebufferHit && w.fbPairCount > 0) w.currentFramebufferPair().syncNeeded = 1;
            // An axis suits a native sampler when it only clamps, only repeats, or clamps exactly
            // where the mask ends. Corners 0 and 124 with mask 5 give 32 = 1 << 5 and qualify;
            // corners 0 and 60 give 16 and do not, which leaves nativeSampler at 0.
            auto axisNative = [](uint8_t mask, uint8_t cm, uint16_t lo, uint16_t hi) {
                return mask == 0 || !(cm & 2) || ((hi + 4) >> 2) - (lo >> 2) == (1 << mask);
            };
            if (axisNative(t.masks, t.cms, t.uls, t.lrs) && axisNative(t.maskt, t.cmt, t.ult, t.lrt)) {
                auto mode = [](uint32_t v) { return v >= 2 ? 2u : v; };
                const uint32_t S = mode(t.cms | (t.masks == 0 ? 2u : 0u));
                const uint32_t T = mode(t.cmt | (t.maskt == 0 ? 2u : 0u));
                // Each axis has three modes, so the pair maps to 1 through 9 and leaves 0 for no
                // native sampler: S = 2 with T = 0 gives 7.
                rt.nativeSampler = 1 + 3 * S + T;
            }
        }
    }
}

// Repeating the current hash extends the running command. For a new hash the flush must come
// before the change, so that triangles already collected count towards the earlier command.
void State::beginS2DCommand(uint64_t hash) {
    if (hash == s2dCommand.textureHash) return;
    flush();
    s2dCommand.drawCallCount = 0;
    s2dCommand.textureHash = hash;
}

void State::endS2DCommand() {
    if (s2dCommand.textureHash == 0) return;
    // The hash is still set during this flush, so the last call is counted. A command that drew
    // nothing is not recorded, and a hash of 0 means that none is open.
    flush();
    if (s2dCommand.drawCallCount > 0) workload().s2dCommands.push_back(s2dCommand);
    s2dCommand.textureHash = 0;
}

// The queues are emptied after the copy, so an operation or erasure is attached to one pair only.
void State::movePendingOperations(FramebufferPair& pair) {
    pair.startFbOperations.insert(pair.startFbOperations.end(), pendingFramebufferOperations.begin(),
                                  pendingFramebufferOperations.end());
    pair.fbErasures.insert(pair.fbErasures.end(), pendingEraseAddresses.begin(), pendingEraseAddresses.end());
    pendingFramebufferOperations.clear();
    pendingEraseAddresses.clear();
}

void State::updateFramebuffersFromRAM() {
    // The check runs once for each time the flag is set: at construction, and by a fullSync that
    // rendered into guest memory.
    if (!rdramCheckPending) return;
    Workload& w = workload();
    const RdramBytes bytes{rdram.base, rdram.size};
    framebufferManager.storeRAMCopies(w.ramCopies, bytes, w.currentFramebufferPairIndex());
    framebufferManager.checkRAMHashes(bytes, changedFramebuffers, true);
    if (!changedFramebuffers.empty() && ext.framebufferContext != nullptr && ext.shaderLibrary != nullptr) {
        std::vector<FramebufferOperation> operations;
        {
            CommandListScope scope(ext.framebufferContext);
            framebufferManager.uploadRAM(ext.framebufferContext, changedFramebuffers, w.targetPool, bytes, true,
                                         operations, pendingEraseAddresses, ext.shaderLibrary);
        }
        pendingFramebufferOperations.insert(pendingFramebufferOperations.end(), operations.begin(), operations.end());
    }
    // The addresses stay queued after this erase because movePendingOperations still has to attach
    // them to a pair.
    framebufferManager.erase(pendingEraseAddresses);
    rdramCheckPending = false;
}

void State::submitFramebufferPair(uint32_t reason) {
    Workload& w = workload();
    // A pair is submitted once; a repeated call, or one without a pair, does nothing and leaves
    // pending operations queued.
    if (w.fbPairCount <= w.submittedPairCount) return;
    FramebufferPair& p = w.currentFramebufferPair();
    p.flushReason = reason;
    movePendingOperations(p);
    if (!p.drawRect.isEmpty()) {
        const uint32_t h = static_cast<uint32_t>(std::max(0, p.drawRect.bottom(true)));
        uint32_t width = p.colorWidth;
        // A draw of at most one row may cover only part of the image width, so its width is cut at
        // the right edge of the drawn area.
        if (h <= 1) width = std::min<uint32_t>(width, static_cast<uint32_t>(std::max(0, p.drawRect.right(true))));
        Framebuffer& f = framebufferManager.get(p.colorAddress, p.colorSiz, p.colorWidth, h);
        // The change flags must be read before they are cleared on the next line, since the need
        // for a sync rests on them.
        p.colorNeedsSync = f.widthChanged || f.sizChanged || f.overlapInvalidated;
        f.clearChangeFlags();
        f.addCounters(p.ditherCounts);
        Framebuffer* d = nullptr;
        uint32_t depthWidth = 0;
        if ((p.depthCompare || p.depthUpdate) && !p.depthRect.isNull()) {
            depthWidth = p.colorWidth;
            if (p.drawRect.bottom(true) <= 1)
                depthWidth = std::min<uint32_t>(depthWidth, static_cast<uint32_t>(std::max(0, p.depthRect.right(true))));
            // `f` is used again further down, so this second lookup must not move the framebuffer
            // it refers to.
            d = &framebufferManager.get(p.depthAddress, 2, p.colorWidth, h);
            p.depthNeedsSync = d->widthChanged || d->sizChanged || d->overlapInvalidated;
            d->clearChangeFlags();
            const uint32_t index = w.currentFramebufferPairIndex();
            if (index > 0) {
                FramebufferPair& previous = w.fbPairs[index - 1];
                // The previous pair only filled rectangles in what is now the 16-bit depth image,
                // so it is flagged as having written depth values through its colour image.
                if (previous.fillRectsOnly && previous.colorAddress == p.depthAddress && previous.colorSiz == 2)
                    previous.flags |= 1;
            }
        }
        if (p.colorNeedsSync || p.depthNeedsSync) p.syncNeeded = 1;
        const uint64_t age = framebufferManager.nextAge();
        // The bytes drawn come off those the CPU had changed, stopping at zero, and framebuffers
        // overlapping that range are invalidated. Colour and depth share one age because they were
        // written by the same pair.
        auto recordDrawing = [&](Framebuffer& fb, uint8_t fmt) {
            const uint32_t drawn = fb.height * fb.imageRowBytes(width);
            fb.maxBytes = std::max(fb.maxBytes, drawn);
            fb.bytesChangedByCPU = fb.bytesChangedByCPU > drawn ? fb.bytesChangedByCPU - drawn : 0;
            fb.age = age;
            fb.fmt = fmt;
            framebufferManager.invalidateOverlapping(fb, fb.addressStart, fb.addressStart + drawn);
        };
        recordDrawing(f, p.colorFmt);
        if (p.depthUpdate && d != nullptr && depthWidth != 0) recordDrawing(*d, 5);
        if (p.syncNeeded) framebufferManager.clearRangeFlags();
    }
    p.stateMarks[0] = displayListAddress;
    p.stateMarks[1] = displayListCounter;
    rdp->colorImageChanged = 1;
    rdp->depthImageChanged = 1;
    ++w.submittedPairCount;
}

void State::stampWorkload(Workload& w, uint8_t fixedWeightActive) {
    // A paused frame that is stamped again also gets a new id, so an id identifies a stamping and
    // not a frame.
    w.workloadId = ++lastWorkloadId;
    w.presentWaitId = lastPresentId;
    w.camera = debugger.camera;
    w.debugLimits = debugger.limits;
    w.fixedWeight = debugger.fixedWeight;
    w.fixedWeightActive = fixedWeightActive;
    // The workload thread is not reading w now: it is being handed over, or it is idle while a
    // paused frame is re-stamped.
    if (userConfig().developerMode) debugger.applyHighlights(w);
}

void State::fullSync() {
    flush();
    submitFramebufferPair(5);
    Workload& w = workload();
    // Operations are left here when the submit above had no open pair to give them to. They go to
    // the last pair, or to a new one made from the current images if the frame has none.
    if (!pendingFramebufferOperations.empty() || !pendingEraseAddresses.empty()) {
        if (w.fbPairCount == 0)
            w.addFramebufferPair(rdp->colorImage.address, rdp->colorImage.fmt, rdp->colorImage.siz,
                                 rdp->colorImage.width, rdp->depthImage);
        movePendingOperations(w.fbPairs[w.fbPairCount - 1]);
    }
    w.ditherNoiseStrength = extended.ditherNoiseStrength;
    for (int i = 0; i < 4; ++i) w.fullSyncParams[i] = extended.wrapPeriods[i];
    checkCallTiles(w);
    finishDrawCalls(w);
    if (ext.uploaders[0] != nullptr && ext.framebufferContext != nullptr) {
        // The frame's draw data goes to the GPU: what was appended since the last upload.
        w.drawData.gpuTiles.resize(w.drawData.callTiles.size());
        w.updateUploadRanges();
        w.uploadDrawData(ext.framebufferContext, *ext.uploaders[0]);
        w.ensureGPUBuffers(ext.device);
        if (ext.uploaders[1] != nullptr) {
            const DrawData& d = w.drawData;
            const BufferUpload transforms[] = {
                {d.viewProjTransforms.data(), w.drawRanges[16].start, w.drawRanges[16].end, sizeof(float4x4),
                 glimra::RenderBufferFlag::STORAGE, {}, &w.drawBuffers[24]},
                {d.worldTransforms.data(), w.drawRanges[17].start, w.drawRanges[17].end, sizeof(float4x4),
                 glimra::RenderBufferFlag::STORAGE, {}, &w.drawBuffers[23]}};
            ext.uploaders[1]->submit(ext.framebufferContext, {transforms[0], transforms[1]});
        }
    } else {
        w.drawData.gpuTiles.resize(w.drawData.callTiles.size());
        // The ranges are needed even without an upload, because the load and tile cursors below
        // start from them.
        w.updateUploadRanges();
    }
    const bool renderToRAM = renderToRAMActive();
    if (renderToRAM && rspProcessPass) {
        rspProcessPass->prepare({ext.device, &w.drawData, &w.drawBuffers, &w.outputBuffers, 0.0f, 1.0f});
    }
    // Both cursors have to be taken before resetUploadRanges, as they mark the first load and tile
    // not yet replayed.
    uint32_t loadCursor = uint32_t(w.drawRanges[25].start);
    uint32_t tileCursor = uint32_t(w.drawRanges[20].start);
    w.resetUploadRanges();
    if (ext.shaderCache != nullptr) {
        glimra::RasterUbershader* ubershader = ext.shaderCache->getUbershader();
        if (ubershader != nullptr && !ubershader->creationJoined) {
            // Only the ubershader pipelines this workload's draw calls can be drawn with.
            uint8_t needed = 0;
            for (uint32_t i = 0; i < w.fbPairCount; ++i) {
                const FramebufferPair& pair = w.fbPairs[i];
                for (uint32_t p = 0; p < pair.projectionCount; ++p) {
                    const Projection& projection = pair.projections[p];
                    for (uint32_t k = 0; k < projection.drawCallCount; ++k) {
                        const DrawCall& call = projection.drawCalls[k];
                        needed |= glimra::ubershaderPipelineBitFor(call.otherModeL, call.otherModeH);
                    }
                }
            }
            ubershader->waitForPipelines(needed);
        }
    }
    if (renderToRAM) {
        renderFramebuffersToRAM(w, loadCursor, tileCursor);
    } else {
        // The cursors are passed by reference and run on from pair to pair, so the pairs must be
        // replayed in frame order.
        for (uint32_t i = 0; i < w.fbPairCount; ++i) replayTileLoads(w, i, loadCursor, tileCursor);
        if (ext.framebufferContext != nullptr && ext.uploaders[0] != nullptr && ext.uploaders[1] != nullptr) {
            CommandListContext* context = ext.framebufferContext;
            BufferUploader* both[2] = {ext.uploaders[0], ext.uploaders[1]};
            context->commandList->begin();
            for (BufferUploader* u : both) u->recordBarriersBefore(context);
            for (BufferUploader* u : both) u->recordCopies(context);
            for (BufferUploader* u : both) u->recordBarriersAfter(context);
            context->commandList->end();
            for (BufferUploader* u : both) u->wait();
            context->execute();
            context->wait();
        }
        if (ext.textures != nullptr) ext.textures->waitForUploadQueue();
    }
    evictUnusedTextures();
    if (renderToRAM) {
        if (ext.textures != nullptr) ext.textures->decrementLockCounter();
        // Memory is hashed after the frame has been rendered into it, so that the next check
        // compares against the renderer's own output.
        framebufferManager.hashRAM(RdramBytes{rdram.base, rdram.size});
        framebufferRenderer->advanceFrame();
        rdramCheckPending = true;
    }
    w.gameRate = extended.refreshRateOverride != 0xFFFF ? extended.refreshRateOverride : viHistory.refreshRate();
    if (viHistory.current().vi.visible()) {
        const std::array<uint32_t, 4> rect = viHistory.current().vi.outputRect();
        std::copy(rect.begin(), rect.end(), w.viSize);
    }
    displayListTimer.end();
    displayListTimer.log();
    displayListTimer.reset();
    screenUpdateTimer.log();
    screenUpdateTimer.reset();
    // The cursor is saved before it advances, so it names the slot of the frame just closed.
    // Lights and the stamp are also written before the advance, which hands the slot to the queue.
    lastWorkloadCursor = ext.workloadQueue->writeCursor;
    applyLightsAndMaterials(w);
    stampWorkload(w, 0);
    ext.workloadQueue->advanceWriteCursor();
    displayListTimer.reset();
    displayListTimer.start();
    earlyPresent(w);
    // After the advance workload() is the next slot, not `w`, so this prepares the new frame. The
    // remembered load count returns to zero with it.
    workload().reset(workloadIdCounter++);
    rememberedLoadCount = 0;
    // The call's tiles index the frame that ended: the next frame's first draw builds its own.
    setDirty(Texture);
    framebufferManager.resetFrame();
    framebufferManager.resetHashFlags();
    clearHookOpcode();
    // Extended settings last for one frame. The reset must stay after the noise strength, wrap
    // periods and refresh rate have been read above.
    extended = ExtendedSettings{};
    rsp->resetExtended();
    rdp->resetExtended();
    if (userConfig().developerMode) gameEditor();
}

}  // namespace dravix
