// The null backend's pipeline layouts and descriptor sets. Descriptor writes are kept per flat
// index; an index outside the set is reported and not written.
#include <algorithm>
#include <cstdio>

#include "render/rhi/null/null_backend.h"

namespace glimra {

// Flattens descriptor ranges into per-descriptor storage and records writes to it. The layout
// copies its push constant ranges and sums each set's range counts, while a descriptor set expands
// its ranges, in order, into a type list and an equally long slot list. The four setters share
// slot(), which turns a flat index into a slot or null, and they fill a slot only when they get
// one. Slots hold borrowed pointers, so the bound objects stay owned by the caller.
NullPipelineLayout::NullPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        pushConstantRanges.push_back(desc.pushConstantRanges[i]);
    }
    for (uint32_t s = 0; s < desc.descriptorSetDescsCount; s++) {
        const RenderDescriptorSetDesc& set = desc.descriptorSetDescs[s];
        uint32_t count = 0;
        for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
            count += set.descriptorRanges[r].count;
        }
        setDescriptorCounts.push_back(count);
    }
}

NullDescriptorSet::NullDescriptorSet(const RenderDescriptorSetDesc& desc) {
    for (uint32_t r = 0; r < desc.descriptorRangesCount; r++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[r];
        uint32_t count = range.count;
        // A boundless last range takes boundlessRangeSize, capped at the range's count; zero gives
        // one descriptor. With count 1024, a size of 16 gives 16 slots and a size of 4096 gives
        // 1024.
        if (desc.lastRangeIsBoundless && r + 1 == desc.descriptorRangesCount) {
            count = desc.boundlessRangeSize == 0 ? 1 : std::min(desc.boundlessRangeSize, range.count);
        }
        // Ranges lie end to end, so ranges of 2 and 3 descriptors put the second one at flat
        // indices 2 to 4. Binding numbers play no part.
        descriptorTypes.insert(descriptorTypes.end(), count, range.type);
    }
    descriptors.resize(descriptorTypes.size());
}

NullDescriptor* NullDescriptorSet::slot(uint32_t descriptorIndex) {
    if (descriptorIndex >= descriptors.size()) {
        fprintf(stderr, "Descriptor index %u is outside the set's %zu descriptors.\n", descriptorIndex,
                descriptors.size());
        rejectedWrites++;
        return nullptr;
    }
    return &descriptors[descriptorIndex];
}

void NullDescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                  const RenderBufferStructuredView*, const RenderBufferFormattedView* formattedView) {
    // A null object returns before slot() runs, so it neither clears an earlier write nor counts
    // as rejected.
    if (buffer == nullptr) {
        return;
    }
    if (NullDescriptor* d = slot(descriptorIndex)) {
        d->kind = NullDescriptor::Buffer;
        d->object = buffer;
        d->view = formattedView;
        // A size of zero stands for the whole buffer. The cast needs a buffer made by this
        // backend.
        d->size = bufferSize != 0 ? bufferSize : static_cast<const NullBuffer*>(buffer)->desc.size;
    }
}

void NullDescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture,
                                   RenderTextureLayout textureLayout, const RenderTextureView* textureView) {
    if (texture == nullptr) {
        return;
    }
    if (NullDescriptor* d = slot(descriptorIndex)) {
        d->kind = NullDescriptor::Texture;
        d->object = texture;
        d->view = textureView;
        d->layout = textureLayout;
    }
}

void NullDescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    if (sampler == nullptr) {
        return;
    }
    if (NullDescriptor* d = slot(descriptorIndex)) {
        d->kind = NullDescriptor::Sampler;
        d->object = sampler;
    }
}

void NullDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                 const RenderAccelerationStructure* accelerationStructure) {
    if (accelerationStructure == nullptr) {
        return;
    }
    if (NullDescriptor* d = slot(descriptorIndex)) {
        d->kind = NullDescriptor::AccelerationStructure;
        d->object = accelerationStructure;
    }
}

}  // namespace glimra
