// Direct3D 12 buffers, textures, views, samplers, shaders, pools and query pools.
#include <cstdio>
#include <cstring>

#include "render/rhi/d3d12/d3d12_backend.h"

namespace glimra {

// ---------------------------------------------------------------------------------------------
// Buffers.

D3D12Buffer::D3D12Buffer(D3D12Device* device, D3D12Pool* pool, const RenderBufferDesc& desc)
    : device(device), pool(pool), desc(desc) {
    // D3D12 fixes most of these fields for a buffer: height, depth and mip count of 1, unknown
    // format, one sample and row-major layout. Only the width, the flags and the initial state
    // depend on desc.
    D3D12_RESOURCE_DESC resourceDesc = {};
    resourceDesc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    resourceDesc.Width = d3d12::bufferWidth(desc);
    resourceDesc.Height = 1;
    resourceDesc.DepthOrArraySize = 1;
    resourceDesc.MipLevels = 1;
    resourceDesc.Format = DXGI_FORMAT_UNKNOWN;
    resourceDesc.SampleDesc = {1, 0};
    resourceDesc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    resourceDesc.Flags = static_cast<D3D12_RESOURCE_FLAGS>(d3d12::bufferResourceFlags(desc.flags));
    // The state is stored before creation because the same value is passed to CreateResource.
    // Later barriers can then start from the state the resource really has. Upload and readback
    // heaps allow just one starting state each, so it has to suit the heap type.
    resourceStates = d3d12::bufferInitialState(desc);

    D3D12MA::ALLOCATION_DESC allocationDesc;
    allocationDesc.Flags = desc.committed ? D3D12MA::ALLOCATION_FLAG_COMMITTED : D3D12MA::ALLOCATION_FLAG_NONE;
    allocationDesc.HeapType = static_cast<D3D12_HEAP_TYPE>(d3d12::nativeHeapType(desc.heapType));
    // With a custom pool the allocator takes the heap from the pool and ignores HeapType. A pool
    // whose own creation failed has a null d3d, and the buffer then comes from the allocator's
    // default pools.
    allocationDesc.CustomPool = pool != nullptr ? pool->d3d : nullptr;
    const HRESULT result = device->allocator->CreateResource(
        &allocationDesc, &resourceDesc, static_cast<D3D12_RESOURCE_STATES>(resourceStates), nullptr, &allocation,
        __uuidof(ID3D12Resource), reinterpret_cast<void**>(&d3d));
    // Nulling both pointers turns a failed buffer into an inert object: map returns null, unmap
    // does nothing, the device address is 0 and the destructor has nothing to release.
    if (FAILED(result)) {
        printD3D12Failure("CreateResource", result);
        d3d = nullptr;
        allocation = nullptr;
    }
}

D3D12Buffer::~D3D12Buffer() {
    // The resource and the allocation are two separate references from CreateResource, and the
    // memory returns to the allocator only when both are gone.
    if (allocation != nullptr) {
        releaseCom(d3d);
        allocation->Release();
    }
}

void* D3D12Buffer::map(uint32_t subresource, const RenderRange* readRange) {
    if (d3d == nullptr) {
        return nullptr;
    }
    // A null range and an empty range differ in D3D12: null says the CPU may read the whole
    // subresource, while equal begin and end say it reads nothing. That is why a missing readRange
    // is passed on as null rather than as a zeroed range.
    D3D12_RANGE range = {};
    if (readRange != nullptr) {
        range.Begin = readRange->begin;
        range.End = readRange->end;
    }
    // The pointer stays null if Map fails, so callers detect failure by testing the result.
    void* pointer = nullptr;
    d3d->Map(subresource, readRange != nullptr ? &range : nullptr, &pointer);
    return pointer;
}

void D3D12Buffer::unmap(uint32_t subresource, const RenderRange* writtenRange) {
    if (d3d == nullptr) {
        return;
    }
    // As in map, null stands for the whole subresource, here as possibly written, and an empty
    // range says that nothing was written.
    D3D12_RANGE range = {};
    if (writtenRange != nullptr) {
        range.Begin = writtenRange->begin;
        range.End = writtenRange->end;
    }
    d3d->Unmap(subresource, writtenRange != nullptr ? &range : nullptr);
}

std::unique_ptr<RenderBufferFormattedView> D3D12Buffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<D3D12BufferFormattedView>(this, format);
}

