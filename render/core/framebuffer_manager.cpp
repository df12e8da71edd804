// Framebuffer bookkeeping.
#include "render/core/framebuffer_manager.h"

#include <algorithm>
#include <cstring>

#include <xxhash.h>

namespace dravix {

// Keeps the records that tie guest memory to framebuffers and to texture memory. Framebuffers are
// keyed by start address, and their hashes reveal writes made by the CPU. A list of texture memory
// ranges remembers which framebuffer tile was loaded where: loads add ranges at the front,
// removals cut them, and findTileSource searches them for a tile that can stand in for a texture.
// Within a frame, hashRAM has to run before resetHashFlags, because it hashes only framebuffers
// whose height for the frame is still set.
uint64_t FramebufferTile::hash() const { return XXH3_64bits(this, sizeof(*this)); }

// The range is clipped to memory. An address outside it yields the hash of empty input, so such a
// framebuffer has a constant hash and never looks changed once that is stored.
uint64_t hashRdramRange(RdramBytes rdram, uint32_t address, uint32_t size) {
    if (address >= rdram.size) return XXH3_64bits(nullptr, 0);
    const uint64_t length = std::min<uint64_t>(size, rdram.size - address);
    return XXH3_64bits(rdram.base + address, length);
}

// The strict comparison lets the lowest index win a tie, and with all counters at 0 the result is
// 0.
uint32_t Framebuffer::dominantDitherMode() const {
    uint32_t best = 0;
    for (uint32_t i = 1; i < 4; ++i)
        if (ditherCounters[i] > ditherCounters[best]) best = i;
    return best;
}

// Negative edges become 0 before the cast, which would otherwise turn them into huge values. Only
// right and bottom are limited to the target, so a rectangle beyond it can come out with left
// greater than right.
PixelRect Framebuffer::modifiedPixels(uint32_t targetWidth, uint32_t targetHeight) const {
    const FixedRect& m = modifiedRect;
    PixelRect pixels;
    pixels.left = uint32_t(std::max(0, m.left(false)));
    pixels.top = uint32_t(std::max(0, m.top(false)));
    pixels.right = std::min<uint32_t>(uint32_t(std::max(0, m.right(true))), targetWidth);
    pixels.bottom = std::min<uint32_t>(uint32_t(std::max(0, m.bottom(true))), targetHeight);
    return pixels;
}

// Maps a byte range of guest memory to a pixel rectangle in this framebuffer. It returns false,
// leaving out untouched, when the range misses the image, starts inside a pixel or does not form a
// rectangle.
bool Framebuffer::computeTile(uint32_t start, uint32_t end, uint32_t lineWidthOverride, uint32_t rowCountOverride,
                              FramebufferTile& out) const {
    const uint32_t rowBytes = imageRowBytes(width);
    const uint32_t bpp = (1u << siz) >> 1;
    // A zero here would make the loop below endless or the divisions fail. A start before the
    // image moves on by whole rows, which keeps its column.
    if (rowBytes == 0 || bpp == 0) return false;
    while (start < addressStart) start += rowBytes;
    if (start >= addressEnd) return false;
    const uint32_t endClamped = std::min(addressEnd, end);
    if (endClamped <= start) return false;
    const uint32_t offset = start - addressStart;
    const uint32_t firstRow = offset / rowBytes;
    // Rounded up, so a row that is only partly covered still counts; this is an exclusive bound.
    const uint32_t lastRow = (endClamped - addressStart + rowBytes - 1) / rowBytes;
    if (offset % bpp != 0) return false;
    uint32_t top = offset / rowBytes;
    // With 640 bytes per row and 2 per pixel, an offset of 1300 gives row 2, remainder 20 and left
    // 10.
    const uint32_t rem = offset % rowBytes;
    const uint32_t shift = siz == 0 ? 1 : 0;
    const uint32_t left = (rem / bpp) << shift;
    uint32_t right = left + (lineWidthOverride != 0 ? lineWidthOverride : ((rowBytes - rem) / bpp) << shift);
    uint32_t bottom;
    if (rowCountOverride != 0) {
        bottom = top + rowCountOverride;
    } else {
        // Less than one full row still counts as one.
        const uint32_t rows = std::max<uint32_t>(1, end > start ? (end - start) / rowBytes : 0);
        bottom = top + rows;
        // Several rows starting in mid-row would wrap at the image edge and be no rectangle.
        if (rows > 1 && rem != 0) return false;
    }
    top = std::max(top, firstRow);
    right = std::min(right, width);
    bottom = std::min({bottom, height, lastRow});
    if (bottom <= top || right <= left) return false;
    // Starts from a fresh value because hash() covers the whole object, where leftovers in an
    // unset field would change the result.
    out = FramebufferTile{};
    out.address = addressStart;
    out.siz = siz;
    out.fmt = fmt;
    out.left = left;
    out.top = top;
    out.right = right;
    out.bottom = bottom;
    out.lineWidth = lineWidthOverride != 0 ? lineWidthOverride : right - left;
    out.ditherIndex = dominantDitherMode();
    return true;
}

// Appends the bytes and records their offset, not a pointer, as growing the buffer moves them. An
// entry of size 0 may come with a null source, so the copy is skipped.
void RamCopyStore::store(uint32_t position, uint32_t address, const uint8_t* source, uint32_t size) {
    if (data_.size() < static_cast<size_t>(used_) + size) data_.resize((static_cast<size_t>(used_) + size) * 3 / 2);
    if (size != 0) std::memcpy(data_.data() + used_, source, size);
    entries_.push_back({position, address, used_, size});
    used_ += size;
}

// Searches from the latest entry backwards. With entries at positions 3 and 7, asking for 5
// returns the one at 3. The pointer holds only until the next store or clear.
const RamCopyStore::Entry* RamCopyStore::find(uint32_t position, uint32_t address) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->position <= position && it->address == address) return &*it;
    return nullptr;
}

