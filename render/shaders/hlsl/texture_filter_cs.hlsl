// Three-point filtering of a texture into a storage texture of the same size, as the console's
// texture filter blends the nearest texel with its two neighbours.
#include "common.hlsli"

struct TextureCB {
    uint2 TextureSize;
    float2 TexelSize;
};
PUSH_CONSTANTS(TextureCB);
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1, space0);
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput : register(u2, space0);
[[vk::binding(3, 0)]] SamplerState gSampler : register(s3, space0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.TextureSize)) return;
    float2 uv = (float2(id.xy) + 0.25) * gConstants.TexelSize;
    float2 texel = uv / gConstants.TexelSize - 0.5;
    float2 f = frac(texel);
    float2 base = (floor(texel) + 0.5) * gConstants.TexelSize;
    float4 c00 = gInput.SampleLevel(gSampler, base, 0);
    float4 c10 = gInput.SampleLevel(gSampler, base + float2(gConstants.TexelSize.x, 0), 0);
    float4 c01 = gInput.SampleLevel(gSampler, base + float2(0, gConstants.TexelSize.y), 0);
    float4 c11 = gInput.SampleLevel(gSampler, base + gConstants.TexelSize, 0);
    float4 result = (f.x + f.y < 1.0) ? c00 + f.x * (c10 - c00) + f.y * (c01 - c00)
                                      : c11 + (1.0 - f.x) * (c01 - c11) + (1.0 - f.y) * (c10 - c11);
    gOutput[id.xy] = result;
}
