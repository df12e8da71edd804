// Writes framebuffer pixels from emulated memory into a temporary target: decoded as depth for
// depth framebuffers (format 5), else as colour. With COMPARE, only pixels whose new word differs
// from the current one are written and counted.
#include "fb_common.hlsli"

[[vk::binding(1, 0)]] Buffer<uint> gNewInput : register(t1, space0);
#ifdef COMPARE
[[vk::binding(2, 0)]] Buffer<uint> gCurInput : register(t2, space0);
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> gOutputCount : register(u3, space0);
#endif
[[vk::binding(0, 1)]] RWTexture2D<float4> gOutputChangeColor : register(u0, space1);
[[vk::binding(1, 1)]] RWTexture2D<float> gOutputChangeDepth : register(u1, space1);
[[vk::binding(2, 1)]] RWTexture2D<uint> gOutputChangeBoolean : register(u2, space1);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.resolution)) return;
    uint index = id.y * gConstants.resolution.x + id.x;
    uint word = gNewInput[index];
    uint2 target = id.xy + gConstants.offset;
#ifdef COMPARE
    if (word == gCurInput[index]) {
        gOutputChangeBoolean[target] = 0;
        return;
    }
    uint previous;
    InterlockedAdd(gOutputCount[0], 1u, previous);
#endif
    // Both outputs may view the same texture, so only the one for this framebuffer is written.
    if (gConstants.fmt == 5) {
        gOutputChangeDepth[target] = decodeFramebufferDepth(word);
    } else {
        gOutputChangeColor[target] = decodeFramebufferColor(word, gConstants.siz);
    }
    gOutputChangeBoolean[target] = 1;
}
