/*
 * Finds a window on an X display, by the process id stored on it or by title and dialog kind, and
 * closes it from outside: by destroying it, by having the server cut its client off, or by sending
 * it a close message. Every public function goes through on_display, which opens a connection of
 * its own, swaps in an error handler, runs the action and undoes both. The pid-based functions add
 * with_window_of, which searches the window tree first. find_message_box yields an id that later
 * calls can act on, since window ids belong to the server and not to one connection.
 */
#include "frontend/tests/x11_game_window.h"

#include <cstring>
#include <string>

// Last: Xlib defines macros (None, Status, Bool) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantorelium::scenario {
namespace {

// The window of `pid` at or under `window`, 0 when none.
Window find_window(Display* display, Window window, int pid) {
    // With only_if_exists set, None means that no client has named this property yet, so no window
    // can carry it.
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success && data != nullptr) {
            // Xlib hands out 32-bit property items as unsigned long, 64 bits wide on LP64 systems,
            // so the value must be read at that width. A missing property gives a count of 0.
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

int ignore_error(Display*, XErrorEvent*) { return 0; }

// Runs `act` on the display `name` (DISPLAY when null); false when it cannot be opened. A window
// that goes away meanwhile (a box closing) makes its requests fail, not the test end.
template <typename Act>
bool on_display(const char* name, Act act) {
    Display* display = XOpenDisplay(name);
    if (display == nullptr) return false;
    const XErrorHandler previous = XSetErrorHandler(ignore_error);
    const bool done = act(display);
    // Flushes the buffered requests and waits for their errors while ignore_error is still set. A
    // late error would reach the previous handler, and Xlib's default one ends the process.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return done;
}

// Runs `act` on the window of `pid` on `name`; false when there is none.
template <typename Act>
bool with_window_of(int pid, const char* name, Act act) {
    return on_display(name, [&](Display* display) {
        const Window window = pid > 0 ? find_window(display, DefaultRootWindow(display), pid) : 0;
        return window != 0 && act(display, window);
    });
}

bool kill_client(Display* display, Window window) {
    XKillClient(display, window);
    XSync(display, False);
    return true;
}

bool request_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the message goes to the client that created the window, which decides
    // itself whether to close. True thus means sent, not closed.
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return sent != 0;
}

// The window's _NET_WM_NAME (UTF-8, as SDL and GTK set it); empty when it has none.
std::string window_title(Display* display, Window window) {
    std::string title;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so 256 reads at most 1024 bytes of title.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success && data != nullptr) {
        if (format == 8) title.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return title;
}

bool is_zenity(Display* display, Window window) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) return false;
    const bool zenity = hint.res_class != nullptr && std::strcmp(hint.res_class, "Zenity") == 0;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return zenity;
}

}  // namespace

bool destroy_window_of(int pid, const char* display) {
    return with_window_of(pid, display, [](Display* d, Window w) {
        XDestroyWindow(d, w);
        XSync(d, False);
        return true;
    });
}

bool kill_client_of(int pid, const char* display) { return with_window_of(pid, display, kill_client); }

bool request_window_close(int pid) { return with_window_of(pid, nullptr, request_close); }

unsigned long find_message_box(const char* display, const char* title, MessageBoxKind kind) {
    Window found = 0;
    on_display(display, [&](Display* d) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return false;
        // Looks at direct children of the root and no deeper, so a box wrapped in a window
        // manager's frame is not matched.
        for (unsigned i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(d, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
            if (window_title(d, children[i]) != title) continue;
            // For zenity the class must match, for sdl it must not, so a box of this title that is
            // not zenity's counts as sdl.
            if (is_zenity(d, children[i]) == (kind == MessageBoxKind::zenity)) found = children[i];
        }
        if (children != nullptr) XFree(children);
        return true;
    });
    return found;
}

bool kill_client_of_window(const char* display, unsigned long window) {
    return on_display(display, [&](Display* d) { return kill_client(d, window); });
}

bool request_close_of_window(const char* display, unsigned long window) {
    return on_display(display, [&](Display* d) { return request_close(d, window); });
}

}  // namespace vantorelium::scenario
