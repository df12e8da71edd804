/*
 * Keeps two video state records, one in force and one that the console calls edit, and drives them
 * from a paced loop. Each pass sleeps to its tick, queues the register block staged by the pass
 * before, then turns the edited record into the next block and makes it the one in force. The
 * retrace and audio events follow, so they use the record just promoted. An edit therefore reaches
 * the screen queue one pass after it is promoted. The events mutex guards the records; the
 * counters belong to the loop thread.
 */
#include "runtime/vi.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#ifndef _WIN32
#include <time.h>
#endif

#include "runtime/callbacks.h"
#include "runtime/guest_memory.h"
#include "runtime/host_thread.h"
#include "runtime/message_queue.h"
#include "runtime/timers.h"

namespace vantorelium {

namespace {

// Both records and `current` are guarded by events_mutex().
ViState g_states[2];
int g_current = 0;

// Returns a reference into the shared records, so the caller must hold events_mutex() for as long
// as it uses it.
ViState& next_state() { return g_states[1 - g_current]; }

std::atomic<bool> g_wait_for_graphics{false};

// VI thread variables.
uint64_t g_vi_count = 0;
// Counts passes actually run, unlike g_vi_count, which jumps ahead when a pass is late.
uint64_t g_passes = 0;
// The graphics tasks handed over by the start of each of the last passes (by pass number).
uint64_t g_tasks_at_pass[kGraphicsRetraceLag] = {};
ViRegisters g_staged{};
// Starts at 1 so that the first pass already posts the retrace event if a queue is in force.
int32_t g_countdown = 1;

uint32_t mode_word(const uint8_t* mode, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, mode + offset, 4);
    return v;
}

class SteadyViClock final : public ViClock {
public:
    int64_t now_ns() override { return time_since_start().count(); }
    void sleep_until_ns(int64_t deadline_ns) override {
#ifdef _WIN32
        // Windows sleeps whole milliseconds.
        sleep_until_time(clock_start_time() + std::chrono::nanoseconds(deadline_ns));
#else
        // To the deadline itself, on the clock the steady clock reads: a relative sleep rounded up
        // to whole milliseconds lands up to a millisecond late on every tick.
        static_assert(std::chrono::steady_clock::is_steady);
        const int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               (clock_start_time() + std::chrono::nanoseconds(deadline_ns)).time_since_epoch())
                               .count();
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(at / 1000000000);
        ts.tv_nsec = static_cast<long>(at % 1000000000);
        // The deadline is absolute, so a sleep cut short by a signal is simply repeated without
        // adding delay.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
#endif
    }
};

}  // namespace

// Keeps a pointer to the guest record, not a copy. The control word is reloaded from it, which
// drops earlier osViSetSpecialFeatures changes.
void osViSetMode(uint8_t* rdram, uint32_t mode) {
    const uint8_t* record = guest_range_checked(rdram, guest_addr(mode), 80);
    std::lock_guard<std::mutex> lock(events_mutex());
    next_state().mode = record;
    next_state().control = mode_word(record, 4);
}

void osViBlack(uint8_t flag) {
    std::lock_guard<std::mutex> lock(events_mutex());
    if (flag != 0) {
        next_state().state_flags |= 0x20;
    } else {
        next_state().state_flags &= ~0x20u;
    }
}

// Bits come in set and clear pairs applied in order, so 0x03 first sets 0x08 in the control word
// and then clears it. Bit 0x80 brings back the 0x300 bits that 0x40 removed, taking them from the
// mode record.
void osViSetSpecialFeatures(uint32_t features) {
    std::lock_guard<std::mutex> lock(events_mutex());
    ViState& next = next_state();
    uint32_t& c = next.control;
    if (features & 0x01) c |= 0x08;
    if (features & 0x02) c &= ~0x08u;
    if (features & 0x04) c |= 0x04;
    if (features & 0x08) c &= ~0x04u;
    if (features & 0x10) c |= 0x10;
    if (features & 0x20) c &= ~0x10u;
    if (features & 0x40) {
        c &= ~0x300u;
        c |= 0x10000;
    }
    if (features & 0x80) {
        c &= ~0x10000u;
        // Needs a mode set before, as on the console.
        if (next.mode == nullptr) {
            fatal_unsupported("osViSetSpecialFeatures", features, 0, "vi-features-without-mode");
        }
        c |= mode_word(next.mode, 4) & 0x300;
    }
}

void osViSwapBuffer(uint32_t framebuffer) {
    std::lock_guard<std::mutex> lock(events_mutex());
    next_state().framebuffer = framebuffer;
}

void osViSetEvent(uint32_t queue, uint32_t message, uint32_t retrace_count) {
    std::lock_guard<std::mutex> lock(events_mutex());
    next_state().event_queue = queue;
    next_state().event_message = message;
    next_state().retrace_count = retrace_count;
}

uint32_t osViGetCurrentFramebuffer() {
    std::lock_guard<std::mutex> lock(events_mutex());
    return g_states[g_current].framebuffer;
}

uint32_t osViGetNextFramebuffer() {
    std::lock_guard<std::mutex> lock(events_mutex());
    return next_state().framebuffer;
}

ViState vi_current_state() {
    std::lock_guard<std::mutex> lock(events_mutex());
    return g_states[g_current];
}

