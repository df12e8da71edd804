// TMEM loads. At command time a load is recorded and checked against the framebuffers in guest
// memory; when the frame's loads are replayed it writes texture memory byte for byte.
#include <algorithm>
#include <cstring>

#include <xxhash.h>

#include "render/dlist/rdp.h"
#include "render/dlist/state.h"

namespace dravix {

namespace {

// One 64-bit source word at a 4-byte aligned guest address into the 8-aligned TMEM position t,
// its 32-bit halves swapped when x is 4 (odd lines). Guest words are stored natively, so a
// byte swap gives the console's byte order.
inline void copyAlignedWord(uint8_t* tmem, uint32_t t, uint32_t x, const uint8_t* source) {
    uint32_t w[2];
    std::memcpy(w, source, 8);
    w[0] = __builtin_bswap32(w[0]);
    w[1] = __builtin_bswap32(w[1]);
    // With t = 16 and x = 4 the first half goes to 20 and the second to 16. The position has to be
    // 8-aligned for the exclusive-or to stay within the word.
    std::memcpy(tmem + (t ^ x), &w[0], 4);
    std::memcpy(tmem + ((t + 4) ^ x), &w[1], 4);
}

// The byte ranges of one load in guest memory and TMEM. Check and replay both derive it from the
// same descriptor and image, so they agree on what a load touches.
struct LoadGeometry {
    // Bytes from one image row to the next in guest memory.
    uint32_t stride = 0;
    uint32_t start = 0;
    int32_t rows = 1;
    int32_t units = 0;  // 64-bit words per row, or TLUT entries per row
    // Bytes from one row to the next in TMEM.
    uint32_t pitch = 0;
    uint32_t tmemStart = 0;
    // Wraps TMEM byte positions: 0xFFF for the whole memory, 0x7FF within one half when split is
    // set.
    uint32_t mask = 0xFFF;
    // Set for 32-bit RGBA tiles, whose texels are divided between the lower and upper half of
    // TMEM.
    bool split = false;
    uint32_t end = 0;
};

// A block is one continuous run of 64-bit words, so rows stays at 1 and the bounds are read as
// whole texels.
LoadGeometry blockGeometry(const TileDescriptor& t, const TextureImage& image) {
    LoadGeometry g;
    g.split = t.siz == 3 && t.fmt == 0;
    // The texture image's pixel size sets the source layout, while the tile's size below sets how
    // many words are moved. The two may differ.
    g.stride = (uint32_t{image.width} << image.siz) >> 1;
    g.start = image.address + uint32_t{t.ult} * g.stride + ((uint32_t{t.uls} << image.siz) >> 1);
    // A word holds 16 >> siz texels. For 16-bit texels from 0 to 1023 this is (1023 >> 2) + 1 =
    // 256 words, or 2048 bytes. loadBlock has already turned away lrs below uls.
    g.units = ((t.lrs - t.uls) >> (4 - t.siz)) + 1;
    g.pitch = uint32_t{t.line} * 8;
    g.mask = g.split ? 0x7FF : 0xFFF;
    g.tmemStart = (uint32_t{t.tmem} * 8) & g.mask;
    g.end = g.start + static_cast<uint32_t>(g.units) * 8;
    return g;
}

// Bounds carry two fraction bits here, so they are shifted down before use. For a palette the
// units are entries: lrs 60 from uls 0 gives 16.
LoadGeometry tileGeometry(const TileDescriptor& t, const TextureImage& image, bool tlut) {
    LoadGeometry g;
    g.split = t.siz == 3 && t.fmt == 0;
    g.stride = (uint32_t{image.width} << image.siz) >> 1;
    const int32_t uls = t.uls >> 2, ult = t.ult >> 2;
    g.start = image.address + static_cast<uint32_t>(ult) * g.stride + ((static_cast<uint32_t>(uls) << image.siz) >> 1);
    // Can be zero or negative if lrt lies above ult; the code that loads rows checks for this.
    g.rows = (t.lrt >> 2) - ult + 1;
    g.units = tlut ? (t.lrs >> 2) - uls + 1 : (((t.lrs >> 2) - uls) >> (4 - t.siz)) + 1;
    // A palette entry is stored four times in TMEM, so its rows are spaced four times as far apart
    // as texel rows.
    g.pitch = uint32_t{t.line} * (tlut ? 32u : 8u);
    g.mask = g.split ? 0x7FF : 0xFFF;
    g.tmemStart = (uint32_t{t.tmem} * 8) & g.mask;
    // The last row adds only its own words, not a full stride. Negative counts are raised to 0
    // before the cast, which would otherwise make them huge.
    g.end = g.start + static_cast<uint32_t>(std::max(0, g.rows - 1)) * g.stride + static_cast<uint32_t>(std::max(0, g.units)) * 8;
    return g;
}

}  // namespace

// Submits the current pair when a load reads rows it has drawn to, so that the load can see those
// results. Colour is tested first, and depth only if colour does not overlap.
void RDP::checkFramebufferOverlap(uint32_t start, uint32_t end) {
    Workload& w = state->workload();
    FramebufferPair& p = w.currentFramebufferPair();
    if (p.drawRect.isEmpty()) return;
    const uint64_t top = static_cast<uint64_t>(std::max(0, p.drawRect.uly >> 2));
    // The bottom edge rounds up to a whole row, so 957 quarter pixels give row 240; the top edge
    // rounds down. Negative edges count as row 0.
    const uint64_t bottom = static_cast<uint64_t>(std::max(0, (p.drawRect.lry + 3) >> 2));
    const uint64_t rowBytes = (uint64_t{p.colorWidth} << p.colorSiz) >> 1;
    // Both ranges are half open, so a load that starts exactly where the drawn rows end does not
    // overlap.
    auto overlaps = [&](uint64_t a, uint64_t b) { return uint64_t{start} < b && a < uint64_t{end}; };
    // Limits the test to the rows drawn. At 640 bytes per row, rows 10 to 20 cover 6400 bytes
    // starting 6400 bytes into the image.
    const uint64_t colorStart = p.colorAddress + top * rowBytes;
    if (bottom > top && overlaps(colorStart, colorStart + (bottom - top) * rowBytes)) {
        // Makes the next draw open a new pair even though the image itself is the same.
        colorImageChanged = 1;
    } else {
        if (!p.depthUpdate || p.depthRect.isEmpty()) return;
        const uint64_t dTop = static_cast<uint64_t>(std::max(0, p.depthRect.uly >> 2));
        const uint64_t dBottom = static_cast<uint64_t>(std::max(0, (p.depthRect.lry + 3) >> 2));
        // Depth values take 2 bytes each, and the depth image has the width of the colour image.
        const uint64_t depthRow = uint64_t{p.colorWidth} * 2;
        const uint64_t depthStart = p.depthAddress + dTop * depthRow;
        if (!(dBottom > dTop && overlaps(depthStart, depthStart + (dBottom - dTop) * depthRow))) return;
        depthImageChanged = 1;
    }
    // Flushing first puts the pending call into the pair it was drawn for. The reasons 1 and 2
    // here correspond to 3 and 4 in checkFramebufferPair.
    state->flush();
    state->submitFramebufferPair(colorImageChanged ? 1 : 2);
}

namespace {

void addLoadWarning(State& s, const std::string& text) {
    if (!s.userConfig().developerMode) return;
    Workload& w = s.workload();
    WorkloadWarning warning;
    warning.kind = 0;
    warning.message = text;
    // The load is recorded after its warnings, so the current count is the index it is about to
    // get.
    warning.index[0] = static_cast<uint32_t>(w.drawData.loadOperations.size());
    w.warnings.push_back(std::move(warning));
}

// Loads through a tile whose pixel size differs from the texture image's are reported (in developer
// mode only, so the message is built only then).
void warnOnPixelSizeMismatch(State& s, const char* routine, uint8_t tile, unsigned imageSiz, unsigned tileSiz) {
    if (imageSiz == tileSiz || !s.userConfig().developerMode) return;
    addLoadWarning(s, formatString("Load Operation #%u: RDP::%s called with texture image siz %u and tile descriptor #%u "
                                   "with siz %u. Pixel size mismatch might not work correctly.",
                                   static_cast<unsigned>(s.workload().drawData.loadOperations.size()), routine, imageSiz,
                                   static_cast<unsigned>(tile), tileSiz));
}

// Stores the descriptor and image as they are now. Later commands may change both before the
// frame's loads are replayed. The texture is marked dirty because draws after this point see
// different TMEM contents.
void recordLoad(State& s, uint32_t type, uint8_t tile, const TileDescriptor& t, const TextureImage& image, uint16_t uls,
                uint16_t ult, uint16_t lrs, uint16_t lrt) {
    LoadOperation op;
    op.type = type;
    op.tile = t;
    op.image = image;
    op.tileIndex = tile;
    op.uls = uls;
    op.ult = ult;
    op.lrs = lrs;
    op.lrt = lrt;
    s.workload().drawData.loadOperations.push_back(op);
    s.setDirty(Texture);
}

}  // namespace

// Updates the descriptor, checks the load and records it; TMEM itself is written on replay.
void RDP::loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt) {
    tile &= 7;
    TileDescriptor& t = tiles[tile];
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    // For a block this field carries dxt, the line step that loadBlockOperation accumulates,
    // rather than a lower edge.
    t.lrt = dxt;
    // The descriptor keeps the new bounds even when the load itself is dropped here.
    if (lrs < uls || lrs >= 2048) return;
    warnOnPixelSizeMismatch(*state, "loadBlock", tile, textureImage.siz, t.siz);
    // Checked before it is recorded, so an overlapping pair is submitted before the load joins the
    // list.
    loadBlockOperation(t, textureImage, true);
    recordLoad(*state, LoadOperation::Block, tile, t, textureImage, uls, ult, lrs, dxt);
}

