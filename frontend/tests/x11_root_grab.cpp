#include "frontend/tests/x11_root_grab.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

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

// RGB bytes of an image's pixels, row by row. A virtual display's usual image, 32-bit pixels of
// 8-bit channels with the least significant byte first, is read straight from its bytes (blue,
// green, red, unused); any other goes through Xlib's pixel reader.
void to_rgb(XImage* image, int width, int height, std::vector<uint8_t>& rgb) {
    rgb.resize(size_t(width) * height * 3);
    uint8_t* out = rgb.data();
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
        image->green_mask == 0xFF00 && image->blue_mask == 0xFF) {
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const uint8_t*>(image->data) + size_t(y) * size_t(image->bytes_per_line);
            for (int x = 0; x < width; ++x, out += 3) {
                out[0] = row[4 * x + 2];
                out[1] = row[4 * x + 1];
                out[2] = row[4 * x];
            }
        }
        return;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, out += 3) {
            const unsigned long p = XGetPixel(image, x, y);
            out[0] = uint8_t((p >> 16) & 0xFF);
            out[1] = uint8_t((p >> 8) & 0xFF);
            out[2] = uint8_t(p & 0xFF);
        }
    }
}

// Errors of the requests made while it is set (a window gone meanwhile, a shared segment the server
// cannot attach): counted instead of ending the process.
int g_x_errors = 0;
int count_x_error(Display*, XErrorEvent*) {
    ++g_x_errors;
    return 0;
}

// A window's pixels through a segment of shared memory (the server writes them there; no copy
// through the connection), kept for the next read of a window of the same size and format. The
// connection stays open for the process.
class SharedGrab {
public:
    // False when the display has no shared memory or the read failed (then read otherwise).
    bool read(Display* display, Window window, const XWindowAttributes& attributes, std::vector<uint8_t>& rgb) {
        if (!fit(display, attributes)) return false;
        g_x_errors = 0;
        XErrorHandler previous = XSetErrorHandler(count_x_error);
        const bool got = XShmGetImage(display, window, image_, 0, 0, AllPlanes) != 0;
        XSync(display, False);
        XSetErrorHandler(previous);
        if (!got || g_x_errors != 0) return false;
        to_rgb(image_, attributes.width, attributes.height, rgb);
        return true;
    }

private:
    bool fit(Display* display, const XWindowAttributes& a) {
        if (image_ != nullptr && display == display_ && a.width == width_ && a.height == height_ && a.depth == depth_ &&
            a.visual == visual_) {
            return true;
        }
        release();
        if (failed_ || XShmQueryExtension(display) == False) {
            failed_ = true;
            return false;
        }
        image_ = XShmCreateImage(display, a.visual, unsigned(a.depth), ZPixmap, nullptr, &segment_, unsigned(a.width),
                                 unsigned(a.height));
        if (image_ == nullptr) return false;
        segment_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * size_t(image_->height), IPC_CREAT | 0600);
        if (segment_.shmid < 0) {
            XDestroyImage(image_);
            image_ = nullptr;
            failed_ = true;
            return false;
        }
        segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        segment_.readOnly = False;
        g_x_errors = 0;
        XErrorHandler previous = XSetErrorHandler(count_x_error);
        const bool attached = segment_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &segment_) != 0;
        XSync(display, False);
        XSetErrorHandler(previous);
        // Marked for removal at once: it goes when both sides have let it go, also should the
        // test end without releasing it.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        if (!attached || g_x_errors != 0) {
            if (segment_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment_.shmaddr);
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
            failed_ = true;
            return false;
        }
        display_ = display;
        width_ = a.width;
        height_ = a.height;
        depth_ = a.depth;
        visual_ = a.visual;
        return true;
    }

    void release() {
        if (image_ == nullptr) return;
        XShmDetach(display_, &segment_);
        XSync(display_, False);
        shmdt(segment_.shmaddr);
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
    }

    Display* display_ = nullptr;
    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};
    int width_ = 0, height_ = 0, depth_ = 0;
    Visual* visual_ = nullptr;
    bool failed_ = false;
};

}  // namespace

bool grab_x11_root(std::vector<uint8_t>& rgb, int& width, int& height) {
    // One connection for the process's reads (a test reads the display many times a run).
    static Display* const display = XOpenDisplay(nullptr);
    // Kept to the process's end (the segment is already marked for removal; the server lets it go
    // with the connection), so nothing talks to a server that may be gone by then.
    static SharedGrab& shared = *new SharedGrab;
    if (display == nullptr) return false;
    // The window itself rather than the screen: a window of another depth than the screen's does
    // not show in a read of the screen.
    Window window = DefaultRootWindow(display);
    long area = 0;
    largest_window(display, window, window, area);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
    width = attributes.width;
    height = attributes.height;
    if (shared.read(display, window, attributes, rgb)) return true;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    to_rgb(image, width, height, rgb);
    XDestroyImage(image);
    return true;
}

}  // namespace vantorelium::scenario
