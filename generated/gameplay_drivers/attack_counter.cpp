// The two-player attack counter: both players' charges turned into one contested value with an
// owner, laid out as up to 16 units of four sizes, and its release at the end of the owner's
// chain, which launches the units one after another onto the opponent's field.
#include "generated/gameplay_drivers/attack_counter.h"
#include "generated/gameplay_objects/objects_kit.h"

using namespace gameplay;
using namespace gameplay::record;
using namespace gameplay::attack;

namespace {

constexpr uint32_t kUnitValues = 0x800E92BC;   // 4 x s16
constexpr uint32_t kAttackCounterUnitHeights = 0x800E92B4;  // 4 x s16
constexpr uint32_t kAttackCounterProjection = 0x8015F978;
constexpr uint32_t kView = 0x8015F9B8;
constexpr uint32_t kPerspNorm = 0x8015F9F8;
constexpr uint32_t kAttackCounterPlayerRecords[2] = {0x80110220, 0x80113488};
constexpr int16_t kReleaseFlag = 0x1A3;

uint32_t attack_counter_bits(float f) { return std::bit_cast<uint32_t>(f); }
int64_t attack_counter_value(const uint8_t* rdram) { return lw(rdram, g(kAttackValue)); }
int64_t attack_counter_owner(const uint8_t* rdram) { return lbu(rdram, g(kAttackOwner)); }

}  // namespace

// Resets the counter: value, owner, matrices, flashes, units, release and charges.
void func_800C92C0(uint8_t* rdram, recomp_context* ctx) {
    sw(rdram, g(kAttackValue), 0);
    sb(rdram, g(kAttackOwner), 1);
    call_with_stack(rdram, ctx, func_800D47E0, {g(kAttackCounterProjection), g(kPerspNorm), attack_counter_bits(60.0f), 0x3FAAAAAB},
                    {attack_counter_bits(10.0f), attack_counter_bits(4096.0f), attack_counter_bits(1.0f)});
    call_with_stack(rdram, ctx, func_800D5CE8, {g(kView), 0, 0, attack_counter_bits(-256.0f)}, {0, 0, 0, 0, attack_counter_bits(-256.0f), 0});
    sb(rdram, addiu(current_record(rdram), kReleaseFlag), 0);
    call(rdram, ctx, func_800CAB24);
    for (int16_t i = 0; i < kUnitCount; ++i) {
        sb(rdram, unit(i, kUnitFlags), 0);
    }
    sh(rdram, g(kReleaseTimer), 0);
    sh(rdram, g(kReleaseState), 0);
    sh(rdram, g(kChargeTurn), 0);
    sh(rdram, g(guest_globals::kAttackCharge), 0);
    sh(rdram, g(guest_globals::kAttackCharge + 2), 0);
}

// Clears the flash ring.
void func_800CAB24(uint8_t* rdram, recomp_context*) {
    for (int16_t i = 0; i < 16; ++i) {
        sh(rdram, g(kFlashRing + 12 * static_cast<uint32_t>(i) + 2), 0);
    }
    sb(rdram, g(kFlashNext), 0);
}

// Starts a flash at y a0, overwriting the oldest when the ring is full.
void func_800CAB58(uint8_t* rdram, recomp_context* ctx) {
    const int64_t i = lbu(rdram, g(kFlashNext));
    sb(rdram, g(kFlashNext), i + 1 == 16 ? 0 : i + 1);
    const int64_t e = addu(g(kFlashRing), mult(i, 12).lo);
    sh(rdram, e, arg16(ctx, 0));
    sh(rdram, addiu(e, 2), 30);
    sw(rdram, addiu(e, 4), 0);
    sw(rdram, addiu(e, 8), 0x8000);
}

// Applies charge a1 of player a0: added while the player owns the value, else wearing it down
// and taking it over with the excess; then the layout and the player's sound.
void func_800C96C0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t player = ctx->gpr[reg::a0] & 0xFF;
    const int64_t charge = ctx->gpr[reg::a1] & 0xFFFF;
    if (charge == 0) {
        return;
    }
    if (player == attack_counter_owner(rdram)) {
        sw(rdram, g(kAttackValue), addu(attack_counter_value(rdram), charge));
    } else if (attack_counter_value(rdram) < charge) {
        sw(rdram, g(kAttackValue), subu(charge, attack_counter_value(rdram)));
        sb(rdram, g(kAttackOwner), player);
    } else {
        sw(rdram, g(kAttackValue), subu(attack_counter_value(rdram), charge));
    }
    if (attack_counter_value(rdram) > 360) {
        sw(rdram, g(kAttackValue), 360);
    }
    if (attack_counter_value(rdram) < 0) {
        sw(rdram, g(kAttackValue), 0);
        sb(rdram, g(kAttackOwner), 1);
    }
    call(rdram, ctx, func_800C93D4);
    if (attack_counter_owner(rdram) == player) {
        const int64_t v = attack_counter_value(rdram);
        objects::play_effect(rdram, ctx, v >= 72 ? 58 : (v >= 24 ? 57 : (v >= 8 ? 56 : 55)));
    }
}

