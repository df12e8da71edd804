// Steps shared by the block kind builders: header fields, the 3 x 3 mask, face codes, extents,
// the outline mask and the face calls, each written the way the builders write them.
#pragma once

#include <cstdint>

#include "generated/gameplay_library/gameplay_kit.h"

namespace gameplay::kinds {

using Grid3 = int16_t[3][3];  // [i][j]
using Grid5 = int16_t[5][5];  // [i][j]

inline void set_half(uint8_t* rdram, int64_t record, int16_t offset, int64_t v) {
    sh(rdram, addiu(record, offset), v);
}

// The 3 x 3 cell mask m(i, j) at +10 + 6i + 2j.
inline void write_mask(uint8_t* rdram, int64_t record, const Grid3& mask) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            set_half(rdram, record, static_cast<int16_t>(10 + 6 * i + 2 * j), mask[i][j]);
        }
    }
}

// Face code of mask position (i, j); a negative code is not written.
inline void write_face_codes(uint8_t* rdram, int64_t record, const Grid3& codes) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (codes[i][j] >= 0) {
                sb(rdram, addiu(record, static_cast<int16_t>(1848 + 3 * i + j)), codes[i][j]);
            }
        }
    }
}

// Extent i, extent j, first i, first j at +1858..+1864.
inline void write_extent(uint8_t* rdram, int64_t record, int ei, int ej, int fi, int fj) {
    set_half(rdram, record, 1858, ei);
    set_half(rdram, record, 1860, ej);
    set_half(rdram, record, 1862, fi);
    set_half(rdram, record, 1864, fj);
}

// The outline mask through the outline writer: argument k carries o(k mod 5, k div 5).
inline void write_outline(uint8_t* rdram, recomp_context* ctx, int64_t record, const Grid5& outline) {
    int64_t args[25];
    for (int k = 0; k < 25; ++k) {
        args[k] = outline[k % 5][k / 5];
    }
    call_with_stack(rdram, ctx, func_80082BEC, {record, args[0], args[1], args[2]}, args + 3, 22);
}

// Full tile T into the first set and quarter tile T into the second, rotation r.
inline void tile(uint8_t* rdram, recomp_context* ctx, int64_t record, int face, int variant, int t, int r) {
    call_with_stack(rdram, ctx, func_800826D0, {record, face, variant, t}, {r});
}

// Copy of the face sets: 1 first over second, 2 second over first.
inline void copy_sets(uint8_t* rdram, recomp_context* ctx, int64_t record, int direction) {
    call(rdram, ctx, func_8008272C, record, direction);
}

}  // namespace gameplay::kinds
