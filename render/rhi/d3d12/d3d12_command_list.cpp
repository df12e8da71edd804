// The Direct3D 12 command list: records one native graphics command list, tracks resource states
// through barriers, binds the device's shader-visible heaps once per recording, applies
// programmable sample positions around multisampled depth work and caches the topology.
#include <cstdio>

#include "render/rhi/d3d12/d3d12_backend.h"

namespace glimra {
namespace {

// Per-thread arrays handed to native calls; emptied at each use, they keep their capacity.
struct RecordingScratch {
    std::vector<D3D12_RESOURCE_BARRIER> barriers;
    std::vector<D3D12_SAMPLE_POSITION> samplePositions;
    std::vector<D3D12_RECT> scissors;
    std::vector<D3D12_VIEWPORT> viewports;
    std::vector<D3D12_RECT> colorClearRects;
    std::vector<D3D12_RECT> depthClearRects;
    std::vector<D3D12_VERTEX_BUFFER_VIEW> vertexViews;
};
// One set for each thread, so lists can be recorded on several threads without locks. Reuse is
// possible because the native calls read the arrays before they return.
thread_local RecordingScratch tls;

D3D12_RECT toRect(const RenderRect& rect) { return D3D12_RECT{rect.left, rect.top, rect.right, rect.bottom}; }

// Gives null for no rectangles, which the native clear calls take as the whole view. Otherwise the
// result points into out and holds until that vector is filled again.
const D3D12_RECT* toRects(std::vector<D3D12_RECT>& out, const RenderRect* rects, uint32_t count) {
    if (count == 0 || rects == nullptr) {
        return nullptr;
    }
    out.clear();
    for (uint32_t i = 0; i < count; i++) out.push_back(toRect(rects[i]));
    return out.data();
}

// The before state has to be the one the resource is really in, which is why the callers pass the
// tracked resourceStates. The transition covers the whole resource.
D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, uint32_t before, uint32_t after) {
    D3D12_RESOURCE_BARRIER barrier = {};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = resource;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = static_cast<D3D12_RESOURCE_STATES>(before);
    barrier.Transition.StateAfter = static_cast<D3D12_RESOURCE_STATES>(after);
    return barrier;
}

// Changes no state. It makes later unordered accesses to the resource wait for the earlier ones,
// which a transition cannot express when the state stays the same.
D3D12_RESOURCE_BARRIER unorderedAccess(ID3D12Resource* resource) {
    D3D12_RESOURCE_BARRIER barrier = {};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    barrier.UAV.pResource = resource;
    return barrier;
}

ID3D12Resource* resourceOf(const RenderTexture* texture) {
    return texture != nullptr ? static_cast<const D3D12Texture*>(texture)->d3d : nullptr;
}

ID3D12Resource* resourceOf(const RenderBuffer* buffer) {
    return buffer != nullptr ? static_cast<const D3D12Buffer*>(buffer)->d3d : nullptr;
}

// A reference without a buffer becomes address 0, the null address of Direct3D 12. Otherwise the
// offset is added in bytes: a buffer at 0x10000 with offset 256 gives 0x10100.
uint64_t addressOf(const RenderBufferReference& reference) {
    return reference.ref != nullptr ? reference.ref->getDeviceAddress() + reference.offset : 0;
}

}  // namespace

// Makes the allocator and the list, then asks for the newer interfaces. If a step fails, the
// constructor returns early and d3d stays null, which begin, end and barriers test for.
D3D12CommandList::D3D12CommandList(D3D12CommandQueue* queue) : queue(queue) {
    D3D12_COMMAND_LIST_TYPE type;
    if (!toNativeListType(queue->type, type)) {
        return;
    }
    ID3D12Device* device = queue->device->d3dDevice;
    HRESULT result = device->CreateCommandAllocator(type, __uuidof(ID3D12CommandAllocator),
                                                    reinterpret_cast<void**>(&commandAllocator));
    if (FAILED(result)) {
        printD3D12Failure("CreateCommandAllocator", result);
        commandAllocator = nullptr;
        return;
    }
    result = device->CreateCommandList(0, type, commandAllocator, nullptr, __uuidof(ID3D12GraphicsCommandList),
                                       reinterpret_cast<void**>(&d3d));
    if (FAILED(result)) {
        printD3D12Failure("CreateCommandList", result);
        d3d = nullptr;
        return;
    }
    // A failure here is no error: the pointer stays null, and the methods that need this interface
    // check it.
    if (FAILED(d3d->QueryInterface(__uuidof(ID3D12GraphicsCommandList1), reinterpret_cast<void**>(&d3d1)))) {
        d3d1 = nullptr;
    }
    if (FAILED(d3d->QueryInterface(__uuidof(ID3D12GraphicsCommandList4), reinterpret_cast<void**>(&d3d4)))) {
        d3d4 = nullptr;
    }
    // A new native list is already open for recording. It is closed here because the Reset in
    // begin needs a closed list.
    d3d->Close();
}

