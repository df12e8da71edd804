#include "frontend/tests/x11_game_window.h"

// Last: Xlib defines macros (None, Status, Bool) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vantorelium::scenario {
namespace {

// The window of `pid` at or under `window`, 0 when none.
Window find_window(Display* display, Window window, int pid) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success && data != nullptr) {
            const bool match = count == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
            XFree(data);
            if (match) return window;
        }
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window hit = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && hit == 0; ++i) hit = find_window(display, children[i], pid);
        if (children != nullptr) XFree(children);
    }
    return hit;
}

// Runs `act` on the window of `pid` on `name` (DISPLAY when null); false when there is none.
template <typename Act>
bool with_window_of(int pid, const char* name, Act act) {
    Display* display = XOpenDisplay(name);
    if (display == nullptr) return false;
    const Window window = pid > 0 ? find_window(display, DefaultRootWindow(display), pid) : 0;
    const bool done = window != 0 && act(display, window);
    XCloseDisplay(display);
    return done;
}

}  // namespace

bool destroy_window_of(int pid, const char* display) {
    return with_window_of(pid, display, [](Display* d, Window w) {
        XDestroyWindow(d, w);
        XSync(d, False);
        return true;
    });
}

bool kill_client_of(int pid, const char* display) {
    return with_window_of(pid, display, [](Display* d, Window w) {
        XKillClient(d, w);
        XSync(d, False);
        return true;
    });
}

bool request_window_close(int pid) {
    return with_window_of(pid, nullptr, [](Display* display, Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
        return sent != 0;
    });
}

}  // namespace vantorelium::scenario