void RamCopyStore::clear() {
    // The buffer keeps its size, so the next round of copies can reuse it.
    used_ = 0;
    entries_.clear();
}

// Finds or creates the framebuffer at this address and updates its shape. The change flags must be
// computed before the new values overwrite the old ones.
Framebuffer& FramebufferManager::get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height) {
    Framebuffer& fb = framebuffers_[address];
    fb.widthChanged = width != fb.width;
    fb.sizChanged = siz != fb.siz;
    if (!fb.widthChanged && !fb.sizChanged) {
        // With an unchanged shape the height only grows within a frame: 240 followed by 100 stays
        // 240. resetHashFlags zeroes it, so the next frame can settle on a smaller one.
        height = std::max(fb.heightThisFrame, height);
    } else {
        fb.uploadedRows = 0;
    }
    fb.heightThisFrame = height;
    fb.height = height;
    fb.siz = siz;
    fb.width = width;
    fb.addressStart = address;
    fb.addressEnd = address + height * fb.imageRowBytes(width);
    return fb;
}

// Matches the start address only; an address inside a framebuffer gives null.
Framebuffer* FramebufferManager::find(uint32_t address) {
    auto it = framebuffers_.find(address);
    return it == framebuffers_.end() ? nullptr : &it->second;
}

Framebuffer* FramebufferManager::findNewestOverlapping(uint32_t start, uint32_t end) {
    Framebuffer* best = nullptr;
    for (auto& [address, fb] : framebuffers_) {
        if (!fb.overlaps(start, end)) continue;
        // On equal age the one visited later wins.
        if (best == nullptr || fb.age >= best->age) best = &fb;
    }
    return best;
}

// The framebuffer itself is skipped by its address in memory, so fb must be the map's own element
// and not a copy.
void FramebufferManager::invalidateOverlapping(const Framebuffer& fb, uint32_t start, uint32_t end) {
    for (auto& [address, other] : framebuffers_)
        if (&other != &fb && other.overlaps(start, end)) other.overlapInvalidated = 1;
}

// Lists framebuffers whose memory no longer matches the stored hash. With store off, the same
// change is reported again on the next call.
void FramebufferManager::checkRAMHashes(RdramBytes rdram, std::vector<uint32_t>& out, bool store) {
    out.clear();
    for (auto& [address, fb] : framebuffers_) {
        const uint64_t h = hashRdramRange(rdram, fb.addressStart, fb.maxBytes);
        if (h != fb.ramHash) {
            out.push_back(address);
            if (store) fb.ramHash = h;
        }
    }
}

void FramebufferManager::hashRAM(RdramBytes rdram) {
    for (auto& [address, fb] : framebuffers_)
        if (fb.heightThisFrame != 0 && fb.maxBytes != 0) fb.ramHash = hashRdramRange(rdram, fb.addressStart, fb.maxBytes);
}

void FramebufferManager::resetHashFlags() {
    for (auto& [address, fb] : framebuffers_) {
        fb.heightThisFrame = 0;
        for (uint32_t& c : fb.ditherCounters) c = 0;
    }
}

