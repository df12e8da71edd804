// The Direct3D 12 backend's device-free decisions. Built natively and into the Windows test
// program, so the same cases run on both sides.
#include "render/rhi/d3d12/d3d12_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "render/rhi/render_conversions.h"

namespace glimra {
namespace d3d12 {
namespace {

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

// ------------------------------------------------------------------------------------------
// Descriptor-heap runs.

TEST(D3D12HeapRuns, BestFitTakesTheFrontOfTheSmallestRunThatFits) {
    // The two allocations take slots 0 to 7 and leave one free tail of 8. Freeing the first makes
    // a second free run of 4, so the next request has two candidates.
    DescriptorHeapRuns heap(16);
    EXPECT_EQ(heap.allocate(4), 0u);
    EXPECT_EQ(heap.allocate(4), 4u);
    EXPECT_TRUE(heap.free(0, 4));
    // The freed run of 4 fits better than the tail run of 8.
    EXPECT_EQ(heap.allocate(2), 0u);
    // The request for 2 took slots 0 and 1 of the run of 4, so its rest stays as {2, 2} beside the
    // untouched tail {8, 8}: 2 + 8 = 10 free slots.
    EXPECT_EQ(heap.freeRuns(), (Runs{{2, 2}, {8, 8}}));
    EXPECT_EQ(heap.freeCount(), 10u);
}

// Freed runs must join the free runs they touch. Otherwise a heap with enough adjacent space would
// refuse a large request because that space is recorded in pieces.
TEST(D3D12HeapRuns, FreeMergesWithBothNeighbours) {
    DescriptorHeapRuns heap(12);
    ASSERT_EQ(heap.allocate(4), 0u);
    ASSERT_EQ(heap.allocate(4), 4u);
    ASSERT_EQ(heap.allocate(4), 8u);
    ASSERT_TRUE(heap.free(0, 4));
    ASSERT_TRUE(heap.free(8, 4));
    // Slots 4 to 7 are still taken, so the two free runs do not touch and must stay separate.
    EXPECT_EQ(heap.freeRuns(), (Runs{{0, 4}, {8, 4}}));
    // This run touches a free run on each side: {0, 4}, {4, 4} and {8, 4} have to become the
    // single run {0, 12}.
    ASSERT_TRUE(heap.free(4, 4));
    EXPECT_EQ(heap.freeRuns(), (Runs{{0, 12}}));
    // The merged run is one run again: all of it can be taken at once.
    EXPECT_EQ(heap.allocate(12), 0u);
    EXPECT_EQ(heap.freeCount(), 0u);
}

// A set needs consecutive slots, so the largest single free run decides whether a request
// succeeds, not the total number of free slots.
TEST(D3D12HeapRuns, FragmentationRefusesARunLargerThanEveryFreeRun) {
    DescriptorHeapRuns heap(8);
    for (uint32_t i = 0; i < 4; i++) {
        ASSERT_EQ(heap.allocate(2), i * 2);
    }
    // Freeing the first and third pairs leaves slots 2 and 3 taken between them, so the two holes
    // cannot merge.
    ASSERT_TRUE(heap.free(0, 2));
    ASSERT_TRUE(heap.free(4, 2));
    EXPECT_EQ(heap.freeCount(), 4u);
    // Four slots are free, but no hole is longer than 2, so a request for 3 fails. The request for
    // 9 exceeds the heap's whole capacity, and neither refusal may change the free runs.
    EXPECT_EQ(heap.allocate(3), kNoDescriptorSpace);
    EXPECT_EQ(heap.allocate(9), kNoDescriptorSpace);
    EXPECT_EQ(heap.freeRuns(), (Runs{{0, 2}, {4, 2}}));
}

// Among free runs of equal length the one freed first is reused first, whatever its address. The
// model further down relies on the same tie rule, so changing it here changes the expected results
// there too.
TEST(D3D12HeapRuns, EqualRunsAreTakenInTheOrderTheyWereFreed) {
    DescriptorHeapRuns heap(12);
    for (uint32_t i = 0; i < 6; i++) {
        ASSERT_EQ(heap.allocate(2), i * 2);
    }
    // The runs at 8 and 2 have taken neighbours, so they stay two separate runs of length 2 and
    // only the order of freeing can decide between them.
    ASSERT_TRUE(heap.free(8, 2));
    ASSERT_TRUE(heap.free(2, 2));
    EXPECT_EQ(heap.allocate(2), 8u);
    EXPECT_EQ(heap.allocate(2), 2u);
}

// A request for nothing still goes through the best-fit search and returns the start of the run it
// finds, but takes no slot. Callers cannot treat that result as a slot they own.
TEST(D3D12HeapRuns, AllocatingZeroNamesTheSmallestRunAndChangesNothing) {
    DescriptorHeapRuns heap(16);
    ASSERT_EQ(heap.allocate(4), 0u);
    ASSERT_EQ(heap.allocate(2), 4u);
    ASSERT_TRUE(heap.free(0, 4));
    const Runs before = heap.freeRuns();
    // The free runs are {0, 4} and {6, 10}. The smaller one starts at 0, so 0 is returned, and the
    // 14 free slots stay as they were.
    EXPECT_EQ(heap.allocate(0), 0u);
    EXPECT_EQ(heap.freeRuns(), before);
    EXPECT_EQ(heap.freeCount(), 14u);
    DescriptorHeapRuns full(2);
    ASSERT_EQ(full.allocate(2), 0u);
    // With no free run at all there is no start to name, so even a request for zero slots reports
    // that there is no space.
    EXPECT_EQ(full.allocate(0), kNoDescriptorSpace);
}

// A bad free must be refused before it alters anything. Accepting one would list a slot as free
// twice, or list slots outside the heap, and later allocations would hand the same slot to two
// owners.
TEST(D3D12HeapRuns, FreesThatWouldCorruptTheRunsAreRefused) {
    DescriptorHeapRuns heap(16);
    ASSERT_EQ(heap.allocate(8), 0u);
    const Runs before = heap.freeRuns();
    struct Case {
        const char* label;
        uint32_t first;
        uint32_t count;
    };
    // Slots 0 to 7 are taken and 8 to 15 are free. The last case needs care with 32-bit sums: 4 +
    // 0xFFFFFFFF wraps to 3, which looks like an end inside the heap unless the check allows for
    // overflow.
    const Case cases[] = {
        {"count 0", 2, 0},
        {"overlaps the free tail", 6, 4},
        {"inside the free tail", 10, 2},
        {"starts where a free run starts", 8, 1},
        {"past the heap", 14, 4},
        {"wraps around", 4, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(heap.free(c.first, c.count)) << c.label;
        const std::string line = testing::internal::GetCapturedStderr();
        // Freeing zero slots is refused silently, while every other refusal must print a line.
        EXPECT_EQ(line.empty(), c.count == 0) << c.label;
        EXPECT_EQ(heap.freeRuns(), before) << c.label;
        EXPECT_EQ(heap.freeCount(), 8u) << c.label;
    }
    // The allocated run still returns normally.
    EXPECT_TRUE(heap.free(0, 8));
    EXPECT_EQ(heap.freeRuns(), (Runs{{0, 16}}));
}

// A plain model of the allocator: runs with the order in which they became free.
struct ModelHeap {
    struct Run {
        uint32_t first, count;
        uint64_t order;
    };
    // The runs are kept in no particular order. They never touch one another, because free merges
    // neighbours and allocate splits a run only by taking its front.
    std::vector<Run> runs;
    uint64_t clock = 0;
    explicit ModelHeap(uint32_t capacity) { runs.push_back({0, capacity, clock++}); }
    // The scan looks for the shortest run that is long enough, and among equals for the lowest
    // order value, meaning the one that has been free longest. It is linear on purpose: the model
    // has to be easy to check by eye, not fast.
    uint32_t allocate(uint32_t count) {
        int best = -1;
        for (size_t i = 0; i < runs.size(); i++) {
            if (runs[i].count >= count &&
                (best < 0 || runs[i].count < runs[best].count ||
                 (runs[i].count == runs[best].count && runs[i].order < runs[best].order))) {
                best = static_cast<int>(i);
            }
        }
        if (best < 0) return kNoDescriptorSpace;
        Run run = runs[best];
        runs.erase(runs.begin() + best);
        // The rest of a split run gets a new order value, so it queues behind runs of its own
        // length that were already free. The real heap must do the same or the two diverge at the
        // next tie.
        if (run.count > count) runs.push_back({run.first + count, run.count - count, clock++});
        return run.first;
    }
    // Unlike the heap under test, the model does not check its arguments: the range must be one
    // that is currently allocated. It widens the range over any touching free run and then stores
    // the result as one newly freed run.
    void free(uint32_t first, uint32_t count) {
        // The index moves only when nothing was erased, since erasing shifts the next run into the
        // current position. One pass is enough because free runs never touch each other, so there
        // is at most one neighbour on each side.
        for (size_t i = 0; i < runs.size();) {
            if (runs[i].first + runs[i].count == first) {
                first = runs[i].first;
                count += runs[i].count;
                runs.erase(runs.begin() + i);
            } else if (runs[i].first == first + count) {
                count += runs[i].count;
                runs.erase(runs.begin() + i);
            } else {
                i++;
            }
        }
        runs.push_back({first, count, clock++});
    }
    // Sorting by first slot gives a form that can be compared directly with the heap's own list of
    // free runs.
    Runs sorted() const {
        Runs out;
        for (const Run& r : runs) out.emplace_back(r.first, r.count);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(D3D12HeapRuns, MatchesAPlainModelOverRandomWork) {
    // Large runs cross the 64- and 4096-size words of the size bitmap.
    const uint32_t capacity = 9000;
    DescriptorHeapRuns heap(capacity);
    ModelHeap model(capacity);
    std::vector<std::pair<uint32_t, uint32_t>> live;
    // The fixed seed makes each run repeat the same sequence, so a reported step number can be
    // reproduced.
    uint32_t seed = 12345;
    // The comma operator advances the seed first and then returns it without its low 8 bits,
    // because the low bits of a generator that works modulo a power of two repeat after short
    // periods.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int step = 0; step < 4000; step++) {
        if (live.empty() || next() % 3 != 0) {
            // About one request in ten may take up to 4,500 slots, half the heap, and the others
            // take 1 to 70. The mix produces both long runs and heavy fragmentation, including
            // requests that find no room.
            const uint32_t count = (next() % 10 == 0) ? 1 + next() % 4500 : 1 + next() % 70;
            const uint32_t first = heap.allocate(count);
            // Both sides must get every request, refused ones included, and must return the same
            // slot. Equal free space alone would not show that best fit and the tie order agree.
            ASSERT_EQ(first, model.allocate(count)) << "step " << step;
            if (first != kNoDescriptorSpace) live.emplace_back(first, count);
        } else {
            const size_t pick = next() % live.size();
            ASSERT_TRUE(heap.free(live[pick].first, live[pick].second));
            model.free(live[pick].first, live[pick].second);
            live.erase(live.begin() + pick);
        }
        // Comparing the whole free list after each step stops the test at the first operation that
        // differs, not at some later symptom.
        ASSERT_EQ(heap.freeRuns(), model.sorted()) << "step " << step;
    }
}

TEST(D3D12HeapRuns, ConcurrentTakersNeverShareASlot) {
    // The threads hold at most 4 × (100 × 4 + 4) = 1,616 slots at once. Every split falls on a
    // multiple of 4, so no request can fail through lack of space or fragmentation, and a failure
    // points to lost bookkeeping.
    DescriptorHeapRuns heap(4096);
    std::vector<std::vector<uint32_t>> taken(4);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; t++) {
        // The thread number is captured by value because the loop variable changes while the
        // thread runs. Each thread appends only to its own inner vector and the outer one is never
        // resized, so the results need no lock.
        threads.emplace_back([&heap, &taken, t] {
            for (int i = 0; i < 200; i++) {
                const uint32_t first = heap.allocate(4);
                ASSERT_NE(first, kNoDescriptorSpace);
                // Every second run goes back at once, so frees and merges happen while other
                // threads are allocating.
                if (i % 2 == 0) {
                    heap.free(first, 4);
                } else {
                    taken[t].push_back(first);
                }
            }
        });
    }
    // All threads must finish before their results are read; the joins also make their writes
    // visible here.
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<bool> used(4096, false);
    for (const auto& firsts : taken) {
        for (uint32_t first : firsts) {
            // Every slot of a run is marked, not only its first, so two runs that overlap partly
            // are caught as well.
            for (uint32_t s = first; s < first + 4; s++) {
                ASSERT_FALSE(used[s]) << s;
                used[s] = true;
            }
        }
    }
    // Each thread keeps 100 of its 200 runs, which is 400 slots, so 1,600 of 4,096 remain taken
    // and 2,496 must be free.
    EXPECT_EQ(heap.freeCount(), 4096u - 4u * 400u);
}

// ------------------------------------------------------------------------------------------
// Barriers.

TEST(D3D12Barriers, BufferStates) {
    using namespace RenderBarrierStage;
    using namespace RenderBufferAccessBit;
    namespace F = RenderBufferFlag;
    struct Case {
        const char* label;
        RenderBarrierStages stages;
        RenderBufferAccess access;
        RenderBufferFlags flags;
        uint32_t state;
    };
    // The rows fix the order of the rules. The acceleration-structure flag beats even a copy
    // write. A copy counts as one only when it purely reads or purely writes, so READ | WRITE
    // moves on to the unordered-access rule. For graphics reads the constant flag is tested before
    // the index flag, which is why CONSTANT | INDEX gives 0x1 and not 0x2.
    const Case cases[] = {
        {"acceleration structure wins", COPY, WRITE, F::ACCELERATION_STRUCTURE, 0x400000},
        {"copy write", COPY, WRITE, F::VERTEX, 0x400},
        {"copy read", COPY, READ, F::VERTEX, 0x800},
        {"copy read-write falls through", COPY, READ | WRITE, F::UNORDERED_ACCESS, 0x8},
        {"compute write to UAV buffer", COMPUTE, WRITE, F::UNORDERED_ACCESS, 0x8},
        {"write without UAV flag", COMPUTE, WRITE, F::STORAGE, 0},
        {"both stages read", GRAPHICS | COMPUTE, READ, F::STORAGE, 0xC0},
        {"both stages write", GRAPHICS | COMPUTE, WRITE, F::STORAGE, 0},
        {"graphics read vertex", GRAPHICS, READ, F::VERTEX, 0x1},
        {"graphics read constant", GRAPHICS, READ, F::CONSTANT | F::INDEX, 0x1},
        {"graphics read index", GRAPHICS, READ, F::INDEX, 0x2},
        {"graphics read other", GRAPHICS, READ, F::STORAGE, 0x80},
        {"compute read", COMPUTE, READ, F::STORAGE, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bufferBarrierState(c.stages, c.access, c.flags), c.state) << c.label;
    }
}

// For textures the layout picks the state. The stages matter for SHADER_READ, and the flags matter
// for GENERAL.
TEST(D3D12Barriers, TextureStates) {
    using L = RenderTextureLayout;
    using namespace RenderBarrierStage;
    struct Case {
        L layout;
        RenderBarrierStages stages;
        RenderTextureFlags flags;
        uint32_t state;
    };
    // SHADER_READ gives 0x80 for graphics and 0x40 for compute, and both stages together give
    // their union, 0xC0. DEPTH_READ gives 0xE0 even for graphics alone, so it already includes
    // both of those bits. GENERAL without the unordered-access flag falls back to 0.
    const Case cases[] = {
        {L::GENERAL, COMPUTE, RenderTextureFlag::UNORDERED_ACCESS, 0x8},
        {L::GENERAL, COMPUTE, RenderTextureFlag::NONE, 0},
        {L::SHADER_READ, GRAPHICS, 0, 0x80},
        {L::SHADER_READ, COMPUTE, 0, 0x40},
        {L::SHADER_READ, GRAPHICS | COMPUTE, 0, 0xC0},
        {L::COLOR_WRITE, GRAPHICS, 0, 0x4},
        {L::DEPTH_WRITE, GRAPHICS, 0, 0x10},
        {L::DEPTH_READ, GRAPHICS, 0, 0xE0},
        {L::COPY_SOURCE, COPY, 0, 0x800},
        {L::COPY_DEST, COPY, 0, 0x400},
        {L::RESOLVE_SOURCE, COPY, 0, 0x2000},
        {L::RESOLVE_DEST, COPY, 0, 0x1000},
        {L::PRESENT, GRAPHICS, 0, 0},
        {L::UNKNOWN, GRAPHICS, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textureBarrierState(c.stages, c.layout, c.flags), c.state) << static_cast<int>(c.layout);
    }
}

TEST(D3D12Barriers, WhatIsRecorded) {
    // PRESENT after COLOR_WRITE is a transition from RENDER_TARGET to COMMON.
    const uint32_t present = textureBarrierState(RenderBarrierStage::GRAPHICS, RenderTextureLayout::PRESENT, 0);
    // The second and third arguments are the state before and the state after. They differ here,
    // 0x4 against 0, so a transition is due.
    EXPECT_EQ(barrierKind(false, 0x4, present, false), BarrierKind::TRANSITION);
    EXPECT_EQ(present, 0u);
    // A repeated barrier makes none, or a UAV barrier for UAV and acceleration-structure buffers.
    EXPECT_EQ(barrierKind(false, 0x1, 0x1, bufferNeedsUnorderedAccessBarrier(RenderBufferFlag::VERTEX)),
              BarrierKind::NONE);
    // The state does not change, yet work on such a buffer still has to be ordered between two
    // accesses, so equal states give an unordered-access barrier and not none.
    EXPECT_EQ(barrierKind(false, 0x8, 0x8, bufferNeedsUnorderedAccessBarrier(RenderBufferFlag::UNORDERED_ACCESS)),
              BarrierKind::UNORDERED_ACCESS);
    EXPECT_EQ(barrierKind(false, 0x400000, 0x400000,
                          bufferNeedsUnorderedAccessBarrier(RenderBufferFlag::ACCELERATION_STRUCTURE)),
              BarrierKind::UNORDERED_ACCESS);
    // A copy queue records nothing, whatever the states.
    EXPECT_EQ(barrierKind(true, 0x4, 0x400, true), BarrierKind::NONE);
}

// ------------------------------------------------------------------------------------------
// Root signatures and descriptor sets.

TEST(D3D12RootSignature, PushConstantsComeFirstInThirtyTwoBitValues) {
    // The first number of a range becomes the shader register, the second the register space, and
    // the fourth is the size in bytes.
    const RenderPushConstantRange ranges[2] = {{0, 0, 0, 16, 0}, {1, 2, 0, 6, 0}};
    RenderPipelineLayoutDesc desc;
    desc.pushConstantRanges = ranges;
    desc.pushConstantRangesCount = 2;
    RootSignaturePlan plan;
    planRootSignature(desc, plan);
    ASSERT_EQ(plan.parameters.size(), 2u);
    EXPECT_EQ(plan.parameters[0].type, RootParameterType::CONSTANTS);
    EXPECT_EQ(plan.parameters[0].valueCount, 4u);
    // Six bytes do not fill two 32-bit values, so the count is rounded up: 6 / 4 gives 2. Rounding
    // down would leave the last two bytes without a place.
    EXPECT_EQ(plan.parameters[1].valueCount, 2u);
    EXPECT_EQ(plan.parameters[1].shaderRegister, 1u);
    EXPECT_EQ(plan.parameters[1].registerSpace, 2u);
}

// Recording code addresses root parameters by position, so the order is part of the contract. Here
// it is 0 for the push constants, 1 for the view table, 2 for the sampler table and 3 for the root
// descriptor.
TEST(D3D12RootSignature, TablesFollowPushConstantsAndRootDescriptorsComeLast) {
    const RenderPushConstantRange push{0, 0, 0, 16, 0};
    const RenderDescriptorRange ranges[2] = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
                                             {RenderDescriptorRangeType::SAMPLER, 2, 1, nullptr}};
    RenderDescriptorSetDesc set;
    set.descriptorRanges = ranges;
    set.descriptorRangesCount = 2;
    const RenderRootDescriptorDesc root{3, 1, RenderRootDescriptorType::SHADER_RESOURCE};
    RenderPipelineLayoutDesc desc;
    desc.pushConstantRanges = &push;
    desc.pushConstantRangesCount = 1;
    desc.descriptorSetDescs = &set;
    desc.descriptorSetDescsCount = 1;
    desc.rootDescriptorDescs = &root;
    desc.rootDescriptorDescsCount = 1;
    desc.isLocal = true;
    desc.allowInputLayout = true;
    RootSignaturePlan plan;
    planRootSignature(desc, plan);
    ASSERT_EQ(plan.parameters.size(), 4u);
    // A set with both views and samplers needs two tables, because Direct3D 12 keeps samplers in a
    // heap of their own. Parameter 0 is the push-constant range, so the tables land at 1 and 2.
    EXPECT_EQ(plan.setViewTableIndices, std::vector<uint32_t>{1});
    EXPECT_EQ(plan.setSamplerTableIndices, std::vector<uint32_t>{2});
    EXPECT_FALSE(plan.parameters[1].samplerTable);
    EXPECT_EQ(plan.parameters[1].rangeCount, 1u);
    EXPECT_TRUE(plan.parameters[2].samplerTable);
    ASSERT_EQ(plan.samplerRanges.size(), 1u);
    EXPECT_EQ(plan.samplerRanges[0].count, 2u);
    EXPECT_EQ(plan.samplerRanges[0].rangeType, 3u);  // SAMPLER
    EXPECT_EQ(plan.samplerRanges[0].baseRegister, 1u);
    ASSERT_EQ(plan.rootDescriptorParameters.size(), 1u);
    EXPECT_EQ(plan.rootDescriptorParameters[0].rootParameterIndex, 3u);
    EXPECT_EQ(plan.parameters[3].type, RootParameterType::SRV);
    EXPECT_EQ(plan.parameters[3].shaderRegister, 3u);
    // The two options set above contribute one bit each, 0x80 and 0x1.
    EXPECT_EQ(plan.flags, 0x81u);
}

TEST(D3D12RootSignature, ImmutableSamplersMakeNoTableAndSetsHaveTheirOwnSpace) {
    // The address is made up and must never be dereferenced. Planning only carries the pointer
    // along, and the test compares it by value.
    const RenderSampler* sampler = reinterpret_cast<const RenderSampler*>(0x1000);
    const RenderDescriptorRange staticOnly[1] = {{RenderDescriptorRangeType::SAMPLER, 1, 4, &sampler}};
    const RenderDescriptorRange textures[2] = {{RenderDescriptorRangeType::TEXTURE, 3, 0, nullptr},
                                               {RenderDescriptorRangeType::TEXTURE, 2, 3, nullptr}};
    RenderDescriptorSetDesc sets[2];
    sets[0].descriptorRanges = staticOnly;
    sets[0].descriptorRangesCount = 1;
    sets[1].descriptorRanges = textures;
    sets[1].descriptorRangesCount = 2;
    RenderPipelineLayoutDesc desc;
    desc.descriptorSetDescs = sets;
    desc.descriptorSetDescsCount = 2;
    RootSignaturePlan plan;
    planRootSignature(desc, plan);
    // An entry is recorded for each set even when it has no such table, and then it is just the
    // number of parameters made so far. Set 0 has no view table yet shows 0, and set 1 has no
    // sampler table yet shows 1, one past the only parameter. An index alone therefore does not
    // prove that a table exists.
    EXPECT_EQ(plan.setViewTableIndices, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(plan.setSamplerTableIndices, (std::vector<uint32_t>{0, 1}));
    ASSERT_EQ(plan.parameters.size(), 1u);
    ASSERT_EQ(plan.staticSamplers.size(), 1u);
    EXPECT_EQ(plan.staticSamplers[0].sampler, sampler);
    EXPECT_EQ(plan.staticSamplers[0].shaderRegister, 4u);
    // The register space equals the position of the set in the layout: 0 for the static sampler of
    // the first set and 1 for the textures of the second. Two sets can then use the same register
    // numbers without a clash.
    EXPECT_EQ(plan.staticSamplers[0].registerSpace, 0u);
    ASSERT_EQ(plan.viewRanges.size(), 2u);
    EXPECT_EQ(plan.viewRanges[0].registerSpace, 1u);
    EXPECT_EQ(plan.viewRanges[0].offsetInTable, 0u);
    // The second range starts right after the three textures of the first, so its offset within
    // the table is 3.
    EXPECT_EQ(plan.viewRanges[1].offsetInTable, 3u);
    EXPECT_EQ(staticBorderColor(RenderBorderColor::OPAQUE_WHITE), 2u);
    EXPECT_EQ(staticBorderColor(RenderBorderColor::UNKNOWN), 0u);
    EXPECT_EQ(shaderVisibility(RenderShaderVisibility::PIXEL), 5u);
    EXPECT_EQ(shaderVisibility(RenderShaderVisibility::GEOMETRY), 4u);
    EXPECT_EQ(shaderVisibility(RenderShaderVisibility::UNKNOWN), 0u);
}

// Views and samplers live in different heaps, so a set counts its slots separately for each heap
// although the caller numbers its descriptors in one sequence.
TEST(D3D12DescriptorSets, SlotsPerHeap) {
    const RenderDescriptorRange ranges[3] = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
                                             {RenderDescriptorRangeType::TEXTURE, 8, 1, nullptr},
                                             {RenderDescriptorRangeType::SAMPLER, 2, 9, nullptr}};
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges;
    desc.descriptorRangesCount = 3;
    DescriptorSetPlan plan;
    planDescriptorSet(desc, plan);
    EXPECT_EQ(plan.types.size(), 11u);
    // The constant buffer and the eight textures fill view slots 0 to 8. The count then starts
    // again at 0 for the two samplers.
    EXPECT_EQ(plan.heapIndices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1}));
    EXPECT_EQ(plan.viewCount, 9u);
    EXPECT_EQ(plan.samplerCount, 2u);
    EXPECT_EQ(plan.lastDescriptorIndex, 10u);
    DescriptorSlot slot;
    // Descriptor 10 is the second sampler, so its slot is 1, counted from the start of the set's
    // sampler range and not from descriptor 0.
    ASSERT_TRUE(descriptorSlot(plan, 10, slot));
    EXPECT_EQ(slot.slotInRange, 1u);
    EXPECT_EQ(plan.heapKinds[slot.entry], DescriptorHeapKind::SAMPLER);
}

// An immutable sampler still uses up a descriptor index, so the numbering seen by callers keeps
// its place, but it needs no space in either heap.
TEST(D3D12DescriptorSets, ImmutableSamplerEntriesTakeNoSlot) {
    const RenderSampler* sampler = reinterpret_cast<const RenderSampler*>(0x1000);
    const RenderDescriptorRange ranges[3] = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
                                             {RenderDescriptorRangeType::SAMPLER, 1, 1, &sampler},
                                             {RenderDescriptorRangeType::TEXTURE, 4, 2, nullptr}};
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges;
    desc.descriptorRangesCount = 3;
    DescriptorSetPlan plan;
    planDescriptorSet(desc, plan);
    EXPECT_EQ(plan.viewCount, 5u);
    EXPECT_EQ(plan.samplerCount, 0u);
    // The sampler entry and the first texture both show 1, because the sampler did not advance the
    // view count. Only the NONE kind tells them apart, so the kind has to be checked before the
    // index is used.
    EXPECT_EQ(plan.heapIndices, (std::vector<uint32_t>{0, 1, 1, 2, 3, 4}));
    EXPECT_EQ(plan.heapKinds[1], DescriptorHeapKind::NONE);
}

