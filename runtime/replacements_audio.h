// Replaced console calls for the audio interface: frequency, remaining length and the next
// buffer, with the bounded wait for room in the buffer queue, the length cap, the counters of
// the front end's audio metrics and the opt-in probe events around frequency changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/recomp_context.h"

// a0 = frequency in Hz (8000..96000); v0 = a0.
void osAiSetFrequency_recomp(uint8_t* rdram, recomp_context* ctx);
// v0 = bytes still to play, capped by the game's own frame size.
void osAiGetLength_recomp(uint8_t* rdram, recomp_context* ctx);
// a0 = samples, a1 = byte count (a multiple of 4, at most 64 KiB); v0 = 0, or -1 when dropped.
void osAiSetNextBuffer_recomp(uint8_t* rdram, recomp_context* ctx);

namespace vantorelium {

// Guest words kept by the game's audio frame code.
inline constexpr uint32_t kGuestAudioBaseFrames = 0x80106F68;
inline constexpr uint32_t kGuestAudioMinFrames = 0x80106F64;
inline constexpr uint32_t kMaxAudioBufferBytes = 0x10000;

// The front end's view of its buffer queue; supplied at start-up (the runtime cannot see the
// audio device). Until then the queue reads as empty and never full.
struct AudioFifoQueries {
    size_t (*head_bytes)() = nullptr;       // bytes of the oldest buffer still queued
    bool (*fifo_full)() = nullptr;          // no room for another buffer
    int32_t (*drain_timeout_ms)() = nullptr;  // longest wait for room
};
void set_audio_fifo_queries(const AudioFifoQueries& queries);

struct AudioInterfaceCounters {
    uint64_t attempts = 0;
    uint64_t fifo_rejections = 0;
    uint64_t fifo_wait_events = 0;
    uint64_t fifo_waits_ms = 0;
    uint64_t length_caps = 0;
};
AudioInterfaceCounters audio_interface_counters();
// The last frequency accepted (0 before the first).
uint32_t ai_shim_frequency();

}  // namespace vantorelium
