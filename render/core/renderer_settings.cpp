// Validation and the sample-count rule of the renderer configuration.
#include "render/core/renderer_settings.h"

namespace dravix {

namespace {
// Both bounds are inclusive, and lo must not exceed hi.
template <typename T>
T clampValue(T v, T lo, T hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}
// Clamps the underlying integer, so a raw value outside the enumeration lands on its nearest end:
// 7 with bounds 0 and 3 becomes 3.
template <typename E>
void clampEnum(E& e, int32_t lo, int32_t hi) {
    e = static_cast<E>(clampValue(static_cast<int32_t>(e), lo, hi));
}
}  // namespace

// The enum bounds are the first and last enumerator values in the header, so adding an enumerator
// means raising its bound here.
void UserConfiguration::validate() {
    clampEnum(graphicsAPI, 0, 3);
    clampEnum(resolution, 0, 2);
    displayBuffering = clampValue(displayBuffering, 0, 1);
    clampEnum(antialiasing, 0, 3);
    resolutionMultiplier = clampValue(resolutionMultiplier, 0.0, 32.0);
    downsampleMultiplier = clampValue(downsampleMultiplier, 1, 32);
    clampEnum(filtering, 0, 2);
    clampEnum(aspectRatio, 0, 2);
    aspectTarget = clampValue(aspectTarget, 0.10000000149011612, 100.0);
    clampEnum(extAspectRatio, 0, 2);
    extAspectTarget = clampValue(extAspectTarget, 0.10000000149011612, 100.0);
    clampEnum(upscale2D, 0, 2);
    clampEnum(refreshRate, 0, 2);
    refreshRateTarget = clampValue(refreshRateTarget, 10, 1000);
    clampEnum(internalColorFormat, 0, 2);
    clampEnum(hardwareResolve, 0, 2);
    // Metal has value 2, inside the range clamped above, so it needs its own replacement.
    if (graphicsAPI == GraphicsAPI::Metal) graphicsAPI = GraphicsAPI::Automatic;
}

uint32_t UserConfiguration::msaaSampleCount() const {
    switch (antialiasing) {
        case Antialiasing::MSAA2X: return 2;
        case Antialiasing::MSAA4X: return 4;
        case Antialiasing::MSAA8X: return 8;
        // None and any unlisted value count as one sample.
        default: return 1;
    }
}

}  // namespace dravix