void RDP::loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    tile &= 7;
    TileDescriptor& t = tiles[tile];
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    // A load without a row would reach the TMEM bookkeeping with a negative count.
    if (lrs < uls || (lrt >> 2) - (ult >> 2) + 1 <= 0) return;
    warnOnPixelSizeMismatch(*state, "loadTile", tile, textureImage.siz, t.siz);
    loadTileOperation(t, textureImage, true);
    recordLoad(*state, LoadOperation::Tile, tile, t, textureImage, uls, ult, lrs, lrt);
}

void RDP::loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    tile &= 7;
    TileDescriptor& t = tiles[tile];
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    // Compared in whole texels after dropping the fraction bits. A palette load needs at least one
    // row and one entry.
    if ((lrt >> 2) - (ult >> 2) + 1 <= 0 || (lrs >> 2) - (uls >> 2) + 1 <= 0) return;
    const unsigned index = static_cast<unsigned>(state->workload().drawData.loadOperations.size());
    // Palette entries are read as 2 bytes whatever the image says, hence the warning for other
    // sizes.
    if (textureImage.siz != 2)
        addLoadWarning(*state, formatString("Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz %u. "
                                            "Loading TLUTs that don't use 16-bit formats might not work correctly.",
                                            index, textureImage.siz));
    if (t.siz != 0)
        addLoadWarning(*state, formatString("Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u "
                                            "with siz %u. Loading TLUTs that don't use 4-bit formats as their tile size "
                                            "might not work correctly.",
                                            index, tile, t.siz));
    loadTLUTOperation(t, textureImage, true);
    recordLoad(*state, LoadOperation::TLUT, tile, t, textureImage, uls, ult, lrs, lrt);
}

