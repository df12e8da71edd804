// Device-free decisions of the Direct3D 12 backend; see d3d12_logic.h.
#include "render/rhi/d3d12/d3d12_logic.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "render/rhi/render_conversions.h"

namespace glimra {
namespace d3d12 {

// ---------------------------------------------------------------------------------------------
// Descriptor-heap runs.

namespace {
// Ends the linked lists of free runs and reports that no size fits. allocate() turns it into
// kNoDescriptorSpace before it returns.
constexpr uint32_t kNone = 0xFFFFFFFFu;
}

// Free runs are kept in one doubly linked list per run length, threaded through arrays indexed by
// a run's first slot. Lengths go from 0 to capacity, hence the extra entry in the list heads and
// tails. sizeBits_ has one bit per length with a non-empty list, and sizeWords_ has one bit per
// non-zero word of sizeBits_. For a capacity of 64 there are 65 lengths, so sizeBits_ takes (64 +
// 64) / 64 = 2 words while freeSlots_ takes 1.
DescriptorHeapRuns::DescriptorHeapRuns(uint32_t capacity)
    : capacity_(capacity),
      freeCount_(capacity),
      runCount_(capacity, 0),
      runFirst_(capacity, 0),
      nextOfSize_(capacity, kNone),
      prevOfSize_(capacity, kNone),
      sizeHead_(static_cast<size_t>(capacity) + 1, kNone),
      sizeTail_(static_cast<size_t>(capacity) + 1, kNone),
      sizeBits_((static_cast<size_t>(capacity) + 64) / 64, 0),
      sizeWords_((sizeBits_.size() + 63) / 64, 0),
      freeSlots_((static_cast<size_t>(capacity) + 63) / 64, 0) {
    // An empty heap has no slot 0 and no last slot, so adding a run of length zero would write
    // outside the arrays.
    if (capacity > 0) {
        markSlots(0, capacity, true);
        addFreeRange(0, capacity);
    }
}

// Expects the lock to be held once the object is shared, count to be at least 1, and the range not
// to touch another listed run, since no merging happens here. It leaves freeSlots_ and freeCount_
// alone; the callers keep those in step.
void DescriptorHeapRuns::addFreeRange(uint32_t first, uint32_t count) {
    runCount_[first] = count;
    // The last slot points back to the first, which lets free() find the start of the run that
    // ends just before a returned range. Slots inside a run get no such entry.
    runFirst_[first + count - 1] = first;
    // Appended behind the runs of equal size, so that equal runs leave in the order they came.
    nextOfSize_[first] = kNone;
    prevOfSize_[first] = sizeTail_[count];
    if (sizeTail_[count] != kNone) {
        nextOfSize_[sizeTail_[count]] = first;
    } else {
        sizeHead_[count] = first;
        // The list was empty until now, so its length becomes visible to the search. Length 200
        // sets bit 8 of sizeBits_[3], then bit 3 of sizeWords_[0].
        sizeBits_[count / 64] |= 1ull << (count % 64);
        sizeWords_[count / 4096] |= 1ull << ((count / 64) % 64);
    }
    sizeTail_[count] = first;
}

// Unlinks in constant time from the middle or either end of its list. The slot must be the first
// of a listed run, because its length selects which list head, tail and bits are updated. The slot
// bits stay set, so the caller has to mark or relist them.
void DescriptorHeapRuns::removeFreeRange(uint32_t first) {
    const uint32_t count = runCount_[first];
    const uint32_t prev = prevOfSize_[first];
    const uint32_t next = nextOfSize_[first];
    (prev != kNone ? nextOfSize_[prev] : sizeHead_[count]) = next;
    (next != kNone ? prevOfSize_[next] : sizeTail_[count]) = prev;
    // The bits must follow the lists exactly. A length bit left set would lead allocate() to an
    // empty list head, and a summary bit left over a zero word would give countr_zero a zero,
    // making the search return a wrong length.
    if (sizeHead_[count] == kNone) {
        sizeBits_[count / 64] &= ~(1ull << (count % 64));
        if (sizeBits_[count / 64] == 0) {
            sizeWords_[count / 4096] &= ~(1ull << ((count / 64) % 64));
        }
    }
    // Zero means that no free run starts here. free() and freeRuns() rely on it to recognise run
    // starts, so an old length must not stay behind.
    runCount_[first] = 0;
}

// Finds the best fit without walking the runs. With free lengths 64 and 200 and a count of 70, the
// search begins in word 1, where the mask hides bit 0 (length 64). The summary then leads to word
// 3, whose lowest bit is 8, giving 3 * 64 + 8 = 200.
uint32_t DescriptorHeapRuns::smallestSizeAtLeast(uint32_t count) const {
    size_t word = count / 64;
    if (word >= sizeBits_.size()) {
        return kNone;
    }
    // Drops the lengths below count that share its word.
    const uint64_t bits = sizeBits_[word] & (~0ull << (count % 64));
    if (bits != 0) {
        return static_cast<uint32_t>(word * 64 + std::countr_zero(bits));
    }
    // The next non-empty word of sizes, through the summary of words.
    word++;
    for (size_t summary = word / 64; summary < sizeWords_.size(); summary++) {
        uint64_t words = sizeWords_[summary];
        // Only the first summary word can cover length words that were already passed, so only
        // there are the lower bits masked off.
        if (summary == word / 64) {
            words &= (word % 64) != 0 ? (~0ull << (word % 64)) : ~0ull;
        }
        if (words != 0) {
            const size_t found = summary * 64 + std::countr_zero(words);
            // The word needs no mask here, as its lengths are all larger than count, and its
            // summary bit guarantees that it is not zero.
            return static_cast<uint32_t>(found * 64 + std::countr_zero(sizeBits_[found]));
        }
    }
    return kNone;
}

// Works a 64-bit word at a time. First slot 60 with count 10 becomes bits 60 to 63 of word 0 and
// then bits 0 to 5 of word 1. The range must lie inside the heap, because nothing is checked here.
void DescriptorHeapRuns::markSlots(uint32_t first, uint32_t count, bool free) {
    for (uint32_t slot = first; slot < first + count;) {
        const uint32_t bit = slot % 64;
        const uint32_t span = std::min<uint32_t>(64 - bit, first + count - slot);
        // A full word is handled apart because shifting a 64-bit value by 64 is undefined in C++.
        const uint64_t mask = (span == 64 ? ~0ull : ((1ull << span) - 1)) << bit;
        if (free) {
            freeSlots_[slot / 64] |= mask;
        } else {
            freeSlots_[slot / 64] &= ~mask;
        }
        slot += span;
    }
}

// Splits the range into words as markSlots() does and stops at the first free slot. One free slot
// is enough for free() to reject the range.
bool DescriptorHeapRuns::anySlotFree(uint32_t first, uint32_t count) const {
    for (uint32_t slot = first; slot < first + count;) {
        const uint32_t bit = slot % 64;
        const uint32_t span = std::min<uint32_t>(64 - bit, first + count - slot);
        const uint64_t mask = (span == 64 ? ~0ull : ((1ull << span) - 1)) << bit;
        if (freeSlots_[slot / 64] & mask) {
            return true;
        }
        slot += span;
    }
    return false;
}

// Takes the oldest run of the smallest sufficient length. In a fresh heap of 10, allocate(3)
// returns 0 and leaves a run of 7 at slot 3. Since a request needs one contiguous run, it can fail
// even though freeCount_ is large enough in total.
uint32_t DescriptorHeapRuns::allocate(uint32_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    if (freeCount_ < count) {
        return kNoDescriptorSpace;
    }
    // A count of zero looks for a run of at least one slot, because length 0 has no list entries.
    const uint32_t size = smallestSizeAtLeast(std::max<uint32_t>(count, 1));
    if (size == kNone) {
        return kNoDescriptorSpace;
    }
    const uint32_t first = sizeHead_[size];
    // An empty request gets a valid slot number but reserves nothing, so a later request may
    // receive the same slot. In a full heap it fails like other requests.
    if (count == 0) {
        return first;
    }
    // The front is taken; the tail goes back as a run of its own.
    removeFreeRange(first);
    if (size > count) {
        addFreeRange(first + count, size - count);
    }
    markSlots(first, count, false);
    freeCount_ -= count;
    return first;
}

// Returns a range and merges it with the free runs on both sides, so that two listed runs never
// touch. The range need not match one earlier allocation; part of one is accepted as long as none
// of its slots is free. On a false return the heap is unchanged.
bool DescriptorHeapRuns::free(uint32_t first, uint32_t count) {
    if (count == 0) {
        return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Summed in 64 bits, since first + count could wrap in 32 bits and pass the capacity check.
    const uint64_t end = static_cast<uint64_t>(first) + count;
    if (end > capacity_) {
        fprintf(stderr, "Descriptors %u to %llu are outside the heap's %u descriptors; they were not freed.\n", first,
                static_cast<unsigned long long>(end - 1), capacity_);
        return false;
    }
    // Must run before markSlots(), which would make the whole range look free. Without this check,
    // freeing a range twice would raise freeCount_ twice and list the same slots in two runs.
    if (anySlotFree(first, count)) {
        fprintf(stderr, "Descriptors %u to %llu are already free in part; they were not freed again.\n", first,
                static_cast<unsigned long long>(end - 1));
        return false;
    }
    freeCount_ += count;
    markSlots(first, count, true);
    uint32_t runFirst = first;
    uint32_t runCount = count;
    // The slot bit has to be tested first, because runFirst_ keeps old values for slots that are
    // no longer the end of a run. If the slot is free, it must be the last of its run, since the
    // slot after it was in use until now, so its runFirst_ entry is current.
    if (first > 0 && (freeSlots_[(first - 1) / 64] >> ((first - 1) % 64) & 1)) {
        const uint32_t predecessor = runFirst_[first - 1];
        runFirst = predecessor;
        runCount += runCount_[predecessor];
        removeFreeRange(predecessor);
    }
    // If the slot at end is free, it starts a run, because the slot before it was in use. A
    // non-zero length is therefore a sufficient test. Freeing slots 3 to 5 between runs 0 to 2 and
    // 6 to 9 gives one run of 10 at slot 0.
    if (end < capacity_ && runCount_[end] != 0) {
        runCount += runCount_[end];
        removeFreeRange(static_cast<uint32_t>(end));
    }
    addFreeRange(runFirst, runCount);
    return true;
}

// Takes the same non-recursive mutex as allocate() and free(), so it must not be called from code
// that already holds it.
uint32_t DescriptorHeapRuns::freeCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return freeCount_;
}

// Lists the runs as pairs of first slot and length, in slot order rather than in the order
// allocate() would use them. Free runs are skipped in one step while used slots are passed one at
// a time, all under the lock, so a large, full heap blocks other callers for longer.
std::vector<std::pair<uint32_t, uint32_t>> DescriptorHeapRuns::freeRuns() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t slot = 0; slot < capacity_;) {
        if (runCount_[slot] != 0) {
            runs.emplace_back(slot, runCount_[slot]);
            slot += runCount_[slot];
        } else {
            slot++;
        }
    }
    return runs;
}

