// The front end's side of the runtime: the callbacks start-up registers (signal-processor tasks,
// audio output, controllers, the VI counter, the error reporter), the audio-buffer queries of the
// audio-interface replacements, and the counters of the audio-pacing report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/os_types.h"
#include "runtime/rsp/rsp.h"

namespace vantorelium {

// The only microcode this game runs on the signal processor.
inline constexpr uint32_t kAudioMicrocodeTaskType = 2;
inline constexpr uint32_t kAudioMicrocodeGuestAddress = 0x800DE7D0;
inline constexpr uint32_t kAudioMicrocodeImageOffset = 0xDE7D0;
inline constexpr uint32_t kAudioMicrocodeSize = 0xDF0;

// XXH3-64 (seed 0) of the microcode bytes as they lie in the image.
uint64_t audio_microcode_digest(const uint8_t* rdram);
// The digest execute_rsp_task requires (the build's constant until start-up sets it).
void set_expected_audio_microcode_digest(uint64_t digest);
// Type 2, the audio microcode's address, and bytes whose digest is `expected`.
bool is_expected_audio_task(const uint8_t* rdram, const OSTask& task, uint64_t expected_digest);

// The line a refused audio task leaves on standard error (the runtime then ends the process):
// {"event":"fatal_audio_microcode","constant":"VANTORELIUM_AUDIO_UCODE_XXH3","expected":...,
// "actual":...,"remedy":...}, flushed.
void report_audio_microcode_mismatch(uint64_t actual, uint64_t expected);

// Callbacks.
void init_rsp();
bool execute_rsp_task(uint8_t* rdram, const OSTask* task);
RspMicrocodeFunc find_rsp_microcode(const OSTask* task);
void queue_audio_samples(int16_t* samples, uint32_t count);
size_t audio_buffered_frames();
void set_audio_sample_rate(uint32_t hz);
void poll_input_devices();
bool read_input_pad(int port, uint16_t* buttons, float* x, float* y);
void set_pad_rumble(int port, bool on);
uint64_t describe_input_device(int port);
void count_vi();
void show_runtime_error(const char* text);
// A graphics microcode the renderer does not know (the XXH3-64 of its text and data prefixes):
// "unknown_graphics_microcode" on standard error and in the diagnostics file, and an error box
// that the main loop shows; the run goes on. Only the first call reports.
void report_unknown_graphics_microcode(uint64_t text_xxh3, uint64_t data_xxh3);
// The text of that error box while it waits to be shown (taken once), else nothing.
std::optional<std::string> take_pending_error_box();

// Services called directly.
size_t audio_head_bytes();
bool audio_fifo_full();
int32_t audio_drain_timeout_ms();
// From the output's device buffer size and rate: two buffers' worth plus 5 ms, within 16..100.
int32_t drain_timeout_for(uint32_t buffer_frames, uint32_t rate);
int32_t active_controller_family();
void clear_keyboard_input();

// Registers every callback with the runtime and hands the audio-interface replacements their
// queue queries.
void register_frontend_callbacks();

struct FrontendCounters {
    uint64_t vis = 0;
    uint64_t input_polls = 0;
    uint64_t audio_rsp_tasks = 0;
    uint64_t audio_rsp_total_us = 0;
    uint64_t audio_rsp_max_us = 0;
};
FrontendCounters frontend_counters();

}  // namespace vantorelium
