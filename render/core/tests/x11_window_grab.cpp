// XGetImage over the window SDL made.
#include "render/core/tests/x11_window_grab.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dravix::testkit {

bool grabX11Window(SDL_Window* window, std::vector<uint8_t>& rgb, int& width, int& height) {
    SDL_SysWMinfo info;
    // SDL reads this field to learn which struct layout the caller was compiled with, so it must
    // be set before the query.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* display = info.info.x11.display;
    // Waits until the server has handled the requests already sent on this connection, so that
    // they show in the image.
    XSync(display, False);
    SDL_GetWindowSize(window, &width, &height);
    XImage* image =
        XGetImage(display, info.info.x11.window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    rgb.clear();
    rgb.reserve(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7: 0xFF8000
            // gives 255, 128, 0.
            const unsigned long p = XGetPixel(image, x, y);
            rgb.push_back(uint8_t((p >> 16) & 0xFF));
            rgb.push_back(uint8_t((p >> 8) & 0xFF));
            rgb.push_back(uint8_t(p & 0xFF));
        }
    }
    XDestroyImage(image);
    return true;
}

}  // namespace dravix::testkit
