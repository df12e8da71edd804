// Averages each block of ResolutionScale texels of the input into one output texel (downsampling
// of a scaled render target); Misalignment shifts the blocks by whole texels.
#include "common.hlsli"

struct BoxFilterCB {
    int2 Resolution;
    int2 ResolutionScale;
    int2 Misalignment;
};
PUSH_CONSTANTS(BoxFilterCB);
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1, space0);
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput : register(u2, space0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(int2(id.xy) >= gConstants.Resolution)) return;
    int2 scale = max(gConstants.ResolutionScale, int2(1, 1));
    int2 origin = int2(id.xy) * scale + gConstants.Misalignment;
    float4 sum = 0;
    for (int y = 0; y < scale.y; y++) {
        for (int x = 0; x < scale.x; x++) {
            sum += gInput.Load(int3(max(origin + int2(x, y), int2(0, 0)), 0));
        }
    }
    gOutput[id.xy] = sum / float(scale.x * scale.y);
}
