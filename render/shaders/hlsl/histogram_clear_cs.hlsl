// Clears the luminance histogram; one thread per bin.
#include "histogram.hlsli"

[[vk::binding(0, 0)]] RWByteAddressBuffer LuminanceHistogram : register(u0, space0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint bin = id.y * 8 + id.x;
    if (bin < kHistogramBins) LuminanceHistogram.Store(bin * 4, 0);
}
