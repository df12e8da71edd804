// The texture-memory hash against a model that lists the byte ranges each version feeds and hashes
// their concatenation in one shot, over a table of tiles; then the palette rules, the clamp of
// ranges past TMEM and a seeded random-tile loop (meant for the sanitizer build).
#include <gtest/gtest.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <random>
#include <vector>

#include "render/textures/tmem_hash.h"

namespace glimra {
namespace {

// The model: the same rules written as a list of [begin, end) ranges.
struct Model {
    // The model gathers in bytes what the hash must see, in order. usage is a 256-bit set of the
    // palette entries that the texels refer to, 64 to a word.
    const uint8_t* tmem;
    std::vector<uint8_t> bytes;
    uint64_t usage[4] = {};

    // The end is clamped to TMEM, and a range whose begin isn't below its end feeds nothing. Pass
    // texels as false for palette bytes, which must be hashed without being counted as indices
    // themselves.
    void range(uint32_t begin, uint32_t end, bool texels, bool nibbles) {
        end = std::min(end, 4096u);
        for (uint32_t i = begin; i < end; i++) {
            bytes.push_back(tmem[i]);
            if (!texels) continue;
            if (nibbles) {
                // A byte holds two 4-bit indices: 0x5A marks entries 10 and 5, both in the first
                // word.
                usage[0] |= (1ull << (tmem[i] & 15)) | (1ull << (tmem[i] >> 4));
            } else {
                // Entry 200 lands in word 3 at bit 8, as 200 = 3 * 64 + 8.
                usage[tmem[i] / 64] |= 1ull << (tmem[i] % 64);
            }
        }
    }
};

uint64_t modelHash(const uint8_t* tmem, const TileDescriptor& t, uint16_t width, uint16_t height, uint32_t tlut,
                   uint32_t version) {
    Model m{tmem, {}};
    const bool rgba32 = t.siz == 3 && t.fmt == 0;
    const bool nibbles = t.siz == 0;
    // Texels wrap within the lower 2048 bytes when the upper half is taken, either by the other
    // half of each RGBA32 texel or, from version 3 on, by a palette. Otherwise they wrap within
    // all of TMEM.
    const uint32_t area = (rgba32 || (version >= 3 && tlut != 0)) ? 2048 : 4096;
    // Bytes per row: 32 texels of 16 bits give (32 << 2) >> 1 = 64, and 6 texels of 4 bits give 3.
    // RGBA32 counts 2 bytes per texel, as each half holds that much. Width 0 still yields one
    // byte.
    const uint32_t row = std::max(((uint32_t(width) << (rgba32 ? 2 : t.siz)) >> 1), 1u);
    const uint32_t line = t.line * 8u;
    const uint32_t start = (t.tmem * 8u) & (area - 1);
    // RGBA32 runs twice, with the same offsets in the lower and the upper half; other formats run
    // once.
    for (uint32_t upper = 0; upper <= (rgba32 ? 2048u : 0u); upper += 2048) {
        if (version < 2 || line <= row) {
            // With height 0 the unsigned arithmetic wraps around. For an 8-byte row, a 32-byte
            // line and start 64 the range becomes 64 to 40, which is empty, so nothing is fed.
            const uint32_t total = (uint32_t(height) - 1) * line + row;
            if (start + total > area) {
                m.range(upper + start, upper + area, true, nibbles);
                // The rest goes on from the start of the area, capped at start so that no byte is
                // fed twice. Start 4000 with 512 bytes feeds 96 up to 4096 and then 416 from 0.
                m.range(upper, upper + std::min(total - (area - start), start), true, nibbles);
            } else {
                m.range(upper + start, upper + start + total, true, nibbles);
            }
            continue;
        }
        for (uint32_t r = 0; r < height; r++) {
            uint32_t s = (r * line + start) & (area - 1), n = row;
            if (s + n > area) {
                // A row may wrap by itself. Start 3840 with a 72-byte line puts row 3 at 4056, so
                // a 64-byte row feeds 40 bytes here and leaves 24 at offset 0. Just that remainder
                // passes through the odd-row rule below.
                m.range(upper + s, upper + area, true, nibbles);
                n = std::min(row - (area - s), s);
                s = 0;
            }
            if (r % 2 == 1 && version >= 4) {
                // Word-swapped odd rows: whole words, then the tail read from the swapped half.
                const uint32_t whole = n / 8 * 8, k = n % 8, p = s + whole;
                m.range(upper + s, upper + p, true, nibbles);
                // A tail of 6 bytes takes bytes 0 and 1 of its word and then 4 to 7, while a tail
                // of 3 takes bytes 4 to 6. The order matters, since the hash sees a plain
                // concatenation.
                if (k > 4) {
                    m.range(upper + p, upper + p + k - 4, true, nibbles);
                    m.range(upper + p + 4, upper + p + 8, true, nibbles);
                } else if (k > 0) {
                    m.range(upper + p + 4, upper + p + 4 + k, true, nibbles);
                }
            } else {
                m.range(upper + s, upper + s + n, true, nibbles);
            }
        }
    }
    if (tlut != 0) {
        // A 4-bit tile picks one of 16 palettes of 16 entries at 8 bytes, so palette 5 starts at
        // 2048 + 640 = 2688. An 8-bit tile uses the whole upper half.
        const uint32_t paletteStart = 2048 + (nibbles ? (t.palette & 15u) * 128 : 0);
        if (version < 5) {
            m.range(paletteStart, paletteStart + (nibbles ? 128 : 2048), false, nibbles);
        } else {
            // This has to follow the texel ranges, which fill usage. Entries are fed in ascending
            // order and once each, however often the texels use them.
            for (uint32_t entry = 0; entry < (nibbles ? 16u : 256u); entry++) {
                if (m.usage[entry / 64] & (1ull << (entry % 64))) {
                    m.range(paletteStart + entry * 8, paletteStart + entry * 8 + 8, false, nibbles);
                }
            }
        }
    }
    // The shape comes last and in little-endian order: a tlut of 0x8000 becomes 00 80 00 00. It
    // keeps tiles with equal bytes but different sizes or formats apart.
    const uint8_t shape[12] = {uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
                               uint8_t(tlut),  uint8_t(tlut >> 8),  uint8_t(tlut >> 16), uint8_t(tlut >> 24),
                               uint8_t(t.line), uint8_t(t.line >> 8), t.siz, t.fmt};
    m.bytes.insert(m.bytes.end(), shape, shape + 12);
    return XXH3_64bits(m.bytes.data(), m.bytes.size());
}

// The standard fixes the sequence of mt19937 for a seed, so a failing case can be repeated with
// the same bytes.
std::vector<uint8_t> randomTmem(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> tmem(4096);
    for (uint8_t& b : tmem) b = uint8_t(random());
    return tmem;
}

// Both line and tmem count 8-byte words, so a line of 8 is a stride of 64 bytes.
TileDescriptor tile(uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette = 0) {
    TileDescriptor t;
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = tmem;
    t.palette = palette;
    return t;
}

TEST(TmemHash, MatchesTheModelForEveryVersion) {
    const std::vector<uint8_t> tmem = randomTmem(7);
    struct Case {
        const char* label;
        TileDescriptor t;
        uint16_t width, height;
        uint32_t tlut;
    } cases[] = {
        {"RGBA16 32x32 contiguous", tile(0, 2, 8, 0), 32, 32, 0},
        {"RGBA16 with a line gap", tile(0, 2, 10, 0), 32, 16, 0},
        {"IA8 odd rows of 12 bytes", tile(3, 1, 2, 64), 12, 9, 0},
        {"I4 odd rows of 3 bytes", tile(4, 0, 1, 10), 6, 7, 0},
        {"wrap near the end of the texel area", tile(0, 2, 8, 500), 32, 8, 0},
        {"wrap with a gap", tile(0, 2, 9, 480), 32, 8, 0},
        {"CI4 palette 5 with a gap", tile(2, 0, 3, 0, 5), 32, 8, 0x8000},
        {"CI8 IA16 palette", tile(2, 1, 8, 16), 64, 32, 0xC000},
        {"CI8 wrapping in the lower half", tile(2, 1, 8, 250), 64, 8, 0x8000},
        {"RGBA32 split", tile(0, 3, 8, 4), 16, 8, 0},
        {"RGBA32 with a gap", tile(0, 3, 10, 4), 16, 8, 0},
        {"width 0", tile(4, 1, 1, 0), 0, 4, 0},
        {"height 0", tile(4, 1, 4, 8), 8, 0, 0},
    };
    for (const Case& c : cases) {
        // Running each tile through all versions puts the model's thresholds at 2, 3, 4 and 5 to
        // the test from both sides.
        for (uint32_t version = 0; version <= 5; version++) {
            EXPECT_EQ(computeTmemHash(tmem.data(), c.t, c.width, c.height, c.tlut, version),
                      modelHash(tmem.data(), c.t, c.width, c.height, c.tlut, version))
                << c.label << ", version " << version;
        }
    }
}

TEST(TmemHash, Version5HashesOnlyThePaletteEntriesInUse) {
    std::vector<uint8_t> tmem = randomTmem(3);
    // 16 x 1 CI4 texels using only entries 0 and 5.
    for (uint32_t i = 0; i < 8; i++) tmem[i] = (i % 2) ? 0x50 : 0x05;
    const TileDescriptor t = tile(2, 0, 1, 0, 3);
    const uint32_t paletteStart = 2048 + 3 * 128;
    const uint64_t base = computeTmemHash(tmem.data(), t, 16, 1, 0x8000, 5);

    // The input is put together by hand here, without the model: 8 bytes of texels, entry 0, entry
    // 5 at offset 5 * 8 = 40, and then the shape.
    std::vector<uint8_t> expected(tmem.begin(), tmem.begin() + 8);
    expected.insert(expected.end(), tmem.begin() + paletteStart, tmem.begin() + paletteStart + 8);
    expected.insert(expected.end(), tmem.begin() + paletteStart + 40, tmem.begin() + paletteStart + 48);
    const uint8_t shape[12] = {16, 0, 1, 0, 0x00, 0x80, 0, 0, 1, 0, 0, 2};
    expected.insert(expected.end(), shape, shape + 12);
    EXPECT_EQ(base, XXH3_64bits(expected.data(), expected.size()));

    tmem[paletteStart + 6 * 8] ^= 0xFF;  // entry 6: unused
    EXPECT_EQ(computeTmemHash(tmem.data(), t, 16, 1, 0x8000, 5), base);
    tmem[paletteStart + 5 * 8 + 1] ^= 0xFF;  // entry 5: used
    EXPECT_NE(computeTmemHash(tmem.data(), t, 16, 1, 0x8000, 5), base);
}

TEST(TmemHash, AllSixteenEntriesEqualTheEntriesOneByOne) {
    std::vector<uint8_t> tmem = randomTmem(4);
    // Byte i holds the indices 2i and 2i + 1, from 0x01 up to 0xEF, so the 16 texels use each of
    // the 16 entries once. The entries fed one by one then form the same 128 bytes as the whole
    // palette.
    for (uint32_t i = 0; i < 8; i++) tmem[i] = uint8_t((2 * i) << 4 | (2 * i + 1));
    const TileDescriptor t = tile(2, 0, 1, 0, 1);
    EXPECT_EQ(computeTmemHash(tmem.data(), t, 16, 1, 0x8000, 5), modelHash(tmem.data(), t, 16, 1, 0x8000, 5));
}

TEST(TmemHash, LineGapsCountAtVersion1AndNotAtVersion5) {
    std::vector<uint8_t> tmem = randomTmem(5);
    const TileDescriptor t = tile(0, 2, 8, 0);  // 64-byte stride, 32-byte rows
    const uint64_t v1 = computeTmemHash(tmem.data(), t, 16, 4, 0, 1);
    const uint64_t v5 = computeTmemHash(tmem.data(), t, 16, 4, 0, 5);
    // Row 0 ends at byte 31 and row 1 starts at 64. Version 1 feeds the whole span of 3 * 64 + 32
    // = 224 bytes with the gaps in it, while version 5 feeds the rows alone.
    tmem[40] ^= 0xFF;  // a gap byte after row 0
    EXPECT_NE(computeTmemHash(tmem.data(), t, 16, 4, 0, 1), v1);
    EXPECT_EQ(computeTmemHash(tmem.data(), t, 16, 4, 0, 5), v5);
}

TEST(TmemHash, Palette15OfA4BitTileStaysInsideTmem) {
    // Palette numbers above 15 are taken as 4-bit values; palette 15's range ends at 4096.
    const std::vector<uint8_t> tmem = randomTmem(6);
    // 0x1F keeps its low four bits, 15, so both tiles use the palette from 2048 + 15 * 128 = 3968
    // to 4096. Version 4 hashes it whole and version 5 by entry.
    for (uint32_t version : {4u, 5u}) {
        EXPECT_EQ(computeTmemHash(tmem.data(), tile(2, 0, 1, 0, 15), 16, 1, 0x8000, version),
                  computeTmemHash(tmem.data(), tile(2, 0, 1, 0, 0x1F), 16, 1, 0x8000, version));
    }
    // A TMEM range starting past the end feeds nothing but its offset and size.
    std::vector<uint8_t> clamped(tmem.begin() + 3968, tmem.end());
    // Offset 3968 and size 256 as little-endian 16-bit values. The size goes in as requested,
    // although the clamp leaves just 128 bytes to feed.
    const uint8_t tail[4] = {0x80, 0x0F, 0x00, 0x01};
    clamped.insert(clamped.end(), tail, tail + 4);
    EXPECT_EQ(computeTmemRangeHash(tmem.data(), 3968, 256), XXH3_64bits(clamped.data(), clamped.size()));
    // The result is of no interest: the call is made so that a read beyond the 4096 bytes would
    // show up in a sanitizer build.
    computeTmemRangeHash(tmem.data(), 4096, 256);
}

TEST(TmemHash, RandomTilesMatchTheModel) {
    std::mt19937 random(42);
    const std::vector<uint8_t> tmem = randomTmem(8);
    for (int i = 0; i < 2000; i++) {
        // The ranges include a line of 0, strides shorter than a row and offsets close to the end.
        // The palette is a full random byte, so its upper bits are exercised too.
        TileDescriptor t = tile(uint8_t(random() % 5), uint8_t(random() % 4), uint16_t(random() % 40),
                                uint16_t(random() % 512), uint8_t(random()));
        const uint16_t width = uint16_t(random() % 80), height = uint16_t(random() % 80);
        const uint32_t tlut = (random() % 3 == 0) ? 0 : (random() % 2 ? 0x8000 : 0xC000);
        const uint32_t version = random() % 6;
        // Stops at the first mismatch; the seeds are fixed, so the iteration number is enough to
        // find the failing tile again.
        ASSERT_EQ(computeTmemHash(tmem.data(), t, width, height, tlut, version),
                  modelHash(tmem.data(), t, width, height, tlut, version))
            << "iteration " << i;
    }
}

}  // namespace
}  // namespace glimra
