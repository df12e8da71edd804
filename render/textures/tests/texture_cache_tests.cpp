// The texture table's lookups and eviction, and the texture cache's uploads on the null backend:
// what each batch records, jobs without bytes or without decoding, the lock counter and the bound
// on texture indices without descriptor indexing.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "render/rhi/null/null_backend.h"
#include "render/shaders/shader_library.h"
#include "render/textures/texture_cache.h"
#include "render/textures/texture_upload_set.h"

namespace glimra {
namespace {

// Makes a table entry that carries just its size and creation frame. No GPU texture hangs on it,
// so the TextureMap tests need neither a device nor a cache.
std::unique_ptr<CachedTexture> texture(uint32_t width, uint32_t height, uint64_t creationFrame = 0) {
    auto t = std::make_unique<CachedTexture>();
    t->width = width;
    t->height = height;
    t->creationFrame = creationFrame;
    return t;
}

TEST(TextureMap, UnknownHashesAnswerFalseWithDefaults) {
    TextureMap map;
    TextureLookup lookup;
    // The fields start away from their defaults, so the checks below show that a failed lookup
    // resets the result instead of leaving what the caller had in it.
    lookup.index = 9;
    lookup.replaced = true;
    EXPECT_FALSE(map.useTexture(0x1234, 5, lookup));
    EXPECT_EQ(lookup.index, 0u);
    EXPECT_EQ(lookup.scale[0], 1.0f);
    EXPECT_EQ(lookup.scale[1], 1.0f);
    EXPECT_FALSE(lookup.replaced || lookup.hasMipmaps || lookup.shiftedHalf);
}

TEST(TextureMap, EvictionAgeGrowsWithTheTimeInUse) {
    struct Case {
        // The age limit follows from how long the entry was in use. With 0 frames of use it
        // survives age 7 and goes at 8; with 500 frames it survives 127 and goes at 128; with 20
        // frames it survives 19 and goes at 20. The rows fit lastUse - created, clamped to 8..128.
        uint64_t created, lastUse, notYet, evicted;
    } cases[] = {{100, 100, 107, 108}, {0, 500, 627, 628}, {0, 20, 39, 40}};
    for (const Case& c : cases) {
        TextureMap map;
        map.add(1, c.created, texture(8, 8, c.created));
        TextureLookup lookup;
        ASSERT_TRUE(map.useTexture(1, c.lastUse, lookup));
        std::vector<uint64_t> evicted;
        // The two calls straddle the limit by one frame. The first must leave both the entry and
        // the list untouched, or the exact comparison with {1} below fails.
        EXPECT_FALSE(map.evict(c.notYet, evicted)) << c.notYet;
        EXPECT_TRUE(map.evict(c.evicted, evicted)) << c.evicted;
        EXPECT_EQ(evicted, std::vector<uint64_t>{1});
        // Eviction moves the texture into evictedTextures instead of destroying it, while its hash
        // stops being found at once.
        EXPECT_EQ(map.evictedTextures.size(), 1u);
        EXPECT_FALSE(map.useTexture(1, c.evicted, lookup));
    }
}

TEST(TextureMap, ATextureUsedThisFrameStopsTheWalkAndFreedIndicesAreReused) {
    TextureMap map;
    // The returned indices count up from 0 while there is no freed slot to hand out.
    EXPECT_EQ(map.add(1, 0, texture(8, 8)), 0u);
    EXPECT_EQ(map.add(2, 0, texture(8, 8)), 1u);
    EXPECT_EQ(map.add(3, 0, texture(8, 8)), 2u);
    TextureLookup lookup;
    map.useTexture(1, 10, lookup);   // old, at the back
    map.useTexture(2, 200, lookup);  // used this frame
    map.useTexture(3, 10, lookup);   // old, in front
    std::vector<uint64_t> evicted;
    // The walk evicts 1, stops at 2 (age 0) and never reaches 3.
    EXPECT_TRUE(map.evict(200, evicted));
    EXPECT_EQ(evicted, std::vector<uint64_t>{1});
    // By age alone 3 would have gone as well: it was in use for 10 frames and has been idle for
    // 190. It survives because the walk ended at 2 before reaching it.
    EXPECT_TRUE(map.useTexture(3, 200, lookup));
    EXPECT_EQ(map.add(4, 200, texture(4, 4)), 0u);  // the freed index comes back first
    EXPECT_EQ(map.add(5, 200, texture(4, 4)), 3u);
}

TEST(TextureMap, DisabledReplacementsReportTheTmemTexture) {
    TextureMap map;
    map.add(7, 0, texture(16, 8));
    CachedTexture replacement;
    replacement.width = 64;
    replacement.height = 32;
    replacement.mipmaps = 3;
    // The replacement arrays are indexed like the table, and hash 7, as the first entry added, has
    // index 0. The slot holds a plain pointer, so the test keeps ownership of the object.
    map.replacements[0] = &replacement;
    map.replacementDimensions[0] = {64.0f, 32.0f, 3.0f};
    // The scale is the replacement size over the original size: 64 / 16 and 32 / 8 both give 4.
    map.textureScales[0] = {4.0f, 4.0f};
    TextureLookup lookup;
    ASSERT_TRUE(map.useTexture(7, 1, lookup));
    EXPECT_TRUE(lookup.replaced);
    EXPECT_TRUE(lookup.hasMipmaps);
    EXPECT_EQ(lookup.dimensions[0], 64.0f);
    EXPECT_EQ(lookup.scale[0], 4.0f);
    // The switch acts on the lookup and not on the slots. The replacement stays registered, yet
    // the next lookup answers with the 16 texel width and scale 1 of the original.
    map.replacementsEnabled = false;
    ASSERT_TRUE(map.useTexture(7, 2, lookup));
    EXPECT_FALSE(lookup.replaced);
    EXPECT_EQ(lookup.dimensions[0], 16.0f);
    EXPECT_EQ(lookup.scale[0], 1.0f);
    // The replacement was declared after the map and is destroyed before it, so the slot is
    // emptied to keep the map from holding a dangling pointer.
    map.replacements[0] = nullptr;
}

// Runs a real cache on the null backend, whose command lists write what they record into a text
// log. Tests queue jobs, wait for the queue, and then read the two logs or look the textures up by
// hash.
class TextureCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderInterface = MakeNullInterface();
        device = renderInterface->createDevice("");
        library.setupCommonPipelines(renderInterface.get(), device.get());
        direct = std::make_unique<TextureCommandContext>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copy = std::make_unique<TextureCommandContext>(device.get(), "Texture Copy", RenderCommandListType::COPY);
        cache = std::make_unique<TextureCache>(direct.get(), copy.get(), 1, &library);
        // A fixed pattern without randomness: the product is cut to a byte, so byte 37 is 259 -
        // 256 = 3. As 7 is odd, each run of 256 bytes holds every byte value once.
        for (size_t i = 0; i < tmem.size(); i++) tmem[i] = uint8_t(i * 7);
    }
    // The cast holds because the device comes from the null interface. The reference is to the
    // command list's own log and not to a snapshot, so tests read it after waitForUploadQueue has
    // returned.
    const std::vector<std::string>& copyLog() { return static_cast<NullCommandList*>(copy->commandList.get())->log; }
    const std::vector<std::string>& directLog() {
        return static_cast<NullCommandList*>(direct->commandList.get())->log;
    }
    static size_t count(const std::vector<std::string>& log, const std::string& prefix) {
        size_t n = 0;
        // Searching backwards from position 0 can match at the very start only, which makes this a
        // prefix test; the comparison then adds 0 or 1.
        for (const std::string& entry : log) n += entry.rfind(prefix, 0) == 0;
        return n;
    }

