#include "frontend/tests/x11_root_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantorelium::scenario {

namespace {

// The largest viewable window under `window` (the game's, on a display that shows nothing else).
void largest_window(Display* display, Window window, Window& best, long& best_area) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root_return, &parent, &children, &count) == 0) return;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display, children[i], &a) != 0 && a.map_state == IsViewable) {
            const long area = long(a.width) * a.height;
            if (area > best_area) {
                best = children[i];
                best_area = area;
            }
            largest_window(display, children[i], best, best_area);
        }
    }
    if (children != nullptr) XFree(children);
}

}  // namespace

bool grab_x11_root(std::vector<uint8_t>& rgb, int& width, int& height) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    // The window itself rather than the screen: a window of another depth than the screen's does
    // not show in a read of the screen.
    Window window = DefaultRootWindow(display);
    long area = 0;
    largest_window(display, window, window, area);
    XWindowAttributes attributes;
    bool ok = false;
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        width = attributes.width;
        height = attributes.height;
        XImage* image = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (image != nullptr) {
            rgb.clear();
            rgb.reserve(size_t(width) * height * 3);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const unsigned long p = XGetPixel(image, x, y);
                    rgb.push_back(uint8_t((p >> 16) & 0xFF));
                    rgb.push_back(uint8_t((p >> 8) & 0xFF));
                    rgb.push_back(uint8_t(p & 0xFF));
                }
            }
            XDestroyImage(image);
            ok = true;
        }
    }
    XCloseDisplay(display);
    return ok;
}

}  // namespace vantorelium::scenario
