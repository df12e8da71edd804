// The DirectX shader compiler of the Windows build: "dxcompiler.dll" is delay-loaded, taken from
// the "lib" folder beside the executable by the library loader's hook at the first call into it
// (the import library comes from dxcompiler.def, naming the one entry point called here).
//
// mingw-w64 ships no header for the compiler's COM interfaces, so the few interfaces, class ids
// and interface ids used are declared here, each only up to the last method called (later
// methods of a vtable are never reached).
#pragma once

#include <memory>

#include "render/shaders/shader_compiler.h"

#if defined(_WIN32)
#include <windows.h>
#include <unknwn.h>
#endif

#if defined(_WIN32)
// The library's entry point, bound through the delay-load import library.
extern "C" HRESULT WINAPI DxcCreateInstance(REFCLSID clsid, REFIID iid, LPVOID* object);
#endif

namespace glimra {

#if defined(_WIN32)
struct DxcBlob : IUnknown {
    virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
    virtual SIZE_T STDMETHODCALLTYPE GetBufferSize() = 0;
};

struct DxcBlobEncoding : DxcBlob {
    virtual HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* known, UINT32* codePage) = 0;
};

struct DxcOperationResult : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResult(DxcBlob** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetErrorBuffer(DxcBlobEncoding** errors) = 0;
};

struct DxcDefine {
    LPCWSTR name;
    LPCWSTR value;
};

struct DxcCompilerInterface : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Compile(DxcBlob* source, LPCWSTR sourceName, LPCWSTR entryPoint,
                                              LPCWSTR targetProfile, LPCWSTR* arguments, UINT32 argumentCount,
                                              const DxcDefine* defines, UINT32 defineCount, IUnknown* includeHandler,
                                              DxcOperationResult** result) = 0;
};

struct DxcLinkerInterface : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterLibrary(LPCWSTR name, DxcBlob* library) = 0;
    virtual HRESULT STDMETHODCALLTYPE Link(LPCWSTR entryName, LPCWSTR targetProfile, const LPCWSTR* libraryNames,
                                           UINT32 libraryCount, const LPCWSTR* arguments, UINT32 argumentCount,
                                           DxcOperationResult** result) = 0;
};

struct DxcUtilsInterface : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateBlobFromBlob(DxcBlob* blob, UINT32 offset, UINT32 length,
                                                         DxcBlob** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateBlobFromPinned(LPCVOID data, UINT32 size, UINT32 codePage,
                                                           DxcBlobEncoding** result) = 0;
};

inline constexpr GUID kClsidCompiler = {0x73e22d93, 0xe6ce, 0x47f3, {0xb5, 0xbf, 0xf0, 0x66, 0x4f, 0x39, 0xc1, 0xb0}};
inline constexpr GUID kClsidLinker = {0xef6a8087, 0xb0ea, 0x4d56, {0x9e, 0x45, 0xd0, 0x7e, 0x1a, 0x8b, 0x78, 0x06}};
inline constexpr GUID kClsidUtils = {0x6245d6af, 0x66e0, 0x48fd, {0x80, 0xb4, 0x4d, 0x27, 0x17, 0x96, 0x74, 0x8c}};
inline constexpr GUID kIidCompiler = {0x8c210bf3, 0x011f, 0x4422, {0x8d, 0x70, 0x6f, 0x9a, 0xcb, 0x8d, 0xb6, 0x17}};
inline constexpr GUID kIidLinker = {0xf1b5be2a, 0x62dd, 0x4327, {0xa1, 0xc2, 0x42, 0xac, 0x1e, 0x1e, 0x78, 0xe6}};
inline constexpr GUID kIidUtils = {0x4605c4cb, 0x2019, 0x492a, {0xad, 0xa4, 0x65, 0xf2, 0x0b, 0xb7, 0xd6, 0x7f}};

using CreateInstanceFunction = HRESULT(WINAPI*)(REFCLSID, REFIID, LPVOID*);

// True when the package has "lib\dxcompiler.dll" beside the executable.
bool dxcompilerShipped();
// The compiler over the library's DxcCreateInstance; null (one line on standard error) when the
// package has no lib\dxcompiler.dll, so drawing stays on the ubershader.
std::unique_ptr<ShaderCompiler> makeDxcShaderCompiler();
// The compiler over a given DxcCreateInstance.
std::unique_ptr<ShaderCompiler> makeDxcShaderCompiler(CreateInstanceFunction createInstance);
#endif

}  // namespace glimra
