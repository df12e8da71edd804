/*
 * Runs a test body in a child process, where it can start guest threads, collect a text trace and
 * wait for an end signal. The boot call copies its thread list into globals and starts guest
 * thread 0, whose entry reads that list back, because a guest entry takes no extra data. The
 * trace, the list and the semaphore are process-wide, so a scenario keeps its state apart from
 * others by changing them only in its child.
 */
#include "runtime/tests/scenario.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "runtime/concurrent_queue.h"
#include "runtime/rdram.h"
#include "runtime/threads.h"

namespace vantorelium::testkit {

namespace {
std::string g_trace;
moodycamel::LightweightSemaphore g_done;
std::vector<ThreadSpec> g_specs;
bool g_done_when_idle = false;

void boot_entry(uint8_t* rdram, recomp_context*) {
    for (const auto& spec : g_specs) {
        create_test_thread(rdram, spec.index, spec.priority, spec.entry);
    }
    for (const auto& spec : g_specs) {
        osStartThread(rdram, thread_address(spec.index));
    }
    // Priority 100 holds back listed threads of lower priority until here. The call comes back
    // once thread 0 is scheduled again, so "idle" follows their traces.
    osSetThreadPri(rdram, 0, 0);
    if (g_done_when_idle) {
        trace("idle");
        scenario_done();
    }
    run_idle_loop(rdram);
}
}  // namespace

void trace(const std::string& line) {
    g_trace += line;
    g_trace += '\n';
}

std::string trace_text() { return g_trace; }

void scenario_done() { g_done.signal(); }

// The semaphore counts microseconds: 5000 ms becomes 5000000. A signal sent before the wait is
// kept.
bool wait_scenario_done(int timeout_ms) { return g_done.wait(static_cast<int64_t>(timeout_ms) * 1000); }

ChildResult run_scenario(const std::function<void(uint8_t* rdram)>& body, unsigned timeout_s) {
    return run_in_child([&] {
        alarm(timeout_s);
        // Game threads are never joined; the image must outlive them, so it is never freed.
        uint8_t* rdram = allocate_rdram().release();
        body(rdram);
        std::fputs(trace_text().c_str(), stdout);
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit flushes no stdio buffers, hence the flushes above, and runs no static destructors
        // under live game threads.
        _exit(0);
    });
}

void create_test_thread(uint8_t* rdram, int index, int32_t priority, recomp_func_t entry) {
    register_guest_entry_override(test_entry_address(index), entry);
    osCreateThread(rdram, thread_address(index), index, test_entry_address(index), static_cast<uint32_t>(index),
                   stack_address(index), priority);
}

void ensure_thread_cleaner() {
    static bool started = false;
    if (!started) {
        started = true;
        start_thread_cleaner();
    }
}

bool boot_threads(uint8_t* rdram, const std::vector<ThreadSpec>& specs, bool done_when_idle) {
    ensure_thread_cleaner();
    g_specs = specs;
    g_done_when_idle = done_when_idle;
    create_test_thread(rdram, 0, 100, boot_entry);
    osStartThread(rdram, thread_address(0));
    return wait_scenario_done();
}

void park_forever() {
    for (;;) {
        pause();
    }
}

}  // namespace vantorelium::testkit
