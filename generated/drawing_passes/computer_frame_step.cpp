// The computer player's frame step: one decision of its driver whenever the input countdown has
// run out, with the mode-6 pacing of the opponent's parameters first. a0 = the PlayRecord.
#include "generated/gameplay_field/computer_player.h"

using namespace gameplay;
using namespace computer;

namespace {

// Makes one computer decision per expired countdown: func_800B2F10 calls the driver func_800B296C
// and then reloads the countdown. In game mode 6 it first runs func_800B2C78, which updates the
// goal, phase, strong and medium halfwords, and then turns those flags and chance_cap into planner
// settings. All of this state lives in the play record passed in a0, so the phase advances per
// decision, not per frame.
constexpr uint32_t kRecordPointers = 0x800E4470;
constexpr uint32_t kPhaseZeroText = 0x800F08F4;
constexpr uint32_t kHalfGoalText = 0x800F091C;
constexpr uint32_t kPhaseTwoText = 0x800F0954;
constexpr uint32_t kTwentyText = 0x800F0980;
constexpr uint32_t kStrongText = 0x800F09B0;
constexpr uint32_t kStrongText2 = 0x800F09D8;
constexpr uint32_t kMediumText = 0x800F09F8;
constexpr uint32_t kMediumText2 = 0x800F0A20;

constexpr int16_t kComputerFrameStepPieceSlot = 9076;
constexpr int16_t kComparedRecord = 9144;
constexpr int16_t kCountA = 10982;
constexpr int16_t kCountB = 10984;
constexpr int16_t kComputerFrameStepProgress = 11396;
constexpr int16_t kComputerFrameStepRounds = 11398;
constexpr int16_t kGoal = 12828;
constexpr int16_t kStrong = 12830;
constexpr int16_t kMedium = 12832;
constexpr int16_t kComputerFrameStepPhase = 12834;
constexpr int16_t kDivisor = 12836;
// These three lie inside the block at kRecord whose address goes to the driver, so they must be
// written before that call.
constexpr int16_t kChanceField = kRecord + kChance;
constexpr int16_t kMobilityField = kRecord + kMobilityLimit;
constexpr int16_t kWanderField = kRecord + kWanderPermission;

void computer_frame_step_debug_print(uint8_t* rdram, recomp_context* ctx, uint32_t text, int64_t a1 = 0, int64_t a2 = 0) {
    call(rdram, ctx, func_80029760, g(text), a1, a2);
}

// The highest planner chance the opponent may use, by how close it is to its goal.
int64_t chance_cap(const uint8_t* rdram, int64_t p) {
    const int64_t sum = half(rdram, p, kCountA) + half(rdram, p, kCountB);
    const int64_t goal = half(rdram, p, kGoal);
    // Tested before the sum, so the goal of 21 set in phase 2 lifts the cap even once the counts
    // reach it. With goal 6, a sum of 3 gives 75, 4 gives 50 and 6 gives 0.
    if (goal >= 20) return 100;
    if (sum >= goal) return 0;
    const int64_t left = goal - sum - 1;
    return left == 1 ? 50 : (left == 2 ? 75 : 100);
}

}  // namespace

