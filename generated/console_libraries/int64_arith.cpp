// The compiler's 64-bit helpers for o32 code. Operands arrive in register pairs (high word
// first), are spilled to the caller's argument slots and read back as doublewords; results
// return high word in v0, low word in v1.
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;

namespace {

struct Operands {
    int64_t x;
    int64_t y;
};

Operands spill_pairs(uint8_t* rdram, recomp_context* ctx) {
    const int64_t s = ctx->gpr[sp];
    sw(rdram, addiu(s, 0), ctx->gpr[a0]);
    sw(rdram, addiu(s, 4), ctx->gpr[a1]);
    sw(rdram, addiu(s, 8), ctx->gpr[a2]);
    sw(rdram, addiu(s, 12), ctx->gpr[a3]);
    return {ld(rdram, addiu(s, 0)), ld(rdram, addiu(s, 8))};
}

void return_pair(recomp_context* ctx, int64_t value) {
    ctx->gpr[v0] = dsra(value, 32);                        // dsra32 v0, value, 0
    ctx->gpr[v1] = dsra(dsll(value, 32), 32);              // dsll32 / dsra32
}

}  // namespace

// Logical shift right by (a3 & 63).
void func_800D3740(uint8_t* rdram, recomp_context* ctx) {
    const Operands o = spill_pairs(rdram, ctx);
    return_pair(ctx, dsrl(o.x, static_cast<unsigned>(o.y & 63)));
}

// Shift left by (a3 & 63).
void func_800D37E4(uint8_t* rdram, recomp_context* ctx) {
    const Operands o = spill_pairs(rdram, ctx);
    return_pair(ctx, dsll(o.x, static_cast<unsigned>(o.y & 63)));
}

// Arithmetic shift right by (a3 & 63).
void func_800D39D4(uint8_t* rdram, recomp_context* ctx) {
    const Operands o = spill_pairs(rdram, ctx);
    return_pair(ctx, dsra(o.x, static_cast<unsigned>(o.y & 63)));
}

// Low 64 bits of the product.
void func_800D38A8(uint8_t* rdram, recomp_context* ctx) {
    const Operands o = spill_pairs(rdram, ctx);
    return_pair(ctx, dmultu(o.x, o.y).lo);
}

// Unsigned quotient.
void func_800D37A8(uint8_t* rdram, recomp_context* ctx) {
    const Operands o = spill_pairs(rdram, ctx);
    return_pair(ctx, ddivu(o.x, o.y).lo);
}

// Unsigned remainder. Also serves the guest address 0x800D3810.
void func_800D376C(uint8_t* rdram, recomp_context* ctx) {
    const Operands o = spill_pairs(rdram, ctx);
    return_pair(ctx, ddivu(o.x, o.y).hi);
}

// Signed quotient, truncated toward zero; the guest's own zero and overflow tests break.
void func_800D384C(uint8_t* rdram, recomp_context* ctx) {
    const Operands o = spill_pairs(rdram, ctx);
    const MulDiv q = ddiv(o.x, o.y);
    if (o.y == 0) {
        mips_break_trap(0x800D3874);
    }
    if (o.y == -1 && o.x == INT64_MIN) {
        mips_break_trap(0x800D3890);
    }
    return_pair(ctx, q.lo);
}

// Signed modulo with the divisor's sign. Keeps r in an 8-byte frame of its own.
void func_800D3938(uint8_t* rdram, recomp_context* ctx) {
    const Operands o = spill_pairs(rdram, ctx);
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -8);
    const int64_t frame = ctx->gpr[sp];
    const MulDiv q = ddiv(o.x, o.y);
    if (o.y == 0) {
        mips_break_trap(0x800D3964);
    }
    if (o.y == -1 && o.x == INT64_MIN) {
        mips_break_trap(0x800D3980);
    }
    sd(rdram, frame, q.hi);
    int64_t r = ld(rdram, frame);
    if ((r < 0 && o.y > 0) || (r > 0 && o.y < 0)) {
        r = r + o.y;
        sd(rdram, frame, r);
    }
    r = ld(rdram, frame);
    ctx->gpr[sp] = addiu(ctx->gpr[sp], 8);
    return_pair(ctx, r);
}

// a0 = quotient address, a1 = remainder address, a2:a3 = dividend, halfword at the caller's
// sp+18 = divisor (read signed, then divided as an unsigned 64-bit value).
void func_800D38D8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t s = ctx->gpr[sp];
    sw(rdram, addiu(s, 8), ctx->gpr[a2]);
    sw(rdram, addiu(s, 12), ctx->gpr[a3]);
    const int64_t dividend = ld(rdram, addiu(s, 8));
    const int64_t divisor = lh(rdram, addiu(s, 18));
    const MulDiv qr = ddivu(dividend, divisor);
    sd(rdram, ctx->gpr[a0], qr.lo);
    sd(rdram, ctx->gpr[a1], qr.hi);
}
