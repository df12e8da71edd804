// The frame's textures at the full sync: the texture-memory loads are replayed in frame order, so
// every draw call's tiles are hashed against texture memory as the console held it when the call
// drew, and queued for upload to the texture cache; tiles sampled from framebuffers get their
// reinterpretation operations.
#include <algorithm>
#include <climits>
#include <cmath>

#include <xxhash.h>

#include "render/dlist/state.h"
#include "render/textures/texture_cache.h"
#include "render/textures/tmem_hash.h"

namespace dravix {

namespace {

constexpr uint32_t kTlutIA16 = 0xC000;

// What identifies one reinterpretation of a tile copy.
struct ReinterpretDescription {
    // The texture hash the tile carried before resolveCallTile replaces it with the id of its
    // copy.
    uint64_t sourceId;
    uint8_t copySiz, copyFmt, sampleFlagX, padding;
    int32_t sampleOffset[2];
    int32_t sampleMask[2];
    uint64_t tlutHash;
};

}  // namespace

// Palettes lie in the upper half of texture memory. A 4-bit tile picks one of 16, starting 128
// bytes apart: palette 3 starts at 2048 + 384 = 2432. Other sizes take the whole half.
TmemPaletteRange tmemPaletteRange(uint8_t siz, uint8_t palette) {
    const bool fourBit = siz == 0;
    const uint32_t offset = 2048u + (fourBit ? (palette & 15u) * 128u : 0u);
    const uint32_t size = fourBit ? 256u : 2048u;
    // The palette of a 4-bit tile spans 256 bytes from its start; the last ones would reach past
    // texture memory, so the range stops at its end.
    return {uint16_t(offset), uint16_t(std::min<uint32_t>(size, glimra::kTmemBytes - offset))};
}

bool tmemOverflowTest(const TileDescriptor& tile, uint32_t width, uint32_t height, uint32_t tlut) {
    // Only the lower half holds texels when a palette fills the upper one, or when 32-bit RGBA
    // texels are split across both halves.
    const uint32_t usable = (tile.siz == 3 && tile.fmt == 0) || tlut != 0 ? 2048u : 4096u;
    const uint64_t sampled = uint64_t(tile.line) * 8u * (height > 0 ? height - 1u : 0u) +
                             ((uint64_t(width) << std::min<uint8_t>(tile.siz, 2)) >> 1);
    return usable < sampled;
}

namespace {

// The texels a tile's draws sample along one axis: [first, last), relative to the tile's origin and
// limited by its clamp and mask.
struct SampledSpan {
    int64_t first, last;
};

// Without the clamp bit a zero mask still clamps, so at least one of the two limits applies and
// `last` is bounded even when no sampled area is known.
SampledSpan sampledSpan(int32_t minimum, int32_t maximum, float scale, uint16_t lo, uint16_t hi, uint8_t cm,
                        uint8_t mask) {
    SampledSpan span;
    if (minimum > maximum) {
        // An inverted range means no area was recorded, so the span starts unbounded and only
        // clamp and mask narrow it.
        span = {INT_MIN, INT_MAX};
    } else {
        const int64_t origin = lo >> 2;
        span.first = int64_t(std::trunc(double(minimum) * scale)) - origin;
        span.last = int64_t(std::trunc(std::ceil(double(maximum) * scale))) - origin;
    }
    if ((cm & 2) != 0 || mask == 0) {
        span.first = std::max<int64_t>(span.first, 0);
        span.last = std::min<int64_t>(span.last, (int64_t(hi) - lo + 3) >> 2);
    }
    // A negative start wraps round to the far end of the texture, so the whole period counts. With
    // mask 5, a span of -2 to 10 ends at 32, while 0 to 10 still ends at 10.
    if (mask != 0) span.last = span.first < 0 ? (int64_t(1) << mask) : std::min<int64_t>(span.last, int64_t(1) << mask);
    return span;
}

}  // namespace

// Settles fromFramebuffer and tmemOverflow, on which resolveCallTile chooses its path, so it has
// to run before the tiles are resolved. The warnings are for developer mode only, but the flags
// are corrected in either mode.
void State::checkCallTiles(Workload& w) {
    const bool developer = userConfig().developerMode;
    std::vector<DrawCallTile>& tiles = w.drawData.callTiles;
    // The text needs one %u, which receives the tile's index.
    auto warn = [&](uint32_t index, const char* text) {
        WorkloadWarning warning;
        warning.kind = 1;
        warning.message = formatString(text, index);
        warning.index[0] = index;
        w.warnings.push_back(std::move(warning));
    };
    for (uint32_t i = 0; i < tiles.size(); ++i) {
        DrawCallTile& t = tiles[i];
        if (!t.valid) continue;
        const TileDescriptor& d = t.tile;
        if (developer && ((d.cms & 2) != 0 || d.masks == 0) && d.uls > d.lrs) {
            warn(i, "Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a higher value than "
                    "the right coordinate. Only one column of pixels can be used.");
        }
        if (developer && ((d.cmt & 2) != 0 || d.maskt == 0) && d.ult > d.lrt) {
            warn(i, "Texture tile #%u: The tile uses vertical clamp, but the top coordinate is a higher value than the "
                    "bottom coordinate. Only one row of pixels can be used.");
        }
        if (t.fromFramebuffer || t.tmemOverflow) {
            const SampledSpan s = sampledSpan(t.sampledArea[0], t.sampledArea[2], shiftScale(d.shifts), d.uls, d.lrs,
                                              d.cms, d.masks);
            const SampledSpan u = sampledSpan(t.sampledArea[1], t.sampledArea[3], shiftScale(d.shiftt), d.ult, d.lrt,
                                              d.cmt, d.maskt);
            if (t.fromFramebuffer) {
                // The copy can serve the tile only if the draws stay inside it, and then the
                // texture memory limit no longer matters. With a copy 64 texels wide, a span
                // ending at 70 sends the tile back to texture memory.
                if (s.last <= t.copyWidth && u.last <= t.copyHeight) {
                    t.tmemOverflow = 0;
                } else {
                    t.fromFramebuffer = 0;
                }
            }
            // Sizes this large come from the tile's mask or clamp, not from what is drawn. They
            // are cut to the sampled extent and the overflow test is repeated, which may clear the
            // flag.
            if (t.tmemOverflow && (t.sampleWidth > 4096 || t.sampleHeight > 4096)) {
                // The size is measured from the tile's origin, not from the span's start. The span
                // can end below zero or beyond 16 bits, hence the clamp before the cast.
                t.sampleWidth = uint16_t(std::clamp<int64_t>(s.last, 0, 0xFFFF));
                t.sampleHeight = uint16_t(std::clamp<int64_t>(u.last, 0, 0xFFFF));
                t.tmemOverflow = tmemOverflowTest(d, t.sampleWidth, t.sampleHeight, t.tlut);
            }
        }
        if (developer && t.tmemOverflow) {
            warn(i, "Texture tile #%u: The tile can sample more bytes than what TMEM can hold due to using a big mask "
                    "or big clamp coordinates. Unable to provide a fast path for texture sampling.");
        }
    }
}

// Both cursors carry over from pair to pair, so pairs must be passed in frame order. Each load is
// then replayed once and each tile resolved once.
void State::replayTileLoads(Workload& w, uint32_t pairIndex, uint32_t& loadCursor, uint32_t& tileCursor) {
    DrawData& d = w.drawData;
    FramebufferPair& pair = w.fbPairs[pairIndex];
    for (uint32_t j = 0; j < pair.projectionCount; ++j) {
        const Projection& projection = pair.projections[j];
        for (uint32_t k = 0; k < projection.drawCallCount; ++k) {
            const DrawCall& call = projection.drawCalls[k];
            // The sum is taken in 64 bits so it cannot wrap, and is limited to the loads that
            // exist.
            const uint64_t loadEnd = std::min<uint64_t>(uint64_t(call.loadIndex) + call.loadCount, d.loadOperations.size());
            // A call's loads must be replayed before its tiles are resolved, because the hashes
            // read texture memory as it stands at that moment. A call whose range ends at or
            // before the cursor replays nothing.
            for (; loadCursor < loadEnd; ++loadCursor) rdp->replayLoad(d.loadOperations[loadCursor]);
            const uint64_t tileEnd = std::min<uint64_t>(uint64_t(call.tileIndex) + call.tileCount, d.callTiles.size());
            for (; tileCursor < tileEnd; ++tileCursor) resolveCallTile(w, tileCursor, pair, call);
        }
    }
}

// Leaves in textureHash what the draw will sample: a hash of texture memory contents or, for a
// reinterpreted framebuffer tile, the id of a tile copy.
void State::resolveCallTile(Workload& w, uint32_t tileIndex, FramebufferPair& pair, const DrawCall& call) {
    DrawCallTile& t = w.drawData.callTiles[tileIndex];
    if (!t.valid) return;
    glimra::TextureCache* cache = ext.textures;
    const TileDescriptor& tile = t.tile;
    if (!t.fromFramebuffer) {
        if (cache == nullptr) {
            // Without a cache the hash still names what the tile samples.
            if (t.textureHash == 0) {
                t.textureHash = t.tmemOverflow ? glimra::computeTmemRangeHash(rdp->tmem, 0, glimra::kTmemBytes)
                                               : glimra::computeTmemHash(rdp->tmem, tile, t.sampleWidth, t.sampleHeight,
                                                                         t.tlut, glimra::kTmemHashVersion);
            }
            return;
        }
        // A hash set earlier is kept, and texture memory is not hashed again for it.
        if (t.textureHash != 0) {
            textureUploads.uploadKnownHash(*cache, w.id, t.sampleWidth, t.sampleHeight, t.textureHash);
        } else if (t.tmemOverflow) {
            // An overflowing tile has no usable extent within texture memory, so all of it is
            // uploaded and hashed.
            t.textureHash = textureUploads.uploadTmemRange(rdp->tmem, tile, *cache, w.id, 0, glimra::kTmemBytes,
                                                           t.sampleWidth, t.sampleHeight, t.tlut);
        } else {
            t.textureHash =
                textureUploads.uploadTile(rdp->tmem, tile, *cache, w.id, t.sampleWidth, t.sampleHeight, t.tlut);
        }
        return;
    }
    // A framebuffer tile that needs no reinterpretation keeps the textureHash it came with.
    if (!t.reinterpret) return;

    ReinterpretDescription description{};
    description.sourceId = t.textureHash;
    description.copySiz = t.copySiz;
    description.copyFmt = t.copyFmt;
    description.sampleFlagX = 1;
    // A mask of -1 keeps every bit of the coordinate, so by default no texel is skipped.
    description.sampleMask[0] = description.sampleMask[1] = -1;
    // rectDsdx has 10 fractional bits: 4096 is a step of 4 texels a pixel, while 2560 is 2.5 and
    // fails the whole-step test. The step must also be a power of two for the mask below to work.
    const uint32_t step = call.rectDsdx >> 10;
    const bool wholeStep = (call.rectDsdx & 0x3FF) == 0 && step >= 2 && (step & (step - 1)) == 0;
    if (t.copySiz > t.tile.siz && wholeStep && (t.tile.uls & 3) == 0) {
        // A step of 4 gives the mask ~3, which rounds a coordinate down to a multiple of 4. The
        // offset restores the tile's phase: uls 20 is texel 5, and 5 % 4 = 1.
        description.sampleMask[0] = ~int32_t(step - 1);
        description.sampleOffset[0] = int32_t((uint32_t(t.tile.uls) >> 2) % step);
        if (presentationSettings().reinterpretScale != 0) {
            // With copy size 2 and tile size 1 the threshold is 1 << 1 = 2 texels, so uls 20
            // (texel 5) gives 1 and uls 8 (texel 2) gives 0.
            description.sampleFlagX = (uint32_t(t.tile.uls) >> 2) > (1u << (t.copySiz - t.tile.siz)) ? 1 : 0;
        }
    }
    // The palette's contents go into the key, so the same source drawn with another palette gets
    // its own copy.
    if (t.tlut != 0) {
        const TmemPaletteRange palette = tmemPaletteRange(t.tile.siz, t.tile.palette);
        description.tlutHash =
            cache != nullptr ? textureUploads.uploadTmemRange(rdp->tmem, tile, *cache, w.id, palette.offset,
                                                              palette.size, t.sampleWidth, t.sampleHeight, t.tlut)
                             : glimra::computeTmemRangeHash(rdp->tmem, palette.offset, palette.size);
    }
    const uint64_t key = XXH3_64bits(&description, sizeof(description));
    auto& known = framebufferManager.reinterpretations();
    auto found = known.find(key);
    // An equal description was reinterpreted before, so its copy is shared and no new operation is
    // queued.
    if (found != known.end()) {
        t.textureHash = found->second;
        return;
    }
    const uint64_t id = framebufferManager.allocateTileCopy(t.copyWidth, t.copyHeight);
    // The operation joins the pair whose call samples the tile, and writes into the copy just
    // allocated.
    pair.startFbOperations.push_back(FramebufferOperation::reinterpretTile(
        description.sourceId, t.copySiz, t.copyFmt, id, t.tile.siz, t.tile.fmt, description.sampleFlagX,
        description.sampleOffset, description.sampleMask, description.tlutHash, t.tlut == kTlutIA16 ? 1u : 0u));
    // Recorded so that later tiles with the same key find this copy.
    known[key] = id;
    t.textureHash = id;
}

// The upload side must forget exactly the hashes the cache evicted, or it would go on treating
// them as present.
void State::evictUnusedTextures() {
    glimra::TextureCache* cache = ext.textures;
    if (cache == nullptr) return;
    std::vector<uint64_t> evicted;
    // Evicted textures are uploaded again the next time a draw samples them.
    if (cache->evictTextures(workloadIdCounter, evicted)) textureUploads.forgetHashes(evicted);
}

}  // namespace dravix
