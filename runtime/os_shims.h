// Register shims for the runtime's console calls, and the host side of the controller and
// audio-interface calls.
#pragma once

#include <cstdint>

#include "runtime/recomp_context.h"

// Shims called by translated code: arguments in a0-a3 (low 32 bits), results in v0 (and v1).
void osCreateMesgQueue_recomp(uint8_t* rdram, recomp_context* ctx);
void osGetCount_recomp(uint8_t* rdram, recomp_context* ctx);
void osGetTime_recomp(uint8_t* rdram, recomp_context* ctx);
void osSendMesg_recomp(uint8_t* rdram, recomp_context* ctx);
void osJamMesg_recomp(uint8_t* rdram, recomp_context* ctx);
void osRecvMesg_recomp(uint8_t* rdram, recomp_context* ctx);
void osSetEventMesg_recomp(uint8_t* rdram, recomp_context* ctx);
void osSetThreadPri_recomp(uint8_t* rdram, recomp_context* ctx);
void osStopThread_recomp(uint8_t* rdram, recomp_context* ctx);
void osSetTime_recomp(uint8_t* rdram, recomp_context* ctx);
void osViSetMode_recomp(uint8_t* rdram, recomp_context* ctx);
void osViBlack_recomp(uint8_t* rdram, recomp_context* ctx);
void osViSetSpecialFeatures_recomp(uint8_t* rdram, recomp_context* ctx);
void osViSwapBuffer_recomp(uint8_t* rdram, recomp_context* ctx);
void osViSetEvent_recomp(uint8_t* rdram, recomp_context* ctx);
void osViGetCurrentFramebuffer_recomp(uint8_t* rdram, recomp_context* ctx);
void osViGetNextFramebuffer_recomp(uint8_t* rdram, recomp_context* ctx);

namespace vantorelium {

// One controller port as the host reads it (converted to the guest's OSContPad by the
// controller shim).
struct HostPad {
    uint16_t buttons = 0;
    int8_t stick_x = 0;
    int8_t stick_y = 0;
    uint8_t error = 0;  // 0 read, 8 not read
    uint8_t unused = 0;
};
static_assert(sizeof(HostPad) == 6);

inline constexpr uint8_t kContNoDevice = 8;

// Controller host calls (game threads).
int32_t osContInit(uint8_t* rdram, uint8_t* bit_pattern, uint32_t status_array);
// Fills the guest OSContStatus array at `status_array` (4 bytes per port).
void query_controllers(uint8_t* rdram, uint8_t* bit_pattern, uint32_t status_array);
int32_t osContStartReadData();
// Fills `controller_count()` records of `pads`.
void osContGetReadData(HostPad* pads);
int32_t controller_count();

// The console's octagonal stick gate: radius 82 on the axes, corners at (69, 69).
void clamp_stick_to_octagon(float x, float y, int8_t* stick_x, int8_t* stick_y);

// Audio host calls.
void init_audio();
void osAiSetFrequency(uint32_t hz);
void osAiSetNextBuffer(uint8_t* rdram, uint32_t buffer, uint32_t byte_count);
uint32_t osAiGetLength();
uint32_t audio_sample_rate();

}  // namespace vantorelium