TEST(D3D12DescriptorSets, BoundlessLastRangeAndIndicesOutsideTheSet) {
    const RenderDescriptorRange ranges[2] = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
                                             {RenderDescriptorRangeType::TEXTURE, 1, 1, nullptr}};
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges;
    desc.descriptorRangesCount = 2;
    desc.lastRangeIsBoundless = true;
    // The boundless size replaces the count of 1 given in the last range, so the set needs 1 +
    // 1000 = 1001 view slots.
    desc.boundlessRangeSize = 1000;
    DescriptorSetPlan plan;
    planDescriptorSet(desc, plan);
    // The whole boundless range shares one entry in the plan, however large it is, so any index
    // past the fixed part has to be mapped back to that last entry.
    EXPECT_EQ(plan.types.size(), 2u);
    EXPECT_EQ(plan.viewCount, 1001u);
    DescriptorSlot slot;
    ASSERT_TRUE(descriptorSlot(plan, 500, slot));
    EXPECT_EQ(slot.entry, 1u);
    // The boundless entry starts at view slot 1, and descriptor 500 lies 499 places after the
    // first descriptor of that range, so the slot is 1 + 499 = 500.
    EXPECT_EQ(slot.slotInRange, 500u);
    ASSERT_TRUE(descriptorSlot(plan, 1000, slot));
    EXPECT_EQ(slot.slotInRange, 1000u);

    // One past the last slot would land in the next set's range.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(descriptorSlot(plan, 1001, slot));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Descriptor index 1001 is outside the set's 1001 descriptors.\n");

    desc.lastRangeIsBoundless = false;
    // The same plan object is filled again, so planning must replace what the boundless layout
    // left behind. The limit drops from 1001 descriptors to 2.
    planDescriptorSet(desc, plan);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(descriptorSlot(plan, 2, slot));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Descriptor index 2 is outside the set's 2 descriptors.\n");

    RenderDescriptorSetDesc empty;
    planDescriptorSet(empty, plan);
    testing::internal::CaptureStderr();
    // An empty set has no valid index, so even 0 is refused. A limit computed as an unsigned count
    // minus one would wrap around here and let every index through.
    EXPECT_FALSE(descriptorSlot(plan, 0, slot));
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

