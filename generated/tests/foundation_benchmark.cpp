// Cost of the indirect-call lookup and of the memory-access checks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/lookup.h"
#include "runtime/rdram.h"
#include "runtime/recomp.h"

namespace {

void BM_LookupHit(benchmark::State& state) {
    uint32_t count = 0;
    const uint32_t* keys = lookup_guest_keys(&count);
    std::vector<uint32_t> order(keys, keys + count);
    std::mt19937 rng(1234);
    std::shuffle(order.begin(), order.end(), rng);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup_guest_function(order[i]));
        i = (i + 1 == order.size()) ? 0 : i + 1;
    }
    state.SetLabel("ns per lookup, hits spread over all keys");
}
BENCHMARK(BM_LookupHit);

constexpr int kWords = 4096;

// Guest addresses as translated code meets them: computed from registers, one access per guest
// instruction. The same address list drives both loops, so only the check differs.
std::vector<int64_t> make_addresses() {
    std::vector<int64_t> addresses(kWords);
    std::mt19937 rng(99);
    std::uniform_int_distribution<uint32_t> word(0, 0x7FFFF);
    for (auto& a : addresses) {
        a = guest_addr(0x80100000u + word(rng) * 4);
    }
    return addresses;
}

void BM_WordLoadStoreChecked(benchmark::State& state) {
    auto image = vantorelium::allocate_rdram();
    uint8_t* rdram = image.get();
    const auto addresses = make_addresses();
    for (auto _ : state) {
        for (int64_t a : addresses) {
            sw(rdram, a, lw(rdram, a) + 1);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWords);
    state.SetLabel("checked lw+sw");
}
BENCHMARK(BM_WordLoadStoreChecked);

void BM_WordLoadStoreUnchecked(benchmark::State& state) {
    auto image = vantorelium::allocate_rdram();
    uint8_t* rdram = image.get();
    const auto addresses = make_addresses();
    for (auto _ : state) {
        for (int64_t a : addresses) {
            const uint64_t off = static_cast<uint64_t>(a) + 0x80000000ull;
            uint32_t v;
            std::memcpy(&v, rdram + off, 4);
            v += 1;
            std::memcpy(rdram + off, &v, 4);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWords);
    state.SetLabel("unchecked lw+sw");
}
BENCHMARK(BM_WordLoadStoreUnchecked);

}  // namespace

BENCHMARK_MAIN();
