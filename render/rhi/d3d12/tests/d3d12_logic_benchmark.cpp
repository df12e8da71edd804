// Costs of the Direct3D 12 backend's hot decisions: descriptor-heap run allocation and barrier
// states.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "render/rhi/d3d12/d3d12_logic.h"

namespace {

using namespace glimra;
using namespace glimra::d3d12;

// Allocate-and-free pairs on a 65,536-slot heap holding 1,000 scattered live runs.
void BM_HeapAllocateFreePair(benchmark::State& state) {
    // Two thousand runs of 1 to 16 slots need at most 32,000 of the 65,536 slots, so the setup has
    // room for every request and no failed allocation enters the live list.
    DescriptorHeapRuns heap(65536);
    std::mt19937 random(7);
    std::vector<std::pair<uint32_t, uint32_t>> live;
    for (int i = 0; i < 2000; i++) {
        const uint32_t count = 1 + random() % 16;
        live.emplace_back(heap.allocate(count), count);
    }
    // Free every other run so the live runs are scattered between free holes.
    for (size_t i = 0; i < live.size(); i += 2) {
        // After this pass 1,000 runs stay allocated. Their gaps come in many sizes, which gives
        // the best-fit search a realistic set of free runs to choose from.
        heap.free(live[i].first, live[i].second);
    }
    // The sizes are drawn before timing starts, so the cost of the random generator stays out of
    // the measured loop.
    uint32_t sizes[64];
    for (uint32_t& size : sizes) {
        size = 1 + random() % 16;
    }
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index at 64, which works because the array length is a power of two;
        // another length needs another mask.
        const uint32_t count = sizes[i++ & 63];
        const uint32_t first = heap.allocate(count);
        benchmark::DoNotOptimize(first);
        // Giving the run back at once returns the heap to the same free slots, so each iteration
        // meets the same load however many the library runs.
        heap.free(first, count);
    }
    // The iteration count is divided by the elapsed time and then inverted, which gives the time
    // for one pair, expressed in seconds.
    state.counters["ns_per_pair"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_HeapAllocateFreePair);

// Decisions for 64 buffer and 64 texture barriers, states carried from batch to batch.
void BM_BarrierDecisions(benchmark::State& state) {
    struct Resource {
        uint32_t flags;
        uint32_t current;
    };
    // The vectors value-initialize their elements, so each resource starts with current state 0.
    std::vector<Resource> buffers(64), textures(64);
    std::mt19937 random(11);
    const RenderBufferFlags bufferFlags[] = {RenderBufferFlag::VERTEX, RenderBufferFlag::INDEX,
                                             RenderBufferFlag::CONSTANT, RenderBufferFlag::UNORDERED_ACCESS};
    for (Resource& b : buffers) b.flags = bufferFlags[random() % 4];
    for (Resource& t : textures) t.flags = (random() % 2) ? static_cast<uint32_t>(RenderTextureFlag::UNORDERED_ACCESS) : 0u;
    const RenderBarrierStages stages[] = {RenderBarrierStage::GRAPHICS, RenderBarrierStage::COMPUTE,
                                          RenderBarrierStage::COPY};
    const RenderTextureLayout layouts[] = {RenderTextureLayout::SHADER_READ, RenderTextureLayout::COLOR_WRITE,
                                           RenderTextureLayout::GENERAL, RenderTextureLayout::COPY_DEST};
    uint64_t recorded = 0;
    uint32_t round = 0;
    for (auto _ : state) {
        const RenderBarrierStages stage = stages[round % 3];
        for (uint32_t i = 0; i < 64; i++) {
            Resource& b = buffers[i];
            // Adding the round flips each buffer between read and write from batch to batch, so
            // states keep changing and the decision is not the same one repeated.
            const RenderBufferAccess access = (i + round) % 2 ? static_cast<RenderBufferAccess>(RenderBufferAccessBit::READ)
                                                                : static_cast<RenderBufferAccess>(RenderBufferAccessBit::WRITE);
            const uint32_t next = bufferBarrierState(stage, access, b.flags);
            // Summing the enum values makes every decision feed one result, so the calls cannot be
            // dropped as unused.
            recorded += static_cast<uint32_t>(
                barrierKind(false, b.current, next, bufferNeedsUnorderedAccessBarrier(b.flags)));
            b.current = next;
        }
        for (uint32_t i = 0; i < 64; i++) {
            Resource& t = textures[i];
            const uint32_t next = textureBarrierState(stage, layouts[(i + round) % 4], t.flags);
            recorded += static_cast<uint32_t>(
                barrierKind(false, t.current, next, (t.flags & RenderTextureFlag::UNORDERED_ACCESS) != 0));
            t.current = next;
        }
        round++;
        // A const copy: GCC 12 can drop the store through DoNotOptimize's in-out operand.
        const uint32_t kept = recorded;
        benchmark::DoNotOptimize(kept);
    }
    // Each iteration decides 64 buffer and 64 texture barriers, hence the factor of 128.
    state.counters["ns_per_barrier"] = benchmark::Counter(static_cast<double>(state.iterations()) * 128,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BarrierDecisions);

}  // namespace

BENCHMARK_MAIN();
