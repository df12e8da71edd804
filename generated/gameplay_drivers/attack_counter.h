// The attack counter's globals and its unit records, shared by the counter, its drawing pass and
// the delivery of released units.
#pragma once

#include "generated/gameplay_drivers/play_record.h"

namespace gameplay::attack {

constexpr uint32_t kAttackValue = 0x8015FE04;   // s32: 0 to 360
constexpr uint32_t kAttackOwner = 0x8015FE0A;   // u8: player number
constexpr uint32_t kChargeTurn = 0x8015FDFE;    // u16: player index whose charge comes next
constexpr uint32_t kReleaseState = 0x8015FDF8;  // u16: 0 idle, 3 releasing
constexpr uint32_t kReleaseTimer = 0x8015FDF0;  // u16
constexpr uint32_t kUnits = 0x8015FA10;         // 16 x 18 bytes
constexpr uint32_t kUnitCursor = 0x8015FB44;    // s16
constexpr uint32_t kFlashRing = 0x8015F8A8;     // 16 x 12 bytes
constexpr uint32_t kFlashNext = 0x8015F96C;     // u8
constexpr int16_t kUnitCount = 16;
constexpr int16_t kUnitSize = 18;

// A unit record.
constexpr int16_t kUnitOwner = 0;      // u8
constexpr int16_t kUnitY = 2;          // s16
constexpr int16_t kUnitFlags = 4;      // u8: 0x01 active, 0x04 launched
constexpr int16_t kUnitType = 5;       // u8: 0 to 3
constexpr int16_t kLaunchTimer = 6;    // s16
constexpr int16_t kStarFrame = 8;      // s16
constexpr int16_t kStarOffset = 10;    // 2 x s16, 8.8
constexpr int16_t kStarVelocity = 14;  // 2 x s16

// Guest address of field `offset` of unit i.
inline int64_t unit(int16_t i, int16_t offset) {
    return g(kUnits + static_cast<uint32_t>(kUnitSize * i + offset));
}

}  // namespace gameplay::attack
