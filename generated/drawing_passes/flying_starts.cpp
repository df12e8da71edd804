// Starts of flying blocks: a field cell leaves as a spinning cube (emptying the cell), in one of
// four ways of flight, alone, as a whole piece flying off or in, or as a block dropping in.
#include <bit>

#include "generated/drawing_passes/flying_block.h"
#include "generated/drawing_passes/pass_kit.h"
#include "runtime/fatal.h"

using namespace gameplay;
using gameplay::passes::truncated;

namespace {

using namespace gameplay::flying;

// Fills entries of the current player's ring with cubes that the flying-block pass later moves and
// lands. Each start goes through func_800BAE00, which takes the value out of a field cell, empties
// the cell and sets the motion by the state. States 2 and 4 are worked out backwards: the entry
// begins where its ticks of flight will bring it to the cell. The piece starters pass one velocity
// and spin to all their blocks through guest preset halfwords, which must be set before the first
// block starts.
constexpr int16_t kFlyingStartsViewX = 11040;
constexpr int16_t kFlyingStartsViewY = 11044;

// Flight presets of the pieces flying off or in.
constexpr uint32_t kFlyingStartsFlyVelocity[3] = {0x8015F502, 0x8015F534, 0x8015F564};
constexpr uint32_t kFlyingStartsFlySpin[3] = {0x8015F4EC, 0x8015F4F4, 0x8015F4FC};
constexpr uint32_t kDropValue = 0x80132E50;

int64_t flying_starts_random_below(uint8_t* rdram, recomp_context* ctx, int64_t n) { return call(rdram, ctx, func_80081E90, n); }

// Draws from -2 to 2 and repeats on 0, so the result is -2, -1, 1 or 2 and the number of random
// draws varies.
int64_t nonzero_offset(uint8_t* rdram, recomp_context* ctx) {
    int64_t d = 0;
    while (d == 0) {
        d = addiu(flying_starts_random_below(rdram, ctx, 5), -2);
    }
    return d;
}

int64_t flying_starts_half(uint8_t* rdram, int64_t e, int16_t field, int k) { return lh(rdram, addiu(e, static_cast<int16_t>(field + 2 * k))); }
void flying_starts_set_half(uint8_t* rdram, int64_t e, int16_t field, int k, int64_t v) { sh(rdram, addiu(e, static_cast<int16_t>(field + 2 * k)), v); }

// State 2: from four cells off the middle of the view, high above the cell, onto it in t ticks.
void start_arrival(uint8_t* rdram, recomp_context* ctx, int64_t e, int64_t t, const int64_t (&cell)[3]) {
    const int64_t record = current_record(rdram);
    const int64_t dc = nonzero_offset(rdram, ctx);
    const int64_t dr = nonzero_offset(rdram, ctx);
    set_fpr_s(ctx, 12, static_cast<float>(static_cast<int32_t>(addu(mult(dc, dc).lo, mult(dr, dr).lo))));
    func_800D5100(rdram, ctx);
    const float len = fpr_s(ctx, 0);
    const auto start = [&](int64_t d, int16_t origin) {
        // Scales the offset so that the start is four cells out, then cuts to a whole cell. With
        // dc and dr both 2, a length of about 2.83 gives an offset of 2.83; a view origin of 10
        // makes that 19.83, so cell 19.
        const float off = static_cast<float>(static_cast<int32_t>(sll(d, 2))) / len;
        return h16(sll(truncated((off + static_cast<float>(static_cast<int32_t>(lw(rdram, addiu(record, origin))))) + 7.0f), 8));
    };
    // Both velocity divisions below need a non-zero t.
    if (t == 0) {
        mips_break_trap(0x800BAE00);
    }
    const int64_t s = start(dc, kFlyingStartsViewX);
    const int64_t r = start(dr, kFlyingStartsViewY);
    flying_starts_set_half(rdram, e, kPosition, 0, s);
    flying_starts_set_half(rdram, e, kAnchor, 0, s);
    // The division drops its remainder, so the cube may stop short: 512 units over 90 ticks give 5
    // a tick, 450 in all. Landing uses the stored cell, not the position reached.
    flying_starts_set_half(rdram, e, kVelocity, 0, div32(subu(sll(cell[0], 8), s), t).lo);
    flying_starts_set_half(rdram, e, kPosition, 1, r);
    flying_starts_set_half(rdram, e, kAnchor, 1, r);
    flying_starts_set_half(rdram, e, kVelocity, 1, div32(subu(sll(cell[1], 8), r), t).lo);
    // The upward speed set by the caller is turned round, and the cube is lifted by what it will
    // fall in t ticks: 64 over 90 ticks is 5760 units, or 22.5 cells. Position and anchor rise by
    // the same amount.
    const int64_t z = flying_starts_half(rdram, e, kVelocity, 2);
    flying_starts_set_half(rdram, e, kVelocity, 2, subu(0, z));
    flying_starts_set_half(rdram, e, kAnchor, 2, addu(flying_starts_half(rdram, e, kAnchor, 2), mult(t, z).lo));
    flying_starts_set_half(rdram, e, kPosition, 2, addu(flying_starts_half(rdram, e, kPosition, 2), mult(t, z).lo));
    for (int k = 0; k < 3; ++k) {
        const int64_t spin = flying_starts_half(rdram, e, kSpins, k);
        // The reversed spin undoes this angle in exactly t ticks, so the cube lands unturned, even
        // if the halfword wraps on the way.
        flying_starts_set_half(rdram, e, kAngles, k, mult(t, spin).lo);
        flying_starts_set_half(rdram, e, kSpins, k, subu(0, spin));
    }
}

// The centre of piece p placed with its corner at (column, row), in 8.8 units.
int64_t centre(const uint8_t* rdram, int64_t p, int64_t origin, int16_t offset, int16_t extent) {
    // A cell's position is its middle, hence the -128. Origin 10, offset 0 and extent 2 give 2560
    // - 128 + 256 = 2688, halfway between cells 10 and 11.
    return h16(addu(addiu(sll(addu(origin, lh(rdram, addiu(p, offset))), 8), -128), sll(lh(rdram, addiu(p, extent)), 7)));
}

int64_t mask_at(const uint8_t* rdram, int64_t p, int64_t i, int64_t j) {
    // The mask is three by three halfwords from byte 10 of the piece; i steps the column and j the
    // row.
    return lh(rdram, addu(addiu(p, 10), addu(mult(i, 6).lo, sll(j, 1))));
}

void start_one(uint8_t* rdram, recomp_context* ctx, int64_t c, int64_t r, int64_t layer, int64_t ax, int64_t ay, int64_t az,
               int64_t ticks, int64_t state) {
    call_with_stack(rdram, ctx, func_800BAE00, {c, r, layer, ax}, {ay, az, ticks, state});
}

void set_spin_preset(uint8_t* rdram, recomp_context* ctx) {
    // Drawn once per piece, so that all its blocks turn alike; the range is -512 to 511.
    sh(rdram, g(kFlyingStartsFlySpin[0]), addiu(flying_starts_random_below(rdram, ctx, 1024), -512));
    sh(rdram, g(kFlyingStartsFlySpin[1]), addiu(flying_starts_random_below(rdram, ctx, 1024), -512));
    sh(rdram, g(kFlyingStartsFlySpin[2]), 0);
}

}  // namespace