// ---------------------------------------------------------------------------------------------
// Barriers.

uint32_t bufferBarrierState(RenderBarrierStages stages, RenderBufferAccess access, RenderBufferFlags bufferFlags) {
    using namespace RenderBufferAccessBit;
    // Comes before the other tests because Direct3D 12 requires such a buffer to stay in this
    // state for its whole life, whatever the stage or access.
    if (bufferFlags & RenderBufferFlag::ACCELERATION_STRUCTURE) {
        return ResourceState::RAYTRACING_ACCELERATION_STRUCTURE;
    }
    // Applies to a pure copy stage with a single kind of access. Copy combined with other stages,
    // or reading together with writing, falls through to the tests below.
    if (stages == RenderBarrierStage::COPY) {
        if (access == WRITE) {
            return ResourceState::COPY_DEST;
        }
        if (access == READ) {
            return ResourceState::COPY_SOURCE;
        }
    }
    // Write access wins over the stage tests, so reading and writing together also ends here.
    // Writes to a buffer without the flag go on to COMMON.
    if ((access & WRITE) && (bufferFlags & RenderBufferFlag::UNORDERED_ACCESS)) {
        return ResourceState::UNORDERED_ACCESS;
    }
    if (stages == (RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE)) {
        return access == READ ? (ResourceState::NON_PIXEL_SHADER_RESOURCE | ResourceState::PIXEL_SHADER_RESOURCE)
                              : ResourceState::COMMON;
    }
    if (stages == RenderBarrierStage::GRAPHICS && access == READ) {
        if (bufferFlags & (RenderBufferFlag::VERTEX | RenderBufferFlag::CONSTANT)) {
            return ResourceState::VERTEX_AND_CONSTANT_BUFFER;
        }
        if (bufferFlags & RenderBufferFlag::INDEX) {
            return ResourceState::INDEX_BUFFER;
        }
        return ResourceState::PIXEL_SHADER_RESOURCE;
    }
    return ResourceState::COMMON;
}

