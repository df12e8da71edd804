// Reads a render target back into framebuffer words for emulated memory: colour by pixel size,
// or depth (DEPTH), from a single-sample or a multisampled (MULTISAMPLED) target.
#include "fb_common.hlsli"

[[vk::binding(1, 0)]] RWBuffer<uint> gOutput : register(u1, space0);
#ifdef MULTISAMPLED
[[vk::binding(0, 1)]] Texture2DMS<float4> gInput : register(t0, space1);
#else
[[vk::binding(0, 1)]] Texture2D<float4> gInput : register(t0, space1);
#endif

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.resolution)) return;
    int2 source = int2(id.xy + gConstants.offset);
#ifdef MULTISAMPLED
    float4 value = gInput.Load(source, 0);
#else
    float4 value = gInput.Load(int3(source, 0));
#endif
    uint index = id.y * gConstants.resolution.x + id.x;
#ifdef DEPTH
    gOutput[index] = encodeFramebufferDepth(value.r);
#else
    float4 color = gConstants.usesHDR != 0 ? saturate(value) : value;
    gOutput[index] = encodeFramebufferColor(color, gConstants.siz, id.xy, gConstants.ditherPattern);
#endif
}
