// The framebuffers' GPU transfers: guest rows to temporary targets and render targets back to
// guest memory, and the upload of framebuffers the CPU rewrote.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/core/framebuffer_manager.h"
#include "render/core/gpu_resources.h"
#include "render/core/render_target.h"
#include "render/shaders/shader_library.h"

namespace dravix {

// Moves pixels between guest memory and GPU textures, and builds the tile copies taken from render
// targets. Guest rows pass through a framebuffer's staging buffer into a temporary target; on the
// way back, a recorded read is later copied out of the transfer object into guest memory.
// uploadRAM turns CPU changes into operations that name a temporary target by id.
// prepareOperations has to see a list before recordOperations does, since it sizes the tile copies
// and makes their textures, while recording only looks them up and skips those that are absent or
// failed.
uint32_t Framebuffer::copyRAMToTarget(CommandListContext* context, TemporaryTarget& target, const uint8_t* source,
                                      uint64_t available, uint32_t rowCount, uint8_t fmt, bool noCompare,
                                      const glimra::ShaderLibrary* shaderLibrary) {
    const uint32_t bytes = rowCount * imageRowBytes(width);
    if (staging.size() < bytes) staging.resize(bytes, 0);
    // The minimum is taken in 64 bits, so a large available count is not truncated before it is
    // compared.
    const uint32_t present = uint32_t(std::min<uint64_t>(bytes, available));
    guestToPixelElements(source, staging.data(), present, siz);
    // Staging keeps its bytes between calls, so without this fill an earlier transfer would show
    // up in rows that memory cannot supply. With 1280 bytes wanted and 1000 available, the last
    // 280 are zeroed.
    if (present < bytes) std::fill(staging.begin() + present, staging.begin() + bytes, uint8_t(0));
    return transfer->write(context, target, width, rowCount, siz, fmt, staging.data(), noCompare, shaderLibrary);
}

// Uploads without comparing against earlier contents, as noCompare is passed as true. A null
// result means the write reported 0; the target has been acquired from the pool by then and is not
// handed back here.
TemporaryTarget* Framebuffer::uploadBytes(CommandListContext* context, TemporaryTargetPool& pool, uint32_t kind,
                                          uint8_t fmt, const uint8_t* source, uint64_t available, uint32_t rowCount,
                                          const glimra::ShaderLibrary* shaderLibrary) {
    TemporaryTarget& target =
        pool.acquire(context->device, kind == 2 ? 1 : 0, width, rowCount, shaderLibrary->highPrecisionColor != 0);
    if (copyRAMToTarget(context, target, source, available, rowCount, fmt, true, shaderLibrary) == 0) return nullptr;
    return &target;
}

// Uploads from a stored copy of guest memory instead of the live one. The entry must begin exactly
// at the address of rowStart; one that merely contains that address is not found. When the entry
// is shorter than rowCount rows, copyRAMToTarget fills the rest with zeros.
TemporaryTarget* Framebuffer::uploadRAMCopy(CommandListContext* context, const RamCopyStore& store,
                                            TemporaryTargetPool& pool, uint32_t kind, uint8_t fmt, uint32_t position,
                                            uint32_t rowStart, uint32_t rowCount,
                                            const glimra::ShaderLibrary* shaderLibrary) {
    const RamCopyStore::Entry* entry = store.find(position, addressStart + rowStart * imageRowBytes(width));
    if (entry == nullptr) return nullptr;
    return uploadBytes(context, pool, kind, fmt, store.data(*entry), entry->size, rowCount, shaderLibrary);
}

// Records the GPU half of a readback. copyReadbackToRAM does the CPU half and has to be given the
// same width and row range, because it derives sizes and the guest address from them again.
void Framebuffer::copyTargetToRAM(CommandListContext* context, RenderTarget* target, uint32_t readWidth,
                                  uint32_t rowStart, uint32_t rowEnd, uint8_t fmt, uint32_t ditherRandomSeed,
                                  const glimra::ShaderLibrary* shaderLibrary) {
    transfer->read(context, target, readWidth, rowStart, rowEnd, siz, fmt, dominantDitherMode(), ditherRandomSeed,
                   shaderLibrary);
}

// Fetches the rows into staging, then converts them into guest byte order at the framebuffer's
// address. Nothing is written when the first row starts at or past the end of memory.
void Framebuffer::copyReadbackToRAM(uint8_t* rdram, uint64_t rdramSize, uint32_t readWidth, uint32_t rowStart,
                                    uint32_t rowEnd) {
    const uint32_t rowBytes = imageRowBytes(readWidth);
    // Widened before adding, so that a high address plus a row offset cannot wrap around and pass
    // the size check below.
    const uint64_t start = uint64_t(addressStart) + uint64_t(rowStart) * rowBytes;
    const uint32_t bytes = (rowEnd - rowStart) * rowBytes;
    if (staging.size() < bytes) staging.resize(bytes, 0);
    transfer->copyReadback(rowStart, rowEnd, readWidth, siz, staging.data());
    if (start >= rdramSize) return;
    // Whole rows only: a row reaching past the image end is not written.
    uint32_t rows = rowEnd - rowStart;
    // The division drops a partial last row and is skipped when rowBytes is 0. With 640 bytes per
    // row and 1000 bytes left, one row is kept. A rowBytes of 0 makes kept 0 and ends the method.
    if (rowBytes > 0) rows = uint32_t(std::min<uint64_t>(rows, (rdramSize - start) / rowBytes));
    const uint32_t kept = rows * rowBytes;
    if (kept == 0) return;
    // The converter works on whole words in guest order, so it can write straight into memory only
    // when the destination begins on a word.
    if ((start & 3) == 0) {
        pixelElementsToGuest(staging.data(), rdram + start, kept, siz);
        return;
    }
    // A range that does not start on a word: byte by byte at guest address ^ 3.
    std::vector<uint8_t> guest(kept + 4, 0);
    // Converts into a buffer that does start on a word. Its four spare bytes cover the k ^ 3 reads
    // of a partial last word: with kept at 6, k = 4 reads index 7.
    pixelElementsToGuest(staging.data(), guest.data(), kept, siz);
    for (uint32_t k = 0; k < kept; ++k) {
        const uint8_t value = guest[k ^ 3];
        // Both indices are swapped separately because source and destination sit at different
        // offsets within their words. With start at 2, k = 0 reads guest[3] and writes rdram[1].
        rdram[(start + k) ^ 3] = value;
    }
}

// Uploads each listed framebuffer with comparison on, then either queues its changes for the
// render target or lists it for erasure. Only operations is cleared at the start; eraseList is
// appended to, and the erasing itself is left to the caller. Addresses without a framebuffer are
// skipped.
void FramebufferManager::uploadRAM(CommandListContext* context, std::span<const uint32_t> addresses,
                                   TemporaryTargetPool& pool, RdramBytes rdram, bool allowErase,
                                   std::vector<FramebufferOperation>& operations, std::vector<uint32_t>& eraseList,
                                   const glimra::ShaderLibrary* shaderLibrary) {
    operations.clear();
    for (uint32_t address : addresses) {
        Framebuffer* fb = find(address);
        if (fb == nullptr) continue;
        TemporaryTarget& target = pool.acquire(context->device, fb->fmt == 5 ? 1 : 0, fb->width, fb->height,
                                               shaderLibrary->highPrecisionColor != 0);
        // A framebuffer starting past the end of memory gets 0 available bytes, and the pointer
        // below is capped at the end to match, so its upload is all zeros.
        const uint64_t available = fb->addressStart < rdram.size ? rdram.size - fb->addressStart : 0;
        const uint32_t changed = fb->copyRAMToTarget(context, target, rdram.base + std::min<uint64_t>(fb->addressStart, rdram.size),
                                                     available, fb->height, fb->fmt, false, shaderLibrary);
        // Turns a pixel count into bytes for the pixel size: 100 changed pixels are 200 bytes at
        // siz 2, 400 at siz 3 and 50 at siz 0. The sum carries on across calls.
        fb->bytesChangedByCPU += (changed << fb->siz) >> 1;
        // The limit is a quarter of maxBytes, so 153600 bytes give 38400. Past it the framebuffer
        // is listed for erasure and no write is queued. With allowErase off, changes are queued
        // whatever their amount.
        if (allowErase && fb->bytesChangedByCPU >= (fb->maxBytes >> 2)) {
            eraseList.push_back(address);
        } else {
            // The operation holds only the target's id, so recordOperations must be given the same
            // pool while this target is still held in it.
            operations.push_back(FramebufferOperation::writeChanges(address, target.id));
        }
    }
}

namespace {

// Extents stay at 1 or more, so no texture is made with a zero side even when scaling rounds a
// small tile down to nothing.
uint32_t clampSize(long v) { return uint32_t(std::clamp<long>(v, 1, 16384)); }
uint32_t clampOffset(long v) { return uint32_t(std::clamp<long>(v, 0, 16384)); }

// Drops a tile copy's texture when it is too small, then makes what is missing.
void ensureTileCopyTexture(TileCopy& copy, glimra::RenderDevice* device, bool highPrecision, bool withFramebuffer) {
    if (copy.texture && uint64_t(copy.allocatedWidth) * copy.allocatedHeight < uint64_t(copy.width) * copy.height) {
        // The framebuffer refers to the texture, so it is released first and rebuilt below when
        // one is asked for.
        copy.framebuffer.reset();
        copy.texture.reset();
    }
    if (!copy.texture) {
        // Rounding to 32 makes sizes repeat: a width of 100 is allocated as 128. allocateTileCopy
        // compares these rounded sizes when it looks for a copy to reuse.
        copy.allocatedWidth = roundUpTo32(copy.width);
        copy.allocatedHeight = roundUpTo32(copy.height);
        // The raster shaders see the allocated size; the image itself may be padded for the slots.
        uint32_t imageWidth = copy.allocatedWidth, imageHeight = copy.allocatedHeight;
        const glimra::RenderDeviceCapabilities& caps = device->getCapabilities();
        if (padsSlotTextures(caps)) {
            imageWidth = slotTextureExtent(imageWidth, caps.maxTextureSize);
            imageHeight = slotTextureExtent(imageHeight, caps.maxTextureSize);
        }
        copy.texture = createTexture2D(device, imageWidth, imageHeight, colorFormatFor(highPrecision),
                                       glimra::RenderTextureFlag::RENDER_TARGET | glimra::RenderTextureFlag::STORAGE |
                                           glimra::RenderTextureFlag::UNORDERED_ACCESS);
        // Tells recordOperations that the texture is new and needs its first barrier and discard
        // before use.
        copy.textureCreated = 1;
    }
    // Checked apart from the texture, because a copy first made for compute output has no
    // framebuffer and may be drawn to later.
    if (withFramebuffer && !copy.framebuffer) {
        const glimra::RenderTexture* attachments[] = {copy.texture.get()};
        glimra::RenderFramebufferDesc desc;
        desc.colorAttachments = attachments;
        desc.colorAttachmentsCount = 1;
        copy.framebuffer = device->createFramebuffer(desc);
    }
}

// Push constants of the reinterpret shader, sent as raw bytes. Field order and sizes therefore
// have to match the shader's own declaration; recordOperations also fills the struct by position.
struct FbReinterpretCB {
    uint32_t resolution[2];
    float sampleScale;
    uint32_t srcSiz, srcFmt, dstSiz, dstFmt, tlutFormat, ditherPattern, ditherRandomSeed;
    uint32_t ditherOffset[2];
    uint32_t usesHDR;
};
// Thirteen fields of four bytes. This catches padding or an added field, but not two fields that
// trade places.
static_assert(sizeof(FbReinterpretCB) == 52);

}  // namespace

// Works out the size and sampling data of each tile copy, makes its texture, and enlarges the
// render targets behind it. Order in the list matters: a reinterpretation takes its size from its
// source copy, so the operation that creates the source must come earlier. Targets that were
// resized are appended to resized.
void FramebufferManager::prepareOperations(CommandListContext* context, const std::vector<FramebufferOperation>& ops,
                                           hlsl::float2 scale, RenderTargetManager& targets,
                                           std::vector<RenderTarget*>& resized, bool highPrecision) {
    for (const FramebufferOperation& op : ops) {
        if (op.type == FramebufferOperation::Type::CreateTileCopy) {
            TileCopy& copy = tileCopies_[op.id];
            Framebuffer* fb = find(op.address);
            if (fb == nullptr) {
                // The mark makes recordOperations skip this copy, and with it the
                // reinterpretations that would read from it.
                copy.failed = 1;
                continue;
            }
            const FramebufferTile& t = op.tile;
            long width, height;
            // Ids with the top bit set round both edges and subtract, while the others round the
            // size itself. For left 1, right 4 and a scale of 1.5, the first gives 6 - 2 = 4 and
            // the second rounds 4.5 to 5. allocateTileCopy hands out ids from the second group.
            if ((op.id >> 63) != 0) {
                width = lroundf(t.right * scale.x) - lroundf(t.left * scale.x);
                height = lroundf(t.bottom * scale.y) - lroundf(t.top * scale.y);
            } else {
                width = lroundf(float(t.right - t.left) * scale.x);
                height = lroundf(float(t.bottom - t.top) * scale.y);
            }
            copy.id = op.id;
            copy.sourceAddress = op.address;
            copy.width = clampSize(width);
            copy.height = clampSize(height);
            copy.left = clampOffset(lroundf(t.left * scale.x));
            copy.top = clampOffset(lroundf(t.top * scale.y));
            copy.sampleFlagX = 1;
            copy.sampleOffset[0] = copy.sampleOffset[1] = 0;
            // All bits set, so the mask removes nothing from a coordinate; only a reinterpretation
            // brings its own masks and offsets.
            copy.sampleMask[0] = copy.sampleMask[1] = -1;
            // The copy's place in the source travels with it: a reinterpretation inherits these
            // offsets and passes them to its shader.
            copy.ditherOffset[0] = copy.left;
            copy.ditherOffset[1] = copy.top;
            copy.ditherPattern = t.ditherIndex;
            copy.colorResized = copy.depthResized = copy.failed = 0;
            ensureTileCopyTexture(copy, context->device, highPrecision, true);
            const uint32_t neededWidth = clampSize(lroundf(fb->width * scale.x));
            const uint32_t neededHeight = clampSize(lroundf(fb->height * scale.y));
            for (uint32_t usage : {1u, 2u}) {
                // The colour target is handled for each copy, the depth target only when the
                // framebuffer has been used as depth.
                if (usage == 2 && !fb->usedAsDepth) break;
                RenderTarget* target = targets.get({fb->addressStart, fb->width, fb->siz, usage});
                if (target->resize(context, neededWidth, neededHeight)) {
                    // The scale is stored only when resize reports a change, and the target is
                    // then listed for the caller along with a flag on the copy.
                    target->resolutionScale = {scale.x, scale.y, 0.0f, 0.0f};
                    resized.push_back(target);
                    (usage == 1 ? copy.colorResized : copy.depthResized) = 1;
                }
            }
        } else if (op.type == FramebufferOperation::Type::ReinterpretTile) {
            TileCopy& src = tileCopies_[op.id];
            if (!src.texture) {
                src.failed = 1;
                continue;
            }
            uint32_t width = src.width, height = src.height;
            float sampleScale = 1.0f;
            // The bytes of a row stay the same, so the width changes with the pixel size. From siz
            // 1 to siz 2 a width of 64 becomes 32 with a sampleScale of 2; from siz 2 to siz 0 it
            // becomes 256 with 0.25.
            if (op.dstSiz > op.srcSiz) {
                width >>= (op.dstSiz - op.srcSiz);
                sampleScale = float(1u << (op.dstSiz - op.srcSiz));
            } else if (op.dstSiz < op.srcSiz) {
                width <<= (op.srcSiz - op.dstSiz);
                sampleScale = 1.0f / float(1u << (op.srcSiz - op.dstSiz));
            }
            TileCopy& dst = tileCopies_[op.dstTileCopyId];
            dst.id = op.dstTileCopyId;
            dst.sampleFlagX = op.sampleFlagX;
            for (int i = 0; i < 2; ++i) {
                dst.sampleOffset[i] = op.sampleOffset[i];
                dst.sampleMask[i] = op.sampleMask[i];
            }
            // The shift can take a narrow tile to 0, which the clamp raises to 1.
            dst.width = clampSize(long(width));
            dst.height = clampSize(long(height));
            dst.sampleScale = sampleScale;
            dst.ditherOffset[0] = src.ditherOffset[0];
            dst.ditherOffset[1] = src.ditherOffset[1];
            dst.ditherPattern = src.ditherPattern;
            src.failed = 0;
            // No framebuffer is needed, because this texture is written by a compute shader and
            // not drawn to.
            ensureTileCopyTexture(dst, context->device, highPrecision, false);
        }
    }
}

// Records in three stages. The loop applies pending writes and resolves sources at once but only
// collects tile copies and reinterpretations; the copies are then drawn in one batch, and the
// dispatches follow because they read those copies. The collected entries point into tileCopies_,
// so nothing may be added to or removed from that map before the end; the loop uses find for this
// reason.
void FramebufferManager::recordOperations(CommandListContext* context, TemporaryTargetPool& pool,
                                          const std::vector<FramebufferOperation>& operations,
                                          RenderTargetManager& targets, const glimra::ShaderLibrary* shaderLibrary,
                                          const PaletteLookup& palettes) {
    using namespace glimra;
    RenderCommandList* list = context->commandList.get();
    struct TileCopyDraw {
        TileCopy* copy;
        RenderTarget* source;
        float region[4];
    };
    struct ReinterpretDispatch {
        TileCopy* dst;
        FbReinterpretCB constants;
        ReinterpretTileDescriptorSet* set;
    };
    std::vector<TileCopyDraw> draws;
    std::vector<ReinterpretDispatch> dispatches;
    std::vector<RenderTextureBarrier> created;
    for (const FramebufferOperation& op : operations) {
        if (op.type == FramebufferOperation::Type::WriteChanges) {
            Framebuffer* fb = find(op.address);
            // A drawnUsage of 0 leaves no target to key the lookup with, so the change is dropped.
            if (fb == nullptr || fb->drawnUsage == 0) continue;
            TemporaryTarget* changes = pool.find(op.id);
            RenderTarget* target = targets.get({op.address, fb->width, fb->siz, fb->drawnUsage});
            if (changes == nullptr || target->isEmpty()) continue;
            target->writeChanges(context, *changes, fb->width, fb->height, 0, shaderLibrary);
        } else if (op.type == FramebufferOperation::Type::CreateTileCopy) {
            auto found = tileCopies_.find(op.id);
            Framebuffer* fb = find(op.address);
            if (found == tileCopies_.end() || found->second.failed || fb == nullptr) continue;
            TileCopy& copy = found->second;
            RenderTarget* target = targets.get({fb->addressStart, fb->width, fb->siz, 1});
            if (target->isEmpty()) continue;
            // The draws sample the resolved texture, so the resolve has to be recorded before
            // them.
            target->resolve(context, shaderLibrary);
            // The region is cut at the target's edge. A copy at left 100 with width 64 on a target
            // 150 wide gets a region of 50.
            const uint32_t right = std::min(target->width, copy.left + copy.width);
            const uint32_t bottom = std::min(target->height, copy.top + copy.height);
            if (copy.textureCreated) {
                created.push_back({copy.texture.get(), RenderTextureLayout::COLOR_WRITE});
                // Cleared once queued, so a texture that later operations use again is not
                // discarded with its contents.
                copy.textureCreated = 0;
            }
            // The set is kept on the target and filled only when it is made. Code that replaces
            // the resolved texture or its view therefore has to drop this set too.
            if (!target->tileCopySourceSet) {
                target->tileCopySourceSet = std::make_unique<TileCopyDescriptorSet>(context->device);
                target->tileCopySourceSet->get()->setTexture(target->tileCopySourceSet->gInput,
                                                             target->getResolvedTexture(),
                                                             RenderTextureLayout::SHADER_READ,
                                                             target->getResolvedView());
            }
            // The comparisons keep the unsigned subtraction from wrapping: a copy that starts past
            // the edge gets a region of 0, not a huge one.
            draws.push_back({&copy, target,
                             {float(copy.left), float(copy.top), float(right > copy.left ? right - copy.left : 0),
                              float(bottom > copy.top ? bottom - copy.top : 0)}});
        } else {
            auto src = tileCopies_.find(op.id);
            auto dst = tileCopies_.find(op.dstTileCopyId);
            // Both textures must exist already, since nothing is created for a reinterpretation at
            // this point.
            if (src == tileCopies_.end() || src->second.failed || !src->second.texture || dst == tileCopies_.end() ||
                !dst->second.texture) {
                continue;
            }
            TileCopy& d = dst->second;
            // The palette format is shifted by one so that 0 can mean no palette and tlutType 0
            // stays distinct. The seed adds the copy's id to the age counter, so copies recorded
            // at the same count differ.
            FbReinterpretCB constants{{d.width, d.height},
                                      d.sampleScale,
                                      op.srcSiz,
                                      op.srcFmt,
                                      op.dstSiz,
                                      op.dstFmt,
                                      op.tlutHash != 0 ? op.tlutType + 1 : 0,
                                      d.ditherPattern,
                                      uint32_t(ageCounter_) + uint32_t(op.dstTileCopyId),
                                      {d.ditherOffset[0], d.ditherOffset[1]},
                                      shaderLibrary->highPrecisionColor};
            if (d.textureCreated) {
                created.push_back({d.texture.get(), RenderTextureLayout::COLOR_WRITE});
                d.textureCreated = 0;
            }
            if (reinterpretSetCount_ >= reinterpretSets_.size()) {
                reinterpretSets_.push_back(std::make_unique<ReinterpretTileDescriptorSet>(context->device));
            }
            // Each dispatch takes a set of its own. Commands run after recording, so rewriting a
            // set that an earlier dispatch still refers to would change what that dispatch reads.
            ReinterpretTileDescriptorSet* set = reinterpretSets_[reinterpretSetCount_++].get();
            set->get()->setTexture(set->gInputColor, src->second.texture.get(), RenderTextureLayout::SHADER_READ);
            set->get()->setTexture(set->gOutput, d.texture.get(), RenderTextureLayout::GENERAL);
            // A palette the cache does not hold falls back to the dummy, never to what a reused set held.
            RenderTexture* palette = op.tlutHash != 0 && palettes ? palettes(op.tlutHash) : nullptr;
            if (palette == nullptr) {
                // Made on first use and kept. The ready flag is separate from the texture because
                // the layout change has to be recorded once for each new texture.
                if (!dummyPalette_) {
                    dummyPalette_ = createTexture1D(context->device, 4, RenderFormat::R8_UINT);
                    dummyPaletteReady_ = false;
                }
                if (!dummyPaletteReady_) {
                    const RenderTextureBarrier barrier{dummyPalette_.get(), RenderTextureLayout::SHADER_READ};
                    list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
                    dummyPaletteReady_ = true;
                }
                palette = dummyPalette_.get();
            }
            set->get()->setTexture(set->gInputTLUT, palette, RenderTextureLayout::SHADER_READ);
            dispatches.push_back({&d, constants, set});
        }
    }
    if (!created.empty()) {
        // New textures have undefined contents, so they are brought into a writable layout and
        // discarded before any draw or dispatch touches them.
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, created.data(), uint32_t(created.size()));
        for (const RenderTextureBarrier& b : created) list->discardTexture(b.texture);
    }
    if (!draws.empty()) {
        std::vector<RenderTextureBarrier> barriers;
        for (const TileCopyDraw& d : draws) {
            barriers.push_back({d.copy->texture.get(), RenderTextureLayout::COLOR_WRITE});
            // Several copies may share one source, in which case its barrier is simply listed
            // again.
            barriers.push_back({d.source->getResolvedTexture(), RenderTextureLayout::SHADER_READ});
        }
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
        list->setPipeline(shaderLibrary->pipeline(glimra::LibraryPipeline::TextureCopy));
        list->setGraphicsPipelineLayout(shaderLibrary->textureCopyLayout.get());
        const RenderTarget* boundSource = nullptr;
        for (const TileCopyDraw& d : draws) {
            list->setFramebuffer(d.copy->framebuffer.get());
            // Viewport and scissor match the clipped region, so the part of a copy that lies
            // beyond the source is left unwritten.
            const RenderViewport viewport{0.0f, 0.0f, d.region[2], d.region[3], 0.0f, 1.0f};
            const RenderRect scissor{0, 0, int32_t(lroundf(d.region[2])), int32_t(lroundf(d.region[3]))};
            list->setViewports(&viewport, 1);
            list->setScissors(&scissor, 1);
            // Neighbouring draws from the same target keep the bound set, which saves a rebind.
            if (d.source != boundSource) {
                list->setGraphicsDescriptorSet(d.source->tileCopySourceSet->get(), 0);
                boundSource = d.source;
            }
            // The copy shader takes the region as a scroll and a scale of normalised coordinates.
            const float w = float(std::max(d.source->width, 1u)), h = float(std::max(d.source->height, 1u));
            // For a source 640 wide and a region at 160 with width 320, the scroll is 0.25 and the
            // scale 0.5.
            const float constants[4] = {d.region[0] / w, d.region[1] / h, d.region[2] / w, d.region[3] / h};
            list->setGraphicsPushConstants(0, constants, 0, sizeof(constants));
            // Three vertices form one triangle that covers the viewport; no vertex buffer is bound
            // for it.
            list->drawInstanced(3, 1, 0, 0);
        }
        barriers.clear();
        for (const TileCopyDraw& d : draws) barriers.push_back({d.copy->texture.get(), RenderTextureLayout::SHADER_READ});
        // Readable from both stages, because the dispatches below may take these copies as input.
        list->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, barriers.data(),
                       uint32_t(barriers.size()));
    }
    if (!dispatches.empty()) {
        std::vector<RenderTextureBarrier> barriers;
        // Compute writes need the general layout, which is also the one the output was bound with
        // in its descriptor set.
        for (const ReinterpretDispatch& d : dispatches) barriers.push_back({d.dst->texture.get(), RenderTextureLayout::GENERAL});
        list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
        list->setPipeline(shaderLibrary->pipeline(glimra::LibraryPipeline::FbReinterpret));
        list->setComputePipelineLayout(shaderLibrary->fbReinterpretLayout.get());
        for (const ReinterpretDispatch& d : dispatches) {
            list->setComputeDescriptorSet(d.set->get(), 0);
            list->setComputePushConstants(0, &d.constants, 0, sizeof(d.constants));
            // Rounded up to groups of 8 by 8 texels, so a width of 33 takes 5 groups and the last
            // column is still covered.
            list->dispatch((d.dst->width + 7) / 8, (d.dst->height + 7) / 8, 1);
        }
        barriers.clear();
        for (const ReinterpretDispatch& d : dispatches) {
            barriers.push_back({d.dst->texture.get(), RenderTextureLayout::SHADER_READ});
        }
        // Ends the compute writes before later graphics or compute work samples the results.
        list->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, barriers.data(),
                       uint32_t(barriers.size()));
    }
}

}  // namespace dravix
