// Reinterprets a rendered tile as another pixel format: the colour is encoded to the source's
// framebuffer word, and the word's bits are read back as the destination format (through the
// palette for colour-indexed destinations).
#include "common.hlsli"

struct FbReinterpretCB {
    uint2 resolution;
    float sampleScale;
    uint srcSiz;
    uint srcFmt;
    uint dstSiz;
    uint dstFmt;
    uint tlutFormat;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint2 ditherOffset;
    uint usesHDR;
};
PUSH_CONSTANTS(FbReinterpretCB);
[[vk::binding(1, 0)]] Texture2D<float4> gInputColor : register(t1, space0);
[[vk::binding(2, 0)]] Texture1D<uint> gInputTLUT : register(t2, space0);
[[vk::binding(3, 0)]] RWTexture2D<float4> gOutput : register(u3, space0);

uint paletteEntry(uint index) {
    return (gInputTLUT.Load(int2(index * 2, 0)) << 8) | gInputTLUT.Load(int2(index * 2 + 1, 0));
}

float4 paletteColor(uint index) {
    uint entry = paletteEntry(index);
    if (gConstants.tlutFormat == 1) return fromBytes(uint4((entry >> 8).xxx, entry & 0xFF));
    return fromBytes(unpackRGBA16(entry));
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.resolution)) return;
    int2 source = int2(float2(id.xy) * gConstants.sampleScale);
    float4 color = gInputColor.Load(int3(source, 0));
    if (gConstants.usesHDR == 0) color = saturate(color);
    uint4 c = toBytes(color);
    if (gConstants.srcSiz == 2 && gConstants.ditherPattern == 0) {
        uint2 p = id.xy + gConstants.ditherOffset;
        c.rgb = min(c.rgb + kBayer4[(p.y & 3) * 4 + (p.x & 3)], 255);
    }
    uint word = gConstants.srcSiz == 2 ? packRGBA16(c) : (gConstants.srcSiz == 1 ? c.r : ((c.r << 24) | (c.g << 16) | (c.b << 8) | c.a));
    uint bits = word;
    float4 result;
    if (gConstants.dstFmt == 2) {
        result = paletteColor(gConstants.dstSiz == 0 ? (bits & 0xF) : (bits & 0xFF));
    } else if (gConstants.dstSiz == 1) {
        uint v = bits & 0xFF;
        result = gConstants.dstFmt == 3 ? fromBytes(uint4(expand4(v >> 4).xxx, expand4(v & 0xF))) : fromBytes(v.xxxx);
    } else if (gConstants.dstSiz == 2) {
        uint v = bits & 0xFFFF;
        result = gConstants.dstFmt == 3 ? fromBytes(uint4((v >> 8).xxx, v & 0xFF)) : fromBytes(unpackRGBA16(v));
    } else {
        result = fromBytes(uint4(bits >> 24, (bits >> 16) & 0xFF, (bits >> 8) & 0xFF, bits & 0xFF));
    }
    gOutput[id.xy] = result;
}
