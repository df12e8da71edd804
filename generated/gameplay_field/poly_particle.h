// The polygon particle record and its pool: 257 records of 208 bytes shared by both players, the
// last of them the overflow record that a full pool hands out and that is never drawn.
#pragma once

#include "generated/gameplay_library/gameplay_kit.h"

namespace gameplay::particles {

inline constexpr uint32_t kRecords = guest_globals::kPolyParticles;
inline constexpr int kRecordSize = 208;
inline constexpr int kPooled = 256;             // index 256 is the overflow record
inline constexpr uint32_t kInUse = 0x800E6DBC;  // s16: records handed out
inline constexpr uint32_t kFreeStack = 0x8015F5C0;  // 256 halfwords of record indices
inline constexpr uint32_t kFieldPalettes = 0x800E3AD8;  // sixteen 16-colour palettes of 32 bytes
inline constexpr uint32_t kBlockTexture = 0x800E2AD0;   // the shared 256 x 16 4-bit block texture

// Record fields.
inline constexpr int16_t kLife = 0x00;      // s32 ticks left; 0 = not drawn
inline constexpr int16_t kOwner = 0x04;     // byte: player number, 0 = none
inline constexpr int16_t kTaken = 0x05;     // byte: set by reset, take and release
inline constexpr int16_t kCorners = 0x06;   // byte: 4 = quad, 3 = triangle
inline constexpr int16_t kFlags = 0x08;     // halfword
inline constexpr int16_t kLocal = 10;       // 4 x (x, y, z) halfwords, storage order P0..P3
inline constexpr int16_t kPlaced = 34;      // 4 x (x, y, z) halfwords written by the pass
inline constexpr int16_t kPosition = 0x3C;  // 3 x s32, 16.16
inline constexpr int16_t kVelocity = 0x48;  // 3 x s32, 16.16 per tick
inline constexpr int16_t kAngles = 0x54;    // 3 x s32, binary angle in the high halfword
inline constexpr int16_t kSpin = 0x60;      // 3 x s32 per tick
inline constexpr int16_t kColours = 108;    // 4 x RGBA bytes, storage order
inline constexpr int16_t kGeometry = 0x80;  // command words, key halfword at +8
inline constexpr int16_t kCombine = 0x90;
inline constexpr int16_t kRenderMode = 0xA0;
inline constexpr int16_t kKeyOffset = 8;
inline constexpr int16_t kFade = 0xAC;      // s32 alpha, 8.8
inline constexpr int16_t kFadeStep = 0xB0;  // s32 per tick
inline constexpr int16_t kTexCoords = 180;  // 4 x (s, t) halfwords in texels, storage order
inline constexpr int16_t kTexture = 0xC4;
inline constexpr int16_t kPalette = 0xC8;   // 0 = 16-bit colour texture

// Flags.
inline constexpr int64_t kSpinFlag = 0x01;
inline constexpr int64_t kMoveFlag = 0x02;
inline constexpr int64_t kTiltFlag = 0x04;
inline constexpr int64_t kFadeFlag = 0x08;
inline constexpr int64_t kAnchoredFlag = 0x10;

// Truncation toward zero as the guest's float-to-integer conversions set it up, for the lifetime
// of the object; the previous rounding mode comes back afterwards. The conversions themselves go
// through trunc_w_s, whose NaN and out-of-range results are the kit's fixed value.
class TruncatingMode {
public:
    TruncatingMode() : saved_(cfc1_fcr31()) { ctc1_fcr31(1); }
    ~TruncatingMode() { ctc1_fcr31(saved_); }
    TruncatingMode(const TruncatingMode&) = delete;
    TruncatingMode& operator=(const TruncatingMode&) = delete;

private:
    int64_t saved_;
};

// Record of index i (taken as a signed halfword, as every index argument is).
inline int64_t record(int64_t i) { return addu(g(kRecords), mult(h16(i), kRecordSize).lo); }

}  // namespace gameplay::particles
