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

std::vector<uint32_t> all_keys() {
    uint32_t count = 0;
    const uint32_t* keys = lookup_guest_keys(&count);
    return std::vector<uint32_t>(keys, keys + count);
}

// A sequence far longer than a branch predictor can learn (64 Ki keys drawn uniformly at random),
// small enough to stay in the cache, so the figure is the lookup and not the walk over the keys.
std::vector<uint32_t> random_sequence(const std::vector<uint32_t>& pool) {
    std::vector<uint32_t> sequence(1u << 16);
    std::mt19937 rng(1234);
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    for (auto& k : sequence) {
        k = pool[pick(rng)];
    }
    return sequence;
}

void run_lookups(benchmark::State& state, const std::vector<uint32_t>& sequence) {
    const size_t mask = sequence.size() - 1;  // a power of two
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup_guest_function(sequence[i]));
        i = (i + 1) & mask;
    }
}

void BM_LookupUniformRandomKeys(benchmark::State& state) {
    run_lookups(state, random_sequence(all_keys()));
    state.SetLabel("ns per lookup, keys drawn uniformly at random");
}
BENCHMARK(BM_LookupUniformRandomKeys);

void BM_LookupRepeatedKey(benchmark::State& state) {
    const auto keys = all_keys();
    run_lookups(state, std::vector<uint32_t>(1u << 10, keys[keys.size() / 2]));
    state.SetLabel("ns per lookup, one key again and again");
}
BENCHMARK(BM_LookupRepeatedKey);

// A miss ends the game, so misses are measured on the table's non-fatal probe.
void BM_LookupMisses(benchmark::State& state) {
    const auto keys = all_keys();
    std::vector<uint32_t> misses;
    std::mt19937 rng(77);
    std::uniform_int_distribution<uint32_t> word(0x80000000u / 4, 0x80400000u / 4);
    while (misses.size() < (1u << 16)) {
        const uint32_t a = word(rng) * 4 + (misses.size() % 3 == 0 ? 2 : 0);
        if (!std::binary_search(keys.begin(), keys.end(), a)) {
            misses.push_back(a);
        }
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_guest_function(misses[i]));
        i = (i + 1) & (misses.size() - 1);
    }
    state.SetLabel("ns per probe, addresses where no function begins");
}
BENCHMARK(BM_LookupMisses);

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
