// The computer player's record (46 halfwords at PlayRecord +446) and the few steps its driver,
// probes, searches and planners share: halfword fields, a guest stack frame for locals whose
// address a callee receives, and the piece record of a kind.
#pragma once

#include "generated/gameplay_library/gameplay_kit.h"

namespace computer {

using gameplay::g;

// PlayRecord offsets of the computer player's countdowns and its record.
inline constexpr int16_t kDecisionArgument = 434;
inline constexpr int16_t kCountdown = 438;
inline constexpr int16_t kNextCountdown = 440;
inline constexpr int16_t kInterval = 442;
inline constexpr int16_t kDecisions = 444;
inline constexpr int16_t kRecord = 446;

// Fields of the record, from its start.
inline constexpr int16_t kStrategy = 2;
inline constexpr int16_t kResumeStrategy = 4;
inline constexpr int16_t kState = 6;
inline constexpr int16_t kStateSeen = 8;
inline constexpr int16_t kAction = 10;
inline constexpr int16_t kCursorX = 12;
inline constexpr int16_t kCursorY = 14;
inline constexpr int16_t kCursorLayer = 16;
inline constexpr int16_t kAimX = 18;
inline constexpr int16_t kAimY = 20;
inline constexpr int16_t kAimLayer = 22;
inline constexpr int16_t kEndX = 24;
inline constexpr int16_t kEndY = 26;
inline constexpr int16_t kEndLayer = 28;
inline constexpr int16_t kKind = 30;
inline constexpr int16_t kPressed = 32;
inline constexpr int16_t kHeld = 34;
inline constexpr int16_t kLast = 36;
inline constexpr int16_t kTapLimit = 38;
inline constexpr int16_t kDropMark = 40;
inline constexpr int16_t kEmptyX = 42;
inline constexpr int16_t kEmptyY = 44;
inline constexpr int16_t kEmptySeen = 46;
inline constexpr int16_t kActed = 48;
inline constexpr int16_t kSubGoals = 50;
inline constexpr int16_t kSubGoalStack = 52;
inline constexpr int16_t kChance = 80;
inline constexpr int16_t kExtraDelay = 82;
inline constexpr int16_t kMobilityLimit = 84;
inline constexpr int16_t kWanderPermission = 86;
inline constexpr int16_t kNearEmpty = 88;
inline constexpr int16_t kRepeats = 90;

// Action bits of a leg.
inline constexpr int64_t kActionDrop = 1;
inline constexpr int64_t kActionPath = 2;
inline constexpr int64_t kActionB = 4;
inline constexpr int64_t kActionCDown = 8;

// Buttons the computer gives.
inline constexpr int64_t kButtonA = 0x8000;
inline constexpr int64_t kButtonB = 0x4000;
inline constexpr int64_t kButtonZ = 0x2000;
inline constexpr int64_t kButtonCDown = 0x0004;

// The kind halfwords (+2) of the two piece records the searches compare kinds with.
inline constexpr uint32_t kMatchKind = 0x80131F7A;
inline constexpr uint32_t kSecondKind = 0x801317C2;

inline int64_t half(const uint8_t* rdram, int64_t base, int16_t offset) { return lh(rdram, addiu(base, offset)); }
inline void set_half(uint8_t* rdram, int64_t base, int16_t offset, int64_t v) { sh(rdram, addiu(base, offset), v); }
inline void or_half(uint8_t* rdram, int64_t base, int16_t offset, int64_t bits) {
    set_half(rdram, base, offset, half(rdram, base, offset) | bits);
}

// Field k (0 to 6) of sub-goal entry e (0 or 1).
constexpr int16_t sub_goal_field(int k, int e) { return static_cast<int16_t>(kSubGoalStack + 4 * k + 2 * e); }

// The piece record of kind k in the kind table.
inline int64_t piece_of_kind(const uint8_t* rdram, int64_t k) { return gameplay::kind_record(rdram, k); }

// A frame opened on the guest stack for locals that callees reach by address. The lowest 24
// bytes stay free for the argument words callees may store.
class GuestFrame {
public:
    GuestFrame(recomp_context* ctx, int16_t size) : ctx_(ctx), size_(size) {
        ctx->gpr[reg::sp] = addiu(ctx->gpr[reg::sp], static_cast<int16_t>(-size));
        base_ = ctx->gpr[reg::sp];
    }
    ~GuestFrame() { ctx_->gpr[reg::sp] = addiu(base_, size_); }
    GuestFrame(const GuestFrame&) = delete;
    GuestFrame& operator=(const GuestFrame&) = delete;
    int64_t at(int16_t offset) const { return addiu(base_, offset); }

private:
    recomp_context* ctx_;
    int16_t size_;
    int64_t base_ = 0;
};

}  // namespace computer
