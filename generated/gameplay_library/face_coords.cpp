// Face texture coordinates of the block kind records: full and quarter tiles cut from a strip,
// explicit corners, the 16 x 16 square, mirrors, set copies and the 5 x 5 outline mask. Small
// arguments are signed halfwords in a0..a3 and the caller's stack words; no results.
#include <utility>

#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

constexpr int16_t kFirstSet = 120;
constexpr int16_t kSecondSet = 984;
constexpr uint32_t kFaceCoordsMarkerTexcoords = 0x80131790;

struct FaceCoordsCorner {
    int64_t s, t;
};

// FaceCoords entry of variant v and entry index e in a set.
int64_t face_coords_entry_address(int64_t record, int16_t set, int64_t variant, int64_t index) {
    return addu(addiu(record, set), mult(variant, 96).lo + 16 * index);
}

void write_corners(uint8_t* rdram, int64_t entry, const FaceCoordsCorner (&c)[4]) {
    for (int k = 0; k < 4; ++k) {
        sh(rdram, addiu(entry, static_cast<int16_t>(4 * k)), c[k].s);
        sh(rdram, addiu(entry, static_cast<int16_t>(4 * k + 2)), c[k].t);
    }
}

void read_corners(const uint8_t* rdram, int64_t entry, FaceCoordsCorner (&c)[4]) {
    for (int k = 0; k < 4; ++k) {
        c[k] = {lh(rdram, addiu(entry, static_cast<int16_t>(4 * k))), lh(rdram, addiu(entry, static_cast<int16_t>(4 * k + 2)))};
    }
}

// Rotation r: the step (C0, C1, C2, C3) <- (C1, C3, C0, C2) applied 4 - r times for r <= 3.
void rotate(uint8_t* rdram, int64_t entry, int64_t r) {
    if (r >= 4) {
        return;
    }
    FaceCoordsCorner c[4];
    read_corners(rdram, entry, c);
    for (int64_t n = (4 - r) % 4; n > 0; --n) {
        const FaceCoordsCorner stepped[4] = {c[1], c[3], c[0], c[2]};
        for (int k = 0; k < 4; ++k) {
            c[k] = stepped[k];
        }
    }
    write_corners(rdram, entry, c);
}

// Tile generators store face argument f at entry index f XOR 1 for f = 0 to 3.
int64_t tile_entry_index(int64_t face) { return face >= 0 && face <= 3 ? (face ^ 1) : face; }

// Eight halfwords from a1..a3 and the stack words 1.. (or a0.. when `first_in_a0`).
void store_eight(uint8_t* rdram, recomp_context* ctx, int64_t destination, bool first_in_a0) {
    int64_t values[8];
    const int in_registers = first_in_a0 ? 4 : 3;
    for (int k = 0; k < 8; ++k) {
        values[k] = k < in_registers ? ctx->gpr[reg::a0 + (first_in_a0 ? k : k + 1)]
                                     : stack_word(rdram, ctx, k - in_registers + 1);
    }
    for (int k = 0; k < 8; ++k) {
        sh(rdram, addiu(destination, static_cast<int16_t>(2 * k)), values[k]);
    }
}

// First-set entry from a3 and the stack words 1-7, each t raised by `t_offset`.
void explicit_entry(uint8_t* rdram, recomp_context* ctx, int64_t t_offset) {
    const int64_t record = ctx->gpr[reg::a0];
    const int64_t face = arg16(ctx, 1);
    const int64_t variant = arg16(ctx, 2);
    int64_t v[8];
    v[0] = arg16(ctx, 3);
    for (int k = 1; k < 8; ++k) {
        v[k] = h16(stack_word(rdram, ctx, k));
    }
    const FaceCoordsCorner c[4] = {{v[0], v[1] + t_offset}, {v[2], v[3] + t_offset}, {v[4], v[5] + t_offset}, {v[6], v[7] + t_offset}};
    write_corners(rdram, face_coords_entry_address(record, kFirstSet, variant, face), c);
}

void mirror(uint8_t* rdram, recomp_context* ctx, int a, int b, int c, int d) {
    const int64_t entry = face_coords_entry_address(ctx->gpr[reg::a0], kFirstSet, arg16(ctx, 2), arg16(ctx, 1));
    FaceCoordsCorner k[4];
    read_corners(rdram, entry, k);
    std::swap(k[a], k[b]);
    std::swap(k[c], k[d]);
    write_corners(rdram, entry, k);
}

}  // namespace

// Full tile T (stack word 1 = rotation) into the first set; the record's tile byte = 64 T.
void func_800823F0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    const int64_t face = arg16(ctx, 1);
    const int64_t variant = arg16(ctx, 2);
    const int64_t tile = arg16(ctx, 3);
    const int64_t rotation = h16(stack_word(rdram, ctx, 1));
    const int64_t entry = face_coords_entry_address(record, kFirstSet, variant, tile_entry_index(face));
    sb(rdram, addiu(record, 9), tile * 64);
    const int64_t s = 16 * tile;
    write_corners(rdram, entry, {{s + 1, 14}, {s + 14, 14}, {s + 1, 1}, {s + 14, 1}});
    rotate(rdram, entry, rotation);
}

