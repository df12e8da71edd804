// Console OS records as the runtime reads them in guest memory (whole words in host order).
#pragma once

#include <cstdint>

// The signal-processor task record (64 bytes). `type`: 1 graphics, 2 audio.
struct OSTask {
    uint32_t type;
    uint32_t flags;
    uint32_t ucode_boot;
    uint32_t ucode_boot_size;
    uint32_t ucode;
    uint32_t ucode_size;
    uint32_t ucode_data;
    uint32_t ucode_data_size;
    uint32_t dram_stack;
    uint32_t dram_stack_size;
    uint32_t output_buff;
    uint32_t output_buff_size;
    uint32_t data_ptr;
    uint32_t data_size;
    uint32_t yield_data_ptr;
    uint32_t yield_data_size;
};
static_assert(sizeof(OSTask) == 64);

inline constexpr uint32_t kTaskTypeGraphics = 1;
inline constexpr uint32_t kTaskTypeAudio = 2;

struct OSThread;
