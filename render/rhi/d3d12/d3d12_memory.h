// The Direct3D 12 backend's memory allocator, with the names its callers use: every resource is a
// committed resource with a heap of its own, and a pool is only the heap properties and flags its
// resources are created with.
#pragma once

#include "render/rhi/d3d12/d3d12_compat.h"

namespace D3D12MA {

enum ALLOCATOR_FLAGS : UINT {
    ALLOCATOR_FLAG_NONE = 0,
    ALLOCATOR_FLAG_SINGLETHREADED = 0x1,
    ALLOCATOR_FLAG_ALWAYS_COMMITTED = 0x2,
    ALLOCATOR_FLAG_DEFAULT_POOLS_NOT_ZEROED = 0x4,
    ALLOCATOR_FLAG_MSAA_TEXTURES_ALWAYS_COMMITTED = 0x8,
    ALLOCATOR_FLAG_DONT_PREFER_SMALL_BUFFERS_COMMITTED = 0x10,
};

enum ALLOCATION_FLAGS : UINT { ALLOCATION_FLAG_NONE = 0, ALLOCATION_FLAG_COMMITTED = 0x1 };
enum POOL_FLAGS : UINT { POOL_FLAG_NONE = 0, POOL_FLAG_ALGORITHM_LINEAR = 0x1 };

class Pool;

struct ALLOCATOR_DESC {
    UINT Flags = 0;
    ID3D12Device* pDevice = nullptr;
    UINT64 PreferredBlockSize = 0;
    const void* pAllocationCallbacks = nullptr;
    IDXGIAdapter* pAdapter = nullptr;
};

struct ALLOCATION_DESC {
    UINT Flags = 0;
    D3D12_HEAP_TYPE HeapType = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_HEAP_FLAGS ExtraHeapFlags = D3D12_HEAP_FLAG_NONE;
    Pool* CustomPool = nullptr;
    void* pPrivateData = nullptr;
};

struct POOL_DESC {
    UINT Flags = 0;
    D3D12_HEAP_PROPERTIES HeapProperties = {};
    D3D12_HEAP_FLAGS HeapFlags = D3D12_HEAP_FLAG_NONE;
    UINT64 BlockSize = 0;
    UINT MinBlockCount = 0;
    UINT MaxBlockCount = 0;
    UINT64 MinAllocationAlignment = 0;
};

class Allocation {
public:
    void Release();
    ID3D12Resource* GetResource() const { return resource; }

private:
    friend class Allocator;
    ID3D12Resource* resource = nullptr;  // borrowed: the caller holds its own reference
};

class Pool {
public:
    void Release();
    const POOL_DESC& GetDesc() const { return desc; }

private:
    friend class Allocator;
    POOL_DESC desc;
};

class Allocator {
public:
    void Release();
    HRESULT CreateResource(const ALLOCATION_DESC* pAllocDesc, const D3D12_RESOURCE_DESC* pResourceDesc,
                           D3D12_RESOURCE_STATES InitialResourceState, const D3D12_CLEAR_VALUE* pOptimizedClearValue,
                           Allocation** ppAllocation, REFIID riidResource, void** ppvResource);
    HRESULT CreatePool(const POOL_DESC* pPoolDesc, Pool** ppPool);

private:
    friend HRESULT CreateAllocator(const ALLOCATOR_DESC* pDesc, Allocator** ppAllocator);
    ID3D12Device* device = nullptr;
};

HRESULT CreateAllocator(const ALLOCATOR_DESC* pDesc, Allocator** ppAllocator);

}  // namespace D3D12MA
