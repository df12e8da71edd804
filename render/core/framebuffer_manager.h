// The game's framebuffers in guest memory as the renderer tracks them: shape, drawn area, age,
// RAM hashes and copies, and which TMEM words were loaded from which framebuffer region so that
// draw calls can sample a copy of it. GPU transfers are added by the rendering side.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/hlsl_math.h"
#include "render/core/framebuffer_transfer.h"
#include "render/dlist/records/fixed_rect.h"

namespace dravix {

struct FramebufferTile {
    uint32_t address = 0;
    uint8_t siz = 0;
    uint8_t fmt = 0;
    uint8_t zero[2] = {};
    uint32_t left = 0, top = 0, right = 0, bottom = 0;
    uint32_t lineWidth = 0;
    uint32_t ditherIndex = 0;

    uint64_t hash() const;
    bool isValid() const { return left < right && top < bottom; }
};
static_assert(sizeof(FramebufferTile) == 32);

// GPU work on framebuffers recorded while display lists are walked; the rendering side performs it.
struct FramebufferOperation {
    enum class Type : uint32_t { WriteChanges, CreateTileCopy, ReinterpretTile };
    Type type = Type::WriteChanges;
    uint32_t address = 0;       // WriteChanges: framebuffer address
    uint64_t id = 0;            // CreateTileCopy: the new tile copy's id; WriteChanges: the temporary target;
                                // ReinterpretTile: the source tile copy
    FramebufferTile tile;       // CreateTileCopy: the copied region
    // ReinterpretTile.
    uint8_t srcSiz = 0, srcFmt = 0;
    uint64_t dstTileCopyId = 0;
    uint8_t dstSiz = 0, dstFmt = 0;
    uint8_t sampleFlagX = 1, sampleFlagY = 1;
    int32_t sampleOffset[2] = {};
    int32_t sampleMask[2] = {-1, -1};
    uint64_t tlutHash = 0;  // 0: no palette
    uint32_t tlutType = 0;  // 0 RGBA16, 1 IA16

    static FramebufferOperation reinterpretTile(uint64_t srcId, uint8_t srcSiz, uint8_t srcFmt, uint64_t dstId,
                                                uint8_t dstSiz, uint8_t dstFmt, uint8_t sampleFlagX,
                                                const int32_t sampleOffset[2], const int32_t sampleMask[2],
                                                uint64_t tlutHash, uint32_t tlutType) {
        FramebufferOperation op;
        op.type = Type::ReinterpretTile;
        op.id = srcId;
        op.srcSiz = srcSiz;
        op.srcFmt = srcFmt;
        op.dstTileCopyId = dstId;
        op.dstSiz = dstSiz;
        op.dstFmt = dstFmt;
        op.sampleFlagX = sampleFlagX;
        op.sampleFlagY = 1;
        for (int i = 0; i < 2; ++i) {
            op.sampleOffset[i] = sampleOffset[i];
            op.sampleMask[i] = sampleMask[i];
        }
        op.tlutHash = tlutHash;
        op.tlutType = tlutType;
        return op;
    }

