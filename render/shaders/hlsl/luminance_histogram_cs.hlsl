// Counts the texels of an HDR image into the luminance histogram (bin 0 holds black texels).
#include "common.hlsli"
#include "histogram.hlsli"

struct LuminanceHistogramCB {
    uint inputWidth;
    uint inputHeight;
    float minLuminance;
    float oneOverLuminanceRange;
};
PUSH_CONSTANTS(LuminanceHistogramCB);
[[vk::binding(1, 0)]] Texture2D<float4> HDRTexture : register(t1, space0);
[[vk::binding(2, 0)]] RWByteAddressBuffer LuminanceHistogram : register(u2, space0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.inputWidth || id.y >= gConstants.inputHeight) return;
    float lum = luminance(HDRTexture.Load(int3(id.xy, 0)).rgb);
    uint bin = 0;
    if (lum > 0.0001) {
        float t = saturate((log2(lum) - gConstants.minLuminance) * gConstants.oneOverLuminanceRange);
        bin = uint(t * 254.0 + 1.0);
    }
    LuminanceHistogram.InterlockedAdd(bin * 4, 1u);
}
