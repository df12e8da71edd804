// The frame's textures at the full sync: texture-memory loads replayed in frame order so each draw
// is hashed against what it sampled, uploads queued once per hash, palettes read only inside texture
// memory, reinterpretations of framebuffer copies, eviction, and the game rate and output size
// taken from the video history.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/dlist/tests/dlist_test_kit.h"
#include "render/rhi/null/null_backend.h"
#include "render/shaders/shader_library.h"
#include "render/textures/texture_cache.h"
#include "render/textures/tmem_hash.h"

namespace dravix {
namespace {

using namespace testkit;
using namespace glimra;

constexpr uint32_t kColorImage = 0x400000;
// Each texture is 8 x 8 x 2 = 128 bytes, so the two do not overlap, and both lie apart from the
// colour image.
constexpr uint32_t kTextureA = 0x300000;
constexpr uint32_t kTextureB = 0x301000;

// Connects a texture cache on the null device to the harness's state, so a full sync runs its
// texture uploads without a graphics card. Tests build a list from frameStart() and drawTexture(),
// end it with a full sync, and then read the closed workload and the cache.
class FrameTexturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderInterface = MakeNullInterface();
        device = renderInterface->createDevice("");
        library.setupCommonPipelines(renderInterface.get(), device.get());
        direct = std::make_unique<CommandListContext>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copy = std::make_unique<CommandListContext>(device.get(), "Texture Copy", RenderCommandListType::COPY);
        cache = std::make_unique<TextureCache>(direct.get(), copy.get(), 1, &library);
        // Copying the present settings keeps the harness's other connections while the cache is
        // added.
        StateExt ext = h.state->ext;
        ext.textures = cache.get();
        h.state->setup(ext);
    }
    void TearDown() override {
        // The state holds a plain pointer to the cache, so it has to go first; the cache in turn
        // goes while its command lists and shader library still exist.
        h.state.reset();
        cache.reset();
    }
    // Loads the 8 x 8 RGBA16 image at `address` into texture memory and draws it as a rectangle.
    static void drawTexture(std::vector<Command>& list, uint32_t address, uint16_t x) {
        list.push_back(enc::setTextureImage(0, 2, 8, address));
        list.push_back(enc::setTile(7, 0, 2, 0, 0));
        // Texels 0 to 63 are the whole image. Every call loads to the start of texture memory and
        // so overwrites the texture before it.
        list.push_back(enc::loadBlock(7, 0, 0, 63, 0x800));
        // The drawing tile's line is two 64-bit words, 16 bytes, which is one row of eight 16-bit
        // texels.
        list.push_back(enc::setTile(0, 0, 2, 2, 0));
        // The far corner is inclusive and in quarter texels: 7 << 2 makes the tile eight texels
        // wide and high.
        list.push_back(enc::setTileSize(0, 0, 0, 7 << 2, 7 << 2));
        // The rectangle is 32 quarter pixels, or 8 pixels, on each side and steps one texel a
        // pixel, so it covers the texture once.
        for (const Command& c : enc::textureRectangle(x, 0, x + 32, 32, 0, 0, 0, 0x400, 0x400)) list.push_back(c);
    }
    static std::vector<Command> frameStart() {
        return {enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                enc::setOtherMode(0, 0), enc::setCombine(0xFC121824, 0xFF33FFFF)};
    }

    // Members are destroyed in reverse order, so the device and its interface have to stay ahead
    // of everything created from them.
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    ShaderLibrary library{false, false};
    std::unique_ptr<CommandListContext> direct, copy;
    std::unique_ptr<TextureCache> cache;
    Harness h;
};