    // Members are destroyed in reverse order, so the cache goes before the contexts, the library
    // and the device whose pointers it was given. Keep this order when adding members.
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    ShaderLibrary library{false, false};
    std::unique_ptr<TextureCommandContext> direct, copy;
    std::unique_ptr<TextureCache> cache;
    std::vector<uint8_t> tmem = std::vector<uint8_t>(4096);
};

TEST_F(TextureCacheTest, ADecodeBatchCopiesThenDecodesInGroupsOfEight) {
    TileDescriptor tile;
    tile.siz = 2;
    tile.line = 4;
    cache->queueTmemUpload(11, 3, tmem.data(), 4096, 9, 1, 0, tile, true);
    cache->waitForUploadQueue();
    const std::vector<std::string>& c = copyLog();
    // An assertion and not an expectation, because the next lines index into the log.
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[1], "barriers 4 0 1");
    EXPECT_EQ(c[2].rfind("copyTextureRegion", 0), 0u);
    const std::vector<std::string>& d = directLog();
    // Five entries guarantee that d[1] and d[d.size() - 2] exist and are different entries, so the
    // barriers before and after the dispatch can't be mistaken for each other.
    ASSERT_GE(d.size(), 5u);
    EXPECT_EQ(d[1], "barriers 3 0 2");           // TMEM to shader read, decoded texture to general
    EXPECT_EQ(d[d.size() - 2], "barriers 3 0 1");  // decoded texture to shader read
    EXPECT_EQ(count(d, "dispatch"), 1u);
    // The texture is 9 x 1. Groups cover 8 texels a side, so the width needs two groups, the
    // second for a single texel, and the height needs one.
    EXPECT_EQ(count(d, "dispatch 2 1 1"), 1u);

    // Starts at a value the cache won't hand out here, so a lookup that forgot to write the index
    // can't pass by landing on 0.
    uint32_t index = 99;
    ASSERT_TRUE(cache->useTexture(11, 3, index));
    const CachedTexture* t = cache->getTexture(index);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->format, RenderFormat::R8G8B8A8_UNORM);
    EXPECT_TRUE(t->decodeTMEM);
    EXPECT_NE(t->texture, nullptr);
    // The raw bytes are kept beside the decoded texture, one texel per byte, hence a width of 4096
    // for the whole of TMEM.
    EXPECT_EQ(static_cast<const NullTexture*>(t->tmemTexture.get())->desc.width, 4096u);
}

