// The guest clock (the console's count register at 46.875 MHz, counted from process start), the
// host sleep the VI thread paces with, virtual-to-physical translation, and the Timer Thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace vantorelium {

using SteadyClock = std::chrono::steady_clock;

// Taken once during static initialisation; every runtime clock value counts from it.
SteadyClock::time_point clock_start_time();

// Steady-clock time since clock_start_time().
std::chrono::nanoseconds time_since_start();

// Console counts for a duration since start: (ns / 1000) * 46875 / 1000, truncated.
uint64_t count_from_duration(std::chrono::nanoseconds since_start);

uint32_t osGetCount();
uint64_t osGetTime();
void osSetTime(uint64_t value);
uint32_t osVirtualToPhysical(uint32_t address);

// Sleeps until `deadline` in whole milliseconds, rounded up; returns at once for a past point.
void sleep_until_time(SteadyClock::time_point deadline);
// The whole milliseconds sleep_until_time sleeps for `remaining` (0 when not positive).
int64_t sleep_milliseconds_for(std::chrono::nanoseconds remaining);

// Guest offsets of the OSTimer fields.
namespace os_timer {
inline constexpr uint32_t kInterval = 8;
inline constexpr uint32_t kValue = 16;
inline constexpr uint32_t kQueue = 24;
inline constexpr uint32_t kMessage = 28;
}  // namespace os_timer

// Starts the detached "Timer Thread".
void start_timer_thread(uint8_t* rdram);

}  // namespace vantorelium
