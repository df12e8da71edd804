// The identity of an optimised raster shader: the five words of emulated rasteriser state that
// decide what the raster shaders compute for a draw call, and the HLSL source generated from them.
// The draw calls keep the same record as their draw-state key, and the frame uploads it as is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace glimra {

struct ShaderKey {
    uint32_t ccL = 0;  // colour combiner, low word
    uint32_t ccH = 0;  // colour combiner, high word
    uint32_t omL = 0;  // other modes, low word
    uint32_t omH = 0;  // other modes, high word
    uint32_t flags = 0;  // raster options (ShaderKeyFlag and the frame state's own bits)

    // XXH3-64 (seed 0) of the 20 bytes as they lie in memory. Optimised shaders are stored and
    // found by this value alone.
    uint64_t hash() const;
};
static_assert(sizeof(ShaderKey) == 20, "the key is hashed and uploaded as one 20-byte block");
static_assert(offsetof(ShaderKey, ccL) == 0 && offsetof(ShaderKey, ccH) == 4 && offsetof(ShaderKey, omL) == 8 &&
                  offsetof(ShaderKey, omH) == 12 && offsetof(ShaderKey, flags) == 16,
              "the shaders read the key's words in this order");

// Raster option bits of ShaderKey::flags read outside the shaders.
namespace ShaderKeyFlag {
enum : uint32_t {
    NoDepthClip = 1u << 1,
    CullFront = 1u << 2,
    NoFlatColor = 1u << 3,  // the smooth colour serves as the flat colour: no separate interpolant
    HighPrecisionColor = 1u << 29,
};
}

// HLSL statements that declare a RenderParams named rp and assign the key's words to it.
std::string writeRenderParams(const ShaderKey& key);

// The vertex-stage and pixel-stage HLSL libraries whose entry points call the raster library's
// functions with the key's constants.
std::pair<std::string, std::string> generateRasterShaderSource(const ShaderKey& key);

// The fixed prelude both generated sources begin with (976 bytes, 313 CR LF lines).
const std::string& rasterShaderPrelude();

}  // namespace glimra
