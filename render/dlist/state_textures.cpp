// The frame's textures at the full sync: the texture-memory loads are replayed in frame order, so
// every draw call's tiles are hashed against texture memory as the console held it when the call
// drew, and queued for upload to the texture cache; tiles sampled from framebuffers get their
// reinterpretation operations.
#include <algorithm>

#include <xxhash.h>

#include "render/dlist/state.h"
#include "render/textures/texture_cache.h"
#include "render/textures/tmem_hash.h"

namespace dravix {

namespace {

constexpr uint32_t kTlutIA16 = 0xC000;

// What identifies one reinterpretation of a tile copy.
struct ReinterpretDescription {
    uint64_t sourceId;
    uint8_t copySiz, copyFmt, sampleFlagX, padding;
    int32_t sampleOffset[2];
    int32_t sampleMask[2];
    uint64_t tlutHash;
};

glimra::TileDescriptor cacheTile(const TileDescriptor& t) {
    glimra::TileDescriptor out;
    out.fmt = t.fmt;
    out.siz = t.siz;
    out.line = t.line;
    out.tmem = t.tmem;
    out.palette = t.palette;
    out.cms = t.cms;
    out.cmt = t.cmt;
    out.masks = t.masks;
    out.maskt = t.maskt;
    out.shifts = t.shifts;
    out.shiftt = t.shiftt;
    out.uls = t.uls;
    out.ult = t.ult;
    out.lrs = t.lrs;
    out.lrt = t.lrt;
    return out;
}

}  // namespace

TmemPaletteRange tmemPaletteRange(uint8_t siz, uint8_t palette) {
    const bool fourBit = siz == 0;
    const uint32_t offset = 2048u + (fourBit ? (palette & 15u) * 128u : 0u);
    const uint32_t size = fourBit ? 256u : 2048u;
    // The palette of a 4-bit tile spans 256 bytes from its start; the last ones would reach past
    // texture memory, so the range stops at its end.
    return {uint16_t(offset), uint16_t(std::min<uint32_t>(size, glimra::kTmemBytes - offset))};
}

void State::replayTileLoads(Workload& w, uint32_t pairIndex, uint32_t& loadCursor, uint32_t& tileCursor) {
    DrawData& d = w.drawData;
    FramebufferPair& pair = w.fbPairs[pairIndex];
    for (uint32_t j = 0; j < pair.projectionCount; ++j) {
        const Projection& projection = pair.projections[j];
        for (uint32_t k = 0; k < projection.drawCallCount; ++k) {
            const DrawCall& call = projection.drawCalls[k];
            const uint64_t loadEnd = std::min<uint64_t>(uint64_t(call.loadIndex) + call.loadCount, d.loadOperations.size());
            for (; loadCursor < loadEnd; ++loadCursor) rdp->replayLoad(d.loadOperations[loadCursor]);
            const uint64_t tileEnd = std::min<uint64_t>(uint64_t(call.tileIndex) + call.tileCount, d.callTiles.size());
            for (; tileCursor < tileEnd; ++tileCursor) resolveCallTile(w, tileCursor, pair, call);
        }
    }
}

void State::resolveCallTile(Workload& w, uint32_t tileIndex, FramebufferPair& pair, const DrawCall& call) {
    DrawCallTile& t = w.drawData.callTiles[tileIndex];
    if (!t.valid) return;
    glimra::TextureCache* cache = ext.textures;
    const glimra::TileDescriptor tile = cacheTile(t.tile);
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
        if (t.textureHash != 0) {
            textureUploads.uploadKnownHash(*cache, w.id, t.sampleWidth, t.sampleHeight, t.textureHash);
        } else if (t.tmemOverflow) {
            t.textureHash = textureUploads.uploadTmemRange(rdp->tmem, tile, *cache, w.id, 0, glimra::kTmemBytes,
                                                           t.sampleWidth, t.sampleHeight, t.tlut);
        } else {
            t.textureHash =
                textureUploads.uploadTile(rdp->tmem, tile, *cache, w.id, t.sampleWidth, t.sampleHeight, t.tlut);
        }
        return;
    }
    if (!t.reinterpret) return;

    ReinterpretDescription description{};
    description.sourceId = t.textureHash;
    description.copySiz = t.copySiz;
    description.copyFmt = t.copyFmt;
    description.sampleFlagX = 1;
    description.sampleMask[0] = description.sampleMask[1] = -1;
    const uint32_t step = call.rectDsdx >> 10;
    const bool wholeStep = (call.rectDsdx & 0x3FF) == 0 && step >= 2 && (step & (step - 1)) == 0;
    if (t.copySiz > t.tile.siz && wholeStep && (t.tile.uls & 3) == 0) {
        description.sampleMask[0] = ~int32_t(step - 1);
        description.sampleOffset[0] = int32_t((uint32_t(t.tile.uls) >> 2) % step);
        if (presentationSettings().reinterpretScale != 0) {
            description.sampleFlagX = (uint32_t(t.tile.uls) >> 2) > (1u << (t.copySiz - t.tile.siz)) ? 1 : 0;
        }
    }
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
    if (found != known.end()) {
        t.textureHash = found->second;
        return;
    }
    const uint64_t id = framebufferManager.allocateTileCopy(t.copyWidth, t.copyHeight);
    pair.startFbOperations.push_back(FramebufferOperation::reinterpretTile(
        description.sourceId, t.copySiz, t.copyFmt, id, t.tile.siz, t.tile.fmt, description.sampleFlagX,
        description.sampleOffset, description.sampleMask, description.tlutHash, t.tlut == kTlutIA16 ? 1u : 0u));
    known[key] = id;
    t.textureHash = id;
}

void State::evictUnusedTextures() {
    glimra::TextureCache* cache = ext.textures;
    if (cache == nullptr) return;
    std::vector<uint64_t> evicted;
    // Evicted textures are uploaded again the next time a draw samples them.
    if (cache->evictTextures(workloadIdCounter, evicted)) textureUploads.forgetHashes(evicted);
}

}  // namespace dravix
