/*
 * Puts a recorder in front of the runtime's console calls and, for some of them, a canned answer
 * in place of the real work. Each wrapper first notes the arguments, then either runs the real
 * shim or sets v0 itself. The call list, the answers and the refill hook are globals shared by the
 * whole test binary, so a test should call reset() before it relies on them. The receive has its
 * own wrapper because it must never block the single test thread.
 */
#include "generated/testing/os_call_recorder.h"

#include "generated/testing/guest_call_wrap.h"

#include <mutex>

#include "runtime/message_queue.h"
#include "runtime/os_shims.h"
#include "runtime/recomp.h"
#include "runtime/replacements_cartridge_eeprom.h"
#include "runtime/replacements_tasks_threads.h"

using vantorelium::testkit::OsCall;
using vantorelium::testkit::QueueRanDry;

namespace {

// Held only while the list is touched, never while a real shim or the refill hook runs, so either
// may lead to further recorded calls.
std::mutex g_mutex;
std::vector<OsCall> g_calls;
uint32_t g_current_framebuffer = 0x803B5000;
uint32_t g_next_framebuffer = 0x803B5000;
uint32_t g_task_yielded = 0;
uint32_t g_controller_init_result = 0;
std::function<bool(uint8_t*, uint32_t)> g_when_dry;

// Reads both stack words whether or not the call takes that many arguments, so sp must point into
// the guest image; for shorter calls they are just whatever the stack held.
void record(const char* name, uint8_t* rdram, const recomp_context* ctx) {
    const int64_t sp = ctx->gpr[reg::sp];
    OsCall c{name,
             lo32(ctx->gpr[reg::a0]),
             lo32(ctx->gpr[reg::a1]),
             lo32(ctx->gpr[reg::a2]),
             lo32(ctx->gpr[reg::a3]),
             mem_read_u32(rdram, addiu(sp, 16)),
             mem_read_u32(rdram, addiu(sp, 20))};
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back(std::move(c));
}

}  // namespace

namespace vantorelium::testkit::os_calls {

void reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
    g_current_framebuffer = g_next_framebuffer = 0x803B5000;
    g_task_yielded = 0;
    g_controller_init_result = 0;
    // Also drops whatever the hook captured, which may not outlive the test that set it.
    g_when_dry = nullptr;
}
std::vector<OsCall> all() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls;
}
std::vector<OsCall> of(const std::string& name) {
    std::vector<OsCall> out;
    // Works on the copy from all(), which takes the lock itself; holding the mutex here as well
    // would deadlock.
    for (const OsCall& c : all()) {
        if (c.name == name) out.push_back(c);
    }
    return out;
}
std::vector<std::string> names_without_messages() {
    std::vector<std::string> out;
    for (const OsCall& c : all()) {
        if (c.name != "osRecvMesg" && c.name != "osSendMesg") out.push_back(c.name);
    }
    return out;
}
void set_framebuffers(uint32_t current, uint32_t next) {
    g_current_framebuffer = current;
    g_next_framebuffer = next;
}
void set_task_yielded(uint32_t yielded) { g_task_yielded = yielded; }
void set_controller_init_result(uint32_t result) { g_controller_init_result = result; }
void set_when_dry(std::function<bool(uint8_t*, uint32_t)> refill) { g_when_dry = std::move(refill); }

}  // namespace vantorelium::testkit::os_calls

// Records before the real call, so the entry shows the arguments as they were on entry. The length
// is part of the mangled symbol: osSendMesg_recomp has 17 characters, and a wrong count fails to
// compile.
#define RECORD_THEN_REAL(name, length, label)                      \
    GUEST_REAL(name, length);                                      \
    GUEST_WRAP(name, length) {                                     \
        record(label, rdram, ctx);                                 \
        real_##name(rdram, ctx);                                   \
    }
