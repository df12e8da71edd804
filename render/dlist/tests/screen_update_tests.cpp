// The screen update without a GPU: which VI updates fill and advance a present slot, the RDRAM
// copy of the shown image, forced presents, the repeats while the inspector pauses, and the early
// present of a full sync. The present ring is read directly; no present thread runs.
#include <gtest/gtest.h>

#include <vector>

#include "render/core/present_queue.h"
#include "render/core/workload_queue.h"
#include "render/dlist/state.h"
#include "render/dlist/tests/visible_vi.h"

namespace dravix {
namespace {

using testkit::visibleVI;

class ScreenUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        presents.running.store(true);
        workloads.running.store(true);
        state = std::make_unique<State>(rdram.data(), rdram.size(), &mi, nullptr);
        StateExt ext;
        ext.workloadQueue = &workloads;
        ext.presentQueue = &presents;
        ext.presentationSettings = &presentation;
        state->setup(ext);
    }
    // Slots advanced so far (the ring is drained as a present thread would).
    int advanced() {
        const int n = (presents.writeCursor - presents.freeCursor) & 3;
        count += n;
        presents.freeCursor = presents.processingCursor = presents.writeCursor;
        return count;
    }

    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x400000);
    uint32_t mi = 0;
    PresentationSettings presentation;
    WorkloadQueue workloads;
    PresentQueue presents;
    std::unique_ptr<State> state;
    int count = 0;
};

TEST_F(ScreenUpdate, IdenticalVisAndUnchangedMemoryPresentOnce) {
    state->updateScreen(visibleVI(0x100000), false);
    state->updateScreen(visibleVI(0x100000), false);
    EXPECT_EQ(advanced(), 1);
    EXPECT_EQ(state->viFieldCounter, 1);
    // The CPU changes the shown image: presented again, though the VI is the same.
    rdram[0x100010] = 0x7F;
    state->updateScreen(visibleVI(0x100000), false);
    EXPECT_EQ(advanced(), 2);
    EXPECT_EQ(presents.slots[1].presentId, 2u);
}

TEST_F(ScreenUpdate, TheRamCopyHoldsTheShownImageAtItsPixelSize) {
    struct Case {
        const char* label;
        uint32_t type;
        size_t bytes;
    } cases[] = {{"16-bit", 2, 320 * 240 * 2}, {"32-bit", 3, 320 * 240 * 4}};
    for (const Case& c : cases) {
        Present& slot = presents.writePresent();
        const VI vi = visibleVI(0x200000, c.type);
        rdram[0x200000] = 0xAB;
        state->updateScreen(vi, false);
        EXPECT_EQ(slot.ramCopy.size(), c.bytes) << c.label;
        ASSERT_FALSE(slot.ramCopy.empty()) << c.label;
        EXPECT_EQ(slot.ramCopy[0], 0xAB) << c.label;
        advanced();
    }
}

TEST_F(ScreenUpdate, AnImageReachingPastMemoryIsCutAndZeroFilled) {
    const uint32_t start = uint32_t(rdram.size()) - 320 * 100 * 2;
    for (uint32_t a = start; a < rdram.size(); ++a) rdram[a] = 0x11;
    Present& slot = presents.writePresent();
    state->updateScreen(visibleVI(start), false);
    ASSERT_EQ(slot.ramCopy.size(), size_t(320 * 240 * 2));
    EXPECT_EQ(slot.ramCopy[320 * 100 * 2 - 1], 0x11);
    EXPECT_EQ(slot.ramCopy[320 * 100 * 2], 0x00);
    EXPECT_EQ(slot.ramCopy.back(), 0x00);
}

TEST_F(ScreenUpdate, ForcedPresentsAlwaysAndLeaveTheHistoryAlone) {
    state->updateScreen(visibleVI(0x100000), false);
    advanced();
    const VIHistory before = state->viHistory;
    state->updateScreen(visibleVI(0x100000), true);
    state->updateScreen(visibleVI(0x100000), true);
    EXPECT_EQ(advanced(), 3);
    EXPECT_FALSE(state->viHistory.current().vi.differs(before.current().vi));
    EXPECT_EQ(state->viFieldCounter, 0);
}

TEST_F(ScreenUpdate, WhilePausedEveryUpdateRepeatsTheLastFrame) {
    state->updateScreen(visibleVI(0x100000), false);
    advanced();
    presents.publishPresentId(presents.slots[0]);  // as the present thread would
    state->debugger.paused = 1;
    state->debugger.selectedFramebufferIndex = 0;
    state->debugger.selectedFramebufferAddress = 0x180000;
    for (int i = 0; i < 2; ++i) {
        state->updateScreen(visibleVI(0x100000), false);
        // What the two threads do with the requeued slots: render and present them again.
        {
            std::lock_guard<std::mutex> lock(workloads.finishedMutex);
            workloads.finishedWorkloadId = state->lastWorkloadId;
        }
        presents.publishPresentId(presents.slots[presents.previousWriteCursor()]);
    }
    EXPECT_EQ(advanced(), 1);  // nothing new is queued
    const Present& repeated = presents.slots[presents.previousWriteCursor()];
    EXPECT_EQ(repeated.repeat, 1);
    EXPECT_EQ(repeated.presentId, 3u);
    EXPECT_EQ(repeated.workloadId, state->lastWorkloadId);
    EXPECT_EQ(repeated.hasOverride, 1);
    EXPECT_EQ(repeated.overrideAddress, 0x180000u);
    EXPECT_EQ(workloads.workloads[workloads.previousWriteCursor()].fixedWeightActive, 1);
}

TEST_F(ScreenUpdate, PresentationDrivenByFullSyncsPresentsThePairTheViShows) {
    presentation.presentationMode = 2;
    state->updateScreen(visibleVI(0x100000), false);  // only noted: full syncs present
    EXPECT_EQ(advanced(), 0);
    Workload w;
    w.addFramebufferPair(0x100000, 0, 2, 320, 0);
    w.fbPairs[0].drawRect = FixedRect(0, 0, 1280, 960);
    state->earlyPresent(w);
    EXPECT_EQ(advanced(), 1);
    Workload other;
    other.addFramebufferPair(0x300000, 0, 2, 320, 0);
    state->earlyPresent(other);
    EXPECT_EQ(advanced(), 1);
}

}  // namespace
}  // namespace dravix
