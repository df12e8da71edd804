// The current player: selecting player 1 or 2 switches the current PlayRecord and the seven grid
// pointers at once, keeping the previous set in one level of save words. a0 is a signed halfword.
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

constexpr uint32_t kPlayerLostText = 0x800F0830;

// One switched pointer word: its address, its values for players 1 and 2 and its saved copy.
struct SwitchedPointer {
    uint32_t word;
    uint32_t player1;
    uint32_t player2;
    uint32_t saved;
};

// In the order the select routine saves them.
constexpr SwitchedPointer kSwitched[8] = {
    {guest_globals::kCurrentPlayRecord, guest_globals::kPlayRecord1, guest_globals::kPlayRecord2, 0x8013DD04},
    {guest_globals::kVertexGridPointer, 0x801270F0, 0x8015D988, 0x800E44E8},
    {guest_globals::kCellGridPointer, 0x80116BF0, 0x8014D268, 0x8015D76C},
    {guest_globals::kFlagGridPointer, 0x8011B4F0, 0x8015AD68, 0x8015D774},
    {guest_globals::kRowMasksPointer, 0x801166F0, 0x8014CD58, 0x8014D258},
    {guest_globals::kAuxGridPointer, 0x80116770, 0x8014CDD8, 0x8014D25C},
    {guest_globals::kGraphicsGridPointer, 0x8011D9F0, 0x80151B68, 0x8015D978},
    {guest_globals::kHeightGridPointer, 0x80126BF0, 0x8015D268, 0x800E44E0},
};

}  // namespace

// Makes player 1 or 2 current (-1 counts as 1); any other value only overwrites the save set.
void func_800AF09C(uint8_t* rdram, recomp_context* ctx) {
    int64_t player = arg16(ctx, 0);
    for (const SwitchedPointer& p : kSwitched) {
        sw(rdram, g(p.saved), lw(rdram, g(p.word)));
    }
    if (player == -1) {
        call(rdram, ctx, func_80029760, g(kPlayerLostText));
        player = 1;
    }
    if (player != 1 && player != 2) {
        return;
    }
    for (const SwitchedPointer& p : kSwitched) {
        sw(rdram, g(p.word), g(player == 1 ? p.player1 : p.player2));
    }
}

// Puts back the set of pointer words that the last select saved.
void func_800AF294(uint8_t* rdram, recomp_context*) {
    for (const SwitchedPointer& p : kSwitched) {
        sw(rdram, g(p.word), lw(rdram, g(p.saved)));
    }
}
