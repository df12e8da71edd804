/*
 * Drives the rescue snapshot hook against a guest machine whose memory holds a frame record and a
 * snapshot buffer pointer, then looks at what landed in the request queue. The hook turns the two
 * addresses into one queued request; a consumer peeks at the oldest and pops it by the sequence
 * number that the peek gave. The queue is shared by the whole process, so tests drain it first or
 * run in a child, where the printed text can also be compared whole.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/guest_machine.h"
#include "port/guest_hooks.h"
#include "port/rescue_snapshots.h"
#include "runtime/testing/child_process.h"

using namespace vantorelium;
using namespace vantorelium::testkit;

namespace {

constexpr uint32_t kRecord = 0x80250000;

// Pops with the sequence number just peeked, so each round removes the oldest request and the loop
// ends on an empty queue.
void drain() {
    uint32_t s, d;
    uint64_t w, q;
    while (peek_rescue_snapshot_request(s, d, w, q)) pop_rescue_snapshot_request(q);
}

// The shown frame's record points at `source`; the snapshot buffer is `destination`.
void lay(GuestMachine& m, uint32_t source, uint32_t destination, uint32_t record = kRecord) {
    m.write_u32(guest_globals::kPreviousFrameRecord, record);
    // For a wild record pointer, such as 0 or 0x80800000, only the pointer is stored: writing the
    // colour address through it would itself miss guest memory.
    if (record >= 0x80000000 && record < 0x807F0000) m.write_u32(record + guest_globals::kShownBufferColourOffset, source);
    m.write_u32(guest_globals::kSnapshotBuffer, destination);
}

bool hook_queues(GuestMachine& m) {
    // Drained on both sides: older requests would spoil the count of one, and this call's own
    // request must not reach the next case.
    drain();
    vantorelium_rescue_snapshot_hook(m.rdram(), &m.ctx());
    const bool queued = rescue_snapshot_queue_size() == 1;
    drain();
    return queued;
}

}  // namespace

TEST(RescueSnapshots, BufferChecks) {
    GuestMachine m;
    struct Case {
        uint32_t source, destination;
        bool queued;
        uint32_t record = kRecord;
    };
    // Two buffers may touch but not overlap: a destination exactly kSnapshotBytes after the source
    // queues, one two bytes nearer does not, and the same holds with the roles swapped. 0x807DA800
    // is accepted as a start for either buffer and 0x807DA802 is too high. Odd and zero addresses
    // are refused.
    const Case cases[] = {
        {0x80100000, 0x80100000 + kSnapshotBytes, true},
        {0x80100000 + kSnapshotBytes, 0x80100000, true},
        {0x80100000, 0x80100000 + kSnapshotBytes - 2, false},
        {0x80100000 + kSnapshotBytes - 2, 0x80100000, false},
        {0x807DA800, 0x80100000, true},
        {0x80100000, 0x807DA800, true},
        {0x807DA802, 0x80100000, false},
        {0x80100000, 0x807DA802, false},
        {0x80100001, 0x80300000, false},
        {0x80100000, 0x80300001, false},
        {0, 0x80300000, false},
        {0x80100000, 0, false},
        // The record pointer is guest data: a value outside the image gives no request.
        {0x80100000, 0x80300000, false, 0x00000000},
        {0x80100000, 0x80300000, false, 0x80800000},
        {0x80100000, 0x80300000, false, 0xFFFFFFF0},
    };
    for (const Case& c : cases) {
        lay(m, c.source, c.destination, c.record);
        EXPECT_EQ(hook_queues(m), c.queued) << std::hex << c.source << " " << c.destination << " " << c.record;
    }
}

TEST(RescueSnapshots, QueueKeepsThirtyTwoAndPopsOnlyTheOldestBySequence) {
    const ChildResult r = run_in_child([] {
        GuestMachine m;
        lay(m, 0x80100000, 0x80300000);
        publish_last_workload_id(77);
        // The first 32 calls fill the queue; the 33rd is refused and prints the overflow event
        // expected below.
        for (int i = 0; i < 33; ++i) vantorelium_rescue_snapshot_hook(m.rdram(), &m.ctx());
        uint32_t s = 0, d = 0;
        uint64_t w = 0, q = 0;
        peek_rescue_snapshot_request(s, d, w, q);
        const uint64_t first = q;
        std::printf("size %zu first %x %x %llu\n", rescue_snapshot_queue_size(), s, d, static_cast<unsigned long long>(w));
        pop_rescue_snapshot_request(first + 1);  // not the oldest: nothing
        std::printf("size %zu\n", rescue_snapshot_queue_size());
        pop_rescue_snapshot_request(first);
        // The pop freed one place. Requests first to first + 31 are numbered already, so this one
        // gets first + 32, hence `last 32` below.
        vantorelium_rescue_snapshot_hook(m.rdram(), &m.ctx());
        uint64_t last = 0;
        while (peek_rescue_snapshot_request(s, d, w, q)) {
            last = q;
            pop_rescue_snapshot_request(q);
        }
        // The rejected request did not use up a sequence number.
        std::printf("last %llu\n", static_cast<unsigned long long>(last - first));
        pop_rescue_snapshot_request(last);  // empty: nothing
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "size 32 first 100000 300000 77\nsize 32\nlast 32\n");
    EXPECT_EQ(r.err, "{\"event\":\"dravix_rescue_snapshot_queue_overflow\",\"action\":\"reject_newest\"}\n");
}

TEST(RescueSnapshots, ProbeLineOnlyForExactlyOne) {
    // `11` shows that a value merely starting with 1 does not switch the probe on.
    for (const char* value : {"0", "11", "1"}) {
        const ChildResult r = run_in_child([value] {
            setenv("VANTORELIUM_DRAVIX_PROBE", value, 1);
            GuestMachine m;
            lay(m, 0x80100000, 0x80300000);
            // The probe prints this as a signed 16-bit number, so 0xFFFF becomes scene -1.
            // Register 31 supplies the caller.
            m.write_u16(guest_globals::kMenuChoice, 0xFFFF);
            m.set_gpr(31, 0x8006F9A0);
            publish_last_workload_id(5);
            vantorelium_rescue_snapshot_hook(m.rdram(), &m.ctx());
        });
        ASSERT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, std::string(value) == "1"
                             ? "{\"event\":\"dravix_probe_rescue_snapshot_hook\",\"source\":1048576,\"destination\":3145728,"
                               "\"scene\":-1,\"caller\":2147940768,\"source_workload\":5}\n"
                             : "")
            << value;
    }
}

TEST(RescueSnapshots, ConcurrentProducersAndOneConsumer) {
    drain();
    std::atomic<bool> done{false};
    std::atomic<uint64_t> taken{0};
    std::thread consumer([&] {
        uint32_t s, d;
        uint64_t w, q, previous = 0;
        // The size check makes the consumer empty the queue after the producers finish, not just
        // stop at the flag.
        while (!done.load() || rescue_snapshot_queue_size() > 0) {
            if (peek_rescue_snapshot_request(s, d, w, q)) {
                EXPECT_GT(q, previous);
                previous = q;
                pop_rescue_snapshot_request(q);
                ++taken;
            }
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p) {
        producers.emplace_back([p] {
            GuestMachine m;
            lay(m, 0x80100000, 0x80300000 + 0x40000 * p);
            for (int i = 0; i < 200; ++i) {
                publish_last_workload_id(i);
                vantorelium_rescue_snapshot_hook(m.rdram(), &m.ctx());
            }
        });
    }
    for (auto& t : producers) t.join();
    // Set only after the joins; earlier, the consumer could leave on a briefly empty queue while
    // requests were still coming.
    done = true;
    consumer.join();
    EXPECT_GT(taken.load(), 0u);
    // Three producers make 200 calls each. Calls that meet a full queue are refused, so 600 is a
    // ceiling and not an exact count.
    EXPECT_LE(taken.load(), 600u);
}
