// Measures a recurring span of CPU work and keeps a ring of the last measurements in
// milliseconds. The clock is injectable so tests can drive it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "render/core/system_services.h"

namespace dravix {

class ProfilingTimer {
public:
    using Clock = std::function<int64_t()>;
    explicit ProfilingTimer(uint64_t historyLength, Clock clock = timestampNow);

    void start();
    int64_t end();  // elapsed whole microseconds
    void log();
    void logValue(double milliseconds);
    void reset();
    void markFrame();

    const std::vector<double>& history() const { return history_; }
    uint32_t historyIndex() const { return historyIndex_; }
    double accumulated() const { return accumulated_; }

private:
    void advance();

    std::vector<double> history_;
    uint32_t historyIndex_ = 0;
    double accumulated_ = 0.0;
    int64_t startTime_ = 0;
    Clock clock_;
};

}  // namespace dravix
