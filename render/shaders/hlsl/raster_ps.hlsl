// The raster pixel stage: samples the draw call's tiles, runs the colour combiner for one or two
// cycles, applies alpha compare, dither and culling, and writes the colour with the blend factor
// as the second source of target 0. MULTISAMPLED reads a multisampled background depth;
// NO_FLAT_COLOR takes the smooth colour as the flat colour.
#define PIXEL_STAGE
#include "common.hlsli"
#include "raster_common.hlsli"
#include "raster_params.hlsli"

[[vk::binding(1, 0)]] cbuffer FrParams : register(b1, space0) { FrameParams gFrame; };
[[vk::binding(2, 0)]] StructuredBuffer<RDPParams> instanceRDPParams : register(t2, space0);
[[vk::binding(3, 0)]] StructuredBuffer<RDPTile> RDPTiles : register(t3, space0);
[[vk::binding(4, 0)]] StructuredBuffer<GPUTile> GPUTiles : register(t4, space0);
[[vk::binding(5, 0)]] StructuredBuffer<RenderIndices> instanceRenderIndices : register(t5, space0);
[[vk::binding(7, 0)]] SamplerState gLinearWrapWrapSampler : register(s7, space0);
[[vk::binding(8, 0)]] SamplerState gLinearWrapMirrorSampler : register(s8, space0);
[[vk::binding(9, 0)]] SamplerState gLinearWrapClampSampler : register(s9, space0);
[[vk::binding(10, 0)]] SamplerState gLinearMirrorWrapSampler : register(s10, space0);
[[vk::binding(11, 0)]] SamplerState gLinearMirrorMirrorSampler : register(s11, space0);
[[vk::binding(12, 0)]] SamplerState gLinearMirrorClampSampler : register(s12, space0);
[[vk::binding(13, 0)]] SamplerState gLinearClampWrapSampler : register(s13, space0);
[[vk::binding(14, 0)]] SamplerState gLinearClampMirrorSampler : register(s14, space0);
[[vk::binding(15, 0)]] SamplerState gLinearClampClampSampler : register(s15, space0);
[[vk::binding(16, 0)]] SamplerState gNearestWrapWrapSampler : register(s16, space0);
[[vk::binding(17, 0)]] SamplerState gNearestWrapMirrorSampler : register(s17, space0);
[[vk::binding(18, 0)]] SamplerState gNearestWrapClampSampler : register(s18, space0);
[[vk::binding(19, 0)]] SamplerState gNearestMirrorWrapSampler : register(s19, space0);
[[vk::binding(20, 0)]] SamplerState gNearestMirrorMirrorSampler : register(s20, space0);
[[vk::binding(21, 0)]] SamplerState gNearestMirrorClampSampler : register(s21, space0);
[[vk::binding(22, 0)]] SamplerState gNearestClampWrapSampler : register(s22, space0);
[[vk::binding(23, 0)]] SamplerState gNearestClampMirrorSampler : register(s23, space0);
[[vk::binding(24, 0)]] SamplerState gNearestClampClampSampler : register(s24, space0);
[[vk::binding(0, 1)]] Texture2D<float4> gTextures[TEXTURE_ARRAY_SIZE] : register(t0, space1);
[[vk::binding(0, 2)]] Texture1D<uint> gTMEM[TEXTURE_ARRAY_SIZE] : register(t0, space2);
[[vk::binding(0, 3)]] cbuffer FbParams : register(b0, space3) { FramebufferParams gFramebuffer; };
#ifdef MULTISAMPLED
[[vk::binding(2, 3)]] Texture2DMS<float> gBackgroundDepth : register(t2, space3);
#else
[[vk::binding(2, 3)]] Texture2D<float> gBackgroundDepth : register(t2, space3);
#endif

// Address mode of a tile axis: 0 wrap, 1 mirror, 2 and 3 clamp.
uint addressMode(int cm) { return (cm & 2) != 0 ? 2u : uint(cm & 1); }

// Point sampling takes the texel under the coordinate. Pixel centres of unit-step draws sit on
// whole texel coordinates, so a bias well below the rasteriser's 1/32 texel keeps rounding from
// picking the texel before.
static const float kNearestBias = 1.0 / 64.0;

