// Framebuffer bookkeeping: shapes, TMEM ranges, tile sources and tile copies.
#include <algorithm>

#include <gtest/gtest.h>

#include "render/core/framebuffer_manager.h"

namespace dravix {
namespace {

// Sorted, so that the expectations do not depend on the order in which the manager stores its
// ranges.
std::vector<std::pair<uint32_t, uint32_t>> ranges(const FramebufferManager& m) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const TMEMRange& r : m.tmemRanges()) out.emplace_back(r.tmemStart, r.tmemEnd);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FramebufferManager, GetKeepsTheFramesLargestHeightUntilTheShapeChanges) {
    FramebufferManager m;
    // The test keeps this reference across later calls for the same address and reads the updated
    // fields through it.
    Framebuffer& fb = m.get(0x1000, 2, 320, 240);
    EXPECT_TRUE(fb.widthChanged);
    fb.uploadedRows = 240;
    m.get(0x1000, 2, 320, 100);
    EXPECT_EQ(fb.height, 240u);
    EXPECT_FALSE(fb.widthChanged);
    // Ends the period in which the largest height is kept, so the next request may shrink the
    // image from 240 to 100.
    m.resetHashFlags();
    m.get(0x1000, 2, 320, 100);
    EXPECT_EQ(fb.height, 100u);
    // A new width takes the new height at once and forgets the uploaded rows. A row is now 640 * 2
    // = 1280 bytes, which gives the end address checked below.
    m.get(0x1000, 2, 640, 50);
    EXPECT_TRUE(fb.widthChanged);
    EXPECT_EQ(fb.height, 50u);
    EXPECT_EQ(fb.uploadedRows, 0u);
    EXPECT_EQ(fb.addressEnd, 0x1000u + 50 * 1280);
}

TEST(FramebufferManager, RemovingARangeWrapsAtTheMask) {
    FramebufferManager m;
    m.checkRAMRange(0, 0, 20, 511, false, false, nullptr);
    // Covers 490 to 512, ending exactly at the mask plus one, so this range does not wrap itself.
    m.checkRAMRange(0, 490, 22, 511, false, false, nullptr);
    // 500 + 20 passes 512, so the removal covers 500 to 512 and then 0 to 8, cutting into both
    // ranges.
    m.removeRAMRange(500, 20, 511);
    const std::vector<std::pair<uint32_t, uint32_t>> expected{{8, 20}, {490, 500}};
    EXPECT_EQ(ranges(m), expected);
}

TEST(FramebufferManager, ALoadInsideARangeSplitsItAndDropsTheTile) {
    FramebufferManager m;
    std::vector<TMEMRange*> entries;
    m.checkRAMRange(0x2000, 100, 100, 511, false, true, &entries);
    ASSERT_EQ(entries.size(), 1u);
    // Gives the tile an extent, so that finding it invalid later is the effect of the split.
    entries[0]->tile.right = 8;
    entries[0]->tile.bottom = 8;
    m.removeRAMRange(120, 20, 511);
    const std::vector<std::pair<uint32_t, uint32_t>> expected{{100, 120}, {140, 200}};
    EXPECT_EQ(ranges(m), expected);
    for (const TMEMRange& r : m.tmemRanges()) {
        EXPECT_FALSE(r.tile.isValid());
        EXPECT_EQ(r.drawnSource, 1);
    }
}

TEST(FramebufferManager, TileSourcesAndReinterpretation) {
    // The tile fields describe what is stored in TMEM and the others describe the request. In the
    // last case 32 pixels of 2 bytes and 64 pixels of 1 byte both make 64-byte rows, so they
    // match; in the third the rows are 64 and 32 bytes.
    struct Case {
        const char* label;
        uint8_t tileSiz, tileFmt;
        uint32_t tileLine;
        uint8_t siz, fmt;
        uint32_t line;
        bool found;
        bool reinterpret;
    } cases[] = {
        {"16-bit depth as 16-bit RGBA", 2, 5, 32, 2, 0, 32, true, false},
        {"8-bit always reinterpreted", 1, 4, 32, 1, 4, 32, true, true},
        {"equal lines, different sizes", 2, 0, 32, 1, 0, 32, false, false},
        {"16-bit read as 8-bit of twice the line", 2, 0, 32, 1, 2, 64, true, true},
    };
    for (const Case& k : cases) {
        FramebufferManager m;
        std::vector<TMEMRange*> entries;
        m.checkRAMRange(0x4000, 0, 64, 511, false, false, &entries);
        entries[0]->tile = FramebufferTile{0x4000, k.tileSiz, k.tileFmt, {}, 0, 0, 32, 8, k.tileLine, 0};
        // Must not be 0, since a zero id in the result means that no source was found.
        entries[0]->tileCopyId = 7;
        TileSource source;
        m.findTileSource(source, 0, 64, k.line, k.siz, k.fmt, false, 0);
        EXPECT_EQ(source.tileCopyId != 0, k.found) << k.label;
        if (k.found) {
            EXPECT_EQ(source.reinterpret != 0, k.reinterpret) << k.label;
        }
    }
}