TEST_F(TextureCacheTest, JobsWithoutBytesOrDecodeOrSizeMakeOnlyTheTmemTexture) {
    TextureUploadSet set;
    set.uploadKnownHash(*cache, 1, 16, 16, 0xAA);                     // no bytes
    set.uploadTmemRange(tmem.data(), TileDescriptor(), *cache, 1, 2048, 256, 0, 0, 0x8000);  // no decode
    TileDescriptor tile;
    tile.siz = 1;
    // The decode flag is set on this job and the next, so it is the size that keeps them from
    // being decoded.
    cache->queueTmemUpload(0xBB, 1, tmem.data(), 4096, 0, 8, 0, tile, true);    // width 0
    cache->queueTmemUpload(0xCC, 1, tmem.data(), 4096, 20000, 8, 0, tile, true);  // wider than the device allows
    cache->waitForUploadQueue();
    EXPECT_EQ(count(directLog(), "dispatch"), 0u);

    uint32_t index = 0;
    ASSERT_TRUE(cache->useTexture(0xAA, 1, index));
    const CachedTexture* known = cache->getTexture(index);
    // A job without bytes still gets a TMEM texture, one texel wide, so its hash can be looked up
    // like the others.
    EXPECT_EQ(static_cast<const NullTexture*>(known->tmemTexture.get())->desc.width, 1u);
    EXPECT_EQ(known->texture, nullptr);
    EXPECT_EQ(known->format, RenderFormat::R8_UINT);
    // A size that can't be decoded doesn't lose the job: the hash is still published, with the raw
    // bytes in R8_UINT and no decoded texture.
    for (uint64_t hash : {0xBBull, 0xCCull}) {
        ASSERT_TRUE(cache->useTexture(hash, 1, index)) << hash;
        EXPECT_EQ(cache->getTexture(index)->texture, nullptr);
        EXPECT_EQ(cache->getTexture(index)->format, RenderFormat::R8_UINT);
    }
}

