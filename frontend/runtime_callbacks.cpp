/*
 * Connects the runtime to the host's audio output, controllers, keyboard and diagnostics.
 * register_frontend_callbacks hands over the callbacks, after which the runtime drives this code.
 * Input flows from poll_input_devices, which publishes a snapshot under input_mutex, to
 * read_input_pad, which keeps one copy per thread so that both ports of a read pair see the same
 * moment. Audio blocks and rate changes take turns on one mutex, and a device or capture failure
 * ends the process with status 70. Signal-processor tasks run only after their microcode's digest
 * matches, and atomic counters gather the figures that frontend_counters returns.
 */
#include "frontend/runtime_callbacks.h"

#include "frontend/guest_trace.h"

#include <SDL.h>
#include <xxhash.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/controller_family.h"
#include "common/rom_constants.h"
#include "frontend/audio_output.h"
#include "frontend/controller_registry.h"
#include "frontend/diagnostics_log.h"
#include "frontend/event_log.h"
#include "frontend/keyboard_bindings.h"
#include "frontend/shared_state.h"
#include "generated/rsp/audio_rsp.h"
#include "port/game_render_context.h"
#include "port/pc_menus.h"
#include "runtime/callbacks.h"
#include "runtime/replacements_audio.h"
#include "runtime/runtime_lifecycle.h"
#include "vantorelium/build_config.h"

