// Averages the luminance histogram and moves the stored average towards it over time.
#include "common.hlsli"
#include "histogram.hlsli"

struct HistogramAverageCB {
    uint pixelCount;
    float minLuminance;
    float luminanceRange;
    float timeDelta;
    float tau;
};
PUSH_CONSTANTS(HistogramAverageCB);
[[vk::binding(1, 0)]] ByteAddressBuffer LuminanceHistogram : register(t1, space0);
[[vk::binding(2, 0)]] RWTexture2D<float> LuminanceOutput : register(u2, space0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy != 0)) return;
    float weighted = 0;
    uint black = LuminanceHistogram.Load(0);
    for (uint bin = 1; bin < kHistogramBins; bin++) {
        weighted += float(LuminanceHistogram.Load(bin * 4)) * float(bin);
    }
    float counted = max(float(gConstants.pixelCount) - float(black), 1.0);
    float average = weighted / counted - 1.0;
    float logLum = average / 254.0 * gConstants.luminanceRange + gConstants.minLuminance;
    float target = exp2(logLum);
    float previous = LuminanceOutput[uint2(0, 0)];
    float adapted = previous + (target - previous) * (1.0 - exp(-gConstants.timeDelta * gConstants.tau));
    LuminanceOutput[uint2(0, 0)] = adapted;
}
