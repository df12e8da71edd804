// The main thread after start-up: PC-option requests from the in-game menus, the close command,
// QA input, SDL events (quit, controller hot-plug, keyboard, audio devices, menu navigation),
// the audio-pacing report, and the orderly shutdown.
#pragma once

#include <chrono>
#include <functional>

#include "frontend/audio_output.h"
#include "port/pc_menus.h"

union SDL_Event;

namespace vantorelium {

[[noreturn]] void run_main_loop();
[[noreturn]] void shut_down_and_exit();

// One request of the graphics menu or the controls view: switches the window mode when asked,
// saves "settings.dat" and applies what takes effect at once.
void apply_settings_request(const SettingsRequest& request);

// One SDL event as the loop handles it (SDL_QUIT shuts down).
void handle_sdl_event(const SDL_Event& event);

// The loop's "audio_pacing" report: on only when VANTORELIUM_AUDIO_METRICS is exactly "1" when the
// loop starts; due every 10 s, and written only once audio has been submitted.
class AudioPacingReport {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{10};

    // `metrics_value` is the variable's value (null when unset); `start` the loop's start time.
    AudioPacingReport(const char* metrics_value, Clock::time_point start);
    bool enabled() const { return enabled_; }
    // One pass of the loop at `now`: when the report is due, takes the stats once, writes the line
    // to standard output when there was a submission, and makes the next report due 10 s later.
    void poll(Clock::time_point now, const std::function<AudioStats()>& stats);

private:
    bool enabled_;
    Clock::time_point start_;
    Clock::time_point next_;
};

// The orderly shutdown, step by step; each step can be replaced (tests record the order).
struct ShutdownSteps {
    std::function<void()> stop_runtime;       // signal, then join Gfx, VI, SP task and the cleaner
    std::function<void()> remove_event_filter;
    std::function<void()> close_controllers;
    std::function<void()> release_qa;
    std::function<void()> close_audio;
    std::function<void()> close_window;       // destroy the window, quit SDL
    std::function<void(int)> exit;
};
ShutdownSteps default_shutdown_steps();
void run_shutdown(const ShutdownSteps& steps);

}  // namespace vantorelium
