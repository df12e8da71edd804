// The formatter family: the formatter itself, its conversions and the copy-out callbacks.
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;

// Copy-out callback of the string formatter: a0 = destination, a1 = source, a2 = count.
// Copies with func_800D35A0 and returns destination + count.
void func_800D3160(uint8_t* rdram, recomp_context* ctx) {
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -24);
    sw(rdram, addiu(ctx->gpr[sp], 20), ctx->gpr[ra]);
    sw(rdram, addiu(ctx->gpr[sp], 32), ctx->gpr[a2]);
    func_800D35A0(rdram, ctx);
    ctx->gpr[ra] = lw(rdram, addiu(ctx->gpr[sp], 20));
    ctx->gpr[t6] = lw(rdram, addiu(ctx->gpr[sp], 32));
    ctx->gpr[sp] = addiu(ctx->gpr[sp], 24);
    ctx->gpr[v0] = addu(ctx->gpr[v0], ctx->gpr[t6]);
}