namespace {

// The common check of the three loads: overlap with the pair being drawn, the TMEM words the load
// overwrites and the framebuffer region it may come from.
void checkLoad(State& s, RDP& rdp, const TileDescriptor& t, const LoadGeometry& g, uint32_t wordsCovered, bool tlut,
               bool block) {
    // Comes first so that a pair the load reads from is submitted before the framebuffers are
    // searched.
    rdp.checkFramebufferOverlap(g.start, g.end);
    // TMEM has 512 words of 8 bytes; in a split load each half has 256, and word positions wrap
    // there.
    const uint32_t mask = g.split ? 255 : 511;
    FramebufferManager& fm = s.framebufferManager;
    // Done before the early return, so a load from ordinary memory also removes framebuffer ranges
    // it overwrites. Otherwise a draw could still take those words for framebuffer contents.
    fm.removeRAMRange(t.tmem, wordsCovered, mask);
    Framebuffer* fb = fm.findNewestOverlapping(g.start, g.end);
    if (fb == nullptr || !s.rendererFlags().framebufferTextures) return;
    FramebufferTile tile;
    bool found = false;
    // Palettes skip the tile computation, so found stays false and no tile copy is made for them.
    if (!tlut) {
        const uint32_t lineWidth = block ? 0 : uint32_t{t.line} << ((g.split ? 1 : 0) - t.siz + 4);
        const uint32_t rowCount = block ? 0 : static_cast<uint32_t>(g.rows);
        found = fb->computeTile(g.start, g.end, lineWidth, rowCount, tile);
    }
    // End of the rows drawn in this frame; a load beyond it touches only older contents of the
    // framebuffer.
    const uint64_t drawnEnd = uint64_t{fb->addressStart} + uint64_t{fb->heightThisFrame} * fb->imageRowBytes(fb->width);
    const bool drawn = g.start < drawnEnd && fb->addressStart < g.end;
    std::vector<TMEMRange*> entries;
    // Ranges are collected only if there is a tile to attach to them below.
    fm.checkRAMRange(fb->addressStart, t.tmem, std::min<uint32_t>(wordsCovered, 512), mask, g.split, drawn,
                     found ? &entries : nullptr);
    if (!found) return;
    // Cached copies are good for one manager generation and one age of the framebuffer. If either
    // has moved on, the stored ids no longer match and the map starts afresh.
    if (fb->tileCopiesGeneration != fm.tileGeneration() || fb->tileCopiesAge != fb->age) {
        fb->tileCopies.clear();
        fb->tileCopiesGeneration = fm.tileGeneration();
        fb->tileCopiesAge = fb->age;
    }
    // Loads of the same region share one copy: the first allocates an id and queues the operation,
    // and later ones find the id in the map.
    const uint64_t key = tile.hash();
    uint64_t id;
    auto it = fb->tileCopies.find(key);
    if (it == fb->tileCopies.end()) {
        id = fm.allocateTileCopy(tile.right - tile.left, tile.bottom - tile.top);
        s.pendingFramebufferOperations.push_back(FramebufferOperation::createTileCopy(id, tile));
        fb->tileCopies[key] = id;
    } else {
        id = it->second;
    }
    // Links the TMEM ranges to the copy, so that draws reading those words can be given it as
    // their texture.
    for (TMEMRange* e : entries) {
        e->tile = tile;
        e->tileCopyId = id;
    }
}

}  // namespace

