/*
 * Keeps one global copy of each host callback record and hands out references to it, so the rest
 * of the runtime reaches the front end through the getters. The records have no lock, so they must
 * be filled before other threads read them. Error text goes to standard error first and then to
 * the optional host callback, while a fatal exit also claims the process-wide right to report
 * before it prints.
 */
#include "runtime/callbacks.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/fatal.h"

namespace vantorelium {

namespace {
// All function pointers start out null, which is how users of the optional callbacks detect that
// none was registered.
RspCallbacks g_rsp;
RendererCallbacks g_renderer;
AudioCallbacks g_audio;
InputCallbacks g_input;
EventCallbacks g_events;
ErrorCallbacks g_errors;
ThreadCallbacks g_threads;
}  // namespace

std::atomic<bool> exit_requested{false};
// Starts at zero, so a wait blocks until the post. A post that comes first is kept in the count
// and not lost.
moodycamel::LightweightSemaphore& exit_semaphore = *new moodycamel::LightweightSemaphore(0);
std::atomic<int> stored_graphics_api{0};
std::atomic<int> stored_setup_status{0};

// Each setter replaces the whole record, so a pointer left null in the new one clears the earlier
// callback.
void set_rsp_callbacks(const RspCallbacks& c) { g_rsp = c; }
void set_renderer_callbacks(const RendererCallbacks& c) { g_renderer = c; }
void set_audio_callbacks(const AudioCallbacks& c) { g_audio = c; }
void set_input_callbacks(const InputCallbacks& c) { g_input = c; }
void set_event_callbacks(const EventCallbacks& c) { g_events = c; }
void set_error_callbacks(const ErrorCallbacks& c) { g_errors = c; }
void set_thread_callbacks(const ThreadCallbacks& c) { g_threads = c; }

// The getters return the live record, not a snapshot; a later set call shows through a reference
// already held.
const RspCallbacks& rsp_callbacks() { return g_rsp; }
const RendererCallbacks& renderer_callbacks() { return g_renderer; }
const AudioCallbacks& audio_callbacks() { return g_audio; }
const InputCallbacks& input_callbacks() { return g_input; }
const EventCallbacks& event_callbacks() { return g_events; }
const ErrorCallbacks& error_callbacks() { return g_errors; }
const ThreadCallbacks& thread_callbacks() { return g_threads; }

void register_callbacks(const RspCallbacks& rsp, const RendererCallbacks& renderer,
                        const AudioCallbacks& audio, const InputCallbacks& input,
                        const UnusedCallbacks& /*unused*/, const EventCallbacks& events,
                        const ErrorCallbacks& errors, const ThreadCallbacks& threads) {
    set_rsp_callbacks(rsp);
    set_renderer_callbacks(renderer);
    set_audio_callbacks(audio);
    set_input_callbacks(input);
    set_event_callbacks(events);
    set_error_callbacks(errors);
    set_thread_callbacks(threads);
}

std::unique_ptr<RendererContext> create_render_context(uint8_t* rdram, WindowHandle window, bool developer) {
    if (g_renderer.create_render_context == nullptr) {
        report_error("[Error] The mandatory render callback `create_render_context` was not registered");
        // Does not return, so the null pointer below is never called. The name and number are only
        // text for the exit line.
        fatal_exit("renderer_context", 17, "create_render_context", 1);
    }
    return g_renderer.create_render_context(rdram, window, developer);
}

std::string graphics_api_display_name(int api) {
    switch (api) {
        case 0: return "Auto";
        case 1: return "D3D12";
        case 2: return "Vulkan";
        case 3: return "Metal";
        default: return "[Unknown graphics API]";
    }
}

// Standard error is flushed before the callback runs, so the message is out even if the callback
// blocks. The callback gets a pointer into the caller's string and must copy the text if it needs
// it after returning.
void report_error(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (g_errors.show_error != nullptr) {
        g_errors.show_error(text.c_str());
    }
}

void report_startup_error(const std::string& text) {
    report_error("An error has been encountered on startup: " + text);
}

// If another thread has already claimed the report, this call waits in the claim and prints
// nothing.
void fatal_exit(const char* source_file, int line, const char* function, int status) {
    claim_fatal_report();
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function,
                 source_file, line);
    // Both streams are flushed by hand because _Exit need not write out buffered output.
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(status);
}

}  // namespace vantorelium