// Starts one flying block from cell (a0, a1, a2), which it empties: anchor (a3, stack 1, stack 2),
// ticks of flight (stack 3) and the way of flight (stack 4).
void func_800BAE00(uint8_t* rdram, recomp_context* ctx) {
    const int64_t cell[3] = {arg16(ctx, 0), arg16(ctx, 1), arg16(ctx, 2)};
    const int64_t anchor[3] = {arg16(ctx, 3), h16(stack_word(rdram, ctx, 1)), h16(stack_word(rdram, ctx, 2))};
    const int64_t t = h16(stack_word(rdram, ctx, 3));
    const int64_t state = stack_word(rdram, ctx, 4) & 0xFF;
    if (cell[2] == 0) {
        return;
    }
    // Read before the cell is emptied below; the entry then carries the value until landing.
    const int64_t v = cell_value(rdram, cell[0], cell[1], cell[2]);
    if (v == 0) {
        return;
    }
    const int64_t record = current_record(rdram);
    const int64_t i = lbu(rdram, addiu(record, kNext));
    // The index moves on without looking at the entry's state, so a 33rd start reuses the first
    // entry even if that block still flies.
    sb(rdram, addiu(record, kNext), addiu(i, 1) >= 32 ? 0 : addiu(i, 1));
    const int64_t e = addu(addiu(record, kList), mult(i, kSize).lo);
    sh(rdram, addiu(e, kValue), v);
    call(rdram, ctx, func_8008CA34, cell[0], cell[1], cell[2]);
    for (int k = 0; k < 3; ++k) {
        flying_starts_set_half(rdram, e, kPosition, k, sll(cell[k], 8));
    }
    // These draws are made for every state, though states 3 and 4 replace the results with the
    // presets. Skipping them there would shift the random numbers that follow.
    flying_starts_set_half(rdram, e, kVelocity, 0, addiu(flying_starts_random_below(rdram, ctx, 64), -32));
    flying_starts_set_half(rdram, e, kVelocity, 1, addiu(flying_starts_random_below(rdram, ctx, 64), -32));
    flying_starts_set_half(rdram, e, kVelocity, 2, addiu(flying_starts_random_below(rdram, ctx, 64), 64));
    for (int k = 0; k < 3; ++k) {
        flying_starts_set_half(rdram, e, kAnchor, k, anchor[k]);
        flying_starts_set_half(rdram, e, kAngles, k, 0);
    }
    flying_starts_set_half(rdram, e, kSpins, 0, addiu(flying_starts_random_below(rdram, ctx, 1024), -512));
    flying_starts_set_half(rdram, e, kSpins, 1, addiu(flying_starts_random_below(rdram, ctx, 1024), -512));
    flying_starts_set_half(rdram, e, kSpins, 2, 0);
    sb(rdram, addiu(e, kState), state);
    sh(rdram, addiu(e, kTicks), t);
    // The arrival needs the vertical speed, spins, anchor and position stored above, since it
    // reverses or shifts them.
    if (state == 2) {
        // A flight time of 0 takes the guest's division trap.
        start_arrival(rdram, ctx, e, t, cell);
    } else if (state == 3 || state == 4) {
        // State 3 leaves along the preset; state 4 flies the same path in reverse.
        const int64_t sign = state == 3 ? 1 : -1;
        for (int k = 0; k < 3; ++k) {
            flying_starts_set_half(rdram, e, kVelocity, k, mult(sign, lh(rdram, g(kFlyingStartsFlyVelocity[k]))).lo);
            flying_starts_set_half(rdram, e, kSpins, k, mult(sign, lh(rdram, g(kFlyingStartsFlySpin[k]))).lo);
        }
        // A departing block starts where it stands and has no landing cell to store.
        if (state == 3) {
            return;
        }
        // Steps the entry back by t ticks of its own motion. A preset height speed of 64 becomes
        // -64, so over 90 ticks the block starts 5760 units above its cell and comes down onto it
        // with its angles back at 0.
        for (int k = 0; k < 3; ++k) {
            const int64_t dv = mult(t, flying_starts_half(rdram, e, kVelocity, k)).lo;
            flying_starts_set_half(rdram, e, kPosition, k, subu(flying_starts_half(rdram, e, kPosition, k), dv));
            flying_starts_set_half(rdram, e, kAnchor, k, subu(flying_starts_half(rdram, e, kAnchor, k), dv));
            flying_starts_set_half(rdram, e, kAngles, k, subu(flying_starts_half(rdram, e, kAngles, k), mult(t, flying_starts_half(rdram, e, kSpins, k)).lo));
        }
    } else {
        return;
    }
    for (int k = 0; k < 3; ++k) {
        // The flying-block pass reads this cell when the ticks run out, and writes the value there
        // for states 2 and 4.
        flying_starts_set_half(rdram, e, kLanding, k, cell[k]);
    }
}

