// Xlib's two fatal handlers routed to the program's display-failure handler.
#include "platform/display_connection.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace vantorelium {

namespace {

std::atomic<DisplayFailureHandler> failure_handler{nullptr};

[[noreturn]] void hand_over(const DisplayFailure& failure) {
    if (const DisplayFailureHandler handler = failure_handler.load()) handler(failure);
    // A handler never returns; past one that did, end as Xlib would, but without exit()'s teardown.
    std::_Exit(1);
}

int on_io_error(Display*) {
    DisplayFailure failure;
    failure.connection_lost = true;
    hand_over(failure);
}

int on_error(Display* display, XErrorEvent* event) {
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
    XSetIOErrorHandler(on_io_error);
    XSetErrorHandler(on_error);
}

}  // namespace vantorelium
