// Reads back the largest window of the X display named by DISPLAY (the game's, on the virtual
// display a scenario test runs under), kept apart because Xlib's macros clash with C++.
#pragma once

#include <cstdint>
#include <vector>

namespace vantorelium::scenario {

// RGB bytes, row by row; false when no display can be opened or read.
bool grab_x11_root(std::vector<uint8_t>& rgb, int& width, int& height);

}  // namespace vantorelium::scenario
