// The current player's flying blocks: 32 entries of 44 bytes in the PlayRecord and the ring index
// of the next start; the starters fill entries, the flying-block pass moves, lands and draws them.
#pragma once

#include <cstdint>

namespace gameplay::flying {

constexpr int16_t kList = 3302;  // 32 x 44 bytes
constexpr int16_t kNext = 4710;  // byte
constexpr int16_t kSize = 44;
constexpr int kCount = 32;

// A flying block: signed halfwords (8.8 field units for positions) but the state byte.
constexpr int16_t kValue = 0;
constexpr int16_t kPosition = 4;
constexpr int16_t kVelocity = 10;
constexpr int16_t kAnchor = 16;
constexpr int16_t kAngles = 22;
constexpr int16_t kSpins = 28;
constexpr int16_t kTicks = 34;
constexpr int16_t kState = 36;
constexpr int16_t kLanding = 38;

}  // namespace gameplay::flying
