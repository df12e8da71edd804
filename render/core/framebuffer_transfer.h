// Moving framebuffer pixels between guest memory and GPU images. Uploads decode rows of guest
// pixels into a pooled temporary target (optionally marking only the pixels that differ from the
// previous upload of the frame); read-backs encode a render target into guest pixels in a
// read-back buffer that the CPU later copies into guest memory.
//
// The transfer shaders read and write pixel values as little-endian elements of the pixel's width
// (R8, R16 or R32 views), so the host converts guest-ordered bytes to and from that layout.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "render/core/command_list_context.h"
#include "render/rhi/render_interface.h"
#include "render/shaders/core_descriptor_sets.h"

namespace glimra {
class ShaderLibrary;
}

namespace dravix {

class RenderTarget;

struct TemporaryTarget {
    uint64_t id = 0;
    uint32_t kind = 0;  // 0 colour, 1 depth
    uint32_t width = 0;
    uint32_t height = 0;
    std::unique_ptr<glimra::RenderTexture> texture;
    std::unique_ptr<glimra::RenderTexture> changeMask;
    std::unique_ptr<glimra::TemporaryTargetDescriptorSet> descriptorSet;
    std::unique_ptr<glimra::TemporaryTargetImageSet> imageSet;
    uint8_t inUse = 0;
};

class TemporaryTargetPool {
public:
    TemporaryTarget& acquire(glimra::RenderDevice* device, uint32_t kind, uint32_t width, uint32_t height,
                             bool usesHDR);
    TemporaryTarget* find(uint64_t id);
    void release(uint64_t id);
    void releaseAll();
    size_t size() const { return targets_.size(); }

private:
    uint64_t nextId_ = 1;
    std::map<uint64_t, TemporaryTarget> targets_;
};

uint32_t roundUpTo32(uint32_t n);

// Guest pixel bytes (the image's native words, a byte at address ^ 3) to and from the element
// layout of the transfer shaders. `size` bytes from guest offset 0 of `guest`; whole words go word
// by word, the last 1 to 3 bytes one by one.
void guestToPixelElements(const uint8_t* guest, uint8_t* elements, uint32_t size, uint8_t siz);
void pixelElementsToGuest(const uint8_t* elements, uint8_t* guest, uint32_t size, uint8_t siz);

class FramebufferTransfer {
public:
    FramebufferTransfer() = default;
    FramebufferTransfer(const FramebufferTransfer&) = delete;
    FramebufferTransfer& operator=(const FramebufferTransfer&) = delete;
    ~FramebufferTransfer();

    // Writes rowCount rows of `elements` (pixel elements) into the top of `target`. Returns the
    // pixels written, or when comparing with this frame's previous upload, the pixels that differ
    // (a compared upload submits the context's list and waits for the count).
    uint32_t write(CommandListContext* context, TemporaryTarget& target, uint32_t width, uint32_t rowCount,
                   uint8_t siz, uint8_t fmt, const uint8_t* elements, bool noCompare,
                   const glimra::ShaderLibrary* shaderLibrary);
    // Records the encoding of rows [rowStart, rowEnd) of `target` into the next read-back buffer.
    // The encoded rows stay in the slot, which remembers them: see `encodedRows`.
    void read(CommandListContext* context, RenderTarget* target, uint32_t width, uint32_t rowStart, uint32_t rowEnd,
              uint8_t siz, uint8_t fmt, uint32_t ditherPattern, uint32_t ditherRandomSeed,
              const glimra::ShaderLibrary* shaderLibrary);
    // Copies the rows of the next recorded read-back (pixel elements) to `destination`.
    void copyReadback(uint32_t rowStart, uint32_t rowEnd, uint32_t width, uint8_t siz, uint8_t* destination);
    void reset();

    // Rows from the top that the slot the next read-back of `target` writes into already holds as
    // that read-back (with these settings, up to rowEnd) would encode them, provided the target
    // has not changed there since: the slot, target, texture and settings of the last read-back
    // are the same and no upload has gone through this transfer since. 0 when any of that differs
    // or the slot would have to grow. A read-back may then leave out those of the rows the target
    // did not change; one that starts at the top, or within the rows held, extends them.
    uint32_t encodedRows(const RenderTarget* target, uint32_t width, uint32_t rowEnd, uint8_t siz, uint8_t fmt,
                         uint32_t ditherPattern, uint32_t ditherRandomSeed) const;
    // The target changed from row `row` on outside a read-back: the slot holds fewer rows of it.
    void limitEncodedRows(uint32_t row);

    uint32_t slotIndex() const { return slotIndex_; }
    uint32_t readbackCount() const { return readbackCount_; }

    struct TransferSlot {
        std::unique_ptr<glimra::RenderBuffer> buffer;
        std::unique_ptr<glimra::RenderBuffer> upload;
        std::unique_ptr<glimra::RenderBufferFormattedView> uploadView, compareView, readView;
        std::unique_ptr<glimra::FramebufferWriteImageSet> imageSet;
        uint32_t capacity = 0;
        uint8_t uploadSiz = 0xFF, compareSiz = 0xFF, readSiz = 0xFF;
    };
    struct Readback {
        std::unique_ptr<glimra::FramebufferReadDescriptorSet> set;
        std::unique_ptr<glimra::RenderBuffer> buffer;
        uint32_t capacity = 0;
    };

private:
    std::unique_ptr<glimra::RenderBuffer> counterBuffer_;
    std::unique_ptr<glimra::RenderBuffer> counterReadback_;
    std::unique_ptr<glimra::FramebufferWriteDescriptorSet> counterSet_;
    std::vector<std::unique_ptr<TransferSlot>> slots_;
    std::vector<Readback> readbacks_;
    uint32_t slotIndex_ = 0;
    uint32_t readbackCount_ = 0;
    uint32_t readbackCursor_ = 0;
    // What the last read-back left in its slot: rows [0, rows) of `target` encoded as below.
    struct Encoded {
        const TransferSlot* slot = nullptr;
        const RenderTarget* target = nullptr;
        const glimra::RenderTexture* texture = nullptr;
        uint32_t width = 0, rows = 0, ditherPattern = 0, ditherRandomSeed = 0;
        uint8_t siz = 0, fmt = 0;
    };
    Encoded encoded_;
    const TransferSlot* readSlot() const;
};

// The element format of a pixel size's buffer views.
glimra::RenderFormat pixelElementFormat(uint8_t siz);

}  // namespace dravix
