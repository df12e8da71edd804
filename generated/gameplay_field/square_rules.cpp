// The square rules of the event routine: each handler tests whether a located layer-0 piece of
// its kinds completes a square on the current player's row masks, counts it, may start the
// countdown, may score it and schedules debris timers. The located record comes by value in
// a0-a3 and the stack word +16, the halfword arguments in the stack words from +20; v0 = count.
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

constexpr int16_t kSquareRulesSquaresWanted = 9186;
constexpr int16_t kSquareRulesBLock = 9136;
constexpr int16_t kSquareRulesBHeldBlock = 11100;
constexpr int16_t kBreakCounter = 11396;
constexpr int16_t kFinishX = 12876;
constexpr int16_t kFinishY = 12878;
constexpr int16_t kCollectedFlags = 11118;
constexpr int16_t kCollectedRecords = 11134;

constexpr uint32_t kEmptyShellText = 0x800F073C;
constexpr uint32_t kBreakKindId = 0x8013536A;
constexpr uint32_t kPlacedKindEntry = 0x8014CD10;  // kind table entry 30
// The first halfwords of four piece records that the locked square's cells must hold.
constexpr uint32_t kLockCells[4] = {0x80136238, 0x801369E8, 0x80137158, 0x80137908};

// The located record as its five words arrive: kind in the high half of word 1, x in the low
// half of word 2, y and layer in word 3.
struct Located {
    int64_t words[5];
    int64_t kind() const { return h16(sra(words[1], 16)); }
    int64_t x() const { return h16(words[2]); }
    int64_t y() const { return h16(sra(words[3], 16)); }
};

Located located_by_value(const uint8_t* rdram, const recomp_context* ctx) {
    return {{ctx->gpr[reg::a0], ctx->gpr[reg::a1], ctx->gpr[reg::a2], ctx->gpr[reg::a3], stack_word(rdram, ctx, 1)}};
}

// Halfword argument n (0-based) after the record: the stack word +20 + 4n.
int64_t half_arg(const uint8_t* rdram, const recomp_context* ctx, int n) { return h16(stack_word(rdram, ctx, 2 + n)); }

int64_t square_rules_rec_half(const uint8_t* rdram, int16_t offset) { return lh(rdram, addiu(current_record(rdram), offset)); }
void square_rules_set_rec_half(uint8_t* rdram, int16_t offset, int64_t v) { sh(rdram, addiu(current_record(rdram), offset), v); }

bool square(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y, int64_t side, int64_t rows) {
    return h16(call(rdram, ctx, func_800AA3A4, x, y, side, side)) == rows;
}

void countdown(uint8_t* rdram, recomp_context* ctx, int64_t flag, int64_t count) {
    if (flag != 0) call(rdram, ctx, func_800AA4B0, count);
}

struct Request {
    int64_t slot, x, y;
};

// Debris-timer requests; the completion scores only when none of them merely renewed a timer.
bool request_debris(uint8_t* rdram, recomp_context* ctx, std::initializer_list<Request> requests) {
    sh(rdram, g(guest_globals::kDebrisRenewed), 0);
    for (const Request& r : requests) {
        call(rdram, ctx, func_800A9E6C, r.slot, h16(r.x), h16(r.y), g(guest_globals::kDebrisRenewed));
    }
    if (lh(rdram, g(guest_globals::kDebrisRenewed)) != 0) return false;
    call(rdram, ctx, func_800C7DB4);
    return true;
}

void clear_row_bits(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y, int side) {
    for (int c = 0; c < side; ++c) {
        for (int r = 0; r < side; ++r) call(rdram, ctx, func_8008A83C, h16(x + c), h16(y + r));
    }
}

// The origin of a 4 x 4 square by the kind (10 to 13) of the piece found in one of its corners.
void square_origin(int64_t kind, int64_t& x, int64_t& y) {
    if (kind == 11 || kind == 13) x = h16(x - 2);
    if (kind == 12 || kind == 13) y = h16(y - 2);
}

// The 4 x 4 handlers; `locked` adds the cell test and the locks of the locked-square rule.
int64_t four_square(uint8_t* rdram, recomp_context* ctx, bool locked) {
    const Located l = located_by_value(rdram, ctx);
    int64_t count = half_arg(rdram, ctx, 0);
    const int64_t countdown_flag = half_arg(rdram, ctx, 1), score = half_arg(rdram, ctx, 2);
    if (l.kind() < 10 || l.kind() > 13) return count;
    int64_t x = l.x(), y = l.y();
    square_origin(l.kind(), x, y);
    if (locked) {
        const int64_t cells[4][2] = {{x, y + 1}, {x + 2, y + 1}, {x, y + 3}, {x + 2, y + 3}};
        for (int k = 0; k < 4; ++k) {
            const int64_t v = h16(call(rdram, ctx, func_8008A7A0, h16(cells[k][0]), h16(cells[k][1]), 0));
            if (v != lh(rdram, g(kLockCells[k]))) return count;
        }
    }
    if (!square(rdram, ctx, x, y, 4, 4)) return count;
    count = h16(count + 1);
    countdown(rdram, ctx, countdown_flag, count);
    if (score != 0) {
        if (locked) {
            square_rules_set_rec_half(rdram, kSquareRulesBLock, 1);
            square_rules_set_rec_half(rdram, kSquareRulesBHeldBlock, 1);
        }
        request_debris(rdram, ctx, {{46, x, y}, {45, x + 2, y}, {44, x, y + 2}, {43, x + 2, y + 2}});
    }
    return count;
}

}  // namespace

