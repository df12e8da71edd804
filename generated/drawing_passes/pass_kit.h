// Steps the drawing passes share: appending commands, the current player's glow table and the
// upper cell corners made absolute around the surface point.
#pragma once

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

inline int64_t vertex_cursor(const uint8_t* rdram) { return lw(rdram, g(guest_globals::kVertexCursor)); }
inline void advance_vertices(uint8_t* rdram, int64_t count) {
    sw(rdram, g(guest_globals::kVertexCursor), addu(vertex_cursor(rdram), sll(count, 4)));
    sw(rdram, g(guest_globals::kVertexCount), addu(lw(rdram, g(guest_globals::kVertexCount)), count));
}

}  // namespace gameplay::passes