D3D12CommandList::~D3D12CommandList() {
    releaseCom(d3d4);
    releaseCom(d3d1);
    releaseCom(d3d);
    releaseCom(commandAllocator);
}

void D3D12CommandList::begin() {
    if (d3d == nullptr) {
        return;
    }
    // The allocator's memory is reused from here on, so the GPU must have finished the list's last
    // submission. It is reset before the list, which starts writing into it again.
    commandAllocator->Reset();
    // A reset list has no pipeline, root signature, heaps or topology bound. That matches the
    // caches as the constructor or the last end left them.
    d3d->Reset(commandAllocator, nullptr);
    open = true;
}

void D3D12CommandList::end() {
    if (d3d == nullptr) {
        return;
    }
    // Has to come before Close, since it may still record a command.
    resetSamplePositions();
    d3d->Close();
    targetFramebufferSamplePositionsSet = false;
    open = false;
    targetFramebuffer = nullptr;
    // The native bindings are gone at the next begin, so the caches have to forget them too. If
    // activeTopology kept 4, the triangle list, the next recording's first such draw would skip
    // setting it and run with none.
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeGraphicsPipeline = nullptr;
    activeTopology = 0;
    descriptorHeapsSet = false;
}

// Works out each resource's next state, chooses a transition, an unordered access barrier or
// nothing, and stores the new state. Most barriers are gathered for a single native call at the
// end; those of depth textures with programmable sample positions are recorded on the spot.
void D3D12CommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                                uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                uint32_t textureBarriersCount) {
    std::vector<D3D12_RESOURCE_BARRIER>& collected = tls.barriers;
    collected.clear();
    // Copy lists accept far fewer resource states than the others, so barrierKind has to know the
    // kind of queue.
    const bool copyQueue = queue->type == RenderCommandListType::COPY;
    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        auto* buffer = const_cast<D3D12Buffer*>(static_cast<const D3D12Buffer*>(bufferBarriers[i].buffer));
        if (buffer == nullptr) continue;
        const uint32_t next = d3d12::bufferBarrierState(stages, bufferBarriers[i].accessBits, buffer->desc.flags);
        switch (d3d12::barrierKind(copyQueue, buffer->resourceStates, next,
                                   d3d12::bufferNeedsUnorderedAccessBarrier(buffer->desc.flags))) {
            case d3d12::BarrierKind::TRANSITION:
                collected.push_back(transition(buffer->d3d, buffer->resourceStates, next));
                break;
            case d3d12::BarrierKind::UNORDERED_ACCESS: collected.push_back(unorderedAccess(buffer->d3d)); break;
            default: break;
        }
        // Stored at once, so a buffer named twice in one call is handled in order: the second
        // entry starts from the state the first one led to.
        buffer->resourceStates = next;
    }
    bool recordedAtOnce = false;
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        auto* texture = const_cast<D3D12Texture*>(static_cast<const D3D12Texture*>(textureBarriers[i].texture));
        if (texture == nullptr) continue;
        const uint32_t next = d3d12::textureBarrierState(stages, textureBarriers[i].layout, texture->desc.flags);
        const d3d12::BarrierKind kind =
            d3d12::barrierKind(copyQueue, texture->resourceStates, next,
                               (texture->desc.flags & RenderTextureFlag::UNORDERED_ACCESS) != 0);
        if (kind != d3d12::BarrierKind::NONE) {
            const D3D12_RESOURCE_BARRIER barrier = kind == d3d12::BarrierKind::TRANSITION
                                                       ? transition(texture->d3d, texture->resourceStates, next)
                                                       : unorderedAccess(texture->d3d);
            // True for a depth target with more than one sample and its own sample locations. A
            // transition of such a texture may make the hardware decompress its depth, and that
            // needs the positions it was drawn with.
            const bool programmableDepth = (texture->desc.flags & RenderTextureFlag::DEPTH_TARGET) &&
                                           texture->desc.multisampling.sampleCount > 1 &&
                                           texture->desc.multisampling.sampleLocationsEnabled;
            if (programmableDepth && d3d != nullptr) {
                // Positions are list state, not part of a barrier, so this barrier cannot wait for
                // the batch: another texture's positions might be set by then.
                setSamplePositions(texture);
                d3d->ResourceBarrier(1, &barrier);
                recordedAtOnce = true;
            } else {
                collected.push_back(barrier);
            }
        }
        texture->resourceStates = next;
        texture->layout = textureBarriers[i].layout;
    }
    // Puts the standard positions back after the depth barriers and makes the next draw or clear
    // apply the framebuffer's own again.
    if (recordedAtOnce && activeSamplePositions) {
        resetSamplePositions();
    }
    if (!collected.empty() && d3d != nullptr) {
        // One call for the whole batch, which lets the driver merge the waits instead of stalling
        // for each barrier.
        d3d->ResourceBarrier(static_cast<UINT>(collected.size()), collected.data());
    }
}

