// The workload thread without a GPU: how many frames each game frame becomes and with which
// weights, slot keeping for a fixed weight, the idle thread's switch, and shutdown while the thread
// waits. A recording renderer takes the place of the GPU work. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "render/core/frame_schedule.h"
#include "render/core/render_target.h"
#include "render/core/shared_queue_resources.h"
#include "render/core/workload_queue.h"

namespace dravix {
namespace {

using namespace std::chrono_literals;

// ---- the arithmetic -----------------------------------------------------------------------------

TEST(FrameSchedule, ThirtyHertzAtOneFortyFourGivesFourOrFiveFramesStepping30Over144) {
    FrameTicks ticks;
    uint32_t total = 0;
    for (int workload = 0; workload < 24; ++workload) {
        ticks.update(true, 30, 144);
        const uint32_t n = ticks.frameCount(true, false);
        EXPECT_TRUE(n == 4 || n == 5) << "workload " << workload << " gave " << n;
        float previous = 0.0f, current = 0.0f, last = -1.0f;
        for (uint32_t k = 0; k < n; ++k) {
            ticks.nextWeights(previous, current);
            if (k == 0) {
                // The first frame of a game frame starts from it: only the phase left over.
                EXPECT_EQ(previous, 0.0f);
                EXPECT_GT(current, 0.0f);
                EXPECT_LE(current, 30.0f / 144.0f + 1e-6f);
            } else {
                EXPECT_NEAR(current - previous, 30.0f / 144.0f, 1e-5f) << "workload " << workload << " frame " << k;
                EXPECT_NEAR(previous, last, 1e-5f);
            }
            last = current;
        }
        total += n;
    }
    // Over 24 game frames (0.8 s) the display shows 24 x 144 / 30 = 115.2 frames.
    EXPECT_EQ(total, 115u);
}

TEST(FrameSchedule, WithoutInterpolationOrRatesEveryWorkloadIsOneFrame) {
    struct Case {
        const char* label;
        bool interpolating, unlimited;
        uint32_t game, target;
    } cases[] = {{"no interpolation", false, false, 30, 144},
                 {"unlimited", true, true, 30, 0},
                 {"game rate 0", true, false, 0, 144}};
    for (const Case& c : cases) {
        FrameTicks ticks;
        ticks.update(c.interpolating, c.game, c.target);
        EXPECT_EQ(ticks.frameCount(c.interpolating, c.unlimited), 1u) << c.label;
    }
}

TEST(FrameSchedule, AWaitOnThePresentThreadCostsTheNextWorkloadAFrame) {
    FrameTicks ticks;
    ticks.update(true, 30, 144);
    ticks.frameCount(true, false);
    ticks.skip(4);
    ticks.waited = true;
    ticks.update(true, 30, 144);
    EXPECT_EQ(ticks.frameCount(true, false), 4u);  // (288 - 120) / 30 = 5, less the waited frame
    ticks.update(true, 20, 144);                    // a rate change starts the counters again
    EXPECT_EQ(ticks.target, 0u);
}

TEST(FrameSchedule, LateFramesAndPacing) {
    // Frame 2 of 4 over a 33,333 us frame is late once 2 x 8,333 us have passed, or when the
    // average render would end past the frame.
    EXPECT_FALSE(frameIsLate(2, 10000, 8333, 1000, 33333, 0));
    EXPECT_TRUE(frameIsLate(2, 17000, 8333, 1000, 33333, 0));
    EXPECT_TRUE(frameIsLate(2, 10000, 8333, 24000, 33333, 0));

    EXPECT_EQ(presentDeadline(1000, 60, 20), 1000 + 16666666);
    EXPECT_EQ(presentDeadline(1000, 0, 20), 0);   // the game's rate: never sleeps
    EXPECT_EQ(presentDeadline(1000, 30, 30), 0);  // not above the game's rate
    EXPECT_EQ(presentDeadline(0, 60, 20), 0);     // nothing presented yet
}

// ---- the thread ---------------------------------------------------------------------------------

struct RenderedFrame {
    uint32_t slot, frame;
    float previous, current;
    bool ownTarget;
};

class WorkloadThread : public ::testing::Test {
protected:
    void SetUp() override {
        resources.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
        resources.userConfig.refreshRateTarget = 144;
        resources.userConfig.idleWorkActive = false;
        queue = std::make_unique<WorkloadQueue>();
        // A clock that stands still: no frame is ever late.
        queue->clock = [] { return int64_t(1000000000); };
        queue->renderFrame = [this](WorkloadQueue& q, const FrameRender& f, const WorkloadParams&) {
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back({f.slot, f.frameIndex, f.previousWeight, f.currentWeight, f.target != nullptr});
            const WorkloadMatch& m = q.matchers[q.currentMatcherIndex].workloadMatches[f.slot];
            const bool world = m.valid && m.worldRecords.size() > 1 && m.worldRecords[1].matched;
            matches.push_back({m.valid, m.prevWorkloadIndex, world});
        };
        WorkloadQueueSetup setup;
        setup.resources = &resources;
        queue->setup(setup);
    }

