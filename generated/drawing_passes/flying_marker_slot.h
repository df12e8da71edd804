// The flying-marker slots (three 76-byte slots shared by both players) and their fields.
#pragma once

#include <cstdint>

namespace gameplay::passes::marker {

constexpr uint32_t kSlots = 0x8013D380;
constexpr int16_t kSlotSize = 76;
constexpr int16_t kKind = 1;            // 0 free, 1 or 2 flying
constexpr int16_t kOwner = 2;           // player number
constexpr int16_t kLanding = 3;         // column, row, height bytes
constexpr int16_t kDrawn = 8;           // 3 words
constexpr int16_t kDrawnVisible = 20;
constexpr int16_t kTrail = 22;          // 3 halfwords, then the alpha at +28
constexpr int16_t kTrailAlpha = 28;
constexpr int16_t kTrailVisible = 30;
constexpr int16_t kTrailNext = 31;
constexpr int16_t kPosition = 32;       // 3 words, 16.16
constexpr int16_t kVelocity = 44;       // 3 words, 16.16 per tick
constexpr int16_t kAcceleration = 56;   // 3 words, 16.16 per tick squared
constexpr int16_t kTicks = 68;          // s16: ticks left
constexpr int16_t kColour = 70;         // 3 bytes

}  // namespace gameplay::passes::marker
