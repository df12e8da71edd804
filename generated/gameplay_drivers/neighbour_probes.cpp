// Probes of a piece (object record a0) at (a1 x, a2 y, a3 layer) on the current player's field:
// the same piece or a placed object beside it or below, neighbour flags, counts and lines. They
// only read; results in v0.
#include "generated/gameplay_drivers/play_record.h"

using namespace gameplay;
using namespace gameplay::record;

namespace {

struct Probe {
    int64_t piece;
    int64_t x;
    int64_t y;
    int64_t layer;
};

Probe probe_args(const recomp_context* ctx) {
    return {ctx->gpr[reg::a0], arg16(ctx, 1), arg16(ctx, 2), arg16(ctx, 3)};
}

int64_t neighbour_count(const uint8_t* rdram, int64_t piece) { return lh(rdram, addiu(piece, kNeighbourCount)); }

// Neighbour k of (x, y): (x - dx, y + dy), the offsets signed bytes.
int64_t neighbour_x(const uint8_t* rdram, int64_t piece, int64_t k, int64_t x) {
    return subu(x, lb(rdram, addu(addiu(piece, kNeighbourOffsets), sll(k, 1))));
}
int64_t neighbour_y(const uint8_t* rdram, int64_t piece, int64_t k, int64_t y) {
    return addu(y, lb(rdram, addu(addiu(piece, kNeighbourOffsets + 1), sll(k, 1))));
}

bool present(uint8_t* rdram, recomp_context* ctx, int64_t piece, int64_t x, int64_t y, int64_t z) {
    return call(rdram, ctx, func_800924E0, piece, x, y, z) != 0;
}
bool neighbour_probes_present_free(uint8_t* rdram, recomp_context* ctx, int64_t piece, int64_t x, int64_t y, int64_t z) {
    return call(rdram, ctx, func_80092824, piece, x, y, z) != 0;
}
int64_t flag_bits(uint8_t* rdram, recomp_context* ctx, int64_t piece, int64_t x, int64_t y, int64_t z) {
    return call(rdram, ctx, func_8008AF00, piece, x, y, z);
}

bool placed_at(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y, int64_t z) {
    return placed_index_at(rdram, ctx, x, y, z) >= 0;
}

// The flag test of the guarded-neighbour probe: not marked 0x20, or marked 0x40.
bool holds_unmarked(int64_t f) { return (f & 0x20) == 0 || (f & 0x40) != 0; }

// 1 when a free neighbour, or the piece one layer below, holds the piece with flag bits that
// pass `test`; 0 on layer 0.
template <typename Test>
void flag_probe(uint8_t* rdram, recomp_context* ctx, Test test) {
    const Probe p = probe_args(ctx);
    if (p.layer == 0) {
        set_v0(ctx, 0);
        return;
    }
    const int64_t count = neighbour_count(rdram, p.piece);
    for (int64_t k = 0; k < count; ++k) {
        const int64_t nx = neighbour_x(rdram, p.piece, k, p.x);
        const int64_t ny = neighbour_y(rdram, p.piece, k, p.y);
        if (neighbour_probes_present_free(rdram, ctx, p.piece, nx, ny, p.layer) && test(flag_bits(rdram, ctx, p.piece, nx, ny, p.layer))) {
            set_v0(ctx, 1);
            return;
        }
    }
    const int64_t below = addiu(p.layer, -1);
    set_v0(ctx, p.layer > 1 && present(rdram, ctx, p.piece, p.x, p.y, below) &&
                        test(flag_bits(rdram, ctx, p.piece, p.x, p.y, below))
                    ? 1
                    : 0);
}

}  // namespace

// 1 when the piece is present at a neighbour position or one layer below.
void func_800C8854(uint8_t* rdram, recomp_context* ctx) {
    const Probe p = probe_args(ctx);
    const int64_t count = neighbour_count(rdram, p.piece);
    for (int64_t k = 0; k < count; ++k) {
        if (present(rdram, ctx, p.piece, neighbour_x(rdram, p.piece, k, p.x), neighbour_y(rdram, p.piece, k, p.y),
                    p.layer)) {
            set_v0(ctx, 1);
            return;
        }
    }
    set_v0(ctx, p.layer > 1 && present(rdram, ctx, p.piece, p.x, p.y, addiu(p.layer, -1)) ? 1 : 0);
}

