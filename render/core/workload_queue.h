// The ring of four workloads between the display-list thread and the workload thread: slots and
// cursors. The workload thread itself is added by the rendering side.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "render/core/workload.h"

namespace dravix {

class WorkloadQueue {
public:
    WorkloadQueue();

    Workload& writeWorkload() { return workloads[writeCursor]; }
    // Waits on the ring's condition while the next slot is still in use; returns without
    // advancing once the queue has stopped. Returns whether the cursor moved.
    bool advanceWriteCursor();
    int32_t previousWriteCursor() const { return writeCursor <= 0 ? 3 : writeCursor - 1; }
    void requeueLastWorkload();
    // Consumer side: take the next closed workload (index), or -1 when none is waiting.
    int32_t tryTakeWorkload();
    // Consumer side: the slot at `cursor` is no longer needed.
    void releaseWorkload(int32_t cursor);
    void stop();

    std::array<Workload, 4> workloads;
    int32_t processingCursor = 0;
    int32_t writeCursor = 0;
    int32_t doneCursor = 3;
    std::mutex ringMutex;
    std::condition_variable ringCondition;
    std::atomic<bool> running{true};
};

}  // namespace dravix
