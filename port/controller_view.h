// What the port's hooks read of the player's controller: the active family, the face bound to
// each action slot, the magic button and the button labels. The front end owns these; they are
// handed over at start-up (publish_renderer_options installs them), so the hooks build without
// the front end wherever the translated code builds.
#pragma once

#include <array>
#include <cstdint>

namespace vantorelium {

struct ControllerView {
    int32_t (*family)() = nullptr;                      // 0 keyboard, 1 xbox, 2 playstation, 3 switch
    std::array<int32_t, 4> (*faces)() = nullptr;        // face (0-3) bound to each action slot
    int32_t (*magic)() = nullptr;                       // 0-3 shoulders and triggers, 4-7 faces 0-3
    const char* (*button_label)(int family, unsigned button) = nullptr;
    const char* (*face_button_label)(int family, int face) = nullptr;
};

// Installs the view; every member must be set, or the view is cleared.
void set_controller_view(const ControllerView& view);
// The installed view, or null: without one the prompt hooks leave the game's own prompts alone.
const ControllerView* controller_view();
// The family of the active controller, the keyboard (0) while no view is installed.
int32_t active_controller_family_or_keyboard();
// The name of a button (0-3 shoulders and triggers, 4-7 faces 0-3) in a family's own words;
// "?" while no view is installed.
const char* view_button_label(int family, unsigned button);

}  // namespace vantorelium
