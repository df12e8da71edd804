// Field wobble starters, the tilt reset of a round and the current player's quad-effect slots.
#include "generated/drawing_passes/pass_kit.h"

using namespace gameplay;

namespace {

constexpr int16_t kWobbleActive = 9334;
constexpr int16_t kWobbleAndQuadsWobbleSeen = 9336;
constexpr int16_t kFactorX = 9338;
constexpr int16_t kFactorY = 9340;
constexpr int16_t kFactorZ = 9342;
constexpr int16_t kPhaseX = 9344;
constexpr int16_t kPhaseY = 9346;
constexpr int16_t kPhaseZ = 9348;
constexpr int16_t kStrengthX = 9350;
constexpr int16_t kStrengthY = 9352;
constexpr int16_t kStrengthZ = 9354;
constexpr int16_t kSpeedX = 9362;
constexpr int16_t kSpeedY = 9364;
constexpr int16_t kSpeedZ = 9366;
constexpr int16_t kWobbleAndQuadsSpeedFactorX = 9368;
constexpr int16_t kWobbleAndQuadsSpeedFactorY = 9372;
constexpr int16_t kSpeedFactorZ = 9376;
constexpr int16_t kWobbleAndQuadsScrollX = 11080;
constexpr int16_t kWobbleAndQuadsScrollY = 11084;

constexpr int16_t kWobbleAndQuadsQuads = 2344;  // 32 x 28 bytes
constexpr int16_t kQuadSize = 28;
constexpr int16_t kSpareQuad = 3240;
constexpr int16_t kWobbleAndQuadsQuadFreeStack = 3268;
constexpr int16_t kWobbleAndQuadsQuadCount = 3300;  // byte
constexpr int16_t kQuadLive = 26;

constexpr int64_t kOne = 0x3F800000;

// Each store reads the current record again, as the game's setters do.
void set_h(uint8_t* rdram, int16_t offset, int64_t v) { sh(rdram, addiu(current_record(rdram), offset), v); }
void set_w(uint8_t* rdram, int16_t offset, int64_t v) { sw(rdram, addiu(current_record(rdram), offset), v); }

void start_z_wobble(uint8_t* rdram, int64_t strength, int64_t speed, int64_t speed_factor) {
    set_h(rdram, kWobbleAndQuadsWobbleSeen, 1);
    set_h(rdram, kWobbleActive, 1);
    set_h(rdram, kPhaseZ, 0);
    set_h(rdram, kFactorZ, 0);
    set_h(rdram, kStrengthZ, strength);
    set_h(rdram, kSpeedZ, speed);
    set_w(rdram, kSpeedFactorZ, speed_factor);
}

}  // namespace

// Starts the wobble about the z axis.
void func_800B839C(uint8_t* rdram, recomp_context*) { start_z_wobble(rdram, 10000, 3072, lw(rdram, g(0x800F10F0))); }

// Starts the wobble on all three axes.
void func_800B83FC(uint8_t* rdram, recomp_context*) {
    set_h(rdram, kWobbleAndQuadsWobbleSeen, 1);
    set_h(rdram, kWobbleActive, 1);
    set_h(rdram, kPhaseX, 0x4000);
    set_h(rdram, kPhaseY, 0);
    set_h(rdram, kPhaseZ, 0);
    set_h(rdram, kFactorX, 0);
    set_h(rdram, kFactorY, 0);
    set_h(rdram, kFactorZ, 0);
    set_h(rdram, kStrengthX, 2500);
    set_h(rdram, kStrengthY, 2500);
    set_h(rdram, kStrengthZ, 10000);
    set_h(rdram, kSpeedX, 1792);
    set_h(rdram, kSpeedY, 1792);
    set_h(rdram, kSpeedZ, 1792);
    set_w(rdram, kWobbleAndQuadsSpeedFactorX, kOne);
    set_w(rdram, kWobbleAndQuadsSpeedFactorY, kOne);
    set_w(rdram, kSpeedFactorZ, kOne);
}

// Sets the three speed factors of the wobble from the game's constants.
void func_800B84D0(uint8_t* rdram, recomp_context*) {
    set_w(rdram, kWobbleAndQuadsSpeedFactorX, lw(rdram, g(0x800F10F4)));
    set_w(rdram, kWobbleAndQuadsSpeedFactorY, lw(rdram, g(0x800F10F8)));
    set_w(rdram, kSpeedFactorZ, lw(rdram, g(0x800F10FC)));
}

// Starts the slow, strong z-axis wobble (a0 is the record; the stores go to the current one).
void func_800B850C(uint8_t* rdram, recomp_context*) { start_z_wobble(rdram, 15000, 768, kOne); }

// Levels the view at the start of a round: the tilt follows the current scroll from rest.
void func_800B7DC0(uint8_t* rdram, recomp_context*) {
    const int64_t x = lw(rdram, addiu(current_record(rdram), kWobbleAndQuadsScrollX));
    const int64_t y = lw(rdram, addiu(current_record(rdram), kWobbleAndQuadsScrollY));
    sw(rdram, g(guest_globals::kTiltSeen), x);
    sw(rdram, g(guest_globals::kTiltFollow), x);
    sw(rdram, g(guest_globals::kTiltSeen + 4), y);
    sw(rdram, g(guest_globals::kTiltFollow + 4), y);
    for (uint32_t k = 0; k < 9; ++k) {
        sw(rdram, g(guest_globals::kTiltMatrix + 4 * k), k % 4 == 0 ? kOne : 0);
    }
    sw(rdram, g(guest_globals::kTiltSettleCount), 0);
}

// Frees every quad-effect entry of the current player.
void func_800BA56C(uint8_t* rdram, recomp_context*) {
    const int64_t record = current_record(rdram);
    sb(rdram, addiu(record, kWobbleAndQuadsQuadCount), 0);
    for (int64_t i = 0; i < 32; ++i) {
        const int64_t e = addu(addiu(record, kWobbleAndQuadsQuads), mult(i, kQuadSize).lo);
        sb(rdram, addu(addiu(record, kWobbleAndQuadsQuadFreeStack), i), i);
        sb(rdram, e, i);
        sb(rdram, addiu(e, kQuadLive), 0);
    }
}

// Hands out a free quad-effect entry (not cleared). With all 32 in use it returns the spare
// entry, which every overflowing caller then shares, as the game does.
void func_800BA5D0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    const int64_t n = lbu(rdram, addiu(record, kWobbleAndQuadsQuadCount));
    if (n >= 32) {
        set_v0(ctx, addiu(record, kSpareQuad));
        return;
    }
    const int64_t k = lbu(rdram, addu(addiu(record, kWobbleAndQuadsQuadFreeStack), n));
    sb(rdram, addiu(record, kWobbleAndQuadsQuadCount), addiu(n, 1));
    set_v0(ctx, addu(addiu(record, kWobbleAndQuadsQuads), mult(k, kQuadSize).lo));
}
