// Keyboard and controller input of the PC pages: the main loop hands every SDL event here; an
// open page turns key presses, controller buttons and stick moves into its navigation actions and
// button captures, while the game sees neutral input. Main thread only.
#pragma once

#include <cstdint>

union SDL_Event;

namespace vantorelium {

// 0-7 as the controls page numbers buttons (K L J S Z X A I on the keyboard); -1 for none.
int32_t scancode_to_button_index(int32_t scancode);
int32_t controller_button_to_button_index(int32_t button);

// `from_port`: the event comes from (or removes) a controller assigned to a port; `family` is
// that controller's family, 0 when there is none.
void route_menu_controller_event(const SDL_Event& event, bool from_port, int32_t family);

// Forgets every tracked stick and trigger direction.
void reset_menu_directions();

}  // namespace vantorelium