TEST_F(FrameTexturesTest, EachDrawIsHashedAgainstTheTextureMemoryItSampledAndUploadedOnce) {
    // 64 texels of two bytes each. The two value ranges do not meet, so the textures have
    // different contents.
    for (uint32_t i = 0; i < 128; i += 2) {
        h.image.putHalf(kTextureA + i, uint16_t(0xF801 + i));
        h.image.putHalf(kTextureB + i, uint16_t(0x07C1 + i));
    }
    std::vector<Command> list = frameStart();
    // All three draws use the same place in texture memory, which holds A again at the end.
    // Hashing against the final contents would give three equal hashes; only a replay in order
    // sets the middle one apart.
    drawTexture(list, kTextureA, 0);
    drawTexture(list, kTextureB, 64);
    drawTexture(list, kTextureA, 128);
    list.push_back(enc::fullSync());
    list.push_back(enc::endDisplayList());
    h.run(list);

    const Workload& closed = h.queue.workloads[0];
    std::vector<uint64_t> hashes;
    for (const DrawCallTile& tile : closed.drawData.callTiles) {
        // Entries not marked valid are skipped, which leaves one hash for each textured draw.
        if (tile.valid) hashes.push_back(tile.textureHash);
    }
    ASSERT_EQ(hashes.size(), 3u);
    EXPECT_NE(hashes[0], hashes[1]);
    EXPECT_EQ(hashes[0], hashes[2]);
    // Texture memory ends as the last load left it, and the last draw's hash is what it holds.
    const DrawCallTile& last = closed.drawData.callTiles.back();
    // This is glimra's tile type, not the one the draw data stores, so the fields the hash needs
    // are filled in by hand.
    glimra::TileDescriptor tile;
    tile.siz = 2;
    tile.line = 2;
    tile.lrs = last.tile.lrs;
    tile.lrt = last.tile.lrt;
    EXPECT_EQ(hashes[2], computeTmemHash(h.state->rdp->tmem, tile, last.sampleWidth, last.sampleHeight, 0,
                                         kTmemHashVersion));
    // Three draws but two different textures: the second draw of A finds its hash already
    // uploaded.
    EXPECT_EQ(h.state->textureUploads.uploadedHashes.size(), 2u);
    uint32_t index = 0;
    EXPECT_TRUE(cache->useTexture(hashes[0], 1, index));
    EXPECT_TRUE(cache->useTexture(hashes[1], 1, index));
}

// Later frames: a call without tiles (a fill) ahead of the textured draws, and a frame whose only
// draw changes nothing and loads nothing, sampling what texture memory kept from the frame before.
TEST_F(FrameTexturesTest, LaterFramesHashEachDrawAgainstItsOwnLoads) {
    for (uint32_t i = 0; i < 128; i += 2) {
        h.image.putHalf(kTextureA + i, uint16_t(0xF801 + i));
        h.image.putHalf(kTextureB + i, uint16_t(0x07C1 + i));
    }
    auto validHashes = [](const Workload& w) {
        std::vector<uint64_t> hashes;
        for (const DrawCallTile& tile : w.drawData.callTiles) {
            if (tile.valid) hashes.push_back(tile.textureHash);
        }
        return hashes;
    };
    std::vector<Command> list = frameStart();
    // The fill adds a draw call but no tile, so from here on a call's position and its tile's
    // position differ.
    for (const Command& c : {enc::setOtherMode(0x300000, 0), enc::setFillColor(0x00010001), enc::fillRectangle(0, 0, 1276, 956),
                             enc::setOtherMode(0, 0)}) {
        list.push_back(c);
    }
    drawTexture(list, kTextureA, 0);
    drawTexture(list, kTextureB, 64);
    list.push_back(enc::fullSync());
    list.push_back(enc::endDisplayList());
    h.run(list);
    // The second run begins with B left in texture memory, yet its first draw has to hash as A
    // again.
    h.run(list);
    const std::vector<uint64_t> first = validHashes(h.queue.workloads[0]);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0], first[1]);
    EXPECT_EQ(validHashes(h.queue.workloads[1]), first) << "the second frame";

    // Without frameStart() or a load, this draw relies on the state and tile settings that last
    // from the list before. Texture memory still holds B, hence the expected first[1].
    std::vector<Command> again = enc::textureRectangle(128, 0, 160, 32, 0, 0, 0, 0x400, 0x400);
    again.push_back(enc::fullSync());
    again.push_back(enc::endDisplayList());
    h.run(again);
    EXPECT_EQ(validHashes(h.queue.workloads[2]), std::vector<uint64_t>{first[1]}) << "a draw without loads";
}

