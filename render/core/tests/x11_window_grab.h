// Reads an SDL window's pixels back from the X server (kept apart: Xlib's macros clash with C++).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace dravix::testkit {

// RGB bytes, row by row; false when the window is not an X11 window or cannot be read.
bool grabX11Window(SDL_Window* window, std::vector<uint8_t>& rgb, int& width, int& height);

}  // namespace dravix::testkit
