// The quadrant walk of the field window: the column set-up (corners, normals, grid pointers and
// layer range of one column) and the four quadrant drawers, each walking from the window's edge
// towards the split lines and emitting the faces that point at them. No arguments, no results.
#include "generated/gameplay_objects/objects_kit.h"
#include "generated/gameplay_objects/point_sets.h"

using namespace gameplay;
using namespace gameplay::points;

namespace {

// Draws the field window column by column in four quadrants, each with tops and two side
// directions. Every drawer hands a Quadrant to quadrant_walk_walk, which calls func_8009D90C for
// each column and then climbs its layers, sending three cell values to drawers of their own and
// the rest to the face emitters. Position, corners, steps, normals and grid pointers all pass
// through fixed guest addresses. The set-up leaves corners and pointers one layer under the first
// one drawn, so the climb must advance them before it looks at a cell.
struct CornerSlots {
    int dx, dy;
    Triple step, top, bottom, normal;
};
// dx and dy select the neighbouring grid point for each corner, so one cell reads points (i, j) to
// (i + 1, j + 1). Set-up and climb both loop over this table, which keeps the four corners in
// step.
constexpr CornerSlots kQuadrantWalkCorners[4] = {{0, 0, kStep00, kTop00, kBottom00, kNormal00},
                                     {1, 0, kStep10, kTop10, kBottom10, kNormal10},
                                     {0, 1, kStep01, kTop01, kBottom01, kNormal01},
                                     {1, 1, kStep11, kTop11, kBottom11, kNormal11}};

int64_t quadrant_walk_half(const uint8_t* rdram, uint32_t a) { return lh(rdram, g(a)); }
void quadrant_walk_set_half(uint8_t* rdram, uint32_t a, int64_t v) { sh(rdram, g(a), v); }
// The source is three consecutive halfwords, while the targets are separate addresses in no fixed
// spacing, so each component is stored by itself.
void quadrant_walk_copy_triple(uint8_t* rdram, const Triple& to, int64_t from, bool negate) {
    const int64_t s = negate ? -1 : 1;
    quadrant_walk_set_half(rdram, to.x, s * lh(rdram, addiu(from, 0)));
    quadrant_walk_set_half(rdram, to.y, s * lh(rdram, addiu(from, 2)));
    quadrant_walk_set_half(rdram, to.z, s * lh(rdram, addiu(from, 4)));
}
// Adds `times` x the step to a corner, per component, as 16-bit values.
void add_step(uint8_t* rdram, const Triple& corner, const Triple& step, int64_t times) {
    // The sum is cut to 16 bits when stored, and the corner itself is the running total. Calling
    // this once per layer therefore moves the corner up by one step each time.
    quadrant_walk_set_half(rdram, corner.x, quadrant_walk_half(rdram, corner.x) + times * quadrant_walk_half(rdram, step.x));
    quadrant_walk_set_half(rdram, corner.y, quadrant_walk_half(rdram, corner.y) + times * quadrant_walk_half(rdram, step.y));
    quadrant_walk_set_half(rdram, corner.z, quadrant_walk_half(rdram, corner.z) + times * quadrant_walk_half(rdram, step.z));
}

// Each side emitter runs only for cells whose flags hold the bit of the same number, so bits and
// emitters must be given in matching order.
struct Quadrant {
    int x_from, x_to, y_from, y_to;  // inclusive, walked from `from` towards `to`
    int64_t side_bit_1, side_bit_2;
    recomp_func_t side_1, side_2;
};

void quadrant_walk_walk(uint8_t* rdram, recomp_context* ctx, const Quadrant& q) {
    // The direction follows from the two ends. From 14 to 8 the step is -1 and the loop stops on
    // reaching 7, so 8 is still drawn.
    const int x_step = q.x_from <= q.x_to ? 1 : -1;
    const int y_step = q.y_from <= q.y_to ? 1 : -1;
    // Top bit plus the two side bits, for example 0x1A for bits 8 and 2. A cell that opens only
    // faces outside this mask is passed over without reading its value.
    const int64_t admit = 0x10 | q.side_bit_1 | q.side_bit_2;
    for (int wx = q.x_from; wx != q.x_to + x_step; wx += x_step) {
        for (int wy = q.y_from; wy != q.y_to + y_step; wy += y_step) {
            quadrant_walk_set_half(rdram, kWalkX, wx);
            quadrant_walk_set_half(rdram, kWalkY, wy);
            // The set-up takes its cell from kWalkX and kWalkY, so both must be stored before this
            // call.
            call(rdram, ctx, func_8009D90C);
            quadrant_walk_set_half(rdram, kWalkLayer, quadrant_walk_half(rdram, kWalkFirstLayer));
            while (quadrant_walk_half(rdram, kWalkLayer) < quadrant_walk_half(rdram, kWalkLayerEnd)) {
                // A layer is 32 x 32 = 1024 cells, at two bytes per cell value, one per flag and
                // four per graphics entry. The advance comes before any test, so that skipped
                // cells still move pointers and corners up.
                sw(rdram, g(kCellPtr), addiu(lw(rdram, g(kCellPtr)), 2048));
                sw(rdram, g(kFlagsPtr), addiu(lw(rdram, g(kFlagsPtr)), 1024));
                sw(rdram, g(kGraphicsPtr), addiu(lw(rdram, g(kGraphicsPtr)), 4096));
                for (const CornerSlots& c : kQuadrantWalkCorners) {
                    add_step(rdram, c.top, c.step, 1);
                    add_step(rdram, c.bottom, c.step, 1);
                }
                const int64_t flags = lbu(rdram, lw(rdram, g(kFlagsPtr)));
                sh(rdram, g(kCellFlags), flags);
                const int64_t value = (flags & admit) ? lh(rdram, lw(rdram, g(kCellPtr))) : 0;
                if (value != 0) {
                    quadrant_walk_set_half(rdram, kCellKind, kind_of(value));
                    // These three tests use the raw cell value, not the kind just stored. Each
                    // such cell goes to one drawer and takes no part in the face calls below.
                    if (value == 45) {
                        call(rdram, ctx, func_8009E3E4);
                    } else if (value == 18) {
                        call(rdram, ctx, func_80097B74);
                    } else if (value == 63) {
                        call(rdram, ctx, func_80097848);
                    } else {
                        call(rdram, ctx, func_8009E314, lhu(rdram, g(kCellFlags)));
                        call(rdram, ctx, func_8009E214);
                        // The flags are read from guest memory again before each face, so a change
                        // made by one of the calls in between takes effect.
                        if (lhu(rdram, g(kCellFlags)) & 0x10) call(rdram, ctx, func_8009C330);
                        if (lhu(rdram, g(kCellFlags)) & q.side_bit_1) call(rdram, ctx, q.side_1);
                        if (lhu(rdram, g(kCellFlags)) & q.side_bit_2) call(rdram, ctx, q.side_2);
                    }
                }
                quadrant_walk_set_half(rdram, kWalkLayer, quadrant_walk_half(rdram, kWalkLayer) + 1);
            }
        }
    }
}

}  // namespace

