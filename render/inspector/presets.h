// Named overrides the display-list state applies to the draw calls it assembles: draw-call presets
// select draw calls by key and mask and name a material preset; material presets carry shading
// attributes (each switched on by a bit of enabledAttributes) and name a light preset; scene
// presets carry the frame-wide light and tone-mapping values. Each has one JSON object form.
//
// Reading takes every key with a default; values of the wrong kind raise the JSON library's own
// exceptions, leaving the fields read before the failing key assigned.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/hlsl_math.h"
#include "render/core/scene_description.h"

namespace dravix {

using PresetJson = nlohmann::json;

class PresetBase {
public:
    virtual ~PresetBase() = default;
    virtual bool readJson(const PresetJson& json);
    // Replaces the preset's keys in the object (a null value becomes one); other keys stay.
    virtual bool writeJson(PresetJson& json) const;

    bool enabled = true;
};

struct DrawCallKey {
    uint64_t tmemHashes[8] = {};  // in tile order; 0 = no hash in that slot
    uint32_t combineL = 0;
    uint32_t combineH = 0;
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;

    bool operator==(const DrawCallKey&) const = default;
};

// Draw-attribute kinds with a matching test.
enum PresetAttribute : uint32_t {
    kPresetAttributeCombine = 7,
    kPresetAttributeTexture = 8,
    kPresetAttributeOtherMode = 9,
    kPresetAttributeGeometryMode = 11,
};

struct DrawCallMask {
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    uint64_t attribute = 0;  // bit n: attribute kind n is tested

    bool operator==(const DrawCallMask&) const = default;
};

class PresetDrawCall : public PresetBase {
public:
    bool readJson(const PresetJson& json) override;
    bool writeJson(PresetJson& json) const override;
    // Whether the preset selects a draw call with this key (enabled is not looked at).
    bool matches(const DrawCallKey& tested) const;

    DrawCallKey key;
    DrawCallMask mask;
    std::string materialPresetName;
};

// The same layout as a draw call's material record.
struct MaterialDescription {
    float rspLightDiffuseMix = 0.0f;       // bit 17
    uint32_t reserved = 0;                 // never read or written by presets
    float ignoreNormalFactor = 0.0f;       // bit 0
    float uvDetailScale = 0.0f;            // bit 1
    float reflectionFactor = 0.0f;         // bit 2
    float reflectionFresnelFactor = 0.0f;  // bit 3
    float roughnessFactor = 0.0f;          // bit 4
    float refractionFactor = 0.0f;         // bit 5
    float shadowCatcherFactor = 0.0f;      // bit 6
    hlsl::float3 specularColor;            // bit 7
    float specularExponent = 0.0f;         // bit 8
    float solidAlphaMultiplier = 0.0f;     // bit 9
    float shadowAlphaMultiplier = 0.0f;    // bit 10
    float depthOrderBias = 0.0f;           // bit 11
    float depthDecalBias = 0.0f;           // bit 18
    float shadowRayBias = 0.0f;            // bit 13
    hlsl::float3 selfLight;                // bit 14
    uint32_t lightGroupMaskBits = 0;       // bit 15
    hlsl::float4 diffuseColorMix;          // bit 16
    uint32_t enabledAttributes = 0;
};
static_assert(sizeof(MaterialDescription) == 108);

class PresetMaterial : public PresetBase {
public:
    // False, with only enabled read, when the object has no "description".
    bool readJson(const PresetJson& json) override;
    bool writeJson(PresetJson& json) const override;

    MaterialDescription description;
    std::string lightPresetName;
    float lightPrimColorTint = 0.0f;
    float lightPrimAlphaAttenuation = 0.0f;
    float lightEnvColorTint = 0.0f;
    float lightEnvAlphaAttenuation = 0.0f;
    float lightScale = 1.0f;
    bool interpolationEnabled = true;
};

// The scene's values themselves are the plain record the renderer keeps (SceneDescription).
class PresetScene : public PresetBase, public SceneDescription {
public:
    bool readJson(const PresetJson& json) override;
    bool writeJson(PresetJson& json) const override;
};

// A DrawCallKey object: "textureHashes" (any value) stands for eight all-ones hashes, else
// "tmemHashes" (first eight, zero-padded); "combine" (u64) wins over "combineL"/"combineH".
DrawCallKey readDrawCallKey(const PresetJson& json);

}  // namespace dravix