ViState vi_next_state() {
    std::lock_guard<std::mutex> lock(events_mutex());
    return next_state();
}

uint32_t vi_refresh_multiplier() { return 1; }

// The state must have a mode, since the pointer is read unchecked; vi_pass tests this first.
ViRegisters compute_vi_registers(const ViState& s) {
    const uint8_t* m = s.mode;
    const uint8_t* b = m + 40;
    ViRegisters r{};
    r[0] = s.control;                                                       // STATUS
    r[1] = osVirtualToPhysical(s.framebuffer) + mode_word(b, 0);            // ORIGIN
    r[2] = mode_word(m, 8);                                                 // WIDTH
    r[3] = mode_word(b, 16);                                                // V_INTR
    r[4] = 0;                                                               // V_CURRENT
    r[5] = mode_word(m, 12);                                                // BURST
    r[6] = mode_word(m, 16);                                                // V_SYNC
    r[7] = mode_word(m, 20);                                                // H_SYNC
    r[8] = mode_word(m, 24);                                                // LEAP
    r[9] = (s.state_flags & 0x20) != 0 ? 0 : mode_word(m, 28);              // H_START
    r[10] = mode_word(b, 8);                                                // V_START
    r[11] = mode_word(b, 12);                                               // V_BURST
    r[12] = mode_word(m, 32);                                               // X_SCALE
    r[13] = mode_word(b, 4);                                                // Y_SCALE
    return r;
}

// Computed from the count rather than by adding periods, so rounding doesn't build up: tick 1
// gives 16666 and tick 3 gives 50000.
uint64_t vi_tick_deadline_us(uint64_t vi_count) {
    return vi_count * 1000000u / (60u * vi_refresh_multiplier());
}

// Rounds down and adds one: 20000000 ns is 1.2 ticks, so the result is 2.
uint64_t vi_next_tick(uint64_t since_start_ns) {
    return since_start_ns * 60u * vi_refresh_multiplier() / 1000000000u + 1;
}

ViClock& steady_vi_clock() {
    // Allocated once and never destroyed, so the VI thread can still use it while statics are torn
    // down at exit.
    static auto* clock = new SteadyViClock();
    return *clock;
}

void set_retraces_wait_for_graphics(bool on) { g_wait_for_graphics.store(on); }

uint64_t vi_pass(ViClock& clock) {
    const uint64_t tick = g_vi_count;
    const int64_t deadline_ns = static_cast<int64_t>(vi_tick_deadline_us(tick) * 1000u);
    // A deadline already past wraps to a huge unsigned value, so the test below skips the sleep
    // when late, as well as for waits of two seconds or more.
    const uint64_t d = static_cast<uint64_t>(deadline_ns - clock.now_ns());
    if (d / 1000000000u <= 1) {
        clock.sleep_until_ns(deadline_ns);
    }
    // The clock is read again after the sleep, so a late pass skips the missed ticks instead of
    // running them in a burst.
    g_vi_count = vi_next_tick(static_cast<uint64_t>(clock.now_ns()));

    queue_screen_update(g_staged);
    if (g_wait_for_graphics.load()) {
        // With a lag of 2, pass 5 uses slot 1, last written by pass 3. The old value must be
        // waited on before it is overwritten.
        uint64_t& slot = g_tasks_at_pass[g_passes % kGraphicsRetraceLag];
        if (g_passes >= static_cast<uint64_t>(kGraphicsRetraceLag)) {
            wait_for_graphics_tasks(slot);  // those handed over by the pass kGraphicsRetraceLag ago
        }
        slot = graphics_tasks_sent();
    }
    ++g_passes;

    {
        std::lock_guard<std::mutex> lock(events_mutex());
        // Until a mode is set nothing is promoted, and edits gather in the next record.
        if (next_state().mode != nullptr) {
            g_staged = compute_vi_registers(next_state());
            g_current = 1 - g_current;
            // After the flip this is the old record. Copying the new state over it lets later
            // calls change single fields and keep the rest.
            next_state() = g_states[g_current];
        }
    }
    {
        std::lock_guard<std::mutex> lock(events_mutex());
        const ViState& current = g_states[g_current];
        if (--g_countdown == 0) {
            if (current.event_queue != 0) {
                post_external_message(current.event_queue, current.event_message, false, EventKind::VI);
            }
            // Reloaded even without a queue. A count of 2 posts on every second pass, and a
            // changed count applies only once the running countdown ends.
            g_countdown = static_cast<int32_t>(current.retrace_count);
        }
        const EventRegistration ai = registered_event_locked(kOsEventAi);
        if (ai.queue != 0) {
            post_external_message(ai.queue, ai.message, false, EventKind::AI);
        }
    }
    // Runs with the mutex released, so the callback may call the functions above that lock it.
    if (const auto on_vi = event_callbacks().on_vi) {
        on_vi();
    }
    return tick;
}

void vi_thread_loop(ViClock& clock) {
    // The flag is tested only between passes, so a pass under way finishes its sleep and events
    // first.
    while (!exit_requested.load()) {
        vi_pass(clock);
    }
}

void vi_thread_func() {
    run_guarded_thread_body([] {
        set_host_thread_name("VI Thread");
        check_host_thread_priority(4);
        vi_thread_loop(steady_vi_clock());
    });
}

}  // namespace vantorelium
