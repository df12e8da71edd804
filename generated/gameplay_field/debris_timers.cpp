// The current player's 32 debris timers, each naming a piece and a cell: counted down every frame,
// they break the piece's blocks there once their ticks are used up, with the break sound.
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

// PlayRecord fields.
constexpr int16_t kSoundPlayed = 1436;
constexpr int16_t kTimers = 1446;  // 32 x 6 bytes: object index (-1 empty), column, row, ticks
constexpr int16_t kTimerCount = 1638;
constexpr int kTimerSize = 6;
constexpr int kTimerEntries = 32;
constexpr int64_t kEmpty = -1;

constexpr uint32_t kDebrisTimersEffectTable = 0x800E2828;

int64_t theme(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kStageTheme)); }

}  // namespace

// Empties the current player's 32 debris timers.
void func_800A91C4(uint8_t* rdram, recomp_context*) {
    for (int i = 0; i < kTimerEntries; ++i) {
        sh(rdram, addiu(current_record(rdram), static_cast<int16_t>(kTimers + kTimerSize * i)), kEmpty);
    }
}

// Counts the debris timers down by step_ticks and breaks the piece of each one that runs out.
// The fill count is only tested: once a timer was scheduled, all 32 are walked every frame.
void func_800A9DB8(uint8_t* rdram, recomp_context* ctx) {
    if (lbu(rdram, addiu(current_record(rdram), kTimerCount)) == 0) return;
    for (int i = 0; i < kTimerEntries; ++i) {
        const int64_t e = addiu(current_record(rdram), static_cast<int16_t>(kTimers + kTimerSize * i));
        if (lh(rdram, e) == kEmpty) continue;
        const int64_t step = lh(rdram, g(guest_globals::kFrameSteps));
        const int64_t left = lhu(rdram, e + 4);
        if (step < left) {
            sh(rdram, e + 4, left - step);
        } else {
            call(rdram, ctx, func_800A9BA8, lh(rdram, e), lbu(rdram, e + 2), lbu(rdram, e + 3));
            sh(rdram, e, kEmpty);
        }
    }
}

// Breaks the blocks of object a0 whose mask covers column a1 + i, row a2 + j and whose cell still
// holds the object's kind; then the break sound.
void func_800A9BA8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t object = lw(rdram, addu(g(guest_globals::kObjectTable), sll(arg16(ctx, 0), 2)));
    const int64_t c = ctx->gpr[reg::a1] & 0xFF, r = ctx->gpr[reg::a2] & 0xFF;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (mask_entry(rdram, object, i, j) == 0) continue;
            const int64_t kind = h16(call(rdram, ctx, func_8008A7EC, c + i, r + j, 0));
            if (kind != lh(rdram, addiu(object, 2))) continue;
            const int64_t x = (c + i) & 255, y = (r + j) & 255;
            if (theme(rdram) == 4) {
                call_with_stack(rdram, ctx, func_800BF80C, {x, y, 255, 255}, {0, 1});
                call(rdram, ctx, func_800A91FC, x, y);
            } else {
                call(rdram, ctx, func_800A96CC, x, y);
            }
        }
    }
    const int64_t t = theme(rdram);
    const int64_t cpr = current_record(rdram);
    if (t == 3 || t == 8 || t == 9 || lbu(rdram, addiu(cpr, kSoundPlayed)) == 0) {
        const int64_t effect = lh(rdram, g(guest_globals::kPlayerCount)) == 1 ? 31 : 59;
        call(rdram, ctx, func_8007D45C, g(guest_globals::kEffectPlayer), g(kDebrisTimersEffectTable), effect);
        sb(rdram, addiu(current_record(rdram), kSoundPlayed), 1);
    }
}