// w x w square of kind k + 8 (stack: count, w, k, countdown, score, no-effect).
void func_800AA5A8(uint8_t* rdram, recomp_context* ctx) {
    const Located l = located_by_value(rdram, ctx);
    int64_t count = half_arg(rdram, ctx, 0);
    const int64_t w = half_arg(rdram, ctx, 1), k = half_arg(rdram, ctx, 2);
    const int64_t countdown_flag = half_arg(rdram, ctx, 3), score = half_arg(rdram, ctx, 4);
    if (l.kind() != k + 8 || !square(rdram, ctx, l.x(), l.y(), w, w)) return set_v0(ctx, count);
    count = h16(count + 1);
    countdown(rdram, ctx, countdown_flag, count);
    if (score != 0) request_debris(rdram, ctx, {{48 - k, l.x(), l.y()}});
    set_v0(ctx, count);
}

// 2 x 2 square of kind 10, one of the stage's wanted squares (stack: count, countdown, score,
// no-effect, clear).
void func_800AA694(uint8_t* rdram, recomp_context* ctx) {
    const Located l = located_by_value(rdram, ctx);
    int64_t count = half_arg(rdram, ctx, 0);
    const int64_t countdown_flag = half_arg(rdram, ctx, 1), score = half_arg(rdram, ctx, 2);
    const int64_t clear = half_arg(rdram, ctx, 4);
    if (l.kind() != 10 || !square(rdram, ctx, l.x(), l.y(), 2, 2)) return set_v0(ctx, count);
    if (lh(rdram, g(guest_globals::kGameMode)) != 7) {
        sh(rdram, g(guest_globals::kSquareGoal), lh(rdram, g(guest_globals::kSquareGoal)) - 1);
    }
    square_rules_set_rec_half(rdram, kSquareRulesSquaresWanted, square_rules_rec_half(rdram, kSquareRulesSquaresWanted) - 1);
    count = h16(count + 1);
    countdown(rdram, ctx, countdown_flag, count);
    if (score != 0) {
        request_debris(rdram, ctx, {{46, l.x(), l.y()}});
        if (clear != 0) clear_row_bits(rdram, ctx, l.x(), l.y(), 2);
    }
    set_v0(ctx, count);
}

// 3 x 3 square of kind 8 whose row bits are cleared once scored (stack: count, countdown, score,
// no-effect).
void func_800AA85C(uint8_t* rdram, recomp_context* ctx) {
    const Located l = located_by_value(rdram, ctx);
    int64_t count = half_arg(rdram, ctx, 0);
    const int64_t countdown_flag = half_arg(rdram, ctx, 1), score = half_arg(rdram, ctx, 2);
    if (l.kind() != 8 || !square(rdram, ctx, l.x(), l.y(), 3, 3)) return set_v0(ctx, count);
    count = h16(count + 1);
    countdown(rdram, ctx, countdown_flag, count);
    if (score != 0) {
        request_debris(rdram, ctx, {{47, l.x(), l.y()}});
        clear_row_bits(rdram, ctx, l.x(), l.y(), 3);
    }
    set_v0(ctx, count);
}

// 3 x 3 square of kind 8 that lights its cells, places kind 30 on it and may break every block of
// one kind (stack: count, countdown, break-all, no-effect).
void func_800AA9DC(uint8_t* rdram, recomp_context* ctx) {
    const Located l = located_by_value(rdram, ctx);
    int64_t count = half_arg(rdram, ctx, 0);
    const int64_t countdown_flag = half_arg(rdram, ctx, 1), break_all = half_arg(rdram, ctx, 2);
    if (l.kind() != 8 || !square(rdram, ctx, l.x(), l.y(), 3, 3)) return set_v0(ctx, count);
    count = h16(count + 1);
    countdown(rdram, ctx, countdown_flag, count);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) call(rdram, ctx, func_800BEC50, h16(l.x() + i), h16(l.y() + j));
    }
    call(rdram, ctx, func_8008B830, lw(rdram, g(kPlacedKindEntry)), l.x(), l.y(), 0);
    if (break_all != 0) {
        square_rules_set_rec_half(rdram, kBreakCounter, square_rules_rec_half(rdram, kBreakCounter) + 1);
        for (int64_t c = 0; c < 32; ++c) {
            for (int64_t r = 0; r < 32; ++r) {
                if (h16(call(rdram, ctx, func_8008A7EC, c, r, 0)) == lh(rdram, g(kBreakKindId))) {
                    call(rdram, ctx, func_800A96CC, c, r);
                }
            }
        }
    }
    set_v0(ctx, count);
}