void D3D12CommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) { d3d->Dispatch(x, y, z); }

// Brings the list's lazily set state up to date before a draw: first the topology, then the sample
// positions.
bool D3D12CommandList::prepareDraw() {
    if (activeGraphicsPipeline == nullptr) {
        fprintf(stderr, "A draw needs a graphics pipeline bound since begin; it was not recorded.\n");
        return false;
    }
    // Pipelines often share a topology, so it is recorded just when it changes. The cache starts
    // at 0, the undefined topology, so the first draw with a defined one sets it.
    if (activeGraphicsPipeline->topology != activeTopology) {
        d3d->IASetPrimitiveTopology(static_cast<D3D12_PRIMITIVE_TOPOLOGY>(activeGraphicsPipeline->topology));
        activeTopology = activeGraphicsPipeline->topology;
    }
    applyFramebufferSamplePositions();
    return true;
}

// Runs its work once for each bound framebuffer. After a copy or a resolve the flag is false
// again, so the next draw or clear sets the positions anew.
void D3D12CommandList::applyFramebufferSamplePositions() {
    if (!targetFramebufferSamplePositionsSet && targetFramebuffer != nullptr) {
        if (targetFramebuffer->depthTarget != nullptr) {
            setSamplePositions(targetFramebuffer->depthTarget);
        }
        // Set after setSamplePositions, not before: that call may go through resetSamplePositions,
        // which clears this flag. A framebuffer without depth is marked as done as well.
        targetFramebufferSamplePositionsSet = true;
    }
}

// Sets the texture's own positions, or returns to the standard ones if it has none and others are
// still active.
void D3D12CommandList::setSamplePositions(const D3D12Texture* texture) {
    const RenderMultisampling& multisampling = texture->desc.multisampling;
    if (multisampling.sampleLocationsEnabled && d3d1 != nullptr) {
        std::vector<D3D12_SAMPLE_POSITION>& positions = tls.samplePositions;
        positions.clear();
        // Direct3D 12 knows at most 16 samples per pixel, so the count is capped there: 4 samples
        // give 4 positions, and 32 would give 16.
        const uint32_t count = multisampling.sampleCount < 16 ? multisampling.sampleCount : 16;
        for (uint32_t i = 0; i < count; i++) {
            // The coordinates count in sixteenths of a pixel from its centre, from -8 to 7 in
            // Direct3D 12.
            positions.push_back({multisampling.sampleLocations[i].x, multisampling.sampleLocations[i].y});
        }
        // The 1 means that one pattern serves all pixels.
        d3d1->SetSamplePositions(count, 1, positions.data());
        activeSamplePositions = true;
    } else if (activeSamplePositions) {
        resetSamplePositions();
    }
}