// The layout decides the state. The stages matter only for SHADER_READ, where a single stage gets
// the narrower state and other combinations get both shader-read states.
uint32_t textureBarrierState(RenderBarrierStages stages, RenderTextureLayout layout,
                             RenderTextureFlags textureFlags) {
    switch (layout) {
        case RenderTextureLayout::GENERAL:
            // GENERAL allows shader writes only if the texture was created for them, and Direct3D
            // 12 rejects the unordered-access state on a resource without that flag.
            return (textureFlags & RenderTextureFlag::UNORDERED_ACCESS) ? ResourceState::UNORDERED_ACCESS
                                                                        : ResourceState::COMMON;
        case RenderTextureLayout::SHADER_READ:
            if (stages == RenderBarrierStage::GRAPHICS) {
                return ResourceState::PIXEL_SHADER_RESOURCE;
            }
            if (stages == RenderBarrierStage::COMPUTE) {
                return ResourceState::NON_PIXEL_SHADER_RESOURCE;
            }
            return ResourceState::NON_PIXEL_SHADER_RESOURCE | ResourceState::PIXEL_SHADER_RESOURCE;
        case RenderTextureLayout::COLOR_WRITE: return ResourceState::RENDER_TARGET;
        case RenderTextureLayout::DEPTH_WRITE: return ResourceState::DEPTH_WRITE;
        case RenderTextureLayout::DEPTH_READ:
            // Combines the read states so that the texture can be bound as read-only depth and
            // sampled by shaders without another transition.
            return ResourceState::DEPTH_READ | ResourceState::NON_PIXEL_SHADER_RESOURCE |
                   ResourceState::PIXEL_SHADER_RESOURCE;
        case RenderTextureLayout::COPY_SOURCE: return ResourceState::COPY_SOURCE;
        case RenderTextureLayout::COPY_DEST: return ResourceState::COPY_DEST;
        case RenderTextureLayout::RESOLVE_SOURCE: return ResourceState::RESOLVE_SOURCE;
        case RenderTextureLayout::RESOLVE_DEST: return ResourceState::RESOLVE_DEST;
        default: return ResourceState::COMMON;
    }
}

// Chooses between a state change, an ordering barrier and nothing. The copy queue test comes first
// and suppresses barriers there even when the states differ.
BarrierKind barrierKind(bool copyQueue, uint32_t current, uint32_t next, bool unorderedAccessResource) {
    if (copyQueue) {
        return BarrierKind::NONE;
    }
    if (current != next) {
        return BarrierKind::TRANSITION;
    }
    // When the state stays the same there is nothing to transition, yet earlier unordered-access
    // writes must still finish before later accesses see them. An unordered-access barrier
    // provides that ordering.
    return unorderedAccessResource ? BarrierKind::UNORDERED_ACCESS : BarrierKind::NONE;
}

// Acceleration structures are included because their builds write through unordered access while
// the buffer stays in one state, so barrierKind() would otherwise give no barrier between a build
// and its use.
bool bufferNeedsUnorderedAccessBarrier(RenderBufferFlags flags) {
    return (flags & (RenderBufferFlag::UNORDERED_ACCESS | RenderBufferFlag::ACCELERATION_STRUCTURE)) != 0;
}

// ---------------------------------------------------------------------------------------------
// Root signatures and descriptor sets.

namespace {

bool hasImmutableSamplers(const RenderDescriptorRange& range) { return range.immutableSampler != nullptr; }

}  // namespace

// Flattens a pipeline layout into root parameters in a fixed order: push constants, then up to one
// view table and one sampler table per set, then root descriptors. Tables refer to their ranges by
// index and count rather than by pointer, since the range vectors may reallocate while they grow.
// The plan is cleared first, so it can be reused.
void planRootSignature(const RenderPipelineLayoutDesc& desc, RootSignaturePlan& plan) {
    plan.parameters.clear();
    plan.viewRanges.clear();
    plan.samplerRanges.clear();
    plan.staticSamplers.clear();
    plan.pushConstantRanges.clear();
    plan.setViewTableIndices.clear();
    plan.setSamplerTableIndices.clear();
    plan.rootDescriptorParameters.clear();
    plan.setCount = desc.descriptorSetDescsCount;
    // 0x80 marks a local root signature and 0x1 allows the input assembler's vertex layout, as in
    // D3D12_ROOT_SIGNATURE_FLAGS.
    plan.flags = (desc.isLocal ? 0x80u : 0u) | (desc.allowInputLayout ? 0x1u : 0u);

    // These parameters must come first: push-constant range i is then also root parameter i.
    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[i];
        RootParameterPlan parameter;
        parameter.type = RootParameterType::CONSTANTS;
        parameter.shaderRegister = range.binding;
        parameter.registerSpace = range.set;
        // Root constants are counted in 32-bit values, rounded up: 18 bytes take (18 + 3) / 4 = 5.
        parameter.valueCount = (range.size + 3) / 4;
        plan.parameters.push_back(parameter);
        plan.pushConstantRanges.push_back(range);
    }

    for (uint32_t s = 0; s < desc.descriptorSetDescsCount; s++) {
        const RenderDescriptorSetDesc& set = desc.descriptorSetDescs[s];
        const uint32_t firstView = static_cast<uint32_t>(plan.viewRanges.size());
        const uint32_t firstSampler = static_cast<uint32_t>(plan.samplerRanges.size());
        // Views and samplers live in different heaps in Direct3D 12, so each kind has its own
        // offset. The offsets count in the same range order as the heap indices in
        // planDescriptorSet(), and the two must agree or shaders would read the wrong descriptors.
        uint32_t viewOffset = 0;
        uint32_t samplerOffset = 0;
        for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
            const RenderDescriptorRange& range = set.descriptorRanges[r];
            const bool unbounded = set.lastRangeIsBoundless && r + 1 == set.descriptorRangesCount;
            // Immutable samplers become static samplers of the root signature. They take up no
            // table space, hence the skip before the offsets are advanced.
            if (hasImmutableSamplers(range)) {
                for (uint32_t i = 0; i < range.count; i++) {
                    plan.staticSamplers.push_back({range.immutableSampler[i], range.binding, s});
                }
                continue;
            }
            const bool sampler = range.type == RenderDescriptorRangeType::SAMPLER;
            uint32_t& offset = sampler ? samplerOffset : viewOffset;
            DescriptorRangePlan rangePlan;
            rangePlan.rangeType = toD3D12DescriptorRangeType(range.type);
            // A count of all ones is how Direct3D 12 spells an unbounded range. This is accepted
            // only for the set's last range, so no later range needs an offset behind it.
            rangePlan.count = unbounded ? 0xFFFFFFFFu : range.count;
            rangePlan.baseRegister = range.binding;
            rangePlan.registerSpace = s;
            rangePlan.offsetInTable = offset;
            (sampler ? plan.samplerRanges : plan.viewRanges).push_back(rangePlan);
            offset += range.count;
        }

        // Recorded before the table is known to exist, so the vector has one entry per set. If the
        // set has no views, the number is that of whichever parameter comes next, so it must not
        // be used to bind a view table for that set. The sampler index below works the same way.
        plan.setViewTableIndices.push_back(static_cast<uint32_t>(plan.parameters.size()));
        const uint32_t viewRangeCount = static_cast<uint32_t>(plan.viewRanges.size()) - firstView;
        if (viewRangeCount > 0) {
            RootParameterPlan table;
            table.firstRange = firstView;
            table.rangeCount = viewRangeCount;
            plan.parameters.push_back(table);
        }
        plan.setSamplerTableIndices.push_back(static_cast<uint32_t>(plan.parameters.size()));
        const uint32_t samplerRangeCount = static_cast<uint32_t>(plan.samplerRanges.size()) - firstSampler;
        if (samplerRangeCount > 0) {
            RootParameterPlan table;
            table.samplerTable = true;
            table.firstRange = firstSampler;
            table.rangeCount = samplerRangeCount;
            plan.parameters.push_back(table);
        }
    }

    for (uint32_t i = 0; i < desc.rootDescriptorDescsCount; i++) {
        const RenderRootDescriptorDesc& root = desc.rootDescriptorDescs[i];
        // The index is taken before the push_back below, so it names the parameter about to be
        // added.
        plan.rootDescriptorParameters.push_back({static_cast<uint32_t>(plan.parameters.size()), root.type});
        RootParameterPlan parameter;
        switch (root.type) {
            case RenderRootDescriptorType::CONSTANT_BUFFER: parameter.type = RootParameterType::CBV; break;
            case RenderRootDescriptorType::SHADER_RESOURCE: parameter.type = RootParameterType::SRV; break;
            case RenderRootDescriptorType::UNORDERED_ACCESS: parameter.type = RootParameterType::UAV; break;
            default: parameter.type = RootParameterType::DESCRIPTOR_TABLE; break;
        }
        parameter.shaderRegister = root.shaderRegister;
        parameter.registerSpace = root.registerSpace;
        plan.parameters.push_back(parameter);
    }
}

