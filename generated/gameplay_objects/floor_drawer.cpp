// The floor drawer: each occupied layer-0 cell of a column with nothing open below its top becomes
// one flat textured quad at the base height of the vertex grid, with its kind's image and palette,
// or the scrolling image for kind 7. No arguments, no result.
#include "generated/gameplay_objects/objects_kit.h"
#include "generated/gameplay_objects/point_sets.h"

using namespace gameplay;
using namespace gameplay::points;

namespace {

// Walks a 15 by 15 window of a 32 by 32 field that wraps at both edges, and appends display list
// commands for the cells that pass the height and occupancy tests. For such a cell the cell
// pointers, corner positions and kind go into guest globals first, then the image setup for its
// kind is appended, and func_8009C330 comes last because it draws from that prepared state. The
// walk counters are guest globals as well, re-read on every pass rather than kept in host
// variables.
constexpr uint32_t kScrollingKind = 0x80134BFA;  // kind number of the kind-7 record
constexpr uint32_t kFloorDrawerInsetImage = 0x8013535C;     // word
constexpr uint32_t kFloorDrawerInsetScrollA = 0x8015FDF4;   // unsigned halfword
constexpr uint32_t kFloorDrawerInsetScrollB = 0x8015FDFC;   // unsigned halfword

// Moves the head on by eight bytes first, then stores both words at the old head. w0 goes through
// sx32 so that it has the sign-extended form of a guest 32-bit word; w1 is stored as the caller
// passes it.
void floor_drawer_append(uint8_t* rdram, uint32_t w0, int64_t w1) {
    const int64_t head = lw(rdram, g(kDisplayListHead));
    sw(rdram, g(kDisplayListHead), addiu(head, 8));
    sw(rdram, head, sx32(w0));
    sw(rdram, addiu(head, 4), w1);
}

// Sends 0x8000 under command word 0xBA000E02 for every ordinary cell, because scrolling_setup
// sends 0 there and that setting would otherwise carry over from a scrolling cell drawn just
// before.
void ordinary_setup(uint8_t* rdram, int64_t kind, int64_t variant) {
    const int64_t record = kind_record(rdram, kind);
    floor_drawer_append(rdram, 0xBA000E02, 0x00008000);
    floor_drawer_append(rdram, 0xFD100000, lw(rdram, addiu(record, 80)));
    floor_drawer_append(rdram, 0xE8000000, 0);
    floor_drawer_append(rdram, 0xF5000100, 0x07000000);
    floor_drawer_append(rdram, 0xE6000000, 0);
    floor_drawer_append(rdram, 0xF0000000, 0x073FC000);
    floor_drawer_append(rdram, 0xE7000000, 0);
    // The words from record +84 are indexed by variant, four bytes each, so variant 2 reads record
    // +92.
    floor_drawer_append(rdram, 0xFD500000, lw(rdram, addu(addiu(record, 84), 4 * variant)));
    floor_drawer_append(rdram, 0xF5500000, 0x07000000);
    floor_drawer_append(rdram, 0xE6000000, 0);
    floor_drawer_append(rdram, 0xF3000000, 0x0707F400);
    floor_drawer_append(rdram, 0xE7000000, 0);
    floor_drawer_append(rdram, 0xF5480400, 0);
    floor_drawer_append(rdram, 0xF2000000, 0x0003C03C);
}

// Besides appending commands, this rewrites four coordinate pairs in place in the cell's graphics
// record, so kGraphicsPtr must already name this cell's slot.
void scrolling_setup(uint8_t* rdram, int64_t r00) {
    floor_drawer_append(rdram, 0xBA000E02, 0);
    floor_drawer_append(rdram, 0xFD100000, lw(rdram, g(kFloorDrawerInsetImage)));
    floor_drawer_append(rdram, 0xF5100000, 0x07054150);
    floor_drawer_append(rdram, 0xE6000000, 0);
    floor_drawer_append(rdram, 0xF3000000, 0x073FF100);
    floor_drawer_append(rdram, 0xE7000000, 0);
    floor_drawer_append(rdram, 0xF5101000, 0x00054150);
    floor_drawer_append(rdram, 0xF2000000, 0x0007C07C);
    // Two loads are needed: the global holds the address of a slot in the graphics grid, and the
    // slot holds the address of the graphics record.
    const int64_t graphics = lw(rdram, lw(rdram, g(kGraphicsPtr)));
    const int64_t a = lhu(rdram, g(kFloorDrawerInsetScrollA));
    const int64_t b = lhu(rdram, g(kFloorDrawerInsetScrollB));
    // The pairs of the +x and +y neighbours land crosswise, on the vertices of top01 and top10.
    struct Pair {
        int16_t offset;
        int16_t record;
    };
    static constexpr Pair kPairs[4] = {{76, 0}, {68, 192}, {64, 204}, {72, 12}};
    for (const Pair& p : kPairs) {
        const int64_t r = addiu(r00, p.record);
        // The scroll is added before the division by four so that the remainders count: 7 and 5
        // give 12 >> 2 = 3, while shifting each one first would give 2.
        sh(rdram, addiu(graphics, p.offset), (a + lh(rdram, addiu(r, 8))) >> 2);
        sh(rdram, addiu(graphics, static_cast<int16_t>(p.offset + 2)), (b + lh(rdram, addiu(r, 6))) >> 2);
    }
}

}  // namespace

