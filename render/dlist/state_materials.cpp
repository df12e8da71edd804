/*
 * Gathers the frame's scene lights and settles each draw call's material. Lights of enabled
 * presets come first; then each call's stored material gets its defaults and the attributes of its
 * matching presets, which may attach further lights at the call's position. The result goes back
 * into the call and into extraParams, while perspective projections can also gain an estimated
 * light.
 */
#include <cstring>

#include "render/dlist/state.h"

namespace dravix {

void State::applyLightsAndMaterials(Workload& w) {
    for (const auto& [name, preset] : lightPresets) {
        if (!preset.enabled) continue;
        for (size_t i = 0; i < preset.lights.size(); ++i) {
            if (preset.isLightEnabled(i)) w.sceneLights.push_back(preset.lights[i]);
        }
    }
    const std::vector<float4x4>& world = w.drawData.worldTransforms;
    for (uint32_t pi = 0; pi < w.fbPairCount; ++pi) {
        FramebufferPair& pair = w.fbPairs[pi];
        for (uint32_t j = 0; j < pair.projectionCount; ++j) {
            Projection& projection = pair.projections[j];
            for (uint32_t k = 0; k < projection.drawCallCount; ++k) {
                DrawCall& call = projection.drawCalls[k];
                MaterialDescription m;
                // The material is kept as raw bytes, so it is edited in a typed copy and written
                // back after the last match.
                std::memcpy(&m, call.material.bytes, sizeof(m));
                setMaterialDefaults(m, call.otherModeL, lightDiffuseMixOverride, lightDiffuseMixValue);
                const DrawCallKey key = makeDrawCallKey(call, w);
                // Matches are applied in the order returned, so the last one decides
                // interpolationEnabled.
                for (uint32_t index : presetMatcher.match(key, materialPresets)) {
                    const PresetMaterial& material = presetMatcher.materials[index];
                    applyMaterialAttributes(m, material.description);
                    call.interpolationEnabled = material.interpolationEnabled ? 1 : 0;
                    // A missing light preset skips only the lights; the attributes above still
                    // hold.
                    if (material.lightPresetName.empty()) continue;
                    auto lights = lightPresets.find(material.lightPresetName);
                    if (lights == lightPresets.end()) continue;
                    // A call without a world transform of its own is placed at the origin.
                    float translation[3] = {};
                    if (call.maxModelMatrix < world.size()) {
                        const float4& row = world[call.maxModelMatrix][3];
                        translation[0] = row.x;
                        translation[1] = row.y;
                        translation[2] = row.z;
                    }
                    attachMaterialLights(material, lights->second, translation, call.rdpParams, w.sceneLights);
                }
                std::memcpy(call.material.bytes, &m, sizeof(m));
                // One entry is added per call in walk order, so skipping a call would shift those
                // after it.
                w.drawData.extraParams.push_back(call.material);
            }
            if (projection.type == Perspective && lightEstimationEnabled) {
                projection.addLight(projection.lightAccumulator.estimate(lightEstimateFactor, lightEstimateDistance));
            }
        }
    }
}

}  // namespace dravix
