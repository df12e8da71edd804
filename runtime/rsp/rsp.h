// The signal processor as the translated audio microcode sees it: its 4 KiB data memory, DMA
// between the memory image and that data memory, the divide unit's lookup tables and the runner
// that prepares data memory for one task and calls the translated microcode.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/os_types.h"

// The data memory, in the image's word layout: the byte at data-memory address a is
// dmem[(a ^ 3) & 0xFFF]. Every access wraps each byte address modulo 4096 on its own.
// It keeps its contents from one task to the next.
inline constexpr uint32_t kRspDmemSize = 0x1000;
inline constexpr uint32_t kRspDmemMask = 0xFFF;
alignas(16) extern uint8_t dmem[kRspDmemSize];

// ---- scalar data-memory accessors (address = base + offset, big-endian, each byte wrapped) ----

inline uint8_t rsp_dmem_byte(uint32_t address) { return dmem[(address ^ 3) & kRspDmemMask]; }
inline void rsp_dmem_set_byte(uint32_t address, uint8_t value) { dmem[(address ^ 3) & kRspDmemMask] = value; }

inline uint32_t rsp_dmem_load_u16(uint32_t base, uint32_t offset) {
    const uint32_t a = base + offset;
    if ((a & 1) == 0) {
        // An even halfword never straddles a word: it is the host halfword at (a ^ 2).
        uint16_t v;
        std::memcpy(&v, dmem + ((a ^ 2) & kRspDmemMask), 2);
        return v;
    }
    return (static_cast<uint32_t>(rsp_dmem_byte(a)) << 8) | rsp_dmem_byte(a + 1);
}
inline uint32_t rsp_dmem_load_s16(uint32_t base, uint32_t offset) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(rsp_dmem_load_u16(base, offset))));
}
inline uint32_t rsp_dmem_load_u32(uint32_t base, uint32_t offset) {
    const uint32_t a = base + offset;
    if ((a & 3) == 0) {
        uint32_t v;
        std::memcpy(&v, dmem + (a & kRspDmemMask), 4);
        return v;
    }
    return (static_cast<uint32_t>(rsp_dmem_byte(a)) << 24) | (static_cast<uint32_t>(rsp_dmem_byte(a + 1)) << 16) |
           (static_cast<uint32_t>(rsp_dmem_byte(a + 2)) << 8) | rsp_dmem_byte(a + 3);
}
inline void rsp_dmem_store_u16(uint32_t base, uint32_t offset, uint32_t value) {
    const uint32_t a = base + offset;
    if ((a & 1) == 0) {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(dmem + ((a ^ 2) & kRspDmemMask), &v, 2);
        return;
    }
    rsp_dmem_set_byte(a, static_cast<uint8_t>(value >> 8));
    rsp_dmem_set_byte(a + 1, static_cast<uint8_t>(value));
}
inline void rsp_dmem_store_u32(uint32_t base, uint32_t offset, uint32_t value) {
    const uint32_t a = base + offset;
    if ((a & 3) == 0) {
        std::memcpy(dmem + (a & kRspDmemMask), &value, 4);
        return;
    }
    rsp_dmem_set_byte(a, static_cast<uint8_t>(value >> 24));
    rsp_dmem_set_byte(a + 1, static_cast<uint8_t>(value >> 16));
    rsp_dmem_set_byte(a + 2, static_cast<uint8_t>(value >> 8));
    rsp_dmem_set_byte(a + 3, static_cast<uint8_t>(value));
}

// ---- DMA ----
// Moves (length_minus_one + 1) bytes between guest memory and data memory at once. The guest
// address is used as the physical address (address & 0xFFFFF8); byte j goes between physical
// address + j and data-memory address + j (wrapped). 0xFFFFFFFF copies nothing. A transfer that
// would leave the 9 MiB image ends the process through fatal_unsupported (exit 71).
void rsp_dma_read(uint8_t* rdram, uint32_t dmem_address, uint32_t dram_address, uint32_t length_minus_one);
void rsp_dma_write(uint8_t* rdram, uint32_t dmem_address, uint32_t dram_address, uint32_t length_minus_one);

// ---- divide-unit tables ----
extern uint16_t rsp_reciprocal_table[512];
extern uint16_t rsp_inverse_sqrt_table[512];
// Builds both tables; idempotent.
void init_rsp_reciprocal_tables();

// ---- runner ----
// A translated microcode: (rdram, microcode address) -> exit reason, 1 meaning a normal end.
using RspMicrocodeFunc = int32_t (*)(uint8_t* rdram, uint32_t ucode_address);
// Picks the translated microcode for a task, or nullptr.
using RspMicrocodeLookup = RspMicrocodeFunc (*)(const OSTask* task);

void set_rsp_microcode_lookup(RspMicrocodeLookup lookup);

// Runs one task: copies the task record to data memory 0xFC0..0xFFF and the first 0xF80 bytes of
// the task's microcode data segment to 0x000..0xF7F, then calls the microcode. Returns false (with
// a plain line on standard error) when no microcode is registered for the task or the microcode
// ends with any reason but 1.
bool run_rsp_microcode(uint8_t* rdram, const OSTask* task);
