/*
 * Logs calls to the wrapped translated routines, lets a test put its own body in place of one, and
 * offers helpers that work on guest message queues. Each wrapped entry passes through run_wrapped,
 * which stores the argument registers and then runs either the replacement or the real routine.
 * The log and the replacement map are process-wide and share one mutex, so entries from one test
 * stay until reset_routines clears them.
 */
#include "generated/system_layer/tests/system_test_support.h"

#include <map>
#include <mutex>

#include "generated/testing/guest_call_wrap.h"
#include "runtime/message_queue.h"
#include "runtime/os_shims.h"
#include "runtime/replacements_audio.h"
#include "runtime/replacements_tasks_threads.h"

namespace system_test {

namespace {
std::mutex g_mutex;
std::map<std::string, std::function<void(uint8_t*, recomp_context*)>> g_replacements;
std::vector<RoutineCall> g_calls;

void run_wrapped(const char* name, uint8_t* rdram, recomp_context* ctx, void (*real)(uint8_t*, recomp_context*)) {
    // The body is copied under the lock and run after it is released. The mutex is not recursive,
    // so a body that reaches another wrapped routine or asks for routine_calls would deadlock if
    // the lock were still held.
    std::function<void(uint8_t*, recomp_context*)> body;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Arguments are stored before the body runs, because the body may overwrite the registers
        // in ctx.
        g_calls.push_back({name, lo32(ctx->gpr[reg::a0]), lo32(ctx->gpr[reg::a1]), lo32(ctx->gpr[reg::a2]),
                           lo32(ctx->gpr[reg::a3])});
        auto it = g_replacements.find(name);
        if (it != g_replacements.end()) body = it->second;
    }
    if (body) {
        body(rdram, ctx);
    } else {
        real(rdram, ctx);
    }
}
}  // namespace

void replace_routine(const std::string& name, std::function<void(uint8_t*, recomp_context*)> body) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A second replacement for the same name takes the place of the first. An empty function
    // brings the real routine back, since run_wrapped tests the body before using it.
    g_replacements[name] = std::move(body);
}
// Returns a copy in call order, empty when the routine was not called, so the caller can read it
// without the lock.
std::vector<RoutineCall> routine_calls(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<RoutineCall> out;
    for (const auto& c : g_calls) {
        if (c.name == name) out.push_back(c);
    }
    return out;
}
void reset_routines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_replacements.clear();
    g_calls.clear();
}

void create_queue(GuestMachine& m, uint32_t queue, uint32_t slots, uint32_t count) {
    vantorelium::osCreateMesgQueue(m.rdram(), queue, slots, static_cast<int32_t>(count));
}

bool post(GuestMachine& m, uint32_t queue, uint32_t message) {
    return vantorelium::osSendMesg(m.rdram(), queue, message, 0) == 0;
}

uint32_t queued(GuestMachine& m, uint32_t queue) { return m.read_u32(queue + vantorelium::os_mesg_queue::kValidCount); }

// Any exception other than QueueRanDry, such as IdleLoopReached, passes through to the test.
uint32_t run_until_dry(GuestMachine& m, recomp_func_t fn) {
    try {
        m.call(fn);
    } catch (const QueueRanDry& dry) {
        return dry.queue;
    }
    return 0;
}

}  // namespace system_test

// ---- wrapped translated routines ----
#define WRAPPED_ROUTINE(name, length)                                     \
    GUEST_REAL(name, length);                                             \
    GUEST_WRAP(name, length) { system_test::run_wrapped_entry(#name, rdram, ctx, real_##name); }

namespace system_test {
// The macro above names this function, but it has to be declared just before the first expansion
// below.
inline void run_wrapped_entry(const char* name, uint8_t* rdram, recomp_context* ctx,
                              void (*real)(uint8_t*, recomp_context*)) {
    run_wrapped(name, rdram, ctx, real);
}
}  // namespace system_test

// The second argument is the character count of the name: func_80029510 has 13,
// osAiSetFrequency_recomp has 23. A new entry needs its own count.
WRAPPED_ROUTINE(func_80029510, 13)
WRAPPED_ROUTINE(osAiSetFrequency_recomp, 23)
WRAPPED_ROUTINE(osAiGetLength_recomp, 20)
WRAPPED_ROUTINE(osAiSetNextBuffer_recomp, 24)
WRAPPED_ROUTINE(vantorelium_sound_request_wait_hook, 35)
WRAPPED_ROUTINE(func_800D20B0, 13)
WRAPPED_ROUTINE(func_800D3640, 13)
WRAPPED_ROUTINE(func_80028520, 13)
WRAPPED_ROUTINE(func_8002AD20, 13)
WRAPPED_ROUTINE(func_80029760, 13)
WRAPPED_ROUTINE(func_8002B210, 13)
WRAPPED_ROUTINE(func_800D3184, 13)
WRAPPED_ROUTINE(func_8002AF20, 13)
WRAPPED_ROUTINE(func_8002F55C, 13)
WRAPPED_ROUTINE(func_8002FD9C, 13)
WRAPPED_ROUTINE(func_8002FF08, 13)
WRAPPED_ROUTINE(func_800331B0, 13)
WRAPPED_ROUTINE(func_800305B0, 13)
WRAPPED_ROUTINE(func_80030964, 13)
WRAPPED_ROUTINE(func_80031A98, 13)

// Thread 1 ends in the runtime's idle loop; here it ends the test's call instead.
extern "C" [[noreturn]] void __wrap__ZN11vantorelium13run_idle_loopEPh(uint8_t*) { throw system_test::IdleLoopReached{}; }
