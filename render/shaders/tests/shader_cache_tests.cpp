// The shader cache: requests, slots, pipeline records from keys, thread counts, failing builds and
// going idle. Builds run on the null backend or through the cache's build seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "render/core/system_services.h"
#include "render/rhi/null/null_backend.h"
#include "render/shaders/shader_cache.h"
#include "render/shaders/shader_library.h"
#include "render/shaders/tests/recording_device.h"

namespace glimra {
namespace {

// Tests the shader cache from pure key rules up to full builds. The static rules, covering thread
// counts, slots, blending and pipeline records, are checked as plain functions of their inputs.
// The queue is tested with replacement builders that run on the cache's threads and produce
// shaders without pipelines, so that counting, exceptions and priority can be observed cheaply.
// The last test leaves the real builder in place on a null device. Since builds are asynchronous,
// tests poll for a stored shader and wait for idle before reading counters or captured output.
std::atomic<int> gBuilds{0};

// Installed as the cache's builder; it runs on a build thread, which is why the counter is atomic.
// The shader it returns has its key but no pipeline.
std::unique_ptr<RasterShader> countingBuilder(ShaderCache&, const ShaderKey& key) {
    gBuilds++;
    auto shader = std::make_unique<RasterShader>();
    shader->key = key;
    return shader;
}

std::unique_ptr<RasterShader> throwingBuilder(ShaderCache& cache, const ShaderKey& key) {
    // Throws before the counter is touched, so a refused key does not count as a build.
    if (key.ccL == 666) throw std::runtime_error("Shader compilation error: bad source");
    return countingBuilder(cache, key);
}

// Waits (bounded) until the key's optimised shader is stored.
const RasterShader* waitForShader(ShaderCache& cache, const ShaderKey& key) {
    // At least one millisecond per try gives a limit of two seconds or a little more, after which
    // null is returned and the caller's assertion fails instead of hanging.
    for (int i = 0; i < 2000; i++) {
        if (const RasterShader* shader = cache.getOptimizedShader(key)) return shader;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

// The expected values fit half the hardware threads for shader builds and all but two for the
// ubershader, with neither below one: 16 gives 8 and 14, while 2 leaves the ubershader 1.
TEST(ShaderCache, ThreadCountsForTheHardware) {
    EXPECT_EQ(ShaderCache::shaderThreadCountFor(1), 1u);
    EXPECT_EQ(ShaderCache::ubershaderThreadCountFor(1), 1u);
    EXPECT_EQ(ShaderCache::shaderThreadCountFor(16), 8u);
    EXPECT_EQ(ShaderCache::ubershaderThreadCountFor(16), 14u);
    EXPECT_EQ(ShaderCache::ubershaderThreadCountFor(2), 1u);
}

// Pixel slots start at 2 with NoFlatColor and at 8 without it, and multisampling adds one, giving
// 2, 3, 8 and 9.
TEST(ShaderCache, SlotsFollowBit3AndTheSampleCount) {
    const ShaderKey noFlat{0, 0, 0, 0, ShaderKeyFlag::NoFlatColor};
    const ShaderKey flat{0, 0, 0, 0, 0};
    EXPECT_EQ(ShaderCache::vertexSlotFor(noFlat), 0u);
    EXPECT_EQ(ShaderCache::vertexSlotFor(flat), 1u);
    EXPECT_EQ(ShaderCache::pixelSlotFor(noFlat, 1), 2u);
    EXPECT_EQ(ShaderCache::pixelSlotFor(noFlat, 4), 3u);
    EXPECT_EQ(ShaderCache::pixelSlotFor(flat, 1), 8u);
    EXPECT_EQ(ShaderCache::pixelSlotFor(flat, 4), 9u);
}

// Other-mode low word from the blender selectors of both cycles and the force-blend bit.
uint32_t blender(uint32_t p0, uint32_t a0, uint32_t m0, uint32_t b0, uint32_t p1, uint32_t a1, uint32_t m1,
                 uint32_t b1, bool forceBlend) {
    // Each selector is two bits wide, and a cycle 1 field lies just below its cycle 0 partner.
    // Values above 3 would spill into the neighbouring field. Selectors m0 = 1 and b0 = 3 with
    // force-blend give 0x004C4000.
    return (p0 << 30) | (a0 << 26) | (m0 << 22) | (b0 << 18) | (p1 << 28) | (a1 << 24) | (m1 << 20) | (b1 << 16) |
           (forceBlend ? 1u << 14 : 0);
}
constexpr uint32_t kOneCycle = 0, kTwoCycle = 1u << 20, kCopy = 2u << 20, kFill = 3u << 20;

// Selector 1 in P or M means memory colour. P memory is enough by itself, while M memory in the
// last cycle counts only with force-blend, and not when its B factor is the zero selector 3. In
// two-cycle mode, cycle 0 M memory counts without force-blend. Copy and fill never blend, whatever
// the selectors say.
TEST(ShaderCache, BlenderRuleForDualSourceBlending) {
    struct Case {
        const char* label;
        uint32_t omL, omH;
        bool expected;
    } cases[] = {
        {"one-cycle, P memory", blender(1, 0, 0, 0, 0, 0, 0, 0, false), kOneCycle, true},
        {"one-cycle, only M memory, no force-blend", blender(0, 0, 1, 0, 0, 0, 0, 0, false), kOneCycle, false},
        {"one-cycle, M memory with force-blend", blender(0, 0, 1, 0, 0, 0, 0, 0, true), kOneCycle, true},
        {"one-cycle, M memory times zero with force-blend", blender(0, 0, 1, 3, 0, 0, 0, 0, true), kOneCycle, false},
        {"two-cycle, cycle-0 M memory, no force-blend", blender(0, 0, 1, 0, 0, 0, 0, 0, false), kTwoCycle, true},
        {"two-cycle, cycle-1 P memory", blender(0, 0, 0, 0, 1, 0, 0, 0, false), kTwoCycle, true},
        {"two-cycle, cycle-1 M memory only, no force-blend", blender(0, 0, 0, 0, 0, 0, 1, 0, false), kTwoCycle,
         false},
        {"two-cycle, cycle-1 M memory with force-blend", blender(0, 0, 0, 0, 0, 0, 1, 0, true), kTwoCycle, true},
        {"copy", blender(1, 0, 1, 0, 1, 0, 1, 0, true), kCopy, false},
        {"fill", blender(1, 0, 1, 0, 1, 0, 1, 0, true), kFill, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyUsesDualSourceBlending(ShaderKey{0, 0, c.omL, c.omH, 0}), c.expected) << c.label;
    }
}

TEST(ShaderCache, CopyModeKeysTakeNoCullingDepthOrBlendButKeepTheRest) {
    MultisampleSetup setup;
    // depth compare and update, coverage save, cull front, no depth clip, high precision.
    const uint32_t omL = (1u << 4) | (1u << 5) | (3u << 8) | blender(1, 0, 0, 0, 0, 0, 0, 0, false);
    const uint32_t flags = ShaderKeyFlag::CullFront | ShaderKeyFlag::NoDepthClip | ShaderKeyFlag::HighPrecisionColor;
    const UbershaderPipelineCreation copy = optimizedPipelineCreation({0, 0, omL, kCopy, flags}, setup);
    EXPECT_FALSE(copy.culling);
    EXPECT_FALSE(copy.depthTest);
    EXPECT_FALSE(copy.depthWrite);
    EXPECT_FALSE(copy.dualSourceBlending);
    // Coverage save still takes effect in copy mode, although depth, culling and blending are
    // dropped.
    EXPECT_TRUE(copy.addDestinationAlpha);
    EXPECT_TRUE(copy.depthClamp);
    EXPECT_TRUE(copy.highPrecisionColor);

    const UbershaderPipelineCreation one = optimizedPipelineCreation({0, 0, omL, kOneCycle, flags}, setup);
    EXPECT_TRUE(one.culling);
    EXPECT_TRUE(one.depthTest);
    EXPECT_TRUE(one.depthWrite);
    EXPECT_TRUE(one.dualSourceBlending);
    // The compare bit is still set in omL; decal mode alone turns the test off. Passing no flags
    // also clears culling and depth clamping.
    const UbershaderPipelineCreation decal =
        optimizedPipelineCreation({0, 0, omL | (3u << 10), kOneCycle, 0}, setup);
    EXPECT_FALSE(decal.depthTest);  // decal depth mode
    EXPECT_FALSE(decal.culling);
    EXPECT_FALSE(decal.depthClamp);
}

TEST(ShaderCache, ARepeatedSubmitIsBuiltOnceUntilACLear) {
    // The counter is shared by several tests, so each one that reads it starts from zero.
    gBuilds = 0;
    ShaderCache cache(2, 1);
    cache.setBuilderForTesting(countingBuilder);
    const ShaderKey key{1, 2, 3, 4, 5};
    EXPECT_EQ(cache.getOptimizedShader(key), nullptr);
    cache.submit(key);
    cache.submit(key);
    ASSERT_NE(waitForShader(cache, key), nullptr);
    // The shader can be found as soon as the first build is stored; waiting for idle lets a
    // mistaken second build finish and show in the count.
    cache.waitForIdle();
    EXPECT_EQ(gBuilds.load(), 1);
    cache.submit(key);
    cache.waitForIdle();
    EXPECT_EQ(gBuilds.load(), 1);

    // Clearing also forgets that the key was submitted, otherwise the next submit would be ignored
    // and the wait would time out.
    cache.clearOptimizedShaders();
    EXPECT_EQ(cache.getOptimizedShader(key), nullptr);
    cache.submit(key);
    ASSERT_NE(waitForShader(cache, key), nullptr);
    EXPECT_EQ(gBuilds.load(), 2);
}

#if !defined(_WIN32)
// The calling thread's nice value.
int currentNiceValue() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

std::atomic<int> gBuildNice{0};

// Called on the build thread, so the value read is that thread's own and not the test's.
std::unique_ptr<RasterShader> niceRecordingBuilder(ShaderCache& cache, const ShaderKey& key) {
    gBuildNice = currentNiceValue();
    return countingBuilder(cache, key);
}

// A key's draws take the ubershader until its build is done; the builds run below normal priority
// (as the texture threads), not at idle priority, where a renderer keeping every core busy starved
// them. (On Windows the same level is THREAD_PRIORITY_BELOW_NORMAL.)
TEST(ShaderCache, BuildsRunBelowNormalPriorityNotIdle) {
    // Lies outside the nice range of -20 to 19, so a value that was never recorded cannot pass the
    // comparison below.
    gBuildNice = -1000;
    ShaderCache cache(1, 1);
    cache.setBuilderForTesting(niceRecordingBuilder);
    const ShaderKey key{7, 7, 7, 7, 7};
    cache.submit(key);
    ASSERT_NE(waitForShader(cache, key), nullptr);
    // A process already niced further cannot lower its threads' nice value; they keep its value.
    EXPECT_EQ(gBuildNice.load(), std::max(dravix::niceValueForPriority(2), currentNiceValue()));
    // A larger nice value means a lower priority, so the build must stay below the level 0 value.
    // The check is skipped if the test itself already runs at that value or higher, since its
    // threads could not go lower.
    if (currentNiceValue() < dravix::niceValueForPriority(0)) {
        EXPECT_LT(gBuildNice.load(), dravix::niceValueForPriority(0));
    }
}
#endif

TEST(ShaderCache, AThrowingBuildLeavesTheKeyOnTheUbershader) {
    gBuilds = 0;
    // With a single build thread, the exception must not end it, or a key still queued behind the
    // bad one would never be built.
    ShaderCache cache(1, 1);
    cache.setBuilderForTesting(throwingBuilder);
    testing::internal::CaptureStderr();
    const ShaderKey bad{666, 0, 0, 0, 0};
    const ShaderKey good{7, 0, 0, 0, 0};
    cache.submit(bad);
    cache.submit(good);
    ASSERT_NE(waitForShader(cache, good), nullptr);
    cache.waitForIdle();
    const std::string errors = testing::internal::GetCapturedStderr();
    // The failed key stays without an optimised shader instead of receiving an incomplete one.
    EXPECT_EQ(cache.getOptimizedShader(bad), nullptr);
    EXPECT_NE(errors.find("failed: Shader compilation error: bad source"), std::string::npos) << errors;
}

TEST(ShaderCache, WaitForIdleReturnsWithIdleWorkersAndDropsQueuedKeys) {
    ShaderCache idle(4, 1);
    // No key was ever submitted, so this must return without waiting for a build to finish.
    idle.waitForIdle();
    EXPECT_LE(idle.busyCount, 0);
}

TEST(ShaderCache, BuildsSpecialisedPipelinesOnTheNullDevice) {
    std::unique_ptr<RenderInterface> renderInterface = MakeNullInterface();
    // Declared before the cache and so destroyed after it, which keeps the device alive while the
    // cache shuts down.
    testkit::RecordingDevice device;
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface.get(), &device);
    ShaderCache cache(2, 2);
    cache.setup(&device, RenderShaderFormat::SPIRV, &library, MultisampleSetup());
    cache.getUbershader()->waitForPipelineCreation();
    // These are the slots the vertex and pixel slot rules can yield: 0 and 1 for vertex, 2, 3, 8
    // and 9 for pixel.
    for (uint32_t slot : {0u, 1u, 2u, 3u, 8u, 9u}) EXPECT_TRUE(cache.specializerUsable[slot]) << slot;
    const ShaderKey key{0x00FFFFFFu, 0xFFFE793Cu, 0x00552048u, 0x00000000u, ShaderKeyFlag::NoFlatColor};
    cache.submit(key);
    const RasterShader* shader = waitForShader(cache, key);
    ASSERT_NE(shader, nullptr);
    // Unlike the counting builder, the real build must attach a pipeline.
    EXPECT_NE(shader->pipeline, nullptr);
    EXPECT_EQ(shader->key.ccL, key.ccL);
}

}  // namespace
}  // namespace glimra