    static FramebufferOperation writeChanges(uint32_t address, uint64_t temporaryTargetId) {
        FramebufferOperation op;
        op.type = Type::WriteChanges;
        op.address = address;
        op.id = temporaryTargetId;
        return op;
    }
    static FramebufferOperation createTileCopy(uint64_t id, const FramebufferTile& tile) {
        FramebufferOperation op;
        op.type = Type::CreateTileCopy;
        op.address = tile.address;
        op.id = id;
        op.tile = tile;
        return op;
    }
};

class RamCopyStore;
class RenderTarget;
class RenderTargetManager;

// Guest memory as the framebuffer bookkeeping sees it; every read is limited to the image.
struct RdramBytes {
    const uint8_t* base = nullptr;
    uint64_t size = 0;
};

// A rectangle of whole target pixels.
struct PixelRect {
    uint32_t left = 0, top = 0, right = 0, bottom = 0;
    bool isEmpty() const { return right <= left || bottom <= top; }
};

struct Framebuffer {
    uint32_t addressStart = 0;
    uint32_t addressEnd = 0;
    uint8_t siz = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t heightThisFrame = 0;
    uint32_t uploadedRows = 0;
    std::unique_ptr<FramebufferTransfer> transfer = std::make_unique<FramebufferTransfer>();
    std::vector<uint8_t> staging;
    FixedRect modifiedRect;
    uint8_t fmt = 0;
    uint32_t drawnUsage = 0;
    uint64_t age = 0;
    uint32_t bytesChangedByCPU = 0;
    uint32_t maxBytes = 0;
    uint64_t ramHash = 0;
    uint32_t ditherCounters[4] = {};
    std::unordered_map<uint64_t, uint64_t> tileCopies;
    uint64_t tileCopiesGeneration = 0;
    uint64_t tileCopiesAge = 0;
    uint8_t widthChanged = 0, sizChanged = 0, overlapInvalidated = 0, displayed = 0;
    uint8_t usedAsDepth = 0;
    // Guest memory as render-to-RAM read-backs left it: rows [0, rows) of the image hold `target`'s
    // pixels as read-backs with these settings encode them, and hashed to `hash` once copied.
    struct ReadbackMemory {
        const RenderTarget* target = nullptr;
        const glimra::RenderTexture* texture = nullptr;
        uint32_t rows = 0, width = 0, ditherPattern = 0;
        uint8_t siz = 0, fmt = 0;
        bool copyPending = false;  // recorded in the current batch, not yet copied
        uint64_t hash = 0;
    };
    ReadbackMemory readbackMemory;
    // The last change render-to-RAM made to the colour target `target` (with its texture `texture`):
    // fills hashing to `hash` (see `FramebufferRenderer::fillsOnly`); none when target is null.
    struct TargetFills {
        const RenderTarget* target = nullptr;
        const glimra::RenderTexture* texture = nullptr;
        uint64_t hash = 0;
    };
    TargetFills lastFills;

    uint32_t imageRowBytes(uint32_t w) const { return (w << siz) >> 1; }
    bool overlaps(uint32_t start, uint32_t end) const { return addressStart < end && start < addressEnd; }
    bool modifiedByOther(uint32_t usage) const { return drawnUsage != 0 && drawnUsage != usage; }
    // The whole pixels the modified rectangle touches on a target of `targetWidth` x `targetHeight`:
    // what a copy from the target of the other usage brings over.
    PixelRect modifiedPixels(uint32_t targetWidth, uint32_t targetHeight) const;
    void clearModifiedRect() {
        drawnUsage = 0;
        modifiedRect.reset();
    }
    void clearChangeFlags() { widthChanged = sizChanged = overlapInvalidated = 0; }
    void addCounters(const uint32_t counts[4]) {
        for (int i = 0; i < 4; ++i) ditherCounters[i] += counts[i];
    }
    uint32_t dominantDitherMode() const;
    // A 4-bit framebuffer yields no tile.
    bool computeTile(uint32_t start, uint32_t end, uint32_t lineWidthOverride, uint32_t rowCountOverride,
                     FramebufferTile& out) const;