TEST(D3D12DescriptorSets, BufferViews) {
    BufferViewPlan plan;
    ASSERT_TRUE(planBufferView(RenderDescriptorRangeType::CONSTANT_BUFFER, 100, nullptr, nullptr, plan));
    EXPECT_EQ(plan.kind, BufferViewKind::CBV);
    // Constant-buffer views come in multiples of 256 bytes, so 100 is rounded up.
    EXPECT_EQ(plan.cbvSize, 256u);

    ASSERT_TRUE(planBufferView(RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER, 1024, nullptr, nullptr, plan));
    EXPECT_EQ(plan.kind, BufferViewKind::SRV);
    EXPECT_EQ(plan.format, 39u);
    // Raw views are addressed in 32-bit units: 1024 bytes / 4 = 256 elements.
    EXPECT_EQ(plan.elementCount, 256u);
    EXPECT_EQ(plan.flags, 1u);
    ASSERT_TRUE(planBufferView(RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 1024, nullptr, nullptr, plan));
    EXPECT_EQ(plan.kind, BufferViewKind::UAV);

    const RenderFormat format = RenderFormat::R32G32B32A32_FLOAT;
    ASSERT_TRUE(planBufferView(RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER, 160, nullptr, &format, plan));
    EXPECT_EQ(plan.kind, BufferViewKind::UAV);
    EXPECT_EQ(plan.format, 2u);
    // One element of this format has four 32-bit floats, 16 bytes, so 160 bytes hold 10.
    EXPECT_EQ(plan.elementCount, 10u);

    const RenderBufferStructuredView structured{12, 3};
    ASSERT_TRUE(planBufferView(RenderDescriptorRangeType::STRUCTURED_BUFFER, 120, &structured, nullptr, plan));
    EXPECT_EQ(plan.firstElement, 3u);
    // The structured view holds the stride, 12, and the first element, 3. The count is simply 120
    // / 12 = 10 and is not reduced by the first element, so the size describes the viewed part and
    // not the whole buffer.
    EXPECT_EQ(plan.elementCount, 10u);
    EXPECT_EQ(plan.stride, 12u);
    EXPECT_EQ(plan.format, 0u);

    // Writes without the view their type needs, or with a zero stride, make nothing.
    const RenderBufferStructuredView zeroStride{0, 0};
    struct Refused {
        RenderDescriptorRangeType type;
        const RenderBufferStructuredView* structured;
        const RenderFormat* formatted;
    };
    // The first two rows do pass a view, but of the wrong kind, so the check has to follow the
    // descriptor type and not just look for any non-null pointer. The zero stride would otherwise
    // become a divisor.
    const Refused refused[] = {
        {RenderDescriptorRangeType::FORMATTED_BUFFER, &structured, nullptr},
        {RenderDescriptorRangeType::STRUCTURED_BUFFER, nullptr, &format},
        {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, &zeroStride, nullptr},
    };
    for (const Refused& r : refused) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(planBufferView(r.type, 64, r.structured, r.formatted, plan));
        EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
        // The plan still held the structured view from above, so a refusal has to reset the kind;
        // a caller that looked only at the plan would otherwise create the earlier view again.
        EXPECT_EQ(plan.kind, BufferViewKind::NONE);
    }
    EXPECT_FALSE(planBufferView(RenderDescriptorRangeType::TEXTURE, 64, nullptr, nullptr, plan));
}

