// Draw calls, their attribute-change mask, texture tiles and the GPU records of the raster
// shaders, with the combiner-input classification shared by the frame state and the shaders.
#pragma once

#include <climits>
#include <cstdint>
#include <string_view>

#include "platform/hlsl_math.h"
#include "render/dlist/records/fixed_rect.h"
#include "render/shaders/shader_key.h"
#include "render/textures/load_operation.h"

namespace dravix {

using hlsl::float4;

// The records shared with the texture cache and the shaders, defined once there.
using glimra::LoadOperation;
using glimra::ShaderKey;
using glimra::TextureImage;
using glimra::TileDescriptor;

enum DrawAttribute : uint8_t {
    Zero = 0,
    UID = 1,
    Tris = 2,
    Scissor = 5,
    Combine = 7,
    Texture = 8,
    OtherMode = 9,
    GeometryMode = 11,
    PrimColor = 12,
    EnvColor = 13,
    FogColor = 14,
    FillColor = 15,
    BlendColor = 16,
    Lights = 18,
    ColorImage = 21,
    PrimDepth = 22,
    Convert = 23,
    Key = 24,
    ObjRenderMode = 25,
    Extended = 26,
    ExtendedRDP = 27,
};

std::string_view drawAttributeName(uint32_t kind);

struct DrawAttributeMask {
    uint32_t bits = 0;
    constexpr DrawAttributeMask() = default;
    constexpr explicit DrawAttributeMask(uint32_t b) : bits(b) {}
    void clear() { bits = 0; }
    bool test(uint32_t kind) const { return (bits >> (kind & 31)) & 1u; }
    bool any() const { return bits != 0; }
};

inline constexpr uint32_t kAllAttributesChanged = 0x0FFFFFFF;

// GPU record of the raster shaders: the display processor's colours and factors of one call.
struct RDPParams {
    float4 primColor;
    float primLOD[2] = {};
    float primDepth[2] = {};
    float4 envColor;
    float4 fogColor;
    float4 blendColor;
    float keyCenter[3] = {};
    float keyScale[3] = {};
    int32_t convertK[6] = {};
};
static_assert(sizeof(RDPParams) == 128);

// GPU record of one texture tile of a draw call.
struct RDPTile {
    uint32_t fmt, siz, stride, address, palette, masks, maskt;
    float shifts, shiftt, uls, ult, lrs, lrt;
    uint32_t cms, cmt, nativeSampler;
};
static_assert(sizeof(RDPTile) == 64);

struct DrawCallTile {
    TileDescriptor tile;
    uint64_t textureHash = 0;
    uint16_t sampleWidth = 0, sampleHeight = 0;
    uint16_t lineTexels = 0;
    uint32_t tlut = 0;
    int32_t sampledArea[4] = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};  // min s, min t, max s, max t
    uint8_t framebufferHit = 0;
    uint8_t fromFramebuffer = 0;
    uint16_t copyWidth = 0, copyHeight = 0;
    uint8_t reinterpret = 0;
    uint8_t copySiz = 0, copyFmt = 0;
    uint8_t tmemOverflow = 0;
    uint8_t valid = 0;
};

// The per-call material block filled at the frame's end from material presets.
struct DrawCallMaterial {
    uint8_t bytes[108] = {};
};

struct DrawCall {
    uint32_t uiTag = 0;
    uint32_t drawCallIndex = 0;
    uint16_t minModelMatrix = 0xFFFF, maxModelMatrix = 0;
    uint32_t triangleCount = 0;
    FixedRect rect;
    uint16_t rectDsdx = 0, rectDtdy = 0;
    uint16_t rectLeftOrigin = 0x800, rectRightOrigin = 0x800;
    FixedRect scissorRect;
    uint16_t scissorLeftOrigin = 0x800, scissorRightOrigin = 0x800;
    uint32_t combineL = 0, combineH = 0;
    uint32_t otherModeL = 0, otherModeH = 0;
    RDPParams rdpParams;
    uint32_t fillColor = 0;
    uint32_t tileIndex = 0, tileCount = 0;
    uint32_t loadIndex = 0, loadCount = 0;
    uint8_t rectScaleMode = 0;
    uint8_t scissorMode = 0;
    uint8_t textureOn = 0, textureTile = 0, textureLevels = 0;
    uint8_t noN = 0;
    uint32_t geometryMode = 0;
    uint32_t objRenderMode = 0;
    uint32_t cullBothMask = 0, shadingSmoothMask = 0;
    uint8_t vertexTestZMode = 0;
    uint32_t vertexTestZIndex = 0;
    uint32_t rdpExtendedFlags = 0;
    DrawCallMaterial material;
    DrawAttributeMask changedAttributes;
    // Completed at the frame's end.
    ShaderKey shaderKey;
    uint32_t rawVertexStart = 0;
    uint32_t faceIndicesStart = 0;
    uint32_t highlightColor = 0;
    uint8_t interpolationEnabled = 0;
};

// Combiner input codes.
enum ColorInput : uint32_t {
    CCMB_COMBINED, CCMB_TEXEL0, CCMB_TEXEL1, CCMB_PRIMITIVE, CCMB_SHADE, CCMB_ENVIRONMENT, CCMB_CENTER,
    CCMB_SCALE, CCMB_COMBINED_ALPHA, CCMB_TEXEL0_ALPHA, CCMB_TEXEL1_ALPHA, CCMB_PRIMITIVE_ALPHA,
    CCMB_SHADE_ALPHA, CCMB_ENV_ALPHA, CCMB_LOD_FRACTION, CCMB_PRIM_LOD_FRAC, CCMB_NOISE, CCMB_K4, CCMB_K5,
    CCMB_ONE, CCMB_ZERO,
};
enum AlphaInput : uint32_t {
    ACMB_COMBINED, ACMB_TEXEL0, ACMB_TEXEL1, ACMB_PRIMITIVE, ACMB_SHADE, ACMB_ENVIRONMENT, ACMB_LOD_FRACTION,
    ACMB_PRIM_LOD_FRAC, ACMB_ONE, ACMB_ZERO,
};

bool isUnitTexelStep(const DrawCall& call);
// input: 0 a, 1 b, 2 c, 3 d; cycle 1 reads the second cycle's fields.
uint32_t colorCombinerInput(uint32_t combineL, uint32_t combineH, int input, int cycle);
// Field values of inputs a, b and d.
uint32_t alphaCombinerInput(uint32_t field);
// Field value of input c.
uint32_t alphaCombinerInputC(uint32_t field);
bool combinerUsesTexel(uint32_t combineL, uint32_t combineH, uint64_t otherMode, int texel, bool oneCycle);

// Scale of a tile's shift field.
float shiftScale(uint8_t shift);

}  // namespace dravix
