// Derived grids of the play field: face flags of a cell and its neighbours, column heights and
// the layer-1 row-mask bits. Arguments are signed halfwords in a0..a2; no results.
#include "generated/gameplay_library/gameplay_kit.h"
#include "runtime/fatal.h"

using namespace gameplay;

namespace {

constexpr uint32_t kSeeThroughValueA = 0x80133D28;  // base value of the kind-5 record
constexpr uint32_t kSeeThroughValueB = 0x80134BF8;  // base value of the kind-7 record
constexpr uint32_t kMarkedKind = 0x8013536A;        // kind number of the kind-30 record

}  // namespace

// Recomputes the flag byte of (x, y, z), then the height byte of its column.
void func_8008C520(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t z = arg16(ctx, 2);
    const int64_t see_through_a = lh(rdram, g(kSeeThroughValueA));
    const int64_t see_through_b = lh(rdram, g(kSeeThroughValueB));
    // The accessors' reads, made in place: this routine runs seven times for every cell written.
    const int64_t cells = cell_grid(rdram);
    const int64_t flags = flag_grid(rdram);
    const int64_t kind = h16(kind_of(cell_value_in(rdram, cells, x, y, z)));
    const int64_t marks = lbu(rdram, flag_byte_address_in(flags, x, y, z)) & 0xE0;
    if (z >= 9 || z < 0) {
        return;
    }
    int64_t faces = 0;
    if (kind != 0 && z > 0) {
        if (z == 8) {
            // No writer puts a block in the top layer; its upper neighbour would lie past the grid.
            fatal_unsupported("func_8008C520", 0x8008C520, 0, "block-in-top-layer");
        }
        struct Neighbour {
            int dx, dy, dz;
            int64_t bit;
        };
        static constexpr Neighbour kNeighbours[] = {
            {1, 0, 0, 0x08}, {-1, 0, 0, 0x04}, {0, 1, 0, 0x02}, {0, -1, 0, 0x01}, {0, 0, 1, 0x10},
        };
        for (const Neighbour& n : kNeighbours) {
            const int64_t v = cell_value_in(rdram, cells, h16(x + n.dx), h16(y + n.dy), h16(z + n.dz));
            if (v == 0 || v == see_through_a || v == see_through_b) {
                faces |= n.bit;
            }
        }
    }
    int64_t byte = kind == lh(rdram, g(kMarkedKind)) ? (faces | 0x40) : (marks | faces);
    if (z == 0) {
        byte = cell_value_in(rdram, cells, x, y, 1) == 0 ? 0x50 : 0;
    }
    sb(rdram, flag_byte_address_in(flags, x, y, z), byte);
    call(rdram, ctx, func_8008B0E0, x, y);
}

// Recomputes the cell and its six neighbours (the layers -1 and 9 are skipped by the recomputation).
void func_8008C7E0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t z = arg16(ctx, 2);
    call(rdram, ctx, func_8008C520, x, y, z);
    call(rdram, ctx, func_8008C520, h16(x + 33), h16(y + 32), z);
    call(rdram, ctx, func_8008C520, h16(x + 31), h16(y + 32), z);
    call(rdram, ctx, func_8008C520, h16(x + 32), h16(y + 33), z);
    call(rdram, ctx, func_8008C520, h16(x + 32), h16(y + 31), z);
    call(rdram, ctx, func_8008C520, h16(x + 32), h16(y + 32), h16(z + 1));
    call(rdram, ctx, func_8008C520, h16(x + 32), h16(y + 32), h16(z - 1));
}

// Height byte of column (x, y): bottom visible layer in the high nibble, top in the low one.
void func_8008B0E0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t flags = flag_grid(rdram);
    int64_t top = 8;
    for (int64_t z = 8; z >= 0; --z) {
        if ((lbu(rdram, flag_byte_address_in(flags, x, y, z)) & 0x1F) != 0) {
            top = z;
            break;
        }
    }
    int64_t bottom = 0;
    for (int64_t z = 0; z <= 7; ++z) {
        if ((lbu(rdram, flag_byte_address_in(flags, x, y, z)) & 0x1F) != 0) {
            bottom = z;
            break;
        }
    }
    sb(rdram, addu(height_grid(rdram), cell_index(x, y, 0)), (bottom << 4) | (top & 0x0F));
}

// Sets the row-mask bit of (x, y) when the column's floor is open (kind 0, 8 or 10 to 30).
void func_8008A880(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t floor_kind = call(rdram, ctx, func_8008A7EC, x, y, 0);
    if (floor_kind == 0 || floor_kind == 8 || (floor_kind >= 10 && floor_kind <= 30)) {
        const int64_t word = addu(row_masks(rdram), sll(y & 31, 2));
        const int64_t mask = lw(rdram, addu(g(guest_globals::kRowSetMasks), sll(x & 31, 2)));
        sw(rdram, word, lw(rdram, word) | mask);
    }
}

// Clears the row-mask bit of (x, y).
void func_8008A83C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t word = addu(row_masks(rdram), sll(y & 31, 2));
    const int64_t mask = lw(rdram, addu(g(guest_globals::kRowClearMasks), sll(x & 31, 2)));
    sw(rdram, word, lw(rdram, word) & mask);
}