TEST(FramebufferManager, TileCopiesAreReusedOnlyInALaterFrameWithTheSameRoundedSize) {
    FramebufferManager m;
    const uint64_t a = m.allocateTileCopy(100, 50);
    const uint64_t b = m.allocateTileCopy(100, 50);
    EXPECT_NE(a, b);
    EXPECT_EQ(m.allocateTileCopy(100, 50), b + 1);  // copies without textures are never reused
    for (auto& [id, copy] : m.tileCopies()) {
        // No textures are made here, so the test enters the allocated size by hand. 100 x 50 and
        // the later 97 x 33 both round up to 128 x 64.
        copy.allocatedWidth = 128;
        copy.allocatedHeight = 64;
    }
    m.resetFrame();
    const uint64_t reused = m.allocateTileCopy(97, 33);
    // An id no higher than the three handed out before means an old copy was taken. The next
    // request in the same frame must get a different one.
    EXPECT_LE(reused, b + 1);
    EXPECT_NE(m.allocateTileCopy(97, 33), reused);
}

TEST(Framebuffer, ComputeTileFindsTheRectangleOfALoad) {
    FramebufferManager m;
    Framebuffer& fb = m.get(0x10000, 2, 320, 240);
    FramebufferTile tile;
    // 16 pixels of 8 rows starting at pixel (32, 10).
    const uint32_t start = 0x10000 + 10 * 640 + 64;
    // A row is 320 * 2 = 640 bytes, so the offset 10 * 640 + 64 is row 10, column 64 / 2 = 32.
    // Adding 16 columns and 8 rows gives right 48 and bottom 18.
    ASSERT_TRUE(fb.computeTile(start, start + 7 * 640 + 32, 16, 8, tile));
    EXPECT_EQ(tile.left, 32u);
    EXPECT_EQ(tile.top, 10u);
    EXPECT_EQ(tile.right, 48u);
    EXPECT_EQ(tile.bottom, 18u);
    Framebuffer& nibbles = m.get(0x80000, 0, 320, 240);
    EXPECT_FALSE(nibbles.computeTile(0x80000, 0x80100, 0, 0, tile));  // 4-bit images give no tile
}

TEST(FramebufferManager, RamHashesAndCopiesStopAtTheImageEnd) {
    std::vector<uint8_t> image(0x10000, 0);
    const RdramBytes rdram{image.data(), image.size()};
    FramebufferManager m;
    Framebuffer& fb = m.get(0xF000, 2, 320, 240);
    // 153600 bytes are claimed, but only 0x10000 - 0xF000 = 0x1000 remain in the image, and
    // hashing and copying must stop there.
    fb.maxBytes = 320 * 240 * 2;  // runs past the end of this small image
    std::vector<uint32_t> changed;
    m.checkRAMHashes(rdram, changed, true);
    // The first check has no earlier hash to match, so it reports a change. Each call replaces the
    // list's contents, as the empty result below shows.
    EXPECT_EQ(changed.size(), 1u);
    m.checkRAMHashes(rdram, changed, true);
    EXPECT_TRUE(changed.empty());
    image[0xF010] = 1;
    m.checkRAMHashes(rdram, changed, true);
    EXPECT_EQ(changed.size(), 1u);
    RamCopyStore store;
    // A copy stored under 3 is found when asking with 5 but not with 2, which comes before it.
    m.storeRAMCopies(store, rdram, 3);
    ASSERT_NE(store.find(5, 0xF000), nullptr);
    EXPECT_EQ(store.find(5, 0xF000)->size, 0x1000u);
    EXPECT_EQ(store.find(2, 0xF000), nullptr);
}

}  // namespace
}  // namespace dravix
