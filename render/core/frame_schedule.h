// How many frames the workload thread renders for one game frame when the display runs faster than
// the game, the interpolation weights of each, which late frames it drops, and the present
// thread's pacing deadline. Pure arithmetic over tick counters so the rules can be checked
// without threads or a clock.
#pragma once

#include <cstdint>

namespace dravix {

// Display ticks owed and spent: per workload the display's rate is added to `target`; every
// rendered (or dropped) frame spends the game's rate from `consumed`.
struct FrameTicks {
    uint64_t target = 0;
    uint64_t consumed = 0;
    uint32_t gameRate = 0;
    uint32_t targetRate = 0;
    // The previous workload had to wait for the present thread to release a target.
    bool waited = false;

    // Starts the counters again when interpolation is off or either rate changed.
    void update(bool interpolating, uint32_t newGameRate, uint32_t newTargetRate);
    // Frames to render for this workload (at least 0); adds this workload's display ticks.
    uint32_t frameCount(bool interpolating, bool unlimited);
    // The weights of the next interpolated frame; spends one game frame of ticks.
    void nextWeights(float& previous, float& current);
    // A frame dropped, or `frames` frames abandoned for a newer workload.
    void skip(uint32_t frames = 1) { consumed += uint64_t(frames) * gameRate; }
};

// Whether frame k (k >= 1) of a workload would come too late: behind its share of the frame time,
// or unable to finish before the game's next frame.
bool frameIsLate(uint32_t k, double elapsedMicros, double perFrameMicros, double averageRenderMicros,
                 double frameTimeMicros, double spentMicros);

// The present thread's deadline (steady nanoseconds) for the next present, or 0 for none: only
// after an earlier present and when the target rate is above the game's.
int64_t presentDeadline(int64_t lastPresentTime, uint32_t targetRate, uint32_t gameRate);

}  // namespace dravix
