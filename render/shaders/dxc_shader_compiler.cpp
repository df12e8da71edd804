// The DirectX shader compiler through its COM interfaces (declared in dxc_shader_compiler.h).
#if defined(_WIN32)

#include "render/shaders/dxc_shader_compiler.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace glimra {
namespace {

// Drops one COM reference and clears the caller's pointer. The parameter is a reference to the
// pointer, so the variable itself becomes null and a second call on it does nothing.
template <typename Interface>
void release(Interface*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// Raises the operation's error text when it failed.
void checkDxcResult(DxcOperationResult* result) {
    // Two results are at play: the return value says whether the status could be read, and status
    // says whether the operation succeeded. When the status cannot be read nothing is raised here,
    // and takeResult decides the outcome by whether there is a result blob.
    HRESULT status = S_OK;
    if (FAILED(result->GetStatus(&status)) || !FAILED(status)) return;
    DxcBlobEncoding* errors = nullptr;
    if (FAILED(result->GetErrorBuffer(&errors)) || errors == nullptr) {
        throw std::runtime_error("Failed to get shader compiler error");
    }
    const char* text = static_cast<const char*>(errors->GetBufferPointer());
    // The text is copied by its stated size before the blob is released, because the pointer
    // belongs to the blob.
    std::string message = text != nullptr ? std::string(text, errors->GetBufferSize()) : std::string();
    release(errors);
    // The size may count a terminating zero, which would otherwise end up inside the message. A
    // 6-byte buffer holding "error" and its terminator becomes the 5 characters "error".
    const size_t terminator = message.find('\0');
    if (terminator != std::string::npos) message.resize(terminator);
    throw std::runtime_error("Shader compilation error: " + message);
}

// Copies the operation's result blob into out; false when there is none.
bool takeResult(DxcOperationResult* result, ShaderBytes& out) {
    // The bytes are copied into out, so they outlive the blob released below. On the false path
    // out keeps its former contents.
    DxcBlob* blob = nullptr;
    if (FAILED(result->GetResult(&blob)) || blob == nullptr) return false;
    const auto* bytes = static_cast<const uint8_t*>(blob->GetBufferPointer());
    out.assign(bytes, bytes + blob->GetBufferSize());
    release(blob);
    return true;
}

// Releases an operation result however the scope is left (checkDxcResult raises).
struct ResultHolder {
    DxcOperationResult* result = nullptr;
    // Runs during unwinding too, and accepts a result that was never filled in, since release
    // skips null.
    ~ResultHolder() { release(result); }
};

// Holds one compiler and one utils object for its lifetime, while link makes a linker for each
// call. Creation failures do not raise: the object then exists without its interfaces, and compile
// and link return false. Errors in the shader source or in linking are raised as
// std::runtime_error instead.
class DxcShaderCompiler : public ShaderCompiler {
public:
    explicit DxcShaderCompiler(CreateInstanceFunction create) : createInstance(create) {
        HRESULT code = createInstance(kClsidCompiler, kIidCompiler, reinterpret_cast<void**>(&compiler));
        if (FAILED(code)) {
            fprintf(stderr, "DxcCreateInstance(DxcCompiler) failed with error code 0x%lX.\n",
                    static_cast<unsigned long>(static_cast<uint32_t>(code)));
            // Cleared so that the destructor and the checks in compile see a definite null. The
            // return leaves utils null as well, so a missing compiler also disables link.
            compiler = nullptr;
            return;
        }
        code = createInstance(kClsidUtils, kIidUtils, reinterpret_cast<void**>(&utils));
        if (FAILED(code)) {
            fprintf(stderr, "DxcCreateInstance(DxcUtils) failed with error code 0x%lX.\n",
                    static_cast<unsigned long>(static_cast<uint32_t>(code)));
            utils = nullptr;
        }
    }
    ~DxcShaderCompiler() override {
        release(utils);
        release(compiler);
    }

    // Returns false, with out untouched, when the tools, the arguments, the blob or the call
    // itself fail, and raises when the compiler ran but rejected the source.
    bool compile(const std::string& source, const std::wstring& entry, const std::wstring& target,
                 RenderShaderFormat format, ShaderBytes& out) override {
        if (compiler == nullptr || utils == nullptr) return false;
        const auto arguments = shaderCompileArguments(target, format);
        if (!arguments.has_value()) return false;
        DxcBlobEncoding* sourceBlob = nullptr;
        // Pinned means that the blob refers to the source's memory without copying it, so source
        // must stay unchanged until the blob has been released.
        const HRESULT code = utils->CreateBlobFromPinned(source.data(), UINT32(source.size()), 0, &sourceBlob);
        if (FAILED(code)) {
            fprintf(stderr, "CreateBlobFromPinned failed with error code 0x%lX.\n",
                    static_cast<unsigned long>(static_cast<uint32_t>(code)));
            return false;
        }
        // These pointers borrow the text of the strings in arguments, which therefore has to live
        // until Compile returns.
        std::vector<LPCWSTR> argumentPointers;
        for (const std::wstring& argument : *arguments) argumentPointers.push_back(argument.c_str());
        ResultHolder holder;
        const HRESULT compiled =
            compiler->Compile(sourceBlob, L"", entry.c_str(), target.c_str(), argumentPointers.data(),
                              UINT32(argumentPointers.size()), nullptr, 0, nullptr, &holder.result);
        // Released before the outcome is examined, so that the failure return, the raise and the
        // success path all leave no reference behind.
        release(sourceBlob);
        if (FAILED(compiled) || holder.result == nullptr) {
            fprintf(stderr, "Compile failed with error code 0x%lX.\n",
                    static_cast<unsigned long>(static_cast<uint32_t>(compiled)));
            return false;
        }
        // Has to come before takeResult, which would reduce a failed compilation to a plain false
        // and lose the compiler's message.
        checkDxcResult(holder.result);
        return takeResult(holder.result, out);
    }

    bool link(const std::wstring& entry, const std::wstring& target, const ShaderBytes* const* libraries,
              const std::wstring* names, uint32_t count, ShaderBytes& out) override {
        // Checking utils alone is enough: the constructor creates it only after the compiler was
        // obtained.
        if (utils == nullptr) return false;
        DxcLinkerInterface* linker = nullptr;
        HRESULT code = createInstance(kClsidLinker, kIidLinker, reinterpret_cast<void**>(&linker));
        if (FAILED(code) || linker == nullptr) {
            fprintf(stderr, "DxcCreateInstance(DxcLinker) failed with error code 0x%lX.\n",
                    static_cast<unsigned long>(static_cast<uint32_t>(code)));
            return false;
        }
        // Keeps a reference to each library blob until linking is over. The blobs point into the
        // caller's libraries, and namePointers into the caller's names, so both arrays must stay
        // alive throughout the call.
        std::vector<DxcBlobEncoding*> blobs;
        std::vector<LPCWSTR> namePointers;
        bool registered = true;
        for (uint32_t i = 0; i < count && registered; i++) {
            DxcBlobEncoding* blob = nullptr;
            code = utils->CreateBlobFromPinned(libraries[i]->data(), UINT32(libraries[i]->size()), 0, &blob);
            if (FAILED(code)) {
                fprintf(stderr, "CreateBlobFromPinned failed with error code 0x%lX.\n",
                        static_cast<unsigned long>(static_cast<uint32_t>(code)));
                registered = false;
                break;
            }
            // Stored before registration, so that a blob whose registration fails is still
            // released by the clean-up below.
            blobs.push_back(blob);
            code = linker->RegisterLibrary(names[i].c_str(), blob);
            if (FAILED(code)) {
                fprintf(stderr, "RegisterLibrary failed with error code 0x%lX.\n",
                        static_cast<unsigned long>(static_cast<uint32_t>(code)));
                registered = false;
            }
            namePointers.push_back(names[i].c_str());
        }
        bool linked = false;
        // The linker and the blobs are plain pointers without an owner, so an exception from
        // checkDxcResult must be caught to release them and then passed on.
        try {
            if (registered) {
                ResultHolder holder;
                // Reached only when each library was registered, so namePointers holds exactly
                // count entries.
                code = linker->Link(entry.c_str(), target.c_str(), namePointers.data(), count, nullptr, 0,
                                    &holder.result);
                if (FAILED(code) || holder.result == nullptr) {
                    fprintf(stderr, "Link failed with error code 0x%lX.\n",
                            static_cast<unsigned long>(static_cast<uint32_t>(code)));
                } else {
                    checkDxcResult(holder.result);
                    linked = takeResult(holder.result, out);
                }
            }
        } catch (...) {
            // The loop variable is a reference to the stored pointer, as release needs one it can
            // set to null.
            for (DxcBlobEncoding*& blob : blobs) release(blob);
            release(linker);
            throw;
        }
        for (DxcBlobEncoding*& blob : blobs) release(blob);
        release(linker);
        return linked;
    }

private:
    // Kept after construction because link calls it again for its linker, so the function must
    // stay callable as long as this object lives.
    CreateInstanceFunction createInstance;
    DxcCompilerInterface* compiler = nullptr;
    DxcUtilsInterface* utils = nullptr;
};

// "lib\dxcompiler.dll" beside the executable; empty when the executable's path is unknown.
std::wstring compilerLibraryPath() {
    // Large enough for the longest path Windows supports, about 32767 characters, so no retry with
    // a bigger buffer is needed.
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    // Zero means failure, and a length equal to the buffer size means that the path was cut off.
    // Both give the empty path.
    if (length == 0 || length >= buffer.size()) return {};
    std::wstring path(buffer.data(), length);
    const size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return {};
    // For "C:\game\app.exe" the separator is at index 7, which gives "C:\game\lib\dxcompiler.dll".
    return path.substr(0, separator) + L"\\lib\\dxcompiler.dll";
}

}  // namespace

bool dxcompilerShipped() {
    const std::wstring path = compilerLibraryPath();
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A directory of that name does not count as the library.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::unique_ptr<ShaderCompiler> makeDxcShaderCompiler(CreateInstanceFunction createInstance) {
    return std::make_unique<DxcShaderCompiler>(createInstance);
}

std::unique_ptr<ShaderCompiler> makeDxcShaderCompiler() {
    if (!dxcompilerShipped()) {
        fputs("Shader compiler: no lib/dxcompiler.dll; drawing stays on the ubershader.\n", stderr);
        return nullptr;
    }
    // The first call loads the library through the delay-load hook, from "lib" only; a library
    // that is there but cannot be loaded ends the process with the loader's message.
    return makeDxcShaderCompiler(&DxcCreateInstance);
}

}  // namespace glimra

#endif  // _WIN32
