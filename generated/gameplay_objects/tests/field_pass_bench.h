// A field drawn the way the field pass draws it, for the property test and the benchmark: a random
// field, a gently curved vertex grid, normal tables, and the drawers called in the pass's order.
#pragma once

#include <random>

#include "generated/gameplay_objects/point_sets.h"
#include "generated/testing/gameplay_bench.h"

namespace vantorelium::testkit {

inline constexpr uint32_t kPassList = 0x80300000;
inline constexpr uint32_t kPassVertices = 0x80400000;

// Fills layers 1 to `top` of the current field with random blocks (each column up to a random
// height), special values included, then lays the vertex grid and the normal tables.
inline void lay_random_field(GameplayMachine& m, unsigned seed, int top, int fill_percent) {
    std::mt19937 rng(seed);
    for (int x = 0; x < 32; ++x) {
        for (int y = 0; y < 32; ++y) {
            const int height = static_cast<int>(rng() % 100) < fill_percent ? 1 + static_cast<int>(rng() % top) : 0;
            for (int z = 1; z <= height; ++z) {
                static constexpr int kValues[] = {19, 28, 37, 46, 55, 18, 45, 63, 297, 300};
                m.set_args({static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z),
                            static_cast<uint32_t>(kValues[rng() % 10])});
                m.call(func_8008B220);
            }
        }
    }
    const uint32_t grid = kPlayerGrids[0].vertex_grid;
    for (int gx = 0; gx < 16; ++gx) {
        for (int gy = 0; gy < 16; ++gy) {
            const uint32_t r = grid + 192 * gx + 12 * gy;
            m.write_u16(r + 0, static_cast<uint16_t>(64 * gy - 480));
            m.write_u16(r + 2, static_cast<uint16_t>(64 * gx - 480));
            m.write_u16(r + 4, static_cast<uint16_t>((gx - 7) * (gx - 7) + (gy - 7) * (gy - 7)));
            m.write_u16(r + 6, static_cast<uint16_t>(gy - 7));
            m.write_u16(r + 8, static_cast<uint16_t>(gx - 7));
            m.write_u16(r + 10, 40);
        }
    }
    for (uint32_t k = 0; k < 256 * 3; ++k) m.write_u16(gameplay::points::kVertexNormals + 2 * k, static_cast<uint16_t>(k % 240 - 120));
}

// One frame of the field pass on the current player.
inline void draw_field_pass(GameplayMachine& m) {
    using namespace gameplay::points;
    m.write_u32(kDisplayListHead, kPassList);
    m.write_u32(kVertexCursor, kPassVertices);
    m.write_u16(kVertexBatchCount, 16);
    m.write_u32(kEmittedVertexCount, 0);
    m.write_u16(kVertexAlpha, 255);
    m.write_u8(kCombineState, 0);
    m.write_u8(kTopLayerSeen, 0);
    m.write_u8(kInsetCount, 0);
    m.write_u8(kLateCellCount, 0);
    m.call(func_8009E630);
    m.call(func_8009EB28);
    m.call(func_8009F024);
    m.call(func_8009F520);
    if (m.read_u8(kTopLayerSeen) != 0) m.call(func_8009FA20);
    m.call(func_800A0ED8);
    if (m.read_u8(kInsetCount) != 0) m.call(func_800A18F4);
    if (m.read_u8(kLateCellCount) != 0) m.call(func_800A1E58);
    m.set_args({m.read_u32(kVertexCursor)});
    m.call(func_8009AB60);
}

}  // namespace vantorelium::testkit
