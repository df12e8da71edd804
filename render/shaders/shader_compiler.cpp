/*
 * Chooses the arguments and the compiler object used to turn generated HLSL into shader code.
 * makeShaderCompiler tries the DirectX compiler on Windows and otherwise hands out a compiler
 * whose calls return false, so the caller gets an object it can call either way.
 * shaderCompileArguments keeps no state and depends only on the target profile and the format.
 */
#include "render/shaders/shader_compiler.h"

#include "render/shaders/dxc_shader_compiler.h"

namespace glimra {

std::optional<std::vector<std::wstring>> shaderCompileArguments(const std::wstring& target,
                                                                 RenderShaderFormat format) {
    std::vector<std::wstring> arguments = {L"-Qstrip_debug"};
    if (format == RenderShaderFormat::DXIL) {
        arguments.push_back(L"-Qstrip_reflect");
    } else if (format == RenderShaderFormat::SPIRV) {
        arguments.push_back(L"-spirv");
        arguments.push_back(L"-fvk-use-dx-layout");
        // A target such as vs_6_3 gets the Y flip because Vulkan's clip space runs Y opposite to
        // Direct3D's; lib_6_3 gets the ray tracing pair and ps_6_3 gets neither. The vertex test
        // wins if a name holds both strings.
        if (target.find(L"vs") != std::wstring::npos) {
            arguments.push_back(L"-fvk-invert-y");
        } else if (target.find(L"lib") != std::wstring::npos) {
            arguments.push_back(L"-fspv-target-env=vulkan1.1spirv1.4");
            arguments.push_back(L"-fspv-extension=SPV_KHR_ray_tracing");
        }
    } else {
        return std::nullopt;
    }
    return arguments;
}

const std::vector<ShaderCompilerLibrary>& shaderCompilerLibraries() {
#if defined(_WIN32)
    static const std::vector<ShaderCompilerLibrary> libraries = {{"dxil.dll", true}, {"dxcompiler.dll", true}};
#else
    static const std::vector<ShaderCompilerLibrary> libraries;
#endif
    return libraries;
}

namespace {

// Stands in for the DirectX shader compiler where this build has none: produces nothing.
class NullShaderCompiler : public ShaderCompiler {
public:
    bool compile(const std::string&, const std::wstring&, const std::wstring&, RenderShaderFormat,
                 ShaderBytes&) override {
        // Leaves the output bytes untouched.
        return false;
    }
    bool link(const std::wstring&, const std::wstring&, const ShaderBytes* const*, const std::wstring*, uint32_t,
              ShaderBytes&) override {
        return false;
    }
};

}  // namespace

std::unique_ptr<ShaderCompiler> makeShaderCompiler() {
#if defined(_WIN32)
    // Without the library the optimised shaders are not built; drawing stays on the ubershader.
    if (auto compiler = makeDxcShaderCompiler()) return compiler;
#endif
    return std::make_unique<NullShaderCompiler>();
}

}  // namespace glimra
