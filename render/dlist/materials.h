// Per-draw-call materials at the frame's end: the defaults every call starts from, the attributes a
// matched material preset overrides, and the lights a material carries into the scene.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "render/dlist/records/draw_call.h"
#include "render/dlist/records/projection.h"
#include "render/inspector/presets.h"

namespace dravix {

// A named set of scene lights, each switched on or off on its own.
struct PresetLights {
    bool enabled = true;
    std::vector<SceneLight> lights;
    std::vector<bool> lightEnabled;  // parallel to lights; a missing entry counts as enabled

    bool isLightEnabled(size_t i) const { return i >= lightEnabled.size() || lightEnabled[i]; }
};

using LightPresetLibrary = std::map<std::string, PresetLights>;

// Writes every material field but the enabled-attribute word. `diffuseMixOverride` is the value
// used when `overrideDiffuseMix` is set.
void setMaterialDefaults(MaterialDescription& m, uint32_t otherModeL, bool overrideDiffuseMix,
                         float diffuseMixOverride);

// Copies the fields whose bit is set in `from.enabledAttributes` (bit 12 copies nothing).
void applyMaterialAttributes(MaterialDescription& m, const MaterialDescription& from);

// Appends the enabled lights of `preset` as the material attaches them to a call: scaled by
// lightScale, moved by `translation`, tinted and attenuated by the call's colours.
void attachMaterialLights(const PresetMaterial& material, const PresetLights& preset, const float translation[3],
                          const RDPParams& colors, std::vector<SceneLight>& out);

}  // namespace dravix
