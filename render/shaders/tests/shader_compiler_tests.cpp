// The shader compiler's argument list and library list, and the compiler of this platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/shaders/shader_compiler.h"

namespace glimra {
namespace {

// Checks the compiler arguments chosen for a target and shader format, then the library list and a
// failing compile. Both inputs shape the arguments: with SPIR-V, a vs target adds the y flip and a
// lib target adds the Vulkan environment and the ray tracing extension, while DXIL gives both
// targets the same two strip flags. The lists are compared as whole vectors, so the order of flags
// counts as well as their presence.
TEST(ShaderCompiler, ArgumentsByTargetAndFormat) {
    using Args = std::vector<std::wstring>;
    struct Case {
        const wchar_t* target;
        RenderShaderFormat format;
        Args expected;
    } cases[] = {
        {L"vs_6_3", RenderShaderFormat::SPIRV, {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fvk-invert-y"}},
        {L"lib_6_3", RenderShaderFormat::SPIRV,
         {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fspv-target-env=vulkan1.1spirv1.4",
          L"-fspv-extension=SPV_KHR_ray_tracing"}},
        {L"ps_6_3", RenderShaderFormat::SPIRV, {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"}},
        {L"vs_6_3", RenderShaderFormat::DXIL, {L"-Qstrip_debug", L"-Qstrip_reflect"}},
        {L"lib_6_3", RenderShaderFormat::DXIL, {L"-Qstrip_debug", L"-Qstrip_reflect"}},
    };
    for (const Case& c : cases) {
        auto arguments = shaderCompileArguments(c.target, c.format);
        ASSERT_TRUE(arguments.has_value());
        EXPECT_EQ(*arguments, c.expected);
    }
    // A format without arguments yields an empty optional, not an empty list.
    EXPECT_FALSE(shaderCompileArguments(L"ps_6_3", RenderShaderFormat::UNKNOWN).has_value());
}

TEST(ShaderCompiler, LibrariesAndCompilerOfThisPlatform) {
#if defined(_WIN32)
    ASSERT_EQ(shaderCompilerLibraries().size(), 2u);
    EXPECT_STREQ(shaderCompilerLibraries()[0].file, "dxil.dll");
    EXPECT_STREQ(shaderCompilerLibraries()[1].file, "dxcompiler.dll");
#else
    EXPECT_TRUE(shaderCompilerLibraries().empty());
#endif
    auto compiler = makeShaderCompiler();
    ShaderBytes out;
    // The compile must fail on both platform branches and leave no bytes in the output.
    EXPECT_FALSE(compiler->compile("float4 PSMain() : SV_Target { return 0; }", L"PSMain", L"lib_6_3",
                                   RenderShaderFormat::DXIL, out));
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace glimra
