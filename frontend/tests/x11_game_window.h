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

}  // namespace vantorelium::scenario