// Column set-up of window cell (`walk_x`, `walk_y`): corners one layer below the first drawn
// layer, normals from the frame's tables, the layer range and the grid pointers.
void func_8009D90C(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    const int64_t i = quadrant_walk_half(rdram, kWalkX);
    const int64_t j = quadrant_walk_half(rdram, kWalkY);
    const int64_t grid = lw(rdram, g(guest_globals::kVertexGridPointer));
    for (const CornerSlots& c : kQuadrantWalkCorners) {
        // A point takes 12 bytes and a line along y holds 16 of them, hence 192 per x. Point (2,
        // 3) starts at 384 + 36 = 420.
        const int64_t record = addu(grid, 192 * (i + c.dx) + 12 * (j + c.dy));
        // y is stored before x in the record, for the position and for the layer step alike.
        const int64_t px = lh(rdram, addiu(record, 2)), py = lh(rdram, addiu(record, 0)), pz = lh(rdram, addiu(record, 4));
        const int64_t dx = lh(rdram, addiu(record, 8)), dy = lh(rdram, addiu(record, 6)), dz = lh(rdram, addiu(record, 10));
        quadrant_walk_set_half(rdram, c.step.x, dx);
        quadrant_walk_set_half(rdram, c.step.y, dy);
        quadrant_walk_set_half(rdram, c.step.z, dz);
        // Starting two steps down for the bottom and one for the top makes the later additions
        // come out right: after the first advance, layer L has its top at p + L steps and its
        // bottom at p + (L - 1) steps.
        quadrant_walk_set_half(rdram, c.bottom.x, px - 2 * dx);
        quadrant_walk_set_half(rdram, c.bottom.y, py - 2 * dy);
        quadrant_walk_set_half(rdram, c.bottom.z, pz - 2 * dz);
        quadrant_walk_set_half(rdram, c.top.x, px - dx);
        quadrant_walk_set_half(rdram, c.top.y, py - dy);
        quadrant_walk_set_half(rdram, c.top.z, pz - dz);
        quadrant_walk_copy_triple(rdram, c.normal, addu(g(kVertexNormals), 6 * (16 * (i + c.dx) + (j + c.dy))), false);
    }
    // Entry 15 of the line tables (window x or y 14) is read as guest memory stands; no drawer
    // emits the face that would use it.
    quadrant_walk_copy_triple(rdram, kNormalMinusX, addu(g(kXLineNormals), 6 * i), false);
    // One stored normal serves both cells that meet at a line: the cell after it uses it unchanged
    // for its minus side, and the cell before it uses it negated for its plus side.
    quadrant_walk_copy_triple(rdram, kNormalPlusX, addu(g(kXLineNormals), 6 * (i + 1)), true);
    quadrant_walk_copy_triple(rdram, kNormalMinusY, addu(g(kYLineNormals), 6 * j), false);
    quadrant_walk_copy_triple(rdram, kNormalPlusY, addu(g(kYLineNormals), 6 * (j + 1)), true);
    const int64_t record = current_record(rdram);
    // The field wraps every 32 cells: window x 5 with an offset of 30 gives 35, which becomes 3.
    // The mask also brings a negative sum back into 0 to 31.
    const int64_t x = (i + lw(rdram, addiu(record, 0x2B20))) & 31;
    const int64_t y = (j + lw(rdram, addiu(record, 0x2B24))) & 31;
    // Taking off one layer of 1024 matches the climb, which adds a layer before its first read.
    // The index is negative until the first layer is added further down.
    quadrant_walk_set_half(rdram, kWalkCellIndex, x + 32 * y - 1024);
    // The high four bits give the first layer and the low four the last. 0x25 draws layers 2 to 5,
    // and 0 gives an empty range.
    const int64_t height = lbu(rdram, addu(height_grid(rdram), y * 32 + x));
    int64_t first = height >> 4;
    // Layer 0 is not drawn, and a start of at least 1 also keeps the final cell index from going
    // below 0.
    if (first == 0) first = 1;
    int64_t end = (height & 15) + 1;
    // A column reaching layer 7 is drawn only up to layer 6, and the byte records that layer 7 was
    // met. It is set here but not cleared, so it stays 1 for the columns that follow.
    if (end == 8) {
        end = 7;
        sb(rdram, g(kTopLayerSeen), 1);
    }
    quadrant_walk_set_half(rdram, kWalkFirstLayer, first);
    quadrant_walk_set_half(rdram, kWalkLayerEnd, end);
    const int64_t s = first & 0xFF;
    for (const CornerSlots& c : kQuadrantWalkCorners) {
        add_step(rdram, c.top, c.step, s);
        add_step(rdram, c.bottom, c.step, s);
    }
    // With a first layer of 2, column x 3, y 1 gives 35 - 1024 + 2048 = 1059, which is layer 1.
    // The climb's first advance then reaches layer 2.
    quadrant_walk_set_half(rdram, kWalkCellIndex, quadrant_walk_half(rdram, kWalkCellIndex) + s * 1024);
    const int64_t index = quadrant_walk_half(rdram, kWalkCellIndex);
    // The same index is scaled by the entry size of each grid: two bytes, one byte and four bytes.
    sw(rdram, g(kCellPtr), addu(cell_grid(rdram), 2 * index));
    sw(rdram, g(kFlagsPtr), addu(flag_grid(rdram), index));
    sw(rdram, g(kGraphicsPtr), addu(graphics_grid(rdram), 4 * index));
}

