// The framebuffers' GPU transfers: guest rows to temporary targets and render targets back to
// guest memory, and the upload of framebuffers the CPU rewrote.
#include <algorithm>
#include <cstring>

#include "render/core/framebuffer_manager.h"
#include "render/core/render_target.h"
#include "render/shaders/shader_library.h"

namespace dravix {

uint32_t Framebuffer::copyRAMToTarget(CommandListContext* context, TemporaryTarget& target, const uint8_t* source,
                                      uint64_t available, uint32_t rowCount, uint8_t fmt, bool noCompare,
                                      const glimra::ShaderLibrary* shaderLibrary) {
    const uint32_t bytes = rowCount * imageRowBytes(width);
    if (staging.size() < bytes) staging.resize(bytes, 0);
    const uint32_t present = uint32_t(std::min<uint64_t>(bytes, available));
    guestToPixelElements(source, staging.data(), present, siz);
    if (present < bytes) std::fill(staging.begin() + present, staging.begin() + bytes, uint8_t(0));
    return transfer->write(context, target, width, rowCount, siz, fmt, staging.data(), noCompare, shaderLibrary);
}

TemporaryTarget* Framebuffer::uploadBytes(CommandListContext* context, TemporaryTargetPool& pool, uint32_t kind,
                                          uint8_t fmt, const uint8_t* source, uint64_t available, uint32_t rowCount,
                                          const glimra::ShaderLibrary* shaderLibrary) {
    TemporaryTarget& target =
        pool.acquire(context->device, kind == 2 ? 1 : 0, width, rowCount, shaderLibrary->highPrecisionColor != 0);
    if (copyRAMToTarget(context, target, source, available, rowCount, fmt, true, shaderLibrary) == 0) return nullptr;
    return &target;
}

TemporaryTarget* Framebuffer::uploadRAMCopy(CommandListContext* context, const RamCopyStore& store,
                                            TemporaryTargetPool& pool, uint32_t kind, uint8_t fmt, uint32_t position,
                                            uint32_t rowStart, uint32_t rowCount,
                                            const glimra::ShaderLibrary* shaderLibrary) {
    const RamCopyStore::Entry* entry = store.find(position, addressStart + rowStart * imageRowBytes(width));
    if (entry == nullptr) return nullptr;
    return uploadBytes(context, pool, kind, fmt, store.data(*entry), entry->size, rowCount, shaderLibrary);
}

void Framebuffer::copyTargetToRAM(CommandListContext* context, RenderTarget* target, uint32_t readWidth,
                                  uint32_t rowStart, uint32_t rowEnd, uint8_t fmt, uint32_t ditherRandomSeed,
                                  const glimra::ShaderLibrary* shaderLibrary) {
    transfer->read(context, target, readWidth, rowStart, rowEnd, siz, fmt, dominantDitherMode(), ditherRandomSeed,
                   shaderLibrary);
}

void Framebuffer::copyReadbackToRAM(uint8_t* rdram, uint64_t rdramSize, uint32_t readWidth, uint32_t rowStart,
                                    uint32_t rowEnd) {
    const uint32_t rowBytes = imageRowBytes(readWidth);
    const uint64_t start = uint64_t(addressStart) + uint64_t(rowStart) * rowBytes;
    const uint32_t bytes = (rowEnd - rowStart) * rowBytes;
    if (staging.size() < bytes) staging.resize(bytes, 0);
    transfer->copyReadback(rowStart, rowEnd, readWidth, siz, staging.data());
    if (start >= rdramSize) return;
    // Whole rows only: a row reaching past the image end is not written.
    uint32_t rows = rowEnd - rowStart;
    if (rowBytes > 0) rows = uint32_t(std::min<uint64_t>(rows, (rdramSize - start) / rowBytes));
    const uint32_t kept = rows * rowBytes;
    if (kept == 0) return;
    if ((start & 3) == 0) {
        pixelElementsToGuest(staging.data(), rdram + start, kept, siz);
        return;
    }
    // A range that does not start on a word: byte by byte at guest address ^ 3.
    std::vector<uint8_t> guest(kept + 4, 0);
    pixelElementsToGuest(staging.data(), guest.data(), kept, siz);
    for (uint32_t k = 0; k < kept; ++k) {
        const uint8_t value = guest[k ^ 3];
        rdram[(start + k) ^ 3] = value;
    }
}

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
        const uint64_t available = fb->addressStart < rdram.size ? rdram.size - fb->addressStart : 0;
        const uint32_t changed = fb->copyRAMToTarget(context, target, rdram.base + std::min<uint64_t>(fb->addressStart, rdram.size),
                                                     available, fb->height, fb->fmt, false, shaderLibrary);
        fb->bytesChangedByCPU += (changed << fb->siz) >> 1;
        if (allowErase && fb->bytesChangedByCPU >= (fb->maxBytes >> 2)) {
            eraseList.push_back(address);
        } else {
            operations.push_back(FramebufferOperation::writeChanges(address, target.id));
        }
    }
}

void FramebufferManager::recordOperations(CommandListContext* context, TemporaryTargetPool& pool,
                                          const std::vector<FramebufferOperation>& operations,
                                          RenderTargetManager& targets, const glimra::ShaderLibrary* shaderLibrary) {
    for (const FramebufferOperation& op : operations) {
        if (op.type != FramebufferOperation::Type::WriteChanges) continue;
        Framebuffer* fb = find(op.address);
        if (fb == nullptr || fb->drawnUsage == 0) continue;
        TemporaryTarget* changes = pool.find(op.id);
        RenderTarget* target = targets.get({op.address, fb->width, fb->siz, fb->drawnUsage});
        if (changes == nullptr || target->isEmpty()) continue;
        target->writeChanges(context, *changes, fb->width, fb->height, 0, shaderLibrary);
    }
}

}  // namespace dravix