// With checkOnly set this looks for framebuffers and leaves TMEM alone; otherwise it writes the
// texels.
void RDP::loadBlockOperation(const TileDescriptor& t, const TextureImage& image, bool checkOnly) {
    const LoadGeometry g = blockGeometry(t, image);
    if (checkOnly) {
        // A split load puts half of its bytes in either half of TMEM, so it covers half as many
        // word positions.
        const uint32_t words = static_cast<uint32_t>(g.units) >> (g.split ? 1 : 0);
        checkLoad(*state, *this, t, g, words, false, true);
        return;
    }
    uint32_t tpos = g.tmemStart;
    uint32_t parity = 0;
    uint32_t accumulator = 0;
    uint32_t source = g.start;
    const RdramView& r = state->rdram;
    for (int32_t word = 0; word < g.units; ++word) {
        const uint32_t x = 4 * parity;
        // The quick copy needs whole aligned words on both sides and a source inside guest memory.
        // The limit of 0xFF8 matters because the line step further down adds the pitch without
        // wrapping, so tpos may lie past the end of TMEM.
        if (!g.split && (source & 3) == 0 && (tpos & 7) == 0 && tpos <= 0xFF8 && r.contains(source, 8)) {
            copyAlignedWord(tmem, tpos, x, r.base + source);
            source += 8;
            tpos = (tpos + 8) & 0xFFF;
        } else {
        uint8_t b[8];
        for (uint32_t j = 0; j < 8; ++j) b[j] = r.byte(uint64_t{source} + j);
        source += 8;
        if (g.split) {
            // Two 32-bit texels: the first two bytes of each go to the lower half, the last two to
            // the upper. Eight source bytes thus advance the position by 4.
            const uint8_t lo[4] = {b[0], b[1], b[4], b[5]}, hi[4] = {b[2], b[3], b[6], b[7]};
            for (uint32_t j = 0; j < 4; ++j) {
                const uint32_t at = ((tpos + j) ^ x) & 0x7FF;
                tmem[at] = lo[j];
                tmem[at | 0x800] = hi[j];
            }
            tpos = (tpos + 4) & 0x7FF;
        } else {
            // Wraps byte by byte, so a word may straddle the end of TMEM.
            for (uint32_t j = 0; j < 8; ++j) tmem[((tpos + j) ^ x) & 0xFFF] = b[j];
            tpos = (tpos + 8) & 0xFFF;
        }
        }
        // dxt is a fraction of a line per word, with 2048 as one full line. A row of 16 words uses
        // 128: after the 16th word the sum reaches 2048 and the next line begins.
        accumulator += t.lrt;
        // A loop rather than a test, as a large dxt can pass several lines in one word.
        while (accumulator > 2047) {
            accumulator -= 2048;
            // Odd lines have the 32-bit halves of each word swapped, which x applies on the next
            // pass.
            parity ^= 1;
            // Skips ahead by the tile's line. With a line of 0 the rows stay packed one after
            // another.
            tpos += g.pitch;
        }
    }
}

