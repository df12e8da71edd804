// Direct3D 12 pipeline layouts (root signatures) and descriptor sets (ranges of the device's two
// shader-visible heaps). Where each descriptor lives is planned in d3d12_logic.
#include <cstdio>

#include "render/rhi/d3d12/d3d12_backend.h"

namespace glimra {
namespace {

// Per-thread working lists of the root-signature builder; they keep their capacity.
struct RootSignatureScratch {
    // Filled by planRootSignature; the native lists below are rebuilt from it for each layout.
    d3d12::RootSignaturePlan plan;
    // Table parameters point into the two range lists, so these entries are valid only while those
    // lists stay unchanged.
    std::vector<D3D12_ROOT_PARAMETER> parameters;
    std::vector<D3D12_DESCRIPTOR_RANGE> viewRanges;
    std::vector<D3D12_DESCRIPTOR_RANGE> samplerRanges;
    std::vector<D3D12_STATIC_SAMPLER_DESC> staticSamplers;
};
// One instance per thread lets layouts be built on several threads without a lock. The contents
// belong to a single constructor run and are overwritten by the next one on that thread.
thread_local RootSignatureScratch tlsRootSignature;

D3D12_DESCRIPTOR_RANGE toNativeRange(const d3d12::DescriptorRangePlan& range) {
    D3D12_DESCRIPTOR_RANGE native = {};
    // A plain cast, so the plan's range types must carry the same numbers as the Direct3D 12
    // enumeration.
    native.RangeType = static_cast<D3D12_DESCRIPTOR_RANGE_TYPE>(range.rangeType);
    native.NumDescriptors = range.count;
    native.BaseShaderRegister = range.baseRegister;
    native.RegisterSpace = range.registerSpace;
    native.OffsetInDescriptorsFromTableStart = range.offsetInTable;
    return native;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pipeline layouts.

D3D12PipelineLayout::D3D12PipelineLayout(D3D12Device* device, const RenderPipelineLayoutDesc& desc) : device(device) {
    // The scratch data is reused by the next layout, so whatever command recording needs later is
    // copied into members here, and no pointer into the scratch may be kept past this constructor.
    RootSignatureScratch& scratch = tlsRootSignature;
    d3d12::planRootSignature(desc, scratch.plan);
    const d3d12::RootSignaturePlan& plan = scratch.plan;
    pushConstantRanges = plan.pushConstantRanges;
    setViewTableIndices = plan.setViewTableIndices;
    setSamplerTableIndices = plan.setSamplerTableIndices;
    for (const d3d12::RootDescriptorSlot& slot : plan.rootDescriptorParameters) {
        rootDescriptorParameters.push_back({slot.rootParameterIndex, slot.type});
    }
    setCount = plan.setCount;
    rootParameterCount = static_cast<uint32_t>(plan.parameters.size());

    // Both range lists must be complete before the parameters are built, because table parameters
    // store pointers into them and a later push_back could move the storage. There are two lists
    // because Direct3D 12 does not allow samplers in the same table as other descriptors.
    scratch.viewRanges.clear();
    for (const auto& range : plan.viewRanges) scratch.viewRanges.push_back(toNativeRange(range));
    scratch.samplerRanges.clear();
    for (const auto& range : plan.samplerRanges) scratch.samplerRanges.push_back(toNativeRange(range));
    scratch.parameters.clear();
    for (const d3d12::RootParameterPlan& parameter : plan.parameters) {
        D3D12_ROOT_PARAMETER native = {};
        native.ParameterType = static_cast<D3D12_ROOT_PARAMETER_TYPE>(parameter.type);
        // Parameters are visible to all stages; only the static samplers below carry a visibility
        // of their own.
        native.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        switch (parameter.type) {
            case d3d12::RootParameterType::CONSTANTS:
                native.Constants.ShaderRegister = parameter.shaderRegister;
                native.Constants.RegisterSpace = parameter.registerSpace;
                native.Constants.Num32BitValues = parameter.valueCount;
                break;
            case d3d12::RootParameterType::DESCRIPTOR_TABLE: {
                auto& ranges = parameter.samplerTable ? scratch.samplerRanges : scratch.viewRanges;
                native.DescriptorTable.NumDescriptorRanges = parameter.rangeCount;
                // firstRange indexes the list chosen by samplerTable. With firstRange 2 and
                // rangeCount 3 the table covers elements 2, 3 and 4 of that list. An empty table
                // gets a null pointer instead of an address past the data.
                native.DescriptorTable.pDescriptorRanges =
                    parameter.rangeCount > 0 ? ranges.data() + parameter.firstRange : nullptr;
                break;
            }
            default:
                // Root constant buffers, shader resources and unordered access views are all
                // described by this same member of the union, so one branch serves the three.
                native.Descriptor.ShaderRegister = parameter.shaderRegister;
                native.Descriptor.RegisterSpace = parameter.registerSpace;
                break;
        }
        scratch.parameters.push_back(native);
    }
    scratch.staticSamplers.clear();
    for (const d3d12::StaticSamplerPlan& staticSampler : plan.staticSamplers) {
        // The sampler's settings are copied into the root signature, so the sampler object is not
        // needed through this layout afterwards. The downcast requires a sampler made by this
        // backend.
        const auto* sampler = static_cast<const D3D12Sampler*>(staticSampler.sampler);
        D3D12_STATIC_SAMPLER_DESC native = {};
        native.Filter = sampler->samplerDesc.Filter;
        native.AddressU = sampler->samplerDesc.AddressU;
        native.AddressV = sampler->samplerDesc.AddressV;
        native.AddressW = sampler->samplerDesc.AddressW;
        native.MipLODBias = sampler->samplerDesc.MipLODBias;
        native.MaxAnisotropy = sampler->samplerDesc.MaxAnisotropy;
        native.ComparisonFunc = sampler->samplerDesc.ComparisonFunc;
        // A static sampler can't hold a free border colour as a heap sampler can, only one of the
        // predefined colours, hence the mapping.
        native.BorderColor = static_cast<D3D12_STATIC_BORDER_COLOR>(d3d12::staticBorderColor(sampler->borderColor));
        native.MinLOD = sampler->samplerDesc.MinLOD;
        native.MaxLOD = sampler->samplerDesc.MaxLOD;
        native.ShaderRegister = staticSampler.shaderRegister;
        native.RegisterSpace = staticSampler.registerSpace;
        native.ShaderVisibility = static_cast<D3D12_SHADER_VISIBILITY>(d3d12::shaderVisibility(sampler->shaderVisibility));
        scratch.staticSamplers.push_back(native);
    }

    D3D12_ROOT_SIGNATURE_DESC rootDesc = {};
    rootDesc.NumParameters = static_cast<UINT>(scratch.parameters.size());
    // Empty lists are passed as null together with a count of zero.
    rootDesc.pParameters = scratch.parameters.empty() ? nullptr : scratch.parameters.data();
    rootDesc.NumStaticSamplers = static_cast<UINT>(scratch.staticSamplers.size());
    rootDesc.pStaticSamplers = scratch.staticSamplers.empty() ? nullptr : scratch.staticSamplers.data();
    rootDesc.Flags = static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(plan.flags);
    ID3DBlob* blob = nullptr;
    ID3DBlob* errors = nullptr;
    // Serialising checks the description and packs it into a blob, the only form that
    // CreateRootSignature accepts. Version 1.0 matches the range and parameter structures used
    // above.
    const HRESULT result = D3D12SerializeRootSignature(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1_0, &blob, &errors);
    if (FAILED(result)) {
        if (errors != nullptr) {
            // The error text is printed with its explicit size, so the output doesn't depend on a
            // terminator. After this return the layout exists without a native root signature,
            // although its table indices and counts are already filled in.
            fprintf(stderr, "%.*s\n", static_cast<int>(errors->GetBufferSize()),
                    static_cast<const char*>(errors->GetBufferPointer()));
        } else {
            printD3D12Failure("D3D12SerializeRootSignature", result);
        }
        releaseCom(errors);
        releaseCom(blob);
        return;
    }
    // Serialisation may produce messages even when it succeeds, so the blob is released on this
    // path too.
    releaseCom(errors);
    const HRESULT created = device->d3dDevice->CreateRootSignature(
        0, blob->GetBufferPointer(), blob->GetBufferSize(), __uuidof(ID3D12RootSignature),
        reinterpret_cast<void**>(&rootSignature));
    // The root signature keeps its own copy of the data, so the blob can go whether or not the
    // creation succeeded.
    blob->Release();
    if (FAILED(created)) {
        printD3D12Failure("CreateRootSignature", created);
        rootSignature = nullptr;
    }
}

D3D12PipelineLayout::~D3D12PipelineLayout() { releaseCom(rootSignature); }

// The layout object is returned even if building it failed; a null rootSignature marks that case.
std::unique_ptr<RenderPipelineLayout> D3D12Device::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<D3D12PipelineLayout>(this, desc);
}

// ---------------------------------------------------------------------------------------------
// Descriptor sets.

D3D12DescriptorSet::D3D12DescriptorSet(D3D12Device* device, const RenderDescriptorSetDesc& desc) : device(device) {
    // The plan stays in the set because handleOf needs it later to find where each descriptor
    // lives.
    d3d12::planDescriptorSet(desc, plan);
    if (plan.viewCount > 0) {
        // The set takes one contiguous run for all its views and, further down, another for all
        // its samplers, since the two kinds live in different native heaps.
        const uint32_t offset = device->viewHeapAllocator->allocate(plan.viewCount);
        if (offset == d3d12::kNoDescriptorSpace) {
            fprintf(stderr, "Allocator was unable to find free space for the set.");
            // Offset and count are stored only after a successful allocation. Leaving here keeps
            // both runs unrecorded, so later writes are refused by handleOf and the destructor has
            // nothing to free.
            return;
        }
        viewAllocationOffset = static_cast<int32_t>(offset);
        viewAllocationCount = plan.viewCount;
    }
    if (plan.samplerCount > 0) {
        const uint32_t offset = device->samplerHeapAllocator->allocate(plan.samplerCount);
        if (offset == d3d12::kNoDescriptorSpace) {
            fprintf(stderr, "Allocator was unable to find free space for the set.");
            // The view run taken above stays with the set. The constructor still ends normally, so
            // the destructor runs later and gives that run back.
            return;
        }
        samplerAllocationOffset = static_cast<int32_t>(offset);
        samplerAllocationCount = plan.samplerCount;
    }
}

// Returns each run with the offset and count it was allocated with. The count is the test for
// ownership, since 0 is a valid offset.
D3D12DescriptorSet::~D3D12DescriptorSet() {
    if (viewAllocationCount > 0) {
        device->viewHeapAllocator->free(static_cast<uint32_t>(viewAllocationOffset), viewAllocationCount);
    }
    if (samplerAllocationCount > 0) {
        device->samplerHeapAllocator->free(static_cast<uint32_t>(samplerAllocationOffset), samplerAllocationCount);
    }
}

std::unique_ptr<RenderDescriptorSet> D3D12Device::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<D3D12DescriptorSet>(this, desc);
}

// Translates a descriptor index of the set into a CPU handle in the right heap, together with the
// type of its range. The plan gives an entry and a slot, and the slot is added to the start of the
// set's run: a run at 100 and slot 5 give heap index 105. On false the handle must not be used,
// though type may already have been written.
bool D3D12DescriptorSet::handleOf(uint32_t descriptorIndex, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                                  RenderDescriptorRangeType& type) {
    d3d12::DescriptorSlot slot;
    if (!d3d12::descriptorSlot(plan, descriptorIndex, slot)) {
        return false;
    }
    type = plan.types[slot.entry];
    switch (plan.heapKinds[slot.entry]) {
        case d3d12::DescriptorHeapKind::VIEW:
            // A zero count means that the set holds no run in this heap, for instance after a
            // failed allocation. Without this test the write could land in slots owned by another
            // set.
            if (viewAllocationCount == 0) break;
            handle = device->viewHeapAllocator->getCPUHandleAt(static_cast<uint32_t>(viewAllocationOffset) +
                                                               slot.slotInRange);
            return true;
        case d3d12::DescriptorHeapKind::SAMPLER:
            if (samplerAllocationCount == 0) break;
            handle = device->samplerHeapAllocator->getCPUHandleAt(static_cast<uint32_t>(samplerAllocationOffset) +
                                                                  slot.slotInRange);
            return true;
        default: break;
    }
    fprintf(stderr, "Descriptor index %u has no heap range to write into; nothing was written.\n", descriptorIndex);
    return false;
}

// Writes a constant buffer, shader resource or unordered access view, chosen by the range type of
// the slot. A null buffer leaves the slot as it was, unlike a null texture in setTexture, which
// clears a sampled slot.
void D3D12DescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                   const RenderBufferStructuredView* bufferStructuredView,
                                   const RenderBufferFormattedView* bufferFormattedView) {
    if (buffer == nullptr) {
        return;
    }
    D3D12_CPU_DESCRIPTOR_HANDLE handle;
    RenderDescriptorRangeType type;
    if (!handleOf(descriptorIndex, handle, type)) {
        return;
    }
    const auto* d3d12Buffer = static_cast<const D3D12Buffer*>(buffer);
    // A size of 0 stands for the whole buffer: for a 1024-byte buffer, passing 0 gives 1024 and
    // passing 256 gives 256.
    const uint64_t size = bufferSize != 0 ? bufferSize : d3d12Buffer->desc.size;
    const RenderFormat* formattedFormat =
        bufferFormattedView != nullptr ? &static_cast<const D3D12BufferFormattedView*>(bufferFormattedView)->format
                                       : nullptr;
    d3d12::BufferViewPlan view;
    // The plan decides the view kind and its numbers from the range type; when it finds no fitting
    // view, the slot is left untouched.
    if (!d3d12::planBufferView(type, size, bufferStructuredView, formattedFormat, view)) {
        return;
    }
    ID3D12Device* native = device->d3dDevice;
    switch (view.kind) {
        case d3d12::BufferViewKind::CBV: {
            D3D12_CONSTANT_BUFFER_VIEW_DESC cbv = {};
            // A constant buffer view takes a GPU address instead of a resource. The view starts at
            // the buffer's first byte. Direct3D 12 demands a size in multiples of 256 and nothing
            // is rounded here, so the plan has to deliver such a size.
            cbv.BufferLocation = d3d12Buffer->getDeviceAddress();
            cbv.SizeInBytes = view.cbvSize;
            native->CreateConstantBufferView(&cbv, handle);
            break;
        }
        case d3d12::BufferViewKind::SRV: {
            D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
            srv.Format = static_cast<DXGI_FORMAT>(view.format);
            srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
            srv.Shader4ComponentMapping = d3d12::kDefaultComponentMapping;
            // Counted in elements, not bytes: with a stride of 16, first element 4 starts at byte
            // 64.
            srv.Buffer.FirstElement = view.firstElement;
            srv.Buffer.NumElements = view.elementCount;
            srv.Buffer.StructureByteStride = view.stride;
            srv.Buffer.Flags = static_cast<D3D12_BUFFER_SRV_FLAGS>(view.flags);
            native->CreateShaderResourceView(d3d12Buffer->d3d, &srv, handle);
            break;
        }
        case d3d12::BufferViewKind::UAV: {
            D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
            uav.Format = static_cast<DXGI_FORMAT>(view.format);
            uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
            uav.Buffer.FirstElement = view.firstElement;
            uav.Buffer.NumElements = view.elementCount;
            uav.Buffer.StructureByteStride = view.stride;
            uav.Buffer.Flags = static_cast<D3D12_BUFFER_UAV_FLAGS>(view.flags);
            // The null second argument means that no counter resource is attached, so shaders
            // can't use append, consume or counter operations through this view.
            native->CreateUnorderedAccessView(d3d12Buffer->d3d, nullptr, &uav, handle);
            break;
        }
        default: break;
    }
}

