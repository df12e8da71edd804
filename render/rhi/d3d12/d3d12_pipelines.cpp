// Direct3D 12 framebuffers (views in the device's RTV and DSV heaps) and compute and graphics
// pipeline states.
#include <cstdio>

#include "render/rhi/d3d12/d3d12_backend.h"

namespace glimra {

// ---------------------------------------------------------------------------------------------
// Framebuffers.

D3D12Framebuffer::D3D12Framebuffer(D3D12Device* device, const RenderFramebufferDesc& desc) : device(device) {
    // A view wins over the plain texture at the same index, and an entry with neither is skipped.
    // The view is passed on as well, because it decides format, mip and slices.
    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        const D3D12TextureView* view = desc.colorAttachmentViews != nullptr
                                           ? static_cast<const D3D12TextureView*>(desc.colorAttachmentViews[i])
                                           : nullptr;
        const D3D12Texture* texture =
            view != nullptr ? view->texture : static_cast<const D3D12Texture*>(desc.colorAttachments[i]);
        if (texture == nullptr) {
            continue;
        }
        addColorTarget(texture, view);
        // Only attachment 0 sets the framebuffer size; later attachments do not change it.
        if (i == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
    }
    const auto* depthView = static_cast<const D3D12TextureView*>(desc.depthAttachmentView);
    const D3D12Texture* depthTexture =
        depthView != nullptr ? depthView->texture : static_cast<const D3D12Texture*>(desc.depthAttachment);
    if (depthTexture != nullptr) {
        setDepthTarget(depthTexture, depthView, desc.depthAttachmentReadOnly);
        // Depth supplies the size only when the description lists no colour attachments. With a
        // 1920x1080 colour attachment 0 and a depth texture, the colour size stands.
        if (desc.colorAttachmentsCount == 0) {
            width = depthTexture->desc.width;
            height = depthTexture->desc.height;
        }
    }
}

// Returns the descriptor slots to the heaps they came from. Only slots that were really allocated
// are recorded, so a target that found no heap space has nothing to free here. The textures
// themselves are not released.
D3D12Framebuffer::~D3D12Framebuffer() {
    for (uint32_t index : colorHandleIndices) {
        device->colorTargetHeapAllocator->free(index, 1);
    }
    if (depthHandleIndex >= 0) {
        device->depthTargetHeapAllocator->free(static_cast<uint32_t>(depthHandleIndex), 1);
    }
}

// Takes one slot of the device's RTV heap and writes a view of the texture into it. When the heap
// is full the target is left out and the framebuffer is built without it.
void D3D12Framebuffer::addColorTarget(const D3D12Texture* texture, const D3D12TextureView* view) {
    const uint32_t slot = device->colorTargetHeapAllocator->allocate(1);
    if (slot == d3d12::kNoDescriptorSpace) {
        fprintf(stderr, "Allocator was unable to find free space for the set.");
        return;
    }
    // The plan picks the view dimension together with the mip and slice range, and the switch
    // below copies them into the matching union member. Without a view the plan rests on the
    // texture's description alone.
    const d3d12::ViewDimensionPlan dims =
        d3d12::renderTargetViewPlan(texture->desc, view != nullptr ? &view->desc : nullptr);
    D3D12_RENDER_TARGET_VIEW_DESC rtv = {};
    // The view's format takes precedence, so a texture can be rendered to under another format
    // than its own.
    rtv.Format = static_cast<DXGI_FORMAT>(toDXGIFormat(view != nullptr ? view->desc.format : texture->desc.format));
    rtv.ViewDimension = static_cast<D3D12_RTV_DIMENSION>(dims.dimension);
    switch (dims.dimension) {
        case d3d12::RtvDimension::TEXTURE1D: rtv.Texture1D = {dims.mipSlice}; break;
        case d3d12::RtvDimension::TEXTURE1DARRAY:
            rtv.Texture1DArray = {dims.mipSlice, dims.firstSlice, dims.arraySize};
            break;
        // The second value is the plane slice, fixed at 0 here and in the array case.
        case d3d12::RtvDimension::TEXTURE2D: rtv.Texture2D = {dims.mipSlice, 0}; break;
        case d3d12::RtvDimension::TEXTURE2DARRAY:
            rtv.Texture2DArray = {dims.mipSlice, dims.firstSlice, dims.arraySize, 0};
            break;
        // Multisampled textures have a single mip level, so this member has no mip slice.
        case d3d12::RtvDimension::TEXTURE2DMSARRAY: rtv.Texture2DMSArray = {dims.firstSlice, dims.arraySize}; break;
        // For a volume texture the slice range selects depth slices: firstSlice is the first W
        // slice and arraySize the number of them.
        case d3d12::RtvDimension::TEXTURE3D: rtv.Texture3D = {dims.mipSlice, dims.firstSlice, dims.arraySize}; break;
        // Other dimensions leave the union zeroed. A plain multisampled 2D view, for one, has no
        // fields to fill in.
        default: break;
    }
    const D3D12_CPU_DESCRIPTOR_HANDLE handle = device->colorTargetHeapAllocator->getCPUHandleAt(slot);
    device->d3dDevice->CreateRenderTargetView(texture->d3d, &rtv, handle);
    // The three lists grow together and only after a slot was obtained, so one index refers to the
    // same target in each of them.
    colorTargets.push_back(texture);
    colorHandles.push_back(handle);
    colorHandleIndices.push_back(slot);
}

// Depth counterpart of addColorTarget, using the DSV heap. It stores a single handle and slot
// index, so it is meant to run at most once per framebuffer, as the constructor does.
void D3D12Framebuffer::setDepthTarget(const D3D12Texture* texture, const D3D12TextureView* view, bool readOnly) {
    const uint32_t slot = device->depthTargetHeapAllocator->allocate(1);
    if (slot == d3d12::kNoDescriptorSpace) {
        fprintf(stderr, "Allocator was unable to find free space for the set.");
        return;
    }
    const d3d12::ViewDimensionPlan dims =
        d3d12::depthStencilViewPlan(texture->desc, view != nullptr ? &view->desc : nullptr);
    D3D12_DEPTH_STENCIL_VIEW_DESC dsv = {};
    // The format goes through depthTargetFormat instead of being used directly. The graphics
    // pipeline maps its depth format with the same function, which keeps DSVFormat and this view
    // in agreement when both start from the same format.
    dsv.Format =
        static_cast<DXGI_FORMAT>(d3d12::depthTargetFormat(view != nullptr ? view->desc.format : texture->desc.format));
    // The read-only flag covers the depth plane only; the stencil flag is not set. Direct3D 12
    // needs it to bind depth for testing while the resource is in a read state.
    dsv.Flags = readOnly ? D3D12_DSV_FLAG_READ_ONLY_DEPTH : D3D12_DSV_FLAG_NONE;
    dsv.ViewDimension = static_cast<D3D12_DSV_DIMENSION>(dims.dimension);
    switch (dims.dimension) {
        case d3d12::DsvDimension::TEXTURE1D: dsv.Texture1D = {dims.mipSlice}; break;
        case d3d12::DsvDimension::TEXTURE1DARRAY:
            dsv.Texture1DArray = {dims.mipSlice, dims.firstSlice, dims.arraySize};
            break;
        case d3d12::DsvDimension::TEXTURE2D: dsv.Texture2D = {dims.mipSlice}; break;
        case d3d12::DsvDimension::TEXTURE2DARRAY:
            dsv.Texture2DArray = {dims.mipSlice, dims.firstSlice, dims.arraySize};
            break;
        case d3d12::DsvDimension::TEXTURE2DMSARRAY: dsv.Texture2DMSArray = {dims.firstSlice, dims.arraySize}; break;
        default: break;
    }
    depthHandle = device->depthTargetHeapAllocator->getCPUHandleAt(slot);
    device->d3dDevice->CreateDepthStencilView(texture->d3d, &dsv, depthHandle);
    depthTarget = texture;
    // A non-negative index is what tells the destructor that there is a slot to free, so it is set
    // only once the slot has been taken.
    depthHandleIndex = static_cast<int32_t>(slot);
}

std::unique_ptr<RenderFramebuffer> D3D12Device::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<D3D12Framebuffer>(this, desc);
}