namespace {

// Writes the rows of a tile or palette load. It tries a whole-row copy first, then single aligned
// words, then bytes, and all three place the data in the same layout.
void writeRowLoad(RDP& rdp, const RdramView& r, LoadGeometry g, bool tlut) {
    if (g.rows <= 0 || g.units <= 0) return;
    uint32_t rows = static_cast<uint32_t>(g.rows);
    uint32_t parity = 0;
    uint32_t source = g.start;
    uint32_t tpos = g.tmemStart;
    const uint32_t units = static_cast<uint32_t>(g.units);
    const uint32_t rowBytes = tlut ? (g.split ? units * 4 : units * 8) : (g.split ? units * 4 : units * 8);
    // Skips rows of a load that wraps around TMEM. With a pitch of 128 there are 32 row positions,
    // so row 0 and row 32 share an address. Of 40 rows the first 8 are passed over and the last 32
    // written.
    if (g.pitch != 0 && rowBytes <= g.pitch) {
        const uint32_t capacity = g.split ? 2048 : 4096;
        const uint32_t k = (capacity + g.pitch - 1) / g.pitch;
        if (rows > k) {
            const uint32_t skipped = rows - k;
            // Source, TMEM position and parity have to advance together, or the remaining rows
            // would land in the wrong place or with their halves wrongly swapped.
            source += skipped * g.stride;
            tpos = (tpos + skipped * g.pitch) & g.mask;
            parity = skipped & 1;
            rows = k;
        }
    }
    for (uint32_t row = 0; row < rows; ++row) {
        const uint32_t rowStart = tpos;
        const uint32_t x = 4 * parity;
        uint32_t src = source;
        uint32_t t = rowStart;
        // Needs the row to end within TMEM as well, since the copy below does not wrap.
        if (!tlut && !g.split && (src & 3) == 0 && (t & 7) == 0 && t + units * 8 <= 4096 &&
            r.contains(src, uint64_t{units} * 8)) {
            // The whole row lies inside the image and TMEM: copy it word by word without checks.
            const uint8_t* from = r.base + src;
            uint8_t* to = rdp.tmem + t;
            for (uint32_t u = 0; u < units; ++u) {
                uint32_t w[2];
                std::memcpy(w, from + u * 8, 8);
                w[0] = __builtin_bswap32(w[0]);
                w[1] = __builtin_bswap32(w[1]);
                // x is 0 or 4, so on odd rows the first half lands 4 bytes up and the second takes
                // its place.
                std::memcpy(to + u * 8 + x, &w[0], 4);
                std::memcpy(to + u * 8 + (4 ^ x), &w[1], 4);
            }
            source += g.stride;
            // Counted from the row's start, not from where its last word ended, because a row may
            // be shorter than the pitch.
            tpos = (rowStart + g.pitch) & g.mask;
            parity ^= 1;
            continue;
        }
        // The extra 3 bytes cover the exclusive-or with 3 below, which can reach up to 3 bytes
        // past the last byte asked for.
        const bool rowInside = r.contains(src, uint64_t{units} * 2 + 3);
        for (uint32_t u = 0; u < units; ++u) {
            if (tlut) {
                // Guest words are stored in native order, so on a little-endian host the guest's
                // byte 0 of a word is found at offset 3.
                const uint8_t e0 = rowInside ? r.base[src ^ 3] : r.byte(uint64_t{src});
                const uint8_t e1 = rowInside ? r.base[(src + 1) ^ 3] : r.byte(uint64_t{src} + 1);
                src += 2;
                if (!g.split && (t & 7) == 0) {
                    // Four copies of the entry fill the word whichever half comes first.
                    const uint64_t pair = uint64_t{e0} | (uint64_t{e1} << 8);
                    // Repeats the 16-bit pair in all four lanes without carries. Bytes AB and CD
                    // give 0xCDABCDABCDABCDAB, which lies in memory as AB CD AB CD and so on.
                    const uint64_t word = pair * 0x0001000100010001ull;
                    std::memcpy(rdp.tmem + t, &word, 8);
                    t = (t + 8) & 0xFFF;
                    continue;
                }
                // In split mode an entry fills 4 bytes at the same position in both halves, making
                // two copies in each.
                if (g.split) {
                    for (uint32_t j = 0; j < 4; ++j) {
                        const uint32_t at = ((t + j) ^ x) & 0x7FF;
                        rdp.tmem[at] = (j & 1) ? e1 : e0;
                        rdp.tmem[at | 0x800] = (j & 1) ? e1 : e0;
                    }
                    t = (t + 4) & 0x7FF;
                } else {
                    for (uint32_t j = 0; j < 8; ++j) rdp.tmem[((t + j) ^ x) & 0xFFF] = (j & 1) ? e1 : e0;
                    t = (t + 8) & 0xFFF;
                }
                continue;
            }
            // Catches rows that fail the whole-row test, for example one that wraps around the end
            // of TMEM but still consists of aligned words. t is masked after each step, so an
            // aligned t leaves room for 8 bytes.
            if (!g.split && (src & 3) == 0 && (t & 7) == 0 && r.contains(src, 8)) {
                copyAlignedWord(rdp.tmem, t, x, r.base + src);
                src += 8;
                t = (t + 8) & 0xFFF;
                continue;
            }
            uint8_t b[8];
            for (uint32_t j = 0; j < 8; ++j) b[j] = r.byte(uint64_t{src} + j);
            src += 8;
            if (g.split) {
                // Same division of two 32-bit texels as in loadBlockOperation.
                const uint8_t lo[4] = {b[0], b[1], b[4], b[5]}, hi[4] = {b[2], b[3], b[6], b[7]};
                for (uint32_t j = 0; j < 4; ++j) {
                    const uint32_t at = ((t + j) ^ x) & 0x7FF;
                    rdp.tmem[at] = lo[j];
                    rdp.tmem[at | 0x800] = hi[j];
                }
                t = (t + 4) & 0x7FF;
            } else {
                for (uint32_t j = 0; j < 8; ++j) rdp.tmem[((t + j) ^ x) & 0xFFF] = b[j];
                t = (t + 8) & 0xFFF;
            }
        }
        // The inner loop advanced its own copy, so the stride is added to the start of the row.
        source += g.stride;
        tpos = (rowStart + g.pitch) & g.mask;
        parity ^= 1;
    }
}

}  // namespace