// Quarter tile of code Q (stack word 1 = rotation) into the second set.
void func_80082520(uint8_t* rdram, recomp_context* ctx) {
    static constexpr FaceCoordsCorner kQuadrants[4] = {{0, 8}, {8, 8}, {0, 0}, {8, 0}};
    const int64_t record = ctx->gpr[reg::a0];
    const int64_t face = arg16(ctx, 1);
    const int64_t variant = arg16(ctx, 2);
    const int64_t code = arg16(ctx, 3);
    const int64_t rotation = h16(stack_word(rdram, ctx, 1));
    const int64_t entry = face_coords_entry_address(record, kSecondSet, variant, tile_entry_index(face));
    const int64_t quadrant = div32(code, 4).hi;
    // A negative code names no quadrant: the guest reads whatever lies before its table.
    const FaceCoordsCorner origin = quadrant >= 0 ? kQuadrants[quadrant] : FaceCoordsCorner{0, 0};
    const int64_t s0 = 16 * (div32(code, 4).lo + 8) + origin.s;
    write_corners(rdram, entry, {{s0, origin.t + 7}, {s0 + 7, origin.t + 7}, {s0, origin.t}, {s0 + 7, origin.t}});
    rotate(rdram, entry, rotation);
}

// Full tile into the first set, then the quarter tile of the same code into the second.
void func_800826D0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    const int64_t face = arg16(ctx, 1);
    const int64_t variant = arg16(ctx, 2);
    const int64_t tile = arg16(ctx, 3);
    const int64_t rotation = stack_word(rdram, ctx, 1);
    call_with_stack(rdram, ctx, func_800823F0, {record, face, variant, tile}, {rotation});
    call_with_stack(rdram, ctx, func_80082520, {record, face, variant, tile}, {rotation});
}

// First-set entry with the corners (a3, w1), (w2, w3), (w4, w5), (w6, w7).
void func_800828D8(uint8_t* rdram, recomp_context* ctx) { explicit_entry(rdram, ctx, 0); }

// The same with 32 added to each t.
void func_80082838(uint8_t* rdram, recomp_context* ctx) { explicit_entry(rdram, ctx, 32); }

// The 16 x 16 square at (s, t + 32) (a3 = s, stack word 1 = t), mirrored along s.
void func_80082D0C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    const int64_t face = arg16(ctx, 1);
    const int64_t variant = arg16(ctx, 2);
    const int64_t s = arg16(ctx, 3);
    const int64_t t = h16(stack_word(rdram, ctx, 1));
    call_with_stack(rdram, ctx, func_80082838, {record, face, variant, h16(s + 15)},
                    {h16(t + 15), s, h16(t + 15), h16(s + 15), t, s, t});
}

// Mirrors a first-set entry left to right.
void func_80082D80(uint8_t* rdram, recomp_context* ctx) { mirror(rdram, ctx, 0, 1, 2, 3); }

// Mirrors a first-set entry top to bottom.
void func_80082DF4(uint8_t* rdram, recomp_context* ctx) { mirror(rdram, ctx, 0, 2, 1, 3); }

// Direction 1 copies the first face set over the second, 2 the second over the first.
void func_8008272C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    const int64_t direction = arg16(ctx, 1);
    if (direction != 1 && direction != 2) {
        return;
    }
    const int64_t from = addiu(record, direction == 1 ? kFirstSet : kSecondSet);
    const int64_t to = addiu(record, direction == 1 ? kSecondSet : kFirstSet);
    for (int16_t k = 0; k < 864; k = static_cast<int16_t>(k + 2)) {
        sh(rdram, addiu(to, k), lh(rdram, addiu(from, k)));
    }
}

// Copies the first-set entry (a1 variant, a2 face) to the eight halfwords at a3.
void func_80082964(uint8_t* rdram, recomp_context* ctx) {
    const int64_t entry = face_coords_entry_address(ctx->gpr[reg::a0], kFirstSet, arg16(ctx, 1), arg16(ctx, 2));
    const int64_t destination = ctx->gpr[reg::a3];
    for (int16_t k = 0; k < 16; k = static_cast<int16_t>(k + 2)) {
        sh(rdram, addiu(destination, k), lh(rdram, addiu(entry, k)));
    }
}

// Stores a1, a2, a3 and the stack words 1-5 as halfwords at a0.
void func_800829F4(uint8_t* rdram, recomp_context* ctx) {
    store_eight(rdram, ctx, ctx->gpr[reg::a0], false);
}

// Stores a0..a3 and the stack words 1-4 as halfwords at `marker_texcoords`.
void func_80082A48(uint8_t* rdram, recomp_context* ctx) {
    store_eight(rdram, ctx, g(kFaceCoordsMarkerTexcoords), true);
}

// The 5 x 5 outline mask from a1, a2, a3 and the stack words 1-22, column by column.
void func_80082BEC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    for (int k = 0; k < 25; ++k) {
        const int64_t value = k < 3 ? ctx->gpr[reg::a1 + k] : stack_word(rdram, ctx, k - 2);
        sh(rdram, addiu(record, static_cast<int16_t>(28 + 10 * (k % 5) + 2 * (k / 5))), value);
    }
}