    // Closes the workload at the write cursor with one drawn pair at `address`.
    uint64_t close(uint32_t gameRate, uint32_t address = 0x100000, uint8_t fixedWeight = 0) {
        Workload& w = queue->writeWorkload();
        w.reset(++ids);
        w.addFramebufferPair(address, 0, 2, 320, 0);
        w.fbPairs[0].drawRect = FixedRect(0, 0, 1280, 960);
        w.gameRate = gameRate;
        w.workloadId = ids;
        w.presentWaitId = 0;
        w.fixedWeightActive = fixedWeight;
        w.fixedWeight = 0.25f;
        queue->advanceWriteCursor();
        return ids;
    }
    void finish(uint64_t id) {
        queue->waitForWorkloadId(id);
        queue->waitForIdle();
    }
    void markDisplayed(uint32_t address) {
        std::lock_guard<std::mutex> lock(resources.framebufferMutex);
        resources.framebufferManager.get(address, 2, 320, 240).displayed = 1;
    }
    std::vector<RenderedFrame> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<RenderedFrame> out;
        out.swap(frames);
        return out;
    }

    SharedQueueResources resources;
    std::unique_ptr<WorkloadQueue> queue;
    std::mutex mutex;
    std::vector<RenderedFrame> frames;
    struct MatchSeen {
        bool valid;
        uint32_t previousSlot;
        bool worldMatched;
    };
    std::vector<MatchSeen> matches;
    uint64_t ids = 0;
};

TEST_F(WorkloadThread, ADisplayedPairAt30HzOn144HzRendersFourOrFiveWeightedFrames) {
    finish(close(30));  // the first workload rebuilds the framebuffer records for the new resolution
    taken();
    markDisplayed(0x100000);
    for (int i = 0; i < 3; ++i) {
        finish(close(30));
        const std::vector<RenderedFrame> got = taken();
        ASSERT_TRUE(got.size() == 4 || got.size() == 5) << got.size();
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].frame, k);
            if (k > 0) {
                EXPECT_NEAR(got[k].current - got[k].previous, 30.0f / 144.0f, 1e-5f);
            }
            // Frame 0 draws into the ordinary targets, the others into their own.
            EXPECT_EQ(got[k].ownTarget, k > 0);
        }
    }
    std::lock_guard<std::mutex> lock(resources.batchMutex);
    EXPECT_GE(resources.interpolatedTargets.size(), 3u);
}

TEST_F(WorkloadThread, WithoutADisplayedPairOrGameRateAWorkloadRendersOnceAtFullWeight) {
    finish(close(30));      // nothing was displayed yet
    markDisplayed(0x100000);
    finish(close(0));       // no game rate
    const std::vector<RenderedFrame> got = taken();
    ASSERT_EQ(got.size(), 2u);
    for (const RenderedFrame& f : got) {
        EXPECT_EQ(f.previous, 0.0f);
        EXPECT_EQ(f.current, 1.0f);
        EXPECT_FALSE(f.ownTarget);
    }
}

