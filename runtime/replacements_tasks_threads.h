// Replaced console calls for signal-processor tasks, thread creation, controllers, and the
// game's wait for a sound request.
#pragma once

#include <cstdint>

#include "runtime/recomp_context.h"

// a0 = guest OSTask: reported for the first twelve submissions, then handed to the task threads.
void osSpTaskStartGo_recomp(uint8_t* rdram, recomp_context* ctx);
// Tasks always run to completion here: a yield request is only reported.
void osSpTaskYield_recomp(uint8_t* rdram, recomp_context* ctx);
// v0 = 0 (the task did not yield).
void osSpTaskYielded_recomp(uint8_t* rdram, recomp_context* ctx);

// a0 thread, a1 id, a2 entry, a3 argument, sp+16 stack pointer, sp+20 priority.
void osCreateThread_recomp(uint8_t* rdram, recomp_context* ctx);
void osStartThread_recomp(uint8_t* rdram, recomp_context* ctx);

// a0 queue, a1 bit-pattern byte, a2 OSContStatus array; v0 = result.
void osContInit_recomp(uint8_t* rdram, recomp_context* ctx);
void osContStartReadData_recomp(uint8_t* rdram, recomp_context* ctx);
// a0 = four OSContPad records; a port that was not read keeps its record.
void osContGetReadData_recomp(uint8_t* rdram, recomp_context* ctx);

// a0 = countdown stored at the game's sound-request counter; returns once the game's retrace
// tick has counted it down to zero.
void vantorelium_sound_request_wait_hook(uint8_t* rdram, recomp_context* ctx);

namespace vantorelium {
// Guest halfword counted down by the game's per-retrace tick.
inline constexpr uint32_t kSoundRequestCountdown = 0x800DFE90;
// The three task counters as they stand.
uint32_t rsp_submit_count();
uint32_t rsp_yield_count();
uint32_t rsp_yielded_count();
}  // namespace vantorelium
