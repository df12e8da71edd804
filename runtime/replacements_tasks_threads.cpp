/*
 * Unpacks guest registers and stack words for the task, thread and controller calls, passes them
 * to the host functions, and puts results back in v0 or guest memory. Task calls also bump
 * process-wide counters, which number the JSON lines on standard output and limit how many are
 * printed. The sound-request hook differs in that it blocks its caller, polling a guest counter
 * until it runs out.
 */
#include "runtime/replacements_tasks_threads.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/data_folder.h"
#include "runtime/events.h"
#include "runtime/guest_memory.h"
#include "runtime/os_shims.h"
#include "runtime/threads.h"

namespace vantorelium {

namespace {

// Atomic, so calls from different threads still get distinct sequence numbers.
std::atomic<uint32_t> g_rsp_submit_sequence{0};
std::atomic<uint32_t> g_rsp_yield_sequence{0};
std::atomic<uint32_t> g_rsp_yielded_sequence{0};

constexpr uint32_t kReportedSubmissions = 12;
constexpr uint32_t kReportedYields = 4;

uint32_t a_reg(const recomp_context* ctx, int r) { return static_cast<uint32_t>(ctx->gpr[r]); }

// Image words are already in host order, so a plain copy gives the guest value without swapping;
// offset must be a multiple of 4.
uint32_t image_word(const uint8_t* rdram, uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, rdram + offset, 4);
    return value;
}

}  // namespace

uint32_t rsp_submit_count() { return g_rsp_submit_sequence.load(); }
uint32_t rsp_yield_count() { return g_rsp_yield_sequence.load(); }
uint32_t rsp_yielded_count() { return g_rsp_yielded_sequence.load(); }

}  // namespace vantorelium

using namespace vantorelium;

void osSpTaskStartGo_recomp(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t task = a_reg(ctx, reg::a0);
    // fetch_add returns the old count, so adding 1 numbers the first submission 1.
    const uint32_t sequence = g_rsp_submit_sequence.fetch_add(1) + 1;
    const uint32_t offset = task & 0x7FFFFFu;
    // 0x7FFFC0 is the last offset with 64 bytes, a whole task record, below 8 MiB. The check
    // protects only the report: the task is submitted either way.
    if (sequence <= kReportedSubmissions && offset <= 0x7FFFC0u) {
        std::fprintf(stdout,
                     "{\"event\":\"rsp_task_submit\",\"run_id\":\"%s\",\"sequence\":%u,\"type\":%u,"
                     "\"descriptor\":\"0x%08X\",\"ucode\":\"0x%08X\",\"data\":\"0x%08X\"}\n",
                     run_id().c_str(), sequence, image_word(rdram, offset), task, image_word(rdram, offset + 16),
                     image_word(rdram, offset + 48));
        std::fflush(stdout);
    }
    submit_rsp_task(rdram, task);
}

void osSpTaskYield_recomp(uint8_t*, recomp_context*) {
    const uint32_t sequence = g_rsp_yield_sequence.fetch_add(1) + 1;
    if (sequence <= kReportedYields) {
        std::fprintf(stdout, "{\"event\":\"rsp_task_yield_ignored\",\"run_id\":\"%s\",\"sequence\":%u}\n",
                     run_id().c_str(), sequence);
        std::fflush(stdout);
    }
}

void osSpTaskYielded_recomp(uint8_t*, recomp_context* ctx) {
    ctx->gpr[reg::v0] = 0;
    const uint32_t sequence = g_rsp_yielded_sequence.fetch_add(1) + 1;
    if (sequence <= kReportedYields) {
        std::fprintf(stdout,
                     "{\"event\":\"rsp_task_yielded_check\",\"run_id\":\"%s\",\"sequence\":%u,\"yielded\":false}\n",
                     run_id().c_str(), sequence);
        std::fflush(stdout);
    }
}

void osCreateThread_recomp(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t stack = mem_read_u32(rdram, ctx->gpr[reg::sp] + 16);
    // Signed, so a negative guest priority keeps its sign.
    const int32_t priority = static_cast<int32_t>(mem_read_u32(rdram, ctx->gpr[reg::sp] + 20));
    osCreateThread(rdram, a_reg(ctx, reg::a0), static_cast<int32_t>(a_reg(ctx, reg::a1)), a_reg(ctx, reg::a2),
                   a_reg(ctx, reg::a3), stack, priority);
}

void osStartThread_recomp(uint8_t* rdram, recomp_context* ctx) { osStartThread(rdram, a_reg(ctx, reg::a0)); }

void osContInit_recomp(uint8_t* rdram, recomp_context* ctx) {
    // The host function fills a local byte, and mem_write_u8 then places it, since guest bytes do
    // not sit at their plain offsets in the image. It stays 0 if the host function leaves it
    // alone.
    uint8_t bit_pattern = 0;
    const int32_t result = osContInit(rdram, &bit_pattern, a_reg(ctx, reg::a2));
    mem_write_u8(rdram, guest_addr(a_reg(ctx, reg::a1)), bit_pattern);
    ctx->gpr[reg::v0] = result;
}

void osContStartReadData_recomp(uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = osContStartReadData(); }

void osContGetReadData_recomp(uint8_t* rdram, recomp_context* ctx) {
    // Ports the host does not fill (before osContInit, or beyond the controller count) count as
    // not read, so their guest records stay as they were.
    HostPad pads[4];
    for (HostPad& pad : pads) {
        pad.error = kContNoDevice;
    }
    osContGetReadData(pads);
    const int64_t base = guest_addr(a_reg(ctx, reg::a0));
    for (int p = 0; p < 4; ++p) {
        if (pads[p].error != 0) {
            continue;
        }
        // Records are 6 bytes apart, so port 2 starts at base + 12: buttons at 0, stick at 2 and
        // 3, error at 4. Byte 5 is left as it was.
        const int64_t record = base + 6 * p;
        mem_write_u16(rdram, record, pads[p].buttons);
        mem_write_u8(rdram, record + 2, static_cast<uint8_t>(pads[p].stick_x));
        mem_write_u8(rdram, record + 3, static_cast<uint8_t>(pads[p].stick_y));
        mem_write_u8(rdram, record + 4, 0);
    }
}

void vantorelium_sound_request_wait_hook(uint8_t* rdram, recomp_context* ctx) {
    const int64_t countdown = guest_addr(kSoundRequestCountdown);
    mem_write_u16(rdram, countdown, static_cast<uint16_t>(ctx->gpr[reg::a0]));
    // Read again on each pass because the count is lowered elsewhere while this thread yields. The
    // signed test makes a start value of 0, or of 0x8000 and above, return at once.
    while (static_cast<int16_t>(mem_read_u16(rdram, countdown)) > 0) {
        yield_briefly(rdram);
    }
}
