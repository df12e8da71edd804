// Presets' JSON forms: read defaults (not the constructor values), the accepted key shapes, the
// library's exceptions with earlier fields kept, the written numbers and a round trip per class.
#include <gtest/gtest.h>

#include <cstring>

#include "render/inspector/presets.h"

namespace dravix {
namespace {

using nlohmann::json;

TEST(Presets, AnEmptyObjectGivesTheReadDefaults) {
    PresetScene scene;
    ASSERT_TRUE(scene.readJson(json::object()));
    EXPECT_FALSE(scene.enabled);
    EXPECT_TRUE(scene.estimateAmbientLight);
    EXPECT_EQ(scene.ambientLightIntensity, 0.03f);
    for (const hlsl::float3& colour :
         {scene.ambientBaseColor, scene.ambientNoGIColor, scene.eyeLightDiffuseColor, scene.eyeLightSpecularColor}) {
        EXPECT_EQ(colour.x, 0.0f);
        EXPECT_EQ(colour.y, 0.0f);
        EXPECT_EQ(colour.z, 0.0f);
    }
    // A newly built scene holds other numbers here, 1.5 for giDiffuseStrength and 1.1 for
    // lumaUpdateTime among them, as the round trip below shows. The zeros therefore prove that
    // readJson assigns a default for a missing key instead of skipping the field.
    for (float value : {scene.giDiffuseStrength, scene.giBackgroundStrength, scene.tonemapExposure, scene.tonemapWhite,
                        scene.tonemapBlack, scene.minLuminance, scene.luminanceRange, scene.lumaUpdateTime}) {
        EXPECT_EQ(value, 0.0f);
    }

    PresetDrawCall call;
    call.key.combineL = 5;
    call.mask.attribute = 1;
    call.materialPresetName = "old";
    ASSERT_TRUE(call.readJson(json::object()));
    EXPECT_FALSE(call.enabled);
    EXPECT_EQ(call.key, DrawCallKey());
    EXPECT_EQ(call.mask, DrawCallMask());
    EXPECT_EQ(call.materialPresetName, "");

    PresetMaterial material;
    // A material is read in full only when it has a description, so an empty one is supplied. Its
    // missing members then take defaults of their own: 1 for the specular colour, exponent and
    // alpha multipliers, 0 for the others checked here.
    ASSERT_TRUE(material.readJson(json{{"description", json::object()}}));
    const MaterialDescription& d = material.description;
    EXPECT_EQ(d.specularColor.x, 1.0f);
    EXPECT_EQ(d.specularColor.z, 1.0f);
    EXPECT_EQ(d.specularExponent, 1.0f);
    EXPECT_EQ(d.solidAlphaMultiplier, 1.0f);
    EXPECT_EQ(d.shadowAlphaMultiplier, 1.0f);
    EXPECT_EQ(d.roughnessFactor, 0.0f);
    EXPECT_EQ(d.diffuseColorMix.w, 0.0f);
    EXPECT_EQ(d.enabledAttributes, 0u);
    EXPECT_EQ(material.lightScale, 1.0f);
    EXPECT_TRUE(material.interpolationEnabled);
}

// enabled is read before the description is required. Without that key readJson returns false, so
// enabled has already fallen to its default while lightPresetName keeps its old text, although the
// JSON offers a new one.
TEST(Presets, AMaterialWithoutDescriptionReadsOnlyEnabled) {
    PresetMaterial material;
    material.enabled = true;
    material.lightPresetName = "kept";
    EXPECT_FALSE(material.readJson(json{{"lightPresetName", "new"}}));
    EXPECT_FALSE(material.enabled);
    EXPECT_EQ(material.lightPresetName, "kept");
}

TEST(Presets, DrawCallKeyAndFilterForms) {
    PresetDrawCall call;
    ASSERT_TRUE(call.readJson(json{{"filter", json::object()}}));
    EXPECT_EQ(call.mask.otherModeL, 0xFFFFFFFFu);
    EXPECT_EQ(call.mask.otherModeH, 0xFFFFFFFFu);
    EXPECT_EQ(call.mask.geometryMode, 0xFFFFFFFFu);
    EXPECT_EQ(call.mask.attribute, 0u);

    // The filter's attributes are signed 32-bit numbers widened to 64 bits: -1 carries its sign
    // upwards and becomes 64 one bits, while 2147483648, one past the signed maximum, is refused
    // in a later test.
    ASSERT_TRUE(call.readJson(json{{"filter", {{"enabledAttributes", -1}}}}));
    EXPECT_EQ(call.mask.attribute, ~0ull);
    json written;
    ASSERT_TRUE(call.writeJson(written));
    // The text is searched because it shows the sign: 64 one bits must come out as 2^64 - 1 and
    // not as -1. Writing uses the mask key even after a filter was read.
    EXPECT_NE(written.dump().find("\"attribute\":18446744073709551615"), std::string::npos) << written.dump();
    EXPECT_FALSE(written.contains("filter"));
    PresetDrawCall back;
    ASSERT_TRUE(back.readJson(json::parse(written.dump())));
    EXPECT_EQ(back.mask.attribute, ~0ull);

    // When textureHashes is present, tmemHashes is passed over and the eight slots fill with ones.
    // A longer hash list is cut at eight and a shorter one padded with zeros. combine beats its
    // two halves: 81604378634 is 19 * 2^32 + 10, so combineL becomes 10 and combineH 19, and the
    // given 7 and 8 are ignored.
    struct Case {
        const char* keyJson;
        DrawCallKey expected;
    } cases[] = {
        {R"({"textureHashes": 0, "tmemHashes": [1, 2]})",
         {{~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull}, 0, 0, 0, 0, 0}},
        {R"({"tmemHashes": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]})", {{1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, 0, 0, 0}},
        {R"({"tmemHashes": [1, 2, 3]})", {{1, 2, 3, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0}},
        {R"({"combine": 81604378634, "combineL": 7, "combineH": 8})", {{}, 10, 19, 0, 0, 0}},
        {R"({"combineL": 7, "combineH": 8, "otherModeL": 9, "otherModeH": 10, "geometryMode": 11})",
         {{}, 7, 8, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        // The same call is read into again, so hashes and words left by the case before must be
        // reset, and without mask or filter the mask must return to its default.
        ASSERT_TRUE(call.readJson(json{{"key", json::parse(c.keyJson)}}));
        EXPECT_EQ(call.key, c.expected) << c.keyJson;
        EXPECT_EQ(call.mask, DrawCallMask()) << c.keyJson;
    }
}

TEST(Presets, ValuesOfTheWrongKindRaiseTheLibrarysErrorsAfterTheEarlierFields) {
    PresetMaterial material;
    // Two numbers fail at the missing third component with out_of_range, while the fourth number
    // in the next read is ignored.
    EXPECT_THROW(material.readJson(json{{"description", {{"specularColor", {1, 2}}}}}), json::out_of_range);
    ASSERT_TRUE(material.readJson(json{{"description", {{"specularColor", {1, 2, 3, 4}}}}}));
    EXPECT_EQ(material.description.specularColor.x, 1.0f);
    EXPECT_EQ(material.description.specularColor.z, 3.0f);

    PresetScene scene;
    scene.tonemapExposure = 9.0f;
    EXPECT_THROW(scene.readJson(json{{"enabled", true}, {"estimateAmbientLight", 1}}), json::type_error);
    EXPECT_TRUE(scene.enabled);             // read before the failing key
    EXPECT_EQ(scene.tonemapExposure, 9.0f);  // after it: untouched

    // Writing sets keys on the value it is given, which the library refuses for an array. The
    // throw comes before any change, so the array still holds its single 1.
    json notAnObject = json::array({1});
    EXPECT_THROW(scene.writeJson(notAnObject), json::type_error);
    EXPECT_EQ(notAnObject, json::array({1}));
    EXPECT_THROW(PresetDrawCall().readJson(json::array()), json::type_error);
}

// Integer keys take whole numbers their type holds (a float spelling of one included); any other
// number raises the library's type error instead of converting out of range.
TEST(Presets, IntegerKeysRefuseNumbersTheirTypeCannotHold) {
    PresetDrawCall call;
    // 4294967295 and 18446744073709551615 are the largest 32-bit and 64-bit values. 1e19 parses as
    // a double, lies above the signed 64-bit range but below 2^64, and a double holds it exactly,
    // so no digit is lost.
    ASSERT_TRUE(call.readJson(json::parse(R"({"key": {"otherModeL": 4294967295, "combineH": 1e3,
        "tmemHashes": [18446744073709551615]}, "mask": {"attribute": 1e19}})")));
    EXPECT_EQ(call.key.otherModeL, 0xFFFFFFFFu);
    EXPECT_EQ(call.key.combineH, 1000u);
    EXPECT_EQ(call.key.tmemHashes[0], ~0ull);
    EXPECT_EQ(call.mask.attribute, 10000000000000000000ull);

    // 4294967296 is one past the 32-bit maximum. 1.8446744073709552e19 is exactly 2^64, and the
    // largest 64-bit integer rounds to that same double, so a plain comparison against the
    // converted maximum would let it through. The tmemHashes value 7 fails because it is not a
    // list.
    const char* refused[] = {
        R"({"key": {"otherModeL": 5e9}})",
        R"({"key": {"otherModeL": 4294967296}})",
        R"({"key": {"geometryMode": -1}})",
        R"({"key": {"combineL": 0.5}})",
        R"({"key": {"combine": -1}})",
        R"({"key": {"combine": 1e20}})",
        R"({"key": {"tmemHashes": [1, 2.5]}})",
        R"({"key": {"tmemHashes": 7}})",
        R"({"mask": {"attribute": 1.8446744073709552e19}})",
        R"({"filter": {"enabledAttributes": 1e10}})",
        R"({"filter": {"enabledAttributes": 2147483648}})",
    };
    for (const char* text : refused) {
        EXPECT_THROW(PresetDrawCall().readJson(json::parse(text)), json::type_error) << text;
    }
    PresetMaterial material;
    EXPECT_THROW(material.readJson(json::parse(R"({"description": {"lightGroupMaskBits": 1e10}})")),
                 json::type_error);
    EXPECT_THROW(material.readJson(json::parse(R"({"description": {"enabledAttributes": "1"}})")),
                 json::type_error);
}

TEST(Presets, WrittenFormsReadBackAndKeepOtherKeys) {
    PresetScene scene;
    // The target already has keys: enabled must be overwritten with the scene's value while the
    // unknown key stays.
    json sceneJson = {{"unrelated", "stays"}, {"enabled", false}};
    ASSERT_TRUE(scene.writeJson(sceneJson));
    EXPECT_EQ(sceneJson["unrelated"], "stays");
    EXPECT_EQ(sceneJson["enabled"], true);
    // These are the digits of 0.03f widened to double. Narrowing them on reading returns the same
    // float, so the comparisons below can be exact.
    EXPECT_NE(sceneJson.dump().find("\"ambientLightIntensity\":0.029999999329447746"), std::string::npos);
    PresetScene sceneBack;
    ASSERT_TRUE(sceneBack.readJson(sceneJson));
    EXPECT_EQ(sceneBack.lumaUpdateTime, 1.1f);
    EXPECT_EQ(sceneBack.eyeLightSpecularColor.y, 0.004f);
    EXPECT_EQ(sceneBack.giDiffuseStrength, 1.5f);

    PresetDrawCall call;
    call.enabled = false;
    // Zeros between set hashes must keep their places, so all eight slots are written, and the
    // last one covers the full 64-bit range.
    call.key = {{1, 0, 3, 0, 0, 0, 0, ~0ull}, 4, 5, 6, 7, 8};
    call.mask = {9, 10, 11, 1ull << 40};
    call.materialPresetName = "metal";
    json callJson;
    ASSERT_TRUE(call.writeJson(callJson));
    EXPECT_EQ(callJson["key"]["tmemHashes"].size(), 8u);
    PresetDrawCall callBack;
    ASSERT_TRUE(callBack.readJson(json::parse(callJson.dump())));
    EXPECT_FALSE(callBack.enabled);
    EXPECT_EQ(callBack.key, call.key);
    EXPECT_EQ(callBack.mask, call.mask);
    EXPECT_EQ(callBack.materialPresetName, "metal");

    PresetMaterial material;
    material.description.rspLightDiffuseMix = 0.25f;
    material.description.reserved = 77;  // never written
    material.description.selfLight = {0.5f, 0.25f, 2.0f};
    material.description.diffuseColorMix = {1.0f, 2.0f, 3.0f, 4.0f};
    material.description.lightGroupMaskBits = 0x80000001u;
    material.description.enabledAttributes = 0x7FFFF;
    material.description.depthDecalBias = -3.5f;
    material.lightPresetName = "sun";
    material.lightEnvAlphaAttenuation = 0.75f;
    material.interpolationEnabled = false;
    json materialJson;
    ASSERT_TRUE(material.writeJson(materialJson));
    EXPECT_EQ(materialJson["description"].size(), 19u);
    PresetMaterial materialBack;
    ASSERT_TRUE(materialBack.readJson(json::parse(materialJson.dump())));
    // The copy holds 0 in reserved because that field is not written, so the source is cleared to
    // match. memcmp then compares the whole description, and a field set above but lost on the way
    // would show.
    material.description.reserved = 0;
    EXPECT_EQ(std::memcmp(&materialBack.description, &material.description, sizeof(MaterialDescription)), 0);
    EXPECT_EQ(materialBack.lightPresetName, "sun");
    EXPECT_EQ(materialBack.lightEnvAlphaAttenuation, 0.75f);
    EXPECT_FALSE(materialBack.interpolationEnabled);
}

}  // namespace
}  // namespace dravix