TEST_F(FrameTexturesTest, TexturesUnusedForEightFramesAreEvictedAndUploadedAgainWhenDrawnAgain) {
    std::vector<Command> list = frameStart();
    drawTexture(list, kTextureA, 0);
    list.push_back(enc::fullSync());
    list.push_back(enc::endDisplayList());
    h.run(list);
    const uint64_t hash = h.queue.workloads[0].drawData.callTiles.back().textureHash;
    ASSERT_EQ(h.state->textureUploads.uploadedHashes.count(hash), 1u);
    // Nine frames that draw nothing take the texture past the limit of eight unused frames.
    for (int frame = 0; frame < 9; ++frame) {
        h.drain();
        h.run({enc::fullSync(), enc::endDisplayList()});
    }
    // The state's set of uploaded hashes and the cache have to forget the texture together. If the
    // hash stayed in the set, the next draw would queue no upload and the cache would never get
    // the texture back.
    EXPECT_EQ(h.state->textureUploads.uploadedHashes.count(hash), 0u);
    uint32_t index = 0;
    EXPECT_FALSE(cache->useTexture(hash, 20, index));
    h.run(list);
    EXPECT_EQ(h.state->textureUploads.uploadedHashes.count(hash), 1u);
    EXPECT_TRUE(cache->useTexture(hash, 20, index));
}

TEST(TexturePalettes, FourBitPalettesStopAtTheEndOfTextureMemory) {
    // Four-bit palettes start at 2048 + 128 x palette and read 256 bytes. Palette 14 runs from
    // 3840 to exactly 4096; palette 15 starts at 3968 and has only 128 bytes left. An eight-bit
    // texture takes the whole upper half, whatever its palette number.
    struct Case {
        uint8_t siz, palette;
        uint16_t offset, size;
    } cases[] = {{0, 0, 2048, 256}, {0, 14, 3840, 256}, {0, 15, 3968, 128}, {1, 15, 2048, 2048}};
    for (const Case& c : cases) {
        const TmemPaletteRange range = tmemPaletteRange(c.siz, c.palette);
        // The casts make the byte-sized fields print as numbers, not characters.
        EXPECT_EQ(range.offset, c.offset) << int(c.siz) << " " << int(c.palette);
        EXPECT_EQ(range.size, c.size) << int(c.siz) << " " << int(c.palette);
    }
}

TEST(FramebufferTiles, ReinterpretationsHashTheirPaletteInsideTextureMemoryAndAreMadeOnce) {
    Harness h;
    // Varying bytes make the palette hash depend on which range was read.
    for (uint32_t i = 0; i < glimra::kTmemBytes; ++i) h.state->rdp->tmem[i] = uint8_t(i * 13);
    Workload& w = h.workload();
    w.addFramebufferPair(kColorImage, 0, 2, 320, 0);
    FramebufferPair& pair = w.currentFramebufferPair();
    DrawCall call;
    call.rectDsdx = 0x800;  // two texels a pixel
    DrawCallTile tile;
    tile.valid = 1;
    tile.fromFramebuffer = 1;
    tile.reinterpret = 1;
    tile.textureHash = 5;
    // The copy holds 16-bit colour, while the tile reads it as four-bit indices through palette
    // 15, so a converted copy is needed.
    tile.copySiz = 2;
    tile.copyFmt = 0;
    tile.copyWidth = 64;
    tile.copyHeight = 32;
    tile.tlut = 0x8000;
    tile.tile.siz = 0;
    tile.tile.fmt = 2;
    tile.tile.palette = 15;
    // Tile coordinates are in quarter texels, so sampling starts at texel 5.
    tile.tile.uls = 5 << 2;
    // Two equal tiles: the second one has to reuse the operation that the first one queued.
    w.drawData.callTiles = {tile, tile};
    h.state->resolveCallTile(w, 0, pair, call);
    h.state->resolveCallTile(w, 1, pair, call);

    ASSERT_EQ(pair.startFbOperations.size(), 1u);
    const FramebufferOperation& op = pair.startFbOperations[0];
    EXPECT_EQ(op.type, FramebufferOperation::Type::ReinterpretTile);
    EXPECT_EQ(op.id, 5u);
    EXPECT_EQ(op.tlutHash, computeTmemRangeHash(h.state->rdp->tmem, 3968, 128));
    // At two texels a pixel from texel 5, the draw visits columns 5, 7, 9 and so on. Clearing the
    // lowest bit and adding 1 keeps exactly those odd columns.
    EXPECT_EQ(op.sampleMask[0], ~1);
    EXPECT_EQ(op.sampleOffset[0], 1);
    EXPECT_EQ(op.sampleFlagX, 1);
    EXPECT_EQ(op.dstSiz, 0);
    EXPECT_EQ(op.dstFmt, 2);
    // Both tiles now name the same new copy.
    EXPECT_EQ(w.drawData.callTiles[0].textureHash, op.dstTileCopyId);
    EXPECT_EQ(w.drawData.callTiles[1].textureHash, op.dstTileCopyId);
    EXPECT_NE(op.dstTileCopyId, 5u);
}