#if TEXTURE_ARRAY_SIZE >= 8192
// The full texture array: the tile's samplers filter and address the texture.
float4 sampleLinear(uint index, uint mode, float2 uv, float2 size) {
    Texture2D<float4> t = gTextures[index];
    if (mode == 0) return t.SampleLevel(gLinearWrapWrapSampler, uv, 0);
    if (mode == 1) return t.SampleLevel(gLinearWrapMirrorSampler, uv, 0);
    if (mode == 2) return t.SampleLevel(gLinearWrapClampSampler, uv, 0);
    if (mode == 3) return t.SampleLevel(gLinearMirrorWrapSampler, uv, 0);
    if (mode == 4) return t.SampleLevel(gLinearMirrorMirrorSampler, uv, 0);
    if (mode == 5) return t.SampleLevel(gLinearMirrorClampSampler, uv, 0);
    if (mode == 6) return t.SampleLevel(gLinearClampWrapSampler, uv, 0);
    if (mode == 7) return t.SampleLevel(gLinearClampMirrorSampler, uv, 0);
    return t.SampleLevel(gLinearClampClampSampler, uv, 0);
}

float4 sampleNearest(uint index, uint mode, float2 uv, float2 size) {
    Texture2D<float4> t = gTextures[index];
    uv += kNearestBias / size;
    if (mode == 0) return t.SampleLevel(gNearestWrapWrapSampler, uv, 0);
    if (mode == 1) return t.SampleLevel(gNearestWrapMirrorSampler, uv, 0);
    if (mode == 2) return t.SampleLevel(gNearestWrapClampSampler, uv, 0);
    if (mode == 3) return t.SampleLevel(gNearestMirrorWrapSampler, uv, 0);
    if (mode == 4) return t.SampleLevel(gNearestMirrorMirrorSampler, uv, 0);
    if (mode == 5) return t.SampleLevel(gNearestMirrorClampSampler, uv, 0);
    if (mode == 6) return t.SampleLevel(gNearestClampWrapSampler, uv, 0);
    if (mode == 7) return t.SampleLevel(gNearestClampMirrorSampler, uv, 0);
    return t.SampleLevel(gNearestClampClampSampler, uv, 0);
}
#else
// The reduced texture array of devices without descriptor indexing filters in the shader from
// texel loads. Mesa 22.3 lavapipe, the software device, ignores a separate sampler when the image
// is picked from the array by a run-time index: the same texture and coordinates give exact texels
// with a constant index and wrong ones, the same for nearest and linear samplers, with the draw
// call's index; a constant index for every element and sampler would multiply the sampling code by
// the array size. The images of this array may be padded to power-of-two sides (so that the
// software device keeps one shader variant whatever the slots hold): the loads address the texels
// the tile stands for, `tileSize`, within what the image holds.

// A texel coordinate wrapped (0), mirrored (1) or clamped (2) over the texture's size.
int addressTexel(int coordinate, int size, uint axisMode) {
    if (axisMode == 0) return ((coordinate % size) + size) % size;
    if (axisMode == 1) {
        int period = ((coordinate % (2 * size)) + 2 * size) % (2 * size);
        return period < size ? period : 2 * size - 1 - period;
    }
    return clamp(coordinate, 0, size - 1);
}

float4 loadTexel(Texture2D<float4> t, int2 texel, int2 size, uint mode) {
    return t.Load(int3(addressTexel(texel.x, size.x, mode / 3), addressTexel(texel.y, size.y, mode % 3), 0));
}

// A side the tile does not know (no larger than one texel) is the image's own.
int2 textureSize(Texture2D<float4> t, float2 tileSize) {
    uint width, height;
    t.GetDimensions(width, height);
    int2 image = max(int2(width, height), int2(1, 1));
    int2 tile = int2(tileSize);
    return int2(tile.x > 1 ? min(tile.x, image.x) : image.x, tile.y > 1 ? min(tile.y, image.y) : image.y);
}

