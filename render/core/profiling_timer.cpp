// Profiling timers.
#include "render/core/profiling_timer.h"

#include <chrono>

namespace dravix {

ProfilingTimer::ProfilingTimer(uint64_t historyLength, Clock clock)
    : history_(historyLength == 0 ? 1 : historyLength, 0.0), clock_(std::move(clock)) {}

void ProfilingTimer::start() { startTime_ = clock_(); }

// Dividing by 1000 gives whole microseconds, while the running total is in milliseconds: 2,500,000
// clock units return 2500 and add 2.5. Spans add up until reset, and log leaves the total in
// place.
int64_t ProfilingTimer::end() {
    const int64_t elapsed = (clock_() - startTime_) / 1000;
    startTime_ = 0;
    accumulated_ += elapsed / 1000.0;
    return elapsed;
}

void ProfilingTimer::advance() { historyIndex_ = static_cast<uint32_t>((historyIndex_ + 1) % history_.size()); }

void ProfilingTimer::log() {
    history_[historyIndex_] = accumulated_;
    advance();
}

void ProfilingTimer::logValue(double milliseconds) {
    history_[historyIndex_] = milliseconds;
    advance();
}

void ProfilingTimer::reset() { accumulated_ = 0.0; }

// A zero startTime_ means no frame is open, so a first call logs almost nothing; later ones log
// the time since the previous call.
void ProfilingTimer::markFrame() {
    if (startTime_ == 0) {
        accumulated_ = 0.0;
        startTime_ = clock_();
    }
    const int64_t elapsed = (clock_() - startTime_) / 1000;
    startTime_ = 0;
    history_[historyIndex_] = elapsed / 1000.0 + accumulated_;
    accumulated_ = 0.0;
    advance();
    startTime_ = clock_();
}

}  // namespace dravix
