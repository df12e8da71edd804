// Window-mode switching of the game window: fullscreen (exclusive 3840 x 2160 when asked for at
// 2160p and available, else desktop) and back, and the event that reports the surface size.
#pragma once

#include <string>

namespace vantorelium {

// The switch function of the window-mode switcher.
bool set_fullscreen(bool fullscreen);
// Puts the window into fullscreen; `kind` becomes "exclusive-uhd" or "desktop".
bool enter_fullscreen(std::string& kind);
void remember_window_rect();
// "graphics_surface_dimensions" on standard output.
void print_surface_dimensions(const std::string& fullscreen_kind);

}  // namespace vantorelium
