// Rendering the frame's framebuffer pairs at native size into guest memory at the full sync, so
// that what the game reads back (textures sampled from earlier pairs, pixels read by the CPU) is
// what the console would have drawn.
#include <algorithm>
#include <vector>

#include "render/core/screen_mapping.h"
#include "render/dlist/state.h"
#include "render/shaders/shader_library.h"
#include "render/textures/texture_cache.h"

namespace dravix {

using namespace glimra;

bool State::renderToRAMActive() const {
    if (!framebufferRenderer || ext.framebufferContext == nullptr) return false;
    const uint8_t mode = extended.renderToRAM != 0xFF ? (extended.renderToRAM & 1) : rendererFlags().renderToRAM;
    return mode != 0;
}

bool State::pairRenderSize(Workload& w, uint32_t pairIndex, PairRenderSize& out) {
    out = PairRenderSize{};
    FramebufferPair& p = w.fbPairs[pairIndex];
    if (p.drawRect.isEmpty()) return false;
    out.colorHeight = uint32_t(std::max(0, p.drawRect.bottom(true)));
    out.colorWidth = p.colorWidth;
    if (out.colorHeight <= 1) {
        out.colorWidth = std::min<uint32_t>(out.colorWidth, uint32_t(std::max(0, p.drawRect.right(true))));
    }
    out.color = &framebufferManager.get(p.colorAddress, p.colorSiz, p.colorWidth, out.colorHeight);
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

void State::resizeTargetsToRAM(const std::vector<std::pair<RenderTarget*, RenderTarget*>>& couples) {
    CommandListContext* context = ext.framebufferContext;
    for (const auto& [color, depth] : couples) {
        for (RenderTarget* target : {color, depth}) {
            if (target == nullptr || target == spareDepthTarget.get()) continue;
            Framebuffer* fb = framebufferManager.find(target->address);
            if (fb == nullptr) continue;
            if (target->resize(context, fb->width, std::max(fb->height, 1u))) {
                framebufferStorage->removeTarget(target);
                fb->uploadedRows = 0;
            }
        }
    }
}

namespace {

RenderTargetKey colorKeyOf(const Framebuffer& fb) { return {fb.addressStart, fb.width, fb.siz, 1}; }
RenderTargetKey depthKeyOf(const Framebuffer& fb) { return {fb.addressStart, fb.width, fb.siz, 2}; }

}  // namespace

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
        if (size.depth == nullptr) {
            if (!spareDepthTarget) {
                spareDepthTarget = std::make_unique<RenderTarget>(0, 2, renderTargetManager.multisampling,
                                                                  renderTargetManager.highPrecision);
            }
            if (spareDepthTarget->width < size.color->width || spareDepthTarget->height < size.color->height) {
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
    resizeTargetsToRAM(couples);
    // No texture the recorded commands sample is deleted before the full sync ends.
    if (ext.textures != nullptr) ext.textures->incrementLockCounter();

    framebufferManager.targetPool.releaseAll();
    framebufferManager.resetReinterpretSets();
    list->begin();
    framebufferRenderer->beginFrame(context, 0, w.ditherNoiseStrength, renderTargetManager.multisampling);
    ramProgress.drawnPairs = 0;
    for (uint32_t i = 0; i < w.fbPairCount; ++i) {
        if (!rendererFlags().framebufferTextures) w.fbPairs[i].syncNeeded = i != 0;
        if (w.fbPairs[i].syncNeeded && i > ramProgress.firstPending) {
            renderPairsToRAM(w, i);
            // A new batch: its pairs are numbered from 0 again.
            framebufferManager.targetPool.releaseAll();
            framebufferManager.resetReinterpretSets();
            list->begin();
            framebufferRenderer->beginFrame(context, 0, w.ditherNoiseStrength, renderTargetManager.multisampling);
            ramProgress.drawnPairs = 0;
        }
        replayTileLoads(w, i, ramProgress.loadCursor, ramProgress.tileCursor);
    }
    renderPairsToRAM(w, w.fbPairCount);
}

void State::drawPairToRAM(Workload& w, uint32_t pairIndex, PairRenderSize& size, RenderTarget* color,
                          RenderTarget* depth) {
    CommandListContext* context = ext.framebufferContext;
    const ShaderLibrary* library = ext.shaderLibrary;
    FramebufferPair& pair = w.fbPairs[pairIndex];
    // Brings a framebuffer's target up to what guest memory holds before the pair draws.
    auto prepare = [&](Framebuffer& fb, RenderTarget* target, uint32_t usage, bool needsSync) {
        bool copied = false;
        if (needsSync) {
            fb.clearModifiedRect();
        } else if (fb.modifiedByOther(usage)) {
            RenderTarget* other = renderTargetManager.get({fb.addressStart, fb.width, fb.siz, fb.drawnUsage});
            if (!other->isEmpty()) {
                const FixedRect& m = fb.modifiedRect;
                const uint32_t left = uint32_t(std::max(0, m.left(false)));
                const uint32_t top = uint32_t(std::max(0, m.top(false)));
                const uint32_t right = std::min<uint32_t>(uint32_t(std::max(0, m.right(true))), target->width);
                const uint32_t bottom = std::min<uint32_t>(uint32_t(std::max(0, m.bottom(true))), target->height);
                if (right > left && bottom > top) {
                    target->copyFromTarget(context, other, left, top, right - left, bottom - top, library);
                }
                fb.clearModifiedRect();
                copied = true;
            }
        }
        if ((fb.uploadedRows == 0 && !copied) || needsSync) {
            if (usage == 1) {
                target->clearColor(context);
            } else {
                target->clearDepth(context);
            }
            fb.uploadedRows = 0;
        }
        bool wrote = false;
        if (fb.uploadedRows < fb.height) {
            const uint32_t rowBytes = fb.imageRowBytes(fb.width);
            const uint32_t address = fb.addressStart + fb.uploadedRows * rowBytes;
            const uint32_t rows = fb.height - fb.uploadedRows;
            if (address < rdram.size) {
                const uint32_t bytes = uint32_t(std::min<uint64_t>(uint64_t(rows) * rowBytes, rdram.size - address));
                w.ramCopies.store(pairIndex, address, rdram.base + address, bytes);
                TemporaryTarget* changes =
                    fb.uploadRAMCopy(context, w.ramCopies, framebufferManager.targetPool, usage,
                                     usage == 1 ? fb.fmt : 5, pairIndex, fb.uploadedRows, rows, library);
                if (changes != nullptr) {
                    target->writeChanges(context, *changes, fb.width, rows, fb.uploadedRows, library);
                    wrote = true;
                }
            }
            fb.uploadedRows = fb.height;
        }
        return wrote;
    };
    prepare(*size.color, color, 1, pair.colorNeedsSync != 0);
    bool depthWritten = false;
    if (size.depth != nullptr) {
        depthWritten = prepare(*size.depth, depth, 2, pair.depthNeedsSync != 0);
    } else if (depth == spareDepthTarget.get() && spareDepthNeedsClear) {
        depth->clearDepth(context);
        spareDepthNeedsClear = false;
    }

    framebufferRenderer->drawFramebufferPair(context, ramProgress.drawnPairs++);
    framebufferManager.nextAge();
    auto merge = [](FixedRect& into, const FixedRect& add) {
        into = FixedRect(std::min(into.ulx, add.ulx), std::min(into.uly, add.uly), std::max(into.lrx, add.lrx),
                         std::max(into.lry, add.lry));
    };
    merge(size.color->modifiedRect, pair.drawRect);
    size.color->drawnUsage = 1;
    if (size.depth != nullptr && (depthWritten || pair.depthUpdate)) {
        merge(size.depth->modifiedRect, pair.depthRect);
        size.depth->drawnUsage = 2;
    }
    size.color->copyTargetToRAM(context, color, size.color->width, 0, std::min(size.color->height, color->height),
                                pair.colorFmt, 0, library);
    if (size.depth != nullptr) {
        size.depth->copyTargetToRAM(context, depth, size.depth->width, 0, std::min(size.depth->height, depth->height),
                                    5, 0, library);
    }
}

void State::renderPairsToRAM(Workload& w, uint32_t end) {
    CommandListContext* context = ext.framebufferContext;
    RenderCommandList* list = context->commandList.get();
    const ShaderLibrary* library = ext.shaderLibrary;
    const uint32_t start = ramProgress.firstPending;

    struct Recorded {
        uint32_t pairIndex;
        PairRenderSize size;
        RenderTarget* color;
        RenderTarget* depth;
    };
    std::vector<RenderTarget*> resized;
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
        if (depth->isEmpty() && size.depth != nullptr) {
            depth->resize(context, size.depth->width, std::max(size.depth->height, 1u));
        }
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

    if (ext.textures != nullptr) ext.textures->waitForUploadQueue();
    framebufferRenderer->startWorkload(ext.textures);
    std::vector<BufferUploader*> uploaders;
    DrawData& d = w.drawData;
    const uint32_t firstTile = ramProgress.firstUnpreparedTile;
    const uint32_t endTile = std::min<uint32_t>(ramProgress.tileCursor, uint32_t(d.callTiles.size()));
    if (firstTile < endTile) {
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
    if (!ramProgress.setupUploadsDone) {
        for (int i = 0; i < 2; ++i) {
            if (ext.uploaders[i] != nullptr) uploaders.push_back(ext.uploaders[i]);
        }
        processPass = rspProcessPass.get();
        ramProgress.setupUploadsDone = true;
    }
    framebufferRenderer->uploadBuffers(context, w);
    framebufferRenderer->recordSetup(context, uploaders, processPass, nullptr, &w);

    FramebufferManager::PaletteLookup palettes;
    if (ext.textures != nullptr) {
        glimra::TextureCache* cache = ext.textures;
        palettes = [cache](uint64_t hash) { return cache->tmemTextureFor(hash); };
    }
    size_t nextRecorded = 0;
    for (uint32_t i = start; i < end; ++i) {
        framebufferManager.recordOperations(context, w.targetPool, w.fbPairs[i].startFbOperations,
                                            renderTargetManager, library, palettes);
        if (nextRecorded < recorded.size() && recorded[nextRecorded].pairIndex == i) {
            drawPairToRAM(w, recorded[nextRecorded].pairIndex, recorded[nextRecorded].size,
                          recorded[nextRecorded].color, recorded[nextRecorded].depth);
            ++nextRecorded;
        }
        framebufferManager.recordOperations(context, w.targetPool, w.fbPairs[i].endFbOperations,
                                            renderTargetManager, library, palettes);
    }

    list->end();
    framebufferRenderer->waitForUploaders();
    context->execute();
    context->wait();

    for (Recorded& r : recorded) {
        Framebuffer& color = *r.size.color;
        color.copyReadbackToRAM(rdram.base, rdram.size, color.width, 0,
                                std::min({color.height, r.size.colorHeight, r.color->height}));
        if (r.size.depth != nullptr) {
            Framebuffer& depth = *r.size.depth;
            depth.copyReadbackToRAM(rdram.base, rdram.size, depth.width, 0,
                                    std::min({depth.height, r.size.depthHeight, r.depth->height}));
        }
    }
    ramProgress.firstPending = end;
}

}  // namespace dravix