// ---------------------------------------------------------------------------------------------
// Pipelines.

void D3D12Pipeline::setName(const std::string& name) const { setD3D12ObjectName(nameTarget(), name); }

// Ignores the name: every lookup yields program 0.
RenderPipelineProgram D3D12Pipeline::getProgram(const std::string&) const { return RenderPipelineProgram{0}; }

namespace {

// Points at the shader's own code without copying it, so the shader must outlive the pipeline
// creation call. A null shader gives a null pointer and length 0, which Direct3D 12 reads as an
// unused stage; that is how a pipeline goes without a geometry shader.
D3D12_SHADER_BYTECODE bytecodeOf(const RenderShader* shader) {
    D3D12_SHADER_BYTECODE bytecode = {};
    if (shader != nullptr) {
        const auto* d3d12Shader = static_cast<const D3D12Shader*>(shader);
        bytecode.pShaderBytecode = d3d12Shader->code.empty() ? nullptr : d3d12Shader->code.data();
        bytecode.BytecodeLength = d3d12Shader->code.size();
    }
    return bytecode;
}

// Returns a borrowed pointer, with no reference added. Without a layout it is null, and Direct3D
// 12 then looks for a root signature embedded in the shaders.
ID3D12RootSignature* rootSignatureOf(const RenderPipelineLayout* layout) {
    return layout != nullptr ? static_cast<const D3D12PipelineLayout*>(layout)->rootSignature : nullptr;
}

D3D12_DEPTH_STENCILOP_DESC stencilFace(const RenderStencilFaceDesc& face) {
    D3D12_DEPTH_STENCILOP_DESC native = {};
    native.StencilFailOp = static_cast<D3D12_STENCIL_OP>(toD3D12ComparisonFunction(static_cast<uint32_t>(face.failOp)));
    native.StencilDepthFailOp =
        static_cast<D3D12_STENCIL_OP>(toD3D12ComparisonFunction(static_cast<uint32_t>(face.depthFailOp)));
    native.StencilPassOp = static_cast<D3D12_STENCIL_OP>(toD3D12ComparisonFunction(static_cast<uint32_t>(face.passOp)));
    native.StencilFunc =
        static_cast<D3D12_COMPARISON_FUNC>(toD3D12ComparisonFunction(static_cast<uint32_t>(face.compareFunction)));
    return native;
}

// Scratch list for the graphics pipeline constructor. It keeps its capacity between pipelines, and
// each thread has its own, so pipelines can be built on several threads without sharing it.
thread_local std::vector<D3D12_INPUT_ELEMENT_DESC> tlsInputElements;

}  // namespace