// ------------------------------------------------------------------------------------------
// Samplers, views, formats and resources.

TEST(D3D12Samplers, FilterAndSettings) {
    RenderSamplerDesc desc;
    desc.minFilter = RenderFilter::LINEAR;
    desc.magFilter = RenderFilter::NEAREST;
    desc.mipmapMode = RenderMipmapMode::LINEAR;
    desc.comparisonEnabled = true;
    desc.comparisonFunc = RenderComparisonFunction::LESS;
    desc.maxAnisotropy = 16;
    // The filter is built from bits: 0x10 for linear minification, 0x4 for linear magnification,
    // 0x1 for linear mipmapping and 0x80 for comparison. Magnification is nearest here, which
    // leaves 0x10 + 0x1 + 0x80 = 0x91.
    EXPECT_EQ(samplerFilter(desc), 0x91u);
    // The requested 16 is ignored while anisotropy is off.
    EXPECT_EQ(samplerMaxAnisotropy(desc), 1u);
    EXPECT_EQ(samplerComparisonFunction(desc), 2u);
    desc.anisotropyEnabled = true;
    // Anisotropy replaces the three separate filters with 0x55, and comparison still adds 0x80,
    // giving 0xD5.
    EXPECT_EQ(samplerFilter(desc), 0xD5u);
    EXPECT_EQ(samplerMaxAnisotropy(desc), 16u);
    desc.comparisonEnabled = false;
    EXPECT_EQ(samplerFilter(desc), 0x55u);
    // The descriptor still says LESS, but with comparison off the function falls back to 1.
    EXPECT_EQ(samplerComparisonFunction(desc), 1u);

    EXPECT_EQ(textureAddressMode(RenderTextureAddressMode::MIRROR_ONCE), 5u);
    EXPECT_EQ(textureAddressMode(RenderTextureAddressMode::UNKNOWN), 1u);
    float color[4];
    borderColorFloats(RenderBorderColor::OPAQUE_BLACK, color);
    EXPECT_EQ(color[0], 0.0f);
    EXPECT_EQ(color[3], 1.0f);
    borderColorFloats(RenderBorderColor::OPAQUE_WHITE, color);
    EXPECT_EQ(color[0], 1.0f);
}

