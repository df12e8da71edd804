/*
 * Stands between the guest's audio calls and the host's audio functions: arguments come from the
 * guest registers, are checked, and the result goes back in v0. State is shared through atomics,
 * while the front end's callbacks sit behind a mutex. A buffer is passed on only once the queue
 * has room; after one wait times out, later calls are refused at once until a call finds room
 * again. With probing enabled, a frequency change also starts a burst of log events from the other
 * two calls.
 */
#include "runtime/replacements_audio.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "runtime/fatal.h"
#include "runtime/guest_memory.h"
#include "runtime/os_shims.h"

namespace vantorelium {

namespace {

std::atomic<uint64_t> g_attempts{0};
std::atomic<uint64_t> g_fifo_rejections{0};
std::atomic<uint64_t> g_fifo_wait_events{0};
std::atomic<uint64_t> g_fifo_waits_ms{0};
std::atomic<uint64_t> g_length_caps{0};
// Set when a wait for room runs out and cleared by the next accepted buffer, so a stalled queue
// costs the guest one full wait, not one per call.
std::atomic<bool> g_fifo_timed_out{false};
std::atomic<uint32_t> g_frequency{0};
// One sequence for all three probe events, so their order can be rebuilt from the log.
std::atomic<uint64_t> g_probe_ordinal{0};
std::atomic<int32_t> g_length_probe_budget{0};
std::atomic<int32_t> g_dma_probe_budget{0};

std::mutex g_queries_mutex;
AudioFifoQueries g_queries;

// Returns a copy, so the callbacks run with the mutex released and a concurrent replacement cannot
// leave a mix of old and new pointers.
AudioFifoQueries queries() {
    std::lock_guard lock(g_queries_mutex);
    return g_queries;
}

size_t head_bytes() {
    const auto q = queries();
    return q.head_bytes != nullptr ? q.head_bytes() : 0;
}
bool fifo_full() {
    const auto q = queries();
    return q.fifo_full != nullptr && q.fifo_full();
}
// The 100 ms fallback matters only when fifo_full is supplied without a timeout; with no
// fifo_full, no wait starts.
int32_t drain_timeout_ms() {
    const auto q = queries();
    return q.drain_timeout_ms != nullptr ? q.drain_timeout_ms() : 100;
}

bool env_equals(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v != nullptr && std::strcmp(v, value) == 0;
}

bool raw_length_mode() {
    // Read once, on first use; later changes to the environment have no effect.
    static const bool raw = env_equals("VANTORELIUM_AUDIO_LENGTH_MODE", "raw");
    return raw;
}

bool probing() {
    static const bool enabled = env_equals("VANTORELIUM_AUDIO_TRANSITION_PROBE", "1");
    return enabled;
}

uint32_t guest_word(const uint8_t* rdram, uint32_t address) { return mem_read_u32(rdram, guest_addr(address)); }

// Decrements a budget that is not 0; the test and the decrement need not be one step.
void spend(std::atomic<int32_t>& budget) { budget.fetch_sub(1); }

}  // namespace

void set_audio_fifo_queries(const AudioFifoQueries& q) {
    std::lock_guard lock(g_queries_mutex);
    g_queries = q;
}

// Each counter is loaded separately, so a snapshot taken during a call can show an attempt without
// its outcome.
AudioInterfaceCounters audio_interface_counters() {
    AudioInterfaceCounters c;
    c.attempts = g_attempts.load();
    c.fifo_rejections = g_fifo_rejections.load();
    c.fifo_wait_events = g_fifo_wait_events.load();
    c.fifo_waits_ms = g_fifo_waits_ms.load();
    c.length_caps = g_length_caps.load();
    return c;
}

uint32_t ai_shim_frequency() { return g_frequency.load(); }

}  // namespace vantorelium

using namespace vantorelium;

void osAiSetFrequency_recomp(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t hz = static_cast<uint32_t>(ctx->gpr[reg::a0]);
    // A negative a0 becomes a huge unsigned value and fails the upper bound.
    if (hz < 8000 || hz > 96000) {
        fatal_unsupported("osAiSetFrequency", hz, 0, "linux-audio-frequency");
    }
    // Logged before the switch, while g_frequency and the queue still describe the old rate.
    if (probing()) {
        const uint64_t ordinal = g_probe_ordinal.fetch_add(1);
        std::fprintf(stderr,
                     "{\"event\":\"audio_transition_frequency\",\"ordinal\":%" PRIu64 ",\"old_hz\":%u,\"new_hz\":%u,"
                     "\"old_head_bytes\":%zu,\"guest_base_frames\":%u,\"guest_min_frames\":%u}\n",
                     ordinal, g_frequency.load(), hz, head_bytes(), guest_word(rdram, kGuestAudioBaseFrames),
                     guest_word(rdram, kGuestAudioMinFrames));
        std::fflush(stderr);
        // The next 32 length queries and 8 buffer submissions will print, whatever is left from an
        // earlier change.
        g_length_probe_budget.store(32);
        g_dma_probe_budget.store(8);
    }
    osAiSetFrequency(hz);
    g_frequency.store(hz);
    ctx->gpr[reg::v0] = static_cast<int64_t>(hz);
}