TEST_F(WorkloadThread, AFixedWeightRendersWithItAndKeepsTheSlot) {
    auto doneCursor = [&] {
        std::lock_guard<std::mutex> lock(queue->ringMutex);
        return queue->doneCursor;
    };
    finish(close(30));
    const int32_t done = doneCursor();
    finish(close(30, 0x100000, 1));
    const std::vector<RenderedFrame> got = taken();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FLOAT_EQ(got[1].previous, 0.75f);
    EXPECT_FLOAT_EQ(got[1].current, 0.25f);
    EXPECT_EQ(doneCursor(), done);  // the requeueable slot is not released
}

TEST_F(WorkloadThread, EachWorkloadIsMatchedAgainstTheOneBefore) {
    markDisplayed(0x100000);
    for (int i = 0; i < 3; ++i) {
        Workload& w = queue->writeWorkload();
        w.reset(++ids);
        w.addFramebufferPair(0x100000, 0, 2, 320, 0);
        w.fbPairs[0].drawRect = FixedRect(0, 0, 1280, 960);
        w.fbPairs[0].addProjection(0, Perspective);
        float4x4 world = float4x4::identity();
        world[3].x = float(i);
        w.drawData.worldTransforms.push_back(world);
        w.drawData.worldGroupIndices.push_back(0);
        w.drawData.worldFirstVertices.push_back(0);
        DrawCall call;
        call.minModelMatrix = call.maxModelMatrix = 1;
        w.fbPairs[0].addDrawCall(call);
        w.gameRate = 30;
        w.workloadId = ids;
        queue->advanceWriteCursor();
        finish(ids);
    }
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(matches.size(), 3u);
    EXPECT_FALSE(matches.front().valid);  // nothing before the first
    EXPECT_TRUE(matches.back().valid);
    EXPECT_EQ(matches.back().previousSlot, 1u);
    EXPECT_TRUE(matches.back().worldMatched);
}

TEST_F(WorkloadThread, WaitingForWorkloadIdsEndsWhenTheQueueStops) {
    auto waiter = std::async(std::launch::async, [&] { queue->waitForWorkloadId(1000); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    queue->stop();
    EXPECT_EQ(waiter.wait_for(2s), std::future_status::ready);
}

TEST_F(WorkloadThread, TheIdleSwitchFollowsTheConfigurationAfterTheNextWorkload) {
    finish(close(30));
    {
        std::lock_guard<std::mutex> lock(queue->idleMutex);
        EXPECT_EQ(queue->idleActive, 0);
    }
    resources.setUserConfig([&] {
        UserConfiguration c = resources.userConfig;
        c.idleWorkActive = true;
        return c;
    }(), false);
    finish(close(30));
    std::lock_guard<std::mutex> lock(queue->idleMutex);
    EXPECT_EQ(queue->idleActive, 1);
}

TEST_F(WorkloadThread, DestroyingTheQueueWhileItWaitsForAReleaseEndsPromptly) {
    // The previous batch rendered into target 0 and nobody releases it: the second batch's first
    // interpolated frame waits for the present thread that never comes.
    finish(close(30));
    markDisplayed(0x100000);
    finish(close(30));
    {
        Workload& w = queue->writeWorkload();
        w.reset(++ids);
        w.addFramebufferPair(0x100000, 0, 2, 320, 0);
        w.fbPairs[0].drawRect = FixedRect(0, 0, 1280, 960);
        w.gameRate = 30;
        w.workloadId = ids;
        w.presentWaitId = 0;  // the present queue is absent, so no id is awaited
        queue->lastPresentWaitId = 99;
        queue->advanceWriteCursor();
    }
    std::this_thread::sleep_for(20ms);
    auto destroyed = std::async(std::launch::async, [&] { queue.reset(); });
    EXPECT_EQ(destroyed.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace dravix