void D3D12Buffer::setName(const std::string& name) { setD3D12ObjectName(d3d, name); }

uint64_t D3D12Buffer::getDeviceAddress() const { return d3d != nullptr ? d3d->GetGPUVirtualAddress() : 0; }

std::unique_ptr<RenderBuffer> D3D12Device::createBuffer(const RenderBufferDesc& desc) {
    // Only GPU upload buffers in fallback mode need the device's own pool, because that pool
    // carries the custom heap properties set up in the D3D12Pool constructor. Other buffers pass
    // no pool and are placed by heap type.
    D3D12Pool* pool = (desc.heapType == RenderHeapType::GPU_UPLOAD && gpuUploadHeapFallback) ? gpuUploadPool.get()
                                                                                              : nullptr;
    return std::make_unique<D3D12Buffer>(this, pool, desc);
}

// ---------------------------------------------------------------------------------------------
// Textures and their views.

D3D12Texture::D3D12Texture(D3D12Device* device, D3D12Pool* pool, const RenderTextureDesc& desc)
    : device(device), pool(pool), desc(desc) {
    D3D12_RESOURCE_DESC resourceDesc = {};
    resourceDesc.Dimension = static_cast<D3D12_RESOURCE_DIMENSION>(d3d12::textureResourceDimension(desc.dimension));
    resourceDesc.Width = desc.width;
    resourceDesc.Height = desc.height;
    // D3D12 uses one 16-bit field for both meanings. A 3D texture with depth 32 stores 32, and a
    // 2D array with six layers stores 6; the value must fit in 16 bits.
    resourceDesc.DepthOrArraySize =
        static_cast<UINT16>(desc.dimension == RenderTextureDimension::TEXTURE_3D ? desc.depth : desc.arraySize);
    resourceDesc.MipLevels = static_cast<UINT16>(desc.mipLevels);
    resourceDesc.Format = static_cast<DXGI_FORMAT>(toDXGIFormat(desc.format));
    resourceDesc.SampleDesc = {desc.multisampling.sampleCount, 0};
    resourceDesc.Layout = desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR
                              ? D3D12_TEXTURE_LAYOUT_ROW_MAJOR
                              : D3D12_TEXTURE_LAYOUT_UNKNOWN;
    resourceDesc.Flags = static_cast<D3D12_RESOURCE_FLAGS>(d3d12::textureResourceFlags(desc.flags));

    D3D12_CLEAR_VALUE clearValue = {};
    if (desc.optimizedClearValue != nullptr) {
        clearValue.Format = static_cast<DXGI_FORMAT>(toDXGIFormat(desc.optimizedClearValue->format));
        // The clear color shares its storage with the depth and stencil values in
        // D3D12_CLEAR_VALUE, so the sizes are checked at compile time before 16 raw bytes are
        // copied.
        static_assert(sizeof(clearValue.Color) == 16 && sizeof(desc.optimizedClearValue->color) == 16);
        memcpy(clearValue.Color, &desc.optimizedClearValue->color, 16);
    }
    D3D12MA::ALLOCATION_DESC allocationDesc;
    allocationDesc.Flags = desc.committed ? D3D12MA::ALLOCATION_FLAG_COMMITTED : D3D12MA::ALLOCATION_FLAG_NONE;
    allocationDesc.HeapType = D3D12_HEAP_TYPE_DEFAULT;
    allocationDesc.CustomPool = pool != nullptr ? pool->d3d : nullptr;
    const HRESULT result = device->allocator->CreateResource(
        &allocationDesc, &resourceDesc, D3D12_RESOURCE_STATE_COMMON,
        desc.optimizedClearValue != nullptr ? &clearValue : nullptr, &allocation, __uuidof(ID3D12Resource),
        reinterpret_cast<void**>(&d3d));
    if (FAILED(result)) {
        printD3D12Failure("CreateResource", result);
        d3d = nullptr;
        allocation = nullptr;
    }
}

D3D12Texture::~D3D12Texture() {
    // The allocation decides ownership. Textures that wrap swap chain buffers have none, so their
    // resource is not released here and the swap chain must call releaseResource itself.
    if (allocation != nullptr) {
        releaseCom(d3d);
        allocation->Release();
    }
}

