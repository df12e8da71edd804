// Records of host functions that the front end registers with the runtime before start-up,
// the runtime's shared exit flags and its two error outlets.
#pragma once

#include "runtime/concurrent_queue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/os_types.h"
#include "runtime/renderer_context.h"

namespace vantorelium {

struct RspCallbacks {
    void (*init)() = nullptr;
    bool (*run_task)(uint8_t* rdram, const OSTask* task) = nullptr;
};

struct RendererCallbacks {
    std::unique_ptr<RendererContext> (*create_render_context)(uint8_t* rdram, WindowHandle window,
                                                              bool developer) = nullptr;
    std::string (*graphics_api_name)(int api) = nullptr;
};

struct AudioCallbacks {
    void (*submit_samples)(int16_t* samples, uint32_t count) = nullptr;
    size_t (*buffered_frames)() = nullptr;
    void (*set_sample_rate)(uint32_t hz) = nullptr;
};

struct InputCallbacks {
    void (*poll_devices)() = nullptr;
    bool (*read_pad)(int port, uint16_t* buttons, float* x, float* y) = nullptr;
    void (*rumble)(int port, bool on) = nullptr;
    uint64_t (*describe_device)(int port) = nullptr;
};

// The fifth record: the runtime never reads it.
struct UnusedCallbacks {};

struct EventCallbacks {
    void (*on_vi)() = nullptr;
    void (*on_gfx_ready)() = nullptr;
};

struct ErrorCallbacks {
    void (*show_error)(const char* text) = nullptr;
};

struct ThreadCallbacks {
    std::string (*thread_name)(const OSThread* thread) = nullptr;
};

// Copies every record into the runtime's storage. Called once, on the main thread, before preinit.
void register_callbacks(const RspCallbacks& rsp, const RendererCallbacks& renderer,
                        const AudioCallbacks& audio, const InputCallbacks& input,
                        const UnusedCallbacks& unused, const EventCallbacks& events,
                        const ErrorCallbacks& errors, const ThreadCallbacks& threads);

void set_rsp_callbacks(const RspCallbacks& callbacks);
void set_renderer_callbacks(const RendererCallbacks& callbacks);
void set_audio_callbacks(const AudioCallbacks& callbacks);
void set_input_callbacks(const InputCallbacks& callbacks);
void set_event_callbacks(const EventCallbacks& callbacks);
void set_error_callbacks(const ErrorCallbacks& callbacks);
void set_thread_callbacks(const ThreadCallbacks& callbacks);

const RspCallbacks& rsp_callbacks();
const RendererCallbacks& renderer_callbacks();
const AudioCallbacks& audio_callbacks();
const InputCallbacks& input_callbacks();
const EventCallbacks& event_callbacks();
const ErrorCallbacks& error_callbacks();
const ThreadCallbacks& thread_callbacks();

// Creates the renderer context through the registered callback (graphics thread only). A missing
// callback is fatal (status 1).
std::unique_ptr<RendererContext> create_render_context(uint8_t* rdram, WindowHandle window, bool developer);

// "Auto", "D3D12", "Vulkan", "Metal" or "[Unknown graphics API]".
std::string graphics_api_display_name(int api);

// Writes "<text>\n" to standard error and passes the text to show_error when registered.
void report_error(const std::string& text);
// report_error("An error has been encountered on startup: " + text).
void report_startup_error(const std::string& text);

// Prints the exit line and ends the process at once with `status`, running no exit handlers.
[[noreturn]] void fatal_exit(const char* source_file, int line, const char* function, int status);

// Set once at shutdown by the front end; the runtime's own loops end when they see it.
extern std::atomic<bool> exit_requested;
// Posted once by the front end at shutdown; the graphics thread waits on it after its loop, before
// it shuts the renderer context down. Never destroyed (threads may still wait on it at exit).
extern moodycamel::LightweightSemaphore& exit_semaphore;

// The active graphics API id and the renderer's setup status, written by the graphics thread.
extern std::atomic<int> stored_graphics_api;
extern std::atomic<int> stored_setup_status;

}  // namespace vantorelium