// Window x 0-7, y 0-7: top, +x and +y faces.
void func_8009E630(uint8_t* rdram, recomp_context* ctx) {
    // The ranges 0-7 and 8-14 split the 15 x 15 window into 64, 56, 56 and 49 cells, so no column
    // is drawn twice across the four drawers.
    quadrant_walk_walk(rdram, ctx, {0, 7, 0, 7, 0x08, 0x02, func_8009CE38, func_8009D570});
}

// Window x 14-8, y 0-7: top, -x and +y faces.
void func_8009EB28(uint8_t* rdram, recomp_context* ctx) {
    // Bit 4 belongs to the -x emitter, in place of bit 8 and the +x one.
    quadrant_walk_walk(rdram, ctx, {14, 8, 0, 7, 0x04, 0x02, func_8009CA98, func_8009D570});
}

// Window x 0-7, y 14-8: top, +x and -y faces.
void func_8009F024(uint8_t* rdram, recomp_context* ctx) {
    // Bit 1 goes with the -y emitter, and y runs downwards from 14.
    quadrant_walk_walk(rdram, ctx, {0, 7, 14, 8, 0x08, 0x01, func_8009CE38, func_8009D1D4});
}

// Window x 14-8, y 14-8: top, -x and -y faces.
void func_8009F520(uint8_t* rdram, recomp_context* ctx) {
    // Both ranges run downwards here, so the walk starts in the corner at 14, 14 and ends at 8, 8.
    quadrant_walk_walk(rdram, ctx, {14, 8, 14, 8, 0x04, 0x01, func_8009CA98, func_8009D1D4});
}
