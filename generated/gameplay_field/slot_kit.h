// Steps shared by the field drawing, the piece slot view and their initialisers: guest floats,
// the truncating conversions to halfwords, the slot fields of a play record and the colour ramps
// from which the block palettes are built.
#pragma once

#include <bit>
#include <cmath>

#include "generated/gameplay_library/gameplay_kit.h"

namespace gameplay::slots {

// ---- guest floats -----------------------------------------------------------------------

inline float lwf(const uint8_t* rdram, int64_t at) { return std::bit_cast<float>(lo32(lw(rdram, at))); }
inline void swf(uint8_t* rdram, int64_t at, float v) { sw(rdram, at, std::bit_cast<uint32_t>(v)); }
inline double ldf(const uint8_t* rdram, int64_t at) { return std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, at))); }
// A float as the register value that carries its bits in an integer argument.
inline int64_t bits(float v) { return sx32(std::bit_cast<uint32_t>(v)); }

// A float truncated toward zero, its low 16 bits kept as a signed halfword.
inline int64_t to_halfword(float v) { return h16(trunc_w_s(v)); }

// The game's float-to-unsigned conversion, low 16 bits kept: values that truncate below zero
// come out as 0xFFFF; values from 2^31 on are converted after taking 2^31 off.
inline int64_t to_unsigned_halfword(double v) {
    if (std::isfinite(v) && v >= 2147483648.0) return trunc_w_d(v - 2147483648.0) & 0xFFFF;
    const int32_t t = trunc_w_d(v);
    return t < 0 ? 0xFFFF : t & 0xFFFF;
}
inline int64_t to_unsigned_halfword(float v) {
    if (std::isfinite(v) && v >= 2147483648.0f) return trunc_w_s(v - 2147483648.0f) & 0xFFFF;
    const int32_t t = trunc_w_s(v);
    return t < 0 ? 0xFFFF : t & 0xFFFF;
}

// ---- the slots of a play record (slot n = 0..9) ---------------------------------------------

constexpr int16_t kSlotPosition = 0x21D8;      // + 16 n: x, y, z and alpha floats
constexpr int16_t kSlotAngles = 0x2278;        // + 12 n: three floats
constexpr int16_t kSlotVelocity = 0x22F0;      // + 12 n: three floats
constexpr int16_t kSlotAcceleration = 0x2368;  // three floats, shared by every slot
constexpr int16_t kSlotPiece = 0x2374;         // + 2 n: object_table index, -1 empty
constexpr int16_t kSlotLights = 0x21C0;        // ambient (8 bytes), then one directional light
constexpr int16_t kPlayerNumber = 9138;

inline int64_t slot_position(int64_t rec, int64_t n) { return addu(rec, kSlotPosition + 16 * n); }
inline int64_t slot_alpha(int64_t rec, int64_t n) { return addu(slot_position(rec, n), 12); }
inline int64_t slot_angles(int64_t rec, int64_t n) { return addu(rec, kSlotAngles + 12 * n); }
inline int64_t slot_velocity(int64_t rec, int64_t n) { return addu(rec, kSlotVelocity + 12 * n); }
inline int64_t slot_piece(int64_t rec, int64_t n) { return addu(rec, kSlotPiece + 2 * n); }

// ---- block palette ramps --------------------------------------------------------------------

// An RGBA 5-5-5-1 colour of unmasked components: a plain sum, its low 16 bits stored.
constexpr int64_t colour_5551(int64_t r, int64_t gr, int64_t b) { return r * 2048 + gr * 64 + b * 2 + 1; }

// Writes `count` palette entries at `at` from the ramp record (start, end pairs of red, green and
// blue bytes): entry i = start + (i x (end - start)) / divisor per component. `pulse` in 0..7
// first scales each start value by pulse / 8; -1 leaves the start values as they are.
inline void write_ramp(uint8_t* rdram, int64_t at, int64_t record, int count, int64_t divisor, int64_t pulse = -1) {
    int64_t start[3], delta[3];
    for (int ch = 0; ch < 3; ++ch) {
        const int64_t s = lbu(rdram, addiu(record, static_cast<int16_t>(2 * ch)));
        start[ch] = pulse < 0 ? s : div32(mult(s, pulse).lo, 8).lo;
        delta[ch] = h16(lbu(rdram, addiu(record, static_cast<int16_t>(2 * ch + 1))) - s);
    }
    for (int i = 0; i < count; ++i) {
        int64_t c[3];
        for (int ch = 0; ch < 3; ++ch) c[ch] = addu(start[ch], div32(mult(i, delta[ch]).lo, divisor).lo);
        sh(rdram, addiu(at, static_cast<int16_t>(2 * i)), colour_5551(c[0], c[1], c[2]));
    }
}

constexpr uint32_t kRampHeads = 0x800E92F0;  // record p: palette p's entries 0-3
constexpr uint32_t kRampTails = 0x800E9350;  // record p: palette p's entries 4-15
constexpr int kRampSize = 6;

// Builds palette p of the field palettes from its head and tail ramp records.
inline void build_palette(uint8_t* rdram, int64_t p, int64_t head, int64_t tail, int64_t pulse = -1) {
    const int64_t at = addu(g(guest_globals::kFieldPalettes), 32 * p);
    write_ramp(rdram, at, head, 4, 4, pulse);
    write_ramp(rdram, addiu(at, 8), tail, 12, 12, pulse);
}
inline int64_t ramp_head(int64_t p) { return addu(g(kRampHeads), kRampSize * p); }
inline int64_t ramp_tail(int64_t p) { return addu(g(kRampTails), kRampSize * p); }

}  // namespace gameplay::slots