void RDP::loadTileOperation(const TileDescriptor& t, const TextureImage& image, bool checkOnly) {
    const LoadGeometry g = tileGeometry(t, image, false);
    if (checkOnly) {
        if (g.rows <= 0 || g.units <= 0) return;
        // Full pitch for the rows before the last, plus the bytes of the last one. 32 rows of 8
        // words with a pitch of 64 cover (64 + 31 * 64) >> 3 = 256 words.
        const uint32_t words = ((static_cast<uint32_t>(g.units) << (g.split ? 2 : 3)) + (g.rows - 1) * g.pitch) >> 3;
        checkLoad(*state, *this, t, g, words, false, false);
        return;
    }
    writeRowLoad(*this, state->rdram, g, false);
}

void RDP::loadTLUTOperation(const TileDescriptor& t, const TextureImage& image, bool checkOnly) {
    // The last argument makes the geometry count palette entries instead of 64-bit words.
    const LoadGeometry g = tileGeometry(t, image, true);
    if (checkOnly) {
        if (g.rows <= 0 || g.units <= 0) return;
        const uint32_t words = ((g.rows - 1) * g.pitch + (static_cast<uint32_t>(g.units) << (g.split ? 0 : 1))) >> 3;
        checkLoad(*state, *this, t, g, words, true, false);
        return;
    }
    writeRowLoad(*this, state->rdram, g, true);
}

