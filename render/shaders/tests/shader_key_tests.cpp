// The shader key's hash and the HLSL generated from it.
#include <gtest/gtest.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <string>

#include "render/shaders/shader_key.h"

namespace glimra {
namespace {

// Pins the hash of a shader key and the exact HLSL generated from it. The four constants hold the
// text that stays the same for every key in the golden cases. GoldenSources puts the prelude and
// the parameter function in front of them, fits the part that depends on bit 3 of the flags
// between them, and compares whole strings. Even a changed space in the generator therefore has to
// be repeated here.
const std::string kVertexTail =
    "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, out "
    "float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : TEXCOORD,   in "
    "float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out float4 "
    "oSmoothColor : COLOR0";
// Names oFlatColor in both forms: it is an output parameter when bit 3 is clear and a local
// variable when it is set.
const std::string kVertexCall =
    "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";
// Stops inside the parameter list, since pixelInputs adds the remaining parameters and the closing
// bracket.
const std::string kPixelHead =
    "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
    "float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : "
    "TEXCOORD, in float4 vertexSmoothColor : COLOR0";
const std::string kPixelBody =
    "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, "
    "vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = resultColor;   "
    "pixelAlpha = resultAlpha;}";

TEST(ShaderKey, HashIsXxh3OfTheTwentyBytes) {
    const ShaderKey key{1, 2, 3, 4, 5};
    // Five words of 4 bytes make the 20 bytes hashed, in the order of the key's fields.
    const uint32_t words[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(key.hash(), XXH3_64bits(words, 20));
    EXPECT_NE(key.hash(), (ShaderKey{2, 1, 3, 4, 5}.hash()));
}

TEST(ShaderKey, PreludeIs313CrLfLinesOf976Bytes) {
    const std::string& prelude = rasterShaderPrelude();
    EXPECT_EQ(prelude.size(), 976u);
    size_t lines = 0;
    // Writing the bound as i + 1 keeps the look-ahead inside the string and avoids the wrap that
    // size() - 1 would have on an empty one.
    for (size_t i = 0; i + 1 < prelude.size(); i++) lines += prelude[i] == '\r' && prelude[i + 1] == '\n';
    EXPECT_EQ(lines, 313u);
    EXPECT_EQ(prelude.find("#pragma once"), 20u);  // ten empty lines first
    EXPECT_NE(prelude.find("\r\n    struct RenderParams {\r\n        uint ccL;\r\n"), std::string::npos);
    // The tail is 6 characters of closing brace line plus five CR LF pairs, 6 + 10 = 16.
    EXPECT_EQ(prelude.substr(prelude.size() - 16), "    };\r\n\r\n\r\n\r\n\r\n");
}

TEST(ShaderKey, GoldenSources) {
    struct Case {
        const char* label;
        ShaderKey key;
        std::string parameters;
        std::string vertexOutputs;
        std::string pixelInputs;
    } cases[] = {
        {"all zero", {0, 0, 0, 0, 0},
         "rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;rp.ccH = 0U;rp.flags = 0;",
         ", out float4 oFlatColor : COLOR1) {",
         ", nointerpolation in float4 vertexFlatColor : COLOR1, out float4 pixelColor : SV_TARGET0, out float4 "
         "pixelAlpha : SV_TARGET1) {"},
        {"all ones, bit 3 set", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
         "rp.omL = 4294967295U;rp.omH = 4294967295U;rp.ccL = 4294967295U;rp.ccH = 4294967295U;rp.flags = "
         "4294967295;",
         ") { float4 oFlatColor;",
         ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {float4 vertexFlatColor = "
         "vertexSmoothColor;"},
        {"field order", {1, 2, 3, 4, 8},
         "rp.omL = 3U;rp.omH = 4U;rp.ccL = 1U;rp.ccH = 2U;rp.flags = 8;",
         ") { float4 oFlatColor;",
         ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {float4 vertexFlatColor = "
         "vertexSmoothColor;"},
        {"bit 3 clear", {10, 20, 30, 40, 0x20000004u},
         "rp.omL = 30U;rp.omH = 40U;rp.ccL = 10U;rp.ccH = 20U;rp.flags = 536870916;",
         ", out float4 oFlatColor : COLOR1) {",
         ", nointerpolation in float4 vertexFlatColor : COLOR1, out float4 pixelColor : SV_TARGET0, out float4 "
         "pixelAlpha : SV_TARGET1) {"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The om words are written before the cc words although the key starts with cc: {1, 2, 3,
        // 4, 8} gives omL = 3U, omH = 4U, ccL = 1U, ccH = 2U.
        EXPECT_EQ(writeRenderParams(c.key), "RenderParams rp;" + c.parameters);
        // The parameters already end in a semicolon, so the expected text has two in a row before
        // the return.
        const std::string function =
            rasterShaderPrelude() + "RenderParams getRenderParams() {RenderParams rp;" + c.parameters + "; return rp; }";
        const auto [vertex, pixel] = generateRasterShaderSource(c.key);
        EXPECT_EQ(vertex, function + kVertexTail + c.vertexOutputs + kVertexCall);
        EXPECT_EQ(pixel, function + kPixelHead + c.pixelInputs + kPixelBody);
    }
}

TEST(ShaderKey, KeysDifferingOutsideBit3DifferOnlyInDigits) {
    const auto [vertexA, pixelA] = generateRasterShaderSource({1, 2, 3, 4, 0x10});
    // Bit 3 is clear in 0x10 and in 0x20000001, so both keys take the same form.
    const auto [vertexB, pixelB] = generateRasterShaderSource({99999, 2, 3, 4000000000u, 0x20000001});
    auto withoutDigits = [](std::string text) {
        // Digits are erased, not replaced, because the numbers differ in length: 1 against 99999.
        std::erase_if(text, [](char ch) { return ch >= '0' && ch <= '9'; });
        return text;
    };
    EXPECT_EQ(withoutDigits(vertexA), withoutDigits(vertexB));
    EXPECT_EQ(withoutDigits(pixelA), withoutDigits(pixelB));
    // Guards against a generator that ignores the key, which would pass the two checks above.
    EXPECT_NE(vertexA, vertexB);
}

}  // namespace
}  // namespace glimra
