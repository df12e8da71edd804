// Workload ring.
#include "render/core/workload_queue.h"

namespace dravix {

WorkloadQueue::WorkloadQueue() {
    for (Workload& w : workloads) w.clearDrawData();
}

bool WorkloadQueue::advanceWriteCursor() {
    std::unique_lock<std::mutex> lock(ringMutex);
    const int32_t next = (writeCursor + 1) & 3;
    ringCondition.wait(lock, [&] { return next != doneCursor || !running.load(); });
    if (next == doneCursor) return false;
    writeCursor = next;
    lock.unlock();
    ringCondition.notify_all();
    return true;
}

void WorkloadQueue::requeueLastWorkload() {
    {
        std::lock_guard<std::mutex> lock(ringMutex);
        processingCursor = previousWriteCursor();
    }
    ringCondition.notify_all();
}

int32_t WorkloadQueue::tryTakeWorkload() {
    std::lock_guard<std::mutex> lock(ringMutex);
    if (processingCursor == writeCursor) return -1;
    const int32_t taken = processingCursor;
    processingCursor = (processingCursor + 1) & 3;
    return taken;
}

void WorkloadQueue::releaseWorkload(int32_t cursor) {
    {
        std::lock_guard<std::mutex> lock(ringMutex);
        doneCursor = cursor;
    }
    ringCondition.notify_all();
}

void WorkloadQueue::stop() {
    running.store(false);
    std::lock_guard<std::mutex> lock(ringMutex);
    ringCondition.notify_all();
}

}  // namespace dravix
