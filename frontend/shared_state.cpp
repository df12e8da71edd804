/*
 * Defines the front end's shared objects with their initial values, together with the rule for
 * changing the remembered window mode and the choice between the environment and the settings for
 * the family override.
 */
#include "frontend/shared_state.h"

#include <cstdlib>

namespace vantorelium {

bool WindowModeSwitcher::request(bool fullscreen) {
    if (fullscreen == fullscreen_) {
        return true;
    }
    // An empty switch function counts as a failed switch, so the remembered mode stays.
    const bool switched = switch_function_ ? switch_function_(fullscreen) : false;
    if (switched) {
        fullscreen_ = fullscreen;
    }
    return switched;
}

SDL_Window* game_window = nullptr;
WindowRect saved_window_rect;
std::unique_ptr<WindowModeSwitcher> window_mode_switcher;
Settings active_settings;
Settings saved_settings;
int32_t current_language = 0;
bool qa_active = false;
std::mutex input_mutex;
InputSnapshot shared_input_snapshot;
std::array<std::atomic<int32_t>, 2> active_controller_families{};

std::string controller_family_override() {
    if (const char* value = std::getenv("VANTORELIUM_CONTROLLER_FAMILY")) {
        return value;
    }
    return active_settings.family_override;
}

}  // namespace vantorelium
