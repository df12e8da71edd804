// The game's audio microcode, translated ahead of time into one host function.
#pragma once

#include <cstdint>

#include "runtime/os_types.h"
#include "runtime/rsp/rsp.h"

// Executes the audio command list of the task that run_rsp_microcode has laid out in data memory
// (task record at 0xFC0, data segment at 0x000). Returns 1 after the whole list, 3 after a jump to
// an address the translation does not know (reported on standard error). The microcode address
// is not used.
int32_t vantorelium_audio_rsp(uint8_t* rdram, uint32_t ucode_address);

// Guest address of the audio microcode's text.
inline constexpr uint32_t kAudioMicrocodeAddress = 0x800DE7D0;
