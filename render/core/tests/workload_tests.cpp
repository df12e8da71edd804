// Workloads, framebuffer pairs, the workload ring, profiling timers and settings records.
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "render/core/profiling_timer.h"
#include "render/core/renderer_settings.h"
#include "render/core/workload.h"
#include "render/core/workload_queue.h"

namespace dravix {
namespace {

// Values are appended before the reset so that the checks tell cleared data from kept defaults:
// positions are emptied, while the view transform, viewport corners and group record each keep one
// default entry.
TEST(Workload, ResetKeepsTheDefaultFirstElements) {
    Workload w;
    w.drawData.posFloats.push_back(1.0f);
    w.addFramebufferPair(0x1000, 0, 2, 320, 0);
    w.reset(7);
    EXPECT_EQ(w.id, 7u);
    EXPECT_EQ(w.fbPairCount, 0u);
    // With no pairs the index is 0, not one below the count.
    EXPECT_EQ(w.currentFramebufferPairIndex(), 0u);
    EXPECT_TRUE(w.drawData.posFloats.empty());
    EXPECT_EQ(w.drawData.viewTransforms.size(), 1u);
    EXPECT_EQ(w.drawData.viewTransforms[0], float4x4::identity());
    const std::vector<int16_t> corners{1, 1, -1, -1};
    EXPECT_EQ(w.drawData.viewportCorners, corners);
    ASSERT_EQ(w.drawData.groupRecords.size(), 1u);
    const uint8_t expected[20] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0, 0, 0, 0};
    // The record is compared as raw bytes, so moving a field breaks this check even if its value
    // stays the same.
    EXPECT_EQ(std::memcmp(&w.drawData.groupRecords[0], expected, 20), 0);
    EXPECT_EQ(w.drawData.rspViewports[0].scale[0], 1.0f);
}

// The return value tells whether a new pair was opened. The second call finds the first pair still
// without draws, so it overwrites the address and returns false, leaving the count at 1.
TEST(Workload, EmptyPairsAreReused) {
    Workload w;
    EXPECT_TRUE(w.addFramebufferPair(0x1000, 0, 2, 320, 0));
    EXPECT_FALSE(w.addFramebufferPair(0x2000, 0, 2, 320, 0));
    EXPECT_EQ(w.fbPairCount, 1u);
    EXPECT_EQ(w.fbPairs[0].colorAddress, 0x2000u);
    // Once it holds a projection with a draw call, the pair must survive, and the next call opens
    // a second one.
    w.fbPairs[0].addProjection(0, Rectangle);
    DrawCall call;
    w.fbPairs[0].addDrawCall(call);
    EXPECT_TRUE(w.addFramebufferPair(0x3000, 0, 2, 320, 0));
    EXPECT_EQ(w.fbPairCount, 2u);
}

TEST(Workload, UploadRangesCoverWhatWasAppended) {
    Workload w;
    w.drawData.posFloats.resize(9);
    w.updateUploadRanges();
    EXPECT_EQ(w.drawRanges[0].start, 0u);
    EXPECT_EQ(w.drawRanges[0].end, 9u);
    EXPECT_EQ(w.drawRanges[17].end, 1u);  // the default world transform
    // Moves the start of the ranges up to what was already covered. Growing from 9 to 12 floats
    // then leaves 9..12 to upload, where without the reset the range would still begin at 0.
    w.resetUploadRanges();
    w.drawData.posFloats.resize(12);
    w.updateUploadRanges();
    EXPECT_EQ(w.drawRanges[0].start, 9u);
    EXPECT_EQ(w.drawRanges[0].end, 12u);
}

// The three cases share one blend setting. Bit 14 of the low word is force blend: in one-cycle
// mode it turns the result false. The last case keeps the bit but sets cycle type 3, fill, in bits
// 20-21 of the high word, and the result is true again.
TEST(FramebufferPair, ScanRectanglesFindsASingleBlendRectangle) {
    auto pairWith = [](uint32_t otherModeH, uint32_t otherModeL) {
        FramebufferPair p;
        p.addProjection(0, Rectangle);
        DrawCall call;
        call.otherModeH = otherModeH;
        call.otherModeL = otherModeL;
        p.addDrawCall(call);
        return p;
    };
    const uint32_t blend = (3u << 26) | (2u << 22) | (1u << 18);
    EXPECT_FALSE(pairWith(0x000000, blend | (1u << 14)).scanRectangles());
    EXPECT_TRUE(pairWith(0x000000, blend).scanRectangles());  // one cycle without force blend tests none
    EXPECT_TRUE(pairWith(0x300000, blend | (1u << 14)).scanRectangles());
}

TEST(Projection, AddLightGrowsToTwiceTheCount) {
    Projection p;
    for (int i = 0; i < 3; ++i) p.addLight(SceneLight{});
    // Brings the capacity down to 3, so the fourth light has to grow the vector. The new capacity
    // is twice the new count, 2 x 4 = 8, not twice the old capacity, which would be 6.
    p.lights.shrink_to_fit();
    p.lights.reserve(3);
    p.addLight(SceneLight{});
    EXPECT_EQ(p.lightCount, 4u);
    EXPECT_EQ(p.lights.capacity(), 8u);
    DrawCall nullScissor;
    p.addDrawCall(nullScissor);
    EXPECT_EQ(p.scissorRect, FixedRect());
}

// Two advances fit with nothing consumed; the third has to wait until slot 0 is released. It runs
// on its own thread because it would otherwise block the test.
TEST(WorkloadQueue, FullRingWaitsForTheConsumer) {
    WorkloadQueue q;
    EXPECT_TRUE(q.advanceWriteCursor());
    EXPECT_TRUE(q.advanceWriteCursor());
    EXPECT_EQ(q.writeCursor, 2);
    auto blocked = std::async(std::launch::async, [&] { return q.advanceWriteCursor(); });
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(q.tryTakeWorkload(), 0);
    q.releaseWorkload(0);
    // Getting the result also waits for the producer to finish, so the cursor can be read
    // afterwards without a race.
    EXPECT_TRUE(blocked.get());
    EXPECT_EQ(q.writeCursor, 3);
    EXPECT_EQ(q.previousWriteCursor(), 2);
    // Puts the consumer back on the slot before the write cursor, here 2.
    q.requeueLastWorkload();
    EXPECT_EQ(q.processingCursor, 2);
}

TEST(WorkloadQueue, StoppingReleasesAWaitingProducerWithoutAdvancing) {
    WorkloadQueue q;
    q.advanceWriteCursor();
    q.advanceWriteCursor();
    auto blocked = std::async(std::launch::async, [&] { return q.advanceWriteCursor(); });
    // Gives the producer time to enter its wait, so that stopping has to wake it. The false result
    // and the cursor still at 2 show that no slot was handed over.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.stop();
    EXPECT_FALSE(blocked.get());
    EXPECT_EQ(q.writeCursor, 2);
}

TEST(ProfilingTimer, LogsWrapAndMarkFrameMeasuresIntervals) {
    int64_t now = 1000;
    // The clock is a captured variable in nanoseconds, so time moves only when the test adds to
    // it. 2,500,999 ns end as 2500 whole microseconds, and 2.5 ms are accumulated.
    ProfilingTimer t(120, [&] { return now; });
    t.start();
    now += 2'500'999;
    EXPECT_EQ(t.end(), 2500);
    EXPECT_DOUBLE_EQ(t.accumulated(), 2.5);
    // As many logs as the history has entries bring the index back to 0.
    for (int i = 0; i < 120; ++i) t.log();
    EXPECT_EQ(t.historyIndex(), 0u);
    ProfilingTimer frames(120, [&] { return now; });
    // The first mark has no earlier one to measure from and records 0; the second records the 16.7
    // ms between them.
    frames.markFrame();
    now += 16'700'000;
    frames.markFrame();
    EXPECT_DOUBLE_EQ(frames.history()[0], 0.0);
    EXPECT_DOUBLE_EQ(frames.history()[1], 16.7);
}

TEST(UserConfiguration, ValidateClampsAndSampleCounts) {
    UserConfiguration c;
    c.graphicsAPI = UserConfiguration::GraphicsAPI::Metal;
    c.refreshRateTarget = 5;
    c.resolutionMultiplier = 100.0;
    // A value past the valid settings; after validation it yields the 8-sample count.
    c.antialiasing = static_cast<UserConfiguration::Antialiasing>(9);
    c.validate();
    EXPECT_EQ(c.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic);
    EXPECT_EQ(c.refreshRateTarget, 10);
    EXPECT_EQ(c.resolutionMultiplier, 32.0);
    EXPECT_EQ(c.msaaSampleCount(), 8u);
    c.antialiasing = UserConfiguration::Antialiasing::None;
    EXPECT_EQ(c.msaaSampleCount(), 1u);
}

}  // namespace
}  // namespace dravix
