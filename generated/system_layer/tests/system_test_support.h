// Shared pieces of the system-layer tests: a guest machine whose console calls are recorded
// (os_call_recorder.h), overridable translated callees that the test binary wraps, and helpers
// that lay queues, messages and task records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "generated/testing/guest_machine.h"
#include "generated/testing/os_call_recorder.h"
#include "generated/testing/stand_ins.h"
#include "runtime/recomp.h"
#include "runtime/threads.h"

namespace system_test {

using vantorelium::testkit::GuestMachine;
using vantorelium::testkit::OsCall;
using vantorelium::testkit::QueueRanDry;
using vantorelium::testkit::StandIns;
namespace os_calls = vantorelium::testkit::os_calls;

// A call of a wrapped translated routine: its name and a0-a3 on entry.
struct RoutineCall {
    std::string name;
    uint32_t a0, a1, a2, a3;
};

// The wrapped translated routines of the test binary record every call and run the real routine
// unless a test replaces it here.
void replace_routine(const std::string& name, std::function<void(uint8_t*, recomp_context*)> body);
std::vector<RoutineCall> routine_calls(const std::string& name);
void reset_routines();

// Thrown by the wrapped idle loop (thread 1's last step).
struct IdleLoopReached {};

// Creates a guest message queue of `count` messages at `queue` with its slots at `slots`.
void create_queue(GuestMachine& m, uint32_t queue, uint32_t slots, uint32_t count);
// Appends a message to a queue (not blocking); false when it is full.
bool post(GuestMachine& m, uint32_t queue, uint32_t message);
// Number of messages held by a queue.
uint32_t queued(GuestMachine& m, uint32_t queue);

// Calls `fn` and returns the queue whose empty blocking receive ended it (0 if it returned).
uint32_t run_until_dry(GuestMachine& m, recomp_func_t fn);

// A fixture that resets the recorder, the wrapped routines and the stand-ins around each test.
// The test's thread counts as the running game thread, so that messages reach guest queues at once.
class SystemTest : public ::testing::Test {
protected:
    SystemTest() {
        vantorelium::mark_calling_thread_as_game_thread();
        os_calls::reset();
        reset_routines();
    }
    ~SystemTest() override {
        os_calls::reset();
        reset_routines();
    }
    GuestMachine m;
    StandIns stand_ins;
};

}  // namespace system_test
