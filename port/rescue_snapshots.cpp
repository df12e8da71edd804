/*
 * Turns a guest copy of the last shown frame into a queued request for the renderer. The hook
 * reads both buffer addresses from guest memory, returns early on ones it can't use, and appends
 * the rest with the last published workload id and a rising sequence number. The consumer peeks at
 * the front request, then pops it by that number; until the pop it still counts against the
 * capacity. One mutex guards the queue and its counter, while the workload id is a separate
 * atomic.
 */
#include "port/rescue_snapshots.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "generated/guest_globals.h"
#include "port/guest_hooks.h"
#include "runtime/guest_memory.h"
#include "runtime/recomp_context.h"

namespace vantorelium {
namespace {

// 0x800000 minus the 0x25800 bytes of a picture. A picture starting exactly here ends on the
// boundary, so the checks refuse only larger values.
constexpr uint32_t kHighestPicture = 0x7DA800;  // a whole picture still ends at or below 8 MiB

struct RescueSnapshotQueue {
    std::mutex mutex;
    std::deque<RescueSnapshotRequest> requests;
    uint64_t sequence = 0;
};

RescueSnapshotQueue& queue() {
    static RescueSnapshotQueue q;
    return q;
}

std::atomic<uint64_t> published_workload{0};

bool probe_enabled() {
    const char* value = std::getenv("VANTORELIUM_DRAVIX_PROBE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

bool peek_rescue_snapshot_request(uint32_t& source, uint32_t& destination, uint64_t& workload, uint64_t& sequence) {
    RescueSnapshotQueue& q = queue();
    std::lock_guard lock(q.mutex);
    if (q.requests.empty()) return false;
    const RescueSnapshotRequest& r = q.requests.front();
    source = r.source;
    destination = r.destination;
    workload = r.workload;
    sequence = r.sequence;
    return true;
}

void pop_rescue_snapshot_request(uint64_t sequence) {
    RescueSnapshotQueue& q = queue();
    std::lock_guard lock(q.mutex);
    // The number must match the front request, so a repeated or late pop removes nothing. Numbers
    // start at 1, so 0 never matches.
    if (!q.requests.empty() && q.requests.front().sequence == sequence) q.requests.pop_front();
}

size_t rescue_snapshot_queue_size() {
    RescueSnapshotQueue& q = queue();
    std::lock_guard lock(q.mutex);
    return q.requests.size();
}

void publish_last_workload_id(uint64_t id) { published_workload.store(id); }
uint64_t last_workload_id() { return published_workload.load(); }

}  // namespace vantorelium

using namespace vantorelium;

void vantorelium_rescue_snapshot_hook(uint8_t* rdram, recomp_context* ctx) {
    const int16_t scene = static_cast<int16_t>(mem_read_u16(rdram, guest_addr(guest_globals::kMenuChoice)));
    // The frame record pointer is guest data: a value that does not lead to a word inside the
    // console's 8 MiB yields no request rather than ending the game.
    const uint32_t record = mem_read_u32(rdram, guest_addr(guest_globals::kPreviousFrameRecord));
    const uint32_t field = record + guest_globals::kShownBufferColourOffset;
    // 0x807FFFFC is the last aligned word of the 8 MiB. This must come before the read through the
    // field.
    if (field < 0x80000000u || field > 0x807FFFFCu || (field & 3) != 0) return;
    const uint32_t source = mem_read_u32(rdram, guest_addr(field)) & 0xFFFFFF;
    if (source == 0) return;
    const uint32_t destination = mem_read_u32(rdram, guest_addr(guest_globals::kSnapshotBuffer)) & 0xFFFFFF;
    if (destination == 0 || (source & 1) != 0 || (destination & 1) != 0 || source > kHighestPicture ||
        destination > kHighestPicture) {
        return;
    }
    // Refuses overlapping pictures. With source 0x100000, destination 0x125000 is refused but
    // 0x125800, where the source ends, passes. The bounds checked above keep both sums from
    // wrapping.
    if (destination < source + kSnapshotBytes && source < destination + kSnapshotBytes) return;

    const uint64_t workload = last_workload_id();
    {
        RescueSnapshotQueue& q = queue();
        std::lock_guard lock(q.mutex);
        // A refused request uses up no sequence number, and those already waiting keep their
        // order.
        if (q.requests.size() >= kRescueQueueCapacity) {
            std::fputs("{\"event\":\"dravix_rescue_snapshot_queue_overflow\",\"action\":\"reject_newest\"}\n", stderr);
            return;
        }
        q.requests.push_back(RescueSnapshotRequest{source, destination, workload, ++q.sequence});
    }
    if (probe_enabled()) {
        std::fprintf(stderr,
                     "{\"event\":\"dravix_probe_rescue_snapshot_hook\",\"source\":%u,\"destination\":%u,\"scene\":%d,"
                     "\"caller\":%u,\"source_workload\":%llu}\n",
                     source, destination, scene, static_cast<uint32_t>(ctx->gpr[31]),
                     static_cast<unsigned long long>(workload));
    }
}
