// The Direct3D 12 interface: the DXGI factory, tearing support and the list of usable adapters;
// the backend's shared text and naming helpers.
#include <cstdio>

#include "render/rhi/d3d12/d3d12_backend.h"

namespace glimra {

// Holds the backend's helpers for error output, text conversion, object names and string hashing,
// and the interface object that owns the DXGI factory. The interface's constructor creates the
// factory, then asks about tearing and lists the usable adapters; without a factory it stops at
// once. Failures show as null members rather than exceptions, and MakeD3D12Interface and
// createDevice turn them into null results.
void printD3D12Failure(const char* call, HRESULT result) {
    fprintf(stderr, "%s failed with error code 0x%lX.\n", call, static_cast<unsigned long>(result));
}

std::wstring utf8ToUtf16(const std::string& text) {
    // The Windows conversion treats a zero input length as an error, so empty text is answered
    // here.
    if (text.empty()) {
        return std::wstring();
    }
    // The first call only measures and the second one fills. As the input length is given
    // explicitly, the result counts no terminator. A failed measurement yields an empty string.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    }
    return wide;
}

std::string utf16ToUtf8(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    // Measured and filled in two calls, as in utf8ToUtf16. The length is in bytes: one UTF-16 unit
    // for "é" becomes two.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                            nullptr);
    }
    return narrow;
}

void setD3D12ObjectName(ID3D12Object* object, const std::string& name) {
    if (object == nullptr) {
        return;
    }
    const std::wstring wide = utf8ToUtf16(name);
    object->SetName(wide.c_str());
}

size_t D3D12StringFnvHash::operator()(const std::string& text) const {
    uint64_t hash = 0xcbf29ce484222325ull;
    // FNV-1a order: xor the byte first, then multiply. Reading bytes as unsigned keeps values from
    // 0x80 up from being sign-extended into the upper bits.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return static_cast<size_t>(hash);
}

D3D12Interface::D3D12Interface() {
    HRESULT result = CreateDXGIFactory2(0, __uuidof(IDXGIFactory4), reinterpret_cast<void**>(&dxgiFactory));
    if (FAILED(result)) {
        printD3D12Failure("CreateDXGIFactory2", result);
        dxgiFactory = nullptr;
        return;
    }
    // Tearing can be queried only through the newer factory interface. Where that is absent,
    // tearingSupported keeps its default.
    IDXGIFactory5* factory5 = nullptr;
    if (SUCCEEDED(dxgiFactory->QueryInterface(__uuidof(IDXGIFactory5), reinterpret_cast<void**>(&factory5)))) {
        BOOL allowTearing = FALSE;
        result = factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allowTearing, sizeof(allowTearing));
        tearingSupported = SUCCEEDED(result) && allowTearing != FALSE;
        factory5->Release();
    }
    capabilities.shaderFormat = RenderShaderFormat::DXIL;

    // Applies the same flag filter as the device constructor but creates no device, so a listed
    // adapter may still be rejected there.
    for (UINT index = 0;; index++) {
        IDXGIAdapter1* adapter = nullptr;
        if (dxgiFactory->EnumAdapters1(index, &adapter) == DXGI_ERROR_NOT_FOUND) {
            break;
        }
        DXGI_ADAPTER_DESC1 desc = {};
        adapter->GetDesc1(&desc);
        if (d3d12::adapterUsable(desc.Flags)) {
            deviceNames.push_back(utf16ToUtf8(desc.Description));
        }
        adapter->Release();
    }
}

D3D12Interface::~D3D12Interface() { releaseCom(dxgiFactory); }

std::unique_ptr<RenderDevice> D3D12Interface::createDevice(const std::string& preferredDeviceName) {
    auto device = std::make_unique<D3D12Device>(this, preferredDeviceName);
    if (device->d3dDevice == nullptr) {
        return nullptr;
    }
    return device;
}

std::unique_ptr<RenderInterface> MakeD3D12Interface() {
    auto renderInterface = std::make_unique<D3D12Interface>();
    if (renderInterface->dxgiFactory == nullptr) {
        return nullptr;
    }
    return renderInterface;
}

}  // namespace glimra
