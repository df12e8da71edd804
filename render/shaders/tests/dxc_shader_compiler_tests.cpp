// The DirectX shader compiler wrapper over a stand-in DxcCreateInstance whose objects record what
// they are asked and report the failures a test sets (Windows build only).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "render/shaders/dxc_shader_compiler.h"

namespace glimra {
namespace {

// Exercises the DXC wrapper without the real compiler, by handing makeDxcShaderCompiler a factory
// that builds reference-counted fakes. A test sets statuses and output text in the global script,
// calls compile or link, then reads back from the same script what the fakes received. Results
// return through a FakeResult whose blobs carry the scripted text. Each fake counts itself in a
// global, so a reference the wrapper forgets to release shows as a nonzero count at teardown. The
// script is reset before each test, so a test sets its failures inside its own body.
int gLiveObjects = 0;

// Shared COM plumbing for the fakes. An object starts with one reference that belongs to whoever
// receives the pointer, so a single Release without an extra AddRef deletes it.
template <typename Interface>
struct Fake : Interface {
    Fake() { gLiveObjects++; }
    // Virtual so that the delete in Release, made through this base, also destroys the members of
    // the derived fake.
    virtual ~Fake() { gLiveObjects--; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because the object, and its references field with it, may be
        // gone by the return.
        const ULONG left = --references;
        if (left == 0) delete this;
        return left;
    }
    ULONG references = 1;
};

struct FakeBlob : Fake<DxcBlobEncoding> {
    explicit FakeBlob(std::string text) : bytes(std::move(text)) {}
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes.data(); }
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return bytes.size(); }
    HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* known, UINT32* codePage) override {
        *known = FALSE;
        *codePage = 0;
        return S_OK;
    }
    std::string bytes;
};

