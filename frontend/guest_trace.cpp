/*
 * Writes a text block of guest state for each traced frame. The runtime's hooks drive it:
 * frame_begin opens a record in thread-local storage, input appends to it, and frame_end reads the
 * remaining words from guest memory, formats the record and appends it to the file under a lock.
 * Input and frame_end do nothing unless frame_begin opened a record on the same thread. The
 * dispatch counter runs across the whole process. The frame hook also serves the test's frame
 * hold.
 */
#include "frontend/guest_trace.h"

#include "frontend/frame_hold.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "runtime/guest_memory.h"
#include "runtime/recomp_context.h"

namespace vantorelium {

namespace {

// Guest state that a frame records.
constexpr uint32_t kRingReadCursor = 0x800E1710;   // halfword
constexpr uint32_t kRingWriteCursor = 0x800E1714;  // halfword
constexpr uint32_t kGlobalRngWord = 0x800E2AA0;
constexpr uint32_t kPlayerRngWord[2] = {0x801125BC, 0x80115824};
constexpr uint32_t kContextStepsP1 = 0x800E4478;
constexpr uint32_t kDispatchCount = 0x800E4480;
// In each pair the second address lies 0x3268 above the first. The offsets in the matching field
// names count from one common base: 0x80112D18 - 0x2AF8 and 0x80112D2C - 0x2B0C both give
// 0x80110220.
constexpr uint32_t kScoreWord[2] = {0x80112D18, 0x80115F80};
constexpr uint32_t kTimerWord[2] = {0x80112D2C, 0x80115F94};
constexpr uint32_t kHudWord = 0x800E241C;
constexpr uint32_t kDeltaWord = 0x80160C60;

struct ThreadFrame {
    bool active = false;
    CanonicalFrame frame;
};
// One record per thread, so frame_begin and input can fill it without taking the lock.
thread_local ThreadFrame t_frame;

uint16_t read_half(const uint8_t* rdram, uint32_t address) { return mem_read_u16(rdram, guest_addr(address)); }
uint32_t read_word(const uint8_t* rdram, uint32_t address) { return mem_read_u32(rdram, guest_addr(address)); }

template <typename T>
void add_optional(std::vector<std::pair<std::string, uint64_t>>& out, const std::string& name,
                  const OptionalWord<T>& word) {
    // The presence line is written either way, so an absent value shows as ".present" 0 with no
    // value line, not as a value of 0.
    out.emplace_back(name + ".present", word.present ? 1 : 0);
    if (word.present) {
        out.emplace_back(name, static_cast<uint64_t>(word.value));
    }
}

// Unsigned decimal 1..1,000,000 taking the whole text; anything else is refused.
bool parse_max_frames(const char* text, uint64_t* out) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // strtoull itself would skip a leading space and turn "-5" into a huge positive number, hence
    // the tests on the first character. "1000000" passes; "1000001" and "12x" do not.
    if (errno == ERANGE || end == text || *end != '\0' || text[0] == '-' ||
        text[0] == ' ' || v < 1 || v > 1000000) {
        return false;
    }
    *out = v;
    return true;
}

}  // namespace

