// The draw calls' completion at the full sync: where each starts in the uploaded streams, the
// shader key's flags and blender class, and which keys reach the shader cache.
#include <gtest/gtest.h>

#include <memory>

#include "render/dlist/tests/dlist_test_kit.h"
#include "render/rhi/null/null_backend.h"
#include "render/shaders/shader_cache.h"
#include "render/shaders/shader_library.h"

namespace dravix {
namespace {

using namespace testkit;

// The tests expect this shader key flag to be clear at a horizontal step of 0x400 and set at
// 0x800.
constexpr uint32_t kUpscaleBit = 1u << 27;

TEST(FrameEnd, RectanglesUpscaleOnlyWhenNotAUnitStep) {
    Harness h;
    std::vector<Command> list{enc::setColorImage(0, 2, 320, 0x400000), enc::setScissor(0, 0, 0, 1280, 960),
                              enc::setOtherMode(0, 0)};
    // The step is fixed point with ten fraction bits: 0x400 is one texel a pixel and 0x800 is two.
    // The vertical step stays at 0x400, so the horizontal one alone sets the two keys apart.
    for (int16_t step : {int16_t(0x400), int16_t(0x800)}) {
        for (const Command& c : enc::textureRectangle(0, 0, 64, 32, 0, 0, 0, step, 0x400)) list.push_back(c);
    }
    list.push_back(enc::fullSync());
    list.push_back(enc::endDisplayList());
    h.run(list);
    const Workload& closed = h.queue.workloads[0];
    ASSERT_EQ(closed.drawData.shaderKeys.size(), 2u);
    EXPECT_EQ(closed.drawData.shaderKeys[0].flags & kUpscaleBit, 0u);
    EXPECT_EQ(closed.drawData.shaderKeys[1].flags & kUpscaleBit, kUpscaleBit);
    EXPECT_EQ(closed.drawData.shaderKeys[0].flags & 1u, 1u);  // rectangles
    // Each rectangle is two raw triangles: the second starts six vertices later.
    const Projection& p = closed.fbPairs[0].projections[0];
    // Raw vertices are not indexed, so a rectangle takes 2 x 3 = 6 of them and the next call
    // starts at 6.
    EXPECT_EQ(p.drawCalls[0].rawVertexStart, 0u);
    EXPECT_EQ(p.drawCalls[1].rawVertexStart, 6u);
    EXPECT_EQ(closed.drawData.rdpParams.size(), 2u);
}

TEST(FrameEnd, ShaderCacheGetsEachDrawStateOnceAndNoFills) {
    auto renderInterface = glimra::MakeNullInterface();
    auto device = renderInterface->createDevice("");
    glimra::ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface.get(), device.get());
    glimra::ShaderCache cache(1, 1);
    cache.setup(device.get(), renderInterface->getCapabilities().shaderFormat, &library, glimra::MultisampleSetup());
    // Declared after the cache so that it is destroyed first: its state keeps a pointer to the
    // cache.
    Harness h;
    // Starting from the harness's own settings keeps its other connections, and only the shader
    // cache is replaced.
    StateExt ext = h.state->ext;
    ext.shaderCache = &cache;
    h.state->setup(ext);
    // The mode 0x300000 selects fill cycles for the fill rectangle; the second mode returns to
    // one-cycle drawing for the textured ones.
    std::vector<Command> list{enc::setColorImage(0, 2, 320, 0x400000), enc::setScissor(0, 0, 0, 1280, 960),
                              enc::setOtherMode(0x300000, 0), enc::fillRectangle(0, 0, 40, 40), enc::setOtherMode(0, 0)};
    for (int i = 0; i < 2; ++i) {
        for (const Command& c : enc::textureRectangle(0, 0, 64, 32, 0, 0, 0, 0x400, 0x400)) list.push_back(c);
    }
    list.push_back(enc::fullSync());
    list.push_back(enc::endDisplayList());
    h.run(list);
    // Wait for the cache's work to finish first, then take the mutex that guards the requested
    // hashes.
    cache.waitForIdle();
    std::lock_guard lock(cache.requestMutex);
    // The two equal rectangles share one hash, and the fill rectangle adds none.
    EXPECT_EQ(cache.requestedHashes.size(), 1u);
}

TEST(FrameEnd, BlenderClassesOfTwoCycleModes) {
    // Other-mode low blender fields: cycle 0 at bits 30/26/22/18, cycle 1 at 28/24/20/16.
    auto mode = [](uint32_t p0, uint32_t a0, uint32_t m0, uint32_t b0, uint32_t p1, uint32_t a1, uint32_t m1,
                   uint32_t b1, bool forceBlend) {
        // For example, "pixel over memory twice" sets m0, m1 and force blend: 1 << 22 | 1 << 20 |
        // 1 << 14 = 0x504000.
        return p0 << 30 | a0 << 26 | m0 << 22 | b0 << 18 | p1 << 28 | a1 << 24 | m1 << 20 | b1 << 16 |
               (forceBlend ? 1u << 14 : 0);
    };
    const uint32_t twoCycle = 1u << 20;
    // Class 0 occurs with both standard and non-standard blenders, so each case states the
    // returned class and the flag separately.
    struct Case {
        const char* label;
        uint32_t L, H;
        uint32_t cls;
        bool standard;
    } cases[] = {
        {"one cycle without force blend", mode(0, 0, 1, 0, 0, 0, 0, 0, false), 0, 0, true},
        {"pixel over memory twice", mode(0, 0, 1, 0, 0, 0, 1, 0, true), twoCycle, 1, false},
        {"fog into memory blend", mode(3, 0, 1, 0, 0, 0, 1, 0, true), twoCycle, 2, false},
        {"memory read by an odd cycle", mode(1, 0, 0, 1, 0, 0, 0, 0, true), twoCycle, 0, false},
        {"trivial cycles", mode(0, 3, 0, 0, 0, 3, 0, 0, true), twoCycle, 0, true},
    };
    for (const Case& c : cases) {
        // Reset for each case, so a false result has to come from this call and cannot carry over
        // from the case before.
        bool standard = true;
        EXPECT_EQ(blenderClass(c.L, c.H, standard), c.cls) << c.label;
        EXPECT_EQ(standard, c.standard) << c.label;
    }
}

}  // namespace
}  // namespace dravix
