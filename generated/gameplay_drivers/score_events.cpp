// Score events of the current player: removal amounts gathered during a chain, banked chain
// amounts, fixed rewards and the attack charge. Small arguments are signed halfwords in a0-a3.
#include "generated/gameplay_drivers/play_record.h"

using namespace gameplay;
using namespace gameplay::record;

namespace {

int64_t score_events_half(const uint8_t* rdram, int64_t record, int16_t field) { return lh(rdram, addiu(record, field)); }
int64_t score_events_word(const uint8_t* rdram, int64_t record, int16_t field) { return lw(rdram, addiu(record, field)); }
void count_up(uint8_t* rdram, int64_t record, int16_t field) {
    sh(rdram, addiu(record, field), addiu(score_events_half(rdram, record, field), 1));
}
void add_score(uint8_t* rdram, int64_t record, int64_t amount) {
    sw(rdram, addiu(record, kScore), addu(score_events_word(rdram, record, kScore), amount));
}
// chain_level + chain_bonus, read fresh from the record.
int64_t chain_sum(const uint8_t* rdram, int64_t record) {
    return addu(score_events_half(rdram, record, kChainLevel), score_events_half(rdram, record, kChainBonus));
}
void show_gain(uint8_t* rdram, recomp_context* ctx, int64_t amount) { call(rdram, ctx, func_800B363C, amount); }
// A score popup: lifetime 60, the picture, at the object's cell, `height` layers up.
void popup(uint8_t* rdram, recomp_context* ctx, int64_t picture, int64_t object, int64_t column, int64_t row,
           int64_t height) {
    call_with_stack(rdram, ctx, func_800B3DEC, {60, picture, object, column}, {row, height});
}

}  // namespace

// 2 to the power n in 16-bit arithmetic (0 gives 1, 1 and below give 2).
void func_800C7AF8(uint8_t* rdram, recomp_context* ctx) {
    (void)rdram;
    const int64_t n = arg16(ctx, 0);
    if (n == 0) {
        set_v0(ctx, 1);
        return;
    }
    int64_t p = 2;
    for (int64_t i = 1; i < n; ++i) {
        p = h16(sll(p, 1));
    }
    set_v0(ctx, p);
}

// Banks the pending chain amount, with the chain multiplier when a0 is not 0; shows ten times it.
void func_800C7B4C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t use_multiplier = arg16(ctx, 0);
    const int64_t record = current_record(rdram);
    int64_t v = score_events_word(rdram, record, kPendingAmount);
    if (v == 0) {
        return;
    }
    if (use_multiplier != 0) {
        v = mult(v, addiu(chain_sum(rdram, record), 1)).lo;
    }
    if (sltu(lo32(score_events_word(rdram, record, kBestChainAmount)), lo32(v))) {
        sw(rdram, addiu(record, kBestChainAmount), v);
    }
    add_score(rdram, record, v);
    show_gain(rdram, ctx, mult(v, 10).lo);
}

// Shows ten times the pending bonus when a0 is not 0.
void func_800C7BE4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t apply = arg16(ctx, 0);
    const int64_t v = score_events_word(rdram, current_record(rdram), kPendingBonus);
    if (v != 0 && apply != 0) {
        show_gain(rdram, ctx, mult(v, 10).lo);
    }
}

// +100 event at (a1 column, a2 row) of object a0, with its popup.
void func_800C7C2C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t object = ctx->gpr[reg::a0];
    const int64_t column = arg16(ctx, 1);
    const int64_t row = arg16(ctx, 2);
    add_score(rdram, current_record(rdram), 100);
    popup(rdram, ctx, 10, object, column, row, 8);
}

// Stage bonus of game mode 2: once per stage number, 100 x 2^stage (at most 32) x multiplier.
void func_800C7C90(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    if (lh(rdram, g(guest_globals::kGameMode)) != 2 || score_events_word(rdram, record, kPlayClock) <= 0) {
        return;
    }
    const int64_t stage = h16(addiu(lh(rdram, g(guest_globals::kRoundLevel)), 1));
    if (stage == score_events_half(rdram, record, kStageRewarded)) {
        return;
    }
    sh(rdram, addiu(record, kStageRewarded), stage);
    const int64_t p = call(rdram, ctx, func_800C7AF8, stage);
    const int64_t m = (p >= 0 && p <= 32) ? p : 32;
    add_score(rdram, record, mult(mult(100, m).lo, addiu(chain_sum(rdram, record), 1)).lo);
    show_gain(rdram, ctx, mult(mult(1000, m).lo, addiu(chain_sum(rdram, record), 1)).lo);
}

