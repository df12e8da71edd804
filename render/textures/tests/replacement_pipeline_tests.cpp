// Replacements through the texture cache with a hand-filled database and a test file provider:
// textures loaded at once (Stall) and by the stream workers (Stream, last request first).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image_write.h>

#include "render/rhi/null/null_backend.h"
#include "render/shaders/shader_library.h"
#include "render/textures/texture_cache.h"
#include "render/textures/texture_upload_set.h"

namespace glimra {
namespace {

// The pixels are one flat value because these tests tell textures apart by size and never look at
// the contents.
std::vector<uint8_t> png(int width, int height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 0x7F);
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(context);
            bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, width, height, 4, pixels.data(), width * 4);
    return out;
}

// Files in memory; reading "hold.png" waits until released. Records the order of reads.
class TestFiles : public FileProvider {
public:
    uint64_t getSize(const std::string& path) override {
        std::unique_lock<std::mutex> lock(mutex);
        // The path is recorded before any waiting, so waitForRead("hold.png") returns while the
        // reader is still held. Only this method records, so a file that is sized and then loaded
        // appears once.
        order.push_back(path);
        changed.notify_all();
        // Waiting gives up the mutex, so other threads can still query files and release() can get
        // in. Once released is set it stays set, and later reads of "hold.png" pass straight
        // through.
        if (path == "hold.png") changed.wait(lock, [this] { return released; });
        auto it = files.find(path);
        // A size of 0 is how this provider reports an unknown path.
        return it == files.end() ? 0 : it->second.size();
    }
    bool load(const std::string& path, uint8_t* buffer, uint64_t size) override {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = files.find(path);
        // The buffer is filled only when the caller's size equals the stored one, so the copy
        // cannot run past a buffer of that size.
        if (it == files.end() || it->second.size() != size) return false;
        std::copy(it->second.begin(), it->second.end(), buffer);
        return true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    void waitForRead(const std::string& path) {
        std::unique_lock<std::mutex> lock(mutex);
        // The whole history is searched, so a read that happened before this call also counts and
        // no wakeup can be lost.
        changed.wait(lock, [&] { return std::find(order.begin(), order.end(), path) != order.end(); });
    }
    std::vector<std::string> reads() {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }

    std::map<std::string, std::vector<uint8_t>> files;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> order;
    bool released = false;
};

// Fills in the resolved values directly, so these records do not depend on the rules or defaults
// of a ReplacementMap.
TextureMap::ResolvedReplacement record(uint64_t hash, const std::string& path, ReplacementOperation operation) {
    TextureMap::ResolvedReplacement r;
    r.hash = hash;
    r.path = path;
    r.resolvedOperation = operation;
    r.resolvedShift = ReplacementShift::Half;
    return r;
}

class ReplacementPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderInterface = MakeNullInterface();
        device = renderInterface->createDevice("");
        // The pipelines are set up before the cache receives its pointer to the library.
        library.setupCommonPipelines(renderInterface.get(), device.get());
        direct = std::make_unique<TextureCommandContext>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copy = std::make_unique<TextureCommandContext>(device.get(), "Texture Copy", RenderCommandListType::COPY);
        // The third argument is the number of stream workers. With exactly one, holding it on a
        // file makes the order of the remaining requests predictable.
        cache = std::make_unique<TextureCache>(direct.get(), copy.get(), 1, &library);
        // 1 MiB is far above what these images need: the largest, 32 x 32 at four bytes per pixel,
        // takes 4096 bytes.
        cache->setReplacementMemoryBudget(1 << 20);
        files = std::make_shared<TestFiles>();
    }
    void TearDown() override {
        // A test may end with a thread still held on "hold.png"; it has to be let go before the
        // cache and its threads are torn down.
        files->release();
        cache.reset();
    }
    // Polls about once per millisecond. The sleeps make the limit a minimum, so a false result has
    // watched for at least that long, while success returns at once.
    bool replacedWithin(uint64_t hash, int milliseconds) {
        for (int i = 0; i < milliseconds; i++) {
            TextureLookup lookup;
            if (cache->useTextureWithInfo(hash, 0, lookup) && lookup.replaced) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    ShaderLibrary library{false, false};
    std::unique_ptr<TextureCommandContext> direct, copy;
    std::unique_ptr<TextureCache> cache;
    std::shared_ptr<TestFiles> files;
    TextureUploadSet set;
};

TEST_F(ReplacementPipelineTest, AStallReplacementIsBoundInTheSameBatch) {
    files->files["ui/title.png"] = png(32, 16);
    cache->addReplacementDatabase(files, 5, {{0x10, record(0x10, "ui/title.png", ReplacementOperation::Stall)}});
    EXPECT_TRUE(cache->hasReplacement(0x10));
    EXPECT_FALSE(cache->hasReplacement(0x11));
    set.uploadKnownHash(*cache, 0, 8, 8, 0x10);
    // No polling follows: a Stall replacement has to be bound by the time this wait ends, together
    // with the upload that asked for it.
    cache->waitForUploadQueue();
    TextureLookup lookup;
    ASSERT_TRUE(cache->useTextureWithInfo(0x10, 0, lookup));
    EXPECT_TRUE(lookup.replaced);
    EXPECT_TRUE(lookup.shiftedHalf);
    // The scale is replacement size over original size: 32 / 8 = 4 across and 16 / 8 = 2 down.
    EXPECT_EQ(lookup.scale[0], 4.0f);
    EXPECT_EQ(lookup.scale[1], 2.0f);
    cache->setReplacementsEnabled(false);
    // With replacements off the lookup still succeeds and gives the original texture.
    ASSERT_TRUE(cache->useTextureWithInfo(0x10, 0, lookup));
    EXPECT_FALSE(lookup.replaced);
}

TEST_F(ReplacementPipelineTest, StreamRequestsAreTakenLastFirstAndBoundWhenLoaded) {
    files->files["hold.png"] = png(8, 8);
    files->files["p.png"] = png(16, 16);
    files->files["q.png"] = png(16, 16);
    cache->addReplacementDatabase(files, 5,
                                  {{1, record(1, "hold.png", ReplacementOperation::Stream)},
                                   {2, record(2, "p.png", ReplacementOperation::Stream)},
                                   {3, record(3, "q.png", ReplacementOperation::Stream)}});
    // This request goes alone so that the worker picks it up before the others exist. Queued
    // together, the last-first rule would serve another file first and the held read would not
    // block them.
    set.uploadKnownHash(*cache, 0, 8, 8, 1);
    cache->waitForUploadQueue();
    files->waitForRead("hold.png");  // the one worker is busy with it
    set.uploadKnownHash(*cache, 0, 8, 8, 2);
    set.uploadKnownHash(*cache, 0, 8, 8, 3);
    cache->waitForUploadQueue();
    // The request being worked on has left the queue, so only hashes 2 and 3 count.
    EXPECT_EQ(cache->queuedStreamRequests(), 2u);
    files->release();
    EXPECT_TRUE(replacedWithin(2, 5000));
    EXPECT_TRUE(replacedWithin(3, 5000));
    EXPECT_TRUE(replacedWithin(1, 5000));
    // The order of the polls above proves nothing about loading; the recorded reads do. Hash 3 was
    // queued after hash 2, so "q.png" comes first.
    EXPECT_EQ(files->reads(), (std::vector<std::string>{"hold.png", "q.png", "p.png"}));
}

TEST_F(ReplacementPipelineTest, JobsQueuedDuringABatchGoToTheNextAndTheWaitCoversBoth) {
    files->files["hold.png"] = png(8, 8);
    cache->addReplacementDatabase(files, 5, {{1, record(1, "hold.png", ReplacementOperation::Stall)}});
    // The counter is compared with its value here, so batches run earlier do not matter.
    const uint64_t before = cache->batchCount.load();
    set.uploadKnownHash(*cache, 0, 8, 8, 1);
    files->waitForRead("hold.png");  // the first batch is now inside its replacement load
    set.uploadKnownHash(*cache, 0, 8, 8, 2);
    // The release must come from another thread because this one blocks in the wait below. The 20
    // ms give that wait time to begin while the first batch is still held.
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        files->release();
    });
    cache->waitForUploadQueue();
    // Joining is required before the thread object goes out of scope, since destroying a joinable
    // std::thread ends the program.
    releaser.join();
    uint32_t index = 0;
    EXPECT_TRUE(cache->useTexture(1, 0, index));
    EXPECT_TRUE(cache->useTexture(2, 0, index));
    // Exactly two batches: had the second upload joined the first batch, the count would have
    // risen by one.
    EXPECT_EQ(cache->batchCount.load(), before + 2);
}