// Draws the floor of the window.
void func_800A0ED8(uint8_t* rdram, recomp_context* ctx) {
    sb(rdram, g(kCombineState), 1);
    floor_drawer_append(rdram, 0xE7000000, 0);
    floor_drawer_append(rdram, 0xFCFFFFFF, sx32(0xFFFCF279u));
    floor_drawer_append(rdram, 0xBA000E02, 0x00008000);
    for (sh(rdram, g(kWalkX), 0); lh(rdram, g(kWalkX)) < 15; sh(rdram, g(kWalkX), lh(rdram, g(kWalkX)) + 1)) {
        for (sh(rdram, g(kWalkY), 0); lh(rdram, g(kWalkY)) < 15; sh(rdram, g(kWalkY), lh(rdram, g(kWalkY)) + 1)) {
            const int64_t wx = lh(rdram, g(kWalkX));
            const int64_t wy = lh(rdram, g(kWalkY));
            const int64_t record = current_record(rdram);
            // Both coordinates wrap before they are combined, x in the low five bits and y above
            // them. With an x origin of 28, wx 6 gives 34 & 31 = 2; with row 3 the index is 2 + 96
            // = 98.
            const int64_t index = ((wx + lw(rdram, addiu(record, 0x2B20))) & 31) +
                                  (((wy + lw(rdram, addiu(record, 0x2B24))) & 31) << 5);
            sh(rdram, g(kWalkCellIndex), index);
            // A bit set in the upper half of the height byte rules the cell out before the
            // pointers are written, so after this skip they still name an earlier cell.
            if (lbu(rdram, addu(height_grid(rdram), index)) & 0xF0) {
                continue;
            }
            sw(rdram, g(kCellPtr), addu(cell_grid(rdram), 2 * index));
            sw(rdram, g(kGraphicsPtr), addu(graphics_grid(rdram), 4 * index));
            const int64_t value = lh(rdram, addu(cell_grid(rdram), 2 * index));
            if (value == 0) {
                continue;
            }
            // A grid column is 192 bytes, or 16 points of 12 bytes, because 15 cells in a row need
            // 16 corner points. Cell (2, 3) starts at 384 + 36 = 420.
            const int64_t r00 = addu(lw(rdram, g(guest_globals::kVertexGridPointer)), 192 * wx + 12 * wy);
            struct Corner {
                int16_t offset;
                Triple top;
            };
            static constexpr Corner kCorners[4] = {{0, kTop00}, {192, kTop10}, {12, kTop01}, {204, kTop11}};
            for (const Corner& c : kCorners) {
                const int64_t r = addiu(r00, c.offset);
                // The grid record has x at +2 and y at +0, so the first two halfwords change
                // places here.
                sh(rdram, g(c.top.x), lh(rdram, addiu(r, 2)));
                sh(rdram, g(c.top.y), lh(rdram, addiu(r, 0)));
                sh(rdram, g(c.top.z), lh(rdram, addiu(r, 4)));
            }
            const int64_t kind = h16(kind_of(value));
            sh(rdram, g(kCellKind), kind);
            floor_drawer_append(rdram, 0xF5480000, 0);
            if (kind != lh(rdram, g(kScrollingKind))) {
                ordinary_setup(rdram, kind, variant_of(value));
            } else {
                scrolling_setup(rdram, r00);
            }
            func_8009C330(rdram, ctx);  // the top face, the same words and vertices as the emitter's
        }
    }
    // Sends 0 last so that the 0x8000 of an ordinary cell does not stay in force for commands
    // appended after the floor.
    floor_drawer_append(rdram, 0xBA000E02, 0);
}
