// TMEM loads: the byte-exact write mode and the command-time checks.
#include <gtest/gtest.h>

#include "render/dlist/tests/dlist_test_kit.h"

namespace dravix {
namespace {

using namespace testkit;

constexpr uint32_t kTexture = 0x300000;

// Source bytes: byte i of the texture holds (i * 7 + 3) & 0xFF, so every position is distinct
// within a 64-bit word.
void putTexture(Harness& h, uint32_t size) {
    // Seven is odd, so the sequence passes through all 256 byte values before it repeats.
    for (uint32_t i = 0; i < size; ++i) h.image.putByte(kTexture + i, static_cast<uint8_t>(i * 7 + 3));
}
// The expected value of source byte i. It must keep the same formula as putTexture, since the
// tests compare TMEM against it.
uint8_t source(uint32_t i) { return static_cast<uint8_t>(i * 7 + 3); }

// Loads 2048 texels of 16 bits, 4096 bytes, which is all of TMEM. As the tile starts in the
// middle, source byte 2048 wraps to address 0. With a dxt of zero no line counts as odd, so no
// halves are swapped.
TEST(TmemWrite, BlockLoadWithoutDxtIsLinearAndWrapsAtTheEnd) {
    Harness h;
    putTexture(h, 4096);
    RDP& rdp = *h.state->rdp;
    rdp.setTextureImage(0, 2, 1, kTexture);
    rdp.setTile(7, 0, 2, 0, 256, 0, 0, 0, 0, 0, 0, 0);  // starts at byte 2048
    rdp.loadBlock(7, 0, 0, 2047, 0);
    ASSERT_EQ(h.workload().drawData.loadOperations.size(), 1u);
    // The load command only records an operation; TMEM is written when that operation is replayed.
    rdp.replayLoad(h.workload().drawData.loadOperations[0]);
    for (uint32_t i = 0; i < 4096; ++i) EXPECT_EQ(rdp.tmem[(2048 + i) & 0xFFF], source(i)) << i;
}

TEST(TmemWrite, BlockLoadDxtSwapsTheHalvesOfOddLines) {
    Harness h;
    putTexture(h, 256);
    RDP& rdp = *h.state->rdp;
    rdp.setTextureImage(0, 2, 1, kTexture);
    rdp.setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // 64 texels of 16 bits = 16 words; 4 words per line, dxt = 2048 / 4.
    rdp.loadBlock(7, 0, 0, 63, 512);
    rdp.replayLoad(h.workload().drawData.loadOperations[0]);
    for (uint32_t word = 0; word < 16; ++word) {
        const bool odd = (word / 4) % 2 == 1;
        for (uint32_t j = 0; j < 8; ++j) {
            // Flipping bit 2 swaps the two 32-bit halves of a word. Word 4 opens the first odd
            // line, so its first byte, source byte 32, lands at 36.
            const uint32_t at = (word * 8 + j) ^ (odd ? 4 : 0);
            EXPECT_EQ(rdp.tmem[at], source(word * 8 + j)) << word << " " << j;
        }
    }
}

// The first two bytes of each texel go to the lower half of TMEM and the last two to the same
// offset plus 0x800. Odd rows are swapped in both halves: texel 0 of row 1 starts at source byte
// 16 and lands at 16 ^ 4 = 20 and at 20 + 2048 = 2068.
TEST(TmemWrite, Rgba32TileLoadSplitsAtByte2048) {
    Harness h;
    putTexture(h, 64);
    RDP& rdp = *h.state->rdp;
    rdp.setTextureImage(0, 3, 4, kTexture);  // 4 texels of 32 bits per row: 16 bytes
    rdp.setTile(7, 0, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.loadTile(7, 0, 0, 3 << 2, 1 << 2);  // 4 x 2 texels
    rdp.replayLoad(h.workload().drawData.loadOperations[0]);
    for (uint32_t row = 0; row < 2; ++row) {
        const uint32_t x = row == 1 ? 4 : 0;
        for (uint32_t texel = 0; texel < 4; ++texel) {
            const uint32_t src = row * 16 + texel * 4;
            const uint32_t at = row * 16 + texel * 2;  // pitch 16 bytes, 2 bytes per texel per half
            EXPECT_EQ(rdp.tmem[(at ^ x)], source(src)) << row << texel;
            EXPECT_EQ(rdp.tmem[((at + 1) ^ x)], source(src + 1));
            EXPECT_EQ(rdp.tmem[(at ^ x) | 0x800], source(src + 2));
            EXPECT_EQ(rdp.tmem[((at + 1) ^ x) | 0x800], source(src + 3));
        }
    }
}

// Each 16-bit entry fills a whole 64-bit word, so 32 source bytes become 128 in TMEM. Entry 1,
// source bytes 2 and 3, repeats through bytes 2056 to 2063.
TEST(TmemWrite, TlutEntriesAreWrittenFourTimes) {
    Harness h;
    putTexture(h, 32);
    RDP& rdp = *h.state->rdp;
    rdp.setTextureImage(0, 2, 16, kTexture);
    rdp.setTile(7, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
    rdp.loadTLUT(7, 0, 0, 15 << 2, 0);
    rdp.replayLoad(h.workload().drawData.loadOperations[0]);
    for (uint32_t e = 0; e < 16; ++e)
        for (uint32_t j = 0; j < 8; ++j) EXPECT_EQ(rdp.tmem[2048 + e * 8 + j], source(e * 2 + (j & 1))) << e << j;
}

// The load covers 600 rows of 8 bytes, but TMEM holds 4096 / 8 = 512, so the first 600 - 512 = 88
// would be overwritten anyway. The remaining rows keep the addresses and parity they would have
// had: row 599 goes to 4792 & 0xFFF = 696, then to 700 through the odd-row swap.
TEST(TmemWrite, TallTileLoadsKeepOnlyTheLastRows) {
    Harness h;
    putTexture(h, 0x10000);
    RDP& rdp = *h.state->rdp;
    rdp.setTextureImage(0, 2, 4, kTexture);  // 8-byte rows
    rdp.setTile(7, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0);  // pitch 8: 512 rows fit
    rdp.loadTile(7, 0, 0, 3 << 2, 599 << 2);
    rdp.replayLoad(h.workload().drawData.loadOperations[0]);
    // 88 rows are skipped: row 88 lands at byte 88 * 8 = 704 with odd parity zero (88 is even).
    EXPECT_EQ(rdp.tmem[704], source(88 * 8));
    // The 512th written row (source row 599) wraps to byte (88 + 511) * 8 & 0xFFF, odd parity.
    EXPECT_EQ(rdp.tmem[(((88 + 511) * 8) & 0xFFF) ^ 4], source(599 * 8));
}

TEST(TmemWrite, SourcesOutsideTheImageReadAsZero) {
    Harness h;
    RDP& rdp = *h.state->rdp;
    // The fill makes sure that a zero found afterwards was written by the load and was not there
    // before.
    std::fill(std::begin(rdp.tmem), std::end(rdp.tmem), 0xAA);
    rdp.setTextureImage(0, 2, 1, 0x8FFFF0);
    rdp.setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.loadBlock(7, 0, 0, 2047, 0);
    rdp.replayLoad(h.workload().drawData.loadOperations[0]);
    // This byte comes from 0x8FFFF0 + 100 = 0x900054.
    EXPECT_EQ(rdp.tmem[100], 0);
}

// Each load ends before it starts: the tile at row coordinate 4 after 8, the palette at 4 after 8,
// the block at 5 after 10. No operation is recorded, yet the tile descriptors still take the new
// coordinates.
TEST(TmemCheck, LoadsWithoutARowAreDroppedAfterStoringTheirCoordinates) {
    Harness h;
    RDP& rdp = *h.state->rdp;
    rdp.setTextureImage(0, 2, 16, kTexture);
    rdp.loadTile(1, 0, 8, 60, 4);
    rdp.loadTLUT(2, 8, 0, 4, 0);
    rdp.loadBlock(3, 10, 0, 5, 0);
    EXPECT_TRUE(h.workload().drawData.loadOperations.empty());
    EXPECT_EQ(rdp.tiles[1].lrt, 4);
    EXPECT_EQ(rdp.tiles[2].uls, 8);
    EXPECT_EQ(rdp.tiles[3].lrs, 5);
}

// A load that reads rows drawn in the open pair needs those pixels finished, so the pair is
// submitted first. The load takes three rows: 10 to 12 overlap the drawn area, while 150 to 152 do
// not and leave the pair open.
TEST(TmemCheck, LoadingFromTheDrawnRowsEndsThePair) {
    for (bool drawnRows : {true, false}) {
        Harness h;
        h.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(0x300000, 0), enc::fillRectangle(0, 0, 1276, 396),
               enc::endDisplayList()});
        ASSERT_EQ(h.workload().fbPairCount, 1u);
        // Rows 0..99 of the 640-byte rows are drawn; row 150 is not.
        const uint32_t address = 0x400000 + (drawnRows ? 10 : 150) * 640;
        h.run({enc::setTextureImage(0, 2, 320, address), enc::setTile(7, 0, 2, 80, 0), enc::loadTile(7, 0, 0, 316, 8),
               enc::endDisplayList()});
        EXPECT_EQ(h.workload().submittedPairCount, drawnRows ? 1u : 0u);
        if (drawnRows) {
            EXPECT_EQ(h.pair().flushReason, 1u);
        }
    }
}

// The image has siz 3 and the tile siz 2, and only the developer setting differs between the
// passes. The check runs when the command is issued, so no replay is needed. The full message is
// compared, so rewording it means changing this text as well.
TEST(TmemCheck, WarningsOnlyInDeveloperMode) {
    for (bool developer : {false, true}) {
        Harness h;
        h.config.developerMode = developer;
        RDP& rdp = *h.state->rdp;
        rdp.setTextureImage(0, 3, 16, kTexture);
        rdp.setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp.loadBlock(7, 0, 0, 63, 0);
        ASSERT_EQ(h.workload().warnings.size(), developer ? 1u : 0u);
        if (developer) {
            EXPECT_EQ(h.workload().warnings[0].message,
                      "Load Operation #0: RDP::loadBlock called with texture image siz 3 and tile descriptor #7 with siz "
                      "2. Pixel size mismatch might not work correctly.");
        }
    }
}

}  // namespace
}  // namespace dravix