// Writes a texture view into the slot. The layout argument is ignored, as a Direct3D 12 descriptor
// doesn't record one. A null texture writes a null view into a sampled slot but leaves a
// read-write slot unchanged, and other range types are ignored.
void D3D12DescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout,
                                    const RenderTextureView* textureView) {
    D3D12_CPU_DESCRIPTOR_HANDLE handle;
    RenderDescriptorRangeType type;
    if (!handleOf(descriptorIndex, handle, type)) {
        return;
    }
    ID3D12Device* native = device->d3dDevice;
    const auto* d3d12Texture = static_cast<const D3D12Texture*>(texture);
    const auto* view = static_cast<const D3D12TextureView*>(textureView);
    if (type == RenderDescriptorRangeType::TEXTURE) {
        if (d3d12Texture == nullptr) {
            // Without a resource the runtime can't derive a view, so a full description is
            // required even for a null descriptor. Format and dimension only have to be valid;
            // shader reads from such a view return zero.
            D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
            srv.Format = DXGI_FORMAT_R32_FLOAT;
            srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
            srv.Shader4ComponentMapping = d3d12::kDefaultComponentMapping;
            native->CreateShaderResourceView(nullptr, &srv, handle);
        } else if (view == nullptr) {
            // With no description the runtime builds the default view, which covers the whole
            // resource in its own format.
            native->CreateShaderResourceView(d3d12Texture->d3d, nullptr, handle);
        } else {
            const d3d12::ViewDimensionPlan dims = d3d12::shaderResourceViewPlan(d3d12Texture->desc, view->record);
            D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
            srv.Format = static_cast<DXGI_FORMAT>(view->record.dxgiFormat);
            srv.Shader4ComponentMapping = view->record.shader4ComponentMapping;
            srv.ViewDimension = static_cast<D3D12_SRV_DIMENSION>(dims.dimension);
            // The per-dimension structures share a union, so only the one matching ViewDimension
            // may be filled. Mips are given as a start and a count: mipSlice 2 with mipLevels 3
            // exposes mips 2, 3 and 4. The trailing 0.0f is the minimum LOD clamp, which here
            // restricts nothing.
            switch (dims.dimension) {
                case d3d12::SrvDimension::TEXTURE1D:
                    srv.Texture1D = {dims.mipSlice, dims.mipLevels, 0.0f};
                    break;
                case d3d12::SrvDimension::TEXTURE1DARRAY:
                    srv.Texture1DArray = {dims.mipSlice, dims.mipLevels, dims.firstSlice, dims.arraySize, 0.0f};
                    break;
                case d3d12::SrvDimension::TEXTURE2D:
                    // The integer 0 before the clamp selects plane 0 of the format; the 2D array
                    // case does the same.
                    srv.Texture2D = {dims.mipSlice, dims.mipLevels, 0, 0.0f};
                    break;
                case d3d12::SrvDimension::TEXTURE2DARRAY:
                    srv.Texture2DArray = {dims.mipSlice, dims.mipLevels, dims.firstSlice, dims.arraySize, 0, 0.0f};
                    break;
                case d3d12::SrvDimension::TEXTURE2DMSARRAY:
                    // Multisampled textures have no mip chain, so only the slice range is passed.
                    srv.Texture2DMSArray = {dims.firstSlice, dims.arraySize};
                    break;
                case d3d12::SrvDimension::TEXTURE3D:
                    srv.Texture3D = {dims.mipSlice, dims.mipLevels, 0.0f};
                    break;
                case d3d12::SrvDimension::TEXTURECUBE:
                    srv.TextureCube = {dims.mipSlice, dims.mipLevels, 0.0f};
                    break;
                case d3d12::SrvDimension::TEXTURECUBEARRAY:
                    // The third value counts 2D faces while the fourth counts whole cubes: the
                    // second cube starts at face 6, and a view of two cubes has a count of 2, not
                    // 12. The plan must supply arraySize in that unit.
                    srv.TextureCubeArray = {dims.mipSlice, dims.mipLevels, dims.firstSlice, dims.arraySize, 0.0f};
                    break;
                default: break;
            }
            native->CreateShaderResourceView(d3d12Texture->d3d, &srv, handle);
        }
    } else if (type == RenderDescriptorRangeType::READ_WRITE_TEXTURE && d3d12Texture != nullptr) {
        if (view == nullptr) {
            native->CreateUnorderedAccessView(d3d12Texture->d3d, nullptr, nullptr, handle);
            return;
        }
        // An unordered access view exposes exactly one mip level, so these cases use mipSlice and
        // no level count. The plan names its dimensions after render-target views, and the cast
        // works because Direct3D 12 gives the five dimensions handled here the same numbers in
        // both enumerations.
        const d3d12::ViewDimensionPlan dims = d3d12::unorderedAccessViewPlan(view->record);
        D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
        uav.Format = static_cast<DXGI_FORMAT>(view->record.dxgiFormat);
        uav.ViewDimension = static_cast<D3D12_UAV_DIMENSION>(dims.dimension);
        switch (dims.dimension) {
            case d3d12::RtvDimension::TEXTURE1D: uav.Texture1D = {dims.mipSlice}; break;
            case d3d12::RtvDimension::TEXTURE1DARRAY:
                uav.Texture1DArray = {dims.mipSlice, dims.firstSlice, dims.arraySize};
                break;
            case d3d12::RtvDimension::TEXTURE2D: uav.Texture2D = {dims.mipSlice, 0}; break;
            case d3d12::RtvDimension::TEXTURE2DARRAY:
                uav.Texture2DArray = {dims.mipSlice, dims.firstSlice, dims.arraySize, 0};
                break;
            case d3d12::RtvDimension::TEXTURE3D: uav.Texture3D = {dims.mipSlice, 0, 0}; break;
            default: break;
        }
        native->CreateUnorderedAccessView(d3d12Texture->d3d, nullptr, &uav, handle);
    }
}