// Carries the outcome of an operation separately from the HRESULT of the call that produced it.
// The result and the error buffer are both made from the same text, so one script field serves
// success and failure.
struct FakeResult : Fake<DxcOperationResult> {
    FakeResult(HRESULT code, std::string text) : status(code), output(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* out) override {
        *out = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResult(DxcBlob** out) override {
        *out = new FakeBlob(output);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetErrorBuffer(DxcBlobEncoding** out) override {
        *out = new FakeBlob(output);
        return S_OK;
    }
    HRESULT status;
    std::string output;
};

// What the stand-in objects were asked, and the failures they report.
struct Script {
    bool failCompilerCreation = false;
    // Reported through GetStatus only; Compile and Link themselves still return S_OK, so the
    // wrapper has to ask the result object to notice a failure.
    HRESULT operationStatus = S_OK;
    std::string operationOutput = "DXIL";
    std::wstring failingLibrary;
    std::vector<std::wstring> arguments;
    std::string source;
    std::vector<std::wstring> registered;
    std::vector<std::wstring> linkedNames;
} gScript;

struct FakeCompiler : Fake<DxcCompilerInterface> {
    HRESULT STDMETHODCALLTYPE Compile(DxcBlob* source, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR* arguments,
                                      UINT32 argumentCount, const DxcDefine*, UINT32, IUnknown*,
                                      DxcOperationResult** result) override {
        // Copied with its explicit size, so the record outlives the caller's blob and needs no
        // terminating NUL.
        gScript.source.assign(static_cast<const char*>(source->GetBufferPointer()), source->GetBufferSize());
        gScript.arguments.assign(arguments, arguments + argumentCount);
        *result = new FakeResult(gScript.operationStatus, gScript.operationOutput);
        return S_OK;
    }
};

struct FakeLinker : Fake<DxcLinkerInterface> {
    HRESULT STDMETHODCALLTYPE RegisterLibrary(LPCWSTR name, DxcBlob*) override {
        // Recorded before the refusal is decided, so a refused library still appears in the list
        // as the last one tried.
        gScript.registered.push_back(name);
        // The comparison is between a std::wstring and a wide C string, so it matches by content
        // and not by pointer.
        return gScript.failingLibrary == name ? E_INVALIDARG : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Link(LPCWSTR, LPCWSTR, const LPCWSTR* names, UINT32 count, const LPCWSTR*, UINT32,
                                   DxcOperationResult** result) override {
        // A count of zero with a null array gives an empty range, which leaves the list empty.
        gScript.linkedNames.assign(names, names + count);
        *result = new FakeResult(gScript.operationStatus, gScript.operationOutput);
        return S_OK;
    }
};

struct FakeUtils : Fake<DxcUtilsInterface> {
    HRESULT STDMETHODCALLTYPE CreateBlobFromBlob(DxcBlob*, UINT32, UINT32, DxcBlob**) override { return E_NOTIMPL; }
    // The bytes are copied into the blob, so it stays valid even if the caller's memory goes away.
    HRESULT STDMETHODCALLTYPE CreateBlobFromPinned(LPCVOID data, UINT32 size, UINT32,
                                                   DxcBlobEncoding** out) override {
        *out = new FakeBlob(std::string(static_cast<const char*>(data), size));
        return S_OK;
    }
};

// Stands in for DxcCreateInstance. The output is cleared before the class is looked at, so both
// failure paths leave a null pointer. Each object is cast to its interface before it becomes a
// void pointer, because the caller will read that address back as the interface.
HRESULT WINAPI fakeCreateInstance(REFCLSID classId, REFIID, LPVOID* out) {
    *out = nullptr;
    if (IsEqualGUID(classId, kClsidCompiler)) {
        if (gScript.failCompilerCreation) return E_FAIL;
        *out = static_cast<DxcCompilerInterface*>(new FakeCompiler());
    } else if (IsEqualGUID(classId, kClsidUtils)) {
        *out = static_cast<DxcUtilsInterface*>(new FakeUtils());
    } else if (IsEqualGUID(classId, kClsidLinker)) {
        *out = static_cast<DxcLinkerInterface*>(new FakeLinker());
    } else {
        return E_NOINTERFACE;
    }
    return S_OK;
}

class DxcShaderCompilerTest : public ::testing::Test {
protected:
    void SetUp() override { gScript = Script(); }
    // Runs after the test body's locals are destroyed, so by now the wrapper must have given up
    // its references too.
    void TearDown() override { EXPECT_EQ(gLiveObjects, 0) << "a compiler object was not released"; }
};

TEST_F(DxcShaderCompilerTest, CompilesWithThePlatformArgumentsAndReleasesEverything) {
    auto compiler = makeDxcShaderCompiler(fakeCreateInstance);
    ShaderBytes out;
    ASSERT_TRUE(compiler->compile("float4 f();", L"PSMain", L"lib_6_3", RenderShaderFormat::DXIL, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "DXIL");
    EXPECT_EQ(gScript.source, "float4 f();");
    EXPECT_EQ(gScript.arguments, (std::vector<std::wstring>{L"-Qstrip_debug", L"-Qstrip_reflect"}));
    // A format the wrapper does not handle is reported by a false return, not by an exception.
    EXPECT_FALSE(compiler->compile("x", L"PSMain", L"lib_6_3", RenderShaderFormat::UNKNOWN, out));
    compiler.reset();
}

TEST_F(DxcShaderCompilerTest, AFailedCompilationRaisesTheCompilersText) {
    gScript.operationStatus = E_FAIL;
    // The length 21 covers 16 characters of message, the NUL and the four of "junk". Without it
    // the string would be cut at the NUL and the blob would never hold bytes beyond the message.
    gScript.operationOutput = std::string("error: bad token\0junk", 21);
    auto compiler = makeDxcShaderCompiler(fakeCreateInstance);
    // Filled beforehand so that the check after the exception can show a failed compilation leaves
    // the caller's bytes alone.
    ShaderBytes out = {1, 2};
    try {
        compiler->compile("x", L"VSMain", L"lib_6_3", RenderShaderFormat::DXIL, out);
        // Reached only if compile returns normally; otherwise the missing exception would go
        // unnoticed, since the catch block would simply be skipped.
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Shader compilation error: error: bad token");
    }
    EXPECT_EQ(out, (ShaderBytes{1, 2}));
    // The scripted status still applies, so a failed link must raise the same exception type, even
    // with no libraries.
    EXPECT_THROW(compiler->link(L"VSMain", L"vs_6_3", nullptr, nullptr, 0, out), std::runtime_error);
    compiler.reset();
}

TEST_F(DxcShaderCompilerTest, WithoutACompilerObjectNothingIsCompiled) {
    gScript.failCompilerCreation = true;
    auto compiler = makeDxcShaderCompiler(fakeCreateInstance);
    ShaderBytes out;
    EXPECT_FALSE(compiler->compile("x", L"VSMain", L"lib_6_3", RenderShaderFormat::DXIL, out));
    // Shows that the compiler fake was never reached: the wrapper object exists, but compile gives
    // up with false.
    EXPECT_TRUE(gScript.source.empty());
    compiler.reset();
}

TEST_F(DxcShaderCompilerTest, LinkRegistersLibrariesInOrderAndStopsAtTheFirstRefusal) {
    auto compiler = makeDxcShaderCompiler(fakeCreateInstance);
    const ShaderBytes a = {1}, b = {2}, c = {3};
    const ShaderBytes* libraries[] = {&a, &b, &c};
    const std::wstring names[] = {L"main", L"raster", L"extra"};
    ShaderBytes out;
    ASSERT_TRUE(compiler->link(L"VSMain", L"vs_6_3", libraries, names, 3, out));
    EXPECT_EQ(gScript.linkedNames, (std::vector<std::wstring>{L"main", L"raster", L"extra"}));
    EXPECT_EQ(std::string(out.begin(), out.end()), "DXIL");

    // Clears the names recorded by the first link while keeping the same wrapper, so the checks
    // below see this call alone.
    gScript = Script();
    gScript.failingLibrary = L"raster";
    out.clear();
    EXPECT_FALSE(compiler->link(L"VSMain", L"vs_6_3", libraries, names, 3, out));
    // "raster" is second of three: it is tried and refused, "extra" is never offered, and Link is
    // not called.
    EXPECT_EQ(gScript.registered, (std::vector<std::wstring>{L"main", L"raster"}));
    EXPECT_TRUE(gScript.linkedNames.empty());
    EXPECT_TRUE(out.empty());

    gScript = Script();
    // Null arrays are acceptable when the count is zero; the link still runs and succeeds.
    ASSERT_TRUE(compiler->link(L"PSMain", L"ps_6_3", nullptr, nullptr, 0, out));
    EXPECT_TRUE(gScript.registered.empty());
    compiler.reset();
}

}  // namespace
}  // namespace glimra
