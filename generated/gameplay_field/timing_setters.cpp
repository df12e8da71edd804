// Timing and control setters of a PlayRecord: gauge rate, stored rate, gauge level, the suspend
// byte and the control flags the input step obeys. The record comes in a0 and is not checked.
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

constexpr int16_t kSuspended = 1444;
constexpr int16_t kControlEnable = 9122;
constexpr int16_t kActionArmed = 9124;
constexpr int16_t kTimingSettersRestarted = 9128;
constexpr int16_t kTimingSettersAzLock = 9134;
constexpr int16_t kTimingSettersBLock = 9136;
constexpr int16_t kGaugeRate = 0x2404;
constexpr int16_t kStoredRate = 0x240C;
constexpr int16_t kSavedRate = 0x2410;
constexpr int16_t kTimingSettersGaugeLevel = 9236;
constexpr int16_t kActionFrames = 9382;
constexpr int16_t kActionHold = 9398;
constexpr int16_t kActionHoldFrames = 9400;
constexpr int16_t kRateLevel = 11024;
constexpr int16_t kTimingSettersBHeld = 11090;
constexpr int16_t kTimingSettersBHeldCompanion = 11092;
constexpr int16_t kTimingSettersBHeldBlock = 11100;
constexpr int16_t kRestartBlocked = 12896;

int64_t timing_setters_field(int64_t record, int16_t offset) { return addiu(record, offset); }

int64_t rate_of_level(uint8_t* rdram, recomp_context* ctx, int64_t record) {
    return call(rdram, ctx, func_800ADCAC, lh(rdram, timing_setters_field(record, kRateLevel)));
}

}  // namespace

// Suspends the gauge once: rate 0, level 6200.
void func_800ADBC0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    if (lbu(rdram, timing_setters_field(record, kSuspended)) != 0) {
        return;
    }
    sb(rdram, timing_setters_field(record, kSuspended), 1);
    sw(rdram, timing_setters_field(record, kGaugeRate), 0);
    sh(rdram, timing_setters_field(record, kTimingSettersGaugeLevel), 6200);
}

// Ends a suspension: the rate of the record's level, level 17050.
void func_800ADBE4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    if (lbu(rdram, timing_setters_field(record, kSuspended)) == 0) {
        return;
    }
    sw(rdram, timing_setters_field(record, kGaugeRate), rate_of_level(rdram, ctx, record));
    sh(rdram, timing_setters_field(record, kTimingSettersGaugeLevel), 17050);
    sb(rdram, timing_setters_field(record, kSuspended), 0);
}

// Stops the gauge and locks A/Z and B.
void func_800ADC2C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    sw(rdram, timing_setters_field(record, kGaugeRate), 0);
    sh(rdram, timing_setters_field(record, kActionArmed), 0);
    sh(rdram, timing_setters_field(record, kTimingSettersAzLock), 1);
    sh(rdram, timing_setters_field(record, kTimingSettersBLock), 1);
}

// Stops the player: gauge, controls and the B-held flags.
void func_800ADC44(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    sw(rdram, timing_setters_field(record, kGaugeRate), 0);
    sh(rdram, timing_setters_field(record, kControlEnable), 0);
    sh(rdram, timing_setters_field(record, kTimingSettersRestarted), 0);
    sh(rdram, timing_setters_field(record, kTimingSettersAzLock), 1);
    sh(rdram, timing_setters_field(record, kTimingSettersBLock), 1);
    sh(rdram, timing_setters_field(record, kTimingSettersBHeldBlock), 1);
    sh(rdram, timing_setters_field(record, kTimingSettersBHeld), 0);
    sh(rdram, timing_setters_field(record, kTimingSettersBHeldCompanion), 0);
    sh(rdram, timing_setters_field(record, kActionArmed), 0);
}

// Stops the player and parks the stored rate in its saved copy.
void func_800ADC70(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    const int64_t stored = lw(rdram, timing_setters_field(record, kStoredRate));
    sw(rdram, timing_setters_field(record, kGaugeRate), 0);
    sw(rdram, timing_setters_field(record, kStoredRate), 0);
    sh(rdram, timing_setters_field(record, kControlEnable), 0);
    sh(rdram, timing_setters_field(record, kActionArmed), 0);
    sh(rdram, timing_setters_field(record, kTimingSettersRestarted), 0);
    sh(rdram, timing_setters_field(record, kTimingSettersAzLock), 1);
    sw(rdram, timing_setters_field(record, kSavedRate), stored);
}

// Parks the stored rate in its saved copy and stops the gauge.
void func_800ADC98(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    const int64_t stored = lw(rdram, timing_setters_field(record, kStoredRate));
    sw(rdram, timing_setters_field(record, kGaugeRate), 0);
    sw(rdram, timing_setters_field(record, kStoredRate), 0);
    sw(rdram, timing_setters_field(record, kSavedRate), stored);
}

// Restarts the player unless restarts are blocked: rate of the level, controls on, stored rate back.
void func_800ADCF0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    if (lh(rdram, timing_setters_field(record, kRestartBlocked)) != 0) {
        return;
    }
    const int64_t rate = rate_of_level(rdram, ctx, record);
    const int64_t saved = lw(rdram, timing_setters_field(record, kSavedRate));
    sw(rdram, timing_setters_field(record, kGaugeRate), rate);
    sh(rdram, timing_setters_field(record, kTimingSettersAzLock), 0);
    sh(rdram, timing_setters_field(record, kTimingSettersBLock), 0);
    sh(rdram, timing_setters_field(record, kControlEnable), 1);
    sh(rdram, timing_setters_field(record, kActionArmed), 1);
    sh(rdram, timing_setters_field(record, kTimingSettersRestarted), 1);
    sh(rdram, timing_setters_field(record, kTimingSettersBHeldBlock), 0);
    sw(rdram, timing_setters_field(record, kStoredRate), saved);
}

// Starts a 30-frame action hold.
void func_800ADD50(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    sh(rdram, timing_setters_field(record, kActionFrames), 0);
    sh(rdram, timing_setters_field(record, kActionArmed), 0);
    sh(rdram, timing_setters_field(record, kActionHold), 1);
    sh(rdram, timing_setters_field(record, kActionHoldFrames), 30);
}