// Writes the sampler into the set's run in the sampler heap; a null sampler leaves the slot as it
// was. The settings are copied into the heap by the call, so the slot doesn't refer back to the
// sampler object.
void D3D12DescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    if (sampler == nullptr) {
        return;
    }
    D3D12_CPU_DESCRIPTOR_HANDLE handle;
    RenderDescriptorRangeType type;
    if (!handleOf(descriptorIndex, handle, type)) {
        return;
    }
    device->d3dDevice->CreateSampler(&static_cast<const D3D12Sampler*>(sampler)->samplerDesc, handle);
}

// Writes a ray-tracing view of an acceleration structure; null leaves the slot unchanged. The
// address is the buffer's GPU address plus the structure's offset: a buffer at 0x10000 and an
// offset of 0x100 give 0x10100. Several structures can thus share one buffer.
void D3D12DescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                  const RenderAccelerationStructure* accelerationStructure) {
    if (accelerationStructure == nullptr) {
        return;
    }
    D3D12_CPU_DESCRIPTOR_HANDLE handle;
    RenderDescriptorRangeType type;
    if (!handleOf(descriptorIndex, handle, type)) {
        return;
    }
    const auto* structure = static_cast<const D3D12AccelerationStructure*>(accelerationStructure);
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
    srv.Format = DXGI_FORMAT_UNKNOWN;
    srv.ViewDimension = static_cast<D3D12_SRV_DIMENSION>(d3d12::SrvDimension::RAYTRACING_ACCELERATION_STRUCTURE);
    srv.Shader4ComponentMapping = d3d12::kDefaultComponentMapping;
    // The acceleration-structure view's location shares its place with a buffer's first element.
    srv.Buffer.FirstElement =
        (structure->buffer != nullptr ? structure->buffer->getDeviceAddress() : 0) + structure->offset;
    // Direct3D 12 requires the resource to be null for this view dimension, because the structure
    // is found by the address in the description alone.
    device->d3dDevice->CreateShaderResourceView(nullptr, &srv, handle);
}

}  // namespace glimra
