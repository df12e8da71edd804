/*
 * Runs the main thread's endless loop and the work it hands out. A pass takes a pending settings
 * request first, then the close command, QA input, the queued SDL events, the menus' hold on
 * input, the audio report and a waiting error box. Settings are applied in the order window, file,
 * live values, so a failure leaves the options in memory as they were. A quit event or close
 * command goes through the shutdown steps, which stop the runtime before closing the devices and
 * the window, and end the process.
 */
#include "frontend/main_loop.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/controller_family.h"
#include "common/data_folder.h"
#include "frontend/audio_output.h"
#include "frontend/controller_registry.h"
#include "frontend/diagnostics_log.h"
#include "frontend/event_log.h"
#include "frontend/keyboard_bindings.h"
#include "frontend/options.h"
#include "frontend/qa_automation.h"
#include "frontend/runtime_callbacks.h"
#include "frontend/shared_state.h"
#include "runtime/replacements_audio.h"
#include "runtime/runtime_lifecycle.h"

namespace vantorelium {

namespace {

// Slightly below the 8192 that the button mapping uses, so an axis at 8100 already counts as held
// although it gives no direction yet.
constexpr int16_t kHeldAxis = 8000;

void write_plain(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void set_port_family_from_name(size_t port, const std::string& name) {
    active_controller_families[port].store(
        controller_family_from_name(name.c_str(), controller_family_override().c_str()));
}

bool pad_held(const PadState& p) {
    const bool buttons = p.a || p.b || p.x || p.y || p.back || p.start || p.dpad_up || p.dpad_down ||
                         p.dpad_left || p.dpad_right || p.left_shoulder || p.right_shoulder;
    auto beyond = [](int16_t v) { return v > kHeldAxis || v < -kHeldAxis; };
    return buttons || beyond(p.left_x) || beyond(p.left_y) || p.trigger_left > kHeldAxis ||
           p.trigger_right > kHeldAxis;
}

bool inputs_held() {
    // Tests the translated word, so K held while the magic button is something else does not
    // count.
    if (keyboard_state().buttons() != 0) {
        return true;
    }
    for (const ControllerSnapshot& port : controller_registry().snapshot()) {
        if (port.connected && pad_held(port.pad)) {
            return true;
        }
    }
    return false;
}

// Both readings are taken before the lock, which then covers just the copy, and a reader holding
// the mutex gets pads and keyboard from the same refresh.
void refresh_shared_input() {
    const ControllerSnapshots ports = controller_registry().snapshot();
    const uint16_t keyboard = keyboard_state().buttons();
    std::lock_guard lock(input_mutex);
    shared_input_snapshot.ports = ports;
    shared_input_snapshot.keyboard_buttons = keyboard;
}

void write_audio_pacing(std::chrono::milliseconds::rep uptime, const AudioStats& stats) {
    const FrontendCounters f = frontend_counters();
    const AudioInterfaceCounters ai = audio_interface_counters();
    EventLine("audio_pacing")
        .text("run_id", run_id())
        .unsigned_number("uptime_ms", static_cast<uint64_t>(uptime))
        .unsigned_number("requested_hz", stats.requested_hz)
        .unsigned_number("obtained_hz", stats.obtained_hz)
        .unsigned_number("device_buffer_frames", stats.device_buffer_frames)
        .unsigned_number("vis", f.vis)
        .unsigned_number("input_polls", f.input_polls)
        .unsigned_number("audio_rsp_tasks", f.audio_rsp_tasks)
        .unsigned_number("audio_rsp_total_us", f.audio_rsp_total_us)
        .unsigned_number("audio_rsp_max_us", f.audio_rsp_max_us)
        .unsigned_number("ai_attempts", ai.attempts)
        .unsigned_number("ai_fifo_rejections", ai.fifo_rejections)
        .unsigned_number("ai_fifo_wait_events", ai.fifo_wait_events)
        .unsigned_number("ai_fifo_waits_ms", ai.fifo_waits_ms)
        .unsigned_number("ai_length_caps", ai.length_caps)
        .unsigned_number("submissions", stats.submissions)
        .unsigned_number("submitted_frames", stats.submitted_frames)
        .unsigned_number("empty_software_queue_count", stats.empty_software_queue_count)
        .unsigned_number("queued_frames", stats.queued_frames)
        .write(stdout);
}

void poll_qa() {
    std::vector<QaAction> applied;
    std::string error;
    // A failed poll ends the process directly with status 74, after letting go of the controllers
    // and the QA input in the same order as the normal shutdown.
    if (!qa_controllers().poll(applied, error)) {
        std::fprintf(stderr, "QA controller input failed: %s\n", error.c_str());
        std::fflush(stderr);
        controller_registry().close_all();
        qa_controllers().release();
        exit_process(74);
    }
    if (applied.empty()) {
        return;
    }
    // Lines are gathered first and go out in one write and one flush, however many actions this
    // poll applied.
    std::string batch;
    for (const QaAction& action : applied) {
        batch += EventLine("qa_virtual_action")
                     .text("run_id", run_id())
                     .unsigned_number("seq", action.seq)
                     .number("port", action.port)
                     .number("button", action.button)
                     .boolean("pressed", action.pressed)
                     .str();
        batch += '\n';
    }
    std::fwrite(batch.data(), 1, batch.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

// Works on a copy: `updated` becomes saved_settings once the window switch, if one is needed, and
// the file write have succeeded. Both early returns send the old saved_settings back to the
// graphics menu, so it does not keep the refused values.
void apply_settings_request(const SettingsRequest& request) {
    const int32_t change = request.change;
    const Settings updated = apply_settings_change(saved_settings, request.settings, change);

    bool switched = false;
    if ((change == kChangeWindowMode || change == kChangeAllGraphics) &&
        updated.graphics.window_mode != saved_settings.graphics.window_mode) {
        // The window goes first because its switch can fail, and at this point there is nothing on
        // disk to undo.
        if (!window_mode_switcher || !window_mode_switcher->request(updated.graphics.window_mode == 1)) {
            write_plain("Could not apply the requested window mode\n");
            update_graphics_menu(saved_settings);
            return;
        }
        switched = true;
    }

    std::string error;
    const std::filesystem::path folder = data_directory();
    const bool saved = !folder.empty() && write_settings(folder / kSettingsFileName, updated, error);
    if (!saved) {
        if (folder.empty()) {
            error = "Cannot determine the game data directory.";
        }
        // saved_settings keeps the old mode, so a switch already made is reversed to match it.
        if (switched && !window_mode_switcher->request(saved_settings.graphics.window_mode == 1)) {
            write_plain("Could not restore the previous window mode\n");
        }
        std::fprintf(stderr, "Could not save PC options: %s\n", error.c_str());
        std::fflush(stderr);
        update_graphics_menu(saved_settings);
        if (change == kChangeControls) {
            report_controls_saved(false);
        }
        return;
    }

    // Kept because saved_settings is overwritten next and the filter comparisons below need the
    // old values.
    const Settings previous = saved_settings;
    saved_settings = updated;
    active_settings.family_override = updated.family_override;
    active_settings.bindings = updated.bindings;
    active_settings.magic = updated.magic;
    // An empty optional means that filter did not change. Of the graphics values, just these two
    // filters reach active_settings here; resolution, aspect, refresh and MSAA change in
    // saved_settings alone.
    std::optional<int32_t> presentation;
    std::optional<bool> three_point;
    if ((change == kChangePresentationFilter || change == kChangeAllGraphics) &&
        updated.graphics.presentation_filter != previous.graphics.presentation_filter) {
        active_settings.graphics.presentation_filter = updated.graphics.presentation_filter;
        presentation = updated.graphics.presentation_filter;
    }
    if ((change == kChangeTextureFilter || change == kChangeAllGraphics) &&
        updated.graphics.three_point != previous.graphics.three_point) {
        active_settings.graphics.three_point = updated.graphics.three_point;
        three_point = updated.graphics.three_point;
    }
    ControllerBindings bindings;
    bindings.faces = updated.bindings;
    set_controller_bindings(bindings);
    set_magic_binding(updated.magic);

    const ControllerSnapshots ports = controller_registry().snapshot();
    for (size_t port = 0; port < 2; ++port) {
        // The new override may alter a pad's family, so it is worked out again, except on a port
        // currently marked as keyboard.
        if (active_controller_families[port].load() != kFamilyKeyboard && ports[port].connected) {
            set_port_family_from_name(port, ports[port].name);
        }
    }
    queue_filter_change(presentation, three_point);
    update_graphics_menu(saved_settings);
    if (change == kChangeControls) {
        report_controls_saved(true);
    }
    EventLine("pc_options_saved").boolean("window_applied", true).write(stdout);
}

void handle_sdl_event(const SDL_Event& event) {
    if (event.type == SDL_QUIT) {
        shut_down_and_exit();
    }
    // The port of a removed controller, found before the registry lets the port go. A snapshot
    // cannot tell: SDL marks the controller detached before the removal event arrives.
    const int32_t removed_port =
        event.type == SDL_CONTROLLERDEVICEREMOVED ? controller_registry().port_of(event.cdevice.which) : -1;
    const int32_t event_port = controller_registry().handle_event(event);
    if (event_port >= 0) {
        const ControllerSnapshots now = controller_registry().snapshot();
        set_port_family_from_name(static_cast<size_t>(event_port), now[static_cast<size_t>(event_port)].name);
    }
    std::string audio_error;
    if (audio_output().handle_device_event(event, audio_error)) {
        const char* status = audio_error.empty() ? "reopened" : "unavailable";
        diagnostics_log().write_audio_device_change(status);
        EventLine("audio_device_change").text("status", status).write(audio_error.empty() ? stdout : stderr);
    }
    if (removed_port >= 0) {
        active_controller_families[static_cast<size_t>(removed_port)].store(kFamilyKeyboard);
    }
    // True for the press of a mapped key; releases and focus loss leave the family as it is.
    if (keyboard_state().handle_event(event)) {
        active_controller_families[0].store(kFamilyKeyboard);
    }

    int32_t port = event_port;
    const ControllerSnapshots ports = controller_registry().snapshot();
    // For actual input the port is looked up by instance id, and stays -1 for a pad that holds
    // neither port. SDL lays out `which` at the same offset in the axis, button and device events,
    // so cdevice.which reads it for each of them.
    if (event.type == SDL_CONTROLLERAXISMOTION || event.type == SDL_CONTROLLERBUTTONDOWN ||
        event.type == SDL_CONTROLLERBUTTONUP) {
        port = -1;
        for (size_t p = 0; p < 2; ++p) {
            if (ports[p].connected && ports[p].instance_id == event.cdevice.which) {
                port = static_cast<int32_t>(p);
            }
        }
    }
    // A removed pad's event still counts as coming from a port; when `port` is -1 the family is
    // passed as 0.
    const bool from_port = port >= 0 || removed_port >= 0;
    const int32_t family =
        port >= 0 ? static_cast<int32_t>(classify_controller_name(ports[static_cast<size_t>(port)].name.c_str())) : 0;
    route_menu_controller_event(event, from_port, family);
}

AudioPacingReport::AudioPacingReport(const char* metrics_value, Clock::time_point start)
    : enabled_(metrics_value != nullptr && std::strcmp(metrics_value, "1") == 0),
      start_(start),
      next_(start + kInterval) {}

void AudioPacingReport::poll(Clock::time_point now, const std::function<AudioStats()>& stats) {
    if (!enabled_ || now < next_) {
        return;
    }
    // Stats are fetched only when a report is due. A due pass without submissions writes nothing,
    // yet waits a full interval again.
    const AudioStats s = stats();
    if (s.submissions != 0) {
        write_audio_pacing(std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count(), s);
    }
    // Counted from this pass and not from the missed due time: if a report due at 10 s is reached
    // at 10.3 s, the next falls at 20.3 s, so a stall causes no burst of reports.
    next_ = now + kInterval;
}

void run_main_loop() {
    AudioPacingReport pacing(std::getenv("VANTORELIUM_AUDIO_METRICS"), AudioPacingReport::Clock::now());
    const auto stats = [] { return audio_output().stats(); };

    for (;;) {
        // The controls request is taken when there is no graphics request, and is otherwise left
        // for a later pass.
        std::optional<SettingsRequest> request = take_graphics_request();
        if (!request) {
            if (std::optional<Settings> controls = take_controls_request()) {
                request = SettingsRequest{*controls, kChangeControls};
            }
        }
        if (request) {
            apply_settings_request(*request);
            // Starting over drains the waiting requests before the close command is looked at, so
            // options changed just before closing are still handled.
            continue;
        }
        if (take_close_request()) {
            write_event(stdout, "close_game_requested");
            shut_down_and_exit();
        }
        if (qa_active) {
            poll_qa();
        }
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            handle_sdl_event(event);
        }
        // Read after the event queue is drained, so it reflects the presses and releases of this
        // pass.
        const bool held = inputs_held();
        if ((controls_view_holds_input() || graphics_menu_holds_input()) && !controls_view_active() &&
            !graphics_menu_active() && !held) {
            // When a closed menu still holds input and nothing is pressed any more, the shared
            // snapshot is renewed before the release calls below, so that the hold does not end on
            // an older press.
            refresh_shared_input();
        }
        release_controls_view_input(held);
        release_graphics_menu_input(held);
        if (pacing.enabled()) {
            pacing.poll(AudioPacingReport::Clock::now(), stats);
        }
        // An error the player must see while the game runs on (the game threads keep going while
        // the box is open).
        if (std::optional<std::string> box = take_pending_error_box()) {
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Vantorelium error", box->c_str(), game_window);
        }
        // Keeps the loop from spinning; the path that applied a request skips it.
        SDL_Delay(2);
    }
}

ShutdownSteps default_shutdown_steps() {
    ShutdownSteps steps;
    steps.stop_runtime = [] { shutdown_runtime(); };
    steps.remove_event_filter = [] { SDL_SetEventFilter(nullptr, nullptr); };
    steps.close_controllers = [] { controller_registry().close_all(); };
    steps.release_qa = [] { qa_controllers().release(); };
    steps.close_audio = [] { audio_output().close(); };
    steps.close_window = [] {
        if (game_window != nullptr) {
            // The window goes before SDL_Quit, and clearing the pointer keeps a second run from
            // destroying it again.
            SDL_DestroyWindow(game_window);
            game_window = nullptr;
        }
        SDL_Quit();
    };
    steps.exit = [](int status) { exit_process(status); };
    return steps;
}

void run_shutdown(const ShutdownSteps& steps) {
    // The runtime's threads are joined first, because they could still be using the audio and the
    // window that later steps close.
    steps.stop_runtime();
    steps.remove_event_filter();
    steps.close_controllers();
    steps.release_qa();
    steps.close_audio();
    steps.close_window();
    steps.exit(0);
}

void shut_down_and_exit() {
    run_shutdown(default_shutdown_steps());
    // run_shutdown returns if its exit step does, and this function is declared [[noreturn]], so
    // the process is ended here in any case.
    exit_process(0);
}

}  // namespace vantorelium