void D3D12CommandList::resetSamplePositions() {
    if (activeSamplePositions && d3d1 != nullptr) {
        // Zero counts with a null array bring back the standard positions.
        d3d1->SetSamplePositions(0, 0, nullptr);
    }
    activeSamplePositions = false;
    // The framebuffer's positions are no longer set, so the next draw or clear has to look at them
    // again.
    targetFramebufferSamplePositionsSet = false;
}

void D3D12CommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                     uint32_t startVertexLocation, uint32_t startInstanceLocation) {
    if (prepareDraw()) {
        d3d->DrawInstanced(vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
    }
}

void D3D12CommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                            uint32_t startIndexLocation, int32_t baseVertexLocation,
                                            uint32_t startInstanceLocation) {
    if (prepareDraw()) {
        d3d->DrawIndexedInstanced(indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                                  startInstanceLocation);
    }
}

// The type tag picks the cast and the native call. A null pipeline changes nothing.
void D3D12CommandList::setPipeline(const RenderPipeline* pipeline) {
    const auto* d3d12Pipeline = static_cast<const D3D12Pipeline*>(pipeline);
    if (d3d12Pipeline == nullptr) {
        return;
    }
    switch (d3d12Pipeline->type) {
        case D3D12Pipeline::COMPUTE:
            d3d->SetPipelineState(static_cast<const D3D12ComputePipeline*>(d3d12Pipeline)->d3d);
            break;
        case D3D12Pipeline::GRAPHICS:
            // Remembered for prepareDraw, which needs its topology. A compute pipeline bound later
            // leaves this pointer as it is.
            activeGraphicsPipeline = static_cast<const D3D12GraphicsPipeline*>(d3d12Pipeline);
            d3d->SetPipelineState(activeGraphicsPipeline->d3d);
            break;
        case D3D12Pipeline::RAYTRACING:
            // State objects are bound through the newer interface and need a device with ray
            // tracing; requireRaytracing prints a line when it has none.
            if (d3d4 != nullptr && queue->device->requireRaytracing()) {
                d3d4->SetPipelineState1(static_cast<const D3D12RaytracingPipeline*>(d3d12Pipeline)->stateObject);
            }
            break;
        default: break;
    }
}

// Comes before the push constants and descriptor sets: they are looked up in this layout, and a
// changed root signature drops the arguments bound so far.
void D3D12CommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    activeComputePipelineLayout = static_cast<const D3D12PipelineLayout*>(pipelineLayout);
    d3d->SetComputeRootSignature(activeComputePipelineLayout != nullptr ? activeComputePipelineLayout->rootSignature
                                                                        : nullptr);
}

void D3D12CommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    activeGraphicsPipelineLayout = static_cast<const D3D12PipelineLayout*>(pipelineLayout);
    d3d->SetGraphicsRootSignature(activeGraphicsPipelineLayout != nullptr ? activeGraphicsPipelineLayout->rootSignature
                                                                          : nullptr);
}

void D3D12CommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    // DXR has no root signature slot of its own; its global arguments come from the compute one.
    // Setting a ray-tracing layout therefore replaces the compute layout.
    setComputePipelineLayout(pipelineLayout);
}

// Shared by the three public variants, which choose the graphics or compute side and the layout.
// planPushConstants checks the request against the layout's ranges, and nothing is recorded when
// it refuses.
void D3D12CommandList::pushConstants(bool graphics, const D3D12PipelineLayout* layout, uint32_t rangeIndex,
                                     const void* data, uint32_t offset, uint32_t size) {
    // A missing layout is treated as one without ranges, so the plan needs no null case.
    static const std::vector<RenderPushConstantRange> kNoRanges;
    d3d12::PushConstantsPlan plan;
    if (!d3d12::planPushConstants(layout != nullptr ? layout->pushConstantRanges : kNoRanges, rangeIndex, offset, size,
                                  plan)) {
        return;
    }
    if (graphics) {
        // The native call counts in 32-bit values, not bytes: 16 bytes at byte offset 8 are 4
        // values starting at value 2. The data pointer is passed as it came, so it points at the
        // first value to write, not at the start of the range.
        d3d->SetGraphicsRoot32BitConstants(rangeIndex, plan.valueCount, data, plan.destOffset);
    } else {
        d3d->SetComputeRoot32BitConstants(rangeIndex, plan.valueCount, data, plan.destOffset);
    }
}