TEST(FrameRate, GameRateFollowsTheVideoHistoryUnlessTheFrameOverridesIt) {
    Harness h;
    // Each picture stays for two fields, so at 60 fields a second the game runs at 30.
    for (int i = 0; i < 3; ++i) h.state->viHistory.pushFieldCount(2);
    VI vi;
    vi.status = 0x3202;
    vi.width = 320;
    // The picture is 748 - 108 = 640 units wide; the horizontal scale of 0x200 / 0x400 = 0.5 turns
    // that into the 320 pixels expected below.
    vi.hStart = (108 << 16) | 748;
    vi.vStart = (37 << 16) | (37 + 474);
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    h.state->viHistory.push(vi, 320);
    h.run({enc::fullSync(), enc::endDisplayList()});
    EXPECT_EQ(h.queue.workloads[0].gameRate, 30u);
    EXPECT_EQ(h.queue.workloads[0].viSize[0], 320u);
    EXPECT_EQ(h.queue.workloads[0].viSize[1], 240u);
    h.drain();
    h.state->setRefreshRateOverride(20);
    h.run({enc::fullSync(), enc::endDisplayList()});
    EXPECT_EQ(h.queue.workloads[1].gameRate, 20u);
    // The override lasts one frame.
    h.drain();
    h.run({enc::fullSync(), enc::endDisplayList()});
    EXPECT_EQ(h.queue.workloads[2].gameRate, 30u);
}

