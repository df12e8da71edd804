// Recording fakes of the runtime's console-call shims for single-threaded tests of translated
// routines. A test binary links `vantorelium_os_call_recorder` with the link options in
// VANTORELIUM_OS_RECORDER_WRAPS (CMake); every wrapped shim then records its call in order.
// Message queues, events and the EEPROM stay real; calls that would start host threads, tasks or
// video work are only recorded; a blocking receive on an empty queue throws `QueueRanDry`, which
// ends a guest loop that would otherwise wait for good (unless a refill hook posts more).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantorelium::testkit {

// One recorded shim call: a0-a3 and the caller's stack words sp+16 and sp+20 on entry.
struct OsCall {
    std::string name;
    uint32_t a0, a1, a2, a3;
    uint32_t stack16, stack20;
};

// Thrown by the blocking receive when its queue holds no message.
struct QueueRanDry {
    uint32_t queue;
};

namespace os_calls {

// Forgets the calls and restores the fakes' defaults (framebuffers equal, no yield, controller
// set-up result 0).
void reset();
std::vector<OsCall> all();
std::vector<OsCall> of(const std::string& name);
// Names of the recorded calls in order, without the receives and sends.
std::vector<std::string> names_without_messages();

// What the fake video interface reports as the current and the next framebuffer.
void set_framebuffers(uint32_t current, uint32_t next);
// v0 of osSpTaskYielded.
void set_task_yielded(uint32_t yielded);
// Called when a blocking receive finds `queue` empty (before it throws `QueueRanDry`): a test
// may post messages there and return true to let the receive go on.
void set_when_dry(std::function<bool(uint8_t* rdram, uint32_t queue)> refill);
// v0 of osContInit (the pattern byte and status records are left as the test laid them).
void set_controller_init_result(uint32_t result);

}  // namespace os_calls
}  // namespace vantorelium::testkit