// Drops the resource but leaves the allocation alone, which suits wrapped back buffers.
// D3D12SwapChain::resize calls this and then wrapBackBuffers calls it again, so it relies on
// releaseCom clearing the pointer.
void D3D12Texture::releaseResource() {
    releaseCom(d3d);
}

std::unique_ptr<RenderTextureView> D3D12Texture::createTextureView(const RenderTextureViewDesc& viewDesc) {
    return std::make_unique<D3D12TextureView>(this, viewDesc);
}

void D3D12Texture::setName(const std::string& name) { setD3D12ObjectName(d3d, name); }

// No D3D12 object is created. The record is worked out once from the texture's description as it
// is now, so the texture must not be null, and later changes to its description do not reach the
// view.
D3D12TextureView::D3D12TextureView(D3D12Texture* texture, const RenderTextureViewDesc& desc)
    : record(d3d12::makeTextureViewRecord(texture->desc, desc)), texture(texture), desc(desc) {}

std::unique_ptr<RenderTexture> D3D12Device::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<D3D12Texture>(this, nullptr, desc);
}

// ---------------------------------------------------------------------------------------------
// Samplers and shaders.

D3D12Sampler::D3D12Sampler(D3D12Device* device, const RenderSamplerDesc& desc)
    : device(device), borderColor(desc.borderColor), shaderVisibility(desc.shaderVisibility) {
    // D3D12 has no sampler object, only descriptors, so the constructor just prepares the
    // description from which one can be written. Filter, anisotropy and comparison are derived
    // from the whole desc because they depend on several settings together.
    samplerDesc.Filter = static_cast<D3D12_FILTER>(d3d12::samplerFilter(desc));
    samplerDesc.AddressU = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(d3d12::textureAddressMode(desc.addressU));
    samplerDesc.AddressV = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(d3d12::textureAddressMode(desc.addressV));
    samplerDesc.AddressW = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(d3d12::textureAddressMode(desc.addressW));
    samplerDesc.MipLODBias = desc.mipLODBias;
    samplerDesc.MaxAnisotropy = d3d12::samplerMaxAnisotropy(desc);
    samplerDesc.ComparisonFunc = static_cast<D3D12_COMPARISON_FUNC>(d3d12::samplerComparisonFunction(desc));
    d3d12::borderColorFloats(desc.borderColor, samplerDesc.BorderColor);
    samplerDesc.MinLOD = desc.minLOD;
    samplerDesc.MaxLOD = desc.maxLOD;
}

std::unique_ptr<RenderSampler> D3D12Device::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<D3D12Sampler>(this, desc);
}