void D3D12CommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                               uint32_t size) {
    pushConstants(false, activeComputePipelineLayout, rangeIndex, data, offset, size);
}

void D3D12CommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                uint32_t size) {
    pushConstants(true, activeGraphicsPipelineLayout, rangeIndex, data, offset, size);
}

void D3D12CommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                  uint32_t size) {
    pushConstants(false, activeComputePipelineLayout, rangeIndex, data, offset, size);
}

void D3D12CommandList::setDescriptorHeaps() {
    if (descriptorHeapsSet) {
        return;
    }
    // One heap of each type is all that a list can have bound. Changing heaps would invalidate the
    // tables already set, so both are bound together, once.
    ID3D12DescriptorHeap* heaps[2] = {queue->device->viewHeapAllocator->heap,
                                      queue->device->samplerHeapAllocator->heap};
    d3d->SetDescriptorHeaps(2, heaps);
    descriptorHeapsSet = true;
}

// Binds a set as up to two descriptor tables, one for its views and one for its samplers, at the
// root parameters the layout names for that set index.
void D3D12CommandList::descriptorSet(bool graphics, const D3D12PipelineLayout* layout, RenderDescriptorSet* set,
                                     uint32_t setIndex) {
    if (layout == nullptr || setIndex >= layout->setCount) {
        fprintf(stderr, "Descriptor set index %u is not in the active pipeline layout.\n", setIndex);
        return;
    }
    const auto* d3d12Set = static_cast<const D3D12DescriptorSet*>(set);
    if (d3d12Set == nullptr) {
        return;
    }
    // The heaps have to be bound before a table is set, because the handles below point into them.
    setDescriptorHeaps();
    D3D12Device* device = queue->device;
    // A set without views has offset -1, so the count is tested before the offset is cast and
    // used.
    if (d3d12Set->viewAllocationCount != 0) {
        const D3D12_GPU_DESCRIPTOR_HANDLE handle =
            device->viewHeapAllocator->getGPUHandleAt(static_cast<uint32_t>(d3d12Set->viewAllocationOffset));
        // The layout's vectors turn the set index into a root parameter: with setViewTableIndices
        // {2, 4}, set 1 goes to root parameter 4.
        const UINT index = layout->setViewTableIndices[setIndex];
        graphics ? d3d->SetGraphicsRootDescriptorTable(index, handle) : d3d->SetComputeRootDescriptorTable(index, handle);
    }
    if (d3d12Set->samplerAllocationCount != 0) {
        const D3D12_GPU_DESCRIPTOR_HANDLE handle =
            device->samplerHeapAllocator->getGPUHandleAt(static_cast<uint32_t>(d3d12Set->samplerAllocationOffset));
        const UINT index = layout->setSamplerTableIndices[setIndex];
        graphics ? d3d->SetGraphicsRootDescriptorTable(index, handle) : d3d->SetComputeRootDescriptorTable(index, handle);
    }
}

void D3D12CommandList::setComputeDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) {
    descriptorSet(false, activeComputePipelineLayout, set, setIndex);
}

void D3D12CommandList::setGraphicsDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) {
    descriptorSet(true, activeGraphicsPipelineLayout, set, setIndex);
}

void D3D12CommandList::setRaytracingDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) {
    descriptorSet(false, activeComputePipelineLayout, set, setIndex);
}

