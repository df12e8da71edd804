// The computer player's path and drop planning: a bounded depth-first search that lets the piece
// fall, slide and climb toward the aim, the path finder built on it, and the drop planner of the
// searches. a0 (or a3 for the search) = the ComputerPlayer record; positions as signed halfwords.
#include "generated/gameplay_field/computer_player.h"

using namespace gameplay;
using namespace computer;

namespace {

// The search's globals, shared by both players and live only during one path finder call.
constexpr uint32_t kPathStack = 0x8015EE80;  // 9 entries of x, y, layer, direction code
constexpr uint32_t kPathTop = 0x8015F4D0;
constexpr uint32_t kPathBudget = 0x8015F4D8;
constexpr uint32_t kPathFound = 0x800E9060;
constexpr uint32_t kPathDepth = 0x800E9064;
constexpr uint32_t kPathLift = 0x800E9068;
constexpr uint32_t kPathClimb = 0x8015F4FA;

// Direction tables of the game's data.
constexpr uint32_t kButtonOfDirection = 0x800E8F9C;
constexpr uint32_t kComputerPlanningStepX = 0x800E8FAC;
constexpr uint32_t kComputerPlanningStepY = 0x800E8FBC;
constexpr uint32_t kDirectionOrders = 0x800E8FCC;
constexpr uint32_t kPreferredRow = 0x800E9054;  // centre of a 3 x 3 table, 6 sx + 2 sy

constexpr int64_t kBudget = 256;
constexpr int64_t kDeepestTop = 8;

// Offset moves of a piece record: the count, then signed byte pairs (mx, my).
constexpr int16_t kMoveCount = 1866;
constexpr int16_t kMoves = 1868;

int64_t computer_planning_global_half(const uint8_t* rdram, uint32_t address) { return lh(rdram, g(address)); }
void computer_planning_set_global_half(uint8_t* rdram, uint32_t address, int64_t v) { sh(rdram, g(address), v); }

int64_t stack_entry(int64_t i) { return addu(g(kPathStack), sll(i, 3)); }

// -1, 0 or 1: the side of the goal as bit 4 of the 5-bit difference tells it.
int64_t side(int64_t from, int64_t goal) {
    const int64_t d = (from - goal) & 31;
    return d == 0 ? 0 : (d >= 16 ? -1 : 1);
}

// The row of the direction orders preferred from (x, y) toward the aim.
int64_t preferred_row(const uint8_t* rdram, int64_t c, int64_t x, int64_t y) {
    const int64_t sx = side(x, half(rdram, c, kAimX));
    const int64_t sy = side(y, half(rdram, c, kAimY));
    return lh(rdram, addu(g(kPreferredRow), 6 * sx + 2 * sy));
}

// The k-th direction tried from row `row`.
int64_t computer_planning_direction(const uint8_t* rdram, int64_t row, int64_t k) {
    return lh(rdram, addu(g(kDirectionOrders), sll(row, 4) + 2 * k));
}

// Runs the path search from the neighbour of (x, y) in direction `dir`.
int64_t search_step(uint8_t* rdram, recomp_context* ctx, int64_t c, int64_t x, int64_t y, int64_t layer,
                    int64_t dir, int64_t climb) {
    const int64_t nx = (x + lh(rdram, addu(g(kComputerPlanningStepX), sll(dir, 1)))) & 31;
    const int64_t ny = (y + lh(rdram, addu(g(kComputerPlanningStepY), sll(dir, 1)))) & 31;
    return call_with_stack(rdram, ctx, func_800AFDEC, {nx, ny, layer, c}, {climb});
}

bool is_aim(const uint8_t* rdram, int64_t c, int64_t x, int64_t y, int64_t layer) {
    return x == half(rdram, c, kAimX) && y == half(rdram, c, kAimY) && layer == half(rdram, c, kAimLayer);
}

void set_aim(uint8_t* rdram, int64_t c, int64_t x, int64_t y, int64_t layer) {
    set_half(rdram, c, kAimX, x);
    set_half(rdram, c, kAimY, y);
    set_half(rdram, c, kAimLayer, layer);
}

// Stores the lifted piece back with the flag byte taken before it was lifted.
void store_piece(uint8_t* rdram, recomp_context* ctx, int64_t piece, int64_t x, int64_t y, int64_t layer, int64_t flags) {
    call_with_stack(rdram, ctx, func_8008D90C, {piece, x, y, layer}, {flags});
}

// The climb permission of a piece from the flag byte under it.
int64_t climb_of(uint8_t* rdram, recomp_context* ctx, int64_t piece, int64_t x, int64_t y, int64_t layer, int64_t flags) {
    return (flags & 0x20) != 0 ? 0 : call(rdram, ctx, func_8008AF00, piece, x, y, layer);
}

int64_t clamp_unit(int64_t v) { return v < -1 ? -1 : (v > 1 ? 1 : v); }

}  // namespace