// 1000-point event: 1000 x multiplier, counted; none in game modes 3 and 4.
void func_800C7DB4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t mode = lh(rdram, g(guest_globals::kGameMode));
    if (mode == 3 || mode == 4) {
        return;
    }
    const int64_t record = current_record(rdram);
    count_up(rdram, record, kThousandEvents);
    add_score(rdram, record, addiu(mult(1000, chain_sum(rdram, record)).lo, 1000));
    show_gain(rdram, ctx, addiu(mult(1000, chain_sum(rdram, record)).lo, 1000));
}

// One removal of a chain (a0 = placed-object entry): its amount joins the pending sums.
void func_800C7E5C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t entry = ctx->gpr[reg::a0];
    const int64_t height = lh(rdram, addiu(entry, 14)) > 4 ? 7 : 5;
    const int64_t flags = lh(rdram, addiu(entry, 16));
    if ((flags & 0x20) != 0) {
        return;
    }
    const int64_t record = current_record(rdram);
    int64_t n = h16(addiu(score_events_half(rdram, record, kRemovalStreak), 1));
    const bool large = (flags & 0x40) != 0;
    int64_t amount;
    int64_t picture;
    if (large) {
        n = n > 10 ? 10 : n;
        amount = mult(n, 100).lo;
        picture = addiu(n, 9);
    } else {
        n = n > 9 ? 9 : n;
        amount = mult(n, 10).lo;
        picture = n;
    }
    const int64_t pending = addu(score_events_word(rdram, record, kPendingAmount), amount);
    sw(rdram, addiu(record, kPendingAmount), pending);
    sw(rdram, addiu(record, kPendingShown), pending);
    const int64_t mark = lh(rdram, addiu(entry, 18));
    if (mark != 0) {
        sw(rdram, addiu(record, kPendingBonus), addu(score_events_word(rdram, record, kPendingBonus), amount));
        if (!large) {
            return;
        }
    }
    const int64_t slot = lh(rdram, addiu(entry, 4));
    const int64_t object = lw(rdram, addu(g(guest_globals::kObjectTable), sll(slot, 2)));
    popup(rdram, ctx, picture & 0xFF, object, lh(rdram, addiu(entry, 10)), lh(rdram, addiu(entry, 12)), height);
}

// One chain step: banks without the multiplier, counts the chain up and charges the attack.
void func_800C7FC4(uint8_t* rdram, recomp_context* ctx) {
    call(rdram, ctx, func_800C7B4C, 0);
    int64_t record = current_record(rdram);
    count_up(rdram, record, kChainLevel);
    count_up(rdram, record, kChainEvents);
    sh(rdram, addiu(record, kChainStepFlag), 1);
    call(rdram, ctx, func_80075C60, addiu(score_events_half(rdram, record, kPlayerNumber), -1));
    call(rdram, ctx, func_800941B8, 3);
    record = current_record(rdram);
    call(rdram, ctx, func_800CA554, lbu(rdram, addiu(record, kPlayerNumber + 1)), chain_sum(rdram, record) & 0xFF);
    record = current_record(rdram);
    if (score_events_half(rdram, record, kChainLevel) >= 9) {
        sh(rdram, addiu(record, kChainLevel), 9);
    }
    if (score_events_half(rdram, record, kChainBonus) >= 10) {
        sh(rdram, addiu(record, kChainBonus), 10);
    }
    count_up(rdram, record, kChainSteps);
}

// Adds a1 (a byte) to the attack charge of player a0 (a byte, 1 or 2), wrapping at 16 bits.
void func_800CA554(uint8_t* rdram, recomp_context* ctx) {
    const int64_t slot = addu(g(guest_globals::kAttackCharge - 2), sll(ctx->gpr[reg::a0] & 0xFF, 1));
    sh(rdram, slot, addu(lhu(rdram, slot), ctx->gpr[reg::a1] & 0xFF));
}