// Bilinear filtering as the linear samplers do it: texel centres at half-texel coordinates, the
// four neighbours addressed per axis (mode / 3 for s, mode % 3 for t).
float4 sampleLinear(uint index, uint mode, float2 uv, float2 tileSize) {
    Texture2D<float4> t = gTextures[index];
    int2 size = textureSize(t, tileSize);
    float2 position = uv * float2(size) - 0.5;
    float2 base = floor(position);
    float2 f = position - base;
    int2 texel = int2(base);
    float4 top = lerp(loadTexel(t, texel, size, mode), loadTexel(t, texel + int2(1, 0), size, mode), f.x);
    float4 bottom = lerp(loadTexel(t, texel + int2(0, 1), size, mode), loadTexel(t, texel + int2(1, 1), size, mode), f.x);
    return lerp(top, bottom, f.y);
}

float4 sampleNearest(uint index, uint mode, float2 uv, float2 tileSize) {
    Texture2D<float4> t = gTextures[index];
    int2 size = textureSize(t, tileSize);
    return loadTexel(t, int2(floor(uv * float2(size) + kNearestBias)), size, mode);
}
#endif

// A texel straight from raw texture memory, read as 16-bit RGBA, 8-bit intensity or 32-bit RGBA.
float4 sampleRawTMEM(uint index, RDPTile tile, int2 texel) {
    Texture1D<uint> tmem = gTMEM[index];
    uint offset = uint(tile.address + texel.y * tile.stride) + (uint(texel.x) << uint(max(tile.siz, 1) - 1));
    offset ^= (uint(texel.y) & 1) << 2;
    uint b0 = tmem.Load(int2(offset & 0xFFF, 0));
    uint b1 = tmem.Load(int2((offset + 1) & 0xFFF, 0));
    if (tile.siz == 2) return fromBytes(unpackRGBA16((b0 << 8) | b1));
    if (tile.siz == 3) {
        uint upper = (offset & 0x7FF) | 0x800;
        return fromBytes(uint4(b0, b1, tmem.Load(int2(upper, 0)), tmem.Load(int2(upper + 1, 0))));
    }
    return fromBytes(uint4(b0, b0, b0, b0));
}

// `textureIndex` comes from the vertex stage (flat), not from the tile record: it selects the
// texture for a whole block of pixels, including those the primitive does not cover.
float4 sampleTile(RenderParams rp, uint tileIndex, uint textureIndex, float2 uv) {
    RDPTile tile = RDPTiles[tileIndex];
    GPUTile gpuTile = GPUTiles[tileIndex];
    // Coordinates count from the tile's upper-left corner (10.2 fixed point).
    float2 tcScale = float2(gpuTile.tcScale[0], gpuTile.tcScale[1]);
    float2 ulScale = float2(gpuTile.ulScale[0], gpuTile.ulScale[1]);
    float2 texelCoord = uv * tcScale - float2(tile.uls, tile.ult) * 0.25 * ulScale;
    if ((gpuTile.flags & kGpuTileRawTMEM) != 0) {
        int2 texel = int2(floor(texelCoord)) & int2(gpuTile.texelMask[0], gpuTile.texelMask[1]);
        return sampleRawTMEM(textureIndex, tile, texel);
    }
    float2 size = float2(gpuTile.textureDimensions[0], gpuTile.textureDimensions[1]);
    float2 normalized = texelCoord / max(size, float2(1.0, 1.0));
    uint mode = addressMode(tile.cms) * 3 + addressMode(tile.cmt);
    if (textureFilter(rp) == 0) return sampleNearest(textureIndex, mode, normalized, max(size, float2(1.0, 1.0)));
    return sampleLinear(textureIndex, mode, normalized, max(size, float2(1.0, 1.0)));
}

struct CombinerInputs {
    float4 combined;
    float4 texel0;
    float4 texel1;
    float4 prim;
    float4 shade;
    float4 env;
    float4 noise;
    float3 keyCenter;
    float3 keyScale;
    float primLODFraction;
    float lodFraction;
    float k4;
    float k5;
};

float3 combinerA(uint s, CombinerInputs i) {
    if (s == 0) return i.combined.rgb;
    if (s == 1) return i.texel0.rgb;
    if (s == 2) return i.texel1.rgb;
    if (s == 3) return i.prim.rgb;
    if (s == 4) return i.shade.rgb;
    if (s == 5) return i.env.rgb;
    if (s == 6) return float3(1.0, 1.0, 1.0);
    if (s == 7) return i.noise.rgb;
    return float3(0.0, 0.0, 0.0);
}