// Depth-first path search from (a0, a1, a2) toward the aim of the record a3, climbing when the
// stack word is non-zero; v0 0 no path, else the steps to the goal + 1.
void func_800AFDEC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0), y = arg16(ctx, 1), layer = arg16(ctx, 2);
    const int64_t c = ctx->gpr[reg::a3];
    const int64_t climb = h16(stack_word(rdram, ctx, 1));
    const int64_t piece = piece_of_kind(rdram, half(rdram, c, kKind));

    const int64_t budget = lw(rdram, g(kPathBudget));
    if (budget >= kBudget) return set_v0(ctx, 0);
    sw(rdram, g(kPathBudget), budget + 1);
    if (computer_planning_global_half(rdram, kPathTop) >= kDeepestTop) return set_v0(ctx, 0);

    int64_t settled;
    if (call(rdram, ctx, func_800AFA1C, piece, x, y, h16(layer - 1)) != 0) {
        settled = h16(layer - 1);
        while (settled >= 2 && call(rdram, ctx, func_800AFA1C, piece, x, y, h16(settled - 1)) != 0) --settled;
    } else if (call(rdram, ctx, func_800AFB44, piece, x, y, layer) != 0) {
        settled = layer;
    } else if (climb != 0 && layer < 7 && call(rdram, ctx, func_800AFB44, piece, x, y, h16(layer + 1)) != 0) {
        settled = layer + 1;
    } else {
        return set_v0(ctx, 0);
    }
    if (is_aim(rdram, c, x, y, settled)) return set_v0(ctx, 1);
    if (climb == 0 && settled < half(rdram, c, kAimLayer)) return set_v0(ctx, 0);

    for (int64_t i = computer_planning_global_half(rdram, kPathTop); i >= 0; --i) {
        const int64_t e = stack_entry(i);
        if (lh(rdram, e) == x && lh(rdram, e + 2) == y && lh(rdram, e + 4) == settled) return set_v0(ctx, 0);
    }
    const int64_t top = computer_planning_global_half(rdram, kPathTop) + 1;
    computer_planning_set_global_half(rdram, kPathTop, top);
    sh(rdram, stack_entry(h16(top)), x);
    sh(rdram, stack_entry(h16(top)) + 2, y);
    sh(rdram, stack_entry(h16(top)) + 4, settled);

    const int64_t row = preferred_row(rdram, c, x, y);
    for (int64_t k = 0; k < 8; ++k) {
        const int64_t r = search_step(rdram, ctx, c, x, y, settled, computer_planning_direction(rdram, row, k), climb);
        if (r != 0) {
            if (computer_planning_global_half(rdram, kPathDepth) == 0) computer_planning_set_global_half(rdram, kPathDepth, computer_planning_global_half(rdram, kPathTop));
            const int64_t now = computer_planning_global_half(rdram, kPathTop);
            // The code recorded is the preferred row's button, not the direction taken.
            sh(rdram, stack_entry(now) + 6, lh(rdram, addu(g(kButtonOfDirection), sll(row, 1))));
            computer_planning_set_global_half(rdram, kPathTop, now - 1);
            return set_v0(ctx, h16(r + 1));
        }
    }
    computer_planning_set_global_half(rdram, kPathTop, computer_planning_global_half(rdram, kPathTop) - 1);
    set_v0(ctx, 0);
}