// Every block of the piece at (a0, a1, a2) flies off together; with a3 0 a piece of the fixed
// record's kind stays.
void func_800BC850(uint8_t* rdram, recomp_context* ctx) {
    const int64_t layer = arg16(ctx, 2);
    const int64_t keep_fixed = arg16(ctx, 3) == 0;
    if (layer == 0) {
        return;
    }
    // Reserves 24 bytes of guest stack for the callee's results. They are read into locals right
    // after the pointer is restored, because later calls may reuse that memory.
    const int64_t frame = addiu(ctx->gpr[reg::sp], -24);
    ctx->gpr[reg::sp] = frame;
    call(rdram, ctx, func_80093214, frame, arg16(ctx, 0) & 31, arg16(ctx, 1) & 31, layer);
    ctx->gpr[reg::sp] = addiu(frame, 24);
    const int64_t kind = lh(rdram, addiu(frame, 4));
    const int64_t oc = lh(rdram, addiu(frame, 10));
    const int64_t orow = lh(rdram, addiu(frame, 12));
    // Tested before any cell is touched, so a piece that stays is left whole.
    if (kind == 31 || (keep_fixed && kind == lh(rdram, g(0x8013DD12)))) {
        return;
    }
    const int64_t p = kind_record(rdram, kind);
    const int64_t cx = centre(rdram, p, oc, 1862, 1858);
    const int64_t cy = centre(rdram, p, orow, 1864, 1860);
    // Over the 90 ticks this moves each block 1440 units back along both field axes and 5760 units
    // up.
    sh(rdram, g(kFlyingStartsFlyVelocity[0]), -16);
    sh(rdram, g(kFlyingStartsFlyVelocity[1]), -16);
    sh(rdram, g(kFlyingStartsFlyVelocity[2]), 64);
    set_spin_preset(rdram, ctx);
    for (int64_t i = 0; i < 3; ++i) {
        for (int64_t j = 0; j < 3; ++j) {
            const int64_t c = addu(oc, i);
            const int64_t r = addu(orow, j);
            if (mask_at(rdram, p, i, j) != 0 && call(rdram, ctx, func_8008A7A0, c, r, layer) != 0) {
                // All blocks share the piece's centre as anchor, as well as the presets, so the
                // piece turns as one body.
                start_one(rdram, ctx, c, r, layer, cx, cy, sll(layer, 8), 90, 3);
            }
        }
    }
    call_with_stack(rdram, ctx, func_800AF424, {p, oc, orow, layer}, {0, 1});
    if (layer == 1) {
        call(rdram, ctx, func_800AB4C8, p, oc, orow, 0);
    }
}

