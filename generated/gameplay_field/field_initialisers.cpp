// What the round start prepares for the field drawing and the piece slots: the sixteen block
// palettes, the slot path with its velocities, acceleration and lights, the fixed slots of game
// mode 4 and the falling ramp of fade targets. No arguments; they work on the current record.
#include "generated/gameplay_field/slot_kit.h"

using namespace gameplay;
using namespace gameplay::slots;

namespace {

constexpr uint32_t kPaletteFifteenRamp = 0x800E93B0;
constexpr int16_t kPaletteState = 9130;
constexpr int16_t kModeFourSlot = 420;
constexpr int16_t kRampLength = 12827;
constexpr int16_t kInitialVelocity = 0x2388;
constexpr int16_t kPathStart = 0x2394;
constexpr int16_t kSlotNinePiece = 0x2386;

// P0, P1 and P2 of the slot path, x, y and z each.
constexpr uint32_t kSlotPath[9] = {0x80160CA0, 0x80160CA2, 0x80160CA4, 0x80160CA6, 0x80160CA8,
                                   0x80160CAA, 0x80160CAC, 0x801614B0, 0x80161538};
constexpr uint32_t kPathModeFour = 0x800E6D0C;
constexpr uint32_t kPathOnePlayer = 0x800E6D20;
constexpr uint32_t kPathTwoPlayers = 0x800E6D34;
constexpr uint32_t kModeFourSlots = 0x800E6D48;  // eight x, y, z float triples

// Copies a path of nine halfwords; `mirrored` takes each x as 10 - x.
void copy_path(uint8_t* rdram, uint32_t from, bool mirrored) {
    for (uint32_t i = 0; i < 9; ++i) {
        const int64_t v = lh(rdram, g(from + 2 * i));
        sh(rdram, g(kSlotPath[i]), mirrored && i % 3 == 0 ? 10 - v : v);
    }
}

int64_t field_initialisers_path(const uint8_t* rdram, int point, int axis) { return lh(rdram, g(kSlotPath[3 * point + axis])); }

}  // namespace

// Builds all sixteen block palettes from their ramps; palette 15 takes its own ramp outside game
// modes 3 and 4.
void func_800A29D4(uint8_t* rdram, recomp_context*) {
    for (int64_t p = 0; p < 16; ++p) build_palette(rdram, p, ramp_head(p), ramp_tail(p));
    sh(rdram, addiu(current_record(rdram), kPaletteState), 0);
    const int64_t mode = lh(rdram, g(guest_globals::kGameMode));
    if (mode != 4 && mode != 3) build_palette(rdram, 15, g(kPaletteFifteenRamp), g(kPaletteFifteenRamp));
}

// Sets up the current player's slot path, the velocities and acceleration along it, the slot
// lights and the cube size.
void func_800A6340(uint8_t* rdram, recomp_context* ctx) {
    call(rdram, ctx, func_80029760, g(0x800F0704), lh(rdram, addiu(current_record(rdram), kPlayerNumber)),
         lh(rdram, g(guest_globals::kPlayerCount)));
    sh(rdram, g(guest_globals::kSlotCellSize), 27);
    const int64_t mode = lh(rdram, g(guest_globals::kGameMode));
    copy_path(rdram, mode == 4 ? kPathModeFour : kPathOnePlayer, false);
    sh(rdram, g(guest_globals::kSlotFadeSteps), mode == 4 ? 30 : 15);
    if (lh(rdram, g(guest_globals::kPlayerCount)) == 2 || mode == 3) {
        sh(rdram, g(guest_globals::kSlotCellSize), 17);
        const int64_t player = lh(rdram, addiu(current_record(rdram), kPlayerNumber));
        if (player == 1 || player == 2) {
            copy_path(rdram, kPathTwoPlayers, player == 2);
            sh(rdram, g(guest_globals::kSlotFadeSteps), 15);
        }
    }
    const int64_t rec = current_record(rdram);
    for (int axis = 0; axis < 3; ++axis) sh(rdram, addiu(rec, static_cast<int16_t>(kPathStart + 2 * axis)), field_initialisers_path(rdram, 0, axis));

    const int64_t steps = lh(rdram, g(guest_globals::kSlotFadeSteps));
    const int64_t half = div32(steps, 2).lo;
    float velocity[3];
    int64_t first_leg[3];
    for (int axis = 0; axis < 3; ++axis) {
        first_leg[axis] = field_initialisers_path(rdram, 1, axis) - field_initialisers_path(rdram, 0, axis);
        const int64_t second_leg = field_initialisers_path(rdram, 2, axis) - field_initialisers_path(rdram, 1, axis);
        velocity[axis] = (3.0f * static_cast<float>(first_leg[axis]) - static_cast<float>(second_leg)) /
                         static_cast<float>(steps);
        swf(rdram, addiu(rec, static_cast<int16_t>(kInitialVelocity + 4 * axis)), velocity[axis]);
    }
    for (int64_t n = 0; n < 10; ++n) {
        for (int16_t k = 0; k < 12; k += 4) {
            sw(rdram, addiu(slot_velocity(rec, n), k), lw(rdram, addiu(rec, static_cast<int16_t>(kInitialVelocity + k))));
        }
    }
    sh(rdram, addiu(rec, kSlotNinePiece), -1);
    const float h = static_cast<float>(half);
    for (int axis = 0; axis < 3; ++axis) {
        const float a = ((static_cast<float>(first_leg[axis]) - velocity[axis] * h) * 2.0f) / static_cast<float>(mult(half, half).lo);
        swf(rdram, addiu(rec, static_cast<int16_t>(kSlotAcceleration + 4 * axis)), a);
    }
    for (const int16_t o : {0, 1, 2, 4, 5, 6}) sb(rdram, addiu(rec, static_cast<int16_t>(kSlotLights + o)), 15);
    for (const int16_t o : {8, 9, 10, 12, 13, 14}) sb(rdram, addiu(rec, static_cast<int16_t>(kSlotLights + o)), 255);
    sb(rdram, addiu(rec, kSlotLights + 16), 0);
    sb(rdram, addiu(rec, kSlotLights + 17), 0);
    sb(rdram, addiu(rec, kSlotLights + 18), -120);
}

// In game mode 4: places the eight slots of the current player at their fixed positions, opaque.
void func_800A6878(uint8_t* rdram, recomp_context*) {
    if (lh(rdram, g(guest_globals::kGameMode)) != 4) return;
    const int64_t rec = current_record(rdram);
    sb(rdram, addiu(rec, kModeFourSlot), 0);
    for (int64_t n = 0; n < 8; ++n) {
        for (int16_t k = 0; k < 12; k += 4) {
            sw(rdram, addiu(slot_position(rec, n), k), lw(rdram, addu(g(kModeFourSlots), 12 * n + k)));
        }
        swf(rdram, slot_alpha(rec, n), 255.0f);
    }
}

// Writes the falling ramp of fade targets: as many entries as the current record's count byte.
void func_800A6928(uint8_t* rdram, recomp_context*) {
    const int64_t c = lbu(rdram, addiu(current_record(rdram), kRampLength));
    for (int64_t i = 0; i < c; ++i) {
        sh(rdram, addu(g(guest_globals::kSlotFadeRamp), 2 * i), div32(mult(c - i, 255).lo, c).lo);
    }
}
