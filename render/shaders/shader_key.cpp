/*
 * Turns a draw state into a 64-bit hash and into a pair of HLSL sources. Each source is the fixed
 * prelude, a getRenderParams function with the key's words written in as literals, and one entry
 * point that forwards to RasterVS or RasterPS. With the words constant, the compiler can fold away
 * the branches a key does not take.
 */
#include "render/shaders/shader_key.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace glimra {

// The five words fill the struct without padding, so equal keys have equal bytes and equal hashes.
uint64_t ShaderKey::hash() const { return XXH3_64bits(this, sizeof(ShaderKey)); }

// Words are written in decimal, so a ccL of 0x10 becomes "rp.ccL = 16U;". Assignment is by field
// name, so the order here need not follow the struct.
std::string writeRenderParams(const ShaderKey& key) {
    std::string text = "RenderParams rp;";
    text += "rp.omL = " + std::to_string(key.omL) + "U;";
    text += "rp.omH = " + std::to_string(key.omH) + "U;";
    text += "rp.ccL = " + std::to_string(key.ccL) + "U;";
    text += "rp.ccH = " + std::to_string(key.ccH) + "U;";
    text += "rp.flags = " + std::to_string(key.flags) + ";";
    return text;
}

const std::string& rasterShaderPrelude() {
    // Built once, on the first call, and shared by later calls; the initialisation of a
    // function-local static is thread-safe.
    static const std::string prelude = [] {
        std::string text;
        auto lines = [&text](int count, const char* line) {
            for (int i = 0; i < count; i++) {
                text += line;
                text += "\r\n";
            }
        };
        lines(10, "");
        lines(1, "#pragma once");
        lines(6, "");
        lines(1, "#pragma once");
        lines(264, "");
        lines(1, "uint select_uint(bool cond, uint val1, uint val2) {");
        lines(1, "    return select(cond, val1, val2);");
        lines(1, "}");
        lines(1, "");
        lines(1, "int select_int(bool cond, int val1, int val2) {");
        lines(1, "    return select(cond, val1, val2);");
        lines(1, "}");
        lines(10, "");
        lines(1, "    typedef uint RenderFlags;");
        lines(2, "");
        lines(1, "    struct RenderParams {");
        lines(1, "        uint ccL;");
        lines(1, "        uint ccH;");
        lines(1, "        uint omL;");
        lines(1, "        uint omH;");
        lines(1, "        RenderFlags flags;");
        lines(1, "    };");
        lines(4, "");
        return text;
    }();
    return prelude;
}

std::pair<std::string, std::string> generateRasterShaderSource(const ShaderKey& key) {
    const bool noFlatColor = (key.flags & ShaderKeyFlag::NoFlatColor) != 0;
    // Both stages share this text, so they see identical constants. It relies on the prelude
    // coming first, since that declares RenderParams.
    const std::string parameters =
        rasterShaderPrelude() + "RenderParams getRenderParams() {" + writeRenderParams(key) + "; return rp; }";

    std::string vertex = parameters;
    vertex +=
        "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, out "
        "float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : TEXCOORD,   in "
        "float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out float4 "
        "oSmoothColor : COLOR0";
    // With flags 8 (bit 3 set) the flat colour is a local that only satisfies RasterVS's parameter
    // list; with flags 0 it is the COLOR1 output. The pixel source tests the same bit, because the
    // two stages must agree on their interpolants.
    vertex += noFlatColor ? ") { float4 oFlatColor;" : ", out float4 oFlatColor : COLOR1) {";
    vertex += "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";

    std::string pixel = parameters;
    pixel +=
        "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
        "float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : "
        "TEXCOORD, in float4 vertexSmoothColor : COLOR0";
    if (!noFlatColor) pixel += ", nointerpolation in float4 vertexFlatColor : COLOR1";
    pixel += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
    // RasterPS still expects a flat colour, so the smooth one is passed in its place.
    if (noFlatColor) pixel += "float4 vertexFlatColor = vertexSmoothColor;";
    pixel +=
        "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, "
        "vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = resultColor;   "
        "pixelAlpha = resultAlpha;}";
    return {vertex, pixel};
}

}  // namespace glimra
