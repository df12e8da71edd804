/*
 * Moves work from the game and VI threads to two host threads through two queues. Graphics tasks,
 * screen updates and configuration changes go to the Gfx thread, which owns the renderer context;
 * other tasks go to the SP task thread, which runs them through the RSP callback. Both threads
 * signal a semaphore once start-up is settled, and post events as tasks progress. The Gfx loop
 * ends through the exit flag, the SP loop through a null task.
 */
#include "runtime/events.h"

#include "runtime/concurrent_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "runtime/callbacks.h"
#include "runtime/guest_memory.h"
#include "runtime/host_thread.h"
#include "runtime/message_queue.h"

namespace vantorelium {

namespace {

// Runtime objects that host threads may still use while the process ends are never destroyed.
moodycamel::BlockingConcurrentQueue<GfxAction>& gfx_actions() {
    // A function-local static is initialised exactly once, even when several threads make the
    // first call together.
    static auto* queue = new moodycamel::BlockingConcurrentQueue<GfxAction>();
    return *queue;
}
// Holds pointers to task records, not copies. A null pointer is the end marker for the SP task
// thread.
moodycamel::BlockingConcurrentQueue<const OSTask*>& sp_tasks() {
    static auto* queue = new moodycamel::BlockingConcurrentQueue<const OSTask*>();
    return *queue;
}
std::mutex& config_mutex() {
    static auto* m = new std::mutex();
    return *m;
}
GraphicsConfig& stored_config() {
    static auto* config = new GraphicsConfig();
    return *config;
}

uint32_t g_vi_register_mirror[kViRegisterCount] = {};

// Graphics tasks handed to the Gfx thread and reported done; `done` changes under the mutex, so a
// waiter cannot miss its notification.
std::atomic<uint64_t> g_graphics_tasks_sent{0};
// Raised only after the DP event of a task has been posted, so a waiter released by this count can
// rely on that event being out.
std::atomic<uint64_t> g_graphics_tasks_done{0};
std::mutex& graphics_done_mutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::condition_variable& graphics_done_signal() {
    static auto* cv = new std::condition_variable();
    return *cv;
}

constexpr int kTaskFailureLine = 293;

// Storing, reading and applying a configuration all go through this list, so a field added to
// GraphicsConfig is silently dropped until it is added here too.
void copy_config_fields(GraphicsConfig& to, const GraphicsConfig& from) {
    to.developer = from.developer;
    to.resolution_mode = from.resolution_mode;
    to.window_mode = from.window_mode;
    to.option3 = from.option3;
    to.option4 = from.option4;
    to.aspect_mode = from.aspect_mode;
    to.option6 = from.option6;
    to.refresh_mode = from.refresh_mode;
    to.option8 = from.option8;
    to.manual_refresh_rate = from.manual_refresh_rate;
    to.option10 = from.option10;
}

// Visitor for the queued actions. std::visit needs an overload for each alternative of GfxAction,
// so a new action type does not compile until it is handled here. It only refers to the context
// and the old configuration, both of which live in gfx_thread_body.
struct ActionRunner {
    RendererContext& context;
    GraphicsConfig& old_config;

