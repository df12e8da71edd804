// Rescue snapshots: when the game copies the frame it showed last into another buffer with the
// CPU, the renderer repeats the copy on its own high-resolution frames. The game's copy routine
// queues a request through its hook; the renderer's workload thread takes them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantorelium {

inline constexpr size_t kRescueQueueCapacity = 32;
inline constexpr uint32_t kSnapshotBytes = 153600;  // 320 x 240 pixels of 16 bits

struct RescueSnapshotRequest {
    uint32_t source = 0;
    uint32_t destination = 0;
    uint64_t workload = 0;
    uint64_t sequence = 0;
};

// The oldest request, or false (outputs untouched) when none is queued.
bool peek_rescue_snapshot_request(uint32_t& source, uint32_t& destination, uint64_t& workload, uint64_t& sequence);
// Removes the oldest request when its sequence is `sequence`.
void pop_rescue_snapshot_request(uint64_t sequence);
size_t rescue_snapshot_queue_size();

// The id of the renderer workload of the last graphics task, published by the renderer context.
void publish_last_workload_id(uint64_t id);
uint64_t last_workload_id();

}  // namespace vantorelium