// Path finder: v0 -1 no path, 0 already at the aim, else the button word of the first step. With
// `path_lift` set it lifts the computer's piece out of the grid for the search and stores it back.
void func_800B02B4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t c = ctx->gpr[reg::a0];
    const int64_t piece = piece_of_kind(rdram, half(rdram, c, kKind));
    int64_t x = half(rdram, c, kCursorX), y = half(rdram, c, kCursorY), layer = half(rdram, c, kCursorLayer);
    if (layer == 0) layer = h16(call(rdram, ctx, func_8008AD1C, piece, x, y));
    for (const int16_t field : {kAimX, kAimY, kEndX, kEndY}) set_half(rdram, c, field, half(rdram, c, field) & 31);
    x &= 31;
    y &= 31;

    const bool lift = computer_planning_global_half(rdram, kPathLift) != 0;
    if (lift && call(rdram, ctx, func_800924E0, piece, x, y, layer) == 0) return set_v0(ctx, -1);
    if (is_aim(rdram, c, x, y, layer)) {
        computer_planning_set_global_half(rdram, kPathFound, 0);
        return set_v0(ctx, 0);
    }
    sw(rdram, g(kPathBudget), 0);
    computer_planning_set_global_half(rdram, kPathTop, 0);
    computer_planning_set_global_half(rdram, kPathDepth, 0);
    computer_planning_set_global_half(rdram, kPathFound, 0);

    int64_t flags = 0;
    int64_t climb;
    if (lift) {
        flags = call(rdram, ctx, func_8008AFC8, piece, x, y, layer);
        climb = climb_of(rdram, ctx, piece, x, y, layer, flags);
        call(rdram, ctx, func_8008CE04, piece, x, y, layer);
    } else {
        climb = computer_planning_global_half(rdram, kPathClimb);
    }
    sh(rdram, stack_entry(0), x);
    sh(rdram, stack_entry(0) + 2, y);
    sh(rdram, stack_entry(0) + 4, layer);

    const auto put_back = [&] {
        if (!lift) return;
        call(rdram, ctx, func_80092A14, piece, x, y, layer);
        store_piece(rdram, ctx, piece, x, y, layer, flags);
    };
    const int64_t row = preferred_row(rdram, c, x, y);
    for (int64_t k = 0; k < 8; ++k) {
        if (k > 0 && lw(rdram, g(kPathBudget)) >= kBudget) break;
        const int64_t dir = computer_planning_direction(rdram, row, k);
        if (search_step(rdram, ctx, c, x, y, layer, dir, climb) != 0) {
            put_back();
            computer_planning_set_global_half(rdram, kPathFound, 1);
            return set_v0(ctx, lh(rdram, addu(g(kButtonOfDirection), sll(dir, 1))));
        }
    }
    put_back();
    computer_planning_set_global_half(rdram, kPathFound, 0);
    set_v0(ctx, -1);
}