TEST_F(ReplacementPipelineTest, MissingFilesStayQueuedSilently) {
    cache->addReplacementDatabase(files, 5, {{7, record(7, "missing.png", ReplacementOperation::Stall)}});
    set.uploadKnownHash(*cache, 0, 8, 8, 7);
    cache->waitForUploadQueue();
    TextureLookup lookup;
    // The failed load must not cost the original texture, which is still found under its hash.
    ASSERT_TRUE(cache->useTextureWithInfo(7, 0, lookup));
    EXPECT_FALSE(lookup.replaced);
}

// A single-directory pack with database 0 (empty) and the given description.
void loadSingleDirectoryPack(TextureCache& cache, std::shared_ptr<TestFiles> files, ReplacementMap map,
                             std::unordered_map<uint64_t, TextureMap::ResolvedReplacement> records = {}) {
    // The map arrives by value, so setting the flag here leaves the caller's map as it was.
    map.singleDirectory = true;
    cache.setReplacementMap(std::move(map));
    cache.addReplacementDatabase(std::move(files), 5, std::move(records));
}

TEST_F(ReplacementPipelineTest, LoadingAFileByHandNeedsASingleDirectoryPackAndAReadableImage) {
    files->files["a.png"] = png(8, 8);
    // Four bytes that are no image: the file is found and read, so it fails later than
    // "missing.png", whose size is 0.
    files->files["broken.png"] = {1, 2, 3, 4};
    cache->addReplacementDatabase(files, 5, {});
    set.uploadKnownHash(*cache, 0, 8, 8, 0x30);
    cache->waitForUploadQueue();
    // No description has been set yet, and singleDirectory is false by default.
    EXPECT_FALSE(cache->loadReplacementFile(0x30, "a.png", ReplacementShift::None));
    EXPECT_TRUE(files->reads().empty());  // refused before reading anything

    ReplacementMap map;
    map.singleDirectory = true;
    map.hashVersion = 4;  // hashes of an older version cannot be given by hand
    cache->setReplacementMap(map);
    EXPECT_FALSE(cache->loadReplacementFile(0x30, "a.png", ReplacementShift::None));
    map.hashVersion = 5;
    cache->setReplacementMap(map);
    EXPECT_FALSE(cache->loadReplacementFile(0x30, "missing.png", ReplacementShift::None));
    EXPECT_FALSE(cache->loadReplacementFile(0x30, "broken.png", ReplacementShift::None));
    // Neither failed load may leave a record behind for the hash.
    EXPECT_FALSE(cache->hasReplacement(0x30));
    EXPECT_TRUE(cache->loadReplacementFile(0x30, "a.png", ReplacementShift::None));
    EXPECT_TRUE(cache->hasReplacement(0x30));
    // A true result above means the file was accepted; the binding may follow later, hence the
    // polling.
    EXPECT_TRUE(replacedWithin(0x30, 5000));
}

