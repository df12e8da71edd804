// Square finish and player finish steps: reporting a completed square and moving the cursor to
// it, the once-per-stage theme-3 finish, the steps run when the completion countdown ends, and
// the row-mask dumps and kind-range test reached through guest function pointers.
#include "generated/gameplay_field/computer_player.h"

using namespace gameplay;

namespace {

constexpr uint32_t kGlowOffText = 0x800F0770;
constexpr uint32_t kReportText = 0x800F079C;
constexpr uint32_t kFinishText = 0x800F0750;
constexpr uint32_t kSetBitText = 0x800F0734;
constexpr uint32_t kClearBitText = 0x800F0730;
constexpr uint32_t kRowEndText = 0x800F0738;
constexpr uint32_t kSquareFinishCursorEffects = 0x800E2828;

constexpr int16_t kSquareFinishSquareSide = 9188;
constexpr int16_t kFinishGuard = 12854;
constexpr int16_t kSquareFinishFinishFlag = 12896;
constexpr int16_t kSquareFinishGlowOff = 4724;
constexpr int16_t kSquareReported = 5772;
constexpr int16_t kSquareFinishAzLock = 9134;
constexpr int16_t kSquareFinishBLock = 9136;
constexpr int16_t kSquareFinishCursorX = 0x2B28;
constexpr int16_t kSquareFinishCursorY = 0x2B2C;
constexpr int16_t kFinishSound = 12900;
constexpr int16_t kFinishSteps = 11634;
constexpr int16_t kFinishStepCounter = 11636;
constexpr int16_t kFinishFlagA = 9174;
constexpr int16_t kFinishFlagB = 9178;
constexpr int16_t kNotified = 9144;
constexpr int16_t kNotifiedFlag = 9176;
constexpr int16_t kSquareFinishPlayerNumber = 9138;

constexpr int16_t kSquareFinishFrameSize = 48;
constexpr int16_t kSquareFinishLocated = 24;

void square_finish_debug_print(uint8_t* rdram, recomp_context* ctx, uint32_t text) { call(rdram, ctx, func_80029760, g(text)); }
int64_t square_finish_rec_half(const uint8_t* rdram, int16_t offset) { return lh(rdram, addiu(current_record(rdram), offset)); }
void square_finish_set_rec_half(uint8_t* rdram, int16_t offset, int64_t v) { sh(rdram, addiu(current_record(rdram), offset), v); }
int64_t player_count(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kPlayerCount)); }

// The cursor word moved by the shortest way so that it ends `h` past `target`, less 8.
void move_cursor(uint8_t* rdram, int64_t word, int64_t target, int64_t h) {
    int64_t d = (lw(rdram, word) - target - h + 8) & 31;
    if (d > 15) d -= 32;
    sw(rdram, word, subu(lw(rdram, word), d));
}

}  // namespace

// Reports the square at (a0, a1) with side a2 and moves the cursor so that it lies in view.
void func_800AC78C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0), y = arg16(ctx, 1), side = arg16(ctx, 2);
    if (lh(rdram, g(guest_globals::kGameMode)) == 3) return;
    const int64_t rec = current_record(rdram);
    if (lbu(rdram, addiu(rec, kSquareFinishGlowOff)) != 0) {
        square_finish_debug_print(rdram, ctx, kGlowOffText);
        square_finish_set_rec_half(rdram, kFinishGuard, 0);
        return;
    }
    square_finish_debug_print(rdram, ctx, kReportText);
    sb(rdram, addiu(rec, kSquareReported), 1);
    square_finish_set_rec_half(rdram, kSquareFinishBLock, 1);
    square_finish_set_rec_half(rdram, kSquareFinishAzLock, 1);
    const int64_t h = div32(side, 2).lo;
    move_cursor(rdram, addiu(rec, kSquareFinishCursorX), x, h);
    move_cursor(rdram, addiu(rec, kSquareFinishCursorY), y, h);
}