// Values of D3D12_STATIC_BORDER_COLOR. Static samplers can pick only from these presets, and other
// colors become transparent black.
uint32_t staticBorderColor(RenderBorderColor color) {
    switch (color) {
        case RenderBorderColor::OPAQUE_BLACK: return 1;
        case RenderBorderColor::OPAQUE_WHITE: return 2;
        default: return 0;
    }
}

// Values of D3D12_SHADER_VISIBILITY. Zero, which makes a parameter visible to all stages, is the
// fallback.
uint32_t shaderVisibility(RenderShaderVisibility visibility) {
    switch (visibility) {
        case RenderShaderVisibility::VERTEX: return 1;
        case RenderShaderVisibility::GEOMETRY: return 4;
        case RenderShaderVisibility::PIXEL: return 5;
        default: return 0;
    }
}

// Expands a set into one entry per descriptor, with its type, heap kind and place within that
// heap's part of the set. Two constant buffers, one sampler and three textures get heap indices 0,
// 1, then 0, then 2, 3, 4, with viewCount 5 and samplerCount 1. A boundless last range gets a
// single entry that stands for its whole size.
void planDescriptorSet(const RenderDescriptorSetDesc& desc, DescriptorSetPlan& plan) {
    plan.types.clear();
    plan.heapIndices.clear();
    plan.heapKinds.clear();
    plan.viewCount = 0;
    plan.samplerCount = 0;
    plan.lastDescriptorIndex = 0;
    plan.usableDescriptorCount = 0;

    const bool boundless = desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0;
    // The boundless range is held back from the loop, since its size comes from boundlessRangeSize
    // and not from its own count.
    const uint32_t boundedRanges = desc.descriptorRangesCount - (boundless ? 1 : 0);
    auto kindOf = [](const RenderDescriptorRange& range) {
        if (range.type == RenderDescriptorRangeType::SAMPLER) {
            return hasImmutableSamplers(range) ? DescriptorHeapKind::NONE : DescriptorHeapKind::SAMPLER;
        }
        return DescriptorHeapKind::VIEW;
    };
    for (uint32_t r = 0; r < boundedRanges; r++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[r];
        const DescriptorHeapKind kind = kindOf(range);
        for (uint32_t i = 0; i < range.count; i++) {
            plan.types.push_back(range.type);
            plan.heapKinds.push_back(kind);
            if (kind == DescriptorHeapKind::SAMPLER) {
                plan.heapIndices.push_back(plan.samplerCount++);
            } else if (kind == DescriptorHeapKind::VIEW) {
                plan.heapIndices.push_back(plan.viewCount++);
            } else {
                // Immutable samplers take no heap slot but still get an entry, so that descriptor
                // indices keep matching the declared ranges. The index stored here is a filler,
                // and the counter does not move.
                plan.heapIndices.push_back(plan.viewCount);
            }
        }
    }
    // Taken before the boundless entry is added, as that entry adds its full size instead of one.
    plan.usableDescriptorCount = static_cast<uint32_t>(plan.types.size());
    if (boundless) {
        const RenderDescriptorRange& range = desc.descriptorRanges[boundedRanges];
        const DescriptorHeapKind kind = kindOf(range);
        plan.types.push_back(range.type);
        plan.heapKinds.push_back(kind);
        if (kind == DescriptorHeapKind::SAMPLER) {
            plan.heapIndices.push_back(plan.samplerCount);
            plan.samplerCount += desc.boundlessRangeSize;
        } else {
            plan.heapIndices.push_back(plan.viewCount);
            if (kind == DescriptorHeapKind::VIEW) {
                plan.viewCount += desc.boundlessRangeSize;
            }
        }
        // An immutable boundless range adds nothing, so descriptorSlot() refuses its index.
        if (kind != DescriptorHeapKind::NONE) {
            plan.usableDescriptorCount += desc.boundlessRangeSize;
        }
    }
    if (!plan.types.empty()) {
        plan.lastDescriptorIndex = static_cast<uint32_t>(plan.types.size()) - 1;
    }
}

// Maps a descriptor index to its entry and heap slot. If the set from planDescriptorSet() also had
// a boundless texture range of 100, that range would be entry 6 at heap index 5. Index 10 then
// gives entry 6 and slot 5 + (10 - 6) = 9. On failure the slot is left untouched.
bool descriptorSlot(const DescriptorSetPlan& plan, uint32_t descriptorIndex, DescriptorSlot& slot) {
    if (descriptorIndex >= plan.usableDescriptorCount) {
        fprintf(stderr, "Descriptor index %u is outside the set's %u descriptors.\n", descriptorIndex,
                plan.usableDescriptorCount);
        return false;
    }
    // Indices past the last entry belong to the boundless range. In a bounded set the check above
    // keeps the index at or below the last entry, so the difference used below is zero.
    const uint32_t entry = std::min(descriptorIndex, plan.lastDescriptorIndex);
    slot.entry = entry;
    slot.slotInRange = plan.heapIndices[entry] + (descriptorIndex - entry);
    return true;
}

