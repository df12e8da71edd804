// The top-layer drawer: layer 7 of the whole window with palettes pulsing toward fixed target
// colours (16 pulsed palettes loaded first), every open face of each layer-7 block drawn and the
// special values queued. No arguments, no result.
#include "generated/gameplay_objects/objects_kit.h"
#include "generated/gameplay_objects/point_sets.h"

using namespace gameplay;
using namespace gameplay::points;

namespace {

// The source palettes are only read, and the blend is written to a separate buffer. Each pulse
// therefore starts from the same colours and rounding does not build up from call to call.
constexpr uint32_t kTopLayerFieldPalettes = 0x800E3AD8;
constexpr uint32_t kPulseTargets = 0x800E9448;
constexpr uint32_t kPulsedPalettes = 0x8015D778;

void top_layer_append(uint8_t* rdram, uint32_t w0, uint32_t w1) {
    // The old head is kept before it is advanced, so both words go into the slot just reserved.
    const int64_t head = lw(rdram, g(kDisplayListHead));
    sw(rdram, g(kDisplayListHead), addiu(head, 8));
    sw(rdram, head, sx32(w0));
    sw(rdram, addiu(head, 4), sx32(w1));
}

void set_triple(uint8_t* rdram, const Triple& t, int64_t x, int64_t y, int64_t z) {
    sh(rdram, g(t.x), x);
    sh(rdram, g(t.y), y);
    sh(rdram, g(t.z), z);
}
void top_layer_copy_triple(uint8_t* rdram, const Triple& to, int64_t from, bool negate) {
    const int64_t s = negate ? -1 : 1;
    set_triple(rdram, to, s * lh(rdram, addiu(from, 0)), s * lh(rdram, addiu(from, 2)), s * lh(rdram, addiu(from, 4)));
}

// Blends 256 colours a small way toward 16 repeating targets. The sine of the phase gives a factor
// f from 0 to 7, so a channel moves at most 7/16 of the distance. With f = 7, a channel going from
// 6 to 0 becomes 6 + (-42 >> 4) = 3.
void top_layer_pulse(uint8_t* rdram, recomp_context* ctx) {
    const int64_t phase_address = addiu(current_record(rdram), 6);
    const int64_t phase = lhu(rdram, phase_address);
    const int64_t sine = call(rdram, ctx, func_800D4D00, phase);
    const int64_t f = h16(4 + (sra(sll(sine, 2), 15)));
    for (int64_t n = 0; n < 256; ++n) {
        const int64_t c0 = lhu(rdram, addu(g(kTopLayerFieldPalettes), 2 * n));
        const int64_t c1 = lhu(rdram, addu(g(kPulseTargets), 2 * (n & 15)));
        int64_t colour = 0;
        // The three 5-bit channels are blended separately. Each result stays between its source
        // and target, so it cannot carry into the next channel; bit 0 is not copied and ends as 0.
        for (const int shift : {11, 6, 1}) {
            const int64_t x0 = (c0 >> shift) & 31;
            const int64_t x1 = (c1 >> shift) & 31;
            colour += (x0 + ((f * (x1 - x0)) >> 4)) << shift;
        }
        sh(rdram, addu(g(kPulsedPalettes), 2 * n), colour);
    }
    // The phase advances after use and wraps at 16 bits, so the pulse repeats every 65536 / 2048 =
    // 32 calls.
    sh(rdram, phase_address, (phase + 2048) & 0xFFFF);
}

void load_palettes(uint8_t* rdram) {
    // Palette k is read from 32 * k bytes into the buffer and goes to texture-memory word 256 + 16
    // * k, as its 16 entries take one word each. The list holds only addresses, so the pulsed
    // buffer must stay intact until the list has been executed.
    for (uint32_t k = 0; k < 16; ++k) {
        top_layer_append(rdram, 0xFD100000, kPulsedPalettes + 32 * k);
        top_layer_append(rdram, 0xE8000000, 0);
        top_layer_append(rdram, 0xF5000000 + 256 + 16 * k, 0x07000000);
        top_layer_append(rdram, 0xE6000000, 0);
        top_layer_append(rdram, 0xF0000000, 0x0703C000);
        top_layer_append(rdram, 0xE7000000, 0);
    }
}

}  // namespace