// The piece a3 is written into the field at (a0, a1, a2) and its blocks fly in to their cells.
void func_800BCB50(uint8_t* rdram, recomp_context* ctx) {
    const int64_t layer = arg16(ctx, 2);
    const int64_t p = ctx->gpr[reg::a3];
    if (layer == 0) {
        return;
    }
    const int64_t c0 = arg16(ctx, 0) & 31;
    const int64_t r0 = arg16(ctx, 1) & 31;
    const int64_t cx = centre(rdram, p, c0, 1862, 1858);
    const int64_t cy = centre(rdram, p, r0, 1864, 1860);
    // Drawn once before the loop; drawing per block would pull the piece apart in flight.
    sh(rdram, g(kFlyingStartsFlyVelocity[0]), addiu(flying_starts_random_below(rdram, ctx, 64), -32));
    sh(rdram, g(kFlyingStartsFlyVelocity[1]), addiu(flying_starts_random_below(rdram, ctx, 64), -32));
    sh(rdram, g(kFlyingStartsFlyVelocity[2]), addiu(flying_starts_random_below(rdram, ctx, 64), 64));
    set_spin_preset(rdram, ctx);
    for (int64_t i = 0; i < 3; ++i) {
        for (int64_t j = 0; j < 3; ++j) {
            const int64_t m = mask_at(rdram, p, i, j);
            const int64_t c = addu(c0, i);
            const int64_t r = addu(r0, j);
            if (m != 0 && call(rdram, ctx, func_8008A7A0, c, r, layer) != 0) {
                // The value must be in the field first, since func_800BAE00 returns on an empty
                // cell. It takes the block out again, and the landing puts it back 90 ticks later.
                call(rdram, ctx, func_8008B220, c, r, layer, h16(addu(lh(rdram, p), m)));
                start_one(rdram, ctx, c, r, layer, cx, cy, h16(sll(layer & 0xFF, 8)), 90, 4);
            }
        }
    }
}

// One new block drops from the air onto a random visible column, unless it is full.
void func_800BCDCC(uint8_t* rdram, recomp_context* ctx) {
    // The offset runs from 2 to 13, so a view origin of 10 gives columns 12 to 23.
    const int64_t c = h16(addu(addiu(flying_starts_random_below(rdram, ctx, 12), 2), lw(rdram, addiu(current_record(rdram), kFlyingStartsViewX))));
    const int64_t r = h16(addu(addiu(flying_starts_random_below(rdram, ctx, 12), 2), lw(rdram, addiu(current_record(rdram), kFlyingStartsViewY))));
    const int64_t l = addiu(call(rdram, ctx, func_8008A9C4, c, r), 1);
    // Layer 7 is the highest a block may drop onto; a fuller column ends the call after both
    // random draws are spent.
    if (l >= 8) {
        return;
    }
    // Written first so that the start finds a value to lift out of the cell.
    call(rdram, ctx, func_8008B220, c, r, l, lh(rdram, g(kDropValue)));
    // The anchor height equals the block's own, and state 2 moves both together, so the cube spins
    // about its own position.
    start_one(rdram, ctx, c, r, l, h16(sll(c & 0xFF, 8)), h16(sll(r, 8)), h16(sll(l, 8)), 90, 2);
}