// Describes a buffer view from the descriptor type. The plan is reset first, so fields that a type
// does not use hold their defaults, also after a failure. Element counts round down, which leaves
// a partial element at the end out of reach.
bool planBufferView(RenderDescriptorRangeType type, uint64_t size, const RenderBufferStructuredView* structuredView,
                    const RenderFormat* formattedFormat, BufferViewPlan& plan) {
    plan = BufferViewPlan{};
    // The native element count has 32 bits, so larger counts are capped rather than wrapped.
    auto elements = [](uint64_t count) { return static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFFFFFFu)); };
    switch (type) {
        case RenderDescriptorRangeType::CONSTANT_BUFFER:
            plan.kind = BufferViewKind::CBV;
            // Direct3D 12 requires constant buffer views to be a multiple of 256 bytes, so 300
            // becomes 512. bufferWidth() rounds constant buffers the same way, which keeps a view
            // of the whole buffer within the resource.
            plan.cbvSize = static_cast<uint32_t>(alignUp(size, 256));
            return true;
        case RenderDescriptorRangeType::FORMATTED_BUFFER:
        case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
            if (formattedFormat == nullptr) {
                fprintf(stderr, "A formatted buffer descriptor needs a formatted view; nothing was written.\n");
                return false;
            }
            plan.kind = type == RenderDescriptorRangeType::FORMATTED_BUFFER ? BufferViewKind::SRV : BufferViewKind::UAV;
            plan.format = toDXGIFormat(*formattedFormat);
            plan.elementCount = elements(size / RenderFormatBlockBytes(*formattedFormat));
            return true;
        case RenderDescriptorRangeType::STRUCTURED_BUFFER:
        case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
            // The stride is a divisor below, so zero must be refused here.
            if (structuredView == nullptr || structuredView->structureByteStride == 0) {
                fprintf(stderr,
                        "A structured buffer descriptor needs a structured view with a stride; nothing was written.\n");
                return false;
            }
            plan.kind =
                type == RenderDescriptorRangeType::STRUCTURED_BUFFER ? BufferViewKind::SRV : BufferViewKind::UAV;
            plan.firstElement = structuredView->firstElement;
            plan.elementCount = elements(size / structuredView->structureByteStride);
            plan.stride = structuredView->structureByteStride;
            return true;
        case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
        case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
            plan.kind =
                type == RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER ? BufferViewKind::SRV : BufferViewKind::UAV;
            // Raw views must use this typeless format together with the raw flag, and they count
            // in 4-byte words.
            plan.format = 39;  // R32_TYPELESS
            plan.elementCount = elements(size / 4);
            plan.flags = 1;  // RAW
            return true;
        default: return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Samplers, views and formats.

uint32_t samplerFilter(const RenderSamplerDesc& desc) {
    // Anisotropic filtering replaces the separate min, mag and mip choices, so those are ignored
    // here.
    if (desc.anisotropyEnabled) {
        return desc.comparisonEnabled ? 0xD5 : 0x55;
    }
    // Bit 4 is the min filter, bit 2 the mag filter, bit 0 the mip filter and bit 7 comparison.
    // Linear min and mag with point mips gives 0x10 | 0x4 = 0x14.
    uint32_t filter = 0;
    if (desc.minFilter == RenderFilter::LINEAR) filter |= 0x10;
    if (desc.magFilter == RenderFilter::LINEAR) filter |= 0x4;
    if (desc.mipmapMode == RenderMipmapMode::LINEAR) filter |= 0x1;
    if (desc.comparisonEnabled) filter |= 0x80;
    return filter;
}

// The enum's values 1 to 5 pass through as native modes, so its numbering must stay aligned with
// D3D12_TEXTURE_ADDRESS_MODE. Anything else becomes wrap.
uint32_t textureAddressMode(RenderTextureAddressMode mode) {
    const uint32_t v = static_cast<uint32_t>(mode);
    return (v >= 1 && v <= 5) ? v : 1;
}

uint32_t samplerMaxAnisotropy(const RenderSamplerDesc& desc) { return desc.anisotropyEnabled ? desc.maxAnisotropy : 1; }

// 1 is the native "never" function. It has no effect while comparison is off, because
// samplerFilter() then leaves the comparison bit out.
uint32_t samplerComparisonFunction(const RenderSamplerDesc& desc) {
    return desc.comparisonEnabled ? toD3D12ComparisonFunction(static_cast<uint32_t>(desc.comparisonFunc)) : 1;
}

void borderColorFloats(RenderBorderColor color, float out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    if (color == RenderBorderColor::OPAQUE_BLACK) {
        out[3] = 1.0f;
    } else if (color == RenderBorderColor::OPAQUE_WHITE) {
        out[0] = out[1] = out[2] = out[3] = 1.0f;
    }
}

// Packs four 3-bit sources, red lowest, below a marker bit at position 12 that Direct3D 12 expects
// in a valid mapping. A channel without an explicit swizzle reads itself, so the identity is 0 | 1
// << 3 | 2 << 6 | 3 << 9 | 1 << 12 = 0x1688.
uint32_t componentMapping(const RenderComponentMapping& mapping) {
    auto source = [](RenderSwizzle swizzle, uint32_t own) -> uint32_t {
        switch (swizzle) {
            case RenderSwizzle::ZERO: return 4;
            case RenderSwizzle::ONE: return 5;
            case RenderSwizzle::R: return 0;
            case RenderSwizzle::G: return 1;
            case RenderSwizzle::B: return 2;
            case RenderSwizzle::A: return 3;
            default: return own;
        }
    };
    return source(mapping.r, 0) | source(mapping.g, 1) << 3 | source(mapping.b, 2) << 6 | source(mapping.a, 3) << 9 |
           1u << 12;
}

// Depth formats cannot be used for shader reads, so the depth part is exposed through a matching
// color format. Other formats pass through.
uint32_t shaderReadFormat(RenderFormat format) {
    const uint32_t dxgi = toDXGIFormat(format);
    if (dxgi == 40) return 41;  // D32_FLOAT -> R32_FLOAT
    if (dxgi == 19) return 21;  // R32G8X24_TYPELESS -> R32_FLOAT_X8X24_TYPELESS
    return dxgi;
}

// The counterpart of shaderReadFormat(): the typeless resource needs a concrete depth-stencil
// format when it is bound as a depth target.
uint32_t depthTargetFormat(RenderFormat format) {
    const uint32_t dxgi = toDXGIFormat(format);
    return dxgi == 19 ? 20 : dxgi;  // R32G8X24_TYPELESS -> D32_FLOAT_S8X24_UINT
}

// Trims the requested counts to what the texture has left. With 10 mip levels, a view from level 3
// that asks for 0xFFFFFFFF gets 7. The first level and slice must lie within the texture, since
// the subtractions are unsigned.
TextureViewRecord makeTextureViewRecord(const RenderTextureDesc& texture, const RenderTextureViewDesc& view) {
    TextureViewRecord record;
    record.dxgiFormat = shaderReadFormat(view.format);
    record.dimension = view.dimension;
    record.mipLevels = std::min(texture.mipLevels - view.mipSlice, view.mipLevels);
    record.mipSlice = view.mipSlice;
    record.arraySize = std::min(texture.arraySize - view.arrayIndex, view.arraySize);
    record.arrayIndex = view.arrayIndex;
    record.shader4ComponentMapping = componentMapping(view.componentMapping);
    return record;
}

// Without a view the whole texture is described, from mip 0 and slice 0. The array form depends on
// the texture and not on the view, so a view of one slice in an array can still name that slice
// through firstSlice.
ViewDimensionPlan renderTargetViewPlan(const RenderTextureDesc& texture, const RenderTextureViewDesc* view) {
    ViewDimensionPlan plan;
    const bool layered = texture.arraySize >= 2;
    const bool multisampled = texture.multisampling.sampleCount > 1;
    // Both enums are reduced to plain numbers so that one switch serves either source. It relies
    // on 1, 2 and 3 meaning the same dimension in both.
    const uint32_t dimension =
        view != nullptr ? static_cast<uint32_t>(view->dimension) : static_cast<uint32_t>(texture.dimension);
    plan.mipSlice = view != nullptr ? view->mipSlice : 0;
    plan.firstSlice = view != nullptr ? view->arrayIndex : 0;
    plan.arraySize = view != nullptr ? view->arraySize : texture.arraySize;
    switch (dimension) {
        case 1: plan.dimension = layered ? RtvDimension::TEXTURE1DARRAY : RtvDimension::TEXTURE1D; break;
        case 2:
            if (layered) {
                plan.dimension = multisampled ? RtvDimension::TEXTURE2DMSARRAY : RtvDimension::TEXTURE2DARRAY;
            } else {
                plan.dimension = multisampled ? RtvDimension::TEXTURE2DMS : RtvDimension::TEXTURE2D;
            }
            break;
        case 3:
            plan.dimension = RtvDimension::TEXTURE3D;
            // Volume targets ignore the requested slices and bind the first one.
            plan.firstSlice = 0;
            plan.arraySize = 1;
            break;
        default: plan.dimension = RtvDimension::UNKNOWN; break;
    }
    return plan;
}

// Follows the same rules as renderTargetViewPlan(), except that Direct3D 12 has no 3D depth view,
// so volumes end up as UNKNOWN.
ViewDimensionPlan depthStencilViewPlan(const RenderTextureDesc& texture, const RenderTextureViewDesc* view) {
    ViewDimensionPlan plan;
    const bool layered = texture.arraySize >= 2;
    const bool multisampled = texture.multisampling.sampleCount > 1;
    const uint32_t dimension =
        view != nullptr ? static_cast<uint32_t>(view->dimension) : static_cast<uint32_t>(texture.dimension);
    plan.mipSlice = view != nullptr ? view->mipSlice : 0;
    plan.firstSlice = view != nullptr ? view->arrayIndex : 0;
    plan.arraySize = view != nullptr ? view->arraySize : texture.arraySize;
    switch (dimension) {
        case 1: plan.dimension = layered ? DsvDimension::TEXTURE1DARRAY : DsvDimension::TEXTURE1D; break;
        case 2:
            if (layered) {
                plan.dimension = multisampled ? DsvDimension::TEXTURE2DMSARRAY : DsvDimension::TEXTURE2DARRAY;
            } else {
                plan.dimension = multisampled ? DsvDimension::TEXTURE2DMS : DsvDimension::TEXTURE2D;
            }
            break;
        default: plan.dimension = DsvDimension::UNKNOWN; break;
    }
    return plan;
}

ViewDimensionPlan shaderResourceViewPlan(const RenderTextureDesc& texture, const TextureViewRecord& view) {
    ViewDimensionPlan plan;
    plan.mipSlice = view.mipSlice;
    plan.mipLevels = view.mipLevels;
    plan.firstSlice = view.arrayIndex;
    plan.arraySize = view.arraySize;
    const bool layered = view.arraySize > 1;
    switch (view.dimension) {
        case RenderTextureViewDimension::TEXTURE_1D:
            plan.dimension = layered ? SrvDimension::TEXTURE1DARRAY : SrvDimension::TEXTURE1D;
            break;
        case RenderTextureViewDimension::TEXTURE_2D:
            if (texture.multisampling.sampleCount > 1) {
                plan.dimension = layered ? SrvDimension::TEXTURE2DMSARRAY : SrvDimension::TEXTURE2DMS;
            } else {
                plan.dimension = layered ? SrvDimension::TEXTURE2DARRAY : SrvDimension::TEXTURE2D;
            }
            break;
        case RenderTextureViewDimension::TEXTURE_3D: plan.dimension = SrvDimension::TEXTURE3D; break;
        case RenderTextureViewDimension::TEXTURE_CUBE:
            // Up to six faces make a single cube. From seven on it is a cube array, which counts
            // in cubes: 12 faces give 12 / 6 = 2.
            if (view.arraySize < 7) {
                plan.dimension = SrvDimension::TEXTURECUBE;
            } else {
                plan.dimension = SrvDimension::TEXTURECUBEARRAY;
                plan.arraySize = view.arraySize / 6;  // cubes
            }
            break;
        default: plan.dimension = SrvDimension::UNKNOWN; break;
    }
    return plan;
}

ViewDimensionPlan unorderedAccessViewPlan(const TextureViewRecord& view) {
    ViewDimensionPlan plan;
    plan.mipSlice = view.mipSlice;
    plan.firstSlice = view.arrayIndex;
    plan.arraySize = view.arraySize;
    const bool layered = view.arraySize > 1;
    switch (view.dimension) {
        case RenderTextureViewDimension::TEXTURE_1D:
            plan.dimension = layered ? RtvDimension::TEXTURE1DARRAY : RtvDimension::TEXTURE1D;
            break;
        case RenderTextureViewDimension::TEXTURE_2D:
            plan.dimension = layered ? RtvDimension::TEXTURE2DARRAY : RtvDimension::TEXTURE2D;
            break;
        case RenderTextureViewDimension::TEXTURE_3D:
            plan.dimension = RtvDimension::TEXTURE3D;
            plan.firstSlice = 0;
            plan.arraySize = 0;
            break;
        default: plan.dimension = RtvDimension::UNKNOWN; break;
    }
    return plan;
}

// The color target decides the size and depth serves for depth-only framebuffers. With neither,
// the size is 0 by 0.
void framebufferSize(const RenderTextureDesc* firstColor, const RenderTextureDesc* depth, uint32_t& width,
                     uint32_t& height) {
    const RenderTextureDesc* source = firstColor != nullptr ? firstColor : depth;
    width = source != nullptr ? source->width : 0;
    height = source != nullptr ? source->height : 0;
}

// ---------------------------------------------------------------------------------------------
// Resources.

uint64_t bufferWidth(const RenderBufferDesc& desc) {
    return (desc.flags & RenderBufferFlag::CONSTANT) ? alignUp(desc.size, 256) : desc.size;
}

// 0x4 allows unordered access. Acceleration structures and their scratch memory need it too,
// because the GPU writes both that way during a build.
uint32_t bufferResourceFlags(RenderBufferFlags flags) {
    constexpr uint32_t kUnorderedAccessFlags = RenderBufferFlag::ACCELERATION_STRUCTURE |
                                               RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH |
                                               RenderBufferFlag::UNORDERED_ACCESS;
    return (flags & kUnorderedAccessFlags) ? 0x4u : 0u;
}

// Direct3D 12 ties upload heaps to the generic-read state and readback heaps to copy-destination,
// so these states must be given at creation.
uint32_t bufferInitialState(const RenderBufferDesc& desc) {
    uint32_t state = (desc.flags & RenderBufferFlag::ACCELERATION_STRUCTURE)
                         ? static_cast<uint32_t>(ResourceState::RAYTRACING_ACCELERATION_STRUCTURE)
                         : 0u;
    if (desc.heapType == RenderHeapType::UPLOAD) {
        state |= ResourceState::GENERIC_READ_STATE;
    } else if (desc.heapType == RenderHeapType::READBACK) {
        state |= ResourceState::COPY_DEST;
    }
    return state;
}

// Values of D3D12_HEAP_TYPE, with unlisted types going to the default heap.
uint32_t nativeHeapType(RenderHeapType type) {
    switch (type) {
        case RenderHeapType::UPLOAD: return 2;
        case RenderHeapType::READBACK: return 3;
        case RenderHeapType::GPU_UPLOAD: return 5;
        default: return 1;
    }
}

// Values of D3D12_RESOURCE_DIMENSION, where 1 stands for buffers, so textures start at 2.
uint32_t textureResourceDimension(RenderTextureDimension dimension) {
    switch (dimension) {
        case RenderTextureDimension::TEXTURE_1D: return 2;
        case RenderTextureDimension::TEXTURE_2D: return 3;
        case RenderTextureDimension::TEXTURE_3D: return 4;
        default: return 0;
    }
}

uint32_t textureResourceFlags(RenderTextureFlags flags) {
    uint32_t native = 0;
    if (flags & RenderTextureFlag::RENDER_TARGET) native |= 0x1;
    if (flags & RenderTextureFlag::DEPTH_TARGET) native |= 0x2;
    if (flags & RenderTextureFlag::UNORDERED_ACCESS) native |= 0x4;
    return native;
}

// Computed in floating point because ticks times a billion would soon overflow 64 bits. 25,000
// ticks at 10,000,000 per second give 2,500,000 ns. Very large results are rounded to a double's
// 53 bits of precision.
uint64_t ticksToNanoseconds(uint64_t ticks, uint64_t frequency) {
    // A device that reported no frequency keeps the default of one tick per second.
    const double perSecond = static_cast<double>(frequency == 0 ? 1 : frequency);
    const double nanoseconds = static_cast<double>(ticks) / perSecond * 1000000000.0;
    // The limit is 2^64. Converting a double that large to uint64_t is undefined, so the result is
    // capped first.
    if (!(nanoseconds < 18446744073709551616.0)) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(nanoseconds);
}

// The limit is 512 MiB, and exactly that much does not count as large.
bool isLargeVideoMemory(uint64_t dedicatedVideoMemory) { return dedicatedVideoMemory > 0x20000000ull; }

// ---------------------------------------------------------------------------------------------
// Command recording.

bool planPushConstants(const std::vector<RenderPushConstantRange>& ranges, uint32_t rangeIndex, uint32_t offset,
                       uint32_t size, PushConstantsPlan& plan) {
    if (rangeIndex >= ranges.size()) {
        fprintf(stderr, "Push-constant range %u is not in the active pipeline layout.\n", rangeIndex);
        return false;
    }
    const RenderPushConstantRange& range = ranges[rangeIndex];
    // A size of zero means the whole range, which fits only at offset 0.
    const uint32_t bytes = size != 0 ? size : range.size;
    // Added in 64 bits so that a large offset cannot wrap around and pass. The plan is not written
    // on failure.
    if (static_cast<uint64_t>(offset) + bytes > range.size) {
        fprintf(stderr, "Push constants of %u bytes at offset %u do not fit range %u of %u bytes.\n", bytes, offset,
                rangeIndex, range.size);
        return false;
    }
    plan.valueCount = (bytes + 3) / 4;
    plan.destOffset = (offset + 3) / 4;
    return true;
}

// Slots are matched by their index field and not by their place in the array, so they may be
// listed in any order. The first match wins, and an unknown slot has stride 0.
uint32_t vertexStride(uint32_t startSlot, uint32_t viewIndex, const RenderInputSlot* inputSlots, uint32_t count) {
    if (inputSlots == nullptr) {
        return 0;
    }
    for (uint32_t j = 0; j < count; j++) {
        if (inputSlots[j].index == startSlot + viewIndex) {
            return inputSlots[j].stride;
        }
    }
    return 0;
}

// Values of D3D12_RESOLVE_MODE, with averaging as the fallback.
uint32_t resolveMode(RenderResolveMode mode) {
    switch (mode) {
        case RenderResolveMode::MIN: return 1;
        case RenderResolveMode::MAX: return 2;
        default: return 3;
    }
}

// ---------------------------------------------------------------------------------------------
// Pipelines.

uint32_t primitiveTopology(RenderPrimitiveTopology topology) {
    switch (topology) {
        case RenderPrimitiveTopology::POINT_LIST: return 1;
        case RenderPrimitiveTopology::LINE_LIST: return 2;
        case RenderPrimitiveTopology::LINE_STRIP: return 3;
        case RenderPrimitiveTopology::TRIANGLE_LIST: return 4;
        case RenderPrimitiveTopology::TRIANGLE_STRIP: return 5;
        default: return 0;
    }
}

// Pipelines store just the broad class, so lists and strips share a value here, while
// primitiveTopology() gives the exact form.
uint32_t primitiveTopologyType(RenderPrimitiveTopology topology) {
    switch (topology) {
        case RenderPrimitiveTopology::POINT_LIST: return 1;
        case RenderPrimitiveTopology::LINE_LIST:
        case RenderPrimitiveTopology::LINE_STRIP: return 2;
        case RenderPrimitiveTopology::TRIANGLE_LIST:
        case RenderPrimitiveTopology::TRIANGLE_STRIP:
        case RenderPrimitiveTopology::TRIANGLE_FAN: return 3;
        default: return 0;
    }
}

uint32_t stripCutValue(RenderPrimitiveTopology topology) {
    return (topology == RenderPrimitiveTopology::LINE_STRIP || topology == RenderPrimitiveTopology::TRIANGLE_STRIP)
               ? 1
               : 0;
}

// Unlike the neighbouring conversions this one can fail. An unknown mode returns false and leaves
// out unchanged, so the caller must check the result.
bool cullMode(RenderCullMode mode, uint32_t& out) {
    switch (mode) {
        case RenderCullMode::NONE: out = 1; return true;
        case RenderCullMode::FRONT: out = 2; return true;
        case RenderCullMode::BACK: out = 3; return true;
        default: return false;
    }
}

// Passes 1 to 5 through, which relies on the enum being numbered like D3D12_BLEND_OP. Other values
// become addition.
uint32_t blendOperation(RenderBlendOperation operation) {
    const uint32_t v = static_cast<uint32_t>(operation);
    return (v >= 1 && v <= 5) ? v : 1;
}

// The enum counts from 1 and the native one from 0, hence the subtraction: 16 becomes 15.
uint32_t logicOperation(RenderLogicOperation operation) {
    const uint32_t v = static_cast<uint32_t>(operation);
    return (v >= 1 && v <= 16) ? v - 1 : 0;
}

// Missing slots, including a null array, count as per-vertex data.
uint32_t inputClassification(const RenderInputSlot* slots, uint32_t count, uint32_t slotIndex) {
    for (uint32_t i = 0; slots != nullptr && i < count; i++) {
        if (slots[i].index == slotIndex) {
            return slots[i].classification == RenderInputSlotClassification::PER_INSTANCE_DATA ? 1 : 0;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Ray tracing.

namespace {

// Copies bytes instead of casting the pointer, so the target needs no particular alignment.
void put32(uint8_t* out, uint32_t value) { memcpy(out, &value, sizeof(value)); }
void put64(uint8_t* out, uint64_t value) { memcpy(out, &value, sizeof(value)); }

}  // namespace

uint32_t accelerationStructureBuildFlags(bool preferFastBuild, bool preferFastTrace) {
    return (preferFastBuild ? 0x8u : 0u) | (preferFastTrace ? 0x4u : 0u);
}

// Writes a D3D12_RAYTRACING_GEOMETRY_DESC by byte offset, without the Windows headers. The offsets
// are fixed by that structure, so neither they nor the field widths may change. The initial
// clearing keeps unwritten bytes at zero.
void writeGeometryDesc(uint8_t* out, const RenderBottomLevelASMesh& mesh, uint64_t indexAddress,
                       uint64_t vertexAddress) {
    memset(out, 0, kGeometryDescBytes);
    put32(out + 0, 0);                               // TRIANGLES
    put32(out + 4, 2u | (mesh.isOpaque ? 1u : 0u));  // NO_DUPLICATE_ANYHIT_INVOCATION, OPAQUE
    put64(out + 8, 0);                               // no transform
    put32(out + 16, toDXGIFormat(mesh.indexFormat));
    put32(out + 20, toDXGIFormat(mesh.vertexFormat));
    put32(out + 24, mesh.indexCount);
    put32(out + 28, mesh.vertexCount);
    put64(out + 32, indexAddress);
    put64(out + 40, vertexAddress);
    put64(out + 48, mesh.vertexStride);
}

// Rounded up to 256 in 64-bit arithmetic. With Direct3D 12's 64-byte instance records, 5 instances
// need 320 bytes and get 512.
uint64_t instanceDataBytes(uint32_t instanceCount) {
    return alignUp(static_cast<uint64_t>(instanceCount) * kInstanceDescBytes, 256);
}

// Fills the 64 bytes of one instance record: a 48-byte 3x4 transform, two packed words and the
// address.
void writeInstanceDesc(uint8_t* out, const RenderTopLevelASInstance& instance, uint64_t bottomLevelAddress) {
    memcpy(out, instance.transform, 48);
    // The ID shares its word with the mask, 24 bits and 8 bits. Masking the ID keeps larger values
    // from spilling into the visibility mask. The next word packs the hit-group offset and flags
    // likewise.
    put32(out + 48, (instance.instanceID & 0xFFFFFFu) | static_cast<uint32_t>(instance.instanceMask) << 24);
    put32(out + 52, (instance.instanceContributionToHitGroupIndex & 0xFFFFFFu) |
                        (instance.cullDisable ? 1u : 0u) << 24);
    put64(out + 56, bottomLevelAddress);
}

// A record holds the shader identifier and 8 bytes per root parameter. Rounding to 64 also keeps
// the next group on the 64-byte boundary that shader tables must start on. With the 32-byte
// identifier, 4 parameters give 64 bytes and 5 give 72, rounded to 128.
uint32_t shaderRecordStride(uint32_t rootParameterCount) {
    return static_cast<uint32_t>(alignUp(kShaderIdentifierBytes + 8ull * rootParameterCount, 64));
}

// Places the four groups one after another and returns the total size of the table. All use the
// same stride. With a stride of 64, one ray-generation, two miss and three hit programs start at
// 0, 64 and 192, and the total is 384.
uint64_t layoutShaderBindingGroups(const RenderShaderBindingGroups& groups, uint32_t rootParameterCount,
                                   RenderShaderBindingGroupsInfo& info) {
    const uint32_t stride = shaderRecordStride(rootParameterCount);
    uint64_t offset = 0;
    auto place = [&](const RenderShaderBindingGroup& group, RenderShaderBindingGroupInfo& out) {
        out = RenderShaderBindingGroupInfo{};
        // An empty group keeps its reset info and takes no space. Its size of zero tells
        // dispatchRange() to leave out the address.
        if (group.pipelineProgramCount == 0) {
            return;
        }
        out.offset = offset;
        out.stride = stride;
        out.size = static_cast<uint64_t>(stride) * group.pipelineProgramCount;
        offset += out.size;
    };
    place(groups.rayGen, info.rayGen);
    place(groups.miss, info.miss);
    place(groups.hitGroup, info.hitGroup);
    place(groups.callable, info.callable);
    return offset;
}

// Turns a group's offset into a GPU address. The start index is widened before it is multiplied,
// so the product cannot overflow 32 bits.
DispatchRange dispatchRange(uint64_t tableAddress, const RenderShaderBindingGroupInfo& group) {
    DispatchRange range;
    range.size = group.size;
    range.stride = group.stride;
    if (group.size != 0) {
        range.address = tableAddress + group.offset + static_cast<uint64_t>(group.startIndex) * group.stride;
    }
    return range;
}

// ---------------------------------------------------------------------------------------------
// Adapters and presentation.

bool adapterUsable(uint32_t adapterFlags) { return (adapterFlags & (AdapterFlag::REMOTE | AdapterFlag::SOFTWARE)) == 0; }

// Accepts success codes and also E_INVALIDARG. Other failures are refused.
bool shaderModelAccepted(int32_t result) { return result >= 0 || static_cast<uint32_t>(result) == 0x80070057u; }

// Judges one adapter at a time against the best so far. A name match ends the search whatever the
// memory; otherwise more memory wins, and on a tie the earlier adapter stays.
AdapterVerdict rankAdapter(bool haveChosen, uint64_t chosenMemory, const std::string& name, uint64_t memory,
                           const std::string& preferredName) {
    if (name == preferredName) {
        return AdapterVerdict::CHOOSE_AND_STOP;
    }
    if (!haveChosen || memory > chosenMemory) {
        return AdapterVerdict::CHOOSE;
    }
    return AdapterVerdict::PASS;
}

// The waitable flag is set in both cases. Tearing must be requested when the swap chain is
// created, as presentArguments() permits it only if it finds the flag here.
uint32_t swapChainFlags(bool tearingSupported) {
    return kSwapChainFrameLatencyWaitable | (tearingSupported ? kSwapChainAllowTearing : 0u);
}

// Returns the sync interval and the present flags. With vsync and present wait together, the
// result is interval 0 without tearing.
PresentArguments presentArguments(bool vsyncEnabled, bool presentWaitEnabled, uint32_t flags) {
    if (vsyncEnabled && !presentWaitEnabled) {
        return {1, 0};
    }
    if (!vsyncEnabled && (flags & kSwapChainAllowTearing)) {
        // Direct3D accepts the tearing flag only with a sync interval of 0, so the two go
        // together.
        return {0, kPresentAllowTearing};
    }
    return {0, 0};
}

}  // namespace d3d12
}  // namespace glimra
