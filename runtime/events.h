// The graphics and signal-processor task threads, the runtime's current graphics configuration
// and the VI register mirror the renderer presents from.
#pragma once

#include "runtime/concurrent_queue.h"

#include <array>
#include <cstdint>
#include <variant>

#include "runtime/os_types.h"
#include "runtime/renderer_context.h"

namespace vantorelium {

inline constexpr int kViRegisterCount = 14;
using ViRegisters = std::array<uint32_t, kViRegisterCount>;

// Jobs for the Gfx thread, executed one at a time in queue order.
struct SpTaskAction {
    OSTask task;  // copy of a graphics task
};
struct ScreenUpdateAction {
    ViRegisters registers;
};
struct UpdateConfigAction {};
using GfxAction = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction>;

// Routes a task by its type: graphics to the Gfx thread (a 64-byte copy), everything else to the
// SP task thread (the guest's own record). Called on a game thread.
void submit_rsp_task(uint8_t* rdram, uint32_t task_address);

// A copy of the current configuration, taken under the config mutex.
GraphicsConfig current_graphics_config();
// Stores the developer flag and the ten option fields, and queues one UpdateConfigAction, under
// the config mutex.
void push_graphics_config(const GraphicsConfig& config);

// The 14 words STATUS, ORIGIN, WIDTH, V_INTR, V_CURRENT, BURST, V_SYNC, H_SYNC, LEAP, H_START,
// V_START, V_BURST, X_SCALE, Y_SCALE. Written by the Gfx thread right before present_frame.
uint32_t* vi_register_mirror();

// Queues a screen update (the VI thread, every tick).
void queue_screen_update(const ViRegisters& registers);

// Graphics tasks handed to the Gfx thread so far, and those not yet reported done (their DP event
// not posted).
uint64_t graphics_tasks_sent();
uint64_t graphics_tasks_in_flight();
// Waits until the first `count` graphics tasks handed over have been reported done, or until
// exit_requested is set.
void wait_for_graphics_tasks(uint64_t count);

void run_rsp_init();
bool run_rsp_task(uint8_t* rdram, const OSTask* task);

// Thread bodies started by start_event_threads.
void gfx_thread_func(uint8_t* rdram, moodycamel::LightweightSemaphore* ready, WindowHandle window);
void task_thread_func(uint8_t* rdram, moodycamel::LightweightSemaphore* ready);
// Ends the SP task thread once the tasks queued before it have run.
void push_task_thread_end();

}  // namespace vantorelium
