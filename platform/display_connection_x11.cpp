// Xlib's two fatal handlers routed to the program's display-failure handler, in the process that
// installed them only.
#include "platform/display_connection.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace vantorelium {

namespace {

std::atomic<DisplayFailureHandler> failure_handler{nullptr};
// The process that watches its displays. A process forked from it (SDL shows its X11 message boxes
// in one, on a connection of its own) inherits the handlers but none of the program's state.
std::atomic<pid_t> watching_process{0};
// Xlib's own handler of refused requests, which prints the error (and survives BadImplementation).
std::atomic<XErrorHandler> xlib_error_handler{nullptr};

// A display failure in a forked process ends that process alone, at once, as Xlib's own handler
// would (status 1): it reports nothing into the program's streams and files, and takes no lock,
// since a thread of the parent may have held one at the fork.
void end_if_not_the_watching_process() {
    if (getpid() != watching_process.load()) _exit(1);
}

[[noreturn]] void hand_over(const DisplayFailure& failure) {
    if (const DisplayFailureHandler handler = failure_handler.load()) handler(failure);
    // A handler never returns; past one that did, end as Xlib would, but without exit()'s teardown.
    std::_Exit(1);
}

int on_io_error(Display*) {
    end_if_not_the_watching_process();
    DisplayFailure failure;
    failure.connection_lost = true;
    hand_over(failure);
}

int on_error(Display* display, XErrorEvent* event) {
    // The server's own fault, not the program's: Xlib prints it and goes on.
    if (event->error_code == BadImplementation) {
        if (const XErrorHandler xlib = xlib_error_handler.load()) xlib(display, event);
        return 0;
    }
    end_if_not_the_watching_process();
    DisplayFailure failure;
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    failure.error = text;
    failure.error_code = event->error_code;
    failure.request_code = event->request_code;
    failure.minor_code = event->minor_code;
    failure.resource = event->resourceid;
    // Core requests have their names in Xlib's error database; an extension's start at 128.
    if (event->request_code < 128) {
        char name[128] = {};
        const std::string code = std::to_string(event->request_code);
        XGetErrorDatabaseText(display, "XRequest", code.c_str(), "", name, sizeof name);
        failure.request = name;
    }
    hand_over(failure);
}

}  // namespace

void watch_display_connection(DisplayFailureHandler handler) {
    failure_handler.store(handler);
    watching_process.store(getpid());
    XSetIOErrorHandler(on_io_error);
    const XErrorHandler previous = XSetErrorHandler(on_error);
    if (previous != on_error) xlib_error_handler.store(previous);
}

}  // namespace vantorelium