TEST_F(ReplacementPipelineTest, AFileLoadedByHandIsRecordedUnderItsNormalisedPathAndBound) {
    files->files["ui\\menu\\title.PNG"] = png(32, 32);
    ReplacementMap map;
    // The default shift is Half, so a result of None shows that this rule was applied.
    map.shiftRules.push_back({"ui/*", ReplacementShift::None});
    loadSingleDirectoryPack(*cache, files, map);
    set.uploadKnownHash(*cache, 0, 16, 8, 0xAB);
    set.uploadKnownHash(*cache, 0, 16, 8, 0xCD);
    cache->waitForUploadQueue();
    ASSERT_TRUE(cache->loadReplacementFile(0xAB, "ui\\menu\\title.PNG", ReplacementShift::Auto));
    ASSERT_TRUE(replacedWithin(0xAB, 5000));
    TextureLookup lookup;
    ASSERT_TRUE(cache->useTextureWithInfo(0xAB, 0, lookup));
    // 32 / 16 = 2 across and 32 / 8 = 4 down; the unequal values would expose swapped axes.
    EXPECT_EQ(lookup.scale[0], 2.0f);
    EXPECT_EQ(lookup.scale[1], 4.0f);
    EXPECT_FALSE(lookup.shiftedHalf);  // Auto, resolved by the rule on the normalised path

    // The pack's description now has an entry for the hash, which the shift choice changes.
    cache->setReplacementShift(0xAB, ReplacementShift::Half);
    // The new shift does not have to be visible at once, so the lookup is repeated for up to about
    // five seconds.
    for (int i = 0; i < 5000 && !lookup.shiftedHalf; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cache->useTextureWithInfo(0xAB, 0, lookup);
    }
    EXPECT_TRUE(lookup.shiftedHalf);

    // The same file for a second hash is bound from the texture already loaded.
    ASSERT_TRUE(cache->loadReplacementFile(0xCD, "ui\\menu\\title.PNG", ReplacementShift::Half));
    ASSERT_TRUE(replacedWithin(0xCD, 5000));
    ASSERT_TRUE(cache->useTextureWithInfo(0xCD, 0, lookup));
    EXPECT_TRUE(lookup.shiftedHalf);
    EXPECT_EQ(lookup.scale[0], 2.0f);
}

