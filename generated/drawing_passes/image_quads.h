// The textured quads of the floating numbers and the field marks: one 32 x 32 intensity-alpha
// image per quad, drawn with four vertices at `vertex_cursor`.
#pragma once

#include "generated/drawing_passes/pass_kit.h"

namespace gameplay::passes {

// The set-up that opens a pass of image quads.
inline void begin_image_quads(uint8_t* rdram) {
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xFC121824, 0xFF33FFFF);
    append_command(rdram, 0xB900031D, 0x00504240);
    append_command(rdram, 0xB6000000, 0x001F3205);
    append_command(rdram, 0xB7000000, 0x00000004);
}

// Loads `image` and draws the two triangles of the four vertices at `vertices`.
inline void draw_image_quad(uint8_t* rdram, int64_t image, int64_t vertices) {
    append_command(rdram, 0xFD700000, lo32(image));
    append_command(rdram, 0xF5700000, 0x07000000);
    append_command(rdram, 0xE6000000, 0);
    append_command(rdram, 0xF3000000, 0x071FF200);
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xF5680800, 0);
    append_command(rdram, 0xF2000000, 0x0007C07C);
    append_command(rdram, 0x04300040, lo32(vertices));
    append_command(rdram, 0xBF000000, 0x00000A14);
    append_command(rdram, 0xBF000000, 0x02141E00);
}

}  // namespace gameplay::passes