TEST_F(TextureCacheTest, EvictedTexturesLiveUntilTheLockCounterDropsToZero) {
    TextureUploadSet set;
    set.uploadKnownHash(*cache, 0, 4, 4, 1);
    cache->waitForUploadQueue();
    uint32_t index = 0;
    ASSERT_TRUE(cache->useTexture(1, 0, index));
    cache->incrementLockCounter();
    std::vector<uint64_t> evicted;
    // The texture was created and last used in frame 0, so frame 1000 is far beyond its age limit.
    ASSERT_TRUE(cache->evictTextures(1000, evicted));
    // The set remembers which hashes it has queued. Without this call the second upload of hash 1
    // below would be dropped as a repeat.
    set.forgetHashes(evicted);
    EXPECT_EQ(cache->pendingDeletions(), 1u);
    cache->decrementLockCounter();
    EXPECT_EQ(cache->pendingDeletions(), 0u);

    // Evicted while no section is open: kept until the next section closes.
    set.uploadKnownHash(*cache, 1000, 4, 4, 1);  // forgotten, so queued again
    cache->waitForUploadQueue();
    ASSERT_TRUE(cache->evictTextures(5000, evicted));
    EXPECT_EQ(cache->pendingDeletions(), 1u);
    cache->incrementLockCounter();
    cache->decrementLockCounter();
    EXPECT_EQ(cache->pendingDeletions(), 0u);
}

// The software device binds fixed arrays of 32 textures; the table itself is not limited by them
// (the framebuffer renderer maps what each workload draws with into the arrays).
TEST_F(TextureCacheTest, MoreTexturesThanTheFixedArraysHoldAreAllPublished) {
    TextureUploadSet set;
    // The capture spans both the queueing and the wait, so a message printed while the jobs are
    // processed is caught too.
    testing::internal::CaptureStderr();
    for (uint64_t hash = 1; hash <= 40; hash++) set.uploadKnownHash(*cache, 0, 4, 4, hash);
    cache->waitForUploadQueue();
    const std::string errors = testing::internal::GetCapturedStderr();
    // A set drops duplicates, so a size of 40 proves that no two hashes share an index.
    std::set<uint32_t> indices;
    for (uint64_t hash = 1; hash <= 40; hash++) {
        uint32_t index = 0;
        ASSERT_TRUE(cache->useTexture(hash, 0, index)) << hash;
        indices.insert(index);
    }
    EXPECT_EQ(indices.size(), 40u);
    EXPECT_EQ(errors, "");
    std::vector<uint64_t> evicted;
    EXPECT_FALSE(cache->evictTextures(0, evicted));  // all used in frame 0
}

TEST_F(TextureCacheTest, RepeatedUploadsAreQueuedOnceUntilForgotten) {
    TextureUploadSet set;
    TileDescriptor tile;
    tile.siz = 2;
    tile.line = 4;
    const uint64_t first = set.uploadTile(tmem.data(), tile, *cache, 0, 16, 4, 0);
    EXPECT_EQ(set.uploadTile(tmem.data(), tile, *cache, 0, 16, 4, 0), first);
    cache->waitForUploadQueue();
    // The count is read after the queue has drained. An equal count later means that the repeated
    // upload never reached the cache.
    const uint64_t batches = cache->batchCount.load();
    set.uploadTile(tmem.data(), tile, *cache, 0, 16, 4, 0);
    cache->waitForUploadQueue();
    EXPECT_EQ(cache->batchCount.load(), batches);
    set.forgetHashes({first});
    set.uploadTile(tmem.data(), tile, *cache, 0, 16, 4, 0);
    cache->waitForUploadQueue();
    // Asks for more batches and not for exactly one more, which leaves the cache free in how it
    // splits its work.
    EXPECT_GT(cache->batchCount.load(), batches);
}

TEST_F(TextureCacheTest, WithoutAPackNothingIsReplaced) {
    TextureUploadSet set;
    set.uploadKnownHash(*cache, 0, 4, 4, 5);
    cache->waitForUploadQueue();
    EXPECT_FALSE(cache->hasReplacement(5));
    EXPECT_FALSE(cache->loadReplacementFile(5, "menu/title.png", ReplacementShift::Auto));
    cache->setReplacementOperation(5, ReplacementOperation::Stall);  // no pack: nothing happens
    TextureLookup lookup;
    ASSERT_TRUE(cache->useTextureWithInfo(5, 0, lookup));
    // The texture is still found and unreplaced after the calls above, so asking for replacements
    // without a pack leaves the entry as it was.
    EXPECT_FALSE(lookup.replaced);
}

}  // namespace
}  // namespace glimra