    void operator()(const SpTaskAction& action) const {
        // The SP event goes out before the display list is processed and the DP event after it, so
        // the game may carry on with SP work while rendering is still under way.
        post_sp_event();
        context.submit_display_list(action.task);
        post_dp_event();
        {
            std::lock_guard<std::mutex> lock(graphics_done_mutex());
            g_graphics_tasks_done.fetch_add(1);
        }
        graphics_done_signal().notify_all();
    }
    void operator()(const ScreenUpdateAction& action) const {
        // The mirror must hold this update's registers before present_frame, which presents from
        // it.
        std::memcpy(g_vi_register_mirror, action.registers.data(), sizeof(g_vi_register_mirror));
        context.present_frame();
        (void)context.display_refresh_rate();
        (void)context.resolution_scale();
    }
    void operator()(const UpdateConfigAction&) const {
        // The action carries no data and reads the newest stored configuration. If two changes are
        // pushed before the first action runs, both actions can see the second one.
        GraphicsConfig new_config = current_graphics_config();
        // The old configuration advances only when the renderer reports true; otherwise the next
        // change is again compared with the last one it accepted.
        if (context.apply_graphics_config(old_config, new_config)) {
            copy_config_fields(old_config, new_config);
        }
    }
};

// Creates the context, reports the outcome through ready and then serves the queue. Both the
// failure and the success path signal ready, since a starter waiting on it would otherwise hang.
void gfx_thread_body(uint8_t* rdram, moodycamel::LightweightSemaphore* ready, WindowHandle window) {
    set_host_thread_name("Gfx Thread");
    check_host_thread_priority(1);
    GraphicsConfig old_config = current_graphics_config();
    std::unique_ptr<RendererContext> context = create_render_context(rdram, window, old_config.developer);
    stored_graphics_api.store(context->active_graphics_api());
    if (!context->is_ready()) {
        // A context that is not ready but claims success would let start-up go on without a Gfx
        // thread, and the game would wait for its first task forever: count it as a failed
        // initialisation.
        const int status = context->setup_status();
        // Stored before the signal, so whoever wakes up reads the final value. A status of 0
        // becomes 3, while a status of 2 stays 2.
        stored_setup_status.store(status != 0 ? status : 3);
        ready->signal();
        return;  // the context is deleted on the way out
    }
    if (const auto on_ready = event_callbacks().on_gfx_ready) {
        on_ready();
    }
    // RSP initialisation finishes before ready is signalled, so code that waits for the signal
    // finds it done.
    run_rsp_init();
    ready->signal();

    auto& queue = gfx_actions();
    const ActionRunner runner{*context, old_config};
    while (!exit_requested.load()) {
        GfxAction action;
        // The timeout is in microseconds, so an idle thread checks the exit flag about every
        // millisecond. Actions still queued when the flag is seen are not run.
        if (queue.wait_dequeue_timed(action, 1000)) {
            std::visit(runner, action);
        }
    }
    exit_semaphore.wait();
    // Shut down explicitly first; the unique_ptr deletes the context when the function returns.
    context->shut_down();
}

}  // namespace

void submit_rsp_task(uint8_t* rdram, uint32_t task_address) {
    auto* task = reinterpret_cast<const OSTask*>(guest_range_checked(rdram, guest_addr(task_address), sizeof(OSTask)));
    if (task->type == kTaskTypeGraphics) {
        SpTaskAction action;
        // Because of this copy the game may reuse its record as soon as the call returns. On the
        // other branch the record itself is queued and must stay unchanged until the task has run.
        std::memcpy(&action.task, task, sizeof(OSTask));
        // Counted before queuing. Otherwise the Gfx thread could finish the task first, and the
        // unsigned difference between sent and done would wrap to a huge number.
        g_graphics_tasks_sent.fetch_add(1);
        gfx_actions().enqueue(GfxAction{action});
    } else {
        sp_tasks().enqueue(task);
    }
}

GraphicsConfig current_graphics_config() {
    std::lock_guard<std::mutex> lock(config_mutex());
    GraphicsConfig copy;
    copy_config_fields(copy, stored_config());
    return copy;
}

void push_graphics_config(const GraphicsConfig& config) {
    std::lock_guard<std::mutex> lock(config_mutex());
    copy_config_fields(stored_config(), config);
    // Queued after the store, so the action that results sees this configuration or a newer one.
    gfx_actions().enqueue(GfxAction{UpdateConfigAction{}});
}

uint32_t* vi_register_mirror() { return g_vi_register_mirror; }

uint64_t graphics_tasks_sent() { return g_graphics_tasks_sent.load(); }

uint64_t graphics_tasks_in_flight() { return g_graphics_tasks_sent.load() - g_graphics_tasks_done.load(); }

// Meant to be used with a value from graphics_tasks_sent. With 5 sent and 3 done, waiting for 5
// returns after two more tasks; a count already reached returns at once. The mutex is released
// during each wait, which lets the Gfx thread raise the count.
void wait_for_graphics_tasks(uint64_t count) {
    std::unique_lock<std::mutex> lock(graphics_done_mutex());
    // In slices, so that a shutdown (which may stop the Gfx thread first) ends the wait.
    while (g_graphics_tasks_done.load() < count && !exit_requested.load()) {
        graphics_done_signal().wait_for(lock, std::chrono::milliseconds(50));
    }
}

void queue_screen_update(const ViRegisters& registers) {
    gfx_actions().enqueue(GfxAction{ScreenUpdateAction{registers}});
}

void run_rsp_init() {
    if (const auto init = rsp_callbacks().init) {
        init();
    }
}

// Unlike init, run_task is called without a null check, so it must be registered before the first
// non-graphics task arrives.
bool run_rsp_task(uint8_t* rdram, const OSTask* task) { return rsp_callbacks().run_task(rdram, task); }

void gfx_thread_func(uint8_t* rdram, moodycamel::LightweightSemaphore* ready, WindowHandle window) {
    run_guarded_thread_body([&] { gfx_thread_body(rdram, ready, window); });
}

void task_thread_func(uint8_t* rdram, moodycamel::LightweightSemaphore* ready) {
    run_guarded_thread_body([&] {
        set_host_thread_name("SP Task Thread");
        check_host_thread_priority(1);
        ready->signal();
        auto& queue = sp_tasks();
        for (;;) {
            const OSTask* task = nullptr;
            // Blocks without a timeout and does not look at the exit flag, so an idle thread ends
            // only when the null marker arrives.
            queue.wait_dequeue(task);
            if (task == nullptr) {
                return;
            }
            if (!run_rsp_task(rdram, task)) {
                std::fprintf(stderr, "Failed to execute task type: %u\n", task->type);
                std::fflush(stderr);
                fatal_exit("runtime/events.cpp", kTaskFailureLine, "task_thread_func", 1);
            }
            // Posted only after the task succeeded; graphics tasks get their SP event from the Gfx
            // thread instead.
            post_sp_event();
        }
    });
}

void push_task_thread_end() { sp_tasks().enqueue(nullptr); }

}  // namespace vantorelium