TEST(D3D12Views, ComponentMappingAndRecordClamps) {
    RenderComponentMapping swizzle;
    swizzle.r = RenderSwizzle::A;
    swizzle.g = RenderSwizzle::ZERO;
    swizzle.b = RenderSwizzle::ONE;
    // Each channel takes three bits, red lowest, and bit 12 is set in every mapping. Alpha was
    // left at its default, so it still selects itself, 3. The default mapping on the next line is
    // 0 + (1 << 3) + (2 << 6) + (3 << 9) + (1 << 12) = 0x1688.
    EXPECT_EQ(componentMapping(swizzle), 3u | 4u << 3 | 5u << 6 | 3u << 9 | 1u << 12);
    EXPECT_EQ(componentMapping(RenderComponentMapping{}), 0x1688u);

    RenderTextureDesc texture;
    texture.dimension = RenderTextureDimension::TEXTURE_2D;
    texture.mipLevels = 5;
    texture.arraySize = 1;
    texture.format = RenderFormat::D32_FLOAT;
    RenderTextureViewDesc view;
    view.format = RenderFormat::D32_FLOAT;
    view.dimension = RenderTextureViewDimension::TEXTURE_2D;
    view.mipSlice = 2;
    const TextureViewRecord record = makeTextureViewRecord(texture, view);
    EXPECT_EQ(record.mipSlice, 2u);
    // The view starts at mip 2 of 5, so only 3 levels are left. The record must hold this clamped
    // count, because a view reaching past the last mip is invalid.
    EXPECT_EQ(record.mipLevels, 3u);
    EXPECT_EQ(record.arraySize, 1u);
    // A depth format cannot be sampled as such, so the record stores the matching colour format.
    // The checks below show both directions: the shader-readable format and the depth-target
    // format for the same texture.
    EXPECT_EQ(record.dxgiFormat, 41u);
    EXPECT_EQ(shaderReadFormat(RenderFormat::D32_FLOAT_S8_UINT), 21u);
    EXPECT_EQ(shaderReadFormat(RenderFormat::R8G8B8A8_UNORM), 28u);
    EXPECT_EQ(depthTargetFormat(RenderFormat::D32_FLOAT_S8_UINT), 20u);
    EXPECT_EQ(depthTargetFormat(RenderFormat::D32_FLOAT), 40u);
}