// The tile checks of the full sync: clamp warnings only in developer mode, framebuffer copies that
// the draws sample past fall back to texture memory, and an overflowing tile keeps its warning.
TEST(TileChecks, ClampsOverflowAndFramebufferCopiesAreSettledBeforeTheFrameCloses) {
    // Both modes run the same tiles, since developer mode may change the warnings but not how the
    // tiles are settled.
    for (bool developer : {false, true}) {
        Harness h;
        h.config.developerMode = developer;
        Workload& w = h.workload();
        DrawCallTile clamped;
        clamped.valid = 1;
        // Mode 2 is clamp. The left edge, 40, lies beyond the right edge, 20, while the vertical
        // edges are in order, so only the horizontal warning is due.
        clamped.tile.cms = 2;
        clamped.tile.uls = 40;
        clamped.tile.lrs = 20;
        clamped.tile.ult = 0;
        clamped.tile.lrt = 60;
        DrawCallTile copy;
        copy.valid = 1;
        copy.fromFramebuffer = 1;
        copy.copyWidth = 16;
        copy.copyHeight = 16;
        // The tile spans 64 texels, far more than the 16 copied. The tile that fits has the same
        // size and stays a copy, so it is the sampled area that decides.
        copy.tile.lrs = copy.tile.lrt = 63 << 2;
        copy.sampledArea[0] = copy.sampledArea[1] = 0;
        copy.sampledArea[2] = 32;  // samples past the 16 copied columns
        copy.sampledArea[3] = 8;
        DrawCallTile fits = copy;
        // The end of the sampled area is exclusive, so 16 still fits a copy 16 columns wide.
        fits.sampledArea[2] = 16;
        DrawCallTile overflowing;
        overflowing.valid = 1;
        overflowing.tmemOverflow = 1;
        overflowing.tile.siz = 2;
        overflowing.tile.line = 64;
        // The order matters: positions 0 and 3 appear in the expected messages. The workload gets
        // copies, so results are read from its list and not from the variables above.
        w.drawData.callTiles = {clamped, copy, fits, overflowing};
        h.state->checkCallTiles(w);

        EXPECT_EQ(w.drawData.callTiles[1].fromFramebuffer, 0);
        EXPECT_EQ(w.drawData.callTiles[2].fromFramebuffer, 1);
        EXPECT_EQ(w.drawData.callTiles[2].tmemOverflow, 0);
        std::vector<std::string> messages;
        for (const WorkloadWarning& warning : w.warnings) messages.push_back(warning.message);
        if (!developer) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        // The copy that fell back to texture memory adds no warning of its own.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0],
                  "Texture tile #0: The tile uses horizontal clamp, but the left coordinate is a higher value than the "
                  "right coordinate. Only one column of pixels can be used.");
        EXPECT_EQ(messages[1],
                  "Texture tile #3: The tile can sample more bytes than what TMEM can hold due to using a big mask or "
                  "big clamp coordinates. Unable to provide a fast path for texture sampling.");
        EXPECT_EQ(w.warnings[1].kind, 1u);
        EXPECT_EQ(w.warnings[1].index[0], 3u);
    }
}

TEST(TileChecks, TextureMemoryHoldsHalfAsMuchForThirtyTwoBitsOrAPalette) {
    dravix::TileDescriptor tile;
    tile.siz = 2;
    tile.line = 4;  // 32 bytes a row
    // 32 bytes x 128 rows fill the 4096 bytes; one more row makes 4128.
    EXPECT_FALSE(tmemOverflowTest(tile, 16, 128, 0));  // 4096 bytes exactly
    EXPECT_TRUE(tmemOverflowTest(tile, 16, 129, 0));
    // A palette takes the upper half and leaves 2048 bytes, or 64 rows of 32, so row 65 is too
    // many.
    EXPECT_TRUE(tmemOverflowTest(tile, 16, 65, 0x8000));
    tile.siz = 3;
    // A 32-bit texel is split over both halves of texture memory, so each half has to hold 32
    // bytes a row and 64 rows is again the limit.
    EXPECT_FALSE(tmemOverflowTest(tile, 16, 64, 0));
    EXPECT_TRUE(tmemOverflowTest(tile, 16, 65, 0));
}

TEST(TileChecks, DeveloperModeWarnsOfABlenderWithoutAFastPath) {
    Harness h;
    // Set before the list runs, because the warnings are collected during its full sync.
    h.config.developerMode = true;
    // Two cycles with force blend; the first reads memory with an odd second input, no known class.
    const uint32_t low = (1u << 30) | (1u << 18) | 0x4000;
    // High word 0x100000 selects two cycles, without which the second cycle's blender fields would
    // not matter.
    std::vector<Command> list{enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                              enc::setOtherMode(0x100000, low)};
    for (const Command& c : enc::textureRectangle(0, 0, 64, 32, 0, 0, 0, 0x400, 0x400)) list.push_back(c);
    list.push_back(enc::fullSync());
    list.push_back(enc::endDisplayList());
    h.run(list);
    const Workload& closed = h.queue.workloads[0];
    ASSERT_EQ(closed.warnings.size(), 1u);
    EXPECT_EQ(closed.warnings[0].kind, 2u);
    EXPECT_EQ(closed.warnings[0].message,
              "Unable to provide a fast rendering path for blender with non-standard behavior. The render mode might "
              "not be intentional.");
    EXPECT_EQ(closed.warnings[0].index[2], 0u);
}

}  // namespace
}  // namespace dravix