// Mode-6 pacing: compares the other record's progress with this record's goal and moves the
// opponent through its four phases, setting the strong and medium controls.
void func_800B2C78(uint8_t* rdram, recomp_context* ctx) {
    const int64_t p = ctx->gpr[reg::a0];
    // The index is read whatever it holds (the round set-up leaves -1).
    const int64_t other = lw(rdram, addu(g(kRecordPointers), sll(half(rdram, p, kComparedRecord), 2)));
    const int64_t progress = half(rdram, other, kComputerFrameStepProgress);
    const int64_t divisor = half(rdram, p, kDivisor);
    if (divisor == 0) mips_break_trap(0x800B2C78);
    // Progress comes from the other record but the divisor from this one: progress 30 with divisor
    // 40 gives 3000 / 40 = 75, just enough for the strong setting below.
    const int64_t pct = h16(div32(h16(progress * 100), divisor).lo);

    switch (half(rdram, p, kComputerFrameStepPhase)) {
        case 0:
            computer_frame_step_debug_print(rdram, ctx, kPhaseZeroText, 6, pct);
            set_half(rdram, p, kGoal, 6);
            set_half(rdram, p, kStrong, 0);
            set_half(rdram, p, kMedium, 0);
            set_half(rdram, p, kComputerFrameStepPhase, 1);
            break;
        case 1: {
            const int64_t s = half(rdram, p, kCountA) + half(rdram, p, kCountB) + 1;
            // With goal 6 the threshold is 3, and s already includes one extra, so counts adding
            // up to 2 end this phase.
            if (s >= div32(half(rdram, p, kGoal), 2).lo) {
                computer_frame_step_debug_print(rdram, ctx, kHalfGoalText, s, pct);
                set_half(rdram, p, kMedium, 1);
                set_half(rdram, p, kComputerFrameStepPhase, 2);
            }
            break;
        }
        case 2:
            computer_frame_step_debug_print(rdram, ctx, kPhaseTwoText, 6, pct);
            set_half(rdram, p, kGoal, 21);
            // Phase 2 lasts a single call; its new goal already applies to the chance_cap call
            // that follows in the same decision.
            set_half(rdram, p, kComputerFrameStepPhase, 3);
            break;
        case 3:
            if (half(rdram, p, kComputerFrameStepRounds) >= 20) {
                computer_frame_step_debug_print(rdram, ctx, kTwentyText, half(rdram, p, kComputerFrameStepRounds), pct);
                set_half(rdram, p, kMedium, 0);
                set_half(rdram, p, kStrong, 1);
                set_half(rdram, p, kComputerFrameStepPhase, 4);
            }
            break;
        default:
            break;
    }
    // Runs after the switch and overrides its flags: at 60 percent, phase 4's strong setting turns
    // back to medium. Below 50 the flags stay as they are.
    if (pct >= 75) {
        computer_frame_step_debug_print(rdram, ctx, kStrongText, pct);
        computer_frame_step_debug_print(rdram, ctx, kStrongText2);
        set_half(rdram, p, kMedium, 0);
        set_half(rdram, p, kStrong, 1);
    } else if (pct >= 50) {
        computer_frame_step_debug_print(rdram, ctx, kMediumText, pct);
        computer_frame_step_debug_print(rdram, ctx, kMediumText2);
        set_half(rdram, p, kMedium, 1);
        set_half(rdram, p, kStrong, 0);
    }
}

// Per-frame entry of the computer player of record a0: a decision when the countdown has run out.
void func_800B2F10(uint8_t* rdram, recomp_context* ctx) {
    const int64_t p = ctx->gpr[reg::a0];
    if (half(rdram, p, kComputerFrameStepPieceSlot) < 0) return;
    // Nothing here counts this down; the function only reloads it after a decision.
    if (half(rdram, p, kCountdown) > 0) return;
    if (lh(rdram, g(guest_globals::kGameMode)) == 6) {
        call(rdram, ctx, func_800B2C78, p);
        const int64_t cap = chance_cap(rdram, p);
        // Strong is tested first because phase 1 can set medium while strong is still on from an
        // earlier decision.
        if (half(rdram, p, kStrong) != 0) {
            set_half(rdram, p, kMobilityField, 2);
            set_half(rdram, p, kChanceField, 0);
            set_half(rdram, p, kWanderField, 1);
        } else if (half(rdram, p, kMedium) != 0) {
            set_half(rdram, p, kMobilityField, 6);
            set_half(rdram, p, kChanceField, 100);
            set_half(rdram, p, kWanderField, 0);
        } else {
            set_half(rdram, p, kChanceField, 100);
            set_half(rdram, p, kMobilityField, 7);
            set_half(rdram, p, kWanderField, 0);
        }
        // The cap only lowers the chance: a medium 100 becomes 50 under a cap of 50, while the
        // strong setting's 0 stays.
        if (cap < half(rdram, p, kChanceField)) set_half(rdram, p, kChanceField, cap);
    }
    set_half(rdram, p, kDecisionArgument, 0);
    set_half(rdram, p, kDecisions, half(rdram, p, kDecisions) + 1);
    call_with_stack(rdram, ctx, func_800B296C, {p, addiu(p, kRecord), half(rdram, p, kDecisionArgument), 2}, {1});
    // The order matters: the pending value is used for one wait, then replaced by the regular
    // interval.
    set_half(rdram, p, kCountdown, half(rdram, p, kNextCountdown));
    set_half(rdram, p, kNextCountdown, half(rdram, p, kInterval));
}