TEST(D3D12Views, ShaderResourceAndUnorderedAccessDimensions) {
    RenderTextureDesc texture;
    texture.mipLevels = 1;
    texture.arraySize = 12;
    RenderTextureViewDesc view;
    view.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
    ViewDimensionPlan plan = shaderResourceViewPlan(texture, makeTextureViewRecord(texture, view));
    EXPECT_EQ(plan.dimension, SrvDimension::TEXTURECUBEARRAY);
    // Cube arrays are counted in cubes, not in faces: 12 slices / 6 = 2. With 6 slices there is
    // one cube, and the plain cube dimension is used.
    EXPECT_EQ(plan.arraySize, 2u);
    texture.arraySize = 6;
    plan = shaderResourceViewPlan(texture, makeTextureViewRecord(texture, view));
    EXPECT_EQ(plan.dimension, SrvDimension::TEXTURECUBE);

    view.dimension = RenderTextureViewDimension::TEXTURE_2D;
    view.arrayIndex = 1;
    view.arraySize = 2;
    // Sample count and slice range are independent choices, so four samples together with two
    // slices must select the multisampled array.
    texture.multisampling.sampleCount = 4;
    plan = shaderResourceViewPlan(texture, makeTextureViewRecord(texture, view));
    EXPECT_EQ(plan.dimension, SrvDimension::TEXTURE2DMSARRAY);
    EXPECT_EQ(plan.firstSlice, 1u);
    EXPECT_EQ(plan.arraySize, 2u);
    // This function receives only the view record, not the texture with its sample count, so the
    // same view becomes an ordinary 2D array.
    plan = unorderedAccessViewPlan(makeTextureViewRecord(texture, view));
    EXPECT_EQ(plan.dimension, RtvDimension::TEXTURE2DARRAY);
    view.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
    // No unordered-access dimension exists for cubes, and UNKNOWN reports that no such view can be
    // made.
    EXPECT_EQ(unorderedAccessViewPlan(makeTextureViewRecord(texture, view)).dimension, RtvDimension::UNKNOWN);
}

TEST(D3D12Views, RenderTargetAndDepthStencilDimensions) {
    RenderTextureDesc array;
    array.dimension = RenderTextureDimension::TEXTURE_2D;
    array.arraySize = 4;
    array.mipLevels = 4;
    RenderTextureViewDesc view;
    view.dimension = RenderTextureViewDimension::TEXTURE_2D;
    view.mipSlice = 2;
    view.arrayIndex = 1;
    view.arraySize = 2;
    // With a view, the plan takes the mip and slice range from it: slices 1 and 2 of the four, at
    // mip 2. The calls below that pass null derive the plan from the texture alone.
    ViewDimensionPlan plan = renderTargetViewPlan(array, &view);
    EXPECT_EQ(plan.dimension, RtvDimension::TEXTURE2DARRAY);
    EXPECT_EQ(plan.mipSlice, 2u);
    EXPECT_EQ(plan.firstSlice, 1u);
    EXPECT_EQ(plan.arraySize, 2u);

    RenderTextureDesc multisampled;
    multisampled.dimension = RenderTextureDimension::TEXTURE_2D;
    multisampled.arraySize = 1;
    multisampled.multisampling.sampleCount = 4;
    EXPECT_EQ(renderTargetViewPlan(multisampled, nullptr).dimension, RtvDimension::TEXTURE2DMS);
    EXPECT_EQ(depthStencilViewPlan(multisampled, nullptr).dimension, DsvDimension::TEXTURE2DMS);
    EXPECT_EQ(depthStencilViewPlan(array, &view).dimension, DsvDimension::TEXTURE2DARRAY);

    RenderTextureDesc volume;
    volume.dimension = RenderTextureDimension::TEXTURE_3D;
    volume.arraySize = 1;
    plan = renderTargetViewPlan(volume, nullptr);
    EXPECT_EQ(plan.dimension, RtvDimension::TEXTURE3D);
    EXPECT_EQ(plan.arraySize, 1u);
    // Direct3D 12 has no depth-stencil view of a volume, although a render-target view of one is
    // possible.
    EXPECT_EQ(depthStencilViewPlan(volume, nullptr).dimension, DsvDimension::UNKNOWN);
}

TEST(D3D12Framebuffers, SizeComesFromTheFirstColourElseTheDepthTexture) {
    RenderTextureDesc large, small, depth;
    large.width = 640;
    large.height = 480;
    small.width = 320;
    small.height = 240;
    depth.width = 1024;
    depth.height = 1024;
    uint32_t width = 0, height = 0;
    // The colour texture decides even though the depth texture is larger in both directions.
    framebufferSize(&large, &depth, width, height);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 480u);
    framebufferSize(nullptr, &depth, width, height);
    EXPECT_EQ(width, 1024u);
    // The variables still hold the depth size from the previous call, so the function has to write
    // zeros and not leave its outputs alone when nothing is attached.
    framebufferSize(nullptr, nullptr, width, height);
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(height, 0u);
}

TEST(D3D12Resources, BufferCreationValues) {
    struct Case {
        const char* label;
        RenderBufferDesc desc;
        uint64_t width;
        uint32_t state;
        uint32_t resourceFlags;
    };
    // Only constant buffers are widened to a multiple of 256: 100 becomes 256 as a constant buffer
    // but stays 100 as a vertex buffer. An acceleration structure on an upload heap combines both
    // states, 0x400000 | 0xAC3. Storage alone adds no resource flag, while acceleration structures
    // and their scratch space both need 4.
    const Case cases[] = {
        {"constant 100", {100, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false}, 256, 0xAC3, 0},
        {"constant 256", {256, RenderHeapType::DEFAULT, RenderBufferFlag::CONSTANT, false}, 256, 0, 0},
        {"vertex 100", {100, RenderHeapType::DEFAULT, RenderBufferFlag::VERTEX, false}, 100, 0, 0},
        {"readback", {8, RenderHeapType::READBACK, RenderBufferFlag::NONE, false}, 8, 0x400, 0},
        {"AS on default", {64, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE, false}, 64,
         0x400000, 4},
        {"AS on upload", {64, RenderHeapType::UPLOAD, RenderBufferFlag::ACCELERATION_STRUCTURE, false}, 64,
         0x400000 | 0xAC3, 4},
        {"storage alone", {64, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE, false}, 64, 0, 0},
        {"scratch", {64, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH, false}, 64, 0, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bufferWidth(c.desc), c.width) << c.label;
        EXPECT_EQ(bufferInitialState(c.desc), c.state) << c.label;
        EXPECT_EQ(bufferResourceFlags(c.desc.flags), c.resourceFlags) << c.label;
    }
    EXPECT_EQ(nativeHeapType(RenderHeapType::GPU_UPLOAD), 5u);
    // An unknown heap type falls back to 1.
    EXPECT_EQ(nativeHeapType(RenderHeapType::UNKNOWN), 1u);
    EXPECT_EQ(textureResourceDimension(RenderTextureDimension::TEXTURE_3D), 4u);
    // The result is 1 for the render target plus 4 for unordered access. The cube flag contributes
    // nothing, since a cube is a matter of how the texture is viewed.
    EXPECT_EQ(textureResourceFlags(RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::UNORDERED_ACCESS |
                                   RenderTextureFlag::CUBE),
              5u);
}

TEST(D3D12Resources, TimestampsAndVideoMemory) {
    // At 10,000,000 ticks a second one tick lasts 100 ns, so 12,345 ticks make 1,234,500 ns.
    EXPECT_EQ(ticksToNanoseconds(12345, 10000000), 1234500u);
    EXPECT_EQ(ticksToNanoseconds(3, 1000000000), 3u);
    // A frequency of zero is treated as 1, which avoids the division by zero: 7 ticks count as 7
    // seconds.
    EXPECT_EQ(ticksToNanoseconds(7, 0), 7000000000u);
    // The product does not fit in 64 bits and must stop at the maximum. Wrapping around would make
    // a late timestamp look earlier than one before it.
    EXPECT_EQ(ticksToNanoseconds(UINT64_MAX, 1), UINT64_MAX);
    // The limit is exclusive: exactly 512 MiB is not large, and one byte more is.
    EXPECT_FALSE(isLargeVideoMemory(512ull << 20));
    EXPECT_TRUE(isLargeVideoMemory((512ull << 20) + 1));
}

// ------------------------------------------------------------------------------------------
// Command recording and pipelines.

