// The pacing of interpolated frames between the workload and present threads, the stream
// registry, and the shared resources' configuration hand-over. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "render/core/shared_queue_resources.h"
#include "render/core/system_services.h"
#include "render/core/workload_queue.h"

namespace dravix {
namespace {

using vantorelium::QueueRunFlags;
using vantorelium::UnlimitedFrameStream;

class FrameStream : public ::testing::Test {
protected:
    // Passes the addresses of the flags, not their values, so a wait already under way can see a
    // flag change. The flags must outlive any thread using the result.
    QueueRunFlags run() { return {&workloadRunning, &presentRunning}; }
    // An absolute deadline in nanoseconds, not a duration.
    int64_t inOneSecond() { return timestampNow() + 1000000000; }

    std::atomic<bool> workloadRunning{true}, presentRunning{true};
    WorkloadQueue queue;
    UnlimitedFrameStream stream;
};

TEST_F(FrameStream, RegistryKeepsOneStreamPerKey) {
    // Only the addresses matter; they serve as two distinct keys.
    int a = 0, b = 0;
    auto first = vantorelium::unlimited_frame_stream_for(&a);
    EXPECT_EQ(vantorelium::unlimited_frame_stream_for(&a), first);
    EXPECT_NE(vantorelium::unlimited_frame_stream_for(&b), first);
}

TEST_F(FrameStream, StaleOrStoppedGenerationsAnswerAtOnce) {
    // 0 is not a live generation, so the wait is refused.
    EXPECT_FALSE(stream.wait_for_present(0, 0, run()));
    const uint64_t g = stream.beginGeneration(true, run());
    ASSERT_NE(g, 0u);
    ASSERT_TRUE(stream.markProduced(g));
    stream.stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(stream.wait_for_workload(g, 5, inOneSecond(), queue, run()));
    EXPECT_FALSE(stream.wait_for_present(g, 0, run()));
    EXPECT_FALSE(stream.markProduced(g));
    // Far below the one-second deadline, so a call that waited it out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST_F(FrameStream, PresentedNeverPassesProducedAndSingleFramesAreNotClaimable) {
    const uint64_t g = stream.beginGeneration(true, run());
    for (int i = 0; i < 5; ++i) stream.markProduced(g);
    // Frame indices start at 0, so index 7 would mean 8 frames shown; the count stops at the 5
    // produced.
    stream.markPresented(g, 7);
    EXPECT_EQ(stream.presented, 5u);

    stream.stop();
    // The false argument marks the generation as single frames, which claim refuses.
    const uint64_t single = stream.beginGeneration(false, run());
    EXPECT_NE(single, g);
    EXPECT_FALSE(stream.claim().first);
}

TEST_F(FrameStream, WorkloadThreadStaysThreeFramesAhead) {
    const uint64_t g = stream.beginGeneration(true, run());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(stream.markProduced(g));
    std::atomic<bool> released{false};
    std::thread present([&] {
        ASSERT_TRUE(stream.claim().first);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Set before the frame is marked as presented, so finding it true after the wait shows
        // that the workload side was really held back.
        released = true;
        ASSERT_TRUE(stream.wait_for_present(g, 0, run()));
        stream.markPresented(g, 0);
    });
    // Three frames are produced and none shown, so asking for index 3 blocks. Once frame 0 is
    // presented, the lead drops to two and the call returns.
    EXPECT_TRUE(stream.wait_for_workload(g, 3, inOneSecond(), queue, run()));
    EXPECT_TRUE(released.load());
    present.join();
    // Two frames ahead is not enough to wait.
    EXPECT_TRUE(stream.wait_for_workload(g, 2, inOneSecond(), queue, run()));
}

TEST_F(FrameStream, NewGenerationWaitsForTheClaimedFramesToBeShown) {
    const uint64_t g = stream.beginGeneration(true, run());
    for (int i = 0; i < 5; ++i) stream.markProduced(g);
    ASSERT_TRUE(stream.claim().first);
    // Frames 0 and 1 now count as shown, leaving 2, 3 and 4 for the thread below.
    stream.markPresented(g, 1);
    std::atomic<uint64_t> shownAtStart{0};
    std::thread present([&] {
        for (uint64_t i = 2; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // This would fail if the next generation began too early, because g would then be
            // stale.
            ASSERT_TRUE(stream.wait_for_present(g, i, run()));
            stream.markPresented(g, i);
        }
    });
    const uint64_t next = stream.beginGeneration(true, run());
    present.join();
    EXPECT_EQ(next, g + 1);
    shownAtStart = stream.presented;
    EXPECT_EQ(shownAtStart.load(), 0u);  // the counters start again
}

TEST_F(FrameStream, AStoppedQueueEndsEveryWait) {
    const uint64_t g = stream.beginGeneration(true, run());
    for (int i = 0; i < 3; ++i) stream.markProduced(g);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Just the flag changes and nothing here notifies the stream, so the waiting call has to
        // look at the flags again by itself.
        presentRunning = false;
    });
    EXPECT_FALSE(stream.wait_for_workload(g, 3, inOneSecond(), queue, run()));
    stopper.join();
    // With a queue stopped no generation starts, and 0 reports that.
    EXPECT_EQ(stream.beginGeneration(true, run()), 0u);
    stream.drain(run());  // returns at once
}

TEST(SharedResources, ALaterConfigurationCancelsAPendingRebuild) {
    SharedQueueResources shared;
    UserConfiguration config;
    shared.resolutionChanged = 0;
    shared.setUserConfig(config, true);
    EXPECT_EQ(shared.resolutionChanged, 1);
    // The second call overwrites the pending request instead of adding to it, while the
    // configuration itself stays marked as changed.
    shared.setUserConfig(config, false);
    EXPECT_EQ(shared.resolutionChanged, 0);
    EXPECT_EQ(shared.userConfigChanged, 1);
}

}  // namespace
}  // namespace dravix