// Drop planner: with the target piece at the cursor fields and a candidate aim, plans a drop one
// layer above the aim or from one of the piece's offset moves (writing x, y, layer to the
// halfwords at a1, a2, a3); with the stack word set it may plan a long move as two sub-goals.
// v0 1 planned, 0 not.
void func_800B0B30(uint8_t* rdram, recomp_context* ctx) {
    const int64_t c = ctx->gpr[reg::a0];
    const int64_t out_x = ctx->gpr[reg::a1], out_y = ctx->gpr[reg::a2], out_layer = ctx->gpr[reg::a3];
    const int64_t permission = stack_word(rdram, ctx, 1);
    const int64_t piece = piece_of_kind(rdram, half(rdram, c, kKind));
    const int64_t ax = half(rdram, c, kAimX), ay = half(rdram, c, kAimY), al = half(rdram, c, kAimLayer);
    const int64_t tx = half(rdram, c, kCursorX), ty = half(rdram, c, kCursorY), tl = half(rdram, c, kCursorLayer);
    const auto output = [&](int64_t x, int64_t y, int64_t layer) {
        sh(rdram, out_x, x);
        sh(rdram, out_y, y);
        sh(rdram, out_layer, layer);
    };

    const int64_t flags = call(rdram, ctx, func_8008AFC8, piece, tx, ty, tl);
    const bool all_marks = (flags & 0xE0) == 0xE0;
    if (permission == 0 && all_marks) return set_v0(ctx, 0);
    computer_planning_set_global_half(rdram, kPathClimb, climb_of(rdram, ctx, piece, tx, ty, tl, flags));
    // Lifting applies the kind's removal effect too; the store at the end puts the cells back.
    call(rdram, ctx, func_8008CE04, piece, tx, ty, tl);
    computer_planning_set_global_half(rdram, kPathLift, 0);

    const int64_t moves = lh(rdram, addiu(piece, kMoveCount));
    const auto move = [&](int64_t i, int64_t& mx, int64_t& my) {
        mx = lb(rdram, addu(piece, kMoves + 2 * i));
        my = lb(rdram, addu(piece, kMoves + 2 * i + 1));
    };

    bool direct = false;
    if (half(rdram, c, kAimLayer) < 6) {
        set_half(rdram, c, kAimLayer, half(rdram, c, kAimLayer) + 1);
        if (call(rdram, ctx, func_800B02B4, c) >= 0) {
            direct = true;
        } else {
            set_half(rdram, c, kAimLayer, al);
        }
    }
    if (!direct) {
        bool found = false;
        for (int64_t i = 0; i < moves && !found; ++i) {
            int64_t mx, my;
            move(i, mx, my);
            set_half(rdram, c, kAimX, h16(ax - mx));
            set_half(rdram, c, kAimLayer, al);
            set_half(rdram, c, kAimY, h16(ay + my));
            if (call(rdram, ctx, func_80093188, piece, h16(ax - mx), h16(ay + my), al) != 0 &&
                call(rdram, ctx, func_800B02B4, c) >= 0) {
                output(half(rdram, c, kAimX), half(rdram, c, kAimY), half(rdram, c, kAimLayer));
                set_aim(rdram, c, ax, ay, al);
                found = true;
            }
        }
        if (!found) {
            computer_planning_set_global_half(rdram, kPathLift, 1);
            set_aim(rdram, c, ax, ay, al);
            store_piece(rdram, ctx, piece, tx, ty, tl, flags);
            return set_v0(ctx, 0);
        }
    } else {
        bool long_move = false;
        int64_t mx = 0, my = 0;
        if (permission != 0 && !all_marks) {
            for (int64_t i = 0; i < moves && !long_move; ++i) {
                move(i, mx, my);
                if (mx >= -1 && mx <= 1 && my >= -1 && my <= 1) continue;
                long_move = call(rdram, ctx, func_80093188, piece, h16(ax - mx), h16(ay + my), al) != 0 &&
                            call(rdram, ctx, func_800AFA1C, piece, h16(ax - mx), h16(ay + my), h16(al - 1)) == 0;
            }
        }
        if (!long_move) {
            output(ax & 31, ay & 31, h16(al + 1));
            set_half(rdram, c, kAimLayer, al);
        } else {
            const int64_t ux = clamp_unit(-mx), uy = clamp_unit(my);
            set_half(rdram, c, kSubGoals, 2);
            const int64_t entry1[7] = {tx & 31, ty & 31, tl, ax & 31, ay & 31, h16(al + 1), kActionPath};
            const int64_t entry0[7] = {(ax + ux) & 31, (ay + uy) & 31, al, (ax - mx) & 31, (ay + my) & 31, al, kActionPath};
            for (int k = 0; k < 7; ++k) set_half(rdram, c, sub_goal_field(k, 1), entry1[k]);
            for (int k = 0; k < 7; ++k) set_half(rdram, c, sub_goal_field(k, 0), entry0[k]);
            output((ax & 31) + ux, (ay & 31) + uy, al);
            set_aim(rdram, c, ax, ay, al);
        }
    }
    computer_planning_set_global_half(rdram, kPathLift, 1);
    store_piece(rdram, ctx, piece, tx, ty, tl, flags);
    set_v0(ctx, 1);
}
