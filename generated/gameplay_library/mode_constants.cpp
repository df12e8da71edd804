// Per-mode constants read from `game_mode`: stages per level, levels, the first level of the
// second course and a level threshold. No arguments; v0 = the constant.
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

int64_t game_mode_signed(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kGameMode)); }
int64_t game_mode_unsigned(const uint8_t* rdram) { return lhu(rdram, g(guest_globals::kGameMode)); }

}  // namespace

// Stages in one level: 10 in modes 1 and 9, 100 in mode 4, 30 in mode 5, 7 in mode 6, else 1.
void func_80089C9C(uint8_t* rdram, recomp_context* ctx) {
    static constexpr int16_t kStagesPerLevel[9] = {10, 1, 1, 100, 30, 7, 1, 1, 10};
    const int64_t index = game_mode_signed(rdram) - 1;
    // The index is checked against the table before the jump.
    set_v0(ctx, index >= 0 && index < 9 ? kStagesPerLevel[index] : 1);
}

// Levels: 10 in mode 1, otherwise the level threshold.
void func_80089D60(uint8_t* rdram, recomp_context* ctx) {
    if (game_mode_signed(rdram) == 1) {
        set_v0(ctx, 10);
        return;
    }
    func_80089C40(rdram, ctx);
}

// First level of the second course: 5 in mode 1, 3 in modes 5, 6 and 9, else 1.
void func_80089D04(uint8_t* rdram, recomp_context* ctx) {
    const int64_t mode = game_mode_unsigned(rdram);
    set_v0(ctx, mode == 1 ? 5 : (mode == 5 || mode == 6 || mode == 9) ? 3 : 1);
}

// Level threshold: 8 in mode 1, 5 in modes 5, 6 and 9, else 1.
void func_80089C40(uint8_t* rdram, recomp_context* ctx) {
    const int64_t mode = game_mode_unsigned(rdram);
    set_v0(ctx, mode == 1 ? 8 : (mode == 5 || mode == 6 || mode == 9) ? 5 : 1);
}
