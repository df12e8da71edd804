// Descriptor heaps of the Direct3D 12 device: one native heap each, with runs of slots handed out
// by best fit (d3d12::DescriptorHeapRuns).
#include "render/rhi/d3d12/d3d12_backend.h"

namespace glimra {

// Creates one fixed-size native descriptor heap and turns slot indices into CPU and GPU handles.
// The run list starts with zero slots and is replaced by one of full capacity only once the native
// heap exists, so a failed creation leaves nothing to hand out. Handles are plain arithmetic on
// the heap's start address and the device's increment for that heap type; the index is not checked
// against the capacity.
D3D12DescriptorHeapAllocator::D3D12DescriptorHeapAllocator(D3D12Device* device, uint32_t capacity,
                                                           D3D12_DESCRIPTOR_HEAP_TYPE type)
    : capacity(capacity), device(device), runs(std::make_unique<d3d12::DescriptorHeapRuns>(0)) {
    increment = device->d3dDevice->GetDescriptorHandleIncrementSize(type);
    const bool shaderVisible = type == D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV || type == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
    D3D12_DESCRIPTOR_HEAP_DESC desc = {};
    desc.Type = type;
    desc.NumDescriptors = capacity;
    desc.Flags = shaderVisible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
    const HRESULT result =
        device->d3dDevice->CreateDescriptorHeap(&desc, __uuidof(ID3D12DescriptorHeap), reinterpret_cast<void**>(&heap));
    if (FAILED(result)) {
        printD3D12Failure("CreateDescriptorHeap", result);
        heap = nullptr;
        return;  // no free run: every allocation fails
    }
    cpuStart = heap->GetCPUDescriptorHandleForHeapStart();
    if (shaderVisible) {
        gpuStart = heap->GetGPUDescriptorHandleForHeapStart();
    }
    runs = std::make_unique<d3d12::DescriptorHeapRuns>(capacity);
}

D3D12DescriptorHeapAllocator::~D3D12DescriptorHeapAllocator() { releaseCom(heap); }

D3D12_CPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getCPUHandleAt(uint32_t index) const {
    D3D12_CPU_DESCRIPTOR_HANDLE handle = cpuStart;
    // The increment is in bytes: with an increment of 32, index 3 lies 96 bytes past the start.
    handle.ptr += static_cast<SIZE_T>(index) * increment;
    return handle;
}

// Meaningful only for view and sampler heaps, as the constructor fetches gpuStart for those two
// types alone.
D3D12_GPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getGPUHandleAt(uint32_t index) const {
    D3D12_GPU_DESCRIPTOR_HANDLE handle = gpuStart;
    handle.ptr += static_cast<UINT64>(index) * increment;
    return handle;
}

}  // namespace glimra
