#include "runtime/rsp/rsp.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "runtime/fatal.h"
#include "runtime/rdram.h"
#include "runtime/rsp/vector_unit.h"

alignas(16) uint8_t dmem[kRspDmemSize];

uint16_t rsp_reciprocal_table[512];
uint16_t rsp_inverse_sqrt_table[512];

namespace {

bool cpu_has_vector_forms() {
#if VANTORELIUM_RSP_SIMD
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
#else
    return false;
#endif
}

std::atomic<RspMicrocodeLookup> microcode_lookup{nullptr};

// Physical image offset of a DMA transfer, or the fatal path when the transfer would reach past
// the image (the 24-bit physical address space is larger than the 9 MiB image).
uint64_t dma_physical(uint32_t dram_address, uint64_t length, uint32_t dmem_address, const char* symbol) {
    const uint64_t physical = dram_address & 0xFFFFF8u;
    if (physical + length > vantorelium::kRdramSize) [[unlikely]] {
        fatal_unsupported(symbol, dram_address, dmem_address & kRspDmemMask, "rsp-dma-outside-image");
    }
    return physical;
}

// Copies `length` bytes between the image at `physical` and data memory at `dmem_address`, byte j
// with byte j, in either direction.
template <bool ToDmem>
void dma_copy(uint8_t* rdram, uint32_t dmem_address, uint64_t physical, uint64_t length) {
    uint64_t j = 0;
    // Fast path: both sides word-aligned (the physical address always is), whole words that do
    // not wrap around the end of data memory copy without swapping.
    if ((dmem_address & 3) == 0) {
        while (j + 4 <= length) {
            const uint32_t d = (dmem_address + static_cast<uint32_t>(j)) & kRspDmemMask;
            uint64_t run = std::min<uint64_t>(length - j, kRspDmemSize - d) & ~uint64_t{3};
            if (run == 0) break;
            if constexpr (ToDmem) {
                std::memcpy(dmem + d, rdram + physical + j, run);
            } else {
                std::memcpy(rdram + physical + j, dmem + d, run);
            }
            j += run;
        }
    }
    for (; j < length; ++j) {
        const uint32_t d = ((dmem_address + static_cast<uint32_t>(j)) ^ 3) & kRspDmemMask;
        const uint64_t r = (physical + j) ^ 3;
        if constexpr (ToDmem) {
            dmem[d] = rdram[r];
        } else {
            rdram[r] = dmem[d];
        }
    }
}

std::array<RspShuffleMask, 16> build_selection_table() {
    // Source element for each destination element 0..7, per element field.
    static constexpr uint8_t kSources[16][8] = {
        {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 2, 2, 4, 4, 6, 6}, {1, 1, 3, 3, 5, 5, 7, 7},
        {0, 0, 0, 0, 4, 4, 4, 4}, {1, 1, 1, 1, 5, 5, 5, 5}, {2, 2, 2, 2, 6, 6, 6, 6}, {3, 3, 3, 3, 7, 7, 7, 7},
        {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3, 3, 3},
        {4, 4, 4, 4, 4, 4, 4, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {6, 6, 6, 6, 6, 6, 6, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
    };
    std::array<RspShuffleMask, 16> table{};
    for (int e = 0; e < 16; ++e) {
        for (int k = 0; k < 8; ++k) {
            const int dst_lane = 7 - k;
            const int src_lane = 7 - kSources[e][k];
            table[e][2 * dst_lane] = static_cast<uint8_t>(2 * src_lane);
            table[e][2 * dst_lane + 1] = static_cast<uint8_t>(2 * src_lane + 1);
        }
    }
    return table;
}

}  // namespace

const bool rsp_vector_simd_available = cpu_has_vector_forms();
bool rsp_vector_simd_enabled = rsp_vector_simd_available;

const std::array<RspShuffleMask, 16>& rsp_element_selection_table() {
    static const std::array<RspShuffleMask, 16> table = build_selection_table();
    return table;
}

const uint8_t* rsp_selection_mask(int e) { return rsp_element_selection_table()[e & 15].data(); }

void rsp_dma_read(uint8_t* rdram, uint32_t dmem_address, uint32_t dram_address, uint32_t length_minus_one) {
    const uint64_t length = static_cast<uint64_t>(length_minus_one) + 1;
    if (length > 0xFFFFFFFFull) return;  // 0xFFFFFFFF + 1: nothing to copy
    const uint64_t physical = dma_physical(dram_address, length, dmem_address, "rsp_dma_read");
    dma_copy<true>(rdram, dmem_address, physical, length);
}

void rsp_dma_write(uint8_t* rdram, uint32_t dmem_address, uint32_t dram_address, uint32_t length_minus_one) {
    const uint64_t length = static_cast<uint64_t>(length_minus_one) + 1;
    if (length > 0xFFFFFFFFull) return;
    const uint64_t physical = dma_physical(dram_address, length, dmem_address, "rsp_dma_write");
    dma_copy<false>(rdram, dmem_address, physical, length);
}

void init_rsp_reciprocal_tables() {
    static std::once_flag once;
    std::call_once(once, [] {
        rsp_reciprocal_table[0] = 0xFFFF;
        for (uint64_t i = 1; i < 512; ++i) {
            rsp_reciprocal_table[i] = static_cast<uint16_t>((((1ull << 34) / (i + 512)) + 1) >> 8);
        }
        for (uint64_t i = 0; i < 512; ++i) {
            const uint64_t a = (i + 512) >> (i & 1);
            // Start a little below the square root so the search stays short; the first value
            // that satisfies the bound is the same as when searching from 0x20000.
            const uint64_t estimate = static_cast<uint64_t>(std::sqrt(static_cast<double>(1ull << 44) / a));
            uint64_t b = std::max<uint64_t>(0x20000, estimate > 4 ? estimate - 4 : 0);
            while ((b + 1) * (b + 1) * a < (1ull << 44)) {
                ++b;
            }
            rsp_inverse_sqrt_table[i] = static_cast<uint16_t>(b >> 1);
        }
    });
}

void set_rsp_microcode_lookup(RspMicrocodeLookup lookup) { microcode_lookup.store(lookup); }

bool run_rsp_microcode(uint8_t* rdram, const OSTask* task) {
    const RspMicrocodeLookup lookup = microcode_lookup.load();
    const RspMicrocodeFunc ucode = lookup != nullptr ? lookup(task) : nullptr;
    if (ucode == nullptr) {
        std::fprintf(stderr, "No registered RSP ucode for %u (returned `nullptr`)\n", task->type);
        std::fflush(stderr);
        return false;
    }
    // The task record, word for word (data memory keeps the image's word layout).
    std::memcpy(dmem + 0xFC0, task, sizeof(OSTask));
    // The first 0xF80 bytes of the microcode's data segment.
    rsp_dma_read(rdram, 0x000, task->ucode_data, 0xF80 - 1);

    const int32_t exit_reason = ucode(rdram, task->ucode);
    if (exit_reason == 1) {
        return true;
    }
    std::fprintf(stderr, "RSP ucode %u exited unexpectedly. exit_reason: %i\n", task->type, exit_reason);
    std::fflush(stderr);
    return false;
}
