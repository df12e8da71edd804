// Committed-resource memory allocator of the Direct3D 12 backend; see d3d12_memory.h.
#include "render/rhi/d3d12/d3d12_memory.h"

#include <new>

namespace D3D12MA {

void Allocation::Release() { delete this; }

// Frees the pool record only. CreateResource reads a pool's description during the call and keeps
// no pointer to it, so existing allocations do not depend on the pool.
void Pool::Release() { delete this; }

// Gives back the device reference that CreateAllocator took. The object deletes itself, so the
// pointer is dead afterwards.
void Allocator::Release() {
    if (device != nullptr) {
        device->Release();
    }
    delete this;
}

// Creates one committed resource and a small record for it. After the argument check the output is
// nulled, so each later failure leaves a null allocation.
HRESULT Allocator::CreateResource(const ALLOCATION_DESC* pAllocDesc, const D3D12_RESOURCE_DESC* pResourceDesc,
                                  D3D12_RESOURCE_STATES InitialResourceState,
                                  const D3D12_CLEAR_VALUE* pOptimizedClearValue, Allocation** ppAllocation,
                                  REFIID riidResource, void** ppvResource) {
    if (pAllocDesc == nullptr || pResourceDesc == nullptr || ppAllocation == nullptr) {
        return E_INVALIDARG;
    }
    *ppAllocation = nullptr;
    D3D12_HEAP_PROPERTIES heapProperties = {};
    D3D12_HEAP_FLAGS heapFlags = pAllocDesc->ExtraHeapFlags;
    if (pAllocDesc->CustomPool != nullptr) {
        // A custom pool replaces HeapType altogether, while its heap flags are combined with
        // ExtraHeapFlags.
        heapProperties = pAllocDesc->CustomPool->GetDesc().HeapProperties;
        heapFlags = static_cast<D3D12_HEAP_FLAGS>(heapFlags | pAllocDesc->CustomPool->GetDesc().HeapFlags);
    } else {
        // The other heap properties stay zero, meaning unknown page property and memory pool, as
        // Direct3D 12 requires for non-custom heap types.
        heapProperties.Type = pAllocDesc->HeapType;
    }
    ID3D12Resource* resource = nullptr;
    const HRESULT result = device->CreateCommittedResource(&heapProperties, heapFlags, pResourceDesc,
                                                           InitialResourceState, pOptimizedClearValue,
                                                           __uuidof(ID3D12Resource), reinterpret_cast<void**>(&resource));
    if (FAILED(result)) {
        return result;
    }
    Allocation* allocation = new (std::nothrow) Allocation();
    if (allocation == nullptr) {
        resource->Release();
        return E_OUTOFMEMORY;
    }
    allocation->resource = resource;
    if (ppvResource != nullptr) {
        // QueryInterface adds the caller's reference, and the Release after it drops the one from
        // creation. On failure that Release drops the last reference made here, so only the record
        // remains to delete.
        const HRESULT query = resource->QueryInterface(riidResource, ppvResource);
        resource->Release();
        if (FAILED(query)) {
            delete allocation;
            return query;
        }
    } else {
        resource->Release();
    }
    *ppAllocation = allocation;
    return S_OK;
}

HRESULT Allocator::CreatePool(const POOL_DESC* pPoolDesc, Pool** ppPool) {
    if (pPoolDesc == nullptr || ppPool == nullptr) {
        return E_INVALIDARG;
    }
    Pool* pool = new (std::nothrow) Pool();
    if (pool == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The description is copied, so the caller's struct may go away after the call.
    pool->desc = *pPoolDesc;
    *ppPool = pool;
    return S_OK;
}

HRESULT CreateAllocator(const ALLOCATOR_DESC* pDesc, Allocator** ppAllocator) {
    if (pDesc == nullptr || pDesc->pDevice == nullptr || ppAllocator == nullptr) {
        return E_INVALIDARG;
    }
    Allocator* allocator = new (std::nothrow) Allocator();
    if (allocator == nullptr) {
        return E_OUTOFMEMORY;
    }
    allocator->device = pDesc->pDevice;
    // Keeps the device alive as long as the allocator; Allocator::Release is the counterpart.
    allocator->device->AddRef();
    *ppAllocator = allocator;
    return S_OK;
}

}  // namespace D3D12MA