D3D12ComputePipeline::D3D12ComputePipeline(D3D12Device* device, const RenderComputePipelineDesc& desc)
    : D3D12Pipeline(device, COMPUTE) {
    D3D12_COMPUTE_PIPELINE_STATE_DESC stateDesc = {};
    stateDesc.pRootSignature = rootSignatureOf(desc.pipelineLayout);
    stateDesc.CS = bytecodeOf(desc.computeShader);
    device->d3dDevice->CreateComputePipelineState(&stateDesc, __uuidof(ID3D12PipelineState),
                                                  reinterpret_cast<void**>(&d3d));
}

D3D12ComputePipeline::~D3D12ComputePipeline() { releaseCom(d3d); }

D3D12GraphicsPipeline::D3D12GraphicsPipeline(D3D12Device* device, const RenderGraphicsPipelineDesc& desc)
    : D3D12Pipeline(device, GRAPHICS) {
    // The pipeline state only knows the topology class, not the exact topology. Triangle lists and
    // triangle strips, for example, are both of triangle type, so the exact value is kept on the
    // object.
    topology = d3d12::primitiveTopology(desc.primitiveTopology);
    D3D12_GRAPHICS_PIPELINE_STATE_DESC stateDesc = {};
    stateDesc.pRootSignature = rootSignatureOf(desc.pipelineLayout);
    stateDesc.VS = bytecodeOf(desc.vertexShader);
    stateDesc.GS = bytecodeOf(desc.geometryShader);
    stateDesc.PS = bytecodeOf(desc.pixelShader);
    // All bits set lets every sample be written; a zero mask would discard all output.
    stateDesc.SampleMask = 0xFFFFFFFFu;
    stateDesc.SampleDesc = {desc.multisampling.sampleCount, 0};
    // Derived from the topology because the cut value, the index that restarts a primitive, only
    // matters for strips.
    stateDesc.IBStripCutValue =
        static_cast<D3D12_INDEX_BUFFER_STRIP_CUT_VALUE>(d3d12::stripCutValue(desc.primitiveTopology));
    stateDesc.PrimitiveTopologyType =
        static_cast<D3D12_PRIMITIVE_TOPOLOGY_TYPE>(d3d12::primitiveTopologyType(desc.primitiveTopology));

    // A reference, so the writes land in stateDesc directly. Rasterizer fields not assigned below
    // keep their zero value, which leaves multisample line rules, line antialiasing and
    // conservative rasterization off.
    D3D12_RASTERIZER_DESC& rasterizer = stateDesc.RasterizerState;
    rasterizer.FillMode = D3D12_FILL_MODE_SOLID;
    rasterizer.DepthBias = desc.depthBias;
    rasterizer.DepthBiasClamp = desc.depthBiasClamp;
    rasterizer.SlopeScaledDepthBias = desc.slopeScaledDepthBias;
    rasterizer.DepthClipEnable = desc.depthClipEnabled;
    uint32_t cull = 0;
    // Native cull modes start at 1, so the initial 0 is no valid mode to fall back on. When the
    // mode is refused the object still exists, with its topology set but no input slots copied and
    // no native state created.
    if (!d3d12::cullMode(desc.cullMode, cull)) {
        return;  // refused: no pipeline state
    }
    rasterizer.CullMode = static_cast<D3D12_CULL_MODE>(cull);
    rasterizer.FrontCounterClockwise = desc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE;

    D3D12_DEPTH_STENCIL_DESC& depthStencil = stateDesc.DepthStencilState;
    depthStencil.DepthEnable = desc.depthEnabled;
    depthStencil.DepthWriteMask = desc.depthWriteEnabled ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
    depthStencil.DepthFunc =
        static_cast<D3D12_COMPARISON_FUNC>(toD3D12ComparisonFunction(static_cast<uint32_t>(desc.depthFunction)));
    depthStencil.StencilEnable = desc.stencilEnabled;
    // Stencil is 8 bits wide, so only the low byte of each mask counts: 0x1FF becomes 0xFF.
    depthStencil.StencilReadMask = static_cast<UINT8>(desc.stencilReadMask & 0xFF);
    depthStencil.StencilWriteMask = static_cast<UINT8>(desc.stencilWriteMask & 0xFF);
    depthStencil.FrontFace = stencilFace(desc.stencilFrontFace);
    depthStencil.BackFace = stencilFace(desc.stencilBackFace);

    D3D12_BLEND_DESC& blend = stateDesc.BlendState;
    blend.AlphaToCoverageEnable = desc.alphaToCoverageEnabled;
    blend.IndependentBlendEnable = FALSE;
    // Direct3D 12 has room for eight render targets in both arrays written below. A count of 10 is
    // cut to 8, and NumRenderTargets takes the cut value so that it agrees with the entries filled
    // in.
    const uint32_t targets = desc.renderTargetCount < 8 ? desc.renderTargetCount : 8;
    for (uint32_t i = 0; i < targets; i++) {
        const RenderBlendDesc& source = desc.renderTargetBlend[i];
        D3D12_RENDER_TARGET_BLEND_DESC& target = blend.RenderTarget[i];
        // Entries beyond the target count stay at zero, DXGI_FORMAT_UNKNOWN, as Direct3D 12
        // expects for unused targets.
        stateDesc.RTVFormats[i] = static_cast<DXGI_FORMAT>(toDXGIFormat(desc.renderTargetFormat[i]));
        target.BlendEnable = source.blendEnabled;
        // The logic operation is one setting for the whole pipeline, repeated in each target.
        target.LogicOpEnable = desc.logicOpEnabled;
        target.SrcBlend = static_cast<D3D12_BLEND>(toD3D12Blend(source.srcBlend));
        target.DestBlend = static_cast<D3D12_BLEND>(toD3D12Blend(source.dstBlend));
        target.BlendOp = static_cast<D3D12_BLEND_OP>(d3d12::blendOperation(source.blendOp));
        target.SrcBlendAlpha = static_cast<D3D12_BLEND>(toD3D12Blend(source.srcBlendAlpha));
        target.DestBlendAlpha = static_cast<D3D12_BLEND>(toD3D12Blend(source.dstBlendAlpha));
        target.BlendOpAlpha = static_cast<D3D12_BLEND_OP>(d3d12::blendOperation(source.blendOpAlpha));
        target.LogicOp = static_cast<D3D12_LOGIC_OP>(d3d12::logicOperation(desc.logicOp));
        target.RenderTargetWriteMask = source.renderTargetWriteMask;
    }
    stateDesc.NumRenderTargets = targets;
    stateDesc.DSVFormat = static_cast<DXGI_FORMAT>(d3d12::depthTargetFormat(desc.depthTargetFormat));

    std::vector<D3D12_INPUT_ELEMENT_DESC>& elements = tlsInputElements;
    // Drops the elements of the previous pipeline built on this thread; otherwise they would end
    // up in this input layout.
    elements.clear();
    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement& element = desc.inputElements[i];
        // Whether data advances per vertex or per instance belongs to the slot, not the element,
        // so it is looked up by slot index.
        const uint32_t classification =
            d3d12::inputClassification(desc.inputSlots, desc.inputSlotsCount, element.slotIndex);
        D3D12_INPUT_ELEMENT_DESC native = {};
        // Only the pointer is stored, so the name must stay valid until the pipeline has been
        // created.
        native.SemanticName = element.semanticName;
        native.SemanticIndex = element.semanticIndex;
        native.Format = static_cast<DXGI_FORMAT>(toDXGIFormat(element.format));
        native.InputSlot = element.slotIndex;
        native.AlignedByteOffset = element.alignedByteOffset;
        native.InputSlotClass = static_cast<D3D12_INPUT_CLASSIFICATION>(classification);
        // The classification doubles as the step rate. Per-vertex data is 0, and Direct3D 12
        // demands a rate of 0 for it; per-instance data is 1, which advances one element per
        // instance.
        native.InstanceDataStepRate = classification;
        elements.push_back(native);
    }
    // The address is taken after the loop because push_back may move the storage. The list must
    // then stay unchanged until the creation call below.
    stateDesc.InputLayout.pInputElementDescs = elements.empty() ? nullptr : elements.data();
    stateDesc.InputLayout.NumElements = static_cast<UINT>(elements.size());
    if (desc.inputSlots != nullptr) {
        // Copies the slots, so the pipeline does not depend on the caller's array after
        // construction.
        inputSlots.assign(desc.inputSlots, desc.inputSlots + desc.inputSlotsCount);
    }
    device->d3dDevice->CreateGraphicsPipelineState(&stateDesc, __uuidof(ID3D12PipelineState),
                                                   reinterpret_cast<void**>(&d3d));
}

D3D12GraphicsPipeline::~D3D12GraphicsPipeline() { releaseCom(d3d); }

std::unique_ptr<RenderPipeline> D3D12Device::createComputePipeline(const RenderComputePipelineDesc& desc) {
    return std::make_unique<D3D12ComputePipeline>(this, desc);
}

// The returned pointer is not null even when the constructor refused the cull mode, so a non-null
// result does not prove that a native state exists.
std::unique_ptr<RenderPipeline> D3D12Device::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    return std::make_unique<D3D12GraphicsPipeline>(this, desc);
}

}  // namespace glimra