// 4 x 4 square of kinds 10 to 13 (stack: count, countdown, score, no-effect).
void func_800AABB0(uint8_t* rdram, recomp_context* ctx) { set_v0(ctx, four_square(rdram, ctx, false)); }

// 4 x 4 square of kinds 10 to 13 whose four corner cells hold the locked pieces; scoring it locks
// B (stack: count, countdown, score, no-effect).
void func_800AAD54(uint8_t* rdram, recomp_context* ctx) { set_v0(ctx, four_square(rdram, ctx, true)); }

// 5 x 5 square of kinds 14 to 17; a0 = the caller's located record, moved to the square's origin
// for kinds 14, 15 and 17; a1 = count, a2 = countdown flag, a3 = effect mode, stack +16 unused.
void func_800AAFE8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t located = ctx->gpr[reg::a0];
    int64_t count = arg16(ctx, 1);
    const int64_t countdown_flag = arg16(ctx, 2), mode = arg16(ctx, 3);
    const int64_t kind = lh(rdram, located + 4);
    if (kind < 14 || kind > 17) return set_v0(ctx, count);
    const int64_t at_x = located + 10, at_y = located + 12;
    if (kind == 15 || kind == 17) sh(rdram, at_x, lh(rdram, at_x) - 3);
    if (kind == 14 || kind == 15) sh(rdram, at_y, lh(rdram, at_y) - 2);
    const int64_t x = lh(rdram, at_x), y = lh(rdram, at_y);
    if (!square(rdram, ctx, x, y, 5, 5)) return set_v0(ctx, count);
    count = h16(count + 1);
    if (countdown_flag != 0) {
        call(rdram, ctx, func_800AA4B0, count);
    } else {
        call(rdram, ctx, func_80070104, g(kEmptyShellText));
    }
    const auto mark_finish = [&] {
        square_rules_set_rec_half(rdram, kFinishX, x + 1);
        square_rules_set_rec_half(rdram, kFinishY, y + 1);
    };
    if (mode == 0) return set_v0(ctx, count);
    if (mode == 3) {
        call(rdram, ctx, func_800AC78C, h16(x - 1), h16(y - 2), 5);
        mark_finish();
        sh(rdram, g(guest_globals::kDebrisRenewed), 0);
        return set_v0(ctx, count);
    }
    if (mode == 2) {
        call(rdram, ctx, func_800AC78C, x, y, 5);
        mark_finish();
    }
    request_debris(rdram, ctx, {{42, x, y + 2}, {41, x + 3, y + 2}, {40, x, y}, {39, x + 3, y}});
    set_v0(ctx, count);
}

// Collects special piece i (stack: a piece record, unread; i; marker flag); when all eight are in,
// starts the countdown and breaks each collected piece after its timer.
void func_800AB270(uint8_t* rdram, recomp_context* ctx) {
    const Located l = located_by_value(rdram, ctx);
    const int64_t i = half_arg(rdram, ctx, 1), marker = half_arg(rdram, ctx, 2);
    const int64_t rec = current_record(rdram);
    const int64_t flag = addu(rec, kCollectedFlags + 2 * i);
    if (lh(rdram, flag) == 0) {
        if (marker != 0) {
            call(rdram, ctx, func_800C04B8, l.x() * 256 + 128, l.y() * 256 + 128, 0, 2304);
        }
        // The copy lies at a halfword boundary: stored as ten halfwords.
        const int64_t copy = addu(rec, kCollectedRecords + 20 * i);
        for (int w = 0; w < 5; ++w) {
            sh(rdram, copy + 4 * w, sra(l.words[w], 16));
            sh(rdram, copy + 4 * w + 2, l.words[w]);
        }
    }
    sh(rdram, flag, 1);
    for (int k = 0; k < 8; ++k) {
        if (lh(rdram, addiu(rec, static_cast<int16_t>(kCollectedFlags + 2 * k))) <= 0) return;
    }
    call(rdram, ctx, func_800AA4B0, 1);
    for (int e = 0; e < 8; ++e) {
        if (lh(rdram, g(guest_globals::kGameMode)) == 5) continue;
        const int64_t stored = addiu(rec, static_cast<int16_t>(kCollectedRecords + 20 * e));
        request_debris(rdram, ctx, {{38 - e, lh(rdram, stored + 10), lh(rdram, stored + 12)}});
    }
}