std::vector<std::pair<std::string, uint64_t>> build_canonical_fields(const CanonicalFrame& f) {
    std::vector<std::pair<std::string, uint64_t>> out;
    // Exact for a record from frame_end: its two board hashes are absent and give one line each,
    // which makes 29 fixed lines, plus six per input.
    out.reserve(29 + 6 * f.consumed_input.size());
    out.emplace_back("tick", f.tick);
    out.emplace_back("global_rng_word", f.global_rng_word);
    out.emplace_back("rng_update_count", f.rng_update_count);
    for (int i = 0; i < 2; ++i) {
        add_optional(out, "player_rng_word[" + std::to_string(i) + "]", f.player_rng_word[i]);
    }
    out.emplace_back("input_ring_read_cursor_begin", f.input_ring_read_cursor_begin);
    out.emplace_back("input_ring_write_cursor_begin", f.input_ring_write_cursor_begin);
    out.emplace_back("input_ring_read_cursor_end", f.input_ring_read_cursor_end);
    out.emplace_back("input_ring_write_cursor_end", f.input_ring_write_cursor_end);
    out.emplace_back("context_steps_p1", f.context_steps_p1);
    out.emplace_back("dispatch_count", f.dispatch_count);
    out.emplace_back("consumed_input.count", f.consumed_input.size());
    out.emplace_back("consumed_input.truncated", f.consumed_input_truncated ? 1 : 0);
    // The index is part of the name, so the third input's port appears as
    // "consumed_input[2].port". The order of these calls is the order of the lines in the trace,
    // and changing it makes new traces differ from old ones.
    for (size_t j = 0; j < f.consumed_input.size(); ++j) {
        const ConsumedInput& c = f.consumed_input[j];
        const std::string p = "consumed_input[" + std::to_string(j) + "].";
        out.emplace_back(p + "dispatch_ordinal", c.dispatch_ordinal);
        out.emplace_back(p + "port", c.port);
        out.emplace_back(p + "raw_word0", c.raw_word0);
        out.emplace_back(p + "raw_word1", c.raw_word1);
        out.emplace_back(p + "ring_read_cursor", c.ring_read_cursor);
        out.emplace_back(p + "ring_write_cursor", c.ring_write_cursor);
    }
    for (int i = 0; i < 2; ++i) {
        const std::string idx = "[" + std::to_string(i) + "]";
        add_optional(out, "candidate_score_offset_2af8" + idx, f.candidate_score_offset_2af8[i]);
        add_optional(out, "candidate_timer_offset_2b0c" + idx, f.candidate_timer_offset_2b0c[i]);
        add_optional(out, "candidate_board_region_hash" + idx, f.candidate_board_region_hash[i]);
    }
    add_optional(out, "candidate_hud_word_800e241c", f.candidate_hud_word_800e241c);
    add_optional(out, "candidate_delta_word_80160c60", f.candidate_delta_word_80160c60);
    return out;
}

std::string format_canonical_frame(const CanonicalFrame& frame) {
    std::string text = "vantorelium-canonical-v1\n";
    char value[17];
    for (const auto& [name, v] : build_canonical_fields(frame)) {
        // Every value takes 16 hex digits whatever its type: tick 10 becomes
        // "tick=000000000000000a".
        std::snprintf(value, sizeof value, "%016llx", static_cast<unsigned long long>(v));
        text += name;
        text += '=';
        text += value;
        text += '\n';
    }
    return text;
}

GuestTrace::GuestTrace(const std::string& path, const char* max_frames_text) {
    uint64_t limit = 0;
    // A missing or refused limit leaves the default of 16384 frames.
    if (parse_max_frames(max_frames_text, &limit)) {
        max_frames_ = limit;
    }
    if (path.empty()) {
        return;
    }
    // Create the file only if nothing exists there: an existing file is never overwritten, and
    // O_EXCL also refuses a link planted at the path. The trace is written through this very
    // descriptor, so the path is never opened a second time.
#ifdef _WIN32
    // Windows: binary, and not inherited by child processes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_NOINHERIT, 0644);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
#endif
    // Failure is silent here: tracing stays off and enabled() returns false.
    if (fd < 0) {
        return;
    }
    output_ = ::fdopen(fd, "w");
    if (output_ == nullptr) {
        ::close(fd);
        return;
    }
    std::fputs("vantorelium-guest-trace-v1\n", output_);
    std::fflush(output_);
    // Set last, once the file is open and its heading written; frame_end relies on this when it
    // uses output_ without a null check.
    enabled_ = true;
}

GuestTrace::~GuestTrace() {
    if (output_ != nullptr) {
        std::fclose(output_);
    }
}

void GuestTrace::frame_begin(const uint8_t* rdram) {
    if (!enabled_) {
        return;
    }
    // Ticks start at 0, so a limit of 2 records ticks 0 and 1. Later frames still count up but
    // open no record, which makes their input and frame_end calls return early.
    const uint64_t tick = frames_started_.fetch_add(1);
    if (tick >= max_frames_) {
        return;
    }
    // A fresh record drops the inputs and the truncation flag of this thread's previous frame.
    t_frame.frame = CanonicalFrame{};
    t_frame.frame.tick = tick;
    t_frame.frame.input_ring_read_cursor_begin = read_half(rdram, kRingReadCursor);
    t_frame.frame.input_ring_write_cursor_begin = read_half(rdram, kRingWriteCursor);
    t_frame.active = true;
}

