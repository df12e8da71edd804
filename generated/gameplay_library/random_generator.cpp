// The game's random generator: one step of the 32-bit state `random_state` per call, reduced to
// 0..n-1 for the bound n in a0 (all 32 bits of it take part); v0 = the number.
#include "runtime/trace_hooks.h"
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

// Advances `random_state` and returns the top part of (new state x n), worked in 16-bit halves.
void func_80081E90(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t n = lo32(ctx->gpr[reg::a0]);
    const int64_t state_address = g(guest_globals::kRandomState);
    const uint32_t s = lo32(lw(rdram, state_address));
    const uint32_t a = s % 0xFFFFu;  // a remainder by 65535, not a mask
    const uint32_t h = s >> 16;
    const uint32_t p = a * 8405u;
    const uint32_t l = p & 0xFFFF;
    uint32_t k = p >> 16;
    uint32_t m = (a * 8) & 0xFFFF;
    m = (m + ((m & 0xF) << 8)) & 0xFFFF;
    k = (k + m) & 0xFFFF;
    k = (k + h) & 0xFFFF;
    uint32_t t = (h * 4) & 0xFFFF;
    k = (k + t) & 0xFFFF;
    k = (k + ((t & 0xF) << 8)) & 0xFFFF;
    t = (t << 5) & 0xFFFF;
    k = (k + ((t & 0xF) << 8)) & 0xFFFF;
    sw(rdram, state_address, sx32((k << 16) + l + 1));
    vantorelium_trace_dispatch_hook();
    const uint32_t next = lo32(lw(rdram, state_address));
    const uint32_t q = ((next & 0xFFFF) * n >> 16) & 0xFFFF;
    const uint32_t w = (next >> 16) * n + q;
    set_v0(ctx, (w >> 16) & 0xFFFF);
}
