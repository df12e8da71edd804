// Frame counts, interpolation weights, late frames and present pacing.
#include "render/core/frame_schedule.h"

#include <algorithm>

namespace dravix {

void FrameTicks::update(bool interpolating, uint32_t newGameRate, uint32_t newTargetRate) {
    // Ticks counted at the old rates mean nothing at new ones.
    if (!interpolating || newGameRate != gameRate || newTargetRate != targetRate) {
        target = 0;
        consumed = 0;
    }
    gameRate = newGameRate;
    targetRate = newTargetRate;
}

uint32_t FrameTicks::frameCount(bool interpolating, bool unlimited) {
    if (!interpolating || unlimited || gameRate == 0) return 1;
    target += targetRate;
    // Leftover ticks carry over: a game at 20 on a display at 30 gets 1 frame, then (60 - 20) / 20
    // = 2.
    uint64_t n = target > consumed ? (target - consumed) / gameRate : 0;
    // After a wait one owed frame is spent unrendered, but never the last one.
    if (n > 1 && waited) {
        consumed += gameRate;
        n -= 1;
    }
    return uint32_t(std::min<uint64_t>(n, 0xFFFFFFFFu));
}

void FrameTicks::nextWeights(float& previous, float& current) {
    const double rate = targetRate == 0 ? 1.0 : double(targetRate);
    const double t = double(target);
    // With rates 30 and 60 the two frames get the weights 0 to 0.5, then 0.5 to 1; the clamp holds
    // them in range when ticks were carried over.
    previous = float(std::clamp((double(consumed) + targetRate - t) / rate, 0.0, 1.0));
    consumed += gameRate;
    current = float(std::clamp((double(consumed) - (t - targetRate)) / rate, 0.0, 1.0));
}

bool frameIsLate(uint32_t k, double elapsedMicros, double perFrameMicros, double averageRenderMicros,
                 double frameTimeMicros, double spentMicros) {
    return elapsedMicros > k * perFrameMicros || elapsedMicros + averageRenderMicros > frameTimeMicros - spentMicros;
}

int64_t presentDeadline(int64_t lastPresentTime, uint32_t targetRate, uint32_t gameRate) {
    // At 60 the deadline is 16666666 ns after the last present, the fraction cut off.
    if (lastPresentTime == 0 || targetRate == 0 || targetRate <= gameRate) return 0;
    return lastPresentTime + int64_t(1000000000ull / targetRate);
}

}  // namespace dravix