// The value expression is evaluated on every call, so a setter used halfway through a test affects
// the calls after it.
#define RECORD_ONLY(name, length, label, value)                       \
    GUEST_WRAP(name, length) {                                     \
        record(label, rdram, ctx);                                 \
        ctx->gpr[reg::v0] = sx32(static_cast<uint32_t>(value));    \
    }

GUEST_REAL(osRecvMesg_recomp, 17);
GUEST_WRAP(osRecvMesg_recomp, 17) {
    // Recorded first, so a receive that ends in QueueRanDry is still in the list.
    record("osRecvMesg", rdram, ctx);
    const uint32_t queue = lo32(ctx->gpr[reg::a0]);
    const bool blocking = lo32(ctx->gpr[reg::a2]) == 1;
    // Messages that host-side calls posted (a cartridge transfer's completion) arrive first.
    vantorelium::drain_external_messages(rdram);
    // Reads the count from guest memory each time, so the second check sees what the hook has
    // posted.
    const auto empty = [&] {
        return mem_read_u32(rdram, guest_addr(queue + vantorelium::os_mesg_queue::kValidCount)) == 0;
    };
    if (blocking && empty()) {
        // Throws if there is no hook, if the hook returns false, or if it returns true but left
        // this queue empty. A blocking receive therefore reaches the real shim only with a message
        // waiting; a non-blocking one goes straight through.
        if (!g_when_dry || !g_when_dry(rdram, queue) || empty()) {
            throw QueueRanDry{queue};
        }
    }
    real_osRecvMesg_recomp(rdram, ctx);
}

RECORD_THEN_REAL(osSendMesg_recomp, 17, "osSendMesg")
RECORD_THEN_REAL(osJamMesg_recomp, 16, "osJamMesg")
RECORD_THEN_REAL(osCreateMesgQueue_recomp, 24, "osCreateMesgQueue")
RECORD_THEN_REAL(osSetEventMesg_recomp, 21, "osSetEventMesg")
RECORD_THEN_REAL(osEepromProbe_recomp, 20, "osEepromProbe")
RECORD_THEN_REAL(osEepromRead_recomp, 19, "osEepromRead")
RECORD_THEN_REAL(osEepromWrite_recomp, 20, "osEepromWrite")
RECORD_ONLY(osCreateThread_recomp, 21, "osCreateThread", 0)
RECORD_ONLY(osStartThread_recomp, 20, "osStartThread", 0)
RECORD_ONLY(osSetThreadPri_recomp, 21, "osSetThreadPri", 0)
RECORD_ONLY(osSpTaskStartGo_recomp, 22, "osSpTaskStartGo", 0)
RECORD_ONLY(osSpTaskYield_recomp, 20, "osSpTaskYield", 0)
RECORD_ONLY(osSpTaskYielded_recomp, 22, "osSpTaskYielded", g_task_yielded)
RECORD_ONLY(osViGetCurrentFramebuffer_recomp, 32, "osViGetCurrentFramebuffer", g_current_framebuffer)
RECORD_ONLY(osViGetNextFramebuffer_recomp, 29, "osViGetNextFramebuffer", g_next_framebuffer)
RECORD_ONLY(osViSwapBuffer_recomp, 21, "osViSwapBuffer", 0)
RECORD_ONLY(osViBlack_recomp, 16, "osViBlack", 0)
RECORD_ONLY(osViSetMode_recomp, 18, "osViSetMode", 0)
RECORD_ONLY(osViSetSpecialFeatures_recomp, 29, "osViSetSpecialFeatures", 0)
RECORD_ONLY(osViSetEvent_recomp, 19, "osViSetEvent", 0)
RECORD_ONLY(osContInit_recomp, 17, "osContInit", g_controller_init_result)
RECORD_ONLY(osContStartReadData_recomp, 26, "osContStartReadData", 0)
RECORD_ONLY(osContGetReadData_recomp, 24, "osContGetReadData", 0)
RECORD_ONLY(vantorelium_osPiRawReadIo, 25, "osPiRawReadIo", 0)
