// The per-player event routine: every change of a piece on the current player's field runs
// through it. Under each occupied cell of the piece's mask where layer 1 is free, the layer-0 piece
// found there goes to the square rules of the stage theme. a0 = piece record, a1, a2 = x, y,
// a3 = re-check flag; v0 = the completion count.
#include "generated/gameplay_field/computer_player.h"

using namespace gameplay;

namespace {

constexpr int16_t kRecheck = 12856;
constexpr int16_t kEventRoutineSquareSide = 9188;
constexpr int16_t kEventRoutineSquaresWanted = 9186;
constexpr int16_t kThemeNineCounter = 11115;
constexpr int16_t kEventRoutineFinishFlag = 12896;
constexpr uint32_t kSpecialRecords = 0x8012A960;  // eight records, 1896 bytes apart

// The routine's frame: its own located record and the copy of the previous one.
constexpr int16_t kEventRoutineFrameSize = 72;
constexpr int16_t kOwn = 24;
constexpr int16_t kPrevious = 48;

class Rules {
public:
    Rules(uint8_t* rdram, recomp_context* ctx, int64_t own) : rdram_(rdram), ctx_(ctx), own_(own) {}

    // A handler taking the located record by value, then halfword arguments.
    int64_t by_value(recomp_func_t handler, std::initializer_list<int64_t> halves) const {
        int64_t words[8];
        int n = 0;
        words[n++] = lw(rdram_, own_ + 16);
        for (const int64_t h : halves) words[n++] = h;
        return h16(call_with_stack(rdram_, ctx_, handler,
                                   {lw(rdram_, own_), lw(rdram_, own_ + 4), lw(rdram_, own_ + 8), lw(rdram_, own_ + 12)},
                                   words, n));
    }
    // The 5 x 5 handler, which takes the record's address.
    int64_t by_address(int64_t count, int64_t countdown, int64_t mode, int64_t no_effect) const {
        return h16(call_with_stack(rdram_, ctx_, func_800AAFE8, {own_, count, countdown, mode}, {no_effect}));
    }

private:
    uint8_t* rdram_;
    recomp_context* ctx_;
    int64_t own_;
};

int64_t theme_rules(uint8_t* rdram, recomp_context* ctx, const Rules& rules, int64_t theme, int64_t count) {
    const int64_t rec = current_record(rdram);
    switch (theme) {
        case 1:
            count = rules.by_value(func_800AA85C, {count, 1, 1, 1});
            count = rules.by_value(func_800AABB0, {count, 1, 1, 1});
            return rules.by_address(count, 1, 1, 1);
        case 2:
            return rules.by_address(count, 1, 2, 1);
        case 3:
            return rules.by_value(func_800AA694, {count, 0, 1, 1, 0});
        case 4:
            count = rules.by_value(func_800AAD54, {count, 1, 1, 1});
            if (count != 0) call(rdram, ctx, func_800ADC44, rec);
            return count;
        case 5:
            for (int64_t k = 0; k < 8; ++k) {
                if (rules.by_value(func_800AA5A8, {count, 2, 10 + k, 0, 0, 0}) != 0) {
                    rules.by_value(func_800AB270, {g(kSpecialRecords) + 1896 * k, k, 0});
                }
            }
            return count;
        case 8:
            if (lh(rdram, addiu(rec, kEventRoutineSquaresWanted)) < 2) return rules.by_value(func_800AA694, {count, 1, 1, 1, 1});
            return rules.by_value(func_800AA694, {count, 0, 1, 0, 1});
        case 9:
            if (lbu(rdram, addiu(rec, kThemeNineCounter)) == 1) {
                rules.by_value(func_800AA9DC, {count, 1, 1, 1});
            } else if (rules.by_value(func_800AA9DC, {count, 0, 0, 1}) != 0) {
                sb(rdram, addiu(rec, kThemeNineCounter), lbu(rdram, addiu(rec, kThemeNineCounter)) - 1);
            }
            return count;
        case 10:
        case 11:
            count = rules.by_address(0, 1, 3, 1);
            if (count != 0) {
                sh(rdram, addiu(rec, kEventRoutineFinishFlag), 1);
                call(rdram, ctx, func_800ADC44, rec);
            }
            return count;
        default:  // 6, 7 and anything outside 1 to 11: no rules
            return count;
    }
}

}  // namespace

// Runs the square rules for the layer-0 pieces under the piece a0 at (a1, a2); with a3 set in
// theme 3 it then looks for the stage's completed square over the whole field.
void func_800AB4C8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1), y = arg16(ctx, 2);
    const int64_t recheck = ctx->gpr[reg::a3] & 0xFFFF;
    const auto mode = [rdram] { return lh(rdram, g(guest_globals::kGameMode)); };
    const auto theme = [rdram] { return lh(rdram, g(guest_globals::kStageTheme)); };
    if (mode() == 4 || theme() == 7) return set_v0(ctx, 0);

    const computer::GuestFrame frame(ctx, kEventRoutineFrameSize);
    const int64_t own = frame.at(kOwn), previous = frame.at(kPrevious);
    sh(rdram, addiu(current_record(rdram), kRecheck), 1);
    int64_t count = 0;
    sh(rdram, own + 10, -1);
    sh(rdram, own + 12, -1);
    const Rules rules(rdram, ctx, own);

    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (mask_entry(rdram, piece, i, j) == 0) continue;
            const int64_t cx = h16(x + i), cy = h16(y + j);
            if (call(rdram, ctx, func_8008A7A0, cx, cy, 1) != 0) continue;
            for (int w = 0; w < 20; w += 4) sw(rdram, previous + w, lw(rdram, own + w));
            call(rdram, ctx, func_80093214, own, cx, cy, 0);
            if (lh(rdram, own + 10) == lh(rdram, previous + 10) && lh(rdram, own + 12) == lh(rdram, previous + 12)) continue;
            if (mode() == 3) {
                count = rules.by_value(func_800AA85C, {count, 1, 1, 1});
                count = rules.by_value(func_800AABB0, {count, 1, 1, 1});
                count = rules.by_address(count, 1, 2, 1);
            }
            const int64_t t = theme();
            if (t >= 1 && t <= 11) count = theme_rules(rdram, ctx, rules, t, count);
        }
    }

    if (recheck != 0 && theme() == 3) {
        for (int64_t sx = 0; sx < 32; sx += 2) {
            for (int64_t sy = 0; sy < 32; sy += 2) {
                const int64_t n = lh(rdram, addiu(current_record(rdram), kEventRoutineSquareSide));
                const int64_t full = h16(call(rdram, ctx, func_800AA3A4, sx, sy, n, n));
                if (full == lh(rdram, addiu(current_record(rdram), kEventRoutineSquareSide))) {
                    call(rdram, ctx, func_800AC8E8);
                    call(rdram, ctx, func_800AA4B0, count);
                }
            }
        }
    }
    set_v0(ctx, count);
}