// Binds a buffer by its GPU address alone, without a slot in a descriptor heap, so
// setDescriptorHeaps is not needed here.
void D3D12CommandList::setGraphicsRootDescriptor(RenderBufferReference bufferReference,
                                                 uint32_t rootDescriptorIndex) {
    const D3D12PipelineLayout* layout = activeGraphicsPipelineLayout;
    if (layout == nullptr || rootDescriptorIndex >= layout->rootDescriptorParameters.size()) {
        fprintf(stderr, "Root descriptor %u is not in the active pipeline layout.\n", rootDescriptorIndex);
        return;
    }
    const D3D12RootDescriptorParameter& parameter = layout->rootDescriptorParameters[rootDescriptorIndex];
    const uint64_t address = addressOf(bufferReference);
    // The native API has a separate call for each kind of root descriptor, and it has to match the
    // kind declared in the root signature.
    switch (parameter.type) {
        case RenderRootDescriptorType::CONSTANT_BUFFER:
            d3d->SetGraphicsRootConstantBufferView(parameter.rootParameterIndex, address);
            break;
        case RenderRootDescriptorType::SHADER_RESOURCE:
            d3d->SetGraphicsRootShaderResourceView(parameter.rootParameterIndex, address);
            break;
        case RenderRootDescriptorType::UNORDERED_ACCESS:
            d3d->SetGraphicsRootUnorderedAccessView(parameter.rootParameterIndex, address);
            break;
        default: break;
    }
}

void D3D12CommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    // A null view unbinds the index buffer.
    if (view == nullptr) {
        d3d->IASetIndexBuffer(nullptr);
        return;
    }
    D3D12_INDEX_BUFFER_VIEW native = {};
    native.BufferLocation = addressOf(view->buffer);
    native.SizeInBytes = view->size;
    native.Format = static_cast<DXGI_FORMAT>(toDXGIFormat(view->format));
    d3d->IASetIndexBuffer(&native);
}

void D3D12CommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                        const RenderInputSlot* inputSlots) {
    if (views == nullptr || viewCount == 0) {
        d3d->IASetVertexBuffers(startSlot, viewCount, nullptr);
        return;
    }
    std::vector<D3D12_VERTEX_BUFFER_VIEW>& native = tls.vertexViews;
    // Resized without clearing; each field of each entry is overwritten below, so nothing stays
    // from an earlier call.
    native.resize(viewCount);
    for (uint32_t i = 0; i < viewCount; i++) {
        native[i].BufferLocation = addressOf(views[i].buffer);
        native[i].SizeInBytes = views[i].size;
        // Direct3D 12 keeps the stride in the view and not in the pipeline, so it has to be found
        // from the input slots at this point.
        native[i].StrideInBytes = d3d12::vertexStride(startSlot, i, inputSlots, viewCount);
    }
    d3d->IASetVertexBuffers(startSlot, viewCount, native.data());
}

void D3D12CommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    auto convert = [](const RenderViewport& v) {
        return D3D12_VIEWPORT{v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth};
    };
    // A single viewport is the common case and goes through a local value, without touching the
    // thread's vector.
    if (count == 1) {
        const D3D12_VIEWPORT single = convert(viewports[0]);
        d3d->RSSetViewports(1, &single);
        return;
    }
    std::vector<D3D12_VIEWPORT>& native = tls.viewports;
    native.clear();
    for (uint32_t i = 0; i < count; i++) native.push_back(convert(viewports[i]));
    d3d->RSSetViewports(count, native.data());
}

void D3D12CommandList::setScissors(const RenderRect* scissorRects, uint32_t count) {
    if (count == 1) {
        const D3D12_RECT single = toRect(scissorRects[0]);
        d3d->RSSetScissorRects(1, &single);
        return;
    }
    d3d->RSSetScissorRects(count, toRects(tls.scissors, scissorRects, count));
}

void D3D12CommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    const auto* target = static_cast<const D3D12Framebuffer*>(framebuffer);
    // A null framebuffer unbinds the targets. Clears after it find no framebuffer and print a line
    // instead of recording.
    if (target == nullptr) {
        d3d->OMSetRenderTargets(0, nullptr, FALSE, nullptr);
        targetFramebuffer = nullptr;
        return;
    }
    // FALSE says that the colour handles are a list of separate handles. TRUE would read just the
    // first and take the others as the slots that follow it in the heap.
    d3d->OMSetRenderTargets(static_cast<UINT>(target->colorHandles.size()),
                            target->colorHandles.empty() ? nullptr : target->colorHandles.data(), FALSE,
                            target->depthHandle.ptr != 0 ? &target->depthHandle : nullptr);
    // The new target's positions are not recorded yet; they wait for the first draw or clear, so a
    // framebuffer that is bound and not used costs nothing more.
    targetFramebufferSamplePositionsSet = false;
    targetFramebuffer = target;
}

