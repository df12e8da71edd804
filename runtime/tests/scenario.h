// Scaffolding for scenario tests of the guest-thread runtime: each scenario runs in a forked
// child (the runtime's globals and its never-joined game threads stay there) under an alarm, so
// a scenario that hangs ends as a failed test instead of a stuck run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/recomp_context.h"
#include "runtime/testing/child_process.h"

// A child that ended normally with status 0 (a ThreadSanitizer report turns the status into 66).
#define ASSERT_CLEAN_EXIT(r)                                                           \
    do {                                                                               \
        ASSERT_TRUE((r).exited) << "signal " << (r).signal << "\n" << (r).err;        \
        ASSERT_EQ((r).exit_code, 0) << (r).err;                                        \
    } while (0)

namespace vantorelium::testkit {

// Guest addresses the scenarios use.
constexpr uint32_t thread_address(int index) { return 0x80200000u + static_cast<uint32_t>(index) * 0x100u; }
constexpr uint32_t stack_address(int index) { return 0x80300000u + static_cast<uint32_t>(index) * 0x1000u; }
constexpr uint32_t queue_address(int index) { return 0x80210000u + static_cast<uint32_t>(index) * 0x40u; }
constexpr uint32_t message_array(int index) { return 0x80220000u + static_cast<uint32_t>(index) * 0x100u; }
// Entry addresses that the production table never contains.
constexpr uint32_t test_entry_address(int index) { return 0x90000000u + static_cast<uint32_t>(index) * 4u; }

// Appends one line to the scenario's trace. Deliberately unlocked: guest threads run one at a time,
// and ThreadSanitizer reports any two that do not.
void trace(const std::string& line);
std::string trace_text();

// Signals the child's main thread that the scenario is over (any thread).
void scenario_done();
// Waits for scenario_done; false after `timeout_ms`.
bool wait_scenario_done(int timeout_ms = 5000);

// Runs `body` in a child with a fresh image. After `body` returns the child prints the trace on
// standard output and ends. The alarm ends a hung child after `timeout_s` seconds.
ChildResult run_scenario(const std::function<void(uint8_t* rdram)>& body, unsigned timeout_s = 10);

// One guest thread of a scenario: OSThread at thread_address(index), id = index, argument = index.
struct ThreadSpec {
    int index;
    int32_t priority;
    recomp_func_t entry;
};

// Starts the runtime's thread cleaner once per child (boot_threads does it too).
void ensure_thread_cleaner();

// Creates guest thread 0 (priority 100) from the calling (non-game) thread and starts it. Thread 0
// creates and starts every listed thread in order, lowers itself to priority 0 and becomes the idle thread;
// with `done_when_idle` it traces "idle" and calls scenario_done first. Waits for scenario_done.
// Returns false when the wait timed out.
bool boot_threads(uint8_t* rdram, const std::vector<ThreadSpec>& specs, bool done_when_idle);

// Creates guest thread `index` with `entry` (registered under test_entry_address(index)).
void create_test_thread(uint8_t* rdram, int index, int32_t priority, recomp_func_t entry);

// The argument a guest entry received (its index under boot_threads).
inline int entry_index(const recomp_context* ctx) { return static_cast<int>(ctx->gpr[reg::a0]); }

// Blocks the calling host thread for good (a scenario thread that must neither return nor block
// in the runtime).
[[noreturn]] void park_forever();

}  // namespace vantorelium::testkit
