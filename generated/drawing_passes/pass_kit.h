// Steps the drawing passes share: appending commands, the current player's glow table and the
// upper cell corners made absolute around the surface point.
#pragma once

#include <bit>

#include "generated/gameplay_library/gameplay_kit.h"
#include "generated/gameplay_objects/point_sets.h"
#include "generated/system_layer/system_layer.h"

namespace gameplay::passes {

using system_layer::append_command;

constexpr int16_t kPlayerNumber = 9138;
constexpr uint32_t kGlowTables[2] = {0x8015E590, 0x8015E998};

// The glow table of the current record's player: player 1's, else player 2's.
inline int64_t glow_table(const uint8_t* rdram) {
    return g(lh(rdram, addiu(current_record(rdram), kPlayerNumber)) == 1 ? kGlowTables[0] : kGlowTables[1]);
}

// The upper corners C0-C3 in vertex order.
inline constexpr points::Triple kUpperCorners[4] = {points::kTop00, points::kTop01, points::kTop11, points::kTop10};

// Adds `surface_point` to each upper corner.
inline void corners_to_surface(uint8_t* rdram) {
    for (const points::Triple& c : kUpperCorners) {
        const uint32_t parts[3] = {c.x, c.y, c.z};
        for (int k = 0; k < 3; ++k) {
            const int64_t at = g(parts[k]);
            sh(rdram, at, addu(lh(rdram, at), lw(rdram, g(guest_globals::kSurfacePoint + 4 * static_cast<uint32_t>(k)))));
        }
    }
}

// Writes one vertex: position, texture coordinates and colour (the halfword at +6 untouched).
inline void put_vertex(uint8_t* rdram, int64_t v, int64_t x, int64_t y, int64_t z, int64_t s, int64_t t, int64_t r,
                       int64_t gr, int64_t b, int64_t a) {
    sh(rdram, v, x);
    sh(rdram, addiu(v, 2), y);
    sh(rdram, addiu(v, 4), z);
    sh(rdram, addiu(v, 8), s);
    sh(rdram, addiu(v, 10), t);
    sb(rdram, addiu(v, 12), r);
    sb(rdram, addiu(v, 13), gr);
    sb(rdram, addiu(v, 14), b);
    sb(rdram, addiu(v, 15), a);
}

struct Rgb {
    int64_t r, g, b;
};

// The single-precision float at a guest address.
inline float lwf(const uint8_t* rdram, int64_t at) { return std::bit_cast<float>(static_cast<uint32_t>(lw(rdram, at))); }

// A float converted to an integer the way the guest does it: toward zero under a temporarily
// set guest rounding mode, restored afterwards (NaN and out-of-range values give the kit's value).
inline int64_t truncated(float v) {
    const int64_t saved_mode = cfc1_fcr31();
    ctc1_fcr31(1);
    const int64_t n = cvt_w_s(v);
    ctc1_fcr31(saved_mode);
    return n;
}

// Loads the 16 block palettes (0x800E3AD8, 32 bytes each) into palette slots 0-15.
inline void load_block_palettes(uint8_t* rdram) {
    for (uint32_t k = 0; k < 16; ++k) {
        append_command(rdram, 0xFD100000, 0x800E3AD8 + 32 * k);
        append_command(rdram, 0xE8000000, 0);
        append_command(rdram, 0xF5000100 + 16 * k, 0x07000000);
        append_command(rdram, 0xE6000000, 0);
        append_command(rdram, 0xF0000000, 0x0703C000);
        append_command(rdram, 0xE7000000, 0);
    }
}

inline int64_t vertex_cursor(const uint8_t* rdram) { return lw(rdram, g(guest_globals::kVertexCursor)); }
inline void advance_vertices(uint8_t* rdram, int64_t count) {
    sw(rdram, g(guest_globals::kVertexCursor), addu(vertex_cursor(rdram), sll(count, 4)));
    sw(rdram, g(guest_globals::kVertexCount), addu(lw(rdram, g(guest_globals::kVertexCount)), count));
}

// The translucent shaded set-up of the glow and light-column passes (geometry mode as given),
// and the sixteen dither pairs that close them.
inline void begin_translucent_pass(uint8_t* rdram, uint32_t geometry) {
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xFCFFFFFF, 0xFFFE793C);
    append_command(rdram, 0xB900031D, 0x005049D8);
    append_command(rdram, 0xB6000000, 0x001F3205);
    append_command(rdram, 0xB7000000, geometry);
    append_command(rdram, 0xBA000602, 0x00000080);
}
inline void end_translucent_pass(uint8_t* rdram) {
    for (int k = 0; k < 16; ++k) {
        append_command(rdram, 0xE7000000, 0);
        append_command(rdram, 0xBA000602, 0);
    }
}

