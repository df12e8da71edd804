/*
 * Converts presets to and from JSON. Each type first lets PresetBase handle the enabled flag and
 * then does its own fields; the small readers supply a fallback for a missing key, while a value
 * of the wrong kind raises the JSON library's exception instead of returning false. Draw-call
 * presets are read in two layouts, one with "filter" and one with "key" and "mask", and written in
 * the second only. The key built here is what PresetDrawCall::matches later compares.
 */
#include "render/inspector/presets.h"

#include <vector>

#include "render/core/json_integer.h"

namespace dravix {
namespace {

float readFloat(const PresetJson& json, const char* name, float fallback) { return json.value(name, fallback); }

// Integer keys take only whole numbers their type holds; anything else raises the library's type
// error like a value of the wrong kind.
uint32_t readU32(const PresetJson& json, const char* name) { return jsonIntegerOr<uint32_t>(json, name, 0); }

uint64_t readU64(const PresetJson& json, const char* name) { return jsonIntegerOr<uint64_t>(json, name, 0); }

// Elements 0-2 of an array; a shorter array raises out_of_range, extra elements are ignored.
hlsl::float3 readFloat3(const PresetJson& json, const char* name, hlsl::float3 fallback) {
    // Only an absent key gives the fallback; a null under the name raises at at(0).
    if (!json.contains(name)) return fallback;
    const PresetJson& array = json.at(name);
    return {array.at(0).get<float>(), array.at(1).get<float>(), array.at(2).get<float>()};
}

hlsl::float4 readFloat4(const PresetJson& json, const char* name, hlsl::float4 fallback) {
    if (!json.contains(name)) return fallback;
    const PresetJson& array = json.at(name);
    return {array.at(0).get<float>(), array.at(1).get<float>(), array.at(2).get<float>(), array.at(3).get<float>()};
}

// Floats are written as the f32 value widened to double.
PresetJson number(float value) { return PresetJson(double(value)); }
PresetJson array3(const hlsl::float3& v) { return PresetJson::array({double(v.x), double(v.y), double(v.z)}); }
PresetJson array4(const hlsl::float4& v) {
    return PresetJson::array({double(v.x), double(v.y), double(v.z), double(v.w)});
}

}  // namespace

// A preset without the key counts as disabled, and PresetMatcher passes over it. Derived readers
// call this first, so enabled is already replaced if they fail later.
bool PresetBase::readJson(const PresetJson& json) {
    enabled = json.value("enabled", false);
    return true;
}

bool PresetBase::writeJson(PresetJson& json) const {
    json["enabled"] = enabled;  // a null value becomes an object; other kinds raise type_error here
    return true;
}

// Accepts two spellings for the textures and two for the combiner; each is decided separately, so
// one object may mix them.
DrawCallKey readDrawCallKey(const PresetJson& json) {
    DrawCallKey key;
    if (json.contains("textureHashes")) {
        // The listed values are not read. All ones is non-zero, so the texture test does compare
        // these slots, and it fails for a key with any other hash or with none.
        for (uint64_t& hash : key.tmemHashes) hash = ~0ull;
    } else {
        const PresetJson hashes = json.value("tmemHashes", PresetJson::array());
        // size() works on other kinds too and is 0 for null, so without this check a null would
        // pass as an empty list.
        if (!hashes.is_array()) throw PresetJson::type_error::create(302, "tmemHashes must be an array", &hashes);
        for (size_t i = 0; i < hashes.size(); i++) {
            // Entries past the eighth are still converted, so a malformed ninth raises, but they
            // are not kept.
            const uint64_t hash = jsonInteger<uint64_t>(hashes[i]);
            if (i < 8) key.tmemHashes[i] = hash;
        }
    }
    if (json.contains("combine")) {
        const uint64_t combine = readU64(json, "combine");
        // The low half goes to combineL: 0x1122334455667788 gives combineL 0x55667788 and combineH
        // 0x11223344.
        key.combineL = uint32_t(combine);
        key.combineH = uint32_t(combine >> 32);
    } else {
        key.combineL = readU32(json, "combineL");
        key.combineH = readU32(json, "combineH");
    }
    key.otherModeL = readU32(json, "otherModeL");
    key.otherModeH = readU32(json, "otherModeH");
    key.geometryMode = readU32(json, "geometryMode");
    return key;
}

bool PresetDrawCall::readJson(const PresetJson& json) {
    if (!PresetBase::readJson(json)) return false;
    // "filter" wins: when it is present, "key" and "mask" are not looked at.
    if (json.contains("filter")) {
        const PresetJson& filter = json.at("filter");
        key = readDrawCallKey(filter);
        mask.otherModeL = 0xFFFFFFFFu;
        mask.otherModeH = 0xFFFFFFFFu;
        mask.geometryMode = 0xFFFFFFFFu;
        // Sign extension carries a negative value into the upper half: -1 sets all 64 bits and so
        // turns every test on, while 5 sets bits 0 and 2.
        mask.attribute = uint64_t(int64_t(jsonIntegerOr<int32_t>(filter, "enabledAttributes", 0)));
    } else {
        key = json.contains("key") ? readDrawCallKey(json.at("key")) : DrawCallKey();
        // Starts from defaults so that nothing survives from an earlier read into the same object.
        // Inside a given mask, a missing word falls back to 0, which compares no bits.
        mask = DrawCallMask();
        if (json.contains("mask")) {
            const PresetJson& masks = json.at("mask");
            mask.otherModeL = readU32(masks, "otherModeL");
            mask.otherModeH = readU32(masks, "otherModeH");
            mask.geometryMode = readU32(masks, "geometryMode");
            mask.attribute = readU64(masks, "attribute");
        }
    }
    materialPresetName = json.value("materialPresetName", std::string());
    return true;
}

bool PresetDrawCall::writeJson(PresetJson& json) const {
    if (!PresetBase::writeJson(json)) return false;
    PresetJson keyJson = PresetJson::object();
    keyJson["tmemHashes"] = PresetJson::array();
    // All eight slots are written, zeros included, so each hash returns to its own slot.
    for (uint64_t hash : key.tmemHashes) keyJson["tmemHashes"].push_back(hash);
    keyJson["combineL"] = key.combineL;
    keyJson["combineH"] = key.combineH;
    keyJson["otherModeL"] = key.otherModeL;
    keyJson["otherModeH"] = key.otherModeH;
    keyJson["geometryMode"] = key.geometryMode;
    json["key"] = std::move(keyJson);
    PresetJson maskJson = PresetJson::object();
    maskJson["otherModeL"] = mask.otherModeL;
    maskJson["otherModeH"] = mask.otherModeH;
    maskJson["geometryMode"] = mask.geometryMode;
    maskJson["attribute"] = mask.attribute;
    json["mask"] = std::move(maskJson);
    json["materialPresetName"] = materialPresetName;
    return true;
}

bool PresetMaterial::readJson(const PresetJson& json) {
    if (!PresetBase::readJson(json)) return false;
    // The description is required. Without it the read fails with the other material fields
    // unchanged; only enabled has been replaced.
    if (!json.contains("description")) return false;
    const PresetJson& d = json.at("description");
    // Filled on the side and copied over once complete, so an exception from a bad value leaves
    // the old description whole.
    MaterialDescription read{};
    read.ignoreNormalFactor = readFloat(d, "ignoreNormalFactor", 0.0f);
    read.uvDetailScale = readFloat(d, "uvDetailScale", 0.0f);
    read.reflectionFactor = readFloat(d, "reflectionFactor", 0.0f);
    read.reflectionFresnelFactor = readFloat(d, "reflectionFresnelFactor", 0.0f);
    read.roughnessFactor = readFloat(d, "roughnessFactor", 0.0f);
    read.refractionFactor = readFloat(d, "refractionFactor", 0.0f);
    read.shadowCatcherFactor = readFloat(d, "shadowCatcherFactor", 0.0f);
    // This and the next three fall back to one rather than zero, so leaving out a multiplier does
    // not amount to multiplying by zero.
    read.specularColor = readFloat3(d, "specularColor", {1.0f, 1.0f, 1.0f});
    read.specularExponent = readFloat(d, "specularExponent", 1.0f);
    read.solidAlphaMultiplier = readFloat(d, "solidAlphaMultiplier", 1.0f);
    read.shadowAlphaMultiplier = readFloat(d, "shadowAlphaMultiplier", 1.0f);
    read.depthOrderBias = readFloat(d, "depthOrderBias", 0.0f);
    read.depthDecalBias = readFloat(d, "depthDecalBias", 0.0f);
    read.shadowRayBias = readFloat(d, "shadowRayBias", 0.0f);
    read.selfLight = readFloat3(d, "selfLight", {0.0f, 0.0f, 0.0f});
    read.lightGroupMaskBits = readU32(d, "lightGroupMaskBits");
    read.diffuseColorMix = readFloat4(d, "diffuseColorMix", {0.0f, 0.0f, 0.0f, 0.0f});
    read.rspLightDiffuseMix = readFloat(d, "rspLightDiffuseMix", 0.0f);
    read.enabledAttributes = readU32(d, "enabledAttributes");
    description = read;
    // The light settings sit beside "description", not inside it. They go straight into the
    // members, so an exception here leaves the new description with some old light values.
    lightPresetName = json.value("lightPresetName", std::string());
    lightPrimColorTint = readFloat(json, "lightPrimColorTint", 0.0f);
    lightPrimAlphaAttenuation = readFloat(json, "lightPrimAlphaAttenuation", 0.0f);
    lightEnvColorTint = readFloat(json, "lightEnvColorTint", 0.0f);
    lightEnvAlphaAttenuation = readFloat(json, "lightEnvAlphaAttenuation", 0.0f);
    lightScale = readFloat(json, "lightScale", 1.0f);
    interpolationEnabled = json.value("interpolationEnabled", true);
    return true;
}

// Writes each field readJson takes, under the same names; a field added to one must be added to
// the other, or it is lost between saving and loading.
bool PresetMaterial::writeJson(PresetJson& json) const {
    if (!PresetBase::writeJson(json)) return false;
    const MaterialDescription& d = description;
    PresetJson out = PresetJson::object();
    out["rspLightDiffuseMix"] = number(d.rspLightDiffuseMix);
    out["ignoreNormalFactor"] = number(d.ignoreNormalFactor);
    out["uvDetailScale"] = number(d.uvDetailScale);
    out["reflectionFactor"] = number(d.reflectionFactor);
    out["reflectionFresnelFactor"] = number(d.reflectionFresnelFactor);
    out["roughnessFactor"] = number(d.roughnessFactor);
    out["refractionFactor"] = number(d.refractionFactor);
    out["shadowCatcherFactor"] = number(d.shadowCatcherFactor);
    out["specularColor"] = array3(d.specularColor);
    out["specularExponent"] = number(d.specularExponent);
    out["solidAlphaMultiplier"] = number(d.solidAlphaMultiplier);
    out["shadowAlphaMultiplier"] = number(d.shadowAlphaMultiplier);
    out["depthOrderBias"] = number(d.depthOrderBias);
    out["depthDecalBias"] = number(d.depthDecalBias);
    out["shadowRayBias"] = number(d.shadowRayBias);
    out["selfLight"] = array3(d.selfLight);
    // Bit sets stay integers: as a float, 16777217 would become 16777216 and lose its lowest bit.
    out["lightGroupMaskBits"] = d.lightGroupMaskBits;
    out["diffuseColorMix"] = array4(d.diffuseColorMix);
    out["enabledAttributes"] = d.enabledAttributes;
    json["description"] = std::move(out);
    json["lightPresetName"] = lightPresetName;
    json["lightPrimColorTint"] = number(lightPrimColorTint);
    json["lightPrimAlphaAttenuation"] = number(lightPrimAlphaAttenuation);
    json["lightEnvColorTint"] = number(lightEnvColorTint);
    json["lightEnvAlphaAttenuation"] = number(lightEnvAlphaAttenuation);
    json["lightScale"] = number(lightScale);
    json["interpolationEnabled"] = interpolationEnabled;
    return true;
}

// Fields go straight into the members, so an exception midway leaves the earlier ones changed. Old
// member values are not used as fallbacks: a missing key sets the constant given here.
bool PresetScene::readJson(const PresetJson& json) {
    if (!PresetBase::readJson(json)) return false;
    const hlsl::float3 black{0.0f, 0.0f, 0.0f};
    estimateAmbientLight = json.value("estimateAmbientLight", true);
    ambientLightIntensity = readFloat(json, "ambientLightIntensity", 0.03f);
    ambientBaseColor = readFloat3(json, "ambientBaseColor", black);
    ambientNoGIColor = readFloat3(json, "ambientNoGIColor", black);
    eyeLightDiffuseColor = readFloat3(json, "eyeLightDiffuseColor", black);
    eyeLightSpecularColor = readFloat3(json, "eyeLightSpecularColor", black);
    giDiffuseStrength = readFloat(json, "giDiffuseStrength", 0.0f);
    giBackgroundStrength = readFloat(json, "giBackgroundStrength", 0.0f);
    tonemapExposure = readFloat(json, "tonemapExposure", 0.0f);
    tonemapWhite = readFloat(json, "tonemapWhite", 0.0f);
    tonemapBlack = readFloat(json, "tonemapBlack", 0.0f);
    minLuminance = readFloat(json, "minLuminance", 0.0f);
    luminanceRange = readFloat(json, "luminanceRange", 0.0f);
    lumaUpdateTime = readFloat(json, "lumaUpdateTime", 0.0f);
    return true;
}

// The scene's fields go at the top level, next to "enabled", where readJson looks for them; there
// is no nested object as in a material.
bool PresetScene::writeJson(PresetJson& json) const {
    if (!PresetBase::writeJson(json)) return false;
    json["estimateAmbientLight"] = estimateAmbientLight;
    json["ambientLightIntensity"] = number(ambientLightIntensity);
    json["ambientBaseColor"] = array3(ambientBaseColor);
    json["ambientNoGIColor"] = array3(ambientNoGIColor);
    json["eyeLightDiffuseColor"] = array3(eyeLightDiffuseColor);
    json["eyeLightSpecularColor"] = array3(eyeLightSpecularColor);
    json["giDiffuseStrength"] = number(giDiffuseStrength);
    json["giBackgroundStrength"] = number(giBackgroundStrength);
    json["tonemapExposure"] = number(tonemapExposure);
    json["tonemapWhite"] = number(tonemapWhite);
    json["tonemapBlack"] = number(tonemapBlack);
    json["minLuminance"] = number(minLuminance);
    json["luminanceRange"] = number(luminanceRange);
    json["lumaUpdateTime"] = number(lumaUpdateTime);
    return true;
}

}  // namespace dravix
