// Catmull-Rom scaling of a whole texture into a storage texture of another size.
#include "common.hlsli"

struct BicubicCB {
    uint2 InputResolution;
    uint2 OutputResolution;
};
PUSH_CONSTANTS(BicubicCB);
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1, space0);
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput : register(u2, space0);
[[vk::binding(3, 0)]] SamplerState gSampler : register(s3, space0);

float4 cubicWeights(float t) {
    float t2 = t * t, t3 = t2 * t;
    return float4(-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1.0, -1.5 * t3 + 2.0 * t2 + 0.5 * t, 0.5 * t3 - 0.5 * t2);
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.OutputResolution)) return;
    float2 inSize = float2(gConstants.InputResolution);
    float2 src = (float2(id.xy) + 0.5) * inSize / float2(gConstants.OutputResolution) - 0.5;
    float2 base = floor(src);
    float4 wx = cubicWeights(src.x - base.x);
    float4 wy = cubicWeights(src.y - base.y);
    float4 sum = 0;
    [unroll] for (int j = 0; j < 4; j++) {
        [unroll] for (int i = 0; i < 4; i++) {
            float2 uv = (base + float2(i - 1, j - 1) + 0.5) / inSize;
            sum += gInput.SampleLevel(gSampler, uv, 0) * wx[i] * wy[j];
        }
    }
    gOutput[id.xy] = saturate(sum);
}
