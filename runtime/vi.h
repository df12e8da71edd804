// The video interface: the requested video state (in force and for the next retrace), the
// console calls that edit it, and the "VI Thread" that ticks at 60 Hz on a grid anchored at
// process start.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/events.h"

namespace vantorelium {

// Host record of one video state.
struct ViState {
    const uint8_t* mode = nullptr;  // the guest OSViMode in rdram; null until osViSetMode
    uint32_t framebuffer = 0;
    uint32_t event_queue = 0;
    uint32_t event_message = 0;
    uint32_t state_flags = 0;  // 0x20: screen black
    uint32_t control = 0;
    uint32_t retrace_count = 1;
};

// Replaced console calls.
void osViSetMode(uint8_t* rdram, uint32_t mode);
void osViBlack(uint8_t flag);
void osViSetSpecialFeatures(uint32_t features);
void osViSwapBuffer(uint32_t framebuffer);
void osViSetEvent(uint32_t queue, uint32_t message, uint32_t retrace_count);
uint32_t osViGetCurrentFramebuffer();
uint32_t osViGetNextFramebuffer();

uint32_t vi_refresh_multiplier();

// The register block the renderer presents for a state that has a mode.
ViRegisters compute_vi_registers(const ViState& state);

// The deadline of tick `vi_count` in whole microseconds since clock start.
uint64_t vi_tick_deadline_us(uint64_t vi_count);
// The next tick of the grid after `since_start_ns`.
uint64_t vi_next_tick(uint64_t since_start_ns);

// Time source of the pacing loop; tests inject their own.
class ViClock {
public:
    virtual ~ViClock() = default;
    // Nanoseconds since clock_start_time().
    virtual int64_t now_ns() = 0;
    // Sleeps until the point `deadline_ns` since clock start (the steady clock: to that point, on
    // Windows in whole milliseconds rounded up).
    virtual void sleep_until_ns(int64_t deadline_ns) = 0;
};
ViClock& steady_vi_clock();

// One pass of the VI thread: pace to the next tick, queue the staged screen update, promote the
// next state, post the VI and audio-interface events, call on_vi. Returns the tick it paced to.
uint64_t vi_pass(ViClock& clock);

// Test pacing (off unless a test build turns it on): a pass holds its retrace until every graphics
// task handed over before the pass `kGraphicsRetraceLag` passes earlier is reported done, so the
// game's retrace clock runs at most that many retraces ahead of the frames the renderer has drawn,
// however slow the machine (a renderer that keeps up is never waited for).
inline constexpr int kGraphicsRetraceLag = 2;
void set_retraces_wait_for_graphics(bool on);

// Body of the "VI Thread": passes until exit_requested is set.
void vi_thread_func();
void vi_thread_loop(ViClock& clock);

// The state in force and the next state (copies taken under the events mutex).
ViState vi_current_state();
ViState vi_next_state();

}  // namespace vantorelium
