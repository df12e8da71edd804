/*
 * Brings up the runtime's host threads and takes them down in a fixed order. Start-up waits until
 * the Gfx and SP task threads have signalled, then either starts the VI thread or reports the
 * renderer failure and throws. The thread handles sit in one shared holder, which start-up fills
 * and shutdown joins. A flag and a counter form the device gate: a guard object registers each
 * call, and closing the gate waits for the count to drain.
 */
#include "runtime/runtime_lifecycle.h"

#include "runtime/concurrent_queue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/callbacks.h"
#include "runtime/events.h"
#include "runtime/os_shims.h"
#include "runtime/threads.h"
#include "runtime/timers.h"
#include "runtime/vi.h"

namespace vantorelium {

namespace {

// Never destroyed: exit may happen while some of these threads still run.
struct EventThreads {
    std::thread gfx;
    std::thread task;
    std::thread vi;
};
// The destructor of a joinable std::thread calls std::terminate, so the holder is allocated once
// and not freed.
EventThreads& event_threads() {
    static auto* threads = new EventThreads();
    return *threads;
}

std::atomic<bool> g_shutting_down{false};
std::atomic<int> g_device_calls{0};

const char* const kDriversHint = "\nPlease make sure your GPU drivers and your OS are up to date.";

void report_renderer_failure(int status, int api) {
    const std::string name = renderer_callbacks().graphics_api_name != nullptr
                                 ? renderer_callbacks().graphics_api_name(api)
                                 : graphics_api_display_name(api);
    switch (status) {
        case 1:
            report_startup_error(
                "Failed to load dynamic libraries. Make sure the DLLs are next to the recomp executable.");
            break;
        case 2:
            report_startup_error(name + " is not supported on this platform. Please select a different graphics API.");
            break;
        case 3:
            report_startup_error("Unable to initialize " + name + "." + kDriversHint);
            break;
        case 4:
            report_startup_error(std::string("Unable to find compatible graphics device.") + kDriversHint);
            break;
        default:
            break;
    }
}

}  // namespace

void start_event_threads(uint8_t* rdram, WindowHandle window) {
    moodycamel::LightweightSemaphore gfx_ready;
    moodycamel::LightweightSemaphore task_ready;
    auto& threads = event_threads();
    threads.gfx = std::thread(gfx_thread_func, rdram, &gfx_ready, window);
    threads.task = std::thread(task_thread_func, rdram, &task_ready);
    // Both semaphores live in this stack frame and the threads hold pointers to them, so both
    // waits must finish before the function returns or throws.
    gfx_ready.wait();
    task_ready.wait();

    const int status = stored_setup_status.load();
    if (status == 0) {
        threads.vi = std::thread(vi_thread_func);
        return;
    }
    report_renderer_failure(status, stored_graphics_api.load());
    // The Gfx thread has deleted its context and is ending.
    threads.gfx.join();
    throw std::runtime_error("Failed to initialize the renderer");
}

void preinit(uint8_t* rdram, WindowHandle window) {
    mark_calling_thread_as_game_thread();
    start_event_threads(rdram, window);
    start_timer_thread(rdram);
    init_audio();
    start_thread_cleaner();
}

void wait_for_event_threads() {
    auto& threads = event_threads();
    if (threads.gfx.joinable()) {
        threads.gfx.join();
    }
    if (threads.vi.joinable()) {
        threads.vi.join();
    }
    if (threads.task.joinable()) {
        // The end marker is pushed after the Gfx and VI threads have been joined. The joinable
        // checks skip a thread that was not started or is already joined.
        push_task_thread_end();
        threads.task.join();
    }
}

void shutdown_runtime() {
    close_device_gate();
    exit_requested.store(true);
    exit_semaphore.signal();
    wait_for_event_threads();
    wait_for_thread_cleaner();
}

void exit_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

HostDeviceCall::HostDeviceCall() {
    // Counting comes before the flag check. In the reverse order the gate could close and read a
    // count of zero between the two steps, and the call would still enter.
    g_device_calls.fetch_add(1);
    admitted_ = !g_shutting_down.load();
    if (!admitted_) {
        g_device_calls.fetch_sub(1);
    }
}

HostDeviceCall::~HostDeviceCall() {
    if (admitted_) {
        g_device_calls.fetch_sub(1);
    }
}

bool close_device_gate(std::chrono::milliseconds wait) {
    g_shutting_down.store(true);
    // A wait of zero still checks the count once before giving up.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (g_device_calls.load() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool runtime_shutting_down() { return g_shutting_down.load(); }

}  // namespace vantorelium