    // GPU transfers. `source` holds `available` bytes of guest memory from the first pixel on;
    // rows past it upload as zero. Returns the pixels written (or, comparing, the changed ones).
    uint32_t copyRAMToTarget(CommandListContext* context, TemporaryTarget& target, const uint8_t* source,
                             uint64_t available, uint32_t rowCount, uint8_t fmt, bool noCompare,
                             const glimra::ShaderLibrary* shaderLibrary);
    TemporaryTarget* uploadBytes(CommandListContext* context, TemporaryTargetPool& pool, uint32_t kind, uint8_t fmt,
                                 const uint8_t* source, uint64_t available, uint32_t rowCount,
                                 const glimra::ShaderLibrary* shaderLibrary);
    TemporaryTarget* uploadRAMCopy(CommandListContext* context, const RamCopyStore& store, TemporaryTargetPool& pool,
                                   uint32_t kind, uint8_t fmt, uint32_t position, uint32_t rowStart,
                                   uint32_t rowCount, const glimra::ShaderLibrary* shaderLibrary);
    void copyTargetToRAM(CommandListContext* context, RenderTarget* target, uint32_t width, uint32_t rowStart,
                         uint32_t rowEnd, uint8_t fmt, uint32_t ditherRandomSeed,
                         const glimra::ShaderLibrary* shaderLibrary);
    // Copies the next recorded read-back into the image at `rdram` (`rdramSize` bytes); rows past
    // the image end are not written.
    void copyReadbackToRAM(uint8_t* rdram, uint64_t rdramSize, uint32_t width, uint32_t rowStart, uint32_t rowEnd);
};

struct TMEMRange {
    uint32_t tmemStart = 0;
    uint32_t tmemEnd = 0;
    FramebufferTile tile;
    uint64_t tileCopyId = 0;
    uint8_t drawnSource = 0;
};

struct TileSource {
    uint64_t tileCopyId = 0;
    uint32_t width = 0, height = 0, lineWidth = 0;
    uint8_t siz = 0, fmt = 0, reinterpret = 0, conflict = 0;
};

struct TileCopy {
    uint64_t id = 0;
    std::shared_ptr<glimra::RenderTexture> texture;
    uint32_t allocatedWidth = 0, allocatedHeight = 0;  // size of its texture once prepared
    uint32_t sourceAddress = 0;
    uint32_t left = 0, top = 0, width = 0, height = 0;
    uint64_t generation = 0;
    uint8_t sampleFlagX = 1, sampleFlagY = 1;
    int32_t sampleOffset[2] = {};
    int32_t sampleMask[2] = {-1, -1};
    uint32_t ditherOffset[2] = {};
    uint32_t ditherPattern = 0;
    float sampleScale = 1.0f;
    uint8_t colorResized = 0, depthResized = 0;
    uint8_t textureCreated = 0;
    uint8_t failed = 0;
    std::shared_ptr<glimra::RenderFramebuffer> framebuffer;
};

class RamCopyStore {
public:
    struct Entry {
        uint32_t position = 0, address = 0, offset = 0, size = 0;
    };
    void store(uint32_t position, uint32_t address, const uint8_t* source, uint32_t size);
    const Entry* find(uint32_t position, uint32_t address) const;
    const uint8_t* data(const Entry& entry) const { return data_.data() + entry.offset; }
    void clear();
    uint32_t used() const { return used_; }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    uint32_t used_ = 0;
    std::vector<uint8_t> data_;
    std::vector<Entry> entries_;
};

class FramebufferManager {
public:
    Framebuffer& get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height);
    Framebuffer* find(uint32_t address);
    Framebuffer* findNewestOverlapping(uint32_t start, uint32_t end);
    void invalidateOverlapping(const Framebuffer& fb, uint32_t start, uint32_t end);
    void checkRAMHashes(RdramBytes rdram, std::vector<uint32_t>& out, bool store);
    void hashRAM(RdramBytes rdram);
    void resetHashFlags();
    void storeRAMCopies(RamCopyStore& store, RdramBytes rdram, uint32_t position);
    void erase(std::span<const uint32_t> addresses);
    // Uploads the framebuffers at `addresses` from guest memory, comparing with this frame's
    // previous upload: each becomes a WriteChanges operation, or joins the erase list once the CPU
    // has rewritten a quarter of it (when allowed).
    void uploadRAM(CommandListContext* context, std::span<const uint32_t> addresses, TemporaryTargetPool& pool,
                   RdramBytes rdram, bool allowErase, std::vector<FramebufferOperation>& operations,
                   std::vector<uint32_t>& eraseList, const glimra::ShaderLibrary* shaderLibrary);
    // Records the operations on the context's list: the CPU's changes (WriteChanges, from `pool`)
    // are drawn into the targets of framebuffers the GPU has drawn; tile copies are drawn from the
    // resolved source targets and reinterpretations dispatched after them. A reinterpretation whose
    // palette the cache does not hold samples the dummy palette.
    // Sizes the tile copies and reinterpretation targets the operations write, and the render
    // targets their sources live in (at `resolutionScale`); resized targets join `resized`.
    void prepareOperations(CommandListContext* context, const std::vector<FramebufferOperation>& operations,
                           hlsl::float2 resolutionScale, RenderTargetManager& targets,
                           std::vector<RenderTarget*>& resized, bool highPrecision);
    // The palette texture cached for a hash, or null when the cache does not hold it.
    using PaletteLookup = std::function<glimra::RenderTexture*(uint64_t hash)>;
    void recordOperations(CommandListContext* context, TemporaryTargetPool& pool,
                          const std::vector<FramebufferOperation>& operations, RenderTargetManager& targets,
                          const glimra::ShaderLibrary* shaderLibrary, const PaletteLookup& palettes = {});
    uint32_t reinterpretSetCount() const { return reinterpretSetCount_; }
    const glimra::ReinterpretTileDescriptorSet* reinterpretSet(uint32_t i) const {
        return i < reinterpretSets_.size() ? reinterpretSets_[i].get() : nullptr;
    }
    void resetReinterpretSets() { reinterpretSetCount_ = 0; }
    void resetFrame();
    uint64_t tileGeneration() const { return tileGeneration_; }
    uint64_t nextAge() { return ++ageCounter_; }
    void clearTileCopies() { tileCopies_.clear(); }
    uint64_t allocateTileCopy(uint32_t width, uint32_t height);
    void checkRAMRange(uint32_t framebufferAddress, uint32_t tmemStart, uint32_t wordCount, uint32_t mask,
                       bool upperHalfToo, bool drawnSource, std::vector<TMEMRange*>* out);
    void removeRAMRange(uint32_t tmemStart, uint32_t wordCount, uint32_t mask);
    void clearRangeFlags();
    void findTileSource(TileSource& out, uint32_t tmemStart, uint32_t tmemEnd, uint32_t lineWidth, uint8_t siz,
                        uint8_t fmt, bool checkPalette, uint8_t palette) const;