// Adds an entry even for a framebuffer outside memory. Its size is 0, so a later upload from it
// finds the entry and writes zeros.
void FramebufferManager::storeRAMCopies(RamCopyStore& store, RdramBytes rdram, uint32_t position) {
    for (auto& [address, fb] : framebuffers_) {
        uint32_t size = 0;
        if (fb.addressStart < rdram.size) size = static_cast<uint32_t>(std::min<uint64_t>(fb.maxBytes, rdram.size - fb.addressStart));
        store.store(position, fb.addressStart, size != 0 ? rdram.base + fb.addressStart : nullptr, size);
    }
}

// Pointers and references to the removed framebuffers become invalid; unknown addresses are
// ignored.
void FramebufferManager::erase(std::span<const uint32_t> addresses) {
    for (uint32_t a : addresses) framebuffers_.erase(a);
}

void FramebufferManager::resetFrame() {
    targetPool.releaseAll();
    reinterpretations_.clear();
    // Copies from earlier generations become free for allocateTileCopy to reuse.
    ++tileGeneration_;
}

// Reuses a copy from an earlier generation whose allocated size matches after rounding up to 32,
// or else adds one under the next id. The first id is 1, so 0 is never handed out.
uint64_t FramebufferManager::allocateTileCopy(uint32_t width, uint32_t height) {
    const uint32_t rw = (width + 31) & ~31u, rh = (height + 31) & ~31u;
    uint64_t maxId = 0;
    for (auto& [id, copy] : tileCopies_) {
        // Ids with the top bit set are neither reused nor counted towards the next id.
        if (static_cast<int64_t>(id) < 0) continue;
        maxId = std::max(maxId, id);
        if (copy.generation != tileGeneration_ && copy.allocatedWidth == rw && copy.allocatedHeight == rh) {
            copy.width = width;
            copy.height = height;
            copy.generation = tileGeneration_;
            return id;
        }
    }
    TileCopy& copy = tileCopies_[maxId + 1];
    copy.id = maxId + 1;
    copy.width = width;
    copy.height = height;
    copy.generation = tileGeneration_;
    return copy.id;
}

// Adds a range for a load and checks nothing. Only the tile's address is set; through out the
// caller gets pointers to the new entries to complete them. Older overlapping ranges stay until
// removeRAMRange cuts them.
void FramebufferManager::checkRAMRange(uint32_t framebufferAddress, uint32_t tmemStart, uint32_t wordCount,
                                       uint32_t mask, bool upperHalfToo, bool drawnSource,
                                       std::vector<TMEMRange*>* out) {
    if (out != nullptr) out->clear();
    auto add = [&](uint32_t offset) {
        TMEMRange r;
        r.tmemStart = (tmemStart & mask) + offset;
        r.tmemEnd = (tmemStart & mask) + wordCount + offset;
        r.tile.address = framebufferAddress;
        r.drawnSource = drawnSource;
        // Placed at the front so that findTileSource meets the latest load first.
        tmemRanges_.push_front(r);
        if (out != nullptr) out->push_back(&tmemRanges_.front());
    };
    add(0);
    if (upperHalfToo) add(256);
}

// Cuts the given words out of all ranges, wrapping at mask + 1.
void FramebufferManager::removeRAMRange(uint32_t tmemStart, uint32_t wordCount, uint32_t mask) {
    uint32_t start = tmemStart & mask;
    while (start + wordCount > mask + 1) {
        removeRAMRange(start, mask + 1 - start, mask);
        // With mask 511, start 500 and 20 words, the call above clears 500 to 512 and 8 words
        // remain from 0. Limiting the rest to start avoids clearing words twice and ends the loop.
        wordCount = std::min(wordCount - (mask + 1 - start), start);
        start = 0;
    }
    const uint32_t end = start + wordCount;
    for (auto it = tmemRanges_.begin(); it != tmemRanges_.end();) {
        TMEMRange& e = *it;
        if (!(e.tmemStart < end && e.tmemEnd > start)) {
            ++it;
            continue;
        }
        if (e.tmemStart >= start && e.tmemEnd <= end) {
            it = tmemRanges_.erase(it);
            continue;
        }
        // Removing 40 to 60 from a range of 0 to 100 leaves 0 to 40 and 60 to 100. The tile is
        // reset because its rectangle no longer fits the remaining words, while drawnSource stays
        // and still counts as a conflict.
        if (e.tmemStart < start && e.tmemEnd > end) {
            e.tile = FramebufferTile{};
            TMEMRange tail = e;
            tail.tmemStart = end;
            e.tmemEnd = start;
            tmemRanges_.push_back(tail);
        } else if (e.tmemStart < start) {
            e.tmemEnd = start;
            e.tile = FramebufferTile{};
        } else {
            e.tmemStart = end;
            e.tile = FramebufferTile{};
        }
        if (e.tmemStart >= e.tmemEnd) {
            it = tmemRanges_.erase(it);
            continue;
        }
        ++it;
    }
}

