// Bounds of the packed-asset decoder's work buffers. A buffer may fill the memory region it starts
// in and no more: the staging area ends at the program image, the bump heap at `heap_end`, the
// sound driver's heap below the framebuffers, anything else at the end of the game's 4 MB.
#pragma once

#include <cstdint>

#include "runtime/recomp.h"

namespace system_layer {

inline constexpr uint32_t kStagingBuffer = 0x80000400;
inline constexpr uint32_t kStagingEnd = 0x80025C50;

// Bytes that may be written from `address` on.
int64_t work_buffer_room(const uint8_t* rdram, int64_t address);

// Ends the run (exit 71) because `routine` would write `count` bytes at `address`, past the end of
// its buffer's region. While the heap loader runs, an overrun of the bump heap first raises the
// game's own fatal error for an entry that does not fit the heap.
[[noreturn]] void work_buffer_overrun(uint8_t* rdram, recomp_context* ctx, const char* routine,
                                      uint32_t routine_address, int64_t address, int64_t count);

// Checks that `count` bytes fit from `address` on.
inline void check_work_buffer(uint8_t* rdram, recomp_context* ctx, const char* routine, uint32_t routine_address,
                              int64_t address, int64_t count) {
    if (static_cast<uint64_t>(count) > static_cast<uint64_t>(work_buffer_room(rdram, address))) [[unlikely]] {
        work_buffer_overrun(rdram, ctx, routine, routine_address, address, count);
    }
}

// The heap loader names its archive and entry here while it unpacks (nothing else is using it).
struct HeapLoad {
    bool active = false;
    uint32_t archive = 0;
    uint32_t index = 0;
};
HeapLoad& current_heap_load();

}  // namespace system_layer
