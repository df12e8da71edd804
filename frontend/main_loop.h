// The main thread after start-up: PC-option requests from the in-game menus, the close command,
// QA input, SDL events (quit, controller hot-plug, keyboard, audio devices, menu navigation),
// the audio-pacing report, and the orderly shutdown.
#pragma once

#include <functional>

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