// Draws layer 7 of the window.
void func_8009FA20(uint8_t* rdram, recomp_context* ctx) {
    // The palettes are computed and their loads queued before the walk, so the face commands that
    // follow find them in place.
    top_layer_pulse(rdram, ctx);
    load_palettes(rdram);
    // The walk counters live in guest memory and are read again on each turn, so the called
    // routines see the current cell and must leave both counters as they found them.
    for (sh(rdram, g(kWalkX), 0); lh(rdram, g(kWalkX)) < 15; sh(rdram, g(kWalkX), lh(rdram, g(kWalkX)) + 1)) {
        for (sh(rdram, g(kWalkY), 0); lh(rdram, g(kWalkY)) < 15; sh(rdram, g(kWalkY), lh(rdram, g(kWalkY)) + 1)) {
            const int64_t wx = lh(rdram, g(kWalkX));
            const int64_t wy = lh(rdram, g(kWalkY));
            const int64_t record = current_record(rdram);
            // Window positions wrap around the 32 x 32 field: column 2 with origin 30 is field
            // column 0. Each layer takes 1024 cells, so the largest index is 8191, which fits a
            // signed halfword.
            const int64_t index = h16(((wx + lw(rdram, addiu(record, 0x2B20))) & 31) +
                                      (((wy + lw(rdram, addiu(record, 0x2B24))) & 31) << 5) + 7 * 1024);
            sh(rdram, g(kWalkCellIndex), index);
            const int64_t value = lh(rdram, addu(cell_grid(rdram), 2 * index));
            if (value == 0) {
                continue;
            }
            // Flags and graphics pointer are stored before the special values branch off, because
            // the queueing routines take them from these globals.
            sh(rdram, g(kCellFlags), lbu(rdram, addu(flag_grid(rdram), index)));
            sw(rdram, g(kGraphicsPtr), addu(graphics_grid(rdram), 4 * index));
            const int64_t r00 = addu(lw(rdram, g(guest_globals::kVertexGridPointer)), 192 * wx + 12 * wy);
            struct Corner {
                int16_t offset;
                Triple top, bottom;
            };
            // 192 bytes lead to the next column of grid points and 12 to the next row, so 204
            // reaches the opposite corner. Fifteen cells need 16 points per column, and 16 * 12 is
            // 192.
            static constexpr Corner kCorners[4] = {
                {0, kTop00, kBottom00}, {192, kTop10, kBottom10}, {12, kTop01, kBottom01}, {204, kTop11, kBottom11}};
            for (const Corner& c : kCorners) {
                const int64_t r = addiu(r00, c.offset);
                // A grid point stores y before x, both in the position and in the step per layer,
                // so offsets 2 and 8 are the x parts.
                const int64_t px = lh(rdram, addiu(r, 2)), py = lh(rdram, addiu(r, 0)), pz = lh(rdram, addiu(r, 4));
                const int64_t dx = lh(rdram, addiu(r, 8)), dy = lh(rdram, addiu(r, 6)), dz = lh(rdram, addiu(r, 10));
                // The top lies seven steps from the base point and the bottom six: base 100 with a
                // step of 10 gives 170 and 160.
                set_triple(rdram, c.top, px + 7 * dx, py + 7 * dy, pz + 7 * dz);
                set_triple(rdram, c.bottom, px + 6 * dx, py + 6 * dy, pz + 6 * dz);
            }
            // Corner normals are six bytes each with 16 to a column, so adding 16 moves one column
            // and adding 1 moves one row.
            const int64_t e = 16 * wx + wy;
            top_layer_copy_triple(rdram, kNormal00, addu(g(kVertexNormals), 6 * e), false);
            top_layer_copy_triple(rdram, kNormal10, addu(g(kVertexNormals), 6 * (e + 16)), false);
            top_layer_copy_triple(rdram, kNormal11, addu(g(kVertexNormals), 6 * (e + 17)), false);
            top_layer_copy_triple(rdram, kNormal01, addu(g(kVertexNormals), 6 * (e + 1)), false);
            // Entry 15 of the line tables (window column or row 14) is read as guest memory stands.
            top_layer_copy_triple(rdram, kNormalMinusX, addu(g(kXLineNormals), 6 * wx), false);
            // The plus side lies on the next grid line and faces the opposite way from a minus
            // side there, so that line's normal is negated.
            top_layer_copy_triple(rdram, kNormalPlusX, addu(g(kXLineNormals), 6 * (wx + 1)), true);
            top_layer_copy_triple(rdram, kNormalMinusY, addu(g(kYLineNormals), 6 * wy), false);
            top_layer_copy_triple(rdram, kNormalPlusY, addu(g(kYLineNormals), 6 * (wy + 1)), true);
            sh(rdram, g(kCellKind), kind_of(value));
            // These three values are variant 0 of kinds 5, 2 and 7. They are queued with the
            // corners and normals set above and must skip the face drawing below, or they would be
            // drawn twice.
            if (value == 45) {
                call(rdram, ctx, func_8009E3E4);
                continue;
            }
            if (value == 18) {
                call(rdram, ctx, func_80097B74);
                continue;
            }
            if (value == 63) {
                call(rdram, ctx, func_80097848);
                continue;
            }
            // The combiner and then the palette are settled once per block, ahead of its faces,
            // which share them.
            call(rdram, ctx, func_8009E314, lbu(rdram, addu(flag_grid(rdram), index)));
            call(rdram, ctx, func_8009E214);
            if (lhu(rdram, g(kCellFlags)) & 0x10) {
                func_8009C330(rdram, ctx);  // the top face, the same words and vertices as the emitter's
            }
            // No quadrant mask is applied here, so every side marked open is drawn. The flags are
            // read again before each face.
            if (lhu(rdram, g(kCellFlags)) & 0x04) call(rdram, ctx, func_8009CA98);
            if (lhu(rdram, g(kCellFlags)) & 0x08) call(rdram, ctx, func_8009CE38);
            if (lhu(rdram, g(kCellFlags)) & 0x01) call(rdram, ctx, func_8009D1D4);
            if (lhu(rdram, g(kCellFlags)) & 0x02) call(rdram, ctx, func_8009D570);
        }
    }
}