// Records nothing. With the list interfaces held here, Direct3D 12 takes the depth bias from the
// rasterizer state of the pipeline.
void D3D12CommandList::setDepthBias(float, float, float) {}

void D3D12CommandList::clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                                  uint32_t clearRectsCount) {
    // Clears work on the bound framebuffer, so setFramebuffer has to come first.
    if (targetFramebuffer == nullptr || attachmentIndex >= targetFramebuffer->colorHandles.size()) {
        fprintf(stderr, "Colour attachment %u is not in the bound framebuffer.\n", attachmentIndex);
        return;
    }
    applyFramebufferSamplePositions();
    const FLOAT color[4] = {colorValue.r, colorValue.g, colorValue.b, colorValue.a};
    d3d->ClearRenderTargetView(targetFramebuffer->colorHandles[attachmentIndex], color, clearRectsCount,
                               toRects(tls.colorClearRects, clearRects, clearRectsCount));
}

void D3D12CommandList::clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                         const RenderRect* clearRects, uint32_t clearRectsCount) {
    if (targetFramebuffer == nullptr || targetFramebuffer->depthTarget == nullptr) {
        fprintf(stderr, "The bound framebuffer has no depth attachment to clear.\n");
        return;
    }
    // Depth drawn with programmable positions has to be cleared with the same ones, so they are
    // set before the clear and not just before the first draw.
    applyFramebufferSamplePositions();
    const UINT flags = (clearDepth ? D3D12_CLEAR_FLAG_DEPTH : 0) | (clearStencil ? D3D12_CLEAR_FLAG_STENCIL : 0);
    d3d->ClearDepthStencilView(targetFramebuffer->depthHandle, static_cast<D3D12_CLEAR_FLAGS>(flags), depthValue,
                               static_cast<UINT8>(stencilValue), clearRectsCount,
                               toRects(tls.depthClearRects, clearRects, clearRectsCount));
}

void D3D12CommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                        uint64_t size) {
    d3d->CopyBufferRegion(resourceOf(dstBuffer.ref), dstBuffer.offset, resourceOf(srcBuffer.ref), srcBuffer.offset,
                          size);
}

// Either side may be a texture subresource or a region of a buffer laid out as an image, which is
// how uploads and readbacks are done.
void D3D12CommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                         const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                         uint32_t dstZ, const RenderBox* srcBox) {
    auto toNative = [](const RenderTextureCopyLocation& location) {
        const auto* texture = static_cast<const D3D12Texture*>(location.texture);
        D3D12CopyLocationRecord record;
        toD3D12CopyLocation(record, location, texture != nullptr ? texture->d3d : nullptr,
                            texture != nullptr ? texture->desc.mipLevels : 0, resourceOf(location.buffer));
        D3D12_TEXTURE_COPY_LOCATION native = {};
        native.pResource = static_cast<ID3D12Resource*>(record.resource);
        native.Type = static_cast<D3D12_TEXTURE_COPY_TYPE>(record.type);
        // Type 0 is a subresource index, anything else a placed footprint. The two share a union
        // in the native struct, so just the member that fits the type may be written.
        if (record.type == 0) {
            native.SubresourceIndex = record.subresourceIndex;
        } else {
            native.PlacedFootprint.Offset = record.placedFootprint.offset;
            native.PlacedFootprint.Footprint.Format = static_cast<DXGI_FORMAT>(record.placedFootprint.format);
            native.PlacedFootprint.Footprint.Width = record.placedFootprint.width;
            native.PlacedFootprint.Footprint.Height = record.placedFootprint.height;
            native.PlacedFootprint.Footprint.Depth = record.placedFootprint.depth;
            native.PlacedFootprint.Footprint.RowPitch = record.placedFootprint.rowPitch;
        }
        return native;
    };
    const auto* dstTexture = static_cast<const D3D12Texture*>(dstLocation.texture);
    // Sample positions matter for copies into multisampled depth; for a destination without its
    // own positions this falls back to the standard ones.
    if (dstTexture != nullptr) setSamplePositions(dstTexture);
    const D3D12_TEXTURE_COPY_LOCATION dst = toNative(dstLocation);
    const D3D12_TEXTURE_COPY_LOCATION src = toNative(srcLocation);
    D3D12_BOX box = {};
    if (srcBox != nullptr) {
        // The right, bottom and back edges are exclusive: left 0 and right 16 copy 16 columns.
        // Without a box the whole source is copied.
        box = {srcBox->left, srcBox->top, srcBox->front, srcBox->right, srcBox->bottom, srcBox->back};
    }
    d3d->CopyTextureRegion(&dst, dstX, dstY, dstZ, &src, srcBox != nullptr ? &box : nullptr);
    // The positions belonged to the destination, not to the bound framebuffer, so they are dropped
    // and the next draw sets its own.
    resetSamplePositions();
}

