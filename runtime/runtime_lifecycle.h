// Runtime start-up (preinit) and the orderly shutdown of its host threads, with the gate that
// keeps game threads out of the front end's devices once shutdown has begun.
#pragma once

#include <chrono>
#include <cstdint>

#include "runtime/renderer_context.h"

namespace vantorelium {

// Starts the Gfx, SP task, VI, Timer and cleaner threads and sets the audio rate. Throws
// std::runtime_error("Failed to initialize the renderer") when the renderer cannot be set up.
void preinit(uint8_t* rdram, WindowHandle window);
void start_event_threads(uint8_t* rdram, WindowHandle window);
// Joins the Gfx thread, the VI thread and the SP task thread, in that order.
void wait_for_event_threads();

// The whole orderly shutdown: closes the device gate, sets exit_requested, posts exit_semaphore
// once, then wait_for_event_threads and wait_for_thread_cleaner. Game threads are not joined.
void shutdown_runtime();

// Ends the process with `status` after flushing the standard streams, without running static
// destructors or exit handlers: game threads are still alive and may be running guest code.
[[noreturn]] void exit_process(int status);

// Guard for a call from a game thread into the front end's devices (audio, input). It admits the
// call only while shutdown has not begun; shutdown waits for admitted calls to leave.
class HostDeviceCall {
public:
    HostDeviceCall();
    ~HostDeviceCall();
    HostDeviceCall(const HostDeviceCall&) = delete;
    HostDeviceCall& operator=(const HostDeviceCall&) = delete;
    explicit operator bool() const { return admitted_; }

private:
    bool admitted_;
};

// Closes the gate: no new device call is admitted. Waits up to `wait` for the calls in progress
// to leave and returns whether they all did.
bool close_device_gate(std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
bool runtime_shutting_down();

}  // namespace vantorelium