TEST_F(ReplacementPipelineTest, ChangingAnEntryResolvesItsRecordAgainAndBindsWhatThatGives) {
    // The old cache is destroyed before a new one is built on the same command contexts.
    cache.reset();
    cache = std::make_unique<TextureCache>(direct.get(), copy.get(), 0, &library);  // nothing streams
    files->files["b.png"] = png(16, 16);
    ReplacementMap map;
    ReplacementTexture entry;
    entry.path = "b";
    // addReplacement parses this text back to 0x20, so the entry and the record below meet under
    // one hash. The entry's path has no extension, while the record names the actual file.
    entry.hashText = hashToReplacementName(0x20);
    map.addReplacement(entry);
    TextureMap::ResolvedReplacement streamed = record(0x20, "b.png", ReplacementOperation::Stream);
    map.singleDirectory = false;
    cache->setReplacementMap(map);
    cache->addReplacementDatabase(files, 5, {{0x20, streamed}});
    set.uploadKnownHash(*cache, 0, 8, 8, 0x20);
    cache->waitForUploadQueue();
    // Without workers the streamed record stays unbound, so a later binding can only come from the
    // changed operation.
    EXPECT_FALSE(replacedWithin(0x20, 20));

    cache->setReplacementOperation(0x20, ReplacementOperation::Stall);  // not a single-directory pack
    EXPECT_FALSE(replacedWithin(0x20, 20));

    map.singleDirectory = true;
    cache->setReplacementMap(map);
    cache->setReplacementOperation(0x21, ReplacementOperation::Stall);  // no entry: nothing happens
    cache->setReplacementOperation(0x20, ReplacementOperation::Stall);
    ASSERT_TRUE(replacedWithin(0x20, 5000));
    TextureLookup lookup;
    ASSERT_TRUE(cache->useTextureWithInfo(0x20, 0, lookup));
    EXPECT_TRUE(lookup.shiftedHalf);  // the default shift

    cache->setReplacementShift(0x20, ReplacementShift::None);
    for (int i = 0; i < 5000 && lookup.shiftedHalf; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cache->useTextureWithInfo(0x20, 0, lookup);
    }
    EXPECT_FALSE(lookup.shiftedHalf);
    // Changing the shift must not unbind the texture, even though the record was resolved again.
    EXPECT_TRUE(lookup.replaced);
}

TEST_F(ReplacementPipelineTest, ALowResolutionSubstituteIsDrawnWhileTheFileStreams) {
    files->files["hold.png"] = png(16, 16);
    auto substitute = std::make_unique<CachedTexture>();
    RenderTextureDesc desc;
    desc.width = 4;
    desc.height = 4;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    substitute->texture = device->createTexture(desc);
    substitute->width = 4;
    substitute->height = 4;
    substitute->mipmaps = 1;
    // The substitute is filed under the path of the full image and handed over before the upload,
    // so it is available when the record is first looked up.
    cache->addLowMipTexture("hold.png", std::move(substitute));
    cache->addReplacementDatabase(files, 5, {{1, record(1, "hold.png", ReplacementOperation::Stream)}});
    set.uploadKnownHash(*cache, 0, 8, 8, 1);
    cache->waitForUploadQueue();
    TextureLookup lookup;
    // The only worker is held on "hold.png", so the 4 x 4 substitute is certain to be the texture
    // seen here. It counts as a replacement although the real file is not loaded.
    ASSERT_TRUE(cache->useTextureWithInfo(1, 0, lookup));
    EXPECT_TRUE(lookup.replaced);
    EXPECT_EQ(lookup.dimensions[0], 4.0f);
    files->release();
    // After the release the width has to change from 4 to 16, which shows the full image taking
    // the substitute's place.
    for (int i = 0; i < 5000 && lookup.dimensions[0] != 16.0f; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cache->useTextureWithInfo(1, 0, lookup);
    }
    EXPECT_EQ(lookup.dimensions[0], 16.0f);
}

}  // namespace
}  // namespace glimra
