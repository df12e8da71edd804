// What a window manager or a tool such as xdotool or xkill does to a game's window on an X display
// (the one DISPLAY names, the virtual display a scenario test runs under, unless another is named),
// kept apart because Xlib's macros clash with C++.
#pragma once

namespace vantorelium::scenario {

// Sends the close request a window manager's close button sends (WM_DELETE_WINDOW) to the window
// that process `pid` put on the display (found by the process id SDL sets on it). False when no
// display can be opened, no such window is found or the request cannot be sent.
bool request_window_close(int pid);

// Destroys the window of process `pid` on the display `display` from outside, as xdotool's
// windowclose does. False when the display cannot be opened or no such window is found.
bool destroy_window_of(int pid, const char* display);
// Has the server close the connection that made the window of `pid`, as xkill does.
bool kill_client_of(int pid, const char* display);

// A message box of the game's: SDL's own, which a process SDL forks draws on a connection of its
// own (its window has no process id), or the zenity dialog SDL falls back on.
enum class MessageBoxKind { sdl, zenity };
// The window of the mapped box of that kind titled `title` on `display`; 0 when there is none.
unsigned long find_message_box(const char* display, const char* title, MessageBoxKind kind);
// As kill_client_of and request_window_close, for the window `window` on `display`.
bool kill_client_of_window(const char* display, unsigned long window);
bool request_close_of_window(const char* display, unsigned long window);

}  // namespace vantorelium::scenario
