// The Direct3D 12 device: adapter choice, feature queries, the device-wide services (memory
// allocator, descriptor heaps, upload pool, ray-tracing layouts, timestamp frequency).
#include <cstdio>

#include "render/rhi/d3d12/d3d12_backend.h"

namespace glimra {

// Walks the DXGI adapters, keeps the best one that passes the feature checks, and then builds the
// services that the rest of the backend takes from the device. The native device has to exist
// before the allocator, the heaps and the timestamp query, so the constructor returns early with
// d3dDevice null when no adapter fits or the allocator fails. D3D12Interface::createDevice reads
// that null as failure. The destructor takes the services down before it releases the native
// device and adapter.
D3D12Device::D3D12Device(D3D12Interface* renderInterface, const std::string& preferredDeviceName)
    : renderInterface(renderInterface) {
    bool uma = false;
    IDXGIFactory4* factory = renderInterface->dxgiFactory;
    // A null factory skips the loop and ends in the failure message below.
    for (UINT index = 0; factory != nullptr; index++) {
        IDXGIAdapter1* candidate = nullptr;
        // A successful call hands over a reference to the adapter, so each path through the loop
        // body must either release the candidate or store it.
        if (factory->EnumAdapters1(index, &candidate) == DXGI_ERROR_NOT_FOUND) {
            break;
        }
        DXGI_ADAPTER_DESC1 adapterDesc = {};
        candidate->GetDesc1(&adapterDesc);
        if (!d3d12::adapterUsable(adapterDesc.Flags)) {
            candidate->Release();
            continue;
        }
        ID3D12Device8* candidateDevice = nullptr;
        if (FAILED(D3D12CreateDevice(candidate, D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device8),
                                     reinterpret_cast<void**>(&candidateDevice)))) {
            candidate->Release();
            continue;
        }
        D3D12_FEATURE_DATA_SHADER_MODEL shaderModel = {D3D_SHADER_MODEL_6_0};
        const HRESULT shaderModelResult =
            candidateDevice->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &shaderModel, sizeof(shaderModel));
        if (!d3d12::shaderModelAccepted(static_cast<int32_t>(shaderModelResult))) {
            candidateDevice->Release();
            candidate->Release();
            continue;
        }
        D3D12_FEATURE_DATA_D3D12_OPTIONS2 options2 = {};
        // A failed query counts as no support, whatever the structure holds.
        const bool optionsQueried = SUCCEEDED(
            candidateDevice->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS2, &options2, sizeof(options2)));
        const bool samplePositions = optionsQueried && options2.ProgrammableSamplePositionsTier >= 1;
        D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5 = {};
        const bool options5Queried = SUCCEEDED(
            candidateDevice->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options5, sizeof(options5)));
        // The tier enumeration is the version times ten: 10 is tier 1.0 and 11 is tier 1.1. A
        // device reporting 10 therefore gets ray tracing without state updates.
        const bool rt = options5Queried && options5.RaytracingTier >= 10;
        const bool rtUpdate = options5Queried && options5.RaytracingTier >= 11;
        D3D12_FEATURE_DATA_ARCHITECTURE1 architecture = {};
        const bool candidateUma =
            SUCCEEDED(candidateDevice->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture,
                                                           sizeof(architecture))) &&
            architecture.UMA;
        const std::string name = utf16ToUtf8(adapterDesc.Description);
        // The candidate is compared with the adapter held so far, whose memory size is still in
        // description; the first argument tells whether there is one yet.
        const d3d12::AdapterVerdict verdict =
            d3d12::rankAdapter(adapter != nullptr, description.dedicatedVideoMemory, name,
                               adapterDesc.DedicatedVideoMemory, preferredDeviceName);
        if (verdict == d3d12::AdapterVerdict::PASS) {
            candidateDevice->Release();
            candidate->Release();
            continue;
        }
        // The earlier choice, if there was one, is dropped before its pointers are overwritten.
        // From here the members own the candidate's two references, which is why this path does
        // not release them.
        releaseCom(d3dDevice);
        releaseCom(adapter);
        d3dDevice = candidateDevice;
        adapter = candidate;
        // Starting again from defaults keeps flags of a replaced adapter from leaking into the new
        // choice.
        capabilities = RenderDeviceCapabilities{};
        capabilities.geometryShader = true;
        capabilities.raytracing = rt;
        capabilities.raytracingStateUpdate = rtUpdate;
        capabilities.sampleLocations = samplePositions;
        capabilities.resolveModes = optionsQueried;
        capabilities.programmableSamplePositions = samplePositions;
        capabilities.uma = candidateUma;
        capabilities.gpuUploadHeap = candidateUma;
        uma = candidateUma;
        description.name = name;
        description.dedicatedVideoMemory = adapterDesc.DedicatedVideoMemory;
        description.vendor = adapterDesc.VendorId;
        LARGE_INTEGER umdVersion = {};
        if (SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &umdVersion))) {
            description.driverVersion = static_cast<uint64_t>(umdVersion.QuadPart);
        }
        // With the other accepting verdict the search goes on, and a later candidate can still
        // replace this one.
        if (verdict == d3d12::AdapterVerdict::CHOOSE_AND_STOP) {
            break;
        }
    }
    if (d3dDevice == nullptr) {
        fprintf(stderr, "Unable to create a D3D12 device with the required features.\n");
        return;
    }
    // Holds the value of the adapter chosen last, since uma is written only when a candidate is
    // accepted.
    gpuUploadHeapFallback = uma;

    D3D12MA::ALLOCATOR_DESC allocatorDesc;
    // Not zeroing the default pools means a new resource may show old memory contents, so users
    // must initialise what they read.
    allocatorDesc.Flags = D3D12MA::ALLOCATOR_FLAG_DEFAULT_POOLS_NOT_ZEROED |
                          D3D12MA::ALLOCATOR_FLAG_MSAA_TEXTURES_ALWAYS_COMMITTED |
                          D3D12MA::ALLOCATOR_FLAG_DONT_PREFER_SMALL_BUFFERS_COMMITTED;
    allocatorDesc.pDevice = d3dDevice;
    allocatorDesc.pAdapter = adapter;
    const HRESULT allocatorResult = D3D12MA::CreateAllocator(&allocatorDesc, &allocator);
    if (FAILED(allocatorResult)) {
        printD3D12Failure("D3D12MA::CreateAllocator", allocatorResult);
        allocator = nullptr;
        // Dropping device and adapter makes this failure look the same to callers as finding no
        // adapter at all.
        releaseCom(d3dDevice);
        releaseCom(adapter);
        return;
    }

    // Two layouts built from otherwise default descriptions, one global and one local. They need
    // d3dDevice, so they can't be made earlier.
    if (capabilities.raytracing) {
        RenderPipelineLayoutDesc global;
        raytracingGlobalLayout = std::make_unique<D3D12PipelineLayout>(this, global);
        RenderPipelineLayoutDesc local;
        local.isLocal = true;
        raytracingLocalLayout = std::make_unique<D3D12PipelineLayout>(this, local);
    }

    // The flags from here on are set without a query, for whichever adapter was chosen. The
    // texture size of 16384 is the 2D limit of feature level 11_0, the lowest level accepted
    // above.
    capabilities.descriptorIndexing = true;
    capabilities.scalarBlockLayout = true;
    capabilities.bufferDeviceAddress = true;
    capabilities.samplerMirrorClampToEdge = true;
    capabilities.presentWait = true;
    capabilities.displayTiming = false;
    capabilities.auxFeatureC = true;
    capabilities.maxTextureSize = 16384;
    capabilities.largeVideoMemory = d3d12::isLargeVideoMemory(description.dedicatedVideoMemory);

    // The view and sampler heaps are the shader-visible ones from which descriptor sets take their
    // runs. Direct3D 12 limits a shader-visible sampler heap to 2048 entries, so that capacity
    // can't grow freely.
    viewHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, 65536, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    samplerHeapAllocator = std::make_unique<D3D12DescriptorHeapAllocator>(this, 1024, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    colorTargetHeapAllocator = std::make_unique<D3D12DescriptorHeapAllocator>(this, 16384, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    depthTargetHeapAllocator = std::make_unique<D3D12DescriptorHeapAllocator>(this, 16384, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);

    if (gpuUploadHeapFallback) {
        RenderPoolDesc poolDesc;
        poolDesc.heapType = RenderHeapType::GPU_UPLOAD;
        gpuUploadPool = std::make_unique<D3D12Pool>(this, poolDesc, true);
    }

    // A temporary queue, needed because Direct3D 12 reports the timestamp frequency per queue; it
    // is destroyed when the constructor ends. A queue without a native object counts as a failed
    // query, and timestampFrequency then keeps its initial value.
    D3D12CommandQueue queue(this, RenderCommandListType::DIRECT);
    UINT64 frequency = 0;
    const HRESULT frequencyResult =
        queue.d3d != nullptr ? queue.d3d->GetTimestampFrequency(&frequency) : E_FAIL;
    if (FAILED(frequencyResult)) {
        fprintf(stderr, "GetTimestampFrequency failed with error code 0x%lX. Timestamps will be inaccurate.\n",
                static_cast<unsigned long>(frequencyResult));
    } else {
        timestampFrequency = frequency;
    }
}

// The pool has to go before the allocator, because D3D12MA expects its pools to be released first.
// The native device and adapter come last, after the objects created from them. After an early
// return in the constructor the services are still null, and resetting them does nothing.
D3D12Device::~D3D12Device() {
    viewHeapAllocator.reset();
    samplerHeapAllocator.reset();
    raytracingGlobalLayout.reset();
    raytracingLocalLayout.reset();
    gpuUploadPool.reset();
    if (allocator != nullptr) {
        allocator->Release();
        allocator = nullptr;
    }
    depthTargetHeapAllocator.reset();
    colorTargetHeapAllocator.reset();
    releaseCom(d3dDevice);
    releaseCom(adapter);
}

bool D3D12Device::requireRaytracing() const {
    if (!capabilities.raytracing) {
        fprintf(stderr, "Ray tracing is not supported by this device.\n");
        return false;
    }
    return true;
}

// Returns no counts when the format has no DXGI equivalent or there is no native device.
RenderSampleCounts D3D12Device::getSampleCountsSupported(RenderFormat format) const {
    const uint32_t dxgi = toDXGIFormat(format);
    if (dxgi == 0xFFFFFFFFu || d3dDevice == nullptr) {
        return 0;
    }
    return d3d12::sampleCountsSupported([&](uint32_t count) {
        D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels = {};
        levels.Format = static_cast<DXGI_FORMAT>(dxgi);
        levels.SampleCount = count;
        levels.Flags = D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE;
        // The query can succeed and still report zero quality levels, which means that the sample
        // count is unsupported for this format; both conditions are needed.
        return SUCCEEDED(d3dDevice->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels,
                                                        sizeof(levels))) &&
               levels.NumQualityLevels > 0;
    });
}

std::unique_ptr<RenderCommandQueue> D3D12Device::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<D3D12CommandQueue>(this, type);
}

std::unique_ptr<RenderCommandFence> D3D12Device::createCommandFence() {
    return std::make_unique<D3D12CommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> D3D12Device::createCommandSemaphore() {
    return std::make_unique<D3D12CommandSemaphore>(this);
}

}  // namespace glimra
