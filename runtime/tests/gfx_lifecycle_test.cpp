// The graphics and signal-processor task threads with a fake renderer context, runtime start-up
// errors, and the orderly shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "runtime/callbacks.h"
#include "runtime/events.h"
#include "runtime/guest_memory.h"
#include "runtime/message_queue.h"
#include "runtime/os_shims.h"
#include "runtime/runtime_lifecycle.h"
#include "runtime/tests/scenario.h"
#include "runtime/threads.h"
#include "runtime/timers.h"
#include "runtime/vi.h"

using namespace vantorelium;
using namespace vantorelium::testkit;
using namespace std::chrono_literals;

namespace {
namespace gfx_lifecycle_test {

// What the fake context and the fake signal processor saw, in order.
std::mutex g_log_mutex;
// Runtime threads append here while the test body reads, so access goes through the helpers below,
// which take g_log_mutex.
std::vector<std::string> g_log;
void log_line(const std::string& s) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.push_back(s);
}
std::vector<std::string> log_copy() {
    // Handing out a copy lets callers loop over the lines without holding the mutex and so without
    // stalling the thread being observed.
    std::lock_guard<std::mutex> lock(g_log_mutex);
    return g_log;
}
bool log_has(const std::string& s) {
    for (const auto& line : log_copy()) {
        if (line == s) {
            return true;
        }
    }
    return false;
}
size_t log_count_prefix(const std::string& prefix) {
    size_t n = 0;
    for (const auto& line : log_copy()) {
        // A search with rfind from position 0 can match only at the start, which makes this a
        // starts-with test.
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}
// Polls until `pred` holds (2 s at most).
template <typename Pred>
bool eventually(Pred pred) {
    // The condition is tested before the deadline, so one that comes true during the last sleep
    // still counts. Many callers ignore the result: a timeout then shows up as a mismatch in the
    // printed output.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A scenario sets these switches before preinit or GfxRig starts the graphics thread, which is why
// plain variables are enough; only g_hold_display_list changes while that thread runs and is
// therefore atomic.
int g_setup_status = 0;
bool g_not_ready = false;
// While set, the fake context's display list does not finish (a renderer far behind the game).
std::atomic<bool> g_hold_display_list{false};
int g_api = 2;
// Results for successive apply_graphics_config calls, first call first. Calls past the end of the
// list succeed, so an empty list accepts everything.
std::vector<bool> g_apply_results;

class FakeContext final : public RendererContext {
public:
    ~FakeContext() override { log_line("destroyed"); }
    // Readiness has its own switch, so the context can claim status 0 and still not be ready.
    bool is_ready() override { return g_setup_status == 0 && !g_not_ready; }
    int setup_status() override { return g_setup_status; }
    int active_graphics_api() override { return g_api; }
    bool apply_graphics_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) override {
        // The index moves on only after the lookup: with {false, true, true} the first call is
        // refused and the next two are accepted.
        const bool result = applies_ < g_apply_results.size() ? g_apply_results[applies_] : true;
        ++applies_;
        log_line("apply old=" + std::to_string(old_config.resolution_mode) +
                 " new=" + std::to_string(new_config.resolution_mode) + " -> " + std::to_string(result));
        return result;
    }
    void switch_present_mode() override {}
    void submit_display_list(const OSTask& task) override {
        // Blocks the thread that submits the display list, so the graphics task stays in flight
        // until the test clears the flag.
        while (g_hold_display_list.load()) {
            std::this_thread::sleep_for(1ms);
        }
        char text[96];
        // sp_posted tells whether an event was already waiting when the display list arrived. It
        // proves the order only if the test has drained earlier events first.
        std::snprintf(text, sizeof text, "submit data=%08X sp_posted=%d", task.data_ptr,
                      external_messages_pending() >= 1);
        log_line(text);
    }
    void run_dummy_workload(uint32_t) override {}
    void present_frame() override {
        char text[64];
        // Reads two registers from the mirror at the moment of presenting, so stale values would
        // show if the mirror were filled later.
        std::snprintf(text, sizeof text, "present %X %X", vi_register_mirror()[0], vi_register_mirror()[13]);
        log_line(text);
    }
    void shut_down() override { log_line("shut_down"); }
    int display_refresh_rate() override {
        log_line("refresh");
        return 60;
    }
    float resolution_scale() override {
        // This is the last line a screen update logs, after present and refresh, so a test can
        // wait for it to know that the update has run through.
        log_line("scale");
        return 1.0f;
    }

private:
    size_t applies_ = 0;
};

std::unique_ptr<RendererContext> make_fake(uint8_t*, WindowHandle, bool developer) {
    log_line(std::string("create developer=") + (developer ? "1" : "0"));
    return std::make_unique<FakeContext>();
}

bool fake_run_task(uint8_t* rdram, const OSTask* task) {
    char text[64];
    // Offset 0x260040 is where guest address 0x80260040, kAudioTask, lies in the image. A 1 shows
    // that the signal processor was handed the task in guest memory itself and not a copy.
    std::snprintf(text, sizeof text, "run_task type=%u in_image=%d", task->type,
                  reinterpret_cast<const uint8_t*>(task) == rdram + 0x260040);
    log_line(text);
    // Type 9 is the one that fails, which AFailedTaskEndsTheProcess relies on.
    return task->type != 9;
}

// Must run before the runtime threads start, since they call these callbacks as they come up: the
// log begins with the context's creation, then gfx ready, then rsp init.
void register_fakes() {
    RendererCallbacks renderer;
    renderer.create_render_context = make_fake;
    set_renderer_callbacks(renderer);
    RspCallbacks rsp;
    rsp.init = [] { log_line("rsp init"); };
    rsp.run_task = fake_run_task;
    set_rsp_callbacks(rsp);
    EventCallbacks events;
    events.on_gfx_ready = [] { log_line("gfx ready"); };
    set_event_callbacks(events);
}

constexpr uint32_t kQueue = 0x80250000;
constexpr uint32_t kMessages = 0x80250100;
constexpr uint32_t kGfxTask = 0x80260000;
constexpr uint32_t kAudioTask = 0x80260040;

// Writes just the type and, at offset 48, the data pointer. The task's other words keep what the
// image held.
void write_task(uint8_t* rdram, uint32_t address, uint32_t type, uint32_t data) {
    mem_write_u32(rdram, guest_addr(address), type);
    mem_write_u32(rdram, guest_addr(address + 48), data);
}

// Receives without blocking until the queue is empty and joins the message values into one string,
// so "12" means message 1, then message 2. Values must stay single digits for this to be readable.
// Call drain_external_messages first, or events posted by host threads are not in the guest queue
// yet.
std::string received(uint8_t* rdram) {
    std::string out;
    while (osRecvMesg(rdram, kQueue, 0x80250200, 0) == 0) {
        out += std::to_string(mem_read_u32(rdram, guest_addr(0x80250200)));
    }
    return out;
}

// Runs the graphics and task threads against the fakes while the test body plays the game thread.
// Both threads must be joined, by stop or by hand, before a rig is destroyed, because destroying a
// joinable std::thread terminates the process.
struct GfxRig {
    uint8_t* rdram;
    std::thread gfx;
    std::thread task;

    explicit GfxRig(uint8_t* image) : rdram(image) {
        mark_calling_thread_as_game_thread();
        register_fakes();
        osCreateMesgQueue(rdram, kQueue, kMessages, 16);
        // The threads hold pointers to these locals, so the constructor may not return before both
        // have signalled. The waits also mean that a finished rig has both threads up.
        moodycamel::LightweightSemaphore gfx_ready, task_ready;
        gfx = std::thread(gfx_thread_func, rdram, &gfx_ready, WindowHandle{});
        task = std::thread(task_thread_func, rdram, &task_ready);
        gfx_ready.wait();
        task_ready.wait();
    }
    void stop() {
        // The flag goes first, so the graphics thread finds it set when the semaphore wakes it.
        // The task thread is told to end only after the graphics thread has been joined.
        exit_requested.store(true);
        exit_semaphore.signal();
        gfx.join();
        push_task_thread_end();
        task.join();
    }
};

TEST(GfxThread, SpEventBeforeTheDisplayListAndDpAfter) {
    const auto r = run_scenario([](uint8_t* rdram) {
        GfxRig rig(rdram);
        // SP sends message 1 and DP message 2, so the string from received reads directly as the
        // order of events.
        osSetEventMesg(kOsEventSp, kQueue, 1);
        osSetEventMesg(kOsEventDp, kQueue, 2);
        write_task(rdram, kGfxTask, 1, 0x80270000);
        submit_rsp_task(rdram, kGfxTask);
        // The copy was taken at submission: later guest edits do not reach the renderer.
        write_task(rdram, kGfxTask, 1, 0x80280000);
        // A graphics task gives two events, SP and then DP. They wait on the host side until
        // drain_external_messages moves them into the guest queue.
        eventually([] { return external_messages_pending() == 2; });
        drain_external_messages(rdram);
        std::printf("gfx events=%s\n", received(rdram).c_str());

        // A task of type 2 goes to the signal processor and gives an SP event alone.
        write_task(rdram, kAudioTask, 2, 0);
        submit_rsp_task(rdram, kAudioTask);
        eventually([] { return external_messages_pending() == 1; });
        drain_external_messages(rdram);
        std::printf("audio events=%s\n", received(rdram).c_str());

        // Printed before the next submissions, so the expected text holds start-up and the first
        // two tasks only.
        for (const auto& line : log_copy()) {
            std::printf("%s\n", line.c_str());
        }

        // Back to back: one SP event each, and the graphics task's DP after its SP.
        submit_rsp_task(rdram, kGfxTask);
        submit_rsp_task(rdram, kAudioTask);
        eventually([] { return external_messages_pending() == 3; });
        // Three events are already pending. The pause gives a surplus fourth one time to arrive
        // and spoil the length check below.
        std::this_thread::sleep_for(20ms);
        drain_external_messages(rdram);
        const std::string both = received(rdram);
        // The two SP events look alike, and the audio one may fall on either side of the graphics
        // DP, so 112 and 121 are both right. 211 would put the DP ahead of its own SP.
        std::printf("both=%s order_ok=%d\n", both.size() == 3 ? "3" : both.c_str(), both == "112" || both == "121");
        rig.stop();
        std::printf("submits=%zu tasks=%zu end=%s\n", log_count_prefix("submit"), log_count_prefix("run_task"),
                    log_copy().back().c_str());
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out,
              "gfx events=12\naudio events=1\n"
              "create developer=0\ngfx ready\nrsp init\n"
              "submit data=80270000 sp_posted=1\n"
              "run_task type=2 in_image=1\n"
              "both=3 order_ok=1\nsubmits=2 tasks=2 end=destroyed\n");
}

TEST(GfxThread, NoEventsWithoutRegistrations) {
    const auto r = run_scenario([](uint8_t* rdram) {
        GfxRig rig(rdram);
        write_task(rdram, kGfxTask, 1, 0x80270000);
        write_task(rdram, kAudioTask, 2, 0);
        submit_rsp_task(rdram, kGfxTask);
        submit_rsp_task(rdram, kAudioTask);
        // Both fakes have logged by now, so the pause that follows is only for events posted late.
        // A count of zero right after submission would prove nothing.
        eventually([] { return log_count_prefix("submit") == 1 && log_count_prefix("run_task") == 1; });
        std::this_thread::sleep_for(10ms);
        std::printf("pending=%zu\n", external_messages_pending());
        rig.stop();
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "pending=0\n");
}

// A rejected configuration leaves `old` as it was, so the next update is compared with the same
// earlier configuration.
TEST(GfxThread, RejectedConfigurationKeepsTheOldOne) {
    const auto r = run_scenario([](uint8_t* rdram) {
        g_apply_results = {false, true, true};
        GfxRig rig(rdram);
        for (int mode = 1; mode <= 3; ++mode) {
            GraphicsConfig config;
            config.resolution_mode = mode;
            push_graphics_config(config);
            // Waits for each configuration to reach the context before pushing the next, so the
            // updates are compared one by one.
            eventually([mode] { return log_count_prefix("apply") == static_cast<size_t>(mode); });
        }
        std::printf("current=%d\n", current_graphics_config().resolution_mode);
        rig.stop();
        for (const auto& line : log_copy()) {
            if (line.rfind("apply", 0) == 0) {
                std::printf("%s\n", line.c_str());
            }
        }
    });
    ASSERT_CLEAN_EXIT(r);
    // Mode 1 is refused, so mode 2 is still compared with 0; mode 2 is accepted, so mode 3 is
    // compared with 2.
    EXPECT_EQ(r.out, "current=3\napply old=0 new=1 -> 0\napply old=0 new=2 -> 1\napply old=2 new=3 -> 1\n");
}

TEST(GfxThread, ScreenUpdateFillsTheMirrorBeforePresenting) {
    const auto r = run_scenario([](uint8_t* rdram) {
        GfxRig rig(rdram);
        ViRegisters regs{};
        regs[0] = 0x311E;
        regs[13] = 0x400;
        queue_screen_update(regs);
        eventually([] { return log_has("scale"); });
        rig.stop();
        for (const auto& line : log_copy()) {
            std::printf("%s\n", line.c_str());
        }
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "create developer=0\ngfx ready\nrsp init\npresent 311E 400\nrefresh\nscale\nshut_down\ndestroyed\n");
}

// A clock on which every pass is already due: the passes run back to back.
class DueViClock final : public ViClock {
public:
    int64_t now = 0;
    // Each reading moves the clock on by 20 ms, more than the roughly 16.7 ms of a 60 Hz frame,
    // and sleeping returns at once.
    int64_t now_ns() override { return now += 20000000; }
    void sleep_until_ns(int64_t) override {}
};

// With the test pacing on, a retrace waits for a graphics task the renderer is still drawing once
// the task has had its two retraces, and goes out as soon as it is done; with it off (a player's
// build) no retrace waits.
TEST(GfxThread, TestPacingHoldsTheRetraceUntilTheGraphicsTaskIsDone) {
    const auto r = run_scenario([](uint8_t* rdram) {
        GfxRig rig(rdram);
        constexpr uint32_t kMode = 0x80252000, kViQueue = 0x80253000, kViMessages = 0x80253100;
        mem_write_u32(rdram, guest_addr(kMode + 4), 0x311E);
        // Room for 64 messages, far more than the four retraces of a round, so no event is lost to
        // a full queue.
        osCreateMesgQueue(rdram, kViQueue, kViMessages, 64);
        osViSetMode(rdram, kMode);
        osViSetEvent(kViQueue, 0x22, 1);
        DueViClock clock;
        // The retrace events the game has received so far (the only events posted here).
        int retraces = 0;
        // Adds to a running count, so it can be polled repeatedly and still give the total of the
        // round. The count goes back to 0 at the start of each round.
        const auto receive_retraces = [&] {
            drain_external_messages(rdram);
            while (osRecvMesg(rdram, kViQueue, 0x80253200, 0) == 0) {
                ++retraces;
            }
            return retraces;
        };
        for (const bool pacing : {false, true}) {
            set_retraces_wait_for_graphics(pacing);
            // Set before the task is submitted, or the renderer could finish the display list
            // before the first retrace.
            g_hold_display_list.store(true);
            write_task(rdram, kGfxTask, 1, 0x80270000);
            submit_rsp_task(rdram, kGfxTask);
            retraces = 0;
            std::atomic<int> passes_begun{0};
            std::thread vi([&] {
                for (int k = 0; k < 4; ++k) {
                    // Counted before the call, so a pass that is being held back has already been
                    // counted. A value of 3 means that two passes are over and the third has been
                    // entered.
                    passes_begun.fetch_add(1);
                    vi_pass(clock);
                }
            });
            if (pacing) {
                // Once the third pass has begun, its retrace must stay back while the task is drawn.
                // A broken wait lets it out within a scheduler slice, so the settle need only
                // outlast that: a starved VI thread can hide a fault here but never make one up.
                eventually([&] { return passes_begun.load() >= 3; });
                std::this_thread::sleep_for(100ms);
            } else {
                // Without pacing all four retraces must arrive although the task is still held.
                eventually([&] { return receive_retraces() == 4; });
            }
            std::printf("pacing %d: in flight %llu, %d retraces while it was drawn", pacing,
                        static_cast<unsigned long long>(graphics_tasks_in_flight()), receive_retraces());
            // Has to come before the join: with pacing on, the VI thread is waiting for this task,
            // and joining it first would leave both sides stuck. Once released, the two retraces
            // held back go out and the total reaches 4.
            g_hold_display_list.store(false);
            vi.join();
            // The next round must start with no task in flight, or its count would include this
            // one.
            eventually([] { return graphics_tasks_in_flight() == 0; });
            std::printf(", %d in all\n", receive_retraces());
        }
        set_retraces_wait_for_graphics(false);
        rig.stop();
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out,
              "pacing 0: in flight 1, 4 retraces while it was drawn, 4 in all\n"
              "pacing 1: in flight 1, 2 retraces while it was drawn, 4 in all\n");
}

TEST(GfxThread, ShutdownWaitsForTheExitSemaphore) {
    const auto r = run_scenario([](uint8_t* rdram) {
        GfxRig rig(rdram);
        // Takes the steps of stop by hand, so that the log can be read between the flag and the
        // semaphore.
        exit_requested.store(true);
        // Gives the graphics thread time to shut down too early on the flag alone, which the next
        // line would then show.
        std::this_thread::sleep_for(30ms);
        std::printf("before post: %d\n", log_has("shut_down"));
        exit_semaphore.signal();
        rig.gfx.join();
        std::printf("after post: %d %d\n", log_has("shut_down"), log_has("destroyed"));
        push_task_thread_end();
        rig.task.join();
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "before post: 0\nafter post: 1 1\n");
}

TEST(TaskThread, AFailedTaskEndsTheProcess) {
    const auto r = run_scenario([](uint8_t* rdram) {
        GfxRig rig(rdram);
        write_task(rdram, kAudioTask, 9, 0);
        submit_rsp_task(rdram, kAudioTask);
        // The task thread should end the whole process during this sleep. Returning at once would
        // race with it.
        std::this_thread::sleep_for(2s);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "Failed to execute task type: 9\n"
              "Exiting with exit status '1'. Function task_thread_func, at file runtime/events.cpp:293\n");
}

std::string g_api_name;

TEST(Startup, RendererFailuresReportOneTextThenThrow) {
    // Each row pairs a setup status with the stderr text it must give; named registers a callback
    // that supplies the API's name. Status 5 has no text of its own, so nothing is reported, yet
    // preinit still throws.
    const struct {
        int status;
        bool named;
        const char* err;
    } cases[] = {
        {1, false,
         "An error has been encountered on startup: Failed to load dynamic libraries. Make sure the DLLs are next "
         "to the recomp executable.\n"},
        {2, false,
         "An error has been encountered on startup: Vulkan is not supported on this platform. Please select a "
         "different graphics API.\n"},
        {2, true,
         "An error has been encountered on startup: Custom API is not supported on this platform. Please select a "
         "different graphics API.\n"},
        {3, false,
         "An error has been encountered on startup: Unable to initialize Vulkan.\nPlease make sure your GPU "
         "drivers and your OS are up to date.\n"},
        {4, false,
         "An error has been encountered on startup: Unable to find compatible graphics device.\nPlease make sure "
         "your GPU drivers and your OS are up to date.\n"},
        {5, false, ""},
    };
    for (const auto& c : cases) {
        const auto r = run_scenario([&](uint8_t* rdram) {
            register_fakes();
            g_setup_status = c.status;
            if (c.named) {
                // Starts from the callbacks already registered, so the fake's factory stays in
                // place and only the name lookup is added.
                RendererCallbacks renderer = renderer_callbacks();
                renderer.graphics_api_name = [](int api) { return std::string(api == 2 ? "Custom API" : "?"); };
                set_renderer_callbacks(renderer);
            }
            try {
                preinit(rdram, WindowHandle{});
                std::printf("no error\n");
            } catch (const std::runtime_error& e) {
                std::printf("%s\n", e.what());
            }
        });
        ASSERT_CLEAN_EXIT(r);
        // The exception text is the same for every status; the cause goes to stderr alone. The
        // status is streamed to show which row failed.
        EXPECT_EQ(r.out, "Failed to initialize the renderer\n") << c.status;
        EXPECT_EQ(r.err, c.err) << c.status;
    }
}

// A context that is not ready yet reports status 0 must not pass for a started renderer.
TEST(Startup, NotReadyContextClaimingSuccessCountsAsFailedInitialisation) {
    const auto r = run_scenario([](uint8_t* rdram) {
        register_fakes();
        g_setup_status = 0;
        g_not_ready = true;
        try {
            preinit(rdram, WindowHandle{});
            std::printf("no error\n");
        } catch (const std::runtime_error& e) {
            std::printf("%s\n", e.what());
        }
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "Failed to initialize the renderer\n");
    // The same text as for status 3, although the context itself reported 0.
    EXPECT_EQ(r.err,
              "An error has been encountered on startup: Unable to initialize Vulkan.\nPlease make sure your GPU "
              "drivers and your OS are up to date.\n");
}

// A global because the callback is a lambda without captures and has no other way to pass the rate
// out.
uint32_t g_rate = 0;

// preinit brings every runtime thread up; shutdown brings them down in order while a game thread
// stays blocked in a message wait, and the process then ends without joining it.
TEST(Startup, PreinitThenOrderlyShutdownWithABlockedGameThread) {
    const auto r = run_scenario([](uint8_t* rdram) {
        register_fakes();
        AudioCallbacks audio;
        audio.set_sample_rate = [](uint32_t hz) { g_rate = hz; };
        set_audio_callbacks(audio);
        preinit(rdram, WindowHandle{});
        // Nothing else in the scenario sets a rate, so 48000 shows that preinit did. The calling
        // thread also counts as a game thread from then on.
        std::printf("rate=%u is_game_thread=%d\n", g_rate, is_game_thread());
        // The VI thread presents on its own cadence.
        std::printf("presents=%d\n", eventually([] { return log_count_prefix("present") >= 3; }));
        osCreateMesgQueue(rdram, kQueue, kMessages, 1);
        boot_threads(rdram,
                     {{1, 10,
                       [](uint8_t* rdram, recomp_context*) {
                           // Comes before the receive because that call never returns: nothing is
                           // ever sent to this queue.
                           scenario_done();
                           osRecvMesg(rdram, kQueue, 0, 1);
                       }}},
                     false);
        shutdown_runtime();
        std::printf("shut down: %d %d\n", log_has("shut_down"), log_has("destroyed"));
        // The expected output ends right after the shut-down line, so any trace text would fail
        // the comparison.
        std::fputs(trace_text().c_str(), stdout);
        // Ends the process from inside the body, since the game thread is still blocked and could
        // not be joined.
        exit_process(0);
    });
    ASSERT_TRUE(r.exited) << "signal " << r.signal << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "rate=48000 is_game_thread=1\npresents=1\nshut down: 1 1\n");
}

}  // namespace gfx_lifecycle_test
}  // namespace