// 1 when a placed object lies at a neighbour position or one layer below.
void func_800C897C(uint8_t* rdram, recomp_context* ctx) {
    const Probe p = probe_args(ctx);
    const int64_t count = neighbour_count(rdram, p.piece);
    for (int64_t k = 0; k < count; ++k) {
        if (placed_at(rdram, ctx, neighbour_x(rdram, p.piece, k, p.x), neighbour_y(rdram, p.piece, k, p.y),
                      p.layer)) {
            set_v0(ctx, 1);
            return;
        }
    }
    set_v0(ctx, p.layer > 1 && placed_at(rdram, ctx, p.x, p.y, addiu(p.layer, -1)) ? 1 : 0);
}


// 1 when a neighbour (or the cell below) holds the piece with flag 0x40; 0 on layer 0.
void func_800C8A8C(uint8_t* rdram, recomp_context* ctx) {
    flag_probe(rdram, ctx, [](int64_t f) { return (f & 0x40) != 0; });
}

// 1 when a neighbour (or the cell below) holds the piece other than with the 0x20-only mark;
// 0 on layer 0.
void func_800C8C48(uint8_t* rdram, recomp_context* ctx) { flag_probe(rdram, ctx, holds_unmarked); }

// 1 when the piece forms an unbroken line of n (first stack word) copies along x, along y or
// downward through (x, y, layer).
void func_800C8E24(uint8_t* rdram, recomp_context* ctx) {
    const Probe p = probe_args(ctx);
    const int64_t n = h16(gameplay::stack_word(rdram, ctx, 1));
    if (!present(rdram, ctx, p.piece, p.x, p.y, p.layer)) {
        set_v0(ctx, 0);
        return;
    }
    const int64_t w = lh(rdram, addiu(p.piece, kPieceWidth));
    const int64_t d = lh(rdram, addiu(p.piece, kPieceDepth));
    int64_t along_x = 1, along_y = 1, down = 1;
    bool plus_x = true, minus_x = true, plus_y = true, minus_y = true, open_down = true;
    for (int64_t step = 1; step < n; ++step) {
        const int64_t sx = mult(w, step).lo;
        const int64_t sy = mult(d, step).lo;
        if (plus_x) {
            if (neighbour_probes_present_free(rdram, ctx, p.piece, addu(p.x, sx), p.y, p.layer)) along_x = addiu(along_x, 1);
            else plus_x = false;
        }
        if (minus_x) {
            if (neighbour_probes_present_free(rdram, ctx, p.piece, subu(p.x, sx), p.y, p.layer)) along_x = addiu(along_x, 1);
            else minus_x = false;
        }
        if (plus_y) {
            if (neighbour_probes_present_free(rdram, ctx, p.piece, p.x, addu(p.y, sy), p.layer)) along_y = addiu(along_y, 1);
            else plus_y = false;
        }
        if (minus_y) {
            if (neighbour_probes_present_free(rdram, ctx, p.piece, p.x, subu(p.y, sy), p.layer)) along_y = addiu(along_y, 1);
            else minus_y = false;
        }
        const int64_t z = subu(p.layer, step);
        if (z > 0 && open_down) {
            if (present(rdram, ctx, p.piece, p.x, p.y, z)) down = addiu(down, 1);
            else open_down = false;
        }
    }
    set_v0(ctx, along_x >= n || along_y >= n || down >= n ? 1 : 0);
}

// Number of neighbours holding the piece free, plus 1 when it is present one layer below.
void func_800C9184(uint8_t* rdram, recomp_context* ctx) {
    const Probe p = probe_args(ctx);
    const int64_t count = neighbour_count(rdram, p.piece);
    int64_t found = 0;
    for (int64_t k = 0; k < count; ++k) {
        if (neighbour_probes_present_free(rdram, ctx, p.piece, neighbour_x(rdram, p.piece, k, p.x),
                         neighbour_y(rdram, p.piece, k, p.y), p.layer)) {
            found = addiu(found, 1);
        }
    }
    if (p.layer > 1 && present(rdram, ctx, p.piece, p.x, p.y, addiu(p.layer, -1))) {
        found = addiu(found, 1);
    }
    set_v0(ctx, found);
}
