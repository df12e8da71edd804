// Piece area removal: a piece's own blocks, then every ordinary block under its 5 x 5 area mask,
// each removed with its kind centred on it and walked for the pieces it held up. a0 = piece
// record, a1-a3 = x, y, layer; stack words: delay base, selector.
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

constexpr uint32_t kKeptKind = 0x80133D2A;  // a block kind the area never removes
constexpr int16_t kAreaMask = 28;

}  // namespace

// Removes the piece a0 at (a1, a2, a3) and the blocks of kinds 1 to 7 under its area mask.
void func_800C2848(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = ctx->gpr[reg::a1] & 31, y = ctx->gpr[reg::a2] & 31, layer = arg16(ctx, 3);
    const int64_t delay = stack_word(rdram, ctx, 1) & 0xFFFF;
    const int64_t selector = h16(stack_word(rdram, ctx, 2));
    call_with_stack(rdram, ctx, selector == 0 ? func_8008CF50 : func_8008D130, {piece, x, y, layer}, {delay, 1});
    for (int c = 0; c < 5; ++c) {
        for (int r = 0; r < 5; ++r) {
            if (lh(rdram, addiu(piece, static_cast<int16_t>(kAreaMask + 10 * r + 2 * c))) == 0) continue;
            const int64_t cx = x - 1 + r, cy = y - 1 + c;
            const int64_t k = h16(call(rdram, ctx, func_8008A7EC, cx & 31, cy & 31, layer));
            if (k <= 0 || k >= 8 || k == lh(rdram, g(kKeptKind))) continue;
            const int64_t kind = kind_record(rdram, k);
            call_with_stack(rdram, ctx, func_8008CF50, {kind, (cx - 1) & 31, (cy - 1) & 31, layer}, {16, 1});
            call_with_stack(rdram, ctx, func_800AF424, {kind, (cx - 1) & 31, (cy - 1) & 31, layer}, {0, 1});
        }
    }
}
