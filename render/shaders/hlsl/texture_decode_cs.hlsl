// Decodes the texels of one tile from a copy of texture memory (4096 bytes, one byte per texel of
// a 1-D texture) into 8-bit RGBA.
//
// Texture memory rules: rows start at address + y * stride; on odd rows the two 32-bit halves of
// every 64-bit word are swapped (byte offset XOR 4); addresses wrap at 4096 bytes. 32-bit RGBA
// keeps red and green in the lower half and blue and alpha at the same offset in the upper half
// (offsets wrap at 2048). A palette entry e lies at byte 2048 + 8 e. With a palette mode (tlut
// 0x8000 RGBA16, 0xC000 IA16), 4-bit and 8-bit texels of every format are palette indices, 4-bit
// ones in the tile's palette; a colour-indexed texel without a palette mode reads as intensity.
#include "common.hlsli"

struct TextureDecodeCB {
    uint2 Resolution;
    uint fmt;
    uint siz;
    uint address;
    uint stride;
    uint tlut;
    uint palette;
};
PUSH_CONSTANTS(TextureDecodeCB);
[[vk::binding(1, 0)]] Texture1D<uint> TMEM : register(t1, space0);
[[vk::binding(2, 0)]] RWTexture2D<float4> RGBA32 : register(u2, space0);

static const uint kFmtRGBA = 0, kFmtYUV = 1, kFmtCI = 2, kFmtIA = 3, kFmtI = 4;
static const uint kTlutIA16 = 0xC000;

uint tmemByte(uint offset) { return TMEM.Load(int2(offset & 0xFFF, 0)); }

// Byte offset of byte `b` of row `y`, with the odd-row word swap.
uint rowOffset(uint y, uint b) { return (gConstants.address + y * gConstants.stride + b) ^ ((y & 1) << 2); }

uint4 paletteColor(uint index) {
    uint offset = 2048 + index * 8;
    uint entry = (tmemByte(offset) << 8) | tmemByte(offset + 1);
    if (gConstants.tlut == kTlutIA16) return uint4((entry >> 8).xxx, entry & 0xFF);
    return unpackRGBA16(entry);
}

uint4 decodeTexel(uint x, uint y) {
    const uint fmt = gConstants.fmt;
    const uint siz = gConstants.siz;
    const bool palette = gConstants.tlut != 0;
    if (siz == 0) {
        uint byteValue = tmemByte(rowOffset(y, x >> 1));
        uint v = (x & 1) ? (byteValue & 0xF) : (byteValue >> 4);
        if (palette) return paletteColor(((gConstants.palette & 0xF) << 4) | v);
        if (fmt == kFmtIA) return uint4(expand3(v >> 1).xxx, (v & 1) ? 255 : 0);
        return expand4(v).xxxx;
    }
    if (siz == 1) {
        uint v = tmemByte(rowOffset(y, x));
        if (palette) return paletteColor(v);
        if (fmt == kFmtIA) return uint4(expand4(v >> 4).xxx, expand4(v & 0xF));
        return v.xxxx;
    }
    if (siz == 2) {
        uint offset = rowOffset(y, x * 2);
        uint v = (tmemByte(offset) << 8) | tmemByte(offset + 1);
        if (fmt == kFmtIA) return uint4((v >> 8).xxx, v & 0xFF);
        if (fmt == kFmtI || fmt == kFmtCI) return uint4((v >> 8).xxx, v >> 8);
        if (fmt == kFmtYUV) return uint4((v & 0xFF).xxx, 255);
        return unpackRGBA16(v);
    }
    uint offset = rowOffset(y, x * 2) & 0x7FF;
    return uint4(tmemByte(offset), tmemByte(offset + 1), tmemByte(offset | 0x800), tmemByte((offset + 1) | 0x800));
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.Resolution)) return;
    RGBA32[id.xy] = fromBytes(decodeTexel(id.x, id.y));
}