TEST(D3D12Recording, PushConstantsInThirtyTwoBitUnitsAndTheirChecks) {
    const std::vector<RenderPushConstantRange> ranges = {{0, 0, 0, 16, 0}, {1, 0, 0, 6, 0}};
    PushConstantsPlan plan;
    // The arguments after the ranges are the range index, the byte offset and the byte size. A
    // size of 0 means the whole range, so 16 bytes give 4 values.
    ASSERT_TRUE(planPushConstants(ranges, 0, 0, 0, plan));
    EXPECT_EQ(plan.valueCount, 4u);
    ASSERT_TRUE(planPushConstants(ranges, 1, 0, 0, plan));
    EXPECT_EQ(plan.valueCount, 2u);
    // Offset and size are turned into 32-bit units: 8 bytes are 2 values, written from value 1 on
    // because 4 / 4 = 1.
    ASSERT_TRUE(planPushConstants(ranges, 0, 4, 8, plan));
    EXPECT_EQ(plan.valueCount, 2u);
    EXPECT_EQ(plan.destOffset, 1u);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(planPushConstants(ranges, 2, 0, 0, plan));
    // The size of 12 would fit by itself, but 8 + 12 = 20 goes past the 16 bytes of the range, so
    // the check has to use the sum.
    EXPECT_FALSE(planPushConstants(ranges, 0, 8, 12, plan));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Push-constant range 2 is not in the active pipeline layout.\n"
              "Push constants of 12 bytes at offset 8 do not fit range 0 of 16 bytes.\n");
}

TEST(D3D12Recording, VertexStridesComeFromMatchingInputSlots) {
    const RenderInputSlot slots[2] = {{3, 32, RenderInputSlotClassification::PER_VERTEX_DATA},
                                      {2, 12, RenderInputSlotClassification::PER_INSTANCE_DATA}};
    // The arguments are the first slot being bound and the position of the view within the call,
    // and their sum is looked up by slot number. Slot 2 is listed second and still found, so the
    // order of the list does not matter.
    EXPECT_EQ(vertexStride(2, 0, slots, 2), 12u);
    EXPECT_EQ(vertexStride(2, 1, slots, 2), 32u);
    // A view without a matching slot gets no stale stride.
    EXPECT_EQ(vertexStride(2, 2, slots, 2), 0u);
    // Only the first entry, slot 3, is passed in, so slot 2 has no match and its stride is 0.
    EXPECT_EQ(vertexStride(2, 0, slots, 1), 0u);
    EXPECT_EQ(vertexStride(0, 0, nullptr, 0), 0u);
    EXPECT_EQ(resolveMode(RenderResolveMode::MIN), 1u);
    EXPECT_EQ(resolveMode(RenderResolveMode::AVERAGE), 3u);
}

