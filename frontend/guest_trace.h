// Opt-in plain-text trace of the game's state at frame boundaries, for comparing two runs line
// by line. Enabled by VANTORELIUM_TRACE_PATH naming a file that does not exist yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct recomp_context;

namespace vantorelium {

struct ConsumedInput {
    uint32_t dispatch_ordinal = 0;
    uint8_t port = 0;
    uint16_t raw_word0 = 0;
    uint16_t raw_word1 = 0;
    uint16_t ring_read_cursor = 0;
    uint16_t ring_write_cursor = 0;
};

template <typename T>
struct OptionalWord {
    T value = 0;
    bool present = false;
};

struct CanonicalFrame {
    static constexpr size_t kMaxInputs = 720;

    uint64_t tick = 0;
    uint32_t global_rng_word = 0;
    uint64_t rng_update_count = 0;
    OptionalWord<uint32_t> player_rng_word[2];
    uint16_t input_ring_read_cursor_begin = 0;
    uint16_t input_ring_write_cursor_begin = 0;
    uint16_t input_ring_read_cursor_end = 0;
    uint16_t input_ring_write_cursor_end = 0;
    uint32_t context_steps_p1 = 0;
    uint32_t dispatch_count = 0;
    std::vector<ConsumedInput> consumed_input;
    bool consumed_input_truncated = false;
    OptionalWord<uint32_t> candidate_score_offset_2af8[2];
    OptionalWord<uint32_t> candidate_timer_offset_2b0c[2];
    OptionalWord<uint64_t> candidate_board_region_hash[2];
    OptionalWord<uint32_t> candidate_hud_word_800e241c;
    OptionalWord<uint32_t> candidate_delta_word_80160c60;
};

// The ordered (name, value) lines of one frame.
std::vector<std::pair<std::string, uint64_t>> build_canonical_fields(const CanonicalFrame& frame);
// "vantorelium-canonical-v1" and the field lines, without the closing line.
std::string format_canonical_frame(const CanonicalFrame& frame);

class GuestTrace {
public:
    static constexpr uint64_t kDefaultMaxFrames = 16384;

    // `path` empty leaves tracing off; `max_frames_text` as VANTORELIUM_TRACE_MAX_FRAMES holds it.
    GuestTrace(const std::string& path, const char* max_frames_text);
    ~GuestTrace();
    GuestTrace(const GuestTrace&) = delete;
    GuestTrace& operator=(const GuestTrace&) = delete;

    bool enabled() const { return enabled_; }
    uint64_t max_frames() const { return max_frames_; }

    void frame_begin(const uint8_t* rdram);
    void input(const uint8_t* rdram, const recomp_context* ctx);
    void dispatch();
    void frame_end(const uint8_t* rdram);

private:
    std::mutex mutex_;
    std::FILE* output_ = nullptr;
    std::atomic<uint64_t> frames_started_{0};
    std::atomic<uint64_t> rng_update_count_{0};
    uint64_t max_frames_ = kDefaultMaxFrames;
    bool enabled_ = false;
};

// The process's trace, built from the environment on first use.
GuestTrace& guest_trace();

}  // namespace vantorelium

namespace vantorelium {
// Puts the process's trace behind the runtime's trace hooks (runtime/trace_hooks.h), which the
// translated game code calls.
void register_guest_trace_hooks();
}  // namespace vantorelium

#include "runtime/trace_hooks.h"
