/*
 * Builds one 64-bit identity for the contents of a tile by streaming bytes into XXH3 in a fixed
 * order: texel bytes, then palette entries, then a 12-byte shape record. While texels are fed, a
 * feeder can mark which byte values occur, and those marks later decide which palette entries join
 * the stream. The version argument switches individual rules on, so changing any range, order or
 * threshold changes the resulting hashes. The range hash is a simpler, separate path with its own
 * tail.
 */
#include "render/textures/tmem_hash.h"

#include <algorithm>
#include <cstring>

#define XXH_STATIC_LINKING_ONLY
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace glimra {
namespace {

// Feeds byte ranges of TMEM into a streaming hash, clamped to TMEM, and records the palette
// entries the texel bytes use.
class TmemFeeder {
public:
    TmemFeeder(const uint8_t* tmem, bool trackPalette, bool nibbles)
        : bytes(tmem), track(trackPalette), fourBit(nibbles) {
        // The state is uninitialised memory until this reset, so it has to come before any update.
        XXH3_64bits_reset(&state);
    }

    // Takes a half-open range. Ranges that start past TMEM or are empty add nothing, so callers
    // need not check them first. Palette ranges pass texels as false, because their bytes are
    // colours and must not be marked as indices.
    void feed(uint32_t begin, uint32_t end, bool texels) {
        if (begin >= kTmemBytes) return;
        end = std::min(end, kTmemBytes);
        if (end <= begin) return;
        XXH3_64bits_update(&state, bytes + begin, end - begin);
        if (track && texels) {
            // Local pointers, so that the marks are not taken to change the feeder's own members.
            uint8_t* const marks = seen;
            const uint8_t* const source = bytes;
            uint32_t i = begin;
            for (; i + 8 <= end; i += 8) {
                uint64_t word;
                // memcpy permits any alignment of begin. The host's byte order does not matter,
                // since all eight bytes are only marked.
                std::memcpy(&word, source + i, sizeof(word));
                marks[word & 0xFF] = 1;
                marks[(word >> 8) & 0xFF] = 1;
                marks[(word >> 16) & 0xFF] = 1;
                marks[(word >> 24) & 0xFF] = 1;
                marks[(word >> 32) & 0xFF] = 1;
                marks[(word >> 40) & 0xFF] = 1;
                marks[(word >> 48) & 0xFF] = 1;
                marks[word >> 56] = 1;
            }
            for (; i < end; i++) marks[source[i]] = 1;
            tracked = true;
        }
    }

    // The palette entries the fed texel bytes use: both nibbles of 4-bit texels, else the byte.
    void collectUsage() {
        // With no tracked texels the usage words stay zero, and a version 5 hash then takes in no
        // palette bytes.
        if (!tracked) return;
        // Without branches: whether a value was seen is close to random for many textures.
        if (fourBit) {
            uint64_t nibbles = 0;
            for (uint32_t b = 0; b < 256; b++) {
                // Subtracting a 0 or 1 mark from zero gives an empty or a full mask, so marks must
                // hold nothing else. A seen byte 0x3A sets bits 10 and 3.
                nibbles |= (0 - uint64_t(seen[b])) & ((1ull << (b & 0xF)) | (1ull << (b >> 4)));
            }
            usage[0] = nibbles;
        } else {
            for (uint32_t w = 0; w < 4; w++) {
                uint64_t word = 0;
                // Bit i of word w stands for entry 64 * w + i, so byte value 130 becomes bit 2 of
                // word 2.
                for (uint32_t i = 0; i < 64; i++) word |= uint64_t(seen[64 * w + i]) << i;
                usage[w] = word;
            }
        }
    }

    void feedValue(const void* value, size_t size) { XXH3_64bits_update(&state, value, size); }
    uint64_t digest() { return XXH3_64bits_digest(&state); }

    uint64_t usage[4] = {0, 0, 0, 0};

private:
    uint8_t seen[256] = {};
    bool tracked = false;
    XXH3_state_t state;
    const uint8_t* bytes;
    bool track;
    bool fourBit;
};

}  // namespace

// Works out which bytes the tile covers, feeds them, and finishes with palette and shape. Neither
// the TMEM address nor the palette number is hashed itself, so equal contents loaded elsewhere can
// share a hash.
uint64_t computeTmemHash(const uint8_t* tmem, const TileDescriptor& tile, uint16_t width, uint16_t height,
                         uint32_t tlut, uint32_t version) {
    const bool rgba32 = tile.siz == 3 && tile.fmt == 0;
    const bool usesTlut = tlut != 0;
    // 32-bit RGBA is read from both halves of TMEM, and from version 3 on a paletted tile is kept
    // to the lower half, as the upper one holds the palette. Addresses then wrap at 2048 instead
    // of 4096.
    const bool half = rgba32 || (version >= 3 && usesTlut);
    const uint32_t area = half ? 2048u : 4096u;
    const uint32_t mask = area - 1;
    const uint32_t shift = rgba32 ? 2u : tile.siz;
    // Bytes per row within one pass. A width of 32 gives 16 bytes for 4-bit, 32 for 8-bit and 64
    // for 16-bit texels; 32-bit RGBA also gives 64, because each half holds part of every texel.
    uint32_t rowBytes = (uint32_t(width) << shift) >> 1;
    if (rowBytes == 0) rowBytes = 1;
    const uint32_t lineBytes = uint32_t(tile.line) * 8;
    const uint32_t start = (uint32_t(tile.tmem) * 8) & mask;
    const bool trackPalette = usesTlut && version >= 5;
    TmemFeeder feeder(tmem, trackPalette, tile.siz == 0);

    const uint32_t passes = rgba32 ? 2 : 1;
    // Rows that touch or overlap are hashed as one block. Versions 0 and 1 do this even when there
    // are gaps between rows, so their hashes include the padding.
    if (version < 2 || lineBytes <= rowBytes) {
        const uint32_t total = (uint32_t(height) - 1) * lineBytes + rowBytes;
        const uint32_t end = start + total;
        for (uint32_t pass = 0; pass < passes; pass++) {
            const uint32_t base = pass * 2048;
            if (end > area) {
                feeder.feed(base + start, base + area, true);
                // The wrapped part stops at start, so no byte is fed twice. With area 2048, start
                // 1984 and total 256, the ranges are 1984 to 2048 and 0 to 192.
                feeder.feed(base, base + std::min(total - (area - start), start), true);
            } else {
                feeder.feed(base + start, base + end, true);
            }
        }
    } else {
        for (uint32_t pass = 0; pass < passes; pass++) {
            const uint32_t base = pass * 2048;
            for (uint32_t r = 0; r < height; r++) {
                uint32_t rowStart = (r * lineBytes + start) & mask;
                uint32_t length = rowBytes;
                if (rowStart + length > area) {
                    feeder.feed(base + rowStart, base + area, true);
                    // Must be computed before rowStart is cleared, since both the remaining length
                    // and its cap depend on the old value.
                    length = std::min(rowBytes - (area - rowStart), rowStart);
                    rowStart = 0;
                }
                // From version 4 on, odd rows count as having the two 4-byte halves of each 8-byte
                // word swapped. Whole words cover both halves anyway, so only a partial last word
                // needs other addresses. A remainder of 6 feeds bytes 0 to 1 and 4 to 7 of that
                // word; a remainder of 2 feeds bytes 4 to 5.
                if ((r & 1) != 0 && version >= 4) {
                    const uint32_t whole = 8 * (length / 8);
                    feeder.feed(base + rowStart, base + rowStart + whole, true);
                    const uint32_t p = rowStart + whole;
                    const uint32_t k = length % 8;
                    if (k > 4) {
                        feeder.feed(base + p, base + p + k - 4, true);
                        feeder.feed(base + p + 4, base + p + 8, true);
                    } else if (k >= 1) {
                        feeder.feed(base + p + 4, base + p + 4 + k, true);
                    }
                } else {
                    feeder.feed(base + rowStart, base + rowStart + length, true);
                }
            }
        }
    }

    // Has to follow the last texel range and precede the palette code, which reads the usage
    // words.
    feeder.collectUsage();
    if (usesTlut) {
        // The palette number is a 4-bit field: 16 palettes of 16 entries fill the upper half.
        const uint32_t paletteStart = 2048 + (tile.siz == 0 ? (tile.palette & 0xFu) * 128 : 0);
        // Older versions hash the whole palette, used or not: 128 bytes for 4-bit tiles, otherwise
        // the full upper half.
        if (version < 5) {
            feeder.feed(paletteStart, paletteStart + (tile.siz == 0 ? 128 : 2048), false);
        } else if (tile.siz == 0 && feeder.usage[0] == 0xFFFF) {
            feeder.feed(paletteStart, paletteStart + 128, false);
        } else {
            // 4-bit texels can only set the low 16 bits of the first word, so the other three are
            // skipped.
            const uint32_t lastWord = tile.siz == 0 ? 0 : 3;
            for (uint32_t w = 0; w <= lastWord; w++) {
                const uint64_t word = feeder.usage[w];
                if (word == ~0ull) {
                    feeder.feed(paletteStart + 512 * w, paletteStart + 512 * w + 512, false);
                    continue;
                }
                // Runs of neighbouring entries are fed as one range: the stream's result is the same.
                for (uint32_t b = 0; b < 64;) {
                    if ((word & (1ull << b)) == 0) {
                        b++;
                        continue;
                    }
                    uint32_t end = b;
                    while (end < 64 && (word & (1ull << end)) != 0) end++;
                    // Each entry takes 8 bytes. If bits 1 to 3 are set, b is 1 and end is 4, which
                    // feeds bytes 8 to 32 of the palette.
                    feeder.feed(paletteStart + 8 * (64 * w + b), paletteStart + 8 * (64 * w + end), false);
                    b = end;
                }
            }
        }
    }

    // Written out byte by byte, so struct padding and host byte order cannot reach the hash.
    const uint8_t shape[12] = {uint8_t(width),       uint8_t(width >> 8),      uint8_t(height),
                               uint8_t(height >> 8), uint8_t(tlut),            uint8_t(tlut >> 8),
                               uint8_t(tlut >> 16),  uint8_t(tlut >> 24),      uint8_t(tile.line),
                               uint8_t(tile.line >> 8), tile.siz,              tile.fmt};
    feeder.feedValue(shape, sizeof(shape));
    return feeder.digest();
}

// The tail holds the requested offset and size, not the clamped ones. Offset 4000 with size 200
// hashes 96 bytes but still records 200, and an offset of 4096 or more hashes the tail alone.
uint64_t computeTmemRangeHash(const uint8_t* tmem, uint16_t offset, uint16_t size) {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    const uint32_t begin = offset;
    const uint32_t end = std::min<uint32_t>(uint32_t(offset) + size, kTmemBytes);
    if (begin < end) XXH3_64bits_update(&state, tmem + begin, end - begin);
    const uint8_t tail[4] = {uint8_t(offset), uint8_t(offset >> 8), uint8_t(size), uint8_t(size >> 8)};
    XXH3_64bits_update(&state, tail, sizeof(tail));
    return XXH3_64bits_digest(&state);
}

}  // namespace glimra
