// Command-list contexts, render targets and temporary targets on the null backend: what gets
// created, what gets recorded, and the sizes (the buffer uploader's are in buffer_uploader_tests.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/core/command_list_context.h"
#include "render/core/framebuffer_transfer.h"
#include "render/core/gpu_resources.h"
#include "render/core/render_target.h"
#include "render/core/target_sizing.h"
#include "render/core/tests/null_device_fixture.h"
#include "render/rhi/null/null_backend.h"
#include "render/shaders/shader_library.h"

namespace dravix {
namespace {

using namespace glimra;

using NullGpuTest = testkit::NullDeviceTest;

// Padding goes up to the next power of two, and zero counts as one. An extent that is already a
// power of two stays put, so 64 gives 64 while 65 gives 128. The limit is tested against the
// padded size: 9000 pads to 16384, which fits a limit of 16384 but not one of 10000, where 9000
// comes back unchanged.
TEST(SlotTextureExtent, RoundsUpToAPowerOfTwoWithinTheLimit) {
    struct Case {
        uint32_t extent;
        uint64_t limit;
        uint32_t padded;
    } cases[] = {{0, 16384, 1},   {1, 16384, 1},        {3, 16384, 4},        {64, 16384, 64},
                 {65, 16384, 128}, {320, 16384, 512},   {16384, 16384, 16384}, {9000, 16384, 16384},
                 {9000, 10000, 9000} /* past the limit: unpadded */, {40, 0, 40} /* no limit known */};
    for (const Case& c : cases) EXPECT_EQ(slotTextureExtent(c.extent, c.limit), c.padded) << c.extent << " " << c.limit;
}

// The capacity is the size plus half of it, rounded up to a multiple of 256 and never below 256.
// For 513 bytes that is 769, hence 1024; for 800 it is 1200, hence 1280. The half is cut to a
// whole number: 171 gives 171 + 85 = 256 and still fits one step.
TEST(DrawBufferCapacity, GrowsByHalfInStepsOf256) {
    struct Case {
        uint64_t bytes, capacity;
    } cases[] = {{0, 256}, {40, 256}, {170, 256}, {171, 256}, {513, 1024}, {800, 1280}, {1024, 1536}};
    for (const Case& c : cases) EXPECT_EQ(drawBufferCapacityFor(c.bytes), c.capacity) << c.bytes;
}

TEST_F(NullGpuTest, RenderTargetGrowsNeverShrinksAndNamesItsTextures) {
    RenderTarget target(0x100000, 1, MultisampleSetup(), false);
    EXPECT_TRUE(target.isEmpty());
    // resize() returns true only when it had to make new textures; the same size or a smaller one
    // returns false and leaves the target as it was.
    EXPECT_TRUE(target.resize(context.get(), 320, 240));
    EXPECT_FALSE(target.resize(context.get(), 320, 240));
    EXPECT_FALSE(target.resize(context.get(), 100, 50));
    EXPECT_EQ(target.getResolvedTexture(), target.texture.get());
    // The address appears in decimal in the name: 0x100000 is 1048576.
    EXPECT_EQ(static_cast<NullTexture*>(target.texture.get())->name, "Render Target Color #1048576");
    // Width and height grow independently. Asking for 640 x 100 on a 320 x 240 target keeps the
    // larger of each, giving 640 x 240.
    EXPECT_TRUE(target.resize(context.get(), 640, 100));
    EXPECT_EQ(target.width, 640u);
    EXPECT_EQ(target.height, 240u);

    MultisampleSetup four;
    four.sampleCount = 4;
    RenderTarget multisampled(64, 1, four, false);
    multisampled.resize(context.get(), 32, 32);
    ASSERT_NE(multisampled.resolvedTexture, nullptr);
    EXPECT_EQ(static_cast<NullTexture*>(multisampled.resolvedTexture.get())->name, "Render Target Color Resolved #64");

    // A second argument of 2 makes a depth target, and with a single sample there is no separate
    // resolved texture.
    RenderTarget depth(64, 2, MultisampleSetup(), false);
    depth.resize(context.get(), 32, 32);
    EXPECT_EQ(depth.format, RenderFormat::D32_FLOAT);
    EXPECT_EQ(depth.resolvedTexture, nullptr);
}

TEST_F(NullGpuTest, ResolveRunsOnceAfterADrawAndOnlyWhenMultisampled) {
    auto* hardware = library.get();
    // The flag sits on the shader library that is handed to resolve() below, so it has to be set
    // before those calls.
    hardware->hardwareResolve = 1;
    MultisampleSetup four;
    four.sampleCount = 4;
    RenderTarget target(64, 1, four, false);
    target.resize(context.get(), 32, 32);
    list().begin();
    target.resolve(context.get(), library.get());
    EXPECT_TRUE(logWith("barriers").empty());  // nothing drawn yet
    // A clear counts as drawing: it marks the target as needing a resolve. The first resolve()
    // uses up that mark, so the second records nothing and the log holds one matching barrier.
    target.clearColor(context.get());
    target.resolve(context.get(), library.get());
    target.resolve(context.get(), library.get());
    EXPECT_EQ(logWith("barriers 4").size(), 1u);

    RenderTarget single(64, 1, MultisampleSetup(), false);
    single.resize(context.get(), 32, 32);
    single.clearColor(context.get());
    // Emptied after the clear, so that anything found in the log afterwards can only come from
    // resolve().
    list().log.clear();
    single.resolve(context.get(), library.get());
    EXPECT_TRUE(list().log.empty());
}

TEST_F(NullGpuTest, DownsampleByThreeMakesTheReducedTextureAndItsGroups) {
    RenderTarget target(64, 1, MultisampleSetup(), false);
    target.resize(context.get(), 320, 240);
    target.downsampleMultiplier = 3;
    list().begin();
    target.downsample(context.get(), library.get());
    auto* reduced = static_cast<NullTexture*>(target.downsampledTexture.get());
    // The division drops the remainder: 320 / 3 gives 106 and 240 / 3 gives 80. The dispatch
    // rounds up instead, in groups of 8 x 8 pixels: 106 / 8 is 13.25, hence 14, and 80 / 8 is 10.
    EXPECT_EQ(reduced->desc.width, 106u);
    EXPECT_EQ(reduced->desc.height, 80u);
    EXPECT_EQ(logWith("dispatch"), std::vector<std::string>{"dispatch 14 10 1"});
    const RenderTexture* before = target.downsampledTexture.get();
    target.downsampleMultiplier = 2;
    // The reduced texture is kept with the multiplier it was made for; a different multiplier
    // replaces it, even though the target itself has not changed size.
    target.downsample(context.get(), library.get());
    EXPECT_NE(static_cast<NullTexture*>(target.downsampledTexture.get())->desc.width, 106u);
    EXPECT_EQ(target.downsampledTextureMultiplier, 2u);
    (void)before;
}

TEST_F(NullGpuTest, ManagerPrefersOverridesAndKeepsKeysApart) {
    RenderTargetManager manager;
    const RenderTargetKey key{0x1000, 320, 2, 1};
    RenderTarget* owned = manager.get(key);
    EXPECT_EQ(manager.get(key), owned);
    // Keys that differ only in their last field name separate targets, even at the same address
    // and width.
    EXPECT_NE(manager.get({0x1000, 320, 2, 2}), owned);
    RenderTarget other(0x1000, 1, MultisampleSetup(), false);
    manager.setTarget(key, &other);
    EXPECT_EQ(manager.get(key), &other);
    // Passing true skips the override and returns the manager's own target, which survives
    // underneath and comes back once the override is unset.
    EXPECT_EQ(manager.get(key, true), owned);
    manager.unsetTarget(key);
    EXPECT_EQ(manager.get(key), owned);
    EXPECT_TRUE((RenderTargetKey{0x1000, 0, 2, 1}).isEmpty());
}

TEST_F(NullGpuTest, StorageKeepsPairFramebuffersUntilTheTargetIsRemoved) {
    RenderFramebufferStorage storage(device.get());
    RenderTarget color(0x1000, 1, MultisampleSetup(), false), depth(0x2000, 2, MultisampleSetup(), false);
    color.resize(context.get(), 32, 32);
    depth.resize(context.get(), 32, 32);
    FramebufferPairKey key{{0x1000, 32, 2, 1}, {0x2000, 32, 2, 2}, 0};
    auto& entry = storage.get(key, &color, &depth);
    ASSERT_NE(entry.framebuffer, nullptr);
    ASSERT_NE(entry.framebufferDepthReadOnly, nullptr);
    const RenderFramebuffer* first = entry.framebuffer.get();
    color.resize(context.get(), 64, 64);
    // Growing the colour target does not refresh the stored pair: the same key still returns the
    // framebuffer made before the resize. Only removeTarget() drops it, so whoever replaces a
    // target's textures must call that as well.
    EXPECT_EQ(storage.get(key, &color, &depth).framebuffer.get(), first);
    storage.removeTarget(&color);
    EXPECT_EQ(storage.size(), 0u);
    // Without a depth target there is nothing to bind read-only, so that second framebuffer stays
    // null.
    FramebufferPairKey colorOnly{{0x1000, 32, 2, 1}, {}, 0};
    EXPECT_EQ(storage.get(colorOnly, &color, nullptr).framebufferDepthReadOnly, nullptr);
}

TEST_F(NullGpuTest, TemporaryTargetsArePooledByKindAndRoundedSize) {
    TemporaryTargetPool pool;
    TemporaryTarget& a = pool.acquire(device.get(), 0, 320, 240, false);
    // Both requests round to 320 x 256, but the first target is still in use, so the pool has to
    // make another.
    TemporaryTarget& b = pool.acquire(device.get(), 0, 300, 225, false);
    EXPECT_NE(a.id, b.id);
    // Read after a second acquire(), so references handed out earlier must stay valid while the
    // pool grows.
    EXPECT_EQ(a.width, 320u);
    EXPECT_EQ(a.height, 256u);
    EXPECT_EQ(b.height, 256u);
    const uint64_t firstId = a.id;
    // An id the pool does not know is ignored.
    pool.release(999);
    pool.releaseAll();
    // Reuse goes by the rounded size: the target first made for 320 x 240 serves a request for 300
    // x 225.
    EXPECT_EQ(pool.acquire(device.get(), 0, 300, 225, false).id, firstId);
    EXPECT_NE(pool.acquire(device.get(), 1, 300, 225, false).id, firstId);  // depth is another kind
    EXPECT_EQ(pool.size(), 3u);
}

TEST_F(NullGpuTest, WriteChangesKeepsTheBandsAspectInItsViewport) {
    TemporaryTargetPool pool;
    TemporaryTarget& changes = pool.acquire(device.get(), 0, 320, 240, false);
    RenderTarget target(64, 1, MultisampleSetup(), false);
    target.resize(context.get(), 1280, 720);
    target.resolutionScale = {4.0f, 3.0f, 0.0f, 0.0f};
    list().begin();
    target.writeChanges(context.get(), changes, 320, 240, 0, library.get());
    // The width follows the vertical scale, not the horizontal one: 320 x 3 = 960 rather than 320
    // x 4 = 1280. The 320 pixels left over are split evenly, which puts the viewport at x = 160.
    EXPECT_EQ(logWith("setViewports"), std::vector<std::string>{"setViewports 1 160 0 960 720"});
    EXPECT_EQ(logWith("drawInstanced"), std::vector<std::string>{"drawInstanced 3 1 0 0"});
    // The draw must leave the target marked, or a later resolve() would skip the new contents.
    EXPECT_TRUE(target.needsResolve);
}

// Seven bytes are used because that is a multiple of neither two nor four, so each layout ends in
// a partial unit that has to be placed byte by byte.
TEST(PixelElements, ConvertBothWaysWithTailsAtTheXorAddress) {
    // Guest bytes 0..6 of a 16-bit image in the host's word layout (byte k at k ^ 3).
    const uint8_t guestOrder[7] = {0xF8, 0x01, 0x12, 0x34, 0xAB, 0xCD, 0xEF};
    uint8_t host[8] = {};
    for (int k = 0; k < 7; ++k) host[k ^ 3] = guestOrder[k];
    struct Case {
        uint8_t siz;
        uint8_t expected[8];
    } cases[] = {
        {2, {0x01, 0xF8, 0x34, 0x12, 0xCD, 0xAB, 0x00, 0xEF}},  // pixel values, little-endian halfwords
        {3, {0x34, 0x12, 0x01, 0xF8, 0x00, 0xEF, 0xCD, 0xAB}},  // native words
        {1, {0xF8, 0x01, 0x12, 0x34, 0xAB, 0xCD, 0xEF, 0x00}},  // bytes in guest order
    };
    for (const Case& c : cases) {
        uint8_t elements[8] = {};
        guestToPixelElements(host, elements, 7, c.siz);
        EXPECT_EQ(memcmp(elements, c.expected, 8), 0) << int(c.siz);
        // The second word starts as 0x77 so that a stray write shows. Guest byte 7, just past the
        // range, lives at index 7 ^ 3 = 4.
        uint8_t back[8] = {0, 0, 0, 0, 0x77, 0x77, 0x77, 0x77};
        const uint8_t untouched = back[(7 ^ 3)];
        pixelElementsToGuest(elements, back, 7, c.siz);
        EXPECT_EQ(memcmp(back, host, 4), 0) << int(c.siz);
        // Bytes 4 to 6 land at indices 7, 6 and 5; comparing the whole word would wrongly include
        // index 4, which must differ from the host copy.
        for (int k = 4; k < 7; ++k) EXPECT_EQ(back[k ^ 3], host[k ^ 3]) << int(c.siz) << " " << k;
        EXPECT_EQ(back[7 ^ 3], untouched) << "the byte past the range keeps its value";
    }
}

}  // namespace
}  // namespace dravix