float3 combinerB(uint s, CombinerInputs i) {
    if (s == 6) return i.keyCenter;
    if (s == 7) return float3(i.k4, i.k4, i.k4);
    return s < 6 ? combinerA(s, i) : float3(0.0, 0.0, 0.0);
}

float3 combinerC(uint s, CombinerInputs i) {
    if (s < 6) return combinerA(s, i);
    if (s == 6) return i.keyScale;
    if (s == 7) return i.combined.aaa;
    if (s == 8) return i.texel0.aaa;
    if (s == 9) return i.texel1.aaa;
    if (s == 10) return i.prim.aaa;
    if (s == 11) return i.shade.aaa;
    if (s == 12) return i.env.aaa;
    if (s == 13) return float3(i.lodFraction, i.lodFraction, i.lodFraction);
    if (s == 14) return float3(i.primLODFraction, i.primLODFraction, i.primLODFraction);
    if (s == 15) return float3(i.k5, i.k5, i.k5);
    return float3(0.0, 0.0, 0.0);
}

float3 combinerD(uint s, CombinerInputs i) { return s < 7 ? combinerA(s, i) : float3(0.0, 0.0, 0.0); }

float alphaABD(uint s, CombinerInputs i) {
    if (s == 0) return i.combined.a;
    if (s == 1) return i.texel0.a;
    if (s == 2) return i.texel1.a;
    if (s == 3) return i.prim.a;
    if (s == 4) return i.shade.a;
    if (s == 5) return i.env.a;
    return s == 6 ? 1.0 : 0.0;
}

float alphaC(uint s, CombinerInputs i) {
    if (s == 0) return i.lodFraction;
    if (s == 6) return i.primLODFraction;
    return s < 6 ? alphaABD(s, i) : 0.0;
}

// One combiner cycle, (A - B) * C + D for colour and alpha; selectors from the combine words.
float4 combineCycle(RenderParams rp, uint cycle, CombinerInputs i) {
    // The key holds the command's first word, then its second.
    uint w0 = rp.ccL, w1 = rp.ccH;
    uint a, b, c, d, aa, ab, ac, ad;
    if (cycle == 0) {
        a = (w0 >> 20) & 0xF; c = (w0 >> 15) & 0x1F; aa = (w0 >> 12) & 7; ac = (w0 >> 9) & 7;
        b = (w1 >> 28) & 0xF; d = (w1 >> 15) & 7; ab = (w1 >> 12) & 7; ad = (w1 >> 9) & 7;
    } else {
        a = (w0 >> 5) & 0xF; c = w0 & 0x1F; aa = (w1 >> 21) & 7; ac = (w1 >> 18) & 7;
        b = (w1 >> 24) & 0xF; d = (w1 >> 6) & 7; ab = (w1 >> 3) & 7; ad = w1 & 7;
    }
    float3 rgb = (combinerA(a, i) - combinerB(b, i)) * combinerC(c, i) + combinerD(d, i);
    float alpha = (alphaABD(aa, i) - alphaABD(ab, i)) * alphaC(ac, i) + alphaABD(ad, i);
    return float4(rgb, alpha);
}

// The blend factor of the fixed-function blend: the blender's A input of the last cycle
// (combined alpha, fog alpha, shade alpha or zero).
float blenderFactor(RenderParams rp, float4 combined, float4 fog, float4 shade) {
    uint selector = cycleType(rp) == 1 ? (rp.omL >> 24) & 3 : (rp.omL >> 26) & 3;
    if (selector == 0) return combined.a;
    if (selector == 1) return fog.a;
    if (selector == 2) return shade.a;
    return 0.0;
}

struct PSInput {
    float4 position : SV_Position;
    float2 uv : TEXCOORD;
    float4 smoothColor : COLOR0;
#ifndef NO_FLAT_COLOR
    nointerpolation float4 flatColor : COLOR1;
#endif
    nointerpolation uint2 textureIndices : TEXTUREINDICES;
};

struct PSOutput {
    float4 color : SV_Target0;
    float4 blend : SV_Target1;
};