// Lays the value out as units, largest type first, from the column's foot upwards.
void func_800C93D4(uint8_t* rdram, recomp_context*) {
    for (int16_t i = 0; i < kUnitCount; ++i) {
        sb(rdram, unit(i, kUnitFlags), 0);
    }
    sh(rdram, g(kUnitCursor), 65);
    int64_t v = attack_counter_value(rdram);
    int16_t next = 0;
    for (int16_t t = 3; t >= 0; --t) {
        const int64_t worth = lh(rdram, g(kUnitValues + 2 * static_cast<uint32_t>(t)));
        // A unit value of 0 gives no units of that type.
        const int64_t q = div32(v, worth).lo;
        v = subu(v, mult(q, worth).lo);
        for (int64_t k = 0; k < q; ++k) {
            if (next == kUnitCount) {
                return;  // the column holds 16 units; the game wrote past them
            }
            const int64_t cursor = subu(lh(rdram, g(kUnitCursor)), lh(rdram, g(kAttackCounterUnitHeights + 2 * static_cast<uint32_t>(t))));
            sh(rdram, g(kUnitCursor), cursor);
            sh(rdram, unit(next, kUnitY), cursor);
            if (t == 3 && lbu(rdram, unit(next, kUnitType)) != 3) {
                sh(rdram, unit(next, kStarFrame), 0);
                sh(rdram, unit(next, kStarOffset), 801);
                sh(rdram, unit(next, kStarOffset + 2), 546);
                sh(rdram, unit(next, kStarVelocity), 0);
                sh(rdram, unit(next, kStarVelocity + 2), 0);
            }
            sb(rdram, unit(next, kUnitType), t);
            sb(rdram, unit(next, kUnitFlags), 0x01);
            sb(rdram, unit(next, kUnitOwner), attack_counter_owner(rdram));
            ++next;
        }
    }
}

// Releases the current player's value at the end of its chain: every unit launched, small ones
// at once and the others one after another, the opponent suspended while large ones fly.
void func_800CA584(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    if (lh(rdram, g(guest_globals::kPlayerCount)) != 2 || attack_counter_value(rdram) == 0 ||
        attack_counter_owner(rdram) != lh(rdram, addiu(record, kPlayerNumber)) || lhu(rdram, g(kReleaseState)) != 0) {
        return;
    }
    if (attack_counter_value(rdram) >= 8) {
        objects::play_effect(rdram, ctx, 53);
    }
    int64_t delay = 60;
    bool large = false;
    for (int16_t i = kUnitCount - 1; i >= 0; --i) {
        const int64_t flags = lbu(rdram, unit(i, kUnitFlags));
        if ((flags & 0x01) == 0) {
            continue;
        }
        sb(rdram, unit(i, kUnitFlags), flags | 0x04);
        const int64_t t = lbu(rdram, unit(i, kUnitType));
        if (t == 0) {
            sh(rdram, unit(i, kLaunchTimer), 1);
            continue;
        }
        sh(rdram, unit(i, kLaunchTimer), delay);
        delay = addu(delay, t == 1 ? 60 : (t == 2 ? 120 : 180));
        large = true;
    }
    sh(rdram, g(kReleaseTimer), delay);
    sh(rdram, g(kReleaseState), 3);
    sw(rdram, g(kAttackValue), 0);
    if (large) {
        const bool first = attack_counter_owner(rdram) == 1;
        call(rdram, ctx, func_8006EAAC, first ? 1 : 0);
        call(rdram, ctx, func_800ADBC0, g(kAttackCounterPlayerRecords[first ? 1 : 0]));
    }
    sb(rdram, addiu(current_record(rdram), kReleaseFlag), 0);
}

// Advances a running release: launched units count down and are delivered; at the end both
// players resume and the units stay laid out but not launched.
void func_800CA404(uint8_t* rdram, recomp_context* ctx) {
    const int64_t state = lhu(rdram, g(kReleaseState));
    if (state == 0) {
        return;
    }
    const int64_t s = lh(rdram, g(guest_globals::kFrameSteps));
    const int64_t timer = lhu(rdram, g(kReleaseTimer));
    if (timer > s) {
        sh(rdram, g(kReleaseTimer), subu(timer, s));
        for (int16_t i = 0; i < kUnitCount; ++i) {
            if ((lbu(rdram, unit(i, kUnitFlags)) & 0x04) == 0) {
                continue;
            }
            const int64_t launch = lh(rdram, unit(i, kLaunchTimer));
            if (launch <= s) {
                call(rdram, ctx, func_800CA710, unit(i, 0));
            } else {
                sh(rdram, unit(i, kLaunchTimer), subu(launch, s));
            }
        }
        return;
    }
    if (state == 3) {
        for (const uint32_t r : kAttackCounterPlayerRecords) {
            call(rdram, ctx, func_800ADBE4, g(r));
        }
    }
    sh(rdram, g(kReleaseTimer), 0);
    sh(rdram, g(kReleaseState), 0);
    for (int16_t i = 0; i < kUnitCount; ++i) {
        sb(rdram, unit(i, kUnitFlags), lbu(rdram, unit(i, kUnitFlags)) & 0x01);
    }
}
