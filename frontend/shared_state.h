// Process-wide objects of the game executable's front end: the window and its remembered
// rectangle, the window-mode switcher, the settings in effect and as saved, the language, the
// QA flag, the input state shared with game threads and the active controller families.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "frontend/controller_registry.h"
#include "frontend/options.h"

struct SDL_Window;

namespace vantorelium {

struct WindowRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};

// Switches between windowed and fullscreen through one switch function and remembers the mode
// in force.
class WindowModeSwitcher {
public:
    using SwitchFunction = std::function<bool(bool fullscreen)>;

    WindowModeSwitcher(bool fullscreen, SwitchFunction switch_function)
        : fullscreen_(fullscreen), switch_function_(std::move(switch_function)) {}

    // True without calling anything when `fullscreen` is the mode in force; otherwise the switch
    // function's result, and the new mode is kept only when it succeeded.
    bool request(bool fullscreen);
    bool fullscreen() const { return fullscreen_; }

private:
    bool fullscreen_;
    SwitchFunction switch_function_;
};

// The input state handed to game threads; read and written under `input_mutex`.
struct InputSnapshot {
    ControllerSnapshots ports;
    uint16_t keyboard_buttons = 0;
};

extern SDL_Window* game_window;
extern WindowRect saved_window_rect;
extern std::unique_ptr<WindowModeSwitcher> window_mode_switcher;
// What this run uses (command-line window mode included) and what "settings.dat" holds.
extern Settings active_settings;
extern Settings saved_settings;
extern int32_t current_language;
extern bool qa_active;
extern std::mutex input_mutex;
extern InputSnapshot shared_input_snapshot;
// ControllerFamily of port 0 and port 1; 0 (keyboard) at first.
extern std::array<std::atomic<int32_t>, 2> active_controller_families;

// The family override text in force: VANTORELIUM_CONTROLLER_FAMILY when set (even empty),
// else the override of the settings in effect.
std::string controller_family_override();

}  // namespace vantorelium