void D3D12CommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
    // Copies the whole resource, so Direct3D 12 needs both buffers to have the same size.
    d3d->CopyResource(resourceOf(dstBuffer), resourceOf(srcBuffer));
}

void D3D12CommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    if (dstTexture != nullptr) setSamplePositions(static_cast<const D3D12Texture*>(dstTexture));
    d3d->CopyResource(resourceOf(dstTexture), resourceOf(srcTexture));
    resetSamplePositions();
}

void D3D12CommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    const auto* dst = static_cast<const D3D12Texture*>(dstTexture);
    if (dst == nullptr) return;
    setSamplePositions(dst);
    // Resolves subresource 0 alone, the first mip of the first slice, and reads the samples in the
    // destination's format.
    d3d->ResolveSubresource(dst->d3d, 0, resourceOf(srcTexture), 0,
                            static_cast<DXGI_FORMAT>(toDXGIFormat(dst->desc.format)));
    resetSamplePositions();
}

void D3D12CommandList::resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                            const RenderTexture* srcTexture, const RenderRect* srcRect,
                                            RenderResolveMode resolveMode) {
    const auto* dst = static_cast<const D3D12Texture*>(dstTexture);
    // Region resolves came with the newer list interface; without it, or without a destination,
    // nothing is recorded.
    if (dst == nullptr || d3d1 == nullptr) return;
    setSamplePositions(dst);
    D3D12_RECT rect = {};
    if (srcRect != nullptr) rect = toRect(*srcRect);
    d3d1->ResolveSubresourceRegion(dst->d3d, 0, dstX, dstY, resourceOf(srcTexture), 0,
                                   srcRect != nullptr ? &rect : nullptr,
                                   static_cast<DXGI_FORMAT>(toDXGIFormat(dst->desc.format)),
                                   static_cast<D3D12_RESOLVE_MODE>(d3d12::resolveMode(resolveMode)));
    resetSamplePositions();
}

void D3D12CommandList::discardTexture(const RenderTexture* texture) {
    // The null region discards all of the texture. Its contents are undefined afterwards, so it
    // has to be cleared or fully written before it is read.
    d3d->DiscardResource(resourceOf(texture), nullptr);
}

// Nothing to record: Direct3D 12 queries need no reset, and a new timestamp overwrites the old
// one.
void D3D12CommandList::resetQueryPool(const RenderQueryPool*, uint32_t, uint32_t) {}

void D3D12CommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) {
    const auto* pool = static_cast<const D3D12QueryPool*>(queryPool);
    if (pool == nullptr || pool->d3d == nullptr || queryIndex >= pool->results.size()) {
        fprintf(stderr, "Timestamp %u is not in the query pool.\n", queryIndex);
        return;
    }
    // A timestamp is a single moment, so Direct3D 12 gives it an EndQuery and no BeginQuery.
    d3d->EndQuery(pool->d3d, D3D12_QUERY_TYPE_TIMESTAMP, queryIndex);
    // Copies this one query to its own 8-byte slot of the readback buffer: query 3 lands at byte
    // 24. The copy must follow EndQuery in the list, as it reads the value written there.
    d3d->ResolveQueryData(pool->d3d, D3D12_QUERY_TYPE_TIMESTAMP, queryIndex, 1, resourceOf(pool->readbackBuffer.get()),
                          static_cast<UINT64>(queryIndex) * 8);
}

}  // namespace glimra
