/*
 * Derives the guest's count and time values from the host's steady clock and runs a thread that
 * posts a message when a guest timer falls due. That thread takes add and remove requests from a
 * queue and keeps active timers in a set ordered by due count, which it reads from guest memory.
 * It sleeps on the request queue until the earliest timer is due, so a new request can interrupt
 * the wait. Count conversion, the settable time offset and millisecond sleeping share the same
 * clock.
 */
#include "runtime/timers.h"

#include "runtime/concurrent_queue.h"

#include <cstring>
#include <set>
#include <thread>
#include <utility>

#include "runtime/guest_memory.h"
#include "runtime/host_thread.h"
#include "runtime/message_queue.h"

namespace vantorelium {

namespace {

const SteadyClock::time_point g_clock_start = SteadyClock::now();

// Set by osSetTime; only game threads (one at a time) touch it.
int64_t g_time_offset = 0;

struct TimerAction {
    uint32_t timer = 0;
    int kind = 0;  // 0 add, 1 remove
};

moodycamel::BlockingConcurrentQueue<TimerAction>& timer_actions() {
    // Never destroyed, so the detached timer thread can still wait on it while the process ends.
    static auto* queue = new moodycamel::BlockingConcurrentQueue<TimerAction>();
    return *queue;
}

// OSTimer 64-bit fields are native 64-bit values over their two guest words.
uint64_t read_native_u64(uint8_t* rdram, uint32_t address) {
    uint64_t v;
    std::memcpy(&v, guest_range_checked(rdram, guest_addr(address), 8), 8);
    return v;
}
void write_native_u64(uint8_t* rdram, uint32_t address, uint64_t value) {
    std::memcpy(guest_range_checked(rdram, guest_addr(address), 8), &value, 8);
}

// Orders by due count, then by address so that distinct timers with equal counts have a fixed
// order. The key lives in guest memory, so a timer's value must not change while the timer is in
// the set.
struct TimerOrder {
    uint8_t* rdram;
    bool operator()(uint32_t a, uint32_t b) const {
        const uint64_t va = read_native_u64(rdram, a + os_timer::kValue);
        const uint64_t vb = read_native_u64(rdram, b + os_timer::kValue);
        return va != vb ? va < vb : a < b;
    }
};

void apply_action(std::multiset<uint32_t, TimerOrder>& active, const TimerAction& action) {
    if (action.kind == 0) {
        active.insert(action.timer);
    } else {
        // The set can hold the same timer more than once, so removal scans it whole and erases
        // every copy. It compares addresses and does not depend on the due count.
        for (auto it = active.begin(); it != active.end();) {
            it = (*it == action.timer) ? active.erase(it) : std::next(it);
        }
    }
}

void timer_thread_func(uint8_t* rdram) {
    set_host_thread_name("Timer Thread");
    check_host_thread_priority(3);
    auto& actions = timer_actions();
    std::multiset<uint32_t, TimerOrder> active(TimerOrder{rdram});
    for (;;) {
        // With nothing active there is no deadline, so the thread blocks until a request adds a
        // timer.
        while (active.empty()) {
            TimerAction action;
            actions.wait_dequeue(action);
            apply_action(active, action);
        }
        const uint32_t timer = *active.begin();
        active.erase(active.begin());
        const uint64_t value = read_native_u64(rdram, timer + os_timer::kValue);
        // Inverts count_from_duration through microseconds: a count of 46875 gives 1000
        // microseconds, then 1000000 ns.
        const int64_t fire_ns = static_cast<int64_t>(value * 1000 / 46875 * 1000);
        const int64_t wait_ns = fire_ns - time_since_start().count();
        TimerAction action;
        // An overdue timer skips the wait, since a negative timeout would make the queue wait
        // without limit.
        if (wait_ns >= 0 && actions.wait_dequeue_timed(action, wait_ns / 1000)) {
            // The timer goes back before the request is applied, so a remove request can also hit
            // the one being waited for. The loop then picks the earliest timer afresh.
            active.insert(timer);
            apply_action(active, action);
            continue;
        }
        post_external_message(mem_read_u32(rdram, guest_addr(timer + os_timer::kQueue)),
                              mem_read_u32(rdram, guest_addr(timer + os_timer::kMessage)), false,
                              EventKind::Timer);
        const uint64_t interval = read_native_u64(rdram, timer + os_timer::kInterval);
        if (interval != 0) {
            // The next due count starts from now, so a late firing shifts later ones instead of
            // causing a burst. It is written while the timer is out of the set, which keeps the
            // ordering valid.
            write_native_u64(rdram, timer + os_timer::kValue, count_from_duration(time_since_start()) + interval);
            active.insert(timer);
        }
    }
}

}  // namespace

SteadyClock::time_point clock_start_time() { return g_clock_start; }

std::chrono::nanoseconds time_since_start() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - g_clock_start);
}

uint64_t count_from_duration(std::chrono::nanoseconds since_start) {
    const uint64_t us = static_cast<uint64_t>(since_start.count() / 1000);
    // Multiplying before dividing keeps precision: 1 ms is 1000 microseconds and gives 46875
    // counts.
    return us * 46875u / 1000u;
}

// The low 32 bits wrap after about 91.6 seconds, so intervals should be taken by unsigned
// subtraction.
uint32_t osGetCount() { return static_cast<uint32_t>(count_from_duration(time_since_start())); }

uint64_t osGetTime() {
    return count_from_duration(time_since_start()) - static_cast<uint64_t>(g_time_offset);
}

void osSetTime(uint64_t value) {
    // Stores the gap between the running count and the requested time. Setting 5000 at count 1000
    // stores -4000, so osGetTime returns 5200 at count 1200.
    g_time_offset = static_cast<int64_t>(count_from_duration(time_since_start()) - value);
}

uint32_t osVirtualToPhysical(uint32_t address) {
    // Both direct-mapped segments fold onto the same physical range: 0x80001000 and 0xA0001000
    // each give 0x1000. Other addresses pass through unchanged.
    if (address >= 0x80000000u && address <= 0xBFFFFFFFu) {
        return address & 0x1FFFFFFFu;
    }
    return address;
}

int64_t sleep_milliseconds_for(std::chrono::nanoseconds remaining) {
    if (remaining.count() <= 0) {
        return 0;
    }
    // Rounds up so the sleep does not end before the deadline: 1000000 ns gives 1 ms and 1000001
    // ns gives 2.
    return (remaining.count() + 999999) / 1000000;
}

void sleep_until_time(SteadyClock::time_point deadline) {
    const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - SteadyClock::now());
    const int64_t ms = sleep_milliseconds_for(remaining);
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

void start_timer_thread(uint8_t* rdram) {
    // Detached and without an exit condition, so `rdram` must stay valid for as long as the
    // process runs.
    std::thread([rdram] { run_guarded_thread_body([rdram] { timer_thread_func(rdram); }); }).detach();
}

}  // namespace vantorelium