TEST(D3D12Pipelines, StateMapping) {
    using T = RenderPrimitiveTopology;
    struct Case {
        T topology;
        uint32_t bound;
        uint32_t type;
        uint32_t stripCut;
    };
    // Only the strip topologies turn on a strip cut. A triangle fan has no native topology to bind
    // and gives 0, yet its type is still that of triangles, so the two mappings can disagree about
    // whether a topology is supported.
    const Case cases[] = {
        {T::POINT_LIST, 1, 1, 0},     {T::LINE_LIST, 2, 2, 0},     {T::LINE_STRIP, 3, 2, 1},
        {T::TRIANGLE_LIST, 4, 3, 0},  {T::TRIANGLE_STRIP, 5, 3, 1}, {T::TRIANGLE_FAN, 0, 3, 0},
        {T::UNKNOWN, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(primitiveTopology(c.topology), c.bound) << static_cast<int>(c.topology);
        EXPECT_EQ(primitiveTopologyType(c.topology), c.type) << static_cast<int>(c.topology);
        EXPECT_EQ(stripCutValue(c.topology), c.stripCut) << static_cast<int>(c.topology);
    }
    uint32_t cull = 0;
    EXPECT_TRUE(cullMode(RenderCullMode::BACK, cull));
    EXPECT_EQ(cull, 3u);
    // The return value tells a caller that the mode was not recognised. The logic and blend
    // mappings below have no such signal and fall back to a fixed value, 0 and 1.
    EXPECT_FALSE(cullMode(RenderCullMode::UNKNOWN, cull));
    EXPECT_EQ(logicOperation(RenderLogicOperation::OR), 8u);
    EXPECT_EQ(logicOperation(RenderLogicOperation::UNKNOWN), 0u);
    EXPECT_EQ(logicOperation(RenderLogicOperation::OR_INVERTED), 15u);
    EXPECT_EQ(blendOperation(RenderBlendOperation::MAX), 5u);
    EXPECT_EQ(blendOperation(RenderBlendOperation::UNKNOWN), 1u);
    const RenderInputSlot slots[1] = {{1, 16, RenderInputSlotClassification::PER_INSTANCE_DATA}};
    EXPECT_EQ(inputClassification(slots, 1, 1), 1u);
    // Slot 0 is not in the list, so it is read per vertex by default.
    EXPECT_EQ(inputClassification(slots, 1, 0), 0u);
}

// ------------------------------------------------------------------------------------------
// Ray tracing.

TEST(D3D12Raytracing, GeometryAndInstanceRecords) {
    RenderBottomLevelASMesh mesh;
    mesh.indexFormat = RenderFormat::R32_UINT;
    mesh.vertexFormat = RenderFormat::R32G32B32_FLOAT;
    mesh.indexCount = 6;
    mesh.vertexCount = 4;
    mesh.vertexStride = 12;
    mesh.isOpaque = true;
    // Records are written into raw bytes and must match the native layout exactly, since the GPU
    // reads them as they are. The test therefore checks fixed byte offsets, and it copies values
    // out with memcpy so that alignment does not matter.
    std::vector<uint8_t> buildData(2 * kGeometryDescBytes);
    writeGeometryDesc(buildData.data(), mesh, 0x1000, 0x2000);
    // A mesh with index address 0 goes into the second record. Writing it must leave the first
    // record untouched, and its own index address has to stay 0 at offset 56 + 32.
    writeGeometryDesc(buildData.data() + kGeometryDescBytes, mesh, 0, 0x3000);
    EXPECT_EQ(buildData.size(), 112u);
    uint32_t word = 0;
    uint64_t wide = 0;
    memcpy(&word, buildData.data() + 4, 4);
    EXPECT_EQ(word, 3u);
    memcpy(&word, buildData.data() + 16, 4);
    EXPECT_EQ(word, 42u);
    memcpy(&wide, buildData.data() + 40, 8);
    EXPECT_EQ(wide, 0x2000u);
    memcpy(&wide, buildData.data() + 48, 8);
    EXPECT_EQ(wide, 12u);
    memcpy(&wide, buildData.data() + kGeometryDescBytes + 32, 8);
    EXPECT_EQ(wide, 0u);

    EXPECT_EQ(instanceDataBytes(3), 256u);
    // Each instance takes 64 bytes and the total is rounded up to 256. Three need 192 and four
    // exactly 256, so both give 256; five need 320 and give 512.
    EXPECT_EQ(instanceDataBytes(4), 256u);
    EXPECT_EQ(instanceDataBytes(5), 512u);
    std::vector<uint8_t> instances(instanceDataBytes(3), 0);
    RenderTopLevelASInstance instance;
    // The value has 25 bits, while the native field has 24. The top bit must be cut off, or it
    // would spill into the instance mask stored in the same word.
    instance.instanceID = 0x1ABCDEF;
    instance.instanceMask = 0xFF;
    instance.instanceContributionToHitGroupIndex = 7;
    instance.cullDisable = true;
    instance.transform[0][0] = 1.0f;
    writeInstanceDesc(instances.data() + 64, instance, 0xDEAD0000);
    memcpy(&word, instances.data() + 64 + 48, 4);
    // The mask 0xFF fills the top byte above the shortened ID 0xABCDEF.
    EXPECT_EQ(word, 0xFFABCDEFu);
    memcpy(&word, instances.data() + 64 + 52, 4);
    // The low 24 bits hold the hit-group contribution, 7, and the top byte holds the instance
    // flags, here 1 for disabled culling.
    EXPECT_EQ(word, 0x01000007u);
    memcpy(&wide, instances.data() + 64 + 56, 8);
    EXPECT_EQ(wide, 0xDEAD0000u);
    EXPECT_EQ(accelerationStructureBuildFlags(true, true), 0xCu);
}

TEST(D3D12Raytracing, ShaderBindingTableLayoutAndDispatch) {
    EXPECT_EQ(shaderRecordStride(3), 64u);
    // The strides agree with a 32-byte shader identifier plus 8 bytes per entry, rounded up to 64:
    // 32 + 24 = 56 gives 64, and 32 + 40 = 72 gives 128.
    EXPECT_EQ(shaderRecordStride(5), 128u);
    const uint32_t rayGen[1] = {0};
    const uint32_t hits[2] = {1, 2};
    RenderShaderBindingGroups groups;
    groups.rayGen = {rayGen, 1};
    groups.hitGroup = {hits, 2};
    RenderShaderBindingGroupsInfo info;
    const uint64_t bytes = layoutShaderBindingGroups(groups, 3, info);
    // One ray-generation record and two hit-group records of 64 bytes each make 192. The groups
    // lie one after the other, so the hit group starts at 64.
    EXPECT_EQ(bytes, 192u);
    EXPECT_EQ(info.rayGen.size, 64u);
    EXPECT_EQ(info.hitGroup.offset, 64u);
    EXPECT_EQ(info.hitGroup.size, 128u);
    EXPECT_EQ(info.miss.size, 0u);
    EXPECT_EQ(info.callable.stride, 0u);

    const DispatchRange hit = dispatchRange(0x10000, info.hitGroup);
    // The address is the start of the table plus the group's offset: 0x10000 + 64 = 0x10040.
    EXPECT_EQ(hit.address, 0x10040u);
    EXPECT_EQ(hit.stride, 64u);
    // An empty group must give a null address and not the table's base, which would point at the
    // records of another group.
    EXPECT_EQ(dispatchRange(0x10000, info.miss).address, 0u);
    EXPECT_EQ(dispatchRange(0x10000, info.callable).address, 0u);
}

// ------------------------------------------------------------------------------------------
// Adapters and presentation.

struct Adapter {
    std::string name;
    uint64_t memory;
    uint32_t flags;
    int32_t shaderModelResult;
};

// The device's enumeration loop over plain records: the index chosen, or -1.
int chooseAdapter(const std::vector<Adapter>& adapters, const std::string& preferred, int* visited = nullptr) {
    int chosen = -1;
    // This value means nothing until an adapter has been chosen, so the ranking call is also told
    // whether there is one.
    uint64_t chosenMemory = 0;
    int count = 0;
    for (size_t i = 0; i < adapters.size(); i++) {
        // The count rises before the filter, so adapters that are skipped are counted as visited
        // too.
        count++;
        const Adapter& a = adapters[i];
        // Unusable adapters are dropped before ranking, so a matching name cannot bring one back.
        if (!adapterUsable(a.flags) || !shaderModelAccepted(a.shaderModelResult)) {
            continue;
        }
        const AdapterVerdict verdict = rankAdapter(chosen >= 0, chosenMemory, a.name, a.memory, preferred);
        if (verdict != AdapterVerdict::PASS) {
            chosen = static_cast<int>(i);
            chosenMemory = a.memory;
        }
        // The choice is stored above before the loop ends; leaving earlier would lose the very
        // adapter that ended the search.
        if (verdict == AdapterVerdict::CHOOSE_AND_STOP) {
            break;
        }
    }
    if (visited != nullptr) {
        *visited = count;
    }
    return chosen;
}

TEST(D3D12Adapters, Ranking) {
    const Adapter four{"four", 4ull << 30, 0, 0};
    const Adapter eight{"eight", 8ull << 30, 0, 0};
    EXPECT_EQ(chooseAdapter({four, eight}, ""), 1);
    EXPECT_EQ(chooseAdapter({eight, four}, ""), 0);
    // A preferred name wins over a larger adapter, and when it comes first enumeration stops.
    EXPECT_EQ(chooseAdapter({eight, four}, "four"), 1);
    int visited = 0;
    // The preferred adapter comes first and has less memory. It must still win, and the visit
    // count of 1 proves that the larger one was never looked at.
    EXPECT_EQ(chooseAdapter({four, eight}, "four", &visited), 0);
    EXPECT_EQ(visited, 1);
    // Software and remote adapters never; a shader-model failure other than E_INVALIDARG skips.
    const Adapter software{"warp", 16ull << 30, AdapterFlag::SOFTWARE, 0};
    const Adapter remote{"remote", 16ull << 30, AdapterFlag::REMOTE, 0};
    const Adapter brokenModel{"broken", 16ull << 30, 0, static_cast<int32_t>(0x80004005u)};
    const Adapter oldRuntime{"old", 16ull << 30, 0, static_cast<int32_t>(0x80070057u)};
    // The preferred name belongs to the software adapter, so the preference has no effect and the
    // only usable adapter is chosen despite its smaller memory.
    EXPECT_EQ(chooseAdapter({four, software, remote}, "warp"), 0);
    EXPECT_EQ(chooseAdapter({four, brokenModel}, ""), 0);
    EXPECT_EQ(chooseAdapter({four, oldRuntime}, ""), 1);
    EXPECT_EQ(chooseAdapter({software}, ""), -1);
    // Ties keep the earlier adapter.
    EXPECT_EQ(chooseAdapter({Adapter{"a", 1, 0, 0}, Adapter{"b", 1, 0, 0}}, ""), 0);
}

TEST(D3D12Adapters, SampleCounts) {
    // Bit n stands for a count of 2 to the power n. Counts 1, 2, 4 and 8 pass, which sets the four
    // lowest bits, 0xF. Accepting everything gives seven bits, so the probing ends at 64.
    EXPECT_EQ(sampleCountsSupported([](uint32_t count) { return count <= 8; }), 0xFu);
    EXPECT_EQ(sampleCountsSupported([](uint32_t) { return false; }), 0u);
    EXPECT_EQ(sampleCountsSupported([](uint32_t) { return true; }), 0x7Fu);
}

TEST(D3D12Present, ArgumentsForVsyncTearingAndPresentWait) {
    struct Case {
        const char* label;
        bool vsync;
        bool presentWait;
        bool tearing;
        PresentArguments expected;
    };
    // Tearing is requested only when vsync is off and the swap chain was created with tearing
    // allowed. With present wait and vsync together the interval is 0 as well, but the tearing
    // flag stays out, so an interval of 0 alone does not mean that tearing is wanted.
    const Case cases[] = {
        {"vsync", true, false, true, {1, 0}},
        {"no vsync with tearing", false, false, true, {0, 0x200}},
        {"no vsync without tearing", false, false, false, {0, 0}},
        {"vsync with present wait", true, true, true, {0, 0}},
    };
    for (const Case& c : cases) {
        // The tearing choice reaches the present arguments only through the swap chain's creation
        // flags, which keeps the two consistent.
        const PresentArguments args = presentArguments(c.vsync, c.presentWait, swapChainFlags(c.tearing));
        EXPECT_EQ(args.syncInterval, c.expected.syncInterval) << c.label;
        EXPECT_EQ(args.flags, c.expected.flags) << c.label;
    }
    EXPECT_EQ(swapChainFlags(false), 0x40u);
    // Tearing adds 0x800 to the 0x40 that is set in both cases.
    EXPECT_EQ(swapChainFlags(true), 0x840u);
}

}  // namespace
}  // namespace d3d12
}  // namespace glimra
