// Reads a render target back into framebuffer words for emulated memory: colour by pixel size,
// or depth (DEPTH), from a single-sample or a multisampled (MULTISAMPLED) target.
//
// A workgroup covers a block of 32 x 32 pixels, each invocation four rows of it eight rows apart:
// the software device pays for every workgroup it starts, so few large ones read the image faster
// than many small ones. The dispatch in the transfer code counts blocks of the same size.
#include "fb_common.hlsli"

[[vk::binding(1, 0)]] RWBuffer<uint> gOutput : register(u1, space0);
#ifdef MULTISAMPLED
[[vk::binding(0, 1)]] Texture2DMS<float4> gInput : register(t0, space1);
#else
[[vk::binding(0, 1)]] Texture2D<float4> gInput : register(t0, space1);
#endif

static const uint kBlockWidth = 32;
static const uint kRowsPerInvocation = 4;
static const uint kRowStep = 8;

// One pixel of the range: `pixel` counts from the range's first row. Its word lands where the
// framebuffer keeps that row (rows before the range included), which is where the copy to the
// host takes it from.
void readPixel(uint2 pixel) {
    int2 source = int2(pixel + gConstants.offset);
#ifdef MULTISAMPLED
    float4 value = gInput.Load(source, 0);
#else
    float4 value = gInput.Load(int3(source, 0));
#endif
    uint2 framebufferPixel = pixel + uint2(0, gConstants.offset.y);
    uint index = framebufferPixel.y * gConstants.resolution.x + framebufferPixel.x;
#ifdef DEPTH
    gOutput[index] = encodeFramebufferDepth(value.r);
#else
    float4 color = gConstants.usesHDR != 0 ? saturate(value) : value;
    gOutput[index] = encodeFramebufferColor(color, gConstants.siz, framebufferPixel, gConstants.ditherPattern);
#endif
}

[numthreads(32, 8, 1)]
void CSMain(uint3 group : SV_GroupID, uint3 local : SV_GroupThreadID) {
    uint x = group.x * kBlockWidth + local.x;
    if (x >= gConstants.resolution.x) return;
    uint firstRow = group.y * kRowStep * kRowsPerInvocation + local.y;
    [unroll] for (uint k = 0; k < kRowsPerInvocation; ++k) {
        uint y = firstRow + k * kRowStep;
        if (y < gConstants.resolution.y) readPixel(uint2(x, y));
    }
}
