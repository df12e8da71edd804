// The frame-wide light and tone-mapping values of a scene, as the scene presets fill them and the
// transform matcher keeps them for a workload. Defaults are those of a scene without a preset.
#pragma once

#include "platform/hlsl_math.h"

namespace dravix {

struct SceneDescription {
    bool estimateAmbientLight = true;
    float ambientLightIntensity = 0.03f;
    hlsl::float3 ambientBaseColor{0.03f, 0.03f, 0.03f};
    hlsl::float3 ambientNoGIColor{0.03f, 0.03f, 0.03f};
    hlsl::float3 eyeLightDiffuseColor{0.008f, 0.008f, 0.008f};
    hlsl::float3 eyeLightSpecularColor{0.004f, 0.004f, 0.004f};
    float giDiffuseStrength = 1.5f;
    float giBackgroundStrength = 0.5f;
    float tonemapExposure = 0.35f;
    float tonemapWhite = 1.05f;
    float tonemapBlack = 0.0f;
    float minLuminance = 0.3f;
    float luminanceRange = 0.0f;
    float lumaUpdateTime = 1.1f;
};

}  // namespace dravix