namespace vantorelium {

namespace {

std::atomic<uint64_t> g_vis{0};
std::atomic<uint64_t> g_input_polls{0};
std::atomic<uint64_t> g_audio_tasks{0};
std::atomic<uint64_t> g_audio_total_us{0};
std::atomic<uint64_t> g_audio_max_us{0};

// The last button word logged for each port, so that read_input_pad writes a line only on a
// change. Starting at 0 means an idle pad logs nothing at first.
std::array<uint16_t, 2> g_last_logged_buttons{0, 0};
// Held across a device call and the WAV capture step that follows it, so a rate change cannot fall
// between queueing a block and appending it to the capture.
std::mutex g_audio_callback_mutex;
std::atomic<uint64_t> g_expected_audio_digest{build::kAudioUcodeXxh3};

// A thread's private copy of the shared snapshot. It is taken when port 0 is read and given up
// when port 1 is read.
struct ThreadInput {
    InputSnapshot copy;
    bool valid = false;
};
thread_local ThreadInput t_input;

[[noreturn]] void end_process(int status) { exit_process(status); }

// Four padded digits, so 0x20 becomes "0x0020"; with the prefix and the terminator that takes 7 of
// the 8 bytes.
std::string hex_word(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace

// The configure step takes the expected digest from the player's image at the same place.
static_assert(kAudioMicrocodeImageOffset == rom_constants::kAudioMicrocodeRdramOffset);
static_assert(kAudioMicrocodeSize == rom_constants::kAudioMicrocodeBytes);

// Hashes the bytes as they lie in memory, with no change of byte order, so the expected digest
// must come from the same layout. The memory must reach at least 0xDE7D0 + 0xDF0 = 0xDF5C0.
uint64_t audio_microcode_digest(const uint8_t* rdram) {
    return XXH3_64bits(rdram + kAudioMicrocodeImageOffset, kAudioMicrocodeSize);
}

// The cheap type and address tests come first; the 3568 bytes are hashed only for a task that
// passes both.
bool is_expected_audio_task(const uint8_t* rdram, const OSTask& task, uint64_t expected_digest) {
    return task.type == kAudioMicrocodeTaskType && task.ucode == kAudioMicrocodeGuestAddress &&
           audio_microcode_digest(rdram) == expected_digest;
}

void report_audio_microcode_mismatch(uint64_t actual, uint64_t expected) {
    char actual_text[24];
    char expected_text[24];
    std::snprintf(actual_text, sizeof actual_text, "%016llx", static_cast<unsigned long long>(actual));
    std::snprintf(expected_text, sizeof expected_text, "%016llx", static_cast<unsigned long long>(expected));
    EventLine("fatal_audio_microcode")
        .text("constant", "VANTORELIUM_AUDIO_UCODE_XXH3")
        .text("expected", expected_text)
        .text("actual", actual_text)
        .text("remedy",
              "configure the build with -DVANTORELIUM_ROM_IMAGE=<your .z64> (scripts/build-and-run.sh does this "
              "with the ROM it is given), which derives the digest from your image")
        .write(stderr);
}

void set_expected_audio_microcode_digest(uint64_t digest) { g_expected_audio_digest.store(digest); }

void init_rsp() { init_rsp_reciprocal_tables(); }

// Selects by type and address alone, because execute_rsp_task has already checked the digest
// before it installs this lookup. Other tasks get a null pointer.
RspMicrocodeFunc find_rsp_microcode(const OSTask* task) {
    if (task->type == kAudioMicrocodeTaskType && task->ucode == kAudioMicrocodeGuestAddress) {
        return vantorelium_audio_rsp;
    }
    return nullptr;
}

// Checks the digest anew for each task, so microcode that was overwritten in memory after start-up
// is refused as well. A run that returns false is still counted and timed.
bool execute_rsp_task(uint8_t* rdram, const OSTask* task) {
    const uint64_t expected = g_expected_audio_digest.load();
    if (!is_expected_audio_task(rdram, *task, expected)) {
        // Only a task that claims to be the audio microcode can have a digest mismatch worth
        // reporting; another kind of task is refused without a line.
        if (task->type == kAudioMicrocodeTaskType && task->ucode == kAudioMicrocodeGuestAddress) {
            report_audio_microcode_mismatch(audio_microcode_digest(rdram), expected);
        }
        return false;
    }
    set_rsp_microcode_lookup(find_rsp_microcode);
    const auto start = std::chrono::steady_clock::now();
    const bool ran = run_rsp_microcode(rdram, task);
    const auto end = std::chrono::steady_clock::now();
    const uint64_t us = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count());
    g_audio_tasks.fetch_add(1);
    g_audio_total_us.fetch_add(us);
    uint64_t longest = g_audio_max_us.load();
    // A failed exchange reloads `longest`, so the loop ends once this value is stored or another
    // thread has stored one at least as large. With us = 900 and longest = 700, a rival's 1000
    // makes the exchange fail, and 900 > 1000 then stops the loop.
    while (us > longest && !g_audio_max_us.compare_exchange_weak(longest, us)) {
    }
    return ran;
}

void queue_audio_samples(int16_t* samples, uint32_t count) {
    // Game threads outlive the orderly shutdown: once it has begun, nothing reaches the device.
    const HostDeviceCall admitted;
    if (!admitted) {
        return;
    }
    std::lock_guard lock(g_audio_callback_mutex);
    std::string error;
    if (audio_output().queue(samples, count, error)) {
        // Appended only after the device queue has accepted the block, so the capture holds what
        // was queued and not what was refused.
        if (wav_capture().is_open() && !wav_capture().append(samples, count)) {
            EventLine("fatal_audio_capture").text("detail", "wav_write_failed").write(stderr);
            end_process(70);
        }
        return;
    }
    diagnostics_log().write_error("audio_queue_failed");
    EventLine("fatal_audio_queue").text("detail", error).unsigned_number("sample_count", count).write(stderr);
    end_process(70);
}

size_t audio_buffered_frames() { return static_cast<size_t>(audio_output().buffered_frames()); }

// The first successful rate change also starts the optional WAV capture, since the rate has to be
// known to open the file. Later changes find the capture open and leave it at its first rate. An
// empty environment variable counts as unset.
void set_audio_sample_rate(uint32_t hz) {
    const HostDeviceCall admitted;
    if (!admitted) {
        return;
    }
    std::lock_guard lock(g_audio_callback_mutex);
    std::string error;
    if (audio_output().set_frequency(static_cast<int32_t>(hz), error)) {
        const char* path = std::getenv("VANTORELIUM_AUDIO_CAPTURE_WAV");
        if (path != nullptr && *path != '\0' && !wav_capture().is_open()) {
            if (!wav_capture().open(path, hz)) {
                EventLine("fatal_audio_capture").text("detail", "cannot_open_wav").write(stderr);
                end_process(70);
            }
            EventLine("audio_capture_started")
                .text("source", "queued_to_sdl_device")
                .unsigned_number("frequency", hz)
                .write(stdout);
        }
        return;
    }
    diagnostics_log().write_error("audio_open_failed");
    EventLine("fatal_audio").text("detail", error).write(stderr);
    end_process(70);
}

size_t audio_head_bytes() { return static_cast<size_t>(audio_output().head_bytes()); }
bool audio_fifo_full() { return audio_output().fifo_full(); }

// Two buffers in milliseconds are frames * 2 * 1000 / rate, rounded up, plus 5. For 1024 frames at
// 48000 Hz that is 43 + 5 = 48; 128 frames give 11, raised to 16, and 4096 give 176, cut to 100. A
// zero argument yields the upper limit and avoids dividing by zero. The 64-bit product keeps large
// frame counts from wrapping.
int32_t drain_timeout_for(uint32_t buffer_frames, uint32_t rate) {
    if (buffer_frames == 0 || rate == 0) {
        return 100;
    }
    const uint64_t t = (uint64_t{buffer_frames} * 2000 + rate - 1) / rate + 5;
    if (t < 16) {
        return 16;
    }
    return t > 100 ? 100 : static_cast<int32_t>(t);
}

int32_t audio_drain_timeout_ms() {
    const AudioStats stats = audio_output().stats();
    return drain_timeout_for(stats.device_buffer_frames, stats.obtained_hz);
}

// Both devices are read before the lock is taken, so input_mutex is held only for the copy.
// Writing both fields under one lock keeps a reader from pairing new controllers with old keys.
void poll_input_devices() {
    g_input_polls.fetch_add(1);
    const ControllerSnapshots ports = controller_registry().snapshot();
    const uint16_t keyboard = keyboard_state().buttons();
    std::lock_guard lock(input_mutex);
    shared_input_snapshot.ports = ports;
    shared_input_snapshot.keyboard_buttons = keyboard;
}

// Expects port 0 and then port 1 to be read on the same thread. False means that the port has no
// pad, and the outputs are then left unwritten.
bool read_input_pad(int port, uint16_t* buttons, float* x, float* y) {
    if (port < 0 || port > 1) {
        return false;
    }
    // While a menu holds the input, the game sees a pad with nothing pressed rather than a missing
    // one, so opening a menu does not look like unplugging.
    if (controls_view_holds_input() || graphics_menu_holds_input()) {
        *buttons = 0;
        *x = 0.0f;
        *y = 0.0f;
        return true;
    }
    // Port 0 starts a new pair and refreshes the copy; port 1 reuses it. A thread that reads port
    // 1 without port 0 before it also gets a fresh copy, because the previous port 1 read cleared
    // `valid`.
    if (port == 0 || !t_input.valid) {
        std::lock_guard lock(input_mutex);
        t_input.copy = shared_input_snapshot;
        t_input.valid = true;
    }
    if (port == 1) {
        t_input.valid = false;
    }
    const ControllerSnapshot& snapshot = t_input.copy.ports[static_cast<size_t>(port)];
    // Port 1 needs a connected controller. Port 0 goes on without one, since the keyboard's
    // buttons also go into the mapping.
    if (port == 1 && !snapshot.connected) {
        return false;
    }
    const ControllerBindings bindings = controller_bindings();
    const LogicalPad pad =
        map_pad_to_buttons(static_cast<unsigned>(port), snapshot, t_input.copy.keyboard_buttons, bindings, magic_binding());
    *buttons = pad.buttons;
    *x = pad.stick_x;
    *y = pad.stick_y;
    if (pad.buttons != g_last_logged_buttons[static_cast<size_t>(port)]) {
        const int32_t family = active_controller_families[static_cast<size_t>(port)].load();
        EventLine("logical_input_sample")
            .text("run_id", run_id())
            .number("port", port)
            .text("family", controller_family_name(family))
            .text("buttons", hex_word(pad.buttons))
            .text("prompt_confirm", binding_label(family, bindings, 0))
            .write(stdout);
        g_last_logged_buttons[static_cast<size_t>(port)] = pad.buttons;
    }
    return true;
}

// A negative port is dropped before the cast, which would turn -1 into 4294967295.
void set_pad_rumble(int port, bool on) {
    if (port >= 0) {
        controller_registry().rumble(static_cast<unsigned>(port), on);
    }
}

// Gives 0 for no device, 1 for port 0 without a controller, and 0x100000001 for a connected
// controller. Port 0 therefore never reports itself as empty.
uint64_t describe_input_device(int port) {
    if (port < 0 || port > 1) {
        return 0;
    }
    std::lock_guard lock(input_mutex);
    if (shared_input_snapshot.ports[static_cast<size_t>(port)].connected) {
        return 0x100000001ull;
    }
    return port == 0 ? 1 : 0;
}

void count_vi() { g_vis.fetch_add(1); }

namespace {
std::mutex pending_box_mutex;
std::optional<std::string> pending_box;
std::atomic<bool> unknown_microcode_reported{false};

std::string hex64(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}
}  // namespace

void report_unknown_graphics_microcode(uint64_t text_xxh3, uint64_t data_xxh3) {
    // The exchange lets exactly one caller through, even when several threads arrive together.
    if (unknown_microcode_reported.exchange(true)) {
        return;
    }
    EventLine("unknown_graphics_microcode")
        .text("run_id", run_id())
        .text("text_xxh3", hex64(text_xxh3))
        .text("data_xxh3", hex64(data_xxh3))
        .write(stderr);
    diagnostics_log().write_unknown_graphics_microcode(hex64(text_xxh3), hex64(data_xxh3));
    std::lock_guard lock(pending_box_mutex);
    pending_box = "This cartridge's graphics microcode is not one the renderer knows, so the game's pictures "
                  "cannot be drawn. Use an unmodified US NQZE rev0 dump.";
}

std::optional<std::string> take_pending_error_box() {
    std::lock_guard lock(pending_box_mutex);
    std::optional<std::string> text = std::move(pending_box);
    // Moving out of an optional leaves it engaged with a moved-from string, so without this reset
    // the next call would return a second box.
    pending_box.reset();
    return text;
}

// The log entries come before the box, because the box blocks until the player closes it. A null
// text is replaced in both places.
void show_runtime_error(const char* text) {
    diagnostics_log().write_error("runtime_error");
    EventLine("runtime_error").text("detail", text != nullptr ? text : "unknown").write(stderr);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Vantorelium error", text != nullptr ? text : "Unknown error.",
                             game_window);
}

int32_t active_controller_family() { return active_controller_families[0].load(); }

// Sends a made-up focus-lost event through the keyboard's own handler, then clears the published
// buttons, which would otherwise stay until the next poll. In the other order, a poll in between
// could publish the old keys again.
void clear_keyboard_input() {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    keyboard_state().handle_event(event);
    std::lock_guard lock(input_mutex);
    shared_input_snapshot.keyboard_buttons = 0;
}

void register_frontend_callbacks() {
    register_guest_trace_hooks();
    RspCallbacks rsp;
    rsp.init = init_rsp;
    rsp.run_task = execute_rsp_task;
    RendererCallbacks renderer;
    renderer.create_render_context = make_game_render_context;
    AudioCallbacks audio;
    audio.submit_samples = queue_audio_samples;
    audio.buffered_frames = audio_buffered_frames;
    audio.set_sample_rate = set_audio_sample_rate;
    InputCallbacks input;
    input.poll_devices = poll_input_devices;
    input.read_pad = read_input_pad;
    input.rumble = set_pad_rumble;
    input.describe_device = describe_input_device;
    EventCallbacks events;
    events.on_vi = count_vi;
    ErrorCallbacks errors;
    errors.show_error = show_runtime_error;
    // The arguments are matched by position; the default-constructed groups stand for callbacks
    // this front end does not supply.
    register_callbacks(rsp, renderer, audio, input, UnusedCallbacks{}, events, errors, ThreadCallbacks{});

    AudioFifoQueries queries;
    queries.head_bytes = audio_head_bytes;
    queries.fifo_full = audio_fifo_full;
    queries.drain_timeout_ms = audio_drain_timeout_ms;
    set_audio_fifo_queries(queries);
}

// Each counter is loaded on its own, so the set is not one instant: a task may already be counted
// while its time is not yet in the total.
FrontendCounters frontend_counters() {
    FrontendCounters c;
    c.vis = g_vis.load();
    c.input_polls = g_input_polls.load();
    c.audio_rsp_tasks = g_audio_tasks.load();
    c.audio_rsp_total_us = g_audio_total_us.load();
    c.audio_rsp_max_us = g_audio_max_us.load();
    return c;
}

}  // namespace vantorelium