// Theme 3, once per stage: stops the player, reports the completed square and hands every piece
// standing on it back to placement.
void func_800AC8E8(uint8_t* rdram, recomp_context* ctx) {
    if (square_finish_rec_half(rdram, kFinishGuard) != 0) return;
    square_finish_set_rec_half(rdram, kFinishGuard, 1);
    square_finish_set_rec_half(rdram, kSquareFinishFinishFlag, 1);
    call(rdram, ctx, func_800ADC44, current_record(rdram));
    int64_t sx = 0, sy = 0;
    if (lh(rdram, g(guest_globals::kStageTheme)) == 3) {
        bool found = false;
        for (int64_t x = 0; x < 32 && !found; x += 2) {
            for (int64_t y = 0; y < 32 && !found; y += 2) {
                const int64_t n = square_finish_rec_half(rdram, kSquareFinishSquareSide);
                if (h16(call(rdram, ctx, func_800AA3A4, x, y, n, n)) == square_finish_rec_half(rdram, kSquareFinishSquareSide)) {
                    sx = x;
                    sy = y;
                    found = true;
                }
            }
        }
    }
    call(rdram, ctx, func_800AC78C, sx, sy, square_finish_rec_half(rdram, kSquareFinishSquareSide));

    const computer::GuestFrame frame(ctx, kSquareFinishFrameSize);
    const int64_t located = frame.at(kSquareFinishLocated);
    for (int64_t i = 0; i < square_finish_rec_half(rdram, kSquareFinishSquareSide); ++i) {
        for (int64_t j = 0; j < square_finish_rec_half(rdram, kSquareFinishSquareSide); ++j) {
            for (int64_t layer = 7; layer >= 1; --layer) {
                if (call(rdram, ctx, func_8008A7A0, h16(sx + i), h16(sy + j), layer) == 0) continue;
                call(rdram, ctx, func_80093214, located, h16(sx + i), h16(sy + j), layer);
                const int64_t piece = kind_record(rdram, lh(rdram, located + 4));
                const int64_t px = lh(rdram, located + 10), py = lh(rdram, located + 12), pl = lh(rdram, located + 14);
                call(rdram, ctx, func_80092454, piece, px, py, pl);
                call_with_stack(rdram, ctx, func_800C2848, {piece, px, py, pl}, {31, 0});
            }
        }
    }
}

// The player's finish when its completion countdown has run out (a0 = the current PlayRecord).
void func_800AC62C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t r = ctx->gpr[reg::a0];
    square_finish_debug_print(rdram, ctx, kFinishText);
    call(rdram, ctx, func_800C7C90);
    if (square_finish_rec_half(rdram, kFinishSound) == 0) {
        call(rdram, ctx, func_8007D45C, g(guest_globals::kEffectPlayer), g(kSquareFinishCursorEffects), 30);
    }
    square_finish_set_rec_half(rdram, kFinishSound, 1);
    sh(rdram, addiu(r, kFinishStepCounter), 0);
    if (player_count(rdram) != 2) {
        sh(rdram, addiu(r, kFinishFlagA), 1);
        sh(rdram, addiu(r, kFinishFlagB), 0);
    }
    call(rdram, ctx, func_800C38F4);
    const int64_t notified = lh(rdram, addiu(r, kNotified));
    if (player_count(rdram) >= 2 && notified != -1) {
        const int64_t other = lw(rdram, addu(g(guest_globals::kPlayerRecordTable), sll(notified, 2)));
        sh(rdram, addiu(other, kNotifiedFlag), 1);
    }
}

// The finish step of a notified record a0, when its own countdown has run out.
void func_800AC700(uint8_t* rdram, recomp_context* ctx) {
    const int64_t r = ctx->gpr[reg::a0];
    sh(rdram, addiu(r, kFinishStepCounter), 0);
    sh(rdram, addiu(r, kFinishSteps), lh(rdram, addiu(r, kFinishSteps)) + 1);
    if (lh(rdram, g(guest_globals::kGameMode)) == 3) {
        if (player_count(rdram) != 2) {
            sh(rdram, g(guest_globals::kOverlayState), 1);
            sh(rdram, addiu(r, kFinishFlagB), 1);
        }
    } else {
        call(rdram, ctx, func_800AF09C, lh(rdram, addiu(r, kSquareFinishPlayerNumber)));
        call(rdram, ctx, func_800C3374);
        call(rdram, ctx, func_800AF294);
    }
    call(rdram, ctx, func_800ADC44, r);
}

// Prints the 32 bits of a0 through the debug print, bit 31 first.
void func_800AA150(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t word = lo32(ctx->gpr[reg::a0]);
    int64_t reversed = 0;
    for (int b = 0; b < 32; ++b) reversed |= static_cast<int64_t>((word >> b) & 1) << (31 - b);
    reversed = sx32(reversed);
    for (int b = 0; b < 32; ++b) {
        square_finish_debug_print(rdram, ctx, (reversed & 1) != 0 ? kSetBitText : kClearBitText);
        reversed = call(rdram, ctx, func_800AA118, reversed);
    }
}

// Prints the current player's row masks, row 31 first.
void func_800AA20C(uint8_t* rdram, recomp_context* ctx) {
    for (int64_t row = 31; row >= 0; --row) {
        call(rdram, ctx, func_800AA150, lw(rdram, addu(row_masks(rdram), sll(row, 2))));
        square_finish_debug_print(rdram, ctx, kRowEndText);
    }
}

// 1 when a layer-0 cell under the piece a0 at (a1, a2) holds a kind from a3 to the stack word.
void func_800AA280(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1), y = arg16(ctx, 2), lowest = arg16(ctx, 3);
    const int64_t highest = h16(stack_word(rdram, ctx, 1));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (mask_entry(rdram, piece, i, j) == 0) continue;
            const int64_t k = h16(call(rdram, ctx, func_8008A7EC, h16(x + i), h16(y + j), 0));
            if (k < lowest) continue;
            if (k <= highest) return set_v0(ctx, 1);
        }
    }
    set_v0(ctx, 0);
}
