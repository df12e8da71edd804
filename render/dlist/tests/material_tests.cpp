// Materials and lights at the full sync: the per-call material defaults, material presets matched
// by key, the lights they attach and the lights of enabled light presets.
#include <gtest/gtest.h>

#include <cstring>

#include "render/dlist/tests/dlist_test_kit.h"

namespace dravix {
namespace {

using namespace testkit;

// The parameters are kept as raw bytes, so the record is copied out instead of being read through
// a cast pointer. at() makes a missing entry throw instead of reading past the end.
MaterialDescription materialOf(const Workload& w, size_t i) {
    MaterialDescription m;
    std::memcpy(&m, w.drawData.extraParams.at(i).bytes, sizeof(m));
    return m;
}

// One texture rectangle per other-mode low word, then the full sync.
void runRectangles(Harness& h, std::initializer_list<uint32_t> otherModesL, uint32_t primColor = 0xFFFFFFFF) {
    std::vector<Command> list{enc::setColorImage(0, 2, 320, 0x400000), enc::setScissor(0, 0, 0, 1280, 960),
                              enc::setPrimColor(0, 0, primColor)};
    // Each rectangle gets its own other mode, and the tests expect one material per call in the
    // same order as the list.
    for (uint32_t low : otherModesL) {
        list.push_back(enc::setOtherMode(0, low));
        for (const Command& c : enc::textureRectangle(0, 0, 64, 32, 0, 0, 0, 0x400, 0x400)) list.push_back(c);
    }
    // Materials are filled in at the full sync, which also closes the workload. That is why the
    // tests read the first workload of the queue and start from a fresh harness.
    list.push_back(enc::fullSync());
    list.push_back(enc::endDisplayList());
    h.run(list);
}

TEST(Materials, DefaultsFollowTheDepthMode) {
    struct Case {
        const char* name;
        uint32_t otherModeL;
        float depthBias;
        float selfLight;
        uint32_t lightMask;
    };
    // Decal mode needs both bits of 3 << 10 and decides the bias before depth is looked at. A call
    // with neither decal nor depth bits lights itself and joins no light group, while compare or
    // update alone is enough to keep it lit by the scene.
    const Case cases[] = {
        {"decal with z compare and update", (3u << 10) | 0x30, 0.02f, 0.0f, 0xFFFFFFFFu},
        {"decal without z (decal wins)", 3u << 10, 0.02f, 0.0f, 0xFFFFFFFFu},
        {"z compare only", 0x10, 0.0f, 0.0f, 0xFFFFFFFFu},
        {"z update only", 0x20, 0.0f, 0.0f, 0xFFFFFFFFu},
        {"no z at all", 0, 0.0f, 1.0f, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        runRectangles(h, {c.otherModeL});
        const Workload& closed = h.queue.workloads[0];
        ASSERT_EQ(closed.drawData.extraParams.size(), 1u);
        const MaterialDescription m = materialOf(closed, 0);
        EXPECT_FLOAT_EQ(m.depthOrderBias, c.depthBias);
        EXPECT_FLOAT_EQ(m.depthDecalBias, c.depthBias);
        EXPECT_EQ(m.selfLight, hlsl::float3(c.selfLight));
        EXPECT_EQ(m.lightGroupMaskBits, c.lightMask);
        // The remaining defaults do not depend on the depth mode, so they are compared with the
        // same numbers in each case.
        EXPECT_FLOAT_EQ(m.rspLightDiffuseMix, 0.0f);
        EXPECT_FLOAT_EQ(m.uvDetailScale, 1.0f);
        EXPECT_FLOAT_EQ(m.reflectionFresnelFactor, 1.0f);
        EXPECT_EQ(m.specularColor, hlsl::float3(0.5f));
        EXPECT_FLOAT_EQ(m.specularExponent, 5.0f);
        EXPECT_FLOAT_EQ(m.solidAlphaMultiplier, 1.0f);
        EXPECT_FLOAT_EQ(m.shadowAlphaMultiplier, 1.0f);
        EXPECT_FLOAT_EQ(m.shadowRayBias, 1.0f);
        EXPECT_EQ(closed.fbPairs[0].projections[0].drawCalls[0].interpolationEnabled, 1);
    }
}

TEST(Materials, DiffuseMixOverrideAppliesToEveryCall) {
    Harness h;
    h.state->lightDiffuseMixOverride = true;
    h.state->lightDiffuseMixValue = 0.75f;
    // The two modes fall on different sides of the depth rule, without depth and with it, so the
    // override is shown not to depend on it.
    runRectangles(h, {0, 0x30});
    const Workload& closed = h.queue.workloads[0];
    ASSERT_EQ(closed.drawData.extraParams.size(), 2u);
    EXPECT_FLOAT_EQ(materialOf(closed, 0).rspLightDiffuseMix, 0.75f);
    EXPECT_FLOAT_EQ(materialOf(closed, 1).rspLightDiffuseMix, 0.75f);
}

// A draw-call preset selecting calls whose other-mode low word has z update set.
void addZUpdatePreset(State& s, const PresetMaterial& material) {
    PresetDrawCall preset;
    // The key is compared only where the mask has bits set. 0x30 & 0x20 equals the key and
    // matches, while 0x10 & 0x20 is 0 and does not. The attribute bit is what brings the other
    // mode into the comparison.
    preset.key.otherModeL = 0x20;
    preset.mask.otherModeL = 0x20;
    preset.mask.attribute = 1ull << kPresetAttributeOtherMode;
    // The two tables are linked by name alone, so this string must equal the key used for
    // materialPresets below.
    preset.materialPresetName = "shiny";
    s.presetMatcher.drawCallLibrary["zupdate"] = preset;
    s.materialPresets["shiny"] = material;
}

TEST(Materials, MatchedMaterialCopiesOnlyItsEnabledAttributes) {
    PresetMaterial material;
    MaterialDescription& d = material.description;
    d.specularExponent = 42.0f;      // bit 8
    d.depthDecalBias = 3.0f;         // bit 18
    d.depthOrderBias = 9.0f;         // bit 11, not enabled
    d.lightGroupMaskBits = 0x55;     // bit 15, not enabled
    d.shadowRayBias = 7.0f;          // bit 13, not enabled
    // Bit 12 belongs to no field of the description. It lets the material's interpolation flag
    // reach the draw call, which is why the flag is checked on the projection's calls and not in
    // the copied parameters.
    d.enabledAttributes = (1u << 8) | (1u << 12) | (1u << 18);
    material.interpolationEnabled = false;
    Harness h;
    addZUpdatePreset(*h.state, material);
    // The first rectangle lacks the update bit and stays unmatched, so it shows that the preset
    // does not leak into neighbouring calls of the frame.
    runRectangles(h, {0x10, 0x30});
    const Workload& closed = h.queue.workloads[0];
    ASSERT_EQ(closed.drawData.extraParams.size(), 2u);
    const MaterialDescription unmatched = materialOf(closed, 0);
    const MaterialDescription matched = materialOf(closed, 1);
    EXPECT_FLOAT_EQ(unmatched.specularExponent, 5.0f);
    EXPECT_FLOAT_EQ(matched.specularExponent, 42.0f);
    EXPECT_FLOAT_EQ(matched.depthDecalBias, 3.0f);
    EXPECT_FLOAT_EQ(matched.depthOrderBias, 0.0f);
    EXPECT_EQ(matched.lightGroupMaskBits, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(matched.shadowRayBias, 1.0f);
    const Projection& p = closed.fbPairs[0].projections[0];
    EXPECT_EQ(p.drawCalls[0].interpolationEnabled, 1);
    EXPECT_EQ(p.drawCalls[1].interpolationEnabled, 0);
}

TEST(Materials, EveryAttributeBitCopiesItsOwnField) {
    MaterialDescription from;
    // Each value is ten plus the bit that enables its field, so bit 8 goes with 18 and bit 18 with
    // 28; 22 is absent because bit 12 has no field. The values must differ from the defaults, or a
    // copied field would count as unchanged.
    from.ignoreNormalFactor = 10;
    from.uvDetailScale = 11;
    from.reflectionFactor = 12;
    from.reflectionFresnelFactor = 13;
    from.roughnessFactor = 14;
    from.refractionFactor = 15;
    from.shadowCatcherFactor = 16;
    from.specularColor = hlsl::float3(17.0f);
    from.specularExponent = 18;
    from.solidAlphaMultiplier = 19;
    from.shadowAlphaMultiplier = 20;
    from.depthOrderBias = 21;
    from.shadowRayBias = 23;
    from.selfLight = hlsl::float3(24.0f);
    from.lightGroupMaskBits = 25;
    from.diffuseColorMix = {26, 26, 26, 26};
    from.rspLightDiffuseMix = 27;
    from.depthDecalBias = 28;
    from.reserved = 99;
    MaterialDescription base;
    setMaterialDefaults(base, 0x30, false, 0.0f);
    base.enabledAttributes = 0xABCD;
    for (int bit = 0; bit <= 18; ++bit) {
        SCOPED_TRACE(bit);
        // Starting again from the defaults for each bit means a changed word can come only from
        // the bit under test.
        MaterialDescription m = base;
        from.enabledAttributes = 1u << bit;
        applyMaterialAttributes(m, from);
        // Exactly one 4-byte word changes per scalar field (three or four for vectors); bit 12
        // changes nothing, and neither the reserved nor the enabled-attribute word ever changes.
        int changed = 0;
        const uint32_t* a = reinterpret_cast<const uint32_t*>(&m);
        const uint32_t* b = reinterpret_cast<const uint32_t*>(&base);
        for (size_t i = 0; i < sizeof(m) / 4; ++i) changed += a[i] != b[i];
        // Bits 7 and 14 select the three-component colours, specular and self light, and bit 16
        // the four-component colour mix.
        const int expected = bit == 12 ? 0 : (bit == 7 || bit == 14) ? 3 : bit == 16 ? 4 : 1;
        EXPECT_EQ(changed, expected);
        EXPECT_EQ(m.reserved, 0u);
        EXPECT_EQ(m.enabledAttributes, 0xABCDu);
    }
}

TEST(Materials, AttachedLightsAreScaledMovedAndTinted) {
    PresetLights lamp;
    lamp.enabled = false;  // attachment does not depend on the preset being enabled on its own
    SceneLight light;
    light.position[0] = 1.0f;
    light.position[1] = 2.0f;
    light.position[2] = 3.0f;
    light.range = 10.0f;
    for (int i = 0; i < 3; ++i) light.color[i] = light.secondColor[i] = 1.0f;
    lamp.lights = {light, light};
    // The second light is switched off on its own, so of two identical lights just one may come
    // out.
    lamp.lightEnabled = {true, false};
    PresetMaterial material;
    material.lightPresetName = "lamp";
    material.lightScale = 2.0f;
    material.lightPrimColorTint = 1.0f;
    material.lightPrimAlphaAttenuation = 0.5f;

    const float translation[3] = {100.0f, 200.0f, 300.0f};
    RDPParams colors;
    colors.primColor = {0.5f, 0.25f, 1.0f, 0.0f};
    // The environment colour is black, so if its tint were applied without being asked for, the
    // colours checked below would turn to 0.
    colors.envColor = {0.0f, 0.0f, 0.0f, 0.0f};  // no env tint or attenuation asked
    std::vector<SceneLight> out;
    // Positions are scaled first and then moved: 1 x 2 + 100 = 102, 2 x 2 + 200 = 204 and 3 x 2 +
    // 300 = 306. Scaling after the move would give 202 for x. A tint of 1 turns the white light
    // into the primary colour, in both of its colours.
    attachMaterialLights(material, lamp, translation, colors, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0].position[0], 102.0f);
    EXPECT_FLOAT_EQ(out[0].position[1], 204.0f);
    EXPECT_FLOAT_EQ(out[0].position[2], 306.0f);
    EXPECT_FLOAT_EQ(out[0].range, 10.0f);  // 10 x scale 2 x ((0 - 1) x 0.5 + 1)
    for (const float* c : {out[0].color, out[0].secondColor}) {
        EXPECT_FLOAT_EQ(c[0], 0.5f);
        EXPECT_FLOAT_EQ(c[1], 0.25f);
        EXPECT_FLOAT_EQ(c[2], 1.0f);
    }

    // Through the full sync: the matched call carries the lamp (no world transform: the origin),
    // and an enabled light preset adds its enabled lights once for the frame.
    Harness h;
    // With the attenuation off, the range is just 10 x 2 = 20, whatever the primary alpha.
    material.lightPrimAlphaAttenuation = 0.0f;
    addZUpdatePreset(*h.state, material);
    h.state->lightPresets["lamp"] = lamp;
    PresetLights sun;
    SceneLight sunLight;
    sunLight.range = 5000.0f;
    // The list of per-light switches is left as constructed here, and the light is still expected
    // in the frame.
    sun.lights = {sunLight};
    h.state->lightPresets["sun"] = sun;
    // The colour 0x80FF40FF has red 0x80 = 128, green 255 and blue 0x40 = 64, which the tint turns
    // into 128/255, 1 and 64/255.
    runRectangles(h, {0x10, 0x30}, 0x80FF40FF);
    const Workload& closed = h.queue.workloads[0];
    // One light comes from the enabled preset and one from the matched call. Preset lights come
    // first, so the order of the two checks below matters.
    ASSERT_EQ(closed.sceneLights.size(), 2u);
    EXPECT_FLOAT_EQ(closed.sceneLights[0].range, 5000.0f);
    const SceneLight& attached = closed.sceneLights[1];
    EXPECT_FLOAT_EQ(attached.position[0], 2.0f);
    EXPECT_FLOAT_EQ(attached.position[2], 6.0f);
    EXPECT_FLOAT_EQ(attached.range, 20.0f);
    EXPECT_NEAR(attached.color[0], 128.0f / 255.0f, 1e-3f);
    EXPECT_NEAR(attached.color[1], 1.0f, 1e-3f);
    EXPECT_NEAR(attached.secondColor[2], 64.0f / 255.0f, 1e-3f);
}

TEST(Materials, PerspectiveCallsPlaceLightsAtTheirWorldTranslationAndEstimateLights) {
    Harness h;
    constexpr uint32_t kProjection = 0x180000, kModel = 0x180040, kViewport = 0x180100, kVertices = 0x181000;
    // The -1 at index 11 makes w equal to minus z, and this dependence on depth is what sets the
    // matrix apart from the orthographic ones elsewhere.
    constexpr float kPerspective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, -1, 0, 0, -2, 0};
    // The translation sits in the last row: (1, 2, -5). The vertices have z = 0, so they land at z
    // = -5 with w = 5, in front of the camera.
    constexpr float kTranslated[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, -5, 1};
    h.image.putMatrix(kProjection, kPerspective);
    h.image.putMatrix(kModel, kTranslated);
    h.image.putViewport(kViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
    h.image.putVertex(kVertices + 0, 0, 0, 0, 0, 0, 255, 0, 0, 255);
    h.image.putVertex(kVertices + 16, 0, -1, 0, 32, 0, 0, 255, 0, 255);
    h.image.putVertex(kVertices + 32, 1, 0, 0, 0, 32, 0, 0, 255, 255);
    PresetMaterial material;
    material.lightPresetName = "lamp";
    material.lightScale = 3.0f;
    PresetLights lamp;
    SceneLight light;
    light.position[0] = 1.0f;
    light.range = 1.0f;
    lamp.enabled = false;
    lamp.lights = {light};
    addZUpdatePreset(*h.state, material);
    h.state->lightPresets["lamp"] = lamp;
    h.state->lightEstimationEnabled = true;
    // Matrices and viewport come before the vertex load, which uses them to place the vertices.
    // Other mode 0x30 has the update bit, so the triangle matches the preset and carries the lamp.
    h.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setDepthImage(0x500000), enc::setOtherMode(0, 0x30),
           enc::matrix(kProjection, 0x03), enc::matrix(kModel, 0x02), enc::moveMem(0x80, kViewport),
           enc::vertex(kVertices, 3, 0), enc::triangle1(0, 1, 2), enc::fullSync(), enc::endDisplayList()});
    const Workload& closed = h.queue.workloads[0];
    ASSERT_EQ(closed.fbPairs[0].projectionCount, 1u);
    const Projection& p = closed.fbPairs[0].projections[0];
    ASSERT_EQ(p.type, Perspective);
    EXPECT_EQ(p.lightCount, 1u);
    ASSERT_EQ(closed.drawData.extraParams.size(), 1u);
    ASSERT_EQ(closed.sceneLights.size(), 1u);
    // The light's x is scaled and then moved by the call's world translation: 1 x 3 + 1 = 4. Its y
    // and z are 0, so the translation's 2 and -5 remain, and the range is 1 x 3 = 3.
    EXPECT_FLOAT_EQ(closed.sceneLights[0].position[0], 4.0f);
    EXPECT_FLOAT_EQ(closed.sceneLights[0].position[1], 2.0f);
    EXPECT_FLOAT_EQ(closed.sceneLights[0].position[2], -5.0f);
    EXPECT_FLOAT_EQ(closed.sceneLights[0].range, 3.0f);
}

}  // namespace
}  // namespace dravix