void osAiGetLength_recomp(uint8_t* rdram, recomp_context* ctx) {
    const bool raw = raw_length_mode();
    uint32_t length = raw ? static_cast<uint32_t>(head_bytes()) : osAiGetLength();
    const uint32_t base_frames = guest_word(rdram, kGuestAudioBaseFrames);
    // A base of 0 means there is no frame size to cap by; applying the formula anyway would limit
    // every answer to 384 bytes.
    if (base_frames != 0 && !raw) {
        // Four bytes per frame plus 96 frames of slack: a base of 736 gives 2944 + 384 = 3328
        // bytes. The 64-bit product cannot overflow for any guest word.
        const uint64_t cap = 4 * uint64_t{base_frames} + 384;
        if (length > cap) {
            length = static_cast<uint32_t>(cap);
            g_length_caps.fetch_add(1);
        }
    }
    ctx->gpr[reg::v0] = static_cast<int64_t>(uint64_t{length});
    if (probing()) {
        bool print = false;
        if (g_length_probe_budget.load() != 0) {
            spend(g_length_probe_budget);
            print = true;
        } else {
            // With the burst spent, only lengths beyond the cap's limit print. A capped length
            // never passes this test, so such events come from raw mode or a base of 0.
            print = length / 4 > uint64_t{base_frames} + 96;
        }
        if (print) {
            const uint64_t ordinal = g_probe_ordinal.fetch_add(1);
            std::fprintf(stderr,
                         "{\"event\":\"audio_transition_length\",\"ordinal\":%" PRIu64 ",\"frequency_hz\":%u,"
                         "\"guest_base_frames\":%u,\"guest_min_frames\":%u,\"head_bytes\":%zu,\"reported_bytes\":%u,"
                         "\"raw_mode\":%s}\n",
                         ordinal, g_frequency.load(), base_frames, guest_word(rdram, kGuestAudioMinFrames),
                         head_bytes(), length, raw ? "true" : "false");
            std::fflush(stderr);
        }
    }
}

void osAiSetNextBuffer_recomp(uint8_t* rdram, recomp_context* ctx) {
    g_attempts.fetch_add(1);
    const uint32_t buffer = static_cast<uint32_t>(ctx->gpr[reg::a0]);
    const uint32_t count = static_cast<uint32_t>(ctx->gpr[reg::a1]);
    // The count is unsigned, so a negative guest value exceeds the maximum and is caught here too.
    const bool bad_size = (count % 4) != 0 || count > kMaxAudioBufferBytes;
    // A bad size prints even with no budget left, because the fatal call below follows it.
    if (probing() && (g_dma_probe_budget.load() != 0 || bad_size)) {
        const uint64_t ordinal = g_probe_ordinal.fetch_add(1);
        if (g_dma_probe_budget.load() != 0) {
            spend(g_dma_probe_budget);
        }
        std::fprintf(stderr,
                     "{\"event\":\"audio_transition_dma\",\"ordinal\":%" PRIu64 ",\"byte_count\":%u,"
                     "\"signed_byte_count\":%d,\"frequency_hz\":%u,\"head_bytes\":%zu,\"guest_base_frames\":%u,"
                     "\"guest_min_frames\":%u}\n",
                     ordinal, count, static_cast<int32_t>(count), g_frequency.load(), head_bytes(),
                     guest_word(rdram, kGuestAudioBaseFrames), guest_word(rdram, kGuestAudioMinFrames));
        std::fflush(stderr);
    }
    if (bad_size) {
        fatal_unsupported("osAiSetNextBuffer", count, 0x8007EDC8, "linux-audio-dma-size");
    }
    if (fifo_full()) {
        if (g_fifo_timed_out.load()) {
            g_fifo_rejections.fetch_add(1);
            ctx->gpr[reg::v0] = -1;
            return;
        }
        g_fifo_wait_events.fetch_add(1);
        const int32_t limit = drain_timeout_ms();
        int32_t waited = 0;
        // Polls in 1 ms sleeps. `waited` counts sleeps, not measured time, so the real delay can
        // be longer; a limit of 0 gives up before the first sleep.
        while (fifo_full()) {
            if (waited >= limit) {
                g_fifo_waits_ms.fetch_add(static_cast<uint64_t>(waited));
                g_fifo_timed_out.store(true);
                g_fifo_rejections.fetch_add(1);
                std::fprintf(stderr,
                             "{\"event\":\"audio_fifo_drain_timeout\",\"frequency_hz\":%u,\"head_bytes\":%zu,"
                             "\"waits_ms\":%u,\"max_waits_ms\":%u}\n",
                             g_frequency.load(), head_bytes(), static_cast<uint32_t>(waited),
                             static_cast<uint32_t>(limit));
                std::fflush(stderr);
                ctx->gpr[reg::v0] = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++waited;
        }
        // Waits that end well add their time here, and timed-out ones add theirs before returning,
        // so the total covers both.
        g_fifo_waits_ms.fetch_add(static_cast<uint64_t>(waited));
    }
    // Reached only when the queue has room, which restores the full wait for the next time it
    // fills.
    g_fifo_timed_out.store(false);
    osAiSetNextBuffer(rdram, buffer, count);
    ctx->gpr[reg::v0] = 0;
}
