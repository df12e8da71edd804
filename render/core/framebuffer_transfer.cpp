/*
 * Moves pixels between guest memory layout and render targets in both directions. An upload takes
 * converted elements through a slot's buffer into a temporary target's texture by compute, and can
 * compare them with the previous slot to count changed pixels. A read-back encodes a resolved
 * target into the current slot, then copies the rows to a host-readable buffer that copyReadback
 * drains once the GPU has finished. Both directions share the slot list, where slotIndex_ stands
 * one past the current slot. reset closes a round of transfers and carries the latest slot over as
 * the base for the next comparison.
 */
#include "render/core/framebuffer_transfer.h"

#include <algorithm>
#include <cstring>

#include "render/core/gpu_resources.h"
#include "render/core/render_target.h"
#include "render/shaders/shader_library.h"

namespace dravix {

using namespace glimra;

// Zero also gives 32, so a target made from an empty size still has a valid texture. Examples: 1
// and 32 give 32, 33 gives (32 & ~31) + 32 = 64.
uint32_t roundUpTo32(uint32_t n) { return n == 0 ? 32 : ((n - 1) & ~31u) + 32; }

namespace {

// The shift comes before the halving so that siz 0 works out at half a byte per pixel. A width of
// 320 takes 160 bytes at siz 0, 320 at siz 1, 640 at siz 2 and 1280 at siz 3.
uint32_t rowBytesOf(uint32_t width, uint8_t siz) { return (width << siz) >> 1; }

// One native word of the image to the elements of its pixels, and back (an involution).
uint32_t convertWord(uint32_t word, uint8_t siz) {
    // Guest word AABBCCDD holds the 16-bit pixels AABB and CCDD; swapping the halves gives
    // CCDDAABB, whose low half, the first element on a little-endian host, is AABB. Byte-sized
    // elements need all four bytes reversed, and a 32-bit pixel already is the word.
    switch (siz) {
        case 2: return (word >> 16) | (word << 16);
        case 3: return word;
        default: return __builtin_bswap32(word);
    }
}

// Where guest byte k of a partial last word lands among the elements of that word.
uint32_t tailElementByte(uint32_t k, uint8_t siz) {
    switch (siz) {
        case 2: return k ^ 1;  // halfword order kept, bytes within a pixel little-endian
        case 3: return k ^ 3;
        default: return k;
    }
}

// Push constants shared by the upload and read-back shaders, so field order and size are part of
// the contract with them. Uploads start at row 0 and pass zero for the dither fields; read-backs
// put their first row in offset[1].
struct FbCommonCB {
    uint32_t offset[2];
    uint32_t resolution[2];
    uint32_t fmt;
    uint32_t siz;
    uint32_t ditherPattern;
    uint32_t ditherRandomSeed;
    uint32_t usesHDR;
};
static_assert(sizeof(FbCommonCB) == 36);

constexpr RenderTextureFlags kStorage = RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS;
// FORMATTED is needed because a slot is reached through typed views, and one buffer may get views
// of different element sizes as siz changes between transfers.
constexpr RenderBufferFlags kSlotFlags =
    RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED | RenderBufferFlag::UNORDERED_ACCESS;

}  // namespace

// Sizes 0 and 1 share the byte format, so at siz 0 one element carries two pixels.
RenderFormat pixelElementFormat(uint8_t siz) {
    switch (siz) {
        case 2: return RenderFormat::R16_UINT;
        case 3: return RenderFormat::R32_UINT;
        default: return RenderFormat::R8_UINT;
    }
}

namespace {

// Whole words convert as words (the conversion is its own inverse); the last 1 to 3 bytes go one
// by one between guest byte k of the word (host byte k ^ 3) and its element byte.
void convertPixelBytes(const uint8_t* from, uint8_t* to, uint32_t size, uint8_t siz, bool toGuest) {
    // For 6 bytes at siz 2, one word is converted whole, then k = 0 and 1 pair guest bytes 7 and 6
    // with element bytes 5 and 4. The guest side is thus touched up to the end of its last word,
    // beyond `size`, so that whole word must be accessible.
    const uint32_t whole = size & ~3u;
    for (uint32_t i = 0; i < whole; i += 4) {
        uint32_t word;
        // Copied through memcpy because neither pointer has to be aligned to four bytes.
        memcpy(&word, from + i, 4);
        word = convertWord(word, siz);
        memcpy(to + i, &word, 4);
    }
    for (uint32_t k = 0; k < size - whole; ++k) {
        const uint32_t guestByte = whole + (k ^ 3);
        const uint32_t elementByte = whole + tailElementByte(k, siz);
        if (toGuest) {
            to[guestByte] = from[elementByte];
        } else {
            to[elementByte] = from[guestByte];
        }
    }
}

}  // namespace

void guestToPixelElements(const uint8_t* guest, uint8_t* elements, uint32_t size, uint8_t siz) {
    convertPixelBytes(guest, elements, size, siz, false);
}

void pixelElementsToGuest(const uint8_t* elements, uint8_t* guest, uint32_t size, uint8_t siz) {
    convertPixelBytes(elements, guest, size, siz, true);
}

TemporaryTarget& TemporaryTargetPool::acquire(RenderDevice* device, uint32_t kind, uint32_t width, uint32_t height,
                                              bool usesHDR) {
    const uint32_t w = roundUpTo32(width);
    const uint32_t h = roundUpTo32(height);
    // Sizes are compared after rounding, so a free 320x256 target serves a request for 310x250.
    // The caller may therefore get a texture larger than it asked for and must keep track of the
    // area it uses.
    for (auto& [id, target] : targets_) {
        if (!target.inUse && target.kind == kind && target.width == w && target.height == h) {
            target.inUse = 1;
            return target;
        }
    }
    const uint64_t id = nextId_++;
    TemporaryTarget& target = targets_[id];
    target.id = id;
    target.kind = kind;
    target.width = w;
    target.height = h;
    target.texture =
        createTexture2D(device, w, h, kind == 1 ? RenderFormat::R32_FLOAT : colorFormatFor(usesHDR), kStorage);
    target.changeMask = createTexture2D(device, w, h, RenderFormat::R8_UINT, kStorage);
    target.descriptorSet = std::make_unique<TemporaryTargetDescriptorSet>(device);
    RenderDescriptorSet* set = target.descriptorSet->get();
    // The one texture is bound under both the colour and the depth name, so shaders of either kind
    // find it where they look. The layouts given here are promises: the texture must be in
    // SHADER_READ when this set is used and in GENERAL when the image set below is, which write
    // ensures with its barriers.
    set->setTexture(target.descriptorSet->gColor, target.texture.get(), RenderTextureLayout::SHADER_READ);
    set->setTexture(target.descriptorSet->gDepth, target.texture.get(), RenderTextureLayout::SHADER_READ);
    set->setTexture(target.descriptorSet->gBoolean, target.changeMask.get(), RenderTextureLayout::SHADER_READ);
    target.imageSet = std::make_unique<TemporaryTargetImageSet>(device);
    RenderDescriptorSet* image = target.imageSet->get();
    image->setTexture(target.imageSet->gOutputChangeColor, target.texture.get(), RenderTextureLayout::GENERAL);
    image->setTexture(target.imageSet->gOutputChangeDepth, target.texture.get(), RenderTextureLayout::GENERAL);
    image->setTexture(target.imageSet->gOutputChangeBoolean, target.changeMask.get(), RenderTextureLayout::GENERAL);
    target.inUse = 1;
    return target;
}

TemporaryTarget* TemporaryTargetPool::find(uint64_t id) {
    auto found = targets_.find(id);
    return found == targets_.end() ? nullptr : &found->second;
}

// The textures stay allocated for a later acquire; an unknown id is ignored.
void TemporaryTargetPool::release(uint64_t id) {
    if (TemporaryTarget* target = find(id)) target->inUse = 0;
}

void TemporaryTargetPool::releaseAll() {
    for (auto& entry : targets_) entry.second.inUse = 0;
}

FramebufferTransfer::~FramebufferTransfer() = default;

// Expects rowCount * rowBytesOf(width, siz) bytes already in element order, and a list that is
// recording. Returns the number of changed pixels when comparing, otherwise the full pixel count.
// A comparison submits the list and waits for it, so state the caller had bound must be bound
// again afterwards.
uint32_t FramebufferTransfer::write(CommandListContext* context, TemporaryTarget& target, uint32_t width,
                                    uint32_t rowCount, uint8_t siz, uint8_t fmt, const uint8_t* elements,
                                    bool noCompare, const ShaderLibrary* shaderLibrary) {
    RenderDevice* device = context->device;
    RenderCommandList* list = context->commandList.get();
    if (!counterBuffer_) {
        counterBuffer_ = createBuffer(device, 4, RenderHeapType::DEFAULT,
                                    RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
        counterReadback_ = createBuffer(device, 4, RenderHeapType::READBACK, RenderBufferFlag::NONE);
        counterSet_ = std::make_unique<FramebufferWriteDescriptorSet>(device);
        counterSet_->get()->setBuffer(counterSet_->gOutputCount, counterBuffer_.get(), 4);
    }
    // A comparison needs an earlier slot as its base. The very first transfer has none, so it is
    // written in full whatever the caller asked for.
    const bool compare = !noCompare && slotIndex_ > 0;
    const uint32_t bytes = rowCount * rowBytesOf(width, siz);
    // The upload's slot becomes the one read-backs write into; it holds guest rows, not encoded ones.
    encoded_ = Encoded{};
    if (slotIndex_ >= slots_.size()) slots_.push_back(std::make_unique<TransferSlot>());
    TransferSlot& slot = *slots_[slotIndex_];
    TransferSlot* previous = compare ? slots_[slotIndex_ - 1].get() : nullptr;
    ++slotIndex_;

    // Views and the descriptor set refer to the buffer, so they are dropped before it is replaced.
    if (slot.capacity < bytes) {
        slot.uploadView.reset();
        slot.compareView.reset();
        slot.readView.reset();
        slot.imageSet.reset();
        slot.upload.reset();
        slot.buffer = createBuffer(device, bytes, RenderHeapType::DEFAULT, kSlotFlags);
        slot.capacity = bytes;
    }
    // Checked apart from the capacity, because a slot that read has enlarged has a big enough
    // buffer but no upload heap.
    if (!slot.upload) slot.upload = createBuffer(device, slot.capacity, RenderHeapType::UPLOAD, RenderBufferFlag::NONE);
    if (!slot.uploadView || slot.uploadSiz != siz) {
        slot.uploadView = slot.buffer->createBufferFormattedView(pixelElementFormat(siz));
        slot.uploadSiz = siz;
    }
    if (!slot.imageSet) slot.imageSet = std::make_unique<FramebufferWriteImageSet>(device);
    RenderDescriptorSet* set = slot.imageSet->get();
    set->setBuffer(slot.imageSet->gNewInput, slot.buffer.get(), slot.capacity, nullptr, slot.uploadView.get());
    set->setBuffer(slot.imageSet->gOutputCount, counterBuffer_.get(), 4);
    if (compare) {
        const RenderBufferFormattedView* base;
        // The previous slot's upload view serves if its element size matches. Otherwise a separate
        // compare view is made, leaving the upload view alone because that slot's own descriptor
        // set still refers to it.
        if (previous->uploadView && previous->uploadSiz == siz) {
            base = previous->uploadView.get();
        } else {
            if (!previous->compareView || previous->compareSiz != siz) {
                previous->compareView = previous->buffer->createBufferFormattedView(pixelElementFormat(siz));
                previous->compareSiz = siz;
            }
            base = previous->compareView.get();
        }
        set->setBuffer(slot.imageSet->gCurInput, previous->buffer.get(), previous->capacity, nullptr, base);
    }

    if (bytes > 0) {
        void* mapped = slot.upload->map();
        memcpy(mapped, elements, bytes);
        const RenderRange written{0, bytes};
        slot.upload->unmap(0, &written);
    }

    // The counter keeps its value between uploads, so a small pass clears it first. The barrier
    // after that dispatch makes the comparison wait for the clear; without it the two could
    // overlap and spoil the count.
    if (compare) {
        const RenderBufferBarrier counterWrite{counterBuffer_.get(), RenderBufferAccessBit::WRITE};
        list->barriers(RenderBarrierStage::COMPUTE, &counterWrite, 1, nullptr, 0);
        list->setPipeline(shaderLibrary->pipeline(LibraryPipeline::FbChangesCountReset));
        list->setComputePipelineLayout(shaderLibrary->fbChangesCountResetLayout.get());
        list->setComputeDescriptorSet(counterSet_->get(), 0);
        list->dispatch(1, 1, 1);
        list->barriers(RenderBarrierStage::COMPUTE, &counterWrite, 1, nullptr, 0);
    }

    const RenderBufferBarrier copyDest{slot.buffer.get(), RenderBufferAccessBit::WRITE};
    list->barriers(RenderBarrierStage::COPY, &copyDest, 1, nullptr, 0);
    if (bytes > 0) list->copyBufferRegion({slot.buffer.get()}, {slot.upload.get()}, bytes);
    const RenderBufferBarrier shaderRead{slot.buffer.get(), RenderBufferAccessBit::READ};
    list->barriers(RenderBarrierStage::COMPUTE, &shaderRead, 1, nullptr, 0);

    const FbCommonCB constants{{0, 0}, {width, rowCount}, fmt, siz, 0, 0, shaderLibrary->highPrecisionColor};
    RenderTextureBarrier general[] = {{target.texture.get(), RenderTextureLayout::GENERAL},
                                      {target.changeMask.get(), RenderTextureLayout::GENERAL}};
    list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, general, 2);
    list->setPipeline(
        shaderLibrary->pipeline(compare ? LibraryPipeline::FbWriteCompare : LibraryPipeline::FbWriteAll));
    list->setComputePipelineLayout(compare ? shaderLibrary->fbWriteCompareLayout.get()
                                           : shaderLibrary->fbWriteAllLayout.get());
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(set, 0);
    list->setComputeDescriptorSet(target.imageSet->get(), 1);
    // Rounds up to whole 8x8 groups: a width of 320 needs 40 groups, 321 needs 41.
    list->dispatch((width + 7) / 8, (rowCount + 7) / 8, 1);
    const RenderTextureBarrier read[] = {{target.texture.get(), RenderTextureLayout::SHADER_READ},
                                         {target.changeMask.get(), RenderTextureLayout::SHADER_READ}};
    list->barriers(RenderBarrierStage::COMPUTE | RenderBarrierStage::GRAPHICS, nullptr, 0, read, 2);

    // Nothing was counted, so every pixel is reported as changed, and the work stays in the
    // caller's list without a submission.
    if (!compare) return rowCount * width;

    const RenderBufferBarrier counterCopy{counterBuffer_.get(), RenderBufferAccessBit::READ};
    list->barriers(RenderBarrierStage::COPY, &counterCopy, 1, nullptr, 0);
    list->copyBufferRegion({counterReadback_.get()}, {counterBuffer_.get()}, 4);
    // The count exists only after the GPU has run, so the list is closed, executed and waited for
    // before the read-back buffer is mapped. Reopening it lets the caller go on recording.
    list->end();
    context->execute();
    context->wait();
    list->begin();
    uint32_t changed = 0;
    const void* mapped = counterReadback_->map();
    memcpy(&changed, mapped, 4);
    counterReadback_->unmap();
    return changed;
}

// Records the encoding of rows rowStart up to but not including rowEnd and queues one read-back
// for it. The bytes are available through copyReadback once the caller has submitted the list and
// waited.
void FramebufferTransfer::read(CommandListContext* context, RenderTarget* target, uint32_t width, uint32_t rowStart,
                               uint32_t rowEnd, uint8_t siz, uint8_t fmt, uint32_t ditherPattern,
                               uint32_t ditherRandomSeed, const ShaderLibrary* shaderLibrary) {
    RenderDevice* device = context->device;
    RenderCommandList* list = context->commandList.get();
    target->resolve(context, shaderLibrary);
    if (!target->readbackSet) {
        target->readbackSet = std::make_unique<FramebufferReadImageSet>(device);
        target->readbackSet->get()->setTexture(target->readbackSet->gInput, target->getResolvedTexture(),
                                               RenderTextureLayout::SHADER_READ, target->getResolvedView());
    }
    const FbCommonCB constants{{0, rowStart},    {width, rowEnd - rowStart}, fmt, siz, ditherPattern,
                               ditherRandomSeed, shaderLibrary->highPrecisionColor};
    // Rows above rowStart that the slot already holds (checked before the slot may change).
    const uint32_t heldRows = encodedRows(target, width, rowEnd, siz, fmt, ditherPattern, ditherRandomSeed);
    const RenderPipeline* pipeline;
    const RenderPipelineLayout* layout;
    // Format 5 selects the depth shaders, which differ by sample count; every other format goes
    // through the one colour shader.
    if (fmt == 5) {
        const bool multisampled = target->multisampling.sampleCount > 1;
        pipeline = shaderLibrary->pipeline(multisampled ? LibraryPipeline::FbReadDepthMultisampled
                                                        : LibraryPipeline::FbReadDepth);
        layout = multisampled ? shaderLibrary->fbReadDepthMultisampledLayout.get()
                              : shaderLibrary->fbReadDepthLayout.get();
    } else {
        pipeline = shaderLibrary->pipeline(LibraryPipeline::FbReadColor);
        layout = shaderLibrary->fbReadColorLayout.get();
    }

    if (slots_.empty()) {
        slots_.push_back(std::make_unique<TransferSlot>());
        slotIndex_ = 1;
    }
    // The slot lookup below subtracts one, so an index of zero would wrap around.
    if (slotIndex_ == 0) slotIndex_ = 1;
    if (readbackCount_ >= readbacks_.size()) readbacks_.emplace_back();
    Readback& readback = readbacks_[readbackCount_++];
    TransferSlot* current = slots_[slotIndex_ - 1].get();

    const uint32_t rowBytes = rowBytesOf(width, siz);
    // Rows keep their place counted from row 0, so the buffer must reach rowEnd even for a narrow
    // band. Rows 8 to 16 at 640 bytes each need 10240 bytes, of which the last 5120 are read back.
    const uint32_t needed = rowEnd * rowBytes;
    TransferSlot* leftBehind = nullptr;
    if (current->capacity < needed) {
        // The buffer that is too small may be used by commands already recorded in this list, so
        // it is left in place and the next slot takes over. A slot that has no buffer yet is
        // simply filled in.
        if (current->buffer) {
            leftBehind = current;
            if (slotIndex_ >= slots_.size()) slots_.push_back(std::make_unique<TransferSlot>());
            current = slots_[slotIndex_++].get();
        }
        current->uploadView.reset();
        current->compareView.reset();
        current->readView.reset();
        current->imageSet.reset();
        current->upload.reset();
        current->buffer = createBuffer(device, needed, RenderHeapType::DEFAULT, kSlotFlags);
        current->capacity = needed;
        readback.set.reset();
    }
    if (!current->readView || current->readSiz != siz) {
        current->readView = current->buffer->createBufferFormattedView(pixelElementFormat(siz));
        current->readSiz = siz;
        readback.set.reset();
    }
    if (readback.capacity < needed) {
        readback.buffer = createBuffer(device, needed, RenderHeapType::READBACK, RenderBufferFlag::NONE);
        readback.capacity = needed;
    }
    if (!readback.set) readback.set = std::make_unique<FramebufferReadDescriptorSet>(device);
    // The slot behind the set can change between frames: bind it every time.
    readback.set->get()->setBuffer(readback.set->gOutput, current->buffer.get(), current->capacity, nullptr,
                                   current->readView.get());

    // Carries the old contents over before encoding, so rows outside this band survive in the slot
    // that now counts as current and may be the base of the next comparison.
    if (leftBehind != nullptr) {
        const RenderBufferBarrier copy[] = {{leftBehind->buffer.get(), RenderBufferAccessBit::READ},
                                            {current->buffer.get(), RenderBufferAccessBit::WRITE}};
        list->barriers(RenderBarrierStage::COPY, copy, 2, nullptr, 0);
        list->copyBufferRegion({current->buffer.get()}, {leftBehind->buffer.get()},
                               std::min(leftBehind->capacity, current->capacity));
    }

    const RenderBufferBarrier computeWrite{current->buffer.get(), RenderBufferAccessBit::WRITE};
    const RenderTextureBarrier sourceRead{target->getResolvedTexture(), RenderTextureLayout::SHADER_READ};
    list->barriers(RenderBarrierStage::COMPUTE, &computeWrite, 1, &sourceRead, 1);
    list->setPipeline(pipeline);
    list->setComputePipelineLayout(layout);
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(readback.set->get(), 0);
    list->setComputeDescriptorSet(target->readbackSet->get(), 1);
    // The read-back shader's workgroups each cover a block of this many pixels a side.
    constexpr uint32_t kReadBlock = 32;
    list->dispatch((width + kReadBlock - 1) / kReadBlock, (rowEnd - rowStart + kReadBlock - 1) / kReadBlock, 1);

    const RenderBufferBarrier copySource{current->buffer.get(), RenderBufferAccessBit::READ};
    list->barriers(RenderBarrierStage::COPY, &copySource, 1, nullptr, 0);
    const uint64_t offset = uint64_t(rowStart) * rowBytes;
    const uint64_t length = uint64_t(rowEnd - rowStart) * rowBytes;
    if (length > 0) list->copyBufferRegion({readback.buffer.get(), offset}, {current->buffer.get(), offset}, length);

    // The held rows must form one unbroken run from row 0. With 100 held, reading 80 to 120
    // extends the run to 120; with 240 held it stays 240; with 50 held there would be a gap, so
    // nothing counts as held.
    uint32_t rows = 0;
    if (heldRows >= rowStart) {
        rows = std::max(heldRows, rowEnd);
    } else if (rowStart == 0) {
        rows = rowEnd;
    }
    encoded_ = Encoded{current, target, target->getResolvedTexture(), width, rows, ditherPattern,
                       ditherRandomSeed, siz, fmt};
}

const FramebufferTransfer::TransferSlot* FramebufferTransfer::readSlot() const {
    if (slots_.empty()) return nullptr;
    return slots_[std::max<uint32_t>(slotIndex_, 1) - 1].get();
}

// Gives how many rows from the top the current slot holds for exactly these parameters, or 0 if
// anything differs. rowEnd is used just for the capacity test, so the result can be smaller or
// larger than it. Later drawing into the target is not noticed here; limitEncodedRows is what
// lowers the count.
uint32_t FramebufferTransfer::encodedRows(const RenderTarget* target, uint32_t width, uint32_t rowEnd, uint8_t siz,
                                          uint8_t fmt, uint32_t ditherPattern, uint32_t ditherRandomSeed) const {
    const TransferSlot* slot = readSlot();
    if (slot == nullptr || slot != encoded_.slot || !slot->buffer) return 0;
    if (uint64_t(slot->capacity) < uint64_t(rowEnd) * rowBytesOf(width, siz)) return 0;
    if (target != encoded_.target || target->getResolvedTexture() != encoded_.texture) return 0;
    if (width != encoded_.width || siz != encoded_.siz || fmt != encoded_.fmt ||
        ditherPattern != encoded_.ditherPattern || ditherRandomSeed != encoded_.ditherRandomSeed) {
        return 0;
    }
    return encoded_.rows;
}

void FramebufferTransfer::limitEncodedRows(uint32_t row) { encoded_.rows = std::min(encoded_.rows, row); }

// Read-backs are consumed in the order read queued them, so calls must match those reads one for
// one in rows, width and size. The band lands at the start of `destination`, still in element
// order. With none left, or a range beyond the buffer, the destination is left untouched.
void FramebufferTransfer::copyReadback(uint32_t rowStart, uint32_t rowEnd, uint32_t width, uint8_t siz,
                                       uint8_t* destination) {
    if (readbackCursor_ >= readbackCount_) return;
    // The cursor moves on before the range is checked, so a rejected read-back does not shift the
    // pairing of the later ones.
    Readback& readback = readbacks_[readbackCursor_++];
    const uint32_t rowBytes = rowBytesOf(width, siz);
    const uint64_t offset = uint64_t(rowStart) * rowBytes;
    const uint64_t length = uint64_t(rowEnd - rowStart) * rowBytes;
    if (!readback.buffer || offset + length > readback.capacity) return;
    const auto* mapped = static_cast<const uint8_t*>(readback.buffer->map());
    memcpy(destination, mapped + offset, length);
    readback.buffer->unmap();
}

// Belongs after the GPU has finished and the read-backs are copied out, since slots and buffers
// are then reused and pending entries forgotten. With three slots used, the third swaps with the
// first and the index becomes 1, so the next upload fills slot 1 and compares with slot 0.
// Swapping moves just the owning pointers, so encoded_ still points at the right slot.
void FramebufferTransfer::reset() {
    if (slotIndex_ >= 2) {
        std::swap(slots_[slotIndex_ - 1], slots_[0]);
        slotIndex_ = 1;
    }
    readbackCount_ = 0;
    readbackCursor_ = 0;
}

}  // namespace dravix