// Carries out one recorded load from its stored descriptor and image, not from the current
// registers. Loads have to be replayed in the order they were recorded, since later ones overwrite
// earlier ones in TMEM.
void RDP::replayLoad(const LoadOperation& load) {
    loadOwners[load.tile.tmem & 511] = load;
    switch (load.type) {
        case LoadOperation::Block: loadBlockOperation(load.tile, load.image, false); break;
        case LoadOperation::Tile: loadTileOperation(load.tile, load.image, false); break;
        // Types other than Block and Tile are taken as palette loads.
        default: loadTLUTOperation(load.tile, load.image, false); break;
    }
}

bool RDP::isFramebufferLoad(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    if (uls > lrs || !state->rendererFlags().framebufferTextures) return false;
    // Works on a copy, so asking the question does not change the tile's bounds.
    TileDescriptor t = tiles[tile & 7];
    t.uls = uls, t.ult = ult, t.lrs = lrs, t.lrt = lrt;
    const LoadGeometry g = tileGeometry(t, textureImage, false);
    if (g.rows <= 0) return false;
    // Submits the pair first if it drew to this range, as the real load would, before searching
    // for a framebuffer.
    checkFramebufferOverlap(g.start, g.end);
    Framebuffer* fb = state->framebufferManager.findNewestOverlapping(g.start, g.end);
    if (fb == nullptr) return false;
    FramebufferTile out;
    return fb->computeTile(g.start, g.end, uint32_t{t.line} << ((g.split ? 1 : 0) - t.siz + 4),
                           static_cast<uint32_t>(g.rows), out);
}

bool RDP::hasReplacementForLoad(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t a,
                                uint8_t b, uint16_t c, uint16_t d, uint64_t& hash) {
    // Leaves hash untouched in this case; past this point it is written whether or not a
    // replacement exists.
    if (uls > lrs) return false;
    TileDescriptor t = tiles[tile & 7];
    t.uls = uls, t.ult = ult, t.lrs = lrs, t.lrt = lrt;
    const LoadGeometry g = tileGeometry(t, textureImage, false);
    XXH3_state_t* st = XXH3_createState();
    XXH3_64bits_reset(st);
    if (g.rows > 0 && g.units > 0) {
        const uint64_t begin = g.start;
        // The rows are hashed as one span, including bytes between the end of one row and the
        // start of the next. The last row adds only its own words.
        const uint64_t length = uint64_t(g.rows - 1) * g.stride + uint64_t(g.units) * 8;
        const RdramView& r = state->rdram;
        // Cut at the end of guest memory. A start beyond it contributes nothing, leaving just the
        // tail in the hash.
        if (begin < r.size) XXH3_64bits_update(st, r.base + begin, std::min<uint64_t>(length, r.size - begin));
    }
    // c and d are written low byte first, so 0x1234 adds 0x34 and then 0x12 whatever the host's
    // byte order.
    const uint8_t tail[6] = {a, b, static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(d),
                             static_cast<uint8_t>(d >> 8)};
    XXH3_64bits_update(st, tail, sizeof(tail));
    hash = XXH3_64bits_digest(st);
    XXH3_freeState(st);
    // Without a texture cache the answer is false, though the hash has been computed.
    return state->ext.textureCache != nullptr && state->ext.textureCache->hasReplacement(hash);
}

}  // namespace dravix