// The sum of the eight direction heights that the surface routine leaves around a cell.
inline int64_t direction_height_sum(const uint8_t* rdram) {
    static constexpr uint32_t kDirectionHeights[8] = {0x8015F7EA, 0x8015F7EE, 0x8015F7F2, 0x8015F7F6,
                                                      0x8015F822, 0x8015F826, 0x8015F82A, 0x8015F82E};
    int64_t sum = 0;
    for (const uint32_t a : kDirectionHeights) {
        sum = addu(sum, lh(rdram, g(a)));
    }
    return sum;
}

// The shaft over cell (x, y): its foot on the field surface coloured `foot` with the alpha that
// `foot_alpha` makes of the summed surface directions, its top `lift` above it coloured `top`
// and clear; four walls, no lid. Nothing is emitted when either ring lies outside the window.
template <typename FootAlpha>
void draw_shaft(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y, int64_t lift, Rgb foot, Rgb top,
                FootAlpha foot_alpha) {
    static constexpr uint32_t kWalls[8] = {0x00000A32, 0x05322800, 0x02141E46, 0x07463C14,
                                           0x010A143C, 0x063C320A, 0x0428461E, 0x031E0028};
    const auto ring = [&](int64_t at, Rgb c, int64_t alpha) {
        for (int k = 0; k < 4; ++k) {
            const points::Triple& corner = kUpperCorners[k];
            put_vertex(rdram, addiu(at, static_cast<int16_t>(16 * k)), lh(rdram, g(corner.x)), lh(rdram, g(corner.y)),
                       lh(rdram, g(corner.z)), 0, 0, c.r, c.g, c.b, alpha);
        }
    };
    if (call(rdram, ctx, func_80098D8C, sll(x, 8), sll(y, 8), 0) != 0) {
        return;
    }
    corners_to_surface(rdram);
    const int64_t sum = direction_height_sum(rdram);
    const int64_t base = vertex_cursor(rdram);
    ring(base, foot, foot_alpha(sum));
    if (call(rdram, ctx, func_80098D8C, sll(x, 8), sll(y, 8), lift) != 0) {
        return;
    }
    corners_to_surface(rdram);
    ring(addiu(base, 64), top, 0);
    append_command(rdram, 0x04700080, lo32(base));
    for (const uint32_t w1 : kWalls) {
        append_command(rdram, 0xBF000000, w1);
    }
    advance_vertices(rdram, 8);
}

// The 32 x 32 RGBA16 marker texture (word 0x801326DC) loaded mirrored into tile 0.
inline void load_marker_texture(uint8_t* rdram) {
    append_command(rdram, 0xFD100000, lo32(lw(rdram, g(0x801326DC))));
    append_command(rdram, 0xF5100000, 0x07054150);
    append_command(rdram, 0xE6000000, 0);
    append_command(rdram, 0xF3000000, 0x073FF100);
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xF5101000, 0x00054150);
    append_command(rdram, 0xF2000000, 0x0007C07C);
}

// Appends the load of four vertices at `vertex_cursor` and the two triangles of their square.
inline void square_commands(uint8_t* rdram) {
    append_command(rdram, 0x04300040, lo32(vertex_cursor(rdram)));
    append_command(rdram, 0xBF000000, 0x00000A14);
    append_command(rdram, 0xBF000000, 0x02141E00);
}

// Writes a square of four vertices (white unless coloured) at `vertex_cursor` from (x0, y0) to
// (x0 + size, y0 + size) at height z, texture 0..1984, and moves the cursor on.
inline void textured_square(uint8_t* rdram, int64_t x0, int64_t y0, int64_t z, int64_t size, int64_t alpha,
                            Rgb colour = {255, 255, 255}) {
    const int64_t base = vertex_cursor(rdram);
    const int64_t corners[4][4] = {{0, 0, 0, 0}, {size, 0, 1984, 0}, {size, size, 1984, 1984}, {0, size, 0, 1984}};
    for (int k = 0; k < 4; ++k) {
        put_vertex(rdram, addiu(base, static_cast<int16_t>(16 * k)), addu(x0, corners[k][0]), addu(y0, corners[k][1]), z,
                   corners[k][2], corners[k][3], colour.r, colour.g, colour.b, alpha);
    }
    advance_vertices(rdram, 4);
}

// The translucent textured set-up of the marker and glint passes (geometry mode as given).
inline void begin_sprite_pass(uint8_t* rdram, uint32_t geometry) {
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xFC121824, 0xFF33FFFF);
    append_command(rdram, 0xB900031D, 0x00504A50);
    append_command(rdram, 0xB6000000, 0x001F3205);
    append_command(rdram, 0xB7000000, geometry);
}

// (sum x intensity) / divisor cut to a signed halfword and clamped to 0..255.
inline int64_t shaft_alpha(int64_t sum, int64_t intensity, int64_t divisor) {
    const int64_t a = h16(div32(mult(sum, intensity).lo, divisor).lo);
    return a >= 256 ? 255 : (a < 0 ? 0 : a);
}

}  // namespace gameplay::passes
