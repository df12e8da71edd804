// A failure of the program's X display, handed to one handler of the program's instead of Xlib's
// own, which ends the process through exit() while its other threads still run. Xlib ends the
// program when the connection to the X server breaks (the server ended, or closed the connection
// as xkill does) and when the server refuses a request (a window destroyed from outside and then
// used). Where the program has no X display (Windows) nothing is watched.
#pragma once

#include <cstdint>
#include <string>

namespace vantorelium {

struct DisplayFailure {
    // True when the connection broke; false when the server refused a request (the fields below).
    bool connection_lost = false;
    std::string error;    // the server's error, such as "BadWindow (invalid Window parameter)"
    int error_code = 0;
    std::string request;  // the refused request, such as "X_GetProperty"; empty when not a core one
    int request_code = 0;
    int minor_code = 0;
    uint64_t resource = 0;  // the resource the request named
};

// Called on whichever thread met the failure; nothing of the display may be used any more. It
// must end the process (past a handler that returns, the process ends with status 1).
using DisplayFailureHandler = void (*)(const DisplayFailure&);

// From now on every X display the process opens reports its failure to `handler`. Called before
// the window system starts, so that the window system's own handler of refused requests, which
// passes them on to the one it found, passes them on to `handler`. A process forked from this one
// (such as the one SDL shows a message box in) keeps the watch but not the handler: a failure of
// its display ends it at once with status 1, as Xlib would, and reports nothing. A BadImplementation
// error, the server's own fault, is printed as Xlib prints it and the program goes on.
void watch_display_connection(DisplayFailureHandler handler);

}  // namespace vantorelium