PSOutput PSMain(PSInput input, bool frontFacing : SV_IsFrontFace) {
    RenderIndices indices = instanceRenderIndices[gConstants.renderIndex];
    RenderParams rp = loadRenderParams(indices.instanceIndex);
    RDPParams rdp = instanceRDPParams[indices.instanceIndex];
#ifdef NO_FLAT_COLOR
    float4 flatColor = input.smoothColor;
#else
    float4 flatColor = input.flatColor;
#endif

    // Front faces are culled here, as the ubershader pipelines cull nothing.
    if ((rp.flags & 4) != 0 && frontFacing && cycleType(rp) != 2) discard;

    uint2 pixel = uint2(input.position.xy / max(gFramebuffer.resolutionScale, float2(1.0, 1.0)));
    CombinerInputs i;
    i.shade = flatShading(rp) ? flatColor : input.smoothColor;
    i.prim = rdp.primColor;
    i.env = rdp.envColor;
    i.texel0 = indices.rdpTileCount > 0 ? sampleTile(rp, indices.rdpTileIndex, input.textureIndices.x, input.uv)
                                        : float4(0, 0, 0, 0);
    i.texel1 = indices.rdpTileCount > 1 ? sampleTile(rp, indices.rdpTileIndex + 1, input.textureIndices.y, input.uv)
                                        : i.texel0;
    i.noise = float4(noiseBits(input.position.xy, gFrame.frameCount)) / 255.0;
    i.keyCenter = float3(rdp.keyCenter[0], rdp.keyCenter[1], rdp.keyCenter[2]);
    i.keyScale = float3(rdp.keyScale[0], rdp.keyScale[1], rdp.keyScale[2]);
    i.primLODFraction = rdp.primLOD.x;
    i.lodFraction = rdp.primLOD.y;
    i.k4 = float(rdp.convertK[4]) / 255.0;
    i.k5 = float(rdp.convertK[5]) / 255.0;
    i.combined = float4(0, 0, 0, 0);

    float4 combined;
    uint cycle = cycleType(rp);
    if (cycle >= 2) {
        combined = cycle == 2 ? i.texel0 : rdp.primColor;  // copy shows the texture; fill the fill colour
    } else {
        combined = saturate(combineCycle(rp, 0, i));
        if (cycle == 1) {
            i.combined = combined;
            combined = saturate(combineCycle(rp, 1, i));
        }
    }

    // Alpha compare: against the blend colour's alpha (1) or a random threshold (3).
    uint compare = alphaCompare(rp);
    if (compare == 1 && combined.a < rdp.blendColor.a) discard;
    if (compare == 3 && combined.a < float(noiseBits(input.position.yx, gFrame.frameCount).x) / 255.0) discard;
    if (cycle == 2 && ((rp.omL & 1) != 0) && combined.a == 0.0) discard;

    // Decal draws only where the background depth lies at the draw's own depth.
#ifdef MULTISAMPLED
    float background = gBackgroundDepth.Load(int2(input.position.xy), 0);
#else
    float background = gBackgroundDepth.Load(int3(int2(input.position.xy), 0));
#endif
    if (((rp.omL >> 10) & 3) == 3 && ((rp.omL >> 4) & 1) != 0 && abs(input.position.z - background) > 0.002) discard;

    // Ordered dither of the colour before it is stored at the console's precision.
    if (rgbDither(rp) == 0) {
        float d = (float(kBayer4[(pixel.y & 3) * 4 + (pixel.x & 3)]) - 3.5) / 255.0;
        combined.rgb = saturate(combined.rgb + d * gFrame.ditherNoiseStrength);
    }

    // Fog: the blender's P input set to the fog colour blends towards it by the shade alpha.
    if (((rp.omL >> 30) & 3) == 3) combined.rgb = lerp(combined.rgb, rdp.fogColor.rgb, i.shade.a);

    if (gFrame.viewUbershaders != 0 || indices.highlightColor != 0) {
        uint h = indices.highlightColor != 0 ? indices.highlightColor : 0xFF00FF80u;
        float4 tint = fromBytes(uint4(h >> 24, (h >> 16) & 0xFF, (h >> 8) & 0xFF, h & 0xFF));
        combined.rgb = lerp(combined.rgb, tint.rgb, tint.a);
    }

    PSOutput o;
    o.color = combined;
    float factor = blenderFactor(rp, combined, rdp.fogColor, i.shade);
    o.blend = float4(0.0, 0.0, 0.0, ((rp.omL >> 14) & 1) != 0 ? factor : 1.0);
    return o;
}
