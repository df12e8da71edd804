// The push block of the framebuffer transfers between emulated memory and render targets, and the
// conversions of framebuffer pixels (one 32-bit word per pixel, as the host unpacked them).
#ifndef FB_COMMON_HLSLI
#define FB_COMMON_HLSLI
#include "common.hlsli"

struct FbCommonCB {
    uint2 offset;
    uint2 resolution;
    uint fmt;
    uint siz;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint usesHDR;
};
PUSH_CONSTANTS(FbCommonCB);

// Pixel word to colour, by pixel size: 8-bit intensity, 16-bit RGBA 5-5-5-1, 32-bit RGBA.
float4 decodeFramebufferColor(uint word, uint siz) {
    if (siz == 1) return float4((word & 0xFF).xxx / 255.0, 1.0);
    if (siz == 3) return fromBytes(uint4(word >> 24, (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF));
    return fromBytes(unpackRGBA16(word & 0xFFFF));
}

// Colour to pixel word; 16-bit writes add the ordered dither before truncating to five bits. A
// pixel that holds exactly a 16-bit colour (as guest memory or a fill gave it) keeps that colour:
// only what the blender draws is dithered.
uint encodeFramebufferColor(float4 color, uint siz, uint2 pixel, uint ditherPattern) {
    uint4 c = toBytes(color);
    if (siz == 1) return uint(round(luminance(saturate(color.rgb)) * 255.0));
    if (siz == 3) return (c.r << 24) | (c.g << 16) | (c.b << 8) | c.a;
    bool exact = c.r == expand5(c.r >> 3) && c.g == expand5(c.g >> 3) && c.b == expand5(c.b >> 3);
    if (ditherPattern == 0 && !exact) {
        uint d = kBayer4[(pixel.y & 3) * 4 + (pixel.x & 3)];
        c.rgb = min(c.rgb + d, 255);
    }
    return packRGBA16(c);
}

// 16-bit depth word (14 significant bits) to a depth value in [0, 1] and back.
float decodeFramebufferDepth(uint word) { return float((word & 0xFFFF) >> 2) / 16383.0; }
uint encodeFramebufferDepth(float depth) { return uint(round(saturate(depth) * 16383.0)) << 2; }

#endif