void GuestTrace::input(const uint8_t* rdram, const recomp_context* ctx) {
    if (!t_frame.active) {
        return;
    }
    CanonicalFrame& f = t_frame.frame;
    // The 721st input of a frame only sets the flag; the first 720 stay as they are.
    if (f.consumed_input.size() >= CanonicalFrame::kMaxInputs) {
        f.consumed_input_truncated = true;
        return;
    }
    ConsumedInput c;
    // The size before the append, so ordinals run from 0 within each frame.
    c.dispatch_ordinal = static_cast<uint32_t>(f.consumed_input.size());
    c.port = static_cast<uint8_t>(ctx->gpr[reg::a2]);
    // The casts keep the low bits of the registers: 16 for each raw word, 8 for the port.
    c.raw_word0 = static_cast<uint16_t>(ctx->gpr[reg::a0]);
    c.raw_word1 = static_cast<uint16_t>(ctx->gpr[reg::a1]);
    c.ring_read_cursor = read_half(rdram, kRingReadCursor);
    c.ring_write_cursor = read_half(rdram, kRingWriteCursor);
    f.consumed_input.push_back(c);
}

void GuestTrace::dispatch() {
    if (enabled_) {
        // Counts over the whole run and is not reset per frame, including dispatches outside a
        // recorded frame or past the frame limit.
        rng_update_count_.fetch_add(1);
    }
}

void GuestTrace::frame_end(const uint8_t* rdram) {
    if (!t_frame.active) {
        return;
    }
    // Closed first, so inputs that arrive before the next frame_begin are not recorded.
    t_frame.active = false;
    CanonicalFrame& f = t_frame.frame;
    f.global_rng_word = read_word(rdram, kGlobalRngWord);
    f.rng_update_count = rng_update_count_.load();
    for (int i = 0; i < 2; ++i) {
        f.player_rng_word[i] = {read_word(rdram, kPlayerRngWord[i]), true};
        f.candidate_score_offset_2af8[i] = {read_word(rdram, kScoreWord[i]), true};
        f.candidate_timer_offset_2b0c[i] = {read_word(rdram, kTimerWord[i]), true};
    }
    f.input_ring_read_cursor_end = read_half(rdram, kRingReadCursor);
    f.input_ring_write_cursor_end = read_half(rdram, kRingWriteCursor);
    f.context_steps_p1 = read_word(rdram, kContextStepsP1);
    f.dispatch_count = read_word(rdram, kDispatchCount);
    f.candidate_hud_word_800e241c = {read_word(rdram, kHudWord), true};
    f.candidate_delta_word_80160c60 = {read_word(rdram, kDeltaWord), true};
    // Formatted before the lock is taken, so the lock covers only the write and blocks from
    // different threads do not mix.
    const std::string block = format_canonical_frame(f) + "end-canonical-frame\n";
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(block.data(), 1, block.size(), output_);
    // Flushed per frame so that finished blocks reach the file even if the process ends without
    // closing it.
    std::fflush(output_);
}

GuestTrace& guest_trace() {
    // Built once, on the first call, so later changes to the environment have no effect. An unset
    // path becomes an empty string, which leaves tracing off.
    static GuestTrace trace([] {
        const char* p = std::getenv("VANTORELIUM_TRACE_PATH");
        return std::string(p != nullptr ? p : "");
    }(), std::getenv("VANTORELIUM_TRACE_MAX_FRAMES"));
    return trace;
}

}  // namespace vantorelium

void vantorelium::register_guest_trace_hooks() {
    TraceHooks hooks;
    hooks.frame_begin = [](uint8_t* rdram) {
        guest_trace().frame_begin(rdram);
        // Runs whether or not tracing is on. The trace has already taken its tick and starting
        // cursors when a hold begins.
        frame_hold_point(rdram);
    };
    hooks.input = [](uint8_t* rdram, recomp_context* ctx) { guest_trace().input(rdram, ctx); };
    hooks.frame_end = [](uint8_t* rdram) { guest_trace().frame_end(rdram); };
    hooks.dispatch = [] { guest_trace().dispatch(); };
    register_trace_hooks(hooks);
}
