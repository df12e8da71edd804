// Compiles generated HLSL into shader libraries and links them with the embedded raster libraries,
// for the optimised raster shaders of the Direct3D 12 path. Only the Windows build has a real
// compiler (the DirectX shader compiler from "dxcompiler.dll" in the "lib" folder); elsewhere
// makeShaderCompiler gives a compiler that produces nothing.
//
// compile and link may be called from several threads at once. A failed compilation or link
// throws std::runtime_error("Shader compilation error: ..."); a missing compiler returns false.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "render/rhi/render_types.h"

namespace glimra {

using ShaderBytes = std::vector<uint8_t>;

class ShaderCompiler {
public:
    virtual ~ShaderCompiler() = default;
    virtual bool compile(const std::string& source, const std::wstring& entry, const std::wstring& target,
                         RenderShaderFormat format, ShaderBytes& out) = 0;
    virtual bool link(const std::wstring& entry, const std::wstring& target, const ShaderBytes* const* libraries,
                      const std::wstring* names, uint32_t count, ShaderBytes& out) = 0;
};

// The compiler of this platform.
std::unique_ptr<ShaderCompiler> makeShaderCompiler();

// The compiler's arguments for a target profile and shader format; nothing for formats that are
// not compiled at all.
std::optional<std::vector<std::wstring>> shaderCompileArguments(const std::wstring& target, RenderShaderFormat format);

// The libraries the renderer's loader must find in the "lib" folder before the compiler is used.
struct ShaderCompilerLibrary {
    const char* file;
    bool required;
};
const std::vector<ShaderCompilerLibrary>& shaderCompilerLibraries();

}  // namespace glimra