// The bytecode is copied, so the caller may free data afterwards. A null entry point becomes an
// empty string, since std::string cannot be built from null, and null or empty data leaves code
// empty.
D3D12Shader::D3D12Shader(D3D12Device* device, const void* data, uint64_t size, const char* entryPointName,
                         RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {
    if (size > 0 && data != nullptr) {
        code.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
}

std::unique_ptr<RenderShader> D3D12Device::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                        RenderShaderFormat format) {
    return std::make_unique<D3D12Shader>(this, data, size, entryPointName, format);
}

// ---------------------------------------------------------------------------------------------
// Pools.

D3D12Pool::D3D12Pool(D3D12Device* device, const RenderPoolDesc& desc, bool customHeapMode)
    : device(device), desc(desc) {
    D3D12MA::POOL_DESC poolDesc;
    switch (desc.heapType) {
        case RenderHeapType::UPLOAD: poolDesc.HeapProperties.Type = D3D12_HEAP_TYPE_UPLOAD; break;
        case RenderHeapType::READBACK: poolDesc.HeapProperties.Type = D3D12_HEAP_TYPE_READBACK; break;
        case RenderHeapType::GPU_UPLOAD:
            // In custom mode the driver translates an upload heap into equivalent CUSTOM
            // properties. A custom heap keeps the same kind of memory but does not tie its
            // resources to the generic-read state as a real upload heap does.
            if (customHeapMode) {
                D3D12_HEAP_PROPERTIES custom;
                device->d3dDevice->GetCustomHeapProperties(&custom, 0, D3D12_HEAP_TYPE_UPLOAD);
                poolDesc.HeapProperties = custom;
            } else {
                poolDesc.HeapProperties.Type = static_cast<D3D12_HEAP_TYPE>(5);  // GPU_UPLOAD
            }
            break;
        default: poolDesc.HeapProperties.Type = D3D12_HEAP_TYPE_DEFAULT; break;
    }
    poolDesc.MinBlockCount = desc.minBlockCount;
    poolDesc.MaxBlockCount = desc.maxBlockCount;
    poolDesc.Flags = desc.useLinearAlgorithm ? D3D12MA::POOL_FLAG_ALGORITHM_LINEAR : D3D12MA::POOL_FLAG_NONE;
    if (desc.allowOnlyBuffers) {
        poolDesc.HeapFlags = static_cast<D3D12_HEAP_FLAGS>(0xC0);
    }
    const HRESULT result = device->allocator->CreatePool(&poolDesc, &d3d);
    // The pool object survives a failure with a null d3d, and its createBuffer and createTexture
    // then fall back to the allocator's default pools.
    if (FAILED(result)) {
        printD3D12Failure("CreatePool", result);
        d3d = nullptr;
    }
}

// Buffers and textures created from the pool live in its memory blocks, so they must be destroyed
// before it.
D3D12Pool::~D3D12Pool() {
    if (d3d != nullptr) {
        d3d->Release();
    }
}

std::unique_ptr<RenderBuffer> D3D12Pool::createBuffer(const RenderBufferDesc& bufferDesc) {
    return std::make_unique<D3D12Buffer>(device, this, bufferDesc);
}

std::unique_ptr<RenderTexture> D3D12Pool::createTexture(const RenderTextureDesc& textureDesc) {
    return std::make_unique<D3D12Texture>(device, this, textureDesc);
}

std::unique_ptr<RenderPool> D3D12Device::createPool(const RenderPoolDesc& desc) {
    return std::make_unique<D3D12Pool>(this, desc, gpuUploadHeapFallback);
}

// ---------------------------------------------------------------------------------------------
// Query pools.

D3D12QueryPool::D3D12QueryPool(D3D12Device* device, uint32_t queryCount) : device(device) {
    D3D12_QUERY_HEAP_DESC desc = {};
    desc.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
    desc.Count = queryCount;
    const HRESULT result =
        device->d3dDevice->CreateQueryHeap(&desc, __uuidof(ID3D12QueryHeap), reinterpret_cast<void**>(&d3d));
    if (FAILED(result)) {
        printD3D12Failure("CreateQueryHeap", result);
        // Returning here leaves readbackBuffer null and results empty, and queryResults tests for
        // both.
        d3d = nullptr;
        return;
    }
    RenderBufferDesc bufferDesc;
    // A timestamp is a 64-bit value, so each query takes 8 bytes and 64 queries need 512. The
    // buffer lies in a readback heap because the CPU cannot read a query heap directly.
    bufferDesc.size = static_cast<uint64_t>(queryCount) * 8;
    bufferDesc.heapType = RenderHeapType::READBACK;
    readbackBuffer = device->createBuffer(bufferDesc);
    results.assign(queryCount, 0);
}

D3D12QueryPool::~D3D12QueryPool() {
    releaseCom(d3d);
    readbackBuffer.reset();
}

// Copies the raw ticks and converts the copy. It does not wait for the GPU, so the queries must
// have been resolved into readbackBuffer and that work finished before the call.
void D3D12QueryPool::queryResults() {
    if (d3d == nullptr || readbackBuffer == nullptr || results.empty()) {
        return;
    }
    const RenderRange range{0, results.size() * 8};
    const void* ticks = readbackBuffer->map(0, &range);
    // The buffer object exists even when its resource could not be created, and map then returns
    // null. The earlier results are kept in that case.
    if (ticks == nullptr) {
        return;
    }
    memcpy(results.data(), ticks, results.size() * 8);
    readbackBuffer->unmap(0, nullptr);
    // Conversion in place is correct on repeated calls because the copy above replaces the values
    // with raw ticks each time. At 10,000,000 ticks per second, 25 ticks become 2500 nanoseconds.
    for (uint64_t& value : results) {
        value = d3d12::ticksToNanoseconds(value, device->timestampFrequency);
    }
}

std::unique_ptr<RenderQueryPool> D3D12Device::createQueryPool(uint32_t queryCount) {
    return std::make_unique<D3D12QueryPool>(this, queryCount);
}

}  // namespace glimra
