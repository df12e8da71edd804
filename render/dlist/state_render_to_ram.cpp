// Rendering the frame's framebuffer pairs at native size into guest memory at the full sync, so
// that what the game reads back (textures sampled from earlier pairs, pixels read by the CPU) is
// what the console would have drawn.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <xxhash.h>

#include "render/dlist/state.h"
#include "render/shaders/shader_library.h"
#include "render/textures/texture_cache.h"

namespace dravix {

using namespace glimra;

// An extended value of 0xFF leaves the choice to the renderer flag; otherwise its bit 0 decides,
// so 1 turns the mode on and 2 turns it off.
bool State::renderToRAMActive() const {
    if (!framebufferRenderer || ext.framebufferContext == nullptr) return false;
    const uint8_t mode = extended.renderToRAM != 0xFF ? (extended.renderToRAM & 1) : rendererFlags().renderToRAM;
    return mode != 0;
}

// Finds the framebuffers a pair draws to and how many rows it reaches. It returns false for an
// empty draw rectangle, and `out` then holds no framebuffers. It runs twice per pair, once to size
// the targets and once to record the pair, and it also marks the depth image as used for depth.
bool State::pairRenderSize(Workload& w, uint32_t pairIndex, PairRenderSize& out) {
    out = PairRenderSize{};
    FramebufferPair& p = w.fbPairs[pairIndex];
    if (p.drawRect.isEmpty()) return false;
    out.colorHeight = uint32_t(std::max(0, p.drawRect.bottom(true)));
    out.colorWidth = p.colorWidth;
    // A pair of at most one row is taken to be no wider than what it draws.
    if (out.colorHeight <= 1) {
        out.colorWidth = std::min<uint32_t>(out.colorWidth, uint32_t(std::max(0, p.drawRect.right(true))));
    }
    out.color = &framebufferManager.get(p.colorAddress, p.colorSiz, p.colorWidth, out.colorHeight);
    // depth stays null unless the pair tests or updates depth over a non-empty area; callers then
    // use the spare depth target.
    if ((p.depthCompare || p.depthUpdate) && !p.depthRect.isEmpty()) {
        out.depthHeight = uint32_t(std::max(0, p.depthRect.bottom(true)));
        out.depthWidth = p.colorWidth;
        if (out.depthHeight <= 1) {
            out.depthWidth = std::min<uint32_t>(out.depthWidth, uint32_t(std::max(0, p.depthRect.right(true))));
        }
        out.depth = &framebufferManager.get(p.depthAddress, 2, p.colorWidth, out.depthHeight);
        out.depth->usedAsDepth = 1;
    }
    return true;
}

// Fits each target to its framebuffer, with at least one row. The spare depth target is passed
// over because renderFramebuffersToRAM sizes it itself.
void State::resizeTargetsToRAM(const std::vector<std::pair<RenderTarget*, RenderTarget*>>& couples) {
    CommandListContext* context = ext.framebufferContext;
    for (const auto& [color, depth] : couples) {
        for (RenderTarget* target : {color, depth}) {
            if (target == nullptr || target == spareDepthTarget.get()) continue;
            Framebuffer* fb = framebufferManager.find(target->address);
            if (fb == nullptr) continue;
            if (target->resize(context, fb->width, std::max(fb->height, 1u))) {
                // A resized target no longer matches its cached storage entry, and its rows must
                // come from guest memory again, which uploadedRows = 0 brings about in
                // drawPairToRAM.
                framebufferStorage->removeTarget(target);
                fb->uploadedRows = 0;
            }
        }
    }
}

namespace {

// The last field is the usage, 1 for colour and 2 for depth, so one address can have a separate
// target for each.
RenderTargetKey colorKeyOf(const Framebuffer& fb) { return {fb.addressStart, fb.width, fb.siz, 1}; }
RenderTargetKey depthKeyOf(const Framebuffer& fb) { return {fb.addressStart, fb.width, fb.siz, 2}; }

// A change of every row of a target.
constexpr uint32_t kAllRows = UINT32_MAX;

// The rows a rectangle touches, fractions included.
State::RowSpan rowsOf(const FixedRect& r) {
    State::RowSpan rows;
    rows.add(uint32_t(std::max(0, r.top(false))), uint32_t(std::max(0, r.bottom(true))));
    return rows;
}

// XXH3 of the guest bytes of the framebuffer's first `rows` rows (those inside the image).
uint64_t hashGuestRows(const RdramView& rdram, const Framebuffer& fb, uint32_t rows) {
    // Both ends are clamped to guest memory, so an image that runs past it hashes only the part
    // inside. Zero rows hash an empty range, which always matches itself.
    const uint64_t start = std::min<uint64_t>(fb.addressStart, rdram.size);
    const uint64_t end = std::min<uint64_t>(start + uint64_t(rows) * fb.imageRowBytes(fb.width), rdram.size);
    return XXH3_64bits(rdram.base + start, size_t(end - start));
}

bool rangesOverlap(const Framebuffer& a, const Framebuffer& b) {
    // The ranges are half open: [0x1000, 0x2000) and [0x2000, 0x3000) touch but do not overlap.
    return a.addressStart < b.addressEnd && b.addressStart < a.addressEnd;
}

}  // namespace

// Sizes all targets, then splits the pairs into batches that are each recorded, executed and
// copied to guest memory before the next begins. With four pairs and syncNeeded on pair 2, pairs 0
// and 1 are finished first, then the tile loads of pairs 2 and 3 are replayed and those pairs are
// drawn. The framebuffer context must exist, which renderToRAMActive checks.
void State::renderFramebuffersToRAM(Workload& w, uint32_t loadCursor, uint32_t tileCursor) {
    CommandListContext* context = ext.framebufferContext;
    RenderCommandList* list = context->commandList.get();
    ramProgress = RenderToRAMProgress{};
    ramProgress.loadCursor = loadCursor;
    ramProgress.tileCursor = tileCursor;
    ramProgress.firstUnpreparedTile = tileCursor;

    // Targets of every pair, sized before anything is recorded.
    std::vector<std::pair<RenderTarget*, RenderTarget*>> couples;
    for (uint32_t i = 0; i < w.fbPairCount; ++i) {
        PairRenderSize size;
        if (!pairRenderSize(w, i, size)) continue;
        size.color->transfer->reset();
        RenderTarget* color = renderTargetManager.get(colorKeyOf(*size.color));
        // Pairs without depth share one spare target, which only grows, so it ends up large enough
        // for the widest and the tallest of them.
        if (size.depth == nullptr) {
            if (!spareDepthTarget) {
                spareDepthTarget = std::make_unique<RenderTarget>(0, 2, renderTargetManager.multisampling,
                                                                  renderTargetManager.highPrecision);
            }
            if (spareDepthTarget->width < size.color->width || spareDepthTarget->height < size.color->height) {
                // The storage entries built on the old texture are dropped before setupDepth
                // replaces it.
                framebufferStorage->removeTarget(spareDepthTarget.get());
                spareDepthTarget->setupDepth(context, std::max(spareDepthTarget->width, size.color->width),
                                             std::max(spareDepthTarget->height, size.color->height));
                // A new texture holds undefined memory: pairs that only compare depth would test
                // against it. It starts at the far value before any pair draws with it.
                spareDepthNeedsClear = true;
            }
            couples.emplace_back(color, spareDepthTarget.get());
        } else {
            size.depth->transfer->reset();
            couples.emplace_back(color, renderTargetManager.get(depthKeyOf(*size.depth)));
        }
    }
    // Runs after the loop so that every pair has asked for its framebuffers first; a resize during
    // recording would replace textures that the commands already use.
    resizeTargetsToRAM(couples);
    // No texture the recorded commands sample is deleted before the full sync ends.
    if (ext.textures != nullptr) ext.textures->incrementLockCounter();

    framebufferManager.targetPool.releaseAll();
    framebufferManager.resetReinterpretSets();
    list->begin();
    framebufferRenderer->beginFrame(context, 0, w.ditherNoiseStrength, renderTargetManager.multisampling);
    ramProgress.drawnPairs = 0;
    for (uint32_t i = 0; i < w.fbPairCount; ++i) {
        // With framebuffer textures off, each pair after the first starts a new batch, so its tile
        // loads can see earlier pairs only through guest memory.
        if (!rendererFlags().framebufferTextures) w.fbPairs[i].syncNeeded = i != 0;
        // The second test avoids flushing a batch that holds no pairs.
        if (w.fbPairs[i].syncNeeded && i > ramProgress.firstPending) {
            renderPairsToRAM(w, i);
            // A new batch: its pairs are numbered from 0 again.
            framebufferManager.targetPool.releaseAll();
            framebufferManager.resetReinterpretSets();
            list->begin();
            framebufferRenderer->beginFrame(context, 0, w.ditherNoiseStrength, renderTargetManager.multisampling);
            ramProgress.drawnPairs = 0;
        }
        // Must follow the flush above: the loads read guest memory, which by then holds what the
        // earlier batch drew.
        replayTileLoads(w, i, ramProgress.loadCursor, ramProgress.tileCursor);
    }
    // Finishes the last batch and closes the command list that was begun for it.
    renderPairsToRAM(w, w.fbPairCount);
}

// Works out the smallest run of rows to read back and records what the slot and guest memory will
// then hold. It is called once the pair's draw is recorded, and the caller records the copy for
// the rows returned. An empty result means nothing needs reading.
State::ReadbackRows State::readbackRows(Framebuffer& fb, RenderTarget* target, uint8_t fmt, RowSpan changed,
                                        uint32_t copyLimit) {
    // A whole read-back encodes rows [0, readEnd) into the transfer's slot and copies rows
    // [0, copyEnd) of them into guest memory. Rows that neither the target changed since its last
    // read-back nor the slot or guest memory lack come out the same, so they are left out.
    const uint32_t readEnd = std::min(fb.height, target->height);
    const uint32_t copyEnd = std::min(copyLimit, readEnd);
    const uint32_t dither = fb.dominantDitherMode();
    FramebufferTransfer& transfer = *fb.transfer;
    // Changed rows past readEnd are not encoded now, so the slot must stop vouching for them. With
    // changed rows [100, 240) and readEnd 200, it keeps at most rows below 200.
    if (changed.end > readEnd) transfer.limitEncodedRows(std::max(changed.start, readEnd));
    const uint32_t held = transfer.encodedRows(target, fb.width, readEnd, fb.siz, fmt, dither, 0);

    Framebuffer::ReadbackMemory& memory = fb.readbackMemory;
    const glimra::RenderTexture* texture = target->getResolvedTexture();
    uint32_t inMemory = 0;
    // Any difference in target, texture, size, format or dither would give other bytes, so nothing
    // in memory is then counted as current.
    if (memory.target == target && memory.texture == texture && memory.width == fb.width && memory.siz == fb.siz &&
        memory.fmt == fmt && memory.ditherPattern == dither) {
        // Guest memory still holds what the last read-backs copied, unless the CPU or an
        // overlapping framebuffer's read-back of this batch wrote there since.
        bool overlapped = false;
        for (const Framebuffer* other : pendingReadbacks) overlapped |= other != &fb && rangesOverlap(*other, fb);
        // While an earlier pair's copy is still pending, guest memory does not hold those rows yet
        // and the hash is not set, so the comparison is skipped. Otherwise the hash reveals writes
        // made since the last copy.
        if (!overlapped && (memory.copyPending || memory.hash == hashGuestRows(rdram, fb, memory.rows))) {
            inMemory = memory.rows;
        }
    }

    RowSpan read;
    // With readEnd and copyEnd at 240 and all 240 rows held in both the slot and memory, a change
    // of rows [40, 80) reads back just those 40 rows.
    read.add(changed.start, std::min(changed.end, readEnd));
    read.add(held, readEnd);
    read.add(inMemory, copyEnd);
    ReadbackRows rows;
    if (!read.empty()) {
        rows.start = read.start;
        rows.end = read.end;
        // Rows past copyEnd are encoded but not copied. A read of [180, 240) with copyEnd 200
        // copies 20 rows; one starting at 210 gets copyEnd 210 and copies none.
        rows.copyEnd = std::max(read.start, std::min(read.end, copyEnd));
    }
    // What guest memory holds once this read-back is copied: the rows up to copyEnd, and those
    // below it that it held and the target did not change.
    uint32_t kept = inMemory;
    // With 240 rows in memory, copyEnd 100 and changed rows [150, 200), rows up to 150 are still
    // right, so 150 is recorded. A change that ends by copyEnd leaves all 240 valid.
    if (changed.end > copyEnd) kept = std::min(kept, std::max(changed.start, copyEnd));
    // The hash stays 0 and the copy pending until renderPairsToRAM has copied the batch.
    memory = Framebuffer::ReadbackMemory{target, texture, std::max(copyEnd, kept), fb.width, dither, fb.siz, fmt,
                                         true, 0};
    // A framebuffer drawn by several pairs is listed once, even if this read-back turned out
    // empty.
    if (std::find(pendingReadbacks.begin(), pendingReadbacks.end(), &fb) == pendingReadbacks.end()) {
        pendingReadbacks.push_back(&fb);
    }
    return rows;
}

// Records one pair in a fixed order: bring both targets up to date, draw, note what was modified,
// then record the read-backs. Nothing reaches guest memory here; the rows left in `size` tell
// renderPairsToRAM what to copy after execution.
void State::drawPairToRAM(Workload& w, uint32_t pairIndex, PairRenderSize& size, RenderTarget* color,
                          RenderTarget* depth) {
    CommandListContext* context = ext.framebufferContext;
    const ShaderLibrary* library = ext.shaderLibrary;
    FramebufferPair& pair = w.fbPairs[pairIndex];
    // Brings a framebuffer's target up to what guest memory holds before the pair draws; adds the
    // rows of the target it changed to `changed`.
    auto prepare = [&](Framebuffer& fb, RenderTarget* target, uint32_t usage, bool needsSync, RowSpan& changed) {
        bool copied = false;
        // A sync reloads the image from guest memory, so pixels drawn under the other usage are
        // dropped rather than copied over.
        if (needsSync) {
            fb.clearModifiedRect();
        } else if (fb.modifiedByOther(usage)) {
            // The image was last drawn under the other usage, so the newer pixels are in that
            // target and are carried across. If that target is empty, the mark stays and guest
            // memory supplies the rows.
            RenderTarget* other = renderTargetManager.get({fb.addressStart, fb.width, fb.siz, fb.drawnUsage});
            if (!other->isEmpty()) {
                const PixelRect copy = fb.modifiedPixels(target->width, target->height);
                if (!copy.isEmpty()) {
                    target->copyFromTarget(context, other, copy.left, copy.top, copy.right - copy.left,
                                           copy.bottom - copy.top, library);
                    changed.add(copy.top, copy.bottom);
                }
                fb.clearModifiedRect();
                copied = true;
            }
        }
        // A target with no contents yet, or one being synced, starts from a clear, and
        // uploadedRows = 0 then makes the block below load every row. A copy from the other
        // usage's target counts as contents and is not cleared away.
        if ((fb.uploadedRows == 0 && !copied) || needsSync) {
            if (usage == 1) {
                target->clearColor(context);
            } else {
                target->clearDepth(context);
            }
            changed.add(0, kAllRows);
            fb.uploadedRows = 0;
        }
        bool wrote = false;
        // Only rows not yet loaded are fetched. If 200 rows of 640 bytes are loaded and the height
        // has grown to 240, the upload starts 128000 bytes in and covers 40 rows.
        if (fb.uploadedRows < fb.height) {
            const uint32_t rowBytes = fb.imageRowBytes(fb.width);
            const uint32_t address = fb.addressStart + fb.uploadedRows * rowBytes;
            const uint32_t rows = fb.height - fb.uploadedRows;
            if (address < rdram.size) {
                // The last rows may run past the end of guest memory, so the byte count is cut
                // there.
                const uint32_t bytes = uint32_t(std::min<uint64_t>(uint64_t(rows) * rowBytes, rdram.size - address));
                w.ramCopies.store(pairIndex, address, rdram.base + address, bytes);
                TemporaryTarget* changes =
                    fb.uploadRAMCopy(context, w.ramCopies, framebufferManager.targetPool, usage,
                                     usage == 1 ? fb.fmt : 5, pairIndex, fb.uploadedRows, rows, library);
                if (changes != nullptr) {
                    target->writeChanges(context, *changes, fb.width, rows, fb.uploadedRows, library);
                    changed.add(fb.uploadedRows, fb.height);
                    wrote = true;
                }
            }
            // Set even when the rows lie outside guest memory, so they are not tried again for
            // each pair.
            fb.uploadedRows = fb.height;
        }
        // True only when an upload wrote pixels; a clear or a copy between targets shows up in
        // `changed` alone.
        return wrote;
    };
    RowSpan colorChanged;
    prepare(*size.color, color, 1, pair.colorNeedsSync != 0, colorChanged);
    // A pair of fills only that repeats the fills its target last took, with nothing in between,
    // leaves the target as it was (the clear of a depth image drawn as a colour image, frame
    // after frame); any other pair changes the rows it draws.
    uint64_t fills = 0;
    const bool fillsOnly = framebufferRenderer->fillsOnly(ramProgress.drawnPairs, fills);
    Framebuffer::TargetFills& lastFills = size.color->lastFills;
    // colorChanged must still be empty: a clear, copy or upload in prepare would have replaced the
    // earlier fills. The texture is compared as well, since a resized target can keep its address
    // while its contents are gone.
    const bool repeated = fillsOnly && colorChanged.empty() && lastFills.target == color &&
                          lastFills.texture == color->texture.get() && lastFills.hash == fills;
    if (!repeated) {
        const RowSpan drawn = rowsOf(pair.drawRect);
        colorChanged.add(drawn.start, drawn.end);
    }
    // lastFills is a reference, so this must come after the comparison. A pair with other draws
    // resets it, and the next fills then count as a change.
    lastFills = fillsOnly ? Framebuffer::TargetFills{color, color->texture.get(), fills} : Framebuffer::TargetFills{};
    bool depthWritten = false;
    // Depth changes where the pair's draws update it.
    RowSpan depthChanged = rowsOf(pair.depthRect);
    if (size.depth != nullptr) {
        depthWritten = prepare(*size.depth, depth, 2, pair.depthNeedsSync != 0, depthChanged);
    } else if (depth == spareDepthTarget.get() && spareDepthNeedsClear) {
        // Needed only once after the spare texture is created; later pairs reuse it as it stands.
        depth->clearDepth(context);
        spareDepthNeedsClear = false;
    }

    // The index counts recorded pairs, not workload pairs, as those with an empty draw rectangle
    // are skipped. It must follow the order of recordFramebufferPair and restart with each batch.
    framebufferRenderer->drawFramebufferPair(context, ramProgress.drawnPairs++);
    framebufferManager.nextAge();
    auto merge = [](FixedRect& into, const FixedRect& add) {
        into = FixedRect(std::min(into.ulx, add.ulx), std::min(into.uly, add.uly), std::max(into.lrx, add.lrx),
                         std::max(into.lry, add.lry));
    };
    merge(size.color->modifiedRect, pair.drawRect);
    size.color->drawnUsage = 1;
    // A pair that only compares depth leaves the depth image unmarked, unless prepare uploaded new
    // pixels to it.
    if (size.depth != nullptr && (depthWritten || pair.depthUpdate)) {
        merge(size.depth->modifiedRect, pair.depthRect);
        size.depth->drawnUsage = 2;
    }
    Framebuffer& colorFb = *size.color;
    // Passing colorChanged keeps the read-back to the rows that prepare or the draws touched; a
    // repeated fill can need none at all.
    size.colorRows = readbackRows(colorFb, color, pair.colorFmt, colorChanged, size.colorHeight);
    if (!size.colorRows.empty()) {
        colorFb.copyTargetToRAM(context, color, colorFb.width, size.colorRows.start, size.colorRows.end,
                                pair.colorFmt, 0, library);
    }
    if (size.depth != nullptr) {
        Framebuffer& depthFb = *size.depth;
        // Depth uses format 5 here and in prepare's upload, and the same value is recorded for
        // comparison with the next read-back.
        size.depthRows = readbackRows(depthFb, depth, 5, depthChanged, size.depthHeight);
        if (!size.depthRows.empty()) {
            depthFb.copyTargetToRAM(context, depth, depthFb.width, size.depthRows.start, size.depthRows.end, 5, 0,
                                    library);
        }
    }
}

// Draws pairs [firstPending, end) and returns once their pixels are in guest memory. The caller
// has already begun the command list and the frame; this ends the list, and the caller must begin
// both again before another batch.
void State::renderPairsToRAM(Workload& w, uint32_t end) {
    CommandListContext* context = ext.framebufferContext;
    RenderCommandList* list = context->commandList.get();
    const ShaderLibrary* library = ext.shaderLibrary;
    const uint32_t start = ramProgress.firstPending;

    // Keeps a pair's targets from recording until the final copy; drawPairToRAM fills in the row
    // ranges of `size`.
    struct Recorded {
        uint32_t pairIndex;
        PairRenderSize size;
        RenderTarget* color;
        RenderTarget* depth;
    };
    std::vector<RenderTarget*> resized;
    // Preparing the operations may resize targets, so it is done for the whole batch before any
    // storage entry is fetched, and the entries of resized targets are dropped.
    for (uint32_t i = start; i < end; ++i) {
        framebufferManager.prepareOperations(context, w.fbPairs[i].startFbOperations, {1.0f, 1.0f},
                                             renderTargetManager, resized, renderTargetManager.highPrecision);
        framebufferManager.prepareOperations(context, w.fbPairs[i].endFbOperations, {1.0f, 1.0f},
                                             renderTargetManager, resized, renderTargetManager.highPrecision);
    }
    for (RenderTarget* target : resized) framebufferStorage->removeTarget(target);
    std::vector<Recorded> recorded;
    for (uint32_t i = start; i < end; ++i) {
        PairRenderSize size;
        if (!pairRenderSize(w, i, size)) continue;
        RenderTarget* color = renderTargetManager.get(colorKeyOf(*size.color));
        RenderTarget* depth =
            size.depth != nullptr ? renderTargetManager.get(depthKeyOf(*size.depth)) : spareDepthTarget.get();
        if (color->isEmpty()) color->resize(context, size.color->width, std::max(size.color->height, 1u));
        // The spare target is left out as it was sized before the first batch.
        if (depth->isEmpty() && size.depth != nullptr) {
            depth->resize(context, size.depth->width, std::max(size.depth->height, 1u));
        }
        // Pairs on the spare target use an empty depth key.
        FramebufferPairKey key{colorKeyOf(*size.color), size.depth != nullptr ? depthKeyOf(*size.depth) : RenderTargetKey{}, 0};
        RenderFramebufferStorage::Entry& entry = framebufferStorage->get(key, color, depth);
        FramebufferPairParams params;
        params.context = context;
        params.storageEntry = &entry;
        params.workload = &w;
        params.pairIndex = i;
        params.nativeWidth = w.fbPairs[i].colorWidth;
        params.targetWidth = color->width;
        params.targetHeight = color->height;
        params.shaderCache = ext.shaderCache;
        params.noisePasses = rendererFlags().noisePasses;
        params.noisePassVariant = rendererFlags().noisePassVariant;
        framebufferRenderer->recordFramebufferPair(params);
        recorded.push_back({i, size, color, depth});
    }

    // Textures still being uploaded must be ready before the batch's tiles are resolved against
    // the cache.
    if (ext.textures != nullptr) ext.textures->waitForUploadQueue();
    framebufferRenderer->startWorkload(ext.textures);
    std::vector<BufferUploader*> uploaders;
    DrawData& d = w.drawData;
    const uint32_t firstTile = ramProgress.firstUnpreparedTile;
    // Only tiles replayed since the last batch are prepared. If the first batch ended at tile 12
    // and the cursor is now 20, tiles 12 to 19 are handled.
    const uint32_t endTile = std::min<uint32_t>(ramProgress.tileCursor, uint32_t(d.callTiles.size()));
    if (firstTile < endTile) {
        // Sized for all tiles at once, since the upload indexes the array by absolute tile number.
        if (d.gpuTiles.size() < d.callTiles.size()) d.gpuTiles.resize(d.callTiles.size());
        framebufferRenderer->prepareTextures(&d.callTiles[firstTile], endTile - firstTile, &d.gpuTiles[firstTile],
                                             framebufferManager, ext.textures, w.id);
        if (ext.uploaders[2] != nullptr) {
            const BufferUpload tiles{d.gpuTiles.data(), firstTile, endTile, sizeof(GPUTile),
                                     RenderBufferFlag::STORAGE, {}, &w.drawBuffers[18]};
            ext.uploaders[2]->submit(context, {tiles});
            uploaders.push_back(ext.uploaders[2]);
        }
        ramProgress.firstUnpreparedTile = endTile;
    }
    RSPProcessPass* processPass = nullptr;
    // The first two uploaders and the RSP pass serve the whole frame, so they are waited on and
    // run only in its first batch.
    if (!ramProgress.setupUploadsDone) {
        for (int i = 0; i < 2; ++i) {
            if (ext.uploaders[i] != nullptr) uploaders.push_back(ext.uploaders[i]);
        }
        processPass = rspProcessPass.get();
        ramProgress.setupUploadsDone = true;
    }
    framebufferRenderer->uploadBuffers(context, w);
    framebufferRenderer->recordSetup(context, uploaders, processPass, nullptr, &w);

    // Without a texture cache the lookup stays empty.
    FramebufferManager::PaletteLookup palettes;
    if (ext.textures != nullptr) {
        glimra::TextureCache* cache = ext.textures;
        palettes = [cache](uint64_t hash) { return cache->tmemTextureFor(hash); };
    }
    size_t nextRecorded = 0;
    // Operations are recorded even for pairs that draw nothing. Start operations come before the
    // pair's draw and end operations after it, so later pairs can use what they produce.
    for (uint32_t i = start; i < end; ++i) {
        framebufferManager.recordOperations(context, w.targetPool, w.fbPairs[i].startFbOperations,
                                            renderTargetManager, library, palettes);
        // `recorded` is in pair order, so one cursor is enough to match its entries to the pairs.
        if (nextRecorded < recorded.size() && recorded[nextRecorded].pairIndex == i) {
            drawPairToRAM(w, recorded[nextRecorded].pairIndex, recorded[nextRecorded].size,
                          recorded[nextRecorded].color, recorded[nextRecorded].depth);
            ++nextRecorded;
        }
        framebufferManager.recordOperations(context, w.targetPool, w.fbPairs[i].endFbOperations,
                                            renderTargetManager, library, palettes);
    }

    list->end();
    // The uploaders must finish before execution, as the commands read their buffers, and the wait
    // after execution is what makes the read-back data ready to copy.
    framebufferRenderer->waitForUploaders();
    context->execute();
    context->wait();

    // Copies run in pair order, so where two images overlap the later pair's bytes win. Rows
    // between copyEnd and end stay in the transfer only.
    for (Recorded& r : recorded) {
        if (!r.size.colorRows.empty()) {
            r.size.color->copyReadbackToRAM(rdram.base, rdram.size, r.size.color->width, r.size.colorRows.start,
                                            r.size.colorRows.copyEnd);
        }
        if (r.size.depth != nullptr && !r.size.depthRows.empty()) {
            r.size.depth->copyReadbackToRAM(rdram.base, rdram.size, r.size.depth->width, r.size.depthRows.start,
                                            r.size.depthRows.copyEnd);
        }
    }
    // Guest memory now holds what the batch's read-backs copied; a framebuffer that another one of
    // them overlaps holds a mix, and counts as holding nothing.
    for (Framebuffer* fb : pendingReadbacks) {
        Framebuffer::ReadbackMemory& memory = fb->readbackMemory;
        for (const Framebuffer* other : pendingReadbacks) {
            // Zero rows makes the next readbackRows call treat the whole copy range as missing
            // from memory.
            if (other != fb && rangesOverlap(*other, *fb)) memory.rows = 0;
        }
        // Taken after all copies are done, so a later mismatch means that something else wrote to
        // those rows.
        memory.hash = hashGuestRows(rdram, *fb, memory.rows);
        memory.copyPending = false;
    }
    pendingReadbacks.clear();
    // The next batch starts where this one ended.
    ramProgress.firstPending = end;
}

}  // namespace dravix