// The ranges remain usable as tile sources but no longer raise conflicts.
void FramebufferManager::clearRangeFlags() {
    for (TMEMRange& e : tmemRanges_) e.drawnSource = 0;
}

// Looks for a loaded tile that covers the whole requested range. The first covering range with a
// valid tile decides: if its shape does not fit, the search ends without a source and older ranges
// are not tried. A conflict is reported separately and may be set either way.
void FramebufferManager::findTileSource(TileSource& out, uint32_t tmemStart, uint32_t tmemEnd, uint32_t lineWidth,
                                        uint8_t siz, uint8_t fmt, bool checkPalette, uint8_t palette) const {
    out = TileSource{};
    const bool split = siz == 3 && fmt == 0;
    for (const TMEMRange& e : tmemRanges_) {
        if (!out.conflict && e.drawnSource && e.tmemStart < tmemEnd && e.tmemEnd > tmemStart) out.conflict = 1;
        if (!e.tile.isValid() || tmemStart < e.tmemStart || tmemEnd > e.tmemEnd) continue;
        uint32_t width = e.tile.right - e.tile.left;
        uint32_t tileLine = e.tile.lineWidth;
        bool reinterpret;
        if (e.tile.siz == 2) {
            // At siz 2, formats 0 and 5 are interchangeable and need no conversion between each
            // other.
            const bool rgbaDepth = (e.tile.fmt == 0 || e.tile.fmt == 5) && (fmt == 0 || fmt == 5);
            reinterpret = !(rgbaDepth && siz == 2) && e.tile.fmt != fmt;
        } else if (e.tile.siz == 1) {
            reinterpret = true;
        } else {
            reinterpret = e.tile.fmt != fmt;
        }
        if (tileLine == lineWidth && e.tile.siz == siz) {
            // accepted as is
        } else if (tileLine < lineWidth) {
            if (!(e.tile.siz > siz)) return;
            // A source of siz 2 with a line of 32 serves a request of siz 1 with a line of 64: f
            // is 2 and the width doubles.
            const uint32_t f = 1u << (e.tile.siz - siz);
            if (tileLine * f != lineWidth) return;
            width *= f;
            reinterpret = true;
        } else if (tileLine > lineWidth) {
            if (!(e.tile.siz < siz)) return;
            // The reverse case: siz 1 with a line of 64 serves siz 2 with a line of 32, halving
            // the width.
            const uint32_t f = 1u << (siz - e.tile.siz);
            if (lineWidth * f != tileLine) return;
            width /= f;
            tileLine /= f;
            reinterpret = true;
        } else {
            return;
        }
        if (split) {
            // Such texels occupy two halves 256 words apart, so the matching range from the same
            // tile copy must be there too.
            bool found = false;
            for (const TMEMRange& o : tmemRanges_)
                if (&o != &e && o.tileCopyId == e.tileCopyId && o.tmemStart == e.tmemStart + 256 &&
                    o.tmemEnd == e.tmemEnd + 256)
                    found = true;
            if (!found) return;
        }
        out.tileCopyId = e.tileCopyId;
        out.width = width;
        out.height = e.tile.bottom - e.tile.top;
        out.lineWidth = tileLine;
        // Size and format describe the source, not the request, so the caller knows what to
        // convert from.
        out.siz = e.tile.siz;
        out.fmt = e.tile.fmt;
        out.reinterpret = reinterpret;
        return;
    }
    // Reached only when no covering range ended the search.
    if (checkPalette && !out.conflict) {
        uint32_t ps, pe;
        if (split) {
            ps = tmemStart + 256;
            pe = tmemEnd + 256;
        } else if (siz != 0) {
            ps = 256;
            pe = 512;
        } else {
            // Each palette takes 16 words in the upper half: palette 3 covers 304 to 320.
            ps = (palette + 16u) * 16u;
            pe = ps + 16;
        }
        for (const TMEMRange& e : tmemRanges_)
            if (e.drawnSource && e.tmemStart < pe && e.tmemEnd > ps) out.conflict = 1;
    }
}

}  // namespace dravix
