// One ring of the blast: 32 textured squares on a circle of the sphere of radius `ring_radius`,
// at a phase between its +z and -z poles.
#include "generated/gameplay_drivers/play_record.h"

using namespace gameplay;
using namespace gameplay::record;

namespace {

int64_t fixed_mul_q15(int64_t a, int64_t b) { return sra(mult(a, b).lo, 15); }

}  // namespace

// a0 = phase (0 at the +z pole, 0x8000 at the -z pole), a1 = ring index: 32 squares on the
// circle of the sphere of radius `ring_radius` at that phase, smaller and fainter per index.
void func_800C48D4(uint8_t* rdram, recomp_context* ctx) {
    int64_t phase = sx32(lo32(ctx->gpr[reg::a0]));
    phase = phase < 0 ? 0 : (phase > 0x8000 ? 0x8000 : phase);
    const int64_t i = sx32(lo32(ctx->gpr[reg::a1]));
    int64_t alpha = sll(subu(4, i), 5);
    alpha = alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha);
    const int64_t w = sll(subu(4, i), 4);

    const int64_t radius = lh(rdram, g(guest_globals::kRingRadius));
    const int64_t rho = fixed_mul_q15(radius, call(rdram, ctx, func_800D4D00, phase));
    const int64_t z = fixed_mul_q15(radius, call(rdram, ctx, func_800D4F10, phase));
    for (int64_t k = 0; k < 32; ++k) {
        const int64_t theta = sll(k, 11);
        const int64_t x = fixed_mul_q15(rho, call(rdram, ctx, func_800D4D00, theta));
        const int64_t y = fixed_mul_q15(rho, call(rdram, ctx, func_800D4F10, theta));
        const QuadCorner corners[4] = {
            {subu(x, w), subu(y, w), z, 0, 0},
            {addu(x, w), subu(y, w), z, 0x7C0, 0},
            {addu(x, w), addu(y, w), z, 0x7C0, 0x7C0},
            {subu(x, w), addu(y, w), z, 0, 0x7C0},
        };
        emit_quad(rdram, corners, alpha);
    }
}
