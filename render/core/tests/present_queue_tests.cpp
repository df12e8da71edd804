// The present side without a GPU: only the newest queued slot is drawn, every slot is published
// and released, the RDRAM copy is shown when no framebuffer is tracked, the picture's placement
// in the window, and the frame-metrics line.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "render/core/present_queue.h"
#include "render/core/render_target.h"
#include "render/core/shared_queue_resources.h"
#include "render/core/tests/null_device_fixture.h"
#include "render/core/workload_queue.h"

namespace dravix {
namespace {

using namespace std::chrono_literals;

// A visible 320 x 240 picture of 16-bit pixels at 0x100000.
VI visible320x240(uint32_t origin = 0x100000) {
    // The scales count in units where 0x400 is one. The high half of hStart is its start and the
    // low half its end, so 748 - 108 = 640 output positions, and 640 * 0x200 / 0x400 gives the 320
    // source pixels.
    VI vi;
    vi.status = 2;
    vi.origin = origin;
    vi.width = 320;
    vi.hStart = (108u << 16) | 748u;
    vi.vStart = (37u << 16) | 511u;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

// SetUp makes the swap chain and the queue but leaves the queue unstarted. A test therefore
// decides whether slots are queued before or after start(), which settles how many of them the
// present thread finds waiting.
class PresentThread : public testkit::NullDeviceTest {
protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        glimra::RenderSwapChainDesc desc;
        desc.format = glimra::RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = 3;
        swapChain = context->commandQueue->createSwapChain(desc);
        swapChain->resize();
        queue = std::make_unique<PresentQueue>();
    }
    // The queue goes first, while the swap chain, the resources and the base fixture's device, to
    // which start() gave it raw pointers, still exist.
    void TearDown() override { queue.reset(); }

    void start() {
        PresentSetup setup;
        setup.device = device.get();
        setup.swapChain = swapChain.get();
        setup.context = context.get();
        setup.resources = &resources;
        setup.shaderLibrary = library.get();
        queue->setup(setup);
    }
    // Fills the current write slot in place and then advances the cursor, so the slot must be
    // complete before advanceWriteCursor() hands it over. A failed ASSERT here leaves this helper
    // but not the calling test.
    void queueSlot(uint64_t id, const VI& vi) {
        Present& p = queue->writePresent();
        p.vi = vi;
        p.presentId = id;
        const auto rect = vi.outputRect();
        // Two bytes for each pixel of the output rectangle. The cast widens the first factor, so
        // the product is formed in size_t.
        p.ramCopy.assign(size_t(rect[0]) * rect[1] * 2, 0x5A);
        ASSERT_TRUE(queue->advanceWriteCursor());
    }
    // True when the wait for the id returns within five seconds and the last presented id has
    // reached it. The comparison is >= because a later slot may already have been published.
    bool presented(uint64_t id) {
        auto waited = std::async(std::launch::async, [&] { queue->waitForPresentId(id); });
        return waited.wait_for(5s) == std::future_status::ready && queue->lastPresentedId() >= id;
    }

    // Members are destroyed in reverse order, so the queue declared last would also go before the
    // swap chain and the resources it points to.
    SharedQueueResources resources;
    std::unique_ptr<glimra::RenderSwapChain> swapChain;
    std::unique_ptr<PresentQueue> queue;
};

TEST_F(PresentThread, OfThreeQueuedSlotsOnlyTheLastIsDrawnAndAllAreReleased) {
    // Queued before start(), so the thread finds three slots at once. With the thread already
    // running it might draw slot 1 before slot 2 arrives, and the counts below would depend on
    // timing.
    for (uint64_t id = 1; id <= 3; ++id) queueSlot(id, visible320x240());
    start();
    ASSERT_TRUE(presented(3));
    // Waiting for the id shows that it was published. Waiting for idle as well lets the counters
    // and the cursor be read after the thread has finished with the slots.
    queue->waitForIdle();
    EXPECT_EQ(queue->framesDrawn.load(), 1u);
    EXPECT_EQ(queue->slotsSkipped.load(), 2u);
    std::lock_guard<std::mutex> lock(queue->ringMutex);
    EXPECT_EQ(queue->freeCursor, 3);
}

TEST_F(PresentThread, AnUntrackedImageComesFromItsRamCopyAndAnInvisibleViStillPublishes) {
    start();
    queueSlot(1, visible320x240());
    ASSERT_TRUE(presented(1));
    queue->waitForIdle();
    {
        std::lock_guard<std::mutex> lock(resources.framebufferMutex);
        // No framebuffer was drawn at this address in the test, so the target's contents and its
        // 320 x 240 size come from presenting slot 1's RAM copy.
        RenderTarget* target =
            resources.renderTargetManager.get({visible320x240().framebufferAddress(), 320, 2, 1}, true);
        EXPECT_FALSE(target->isEmpty());
        EXPECT_EQ(target->width, 320u);
        EXPECT_EQ(target->height, 240u);
    }
    VI hidden = visible320x240();
    hidden.hStart = 748;  // start field 0: not visible
    queueSlot(2, hidden);
    ASSERT_TRUE(presented(2));
    queue->waitForIdle();
    // The hidden slot counts like the visible one: 1 + 1 = 2.
    EXPECT_EQ(queue->framesDrawn.load(), 2u);  // a black frame
}

TEST_F(PresentThread, ARepeatedSlotIsNotReleased) {
    start();
    queueSlot(1, visible320x240());
    ASSERT_TRUE(presented(1));
    queue->waitForIdle();
    // The queue is idle, so the slot queued last can be edited in place. The new id lets the
    // second showing be waited for separately from the first.
    Present& again = queue->slots[queue->previousWriteCursor()];
    again.repeat = 1;
    again.presentId = 2;
    queue->requeueLastPresent();
    ASSERT_TRUE(presented(2));
    queue->waitForIdle();
    std::lock_guard<std::mutex> lock(queue->ringMutex);
    // The first showing moved the cursor to 1. The repeat was presented under id 2 but left it
    // there, since the same slot would otherwise be released twice.
    EXPECT_EQ(queue->freeCursor, 1);
}

TEST_F(PresentThread, StoppingWhileTheProducerWaitsOnAFullRingEndsTheWait) {
    // Three queued slots use up the room in the ring, so the next advance has to wait once the
    // queue counts as running.
    for (uint64_t id = 1; id <= 3; ++id) queueSlot(id, visible320x240());
    queue->running.store(true);  // no thread: the ring stays full
    auto producer = std::async(std::launch::async, [&] { return queue->advanceWriteCursor(); });
    EXPECT_EQ(producer.wait_for(50ms), std::future_status::timeout);
    queue->stop();
    ASSERT_EQ(producer.wait_for(2s), std::future_status::ready);
    // The false result tells the producer that the wait ended because of the stop and not because
    // a slot came free.
    EXPECT_FALSE(producer.get());
}

TEST(ViRendererRects, ThePictureIsTheLargestCentredRectangleOfItsAspect) {
    // With a 4:3 picture, 1080 lines allow 1080 * 4 / 3 = 1440 columns and leave (1920 - 1440) / 2
    // = 240 on each side. At 1280 x 1024 the width is the limit: 1280 * 3 / 4 = 960 lines, with
    // bars of (1024 - 960) / 2 = 32.
    struct Case {
        const char* label;
        uint32_t w, h;
        float x, y, width, height;
    } cases[] = {{"wide window: bars left and right", 1920, 1080, 240, 0, 1440, 1080},
                 {"tall window: bars above and below", 1280, 1024, 0, 32, 1280, 960},
                 {"720p", 1280, 720, 160, 0, 960, 720}};
    const float scale[2] = {1.0f, 1.0f};
    for (const Case& c : cases) {
        glimra::RenderViewport viewport;
        glimra::RenderRect scissor;
        ViRenderer::computeRects(c.w, c.h, visible320x240(), scale, 1, true, viewport, scissor);
        EXPECT_FLOAT_EQ(viewport.x, c.x) << c.label;
        EXPECT_FLOAT_EQ(viewport.y, c.y) << c.label;
        EXPECT_FLOAT_EQ(viewport.width, c.width) << c.label;
        EXPECT_FLOAT_EQ(viewport.height, c.height) << c.label;
        EXPECT_EQ(scissor.right - scissor.left, int32_t(c.width)) << c.label;
    }
    // Without the VI size the registers do not matter, only 320 x 240 and the scale.
    glimra::RenderViewport a, b;
    glimra::RenderRect s;
    VI other = visible320x240();
    other.width = 640;
    ViRenderer::computeRects(1920, 1080, visible320x240(), scale, 1, false, a, s);
    ViRenderer::computeRects(1920, 1080, other, scale, 1, false, b, s);
    EXPECT_FLOAT_EQ(a.width, b.width);
    EXPECT_FLOAT_EQ(a.x, 240.0f);
}

TEST_F(PresentThread, TheViRendererRebuildsItsSetOnlyWhenTheSamplerChanges) {
    ViRenderer renderer;
    const VI vi = visible320x240();
    ViRenderParams p;
    p.device = device.get();
    p.commandList = context->commandList.get();
    p.swapChain = swapChain.get();
    p.shaderLibrary = library.get();
    p.textureWidth = 320;
    p.textureHeight = 240;
    p.vi = &vi;
    const uint32_t filters[] = {0, 1, 2, 1};  // nearest, linear, pixel scaling (linear sampler), linear
    for (uint32_t f : filters) {
        p.filter = f;
        renderer.render(p);
    }
    // The first render builds a set for the nearest sampler and the second one for linear. Filter
    // 2 samples linearly too, so the third and fourth renders keep that set.
    EXPECT_EQ(renderer.descriptorSetBuilds(), 2u);
}

TEST(FrameMetricsLine, OneLinePerSecondWithTheCountsAndFlags) {
    FrameMetrics metrics(true);
    // Times are in nanoseconds. The first call starts the period, and the third comes exactly one
    // second later, so it returns the line with 3 frames / 1 s = 3.00, the first frame included.
    EXPECT_EQ(metrics.presented(1000000000, 1280, 720, false, true, 2), "");
    EXPECT_EQ(metrics.presented(1500000000, 1280, 720, false, true, 2), "");
    EXPECT_EQ(metrics.presented(2000000000, 1280, 720, false, true, 2),
              "{\"event\":\"dravix_frame_metrics\",\"fps\":3.00,\"frames\":3,\"width\":1280,\"height\":720,"
              "\"unlimited\":false,\"vsync\":true,\"present_mode\":2}\n");
    FrameMetrics off(false);
    EXPECT_EQ(off.presented(1000000000, 1, 1, false, false, -1), "");
    // Two seconds have passed since the previous call, yet disabled metrics still return an empty
    // string.
    EXPECT_EQ(off.presented(3000000000, 1, 1, false, false, -1), "");
}

TEST(PresentModes, UnlimitedRefreshFallsToMailboxOnlyWithoutImmediate) {
    // Mailbox replaces the requested mode in the first row alone, where the refresh is unlimited,
    // immediate is missing and mailbox exists. Changing one of these conditions, as each later row
    // does, leaves the request as it was.
    const struct {
        bool unlimited, immediate, mailbox;
        int32_t requested, expected;
    } cases[] = {
        {true, false, true, kPresentModeFifo, kPresentModeMailbox},
        {true, true, true, kPresentModeImmediate, kPresentModeImmediate},
        {true, false, false, kPresentModeFifo, kPresentModeFifo},
        {false, false, true, kPresentModeFifo, kPresentModeFifo},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unlimitedPresentModeRequest(c.unlimited, c.immediate, c.mailbox, c.requested), c.expected)
            << c.unlimited << c.immediate << c.mailbox;
    }
    // Only a Vulkan swap chain has a present mode to report.
    EXPECT_EQ(currentPresentMode(nullptr), -1);
}

}  // namespace
}  // namespace dravix
