// The raster shaders: the display processor's colour combiner, blender inputs, texture sampling,
// alpha compare and dither, driven by the draw state (RenderParams). The ubershader reads the state
// per draw call from DynamicRenderParams; the specialisable shaders take it from specialization
// constants, which the specialiser replaces by the words of one draw state.
//
// The specialisable forms must stay inside the specialiser's subset of SPIR-V: no loops, no dynamic
// indexing of vectors, no image size queries, and no expression of specialization constants alone
// (the constants are first copied into ordinary variables).
#ifndef RASTER_COMMON_HLSLI
#define RASTER_COMMON_HLSLI

#ifndef TEXTURE_ARRAY_SIZE
#define TEXTURE_ARRAY_SIZE 8192
#endif

struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    uint flags;
};

struct RDPParams {
    float4 primColor;
    float2 primLOD;
    float2 primDepth;
    float4 envColor;
    float4 fogColor;
    float4 blendColor;
    float keyCenter[3];
    float keyScale[3];
    int convertK[6];
};

struct RDPTile {
    int fmt;
    int siz;
    int stride;
    int address;
    int palette;
    int masks;
    int maskt;
    float shifts;
    float shiftt;
    float uls;
    float ult;
    float lrs;
    float lrt;
    int cms;
    int cmt;
    uint nativeSampler;
};

// Pairs are scalar arrays so that the record keeps the host's 52-byte stride.
struct GPUTile {
    float ulScale[2];
    float tcScale[2];
    uint texelShift[2];
    uint texelMask[2];
    uint textureIndex;
    float textureDimensions[3];
    uint flags;
};

struct RenderIndices {
    uint instanceIndex;
    uint faceIndicesStart;
    uint rdpTileIndex;
    uint rdpTileCount;
    uint highlightColor;
};

struct FrameParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
};

struct FramebufferParams {
    float2 resolution;
    float2 resolutionScale;
    float horizontalMisalignment;
};

struct RasterParams {
    uint renderIndex;
    uint padding[3];
    float2 screenScale;
    float2 screenOffset;
};

[[vk::push_constant]] ConstantBuffer<RasterParams> gConstants;

// GPUTile flag: the tile samples raw texture memory (gTMEM) instead of a decoded texture.
static const uint kGpuTileRawTMEM = 8;

// Other-mode fields.
uint cycleType(RenderParams rp) { return (rp.omH >> 20) & 3; }
uint textureFilter(RenderParams rp) { return (rp.omH >> 12) & 3; }
uint alphaCompare(RenderParams rp) { return rp.omL & 3; }
uint rgbDither(RenderParams rp) { return (rp.omH >> 6) & 3; }
bool flatShading(RenderParams rp) { return (rp.flags & 1) != 0; }

uint4 noiseBits(float2 position, uint frame) {
    uint seed = uint(position.x) * 1973u + uint(position.y) * 9277u + frame * 26699u;
    seed = (seed ^ 61u) ^ (seed >> 16);
    seed *= 9u;
    seed = seed ^ (seed >> 4);
    seed *= 0x27d4eb2du;
    seed = seed ^ (seed >> 15);
    return uint4(seed & 0xFF, (seed >> 8) & 0xFF, (seed >> 16) & 0xFF, seed >> 24);
}

#endif