    std::unordered_map<uint32_t, Framebuffer>& framebuffers() { return framebuffers_; }
    std::unordered_map<uint64_t, TileCopy>& tileCopies() { return tileCopies_; }
    std::unordered_map<uint64_t, uint64_t>& reinterpretations() { return reinterpretations_; }
    const std::list<TMEMRange>& tmemRanges() const { return tmemRanges_; }

    TemporaryTargetPool targetPool;

private:
    std::unordered_map<uint32_t, Framebuffer> framebuffers_;
    std::unordered_map<uint64_t, TileCopy> tileCopies_;
    std::unordered_map<uint64_t, uint64_t> reinterpretations_;
    std::list<TMEMRange> tmemRanges_;  // newest first
    std::vector<std::unique_ptr<glimra::ReinterpretTileDescriptorSet>> reinterpretSets_;
    uint32_t reinterpretSetCount_ = 0;
    std::unique_ptr<glimra::RenderTexture> dummyPalette_;
    bool dummyPaletteReady_ = false;
    uint64_t tileGeneration_ = 0;
    uint64_t ageCounter_ = 0;
};

// XXH3-64 of the bytes [address, address + size) of the image, stopping at its end.
uint64_t hashRdramRange(RdramBytes rdram, uint32_t address, uint32_t size);

}  // namespace dravix
