// Asks a game's window on the X display named by DISPLAY (the virtual display a scenario test runs
// under) to close, kept apart because Xlib's macros clash with C++.
#pragma once

namespace vantorelium::scenario {

// Sends the close request a window manager's close button sends (WM_DELETE_WINDOW) to the window
// that process `pid` put on the display (found by the process id SDL sets on it). False when no
// display can be opened, no such window is found or the request cannot be sent.
bool request_window_close(int pid);

}  // namespace vantorelium::scenario
