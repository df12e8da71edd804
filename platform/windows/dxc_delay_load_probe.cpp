// A Windows program that makes the shader compiler the way the renderer does: dxcompiler.dll
// through its delay-load import library, taken from "lib" beside the executable by the library
// loader's hook at the first call. Prints where the library came from. With "direct" it calls
// the entry point without the renderer's check for the library, so that a missing library ends
// the process with the loader's line and exit 126.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "render/shaders/dxc_shader_compiler.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "direct") == 0) {
        void* object = nullptr;
        const HRESULT result = DxcCreateInstance(glimra::kClsidCompiler, glimra::kIidCompiler, &object);
        std::printf("DxcCreateInstance returned 0x%lX\n", static_cast<unsigned long>(result));
        return 0;
    }
    auto compiler = glimra::makeDxcShaderCompiler();
    if (compiler == nullptr) {
        std::puts("no shader compiler: ubershader only");
        return 3;
    }
    HMODULE module = GetModuleHandleW(L"dxcompiler.dll");
    wchar_t path[MAX_PATH] = {};
    if (module == nullptr || GetModuleFileNameW(module, path, MAX_PATH) == 0) {
        std::puts("dxcompiler.dll is not loaded");
        return 4;
    }
    const std::wstring loaded(path);
    const size_t folder = loaded.rfind(L"\\lib\\");
    std::printf("dxcompiler.dll loaded from %s\n", folder != std::wstring::npos ? "lib" : "elsewhere");
    return 0;
}
