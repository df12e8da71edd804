/*
 * Builds a draw call's material in layers and turns a preset's lights into scene lights. The
 * defaults come first, because they overwrite the fields that a preset may have set; the preset's
 * enabled attributes are then laid over them. Lights take a separate path: each is copied, placed
 * and coloured before it joins the output list. The functions keep no state between calls.
 */
#include "render/dlist/materials.h"

namespace dravix {

void setMaterialDefaults(MaterialDescription& m, uint32_t otherModeL, bool overrideDiffuseMix,
                         float diffuseMixOverride) {
    m.rspLightDiffuseMix = overrideDiffuseMix ? diffuseMixOverride : 0.0f;
    m.reserved = 0;
    m.ignoreNormalFactor = 0.0f;
    m.uvDetailScale = 1.0f;
    m.reflectionFactor = 0.0f;
    m.reflectionFresnelFactor = 1.0f;
    m.roughnessFactor = 0.0f;
    m.refractionFactor = 0.0f;
    m.shadowCatcherFactor = 0.0f;
    m.specularColor = {0.5f, 0.5f, 0.5f};
    m.specularExponent = 5.0f;
    m.solidAlphaMultiplier = 1.0f;
    m.shadowAlphaMultiplier = 1.0f;
    m.depthOrderBias = 0.0f;
    m.depthDecalBias = 0.0f;
    m.shadowRayBias = 1.0f;
    m.selfLight = {0.0f, 0.0f, 0.0f};
    m.lightGroupMaskBits = 0xFFFFFFFFu;
    m.diffuseColorMix = {0.0f, 0.0f, 0.0f, 0.0f};
    const uint32_t zMode = (otherModeL >> 10) & 3;
    const bool zCompare = (otherModeL >> 4) & 1, zUpdate = (otherModeL >> 5) & 1;
    // Depth mode 3, a decal, gets a small bias and is tested first, so it wins even without depth
    // bits: 0xC00 >> 10 is 3. Otherwise a call that neither tests nor writes depth lights itself
    // fully and belongs to no light group.
    if (zMode == 3) {
        m.depthOrderBias = 0.02f;
        m.depthDecalBias = 0.02f;
    } else if (!zCompare && !zUpdate) {
        m.selfLight = {1.0f, 1.0f, 1.0f};
        m.lightGroupMaskBits = 0;
    }
}

// Fields with a clear bit keep what m held, so m must be filled beforehand. The attribute word
// itself is not copied. Bit numbers are fixed by the preset's word: the decal bias has bit 18, not
// 12.
void applyMaterialAttributes(MaterialDescription& m, const MaterialDescription& from) {
    const uint32_t bits = from.enabledAttributes;
    const auto on = [bits](int bit) { return ((bits >> bit) & 1u) != 0; };
    if (on(0)) m.ignoreNormalFactor = from.ignoreNormalFactor;
    if (on(1)) m.uvDetailScale = from.uvDetailScale;
    if (on(2)) m.reflectionFactor = from.reflectionFactor;
    if (on(3)) m.reflectionFresnelFactor = from.reflectionFresnelFactor;
    if (on(4)) m.roughnessFactor = from.roughnessFactor;
    if (on(5)) m.refractionFactor = from.refractionFactor;
    if (on(6)) m.shadowCatcherFactor = from.shadowCatcherFactor;
    if (on(7)) m.specularColor = from.specularColor;
    if (on(8)) m.specularExponent = from.specularExponent;
    if (on(9)) m.solidAlphaMultiplier = from.solidAlphaMultiplier;
    if (on(10)) m.shadowAlphaMultiplier = from.shadowAlphaMultiplier;
    if (on(11)) m.depthOrderBias = from.depthOrderBias;
    if (on(13)) m.shadowRayBias = from.shadowRayBias;
    if (on(14)) m.selfLight = from.selfLight;
    if (on(15)) m.lightGroupMaskBits = from.lightGroupMaskBits;
    if (on(16)) m.diffuseColorMix = from.diffuseColorMix;
    if (on(17)) m.rspLightDiffuseMix = from.rspLightDiffuseMix;
    if (on(18)) m.depthDecalBias = from.depthDecalBias;
}

namespace {

void tint(SceneLight& light, const float4& color, float amount) {
    if (amount <= 0.0f) return;
    const float c[3] = {color.x, color.y, color.z};
    for (int i = 0; i < 3; ++i) {
        // Blends from 1 towards the colour: a channel of 0.5 with amount 0.5 scales the light by
        // 0.75.
        const float f = (c[i] - 1.0f) * amount + 1.0f;
        light.color[i] *= f;
        light.secondColor[i] *= f;
    }
}

void attenuate(SceneLight& light, float alpha, float amount) {
    // Alpha shortens the reach and leaves the colour alone: alpha 0.5 with amount 1 halves the
    // range.
    if (amount > 0.0f) light.range *= (alpha - 1.0f) * amount + 1.0f;
}

}  // namespace

void attachMaterialLights(const PresetMaterial& material, const PresetLights& preset, const float translation[3],
                          const RDPParams& colors, std::vector<SceneLight>& out) {
    for (size_t i = 0; i < preset.lights.size(); ++i) {
        if (!preset.isLightEnabled(i)) continue;
        // A copy, so the preset can be attached again with other colours.
        SceneLight light = preset.lights[i];
        // Scaled before it is moved, so lightScale does not affect the translation.
        for (int a = 0; a < 3; ++a) light.position[a] = light.position[a] * material.lightScale + translation[a];
        light.range *= material.lightScale;
        tint(light, colors.primColor, material.lightPrimColorTint);
        attenuate(light, colors.primColor.w, material.lightPrimAlphaAttenuation);
        tint(light, colors.envColor, material.lightEnvColorTint);
        attenuate(light, colors.envColor.w, material.lightEnvAlphaAttenuation);
        out.push_back(light);
    }
}

}  // namespace dravix
