// The computer player's target searches of state 1: each scans the 13 x 13 columns around the
// cursor, scores the pieces on top by their wrapped distance and leaves the best plan (aim, leg
// end, action, kind, state 0) in the ComputerPlayer record, or state 2 when there is none.
// a0 = PlayRecord, a1 = its ComputerPlayer record.
#include <functional>

#include "generated/gameplay_field/computer_player.h"

using namespace gameplay;
using namespace computer;

namespace {

constexpr int16_t kMobilityFloor = 9666;
constexpr int64_t kNothingYet = 4096;
constexpr int16_t kPlannerSubGoalDelay = 15;

// Guest frame of a search: the located-piece record (the locate routine writes 16 bytes, 20 are
// kept) and the three halfwords the drop planner fills.
constexpr int16_t kComputerSearchesFrameSize = 56;
constexpr int16_t kComputerSearchesLocated = 24;
constexpr int16_t kPlannedX = 44;
constexpr int16_t kPlannedY = 46;
constexpr int16_t kPlannedLayer = 48;

struct ComputerSearchesPosition {
    int64_t x = 0, y = 0, layer = 0;
};

// The piece lying on top of a column, as the locate routine finds it.
struct TopPiece {
    int64_t layer;  // 0: the column is empty
    int64_t kind = 0, lx = 0, ly = 0;
};

class Search {
public:
    Search(uint8_t* rdram, recomp_context* ctx) : rdram_(rdram), ctx_(ctx), frame_(ctx, kComputerSearchesFrameSize) {}

    int64_t field(int64_t c, int16_t offset) const { return half(rdram_, c, offset); }
    void set(int64_t c, int16_t offset, int64_t v) const { set_half(rdram_, c, offset, v); }

    // Visits the 13 x 13 window around the halfwords (cx, cy) of c, rows by ascending y and then
    // columns by ascending x, re-reading the bounds at every step; `visit` returns true to stop.
    void scan(int64_t c, int16_t cx, int16_t cy, const std::function<bool(int64_t, int64_t)>& visit) const {
        for (int64_t y = h16(field(c, cy) - 6); y <= field(c, cy) + 6; y = h16(y + 1)) {
            for (int64_t x = h16(field(c, cx) - 6); x <= field(c, cx) + 6; x = h16(x + 1)) {
                if (visit(x, y)) return;
            }
        }
    }

    TopPiece top_piece(int64_t x, int64_t y) const {
        TopPiece top{h16(call(rdram_, ctx_, func_8008E684, x, y, 8))};
        if (top.layer <= 0) return top;
        const int64_t located = frame_.at(kComputerSearchesLocated);
        call(rdram_, ctx_, func_80093214, located, x, y, top.layer);
        top.kind = lh(rdram_, located + 4);
        top.lx = lh(rdram_, located + 10);
        top.ly = lh(rdram_, located + 12);
        return top;
    }

    // The column is the middle of the piece's 3 x 3 mask.
    static bool centre(int64_t x, int64_t y, const TopPiece& t) {
        return (x & 31) == ((t.lx + 1) & 31) && (y & 31) == ((t.ly + 1) & 31);
    }

    // Remembers the first empty column of the scan when none is remembered.
    void remember_empty(int64_t c, int64_t x, int64_t y) const {
        if (field(c, kEmptySeen) != 0) return;
        set(c, kEmptyX, x);
        set(c, kEmptyY, y);
        set(c, kEmptySeen, 1);
    }

    int64_t distance(int64_t c, const TopPiece& t) const {
        return h16(call(rdram_, ctx_, func_800AF958, field(c, kCursorX), field(c, kCursorY), t.lx, t.ly));
    }
    int64_t probe(recomp_func_t fn, const TopPiece& t) const {
        return call(rdram_, ctx_, fn, piece_of_kind(rdram_, t.kind), t.lx, t.ly, t.layer);
    }
    int64_t mobility(const TopPiece& t) const { return h16(probe(func_800C9184, t) + 1); }

    // The cursor fields, which stage B borrows as the planner's target.
    ComputerSearchesPosition cursor(int64_t c) const { return {field(c, kCursorX), field(c, kCursorY), field(c, kCursorLayer)}; }
    void set_cursor(int64_t c, const ComputerSearchesPosition& p) const {
        set(c, kCursorX, p.x);
        set(c, kCursorY, p.y);
        set(c, kCursorLayer, p.layer);
    }
    void target(int64_t c, const TopPiece& t) const {
        set(c, kCursorX, t.lx);
        set(c, kCursorLayer, t.layer);
        set(c, kCursorY, t.ly);
    }

    // Runs the drop planner; on success `planned` is the position it wrote.
    bool plan(int64_t c, int64_t permission, ComputerSearchesPosition& planned) const {
        const int64_t ok = call_with_stack(rdram_, ctx_, func_800B0B30,
                                           {c, frame_.at(kPlannedX), frame_.at(kPlannedY), frame_.at(kPlannedLayer)},
                                           {permission});
        if (ok == 0) return false;
        planned = {lh(rdram_, frame_.at(kPlannedX)), lh(rdram_, frame_.at(kPlannedY)), lh(rdram_, frame_.at(kPlannedLayer))};
        return true;
    }

    // The stage-B plan becomes a path leg, or the state turns to wander.
    void take_plan(int64_t c, const ComputerSearchesPosition& end, const ComputerSearchesPosition& aim) const {
        if (field(c, kState) != 0) {
            set(c, kState, 2);
            return;
        }
        set(c, kEndX, end.x);
        set(c, kEndY, end.y);
        set(c, kEndLayer, end.layer);
        set(c, kAimX, aim.x);
        set(c, kAimY, aim.y);
        set(c, kAimLayer, aim.layer);
        set(c, kAction, kActionPath);
    }

    // After stage A: without a choice the computer wanders; with one, stage B starts from it with
    // the chosen kind and the cursor saved.
    bool begin_stage_b(int64_t c, int64_t kind, ComputerSearchesPosition& saved) const {
        if (field(c, kState) != 0) {
            set(c, kState, 2);
            return false;
        }
        set(c, kKind, kind);
        set(c, kState, 1);
        saved = cursor(c);
        return true;
    }

    // A stage-A choice: the aim on the piece, state 0.
    void aim_at(int64_t c, const TopPiece& t) const {
        set(c, kAimX, t.lx);
        set(c, kAimLayer, t.layer);
        set(c, kState, 0);
        set(c, kAimY, t.ly);
    }

    uint8_t* rdram() const { return rdram_; }
    recomp_context* ctx() const { return ctx_; }

private:
    uint8_t* rdram_;
    recomp_context* ctx_;
    computer::GuestFrame frame_;
};

}  // namespace

// Strategy 1: covers blocks of the matched kind with the computer's piece (B), or drops the
// nearest reachable piece of a matching kind, weighing its mobility.
void func_800B1310(uint8_t* rdram, recomp_context* ctx) {
    const int64_t p = ctx->gpr[reg::a0], c = ctx->gpr[reg::a1];
    Search s(rdram, ctx);
    int64_t best = kNothingYet, best_mobility = 1, best_kind = 0;
    // The cover branch compares with the last distance of the drop branch; until one exists it
    // counts as far, so a cover found first still needs to beat the starting best.
    int64_t dist = kNothingYet;
    s.set(c, kSubGoals, 0);
    const auto plan_leg = [&](const TopPiece& t, int64_t kind, int64_t action) {
        best_kind = kind;
        s.set(c, kAimX, t.lx);
        s.set(c, kAimLayer, t.layer);
        s.set(c, kAimY, t.ly);
        s.set(c, kEndX, t.lx);
        s.set(c, kEndLayer, t.layer);
        s.set(c, kAction, action);
        s.set(c, kState, 0);
        s.set(c, kEndY, t.ly);
    };
    s.scan(c, kCursorX, kCursorY, [&](int64_t x, int64_t y) {
        const TopPiece t = s.top_piece(x, y);
        if (t.layer == 0) {
            if (s.field(c, kEmptySeen) == 0) {
                s.remember_empty(c, x, y);
            } else if ((x & 31) == ((s.field(c, kEmptyX) - 1) & 31) && (y & 31) == ((s.field(c, kEmptyY) - 1) & 31)) {
                s.set(c, kEmptyX, x);
                s.set(c, kEmptyY, y);
            }
            return false;
        }
        if (t.kind == lh(rdram, g(kMatchKind))) {
            if (h16(dist - 2) < best &&
                call(rdram, ctx, func_800AFC84, piece_of_kind(rdram, s.field(c, kKind)), h16(x - 1), h16(y - 1), t.layer) != 0) {
                plan_leg(t, s.field(c, kKind), kActionB);
                best = h16(dist - 2);
            }
            return false;
        }
        const int64_t own = s.field(c, kKind);
        if (t.layer < 7 && Search::centre(x, y, t) && (own == lh(rdram, g(kSecondKind)) || own == t.kind) &&
            s.probe(func_800B096C, t) != 0) {
            dist = s.distance(c, t);
            const int64_t m = s.mobility(t);
            if (m >= half(rdram, p, kMobilityFloor) - 1 &&
                dist - div32(m, 2).lo < best - div32(best_mobility, 2).lo) {
                plan_leg(t, t.kind, kActionDrop);
                best = dist;
                best_mobility = m;
            }
        }
        return false;
    });
    if (s.field(c, kState) != 0) {
        s.set(c, kState, 2);
    } else {
        s.set(c, kKind, best_kind);
    }
}

// Strategy 2: the nearest reachable piece of the computer's kind whose mobility lies in the band,
// then, around it, a stuck piece of that kind for which the drop planner finds a path leg.
void func_800B16FC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t c = ctx->gpr[reg::a1];
    Search s(rdram, ctx);
    if (s.field(c, kMobilityLimit) < 3) {
        s.set(c, kState, 2);
        return;
    }
    s.set(c, kSubGoals, 0);
    s.set(c, kExtraDelay, 0);
    s.set(c, kAction, 0);

    int64_t best_a = kNothingYet, best_kind = 0;
    s.scan(c, kCursorX, kCursorY, [&](int64_t x, int64_t y) {
        const TopPiece t = s.top_piece(x, y);
        if (t.layer == 0) {
            s.remember_empty(c, x, y);
            return false;
        }
        if (!Search::centre(x, y, t) || t.kind != s.field(c, kKind) || s.probe(func_800B0784, t) == 0) return false;
        const int64_t d = s.distance(c, t);
        const int64_t m = s.mobility(t);
        if (m >= 2 && m < s.field(c, kMobilityLimit) && d < best_a) {
            best_kind = t.kind;
            best_a = d;
            s.aim_at(c, t);
        }
        return false;
    });
    ComputerSearchesPosition saved;
    if (!s.begin_stage_b(c, best_kind, saved)) return;

    int64_t best_b = kNothingYet, sub_goals = 0;
    ComputerSearchesPosition end, aim;
    s.scan(c, kAimX, kAimY, [&](int64_t x, int64_t y) {
        const TopPiece t = s.top_piece(x, y);
        if (t.layer == 0 || !Search::centre(x, y, t) || t.kind != s.field(c, kKind)) return false;
        const int64_t d = s.distance(c, t);
        bool stuck = s.probe(func_800C8854, t) == 0;
        if (!stuck) stuck = (s.probe(func_8008AFC8, t) & 0xE0) == 0xE0;
        if (!stuck || d >= best_b) return false;
        s.target(c, t);
        const int64_t permission = call(rdram, ctx, func_80081E90, 100) < s.field(c, kChance) ? 1 : 0;
        ComputerSearchesPosition planned;
        if (!s.plan(c, permission, planned)) return false;
        end = planned;
        best_b = d;
        s.set(c, kState, 0);
        if (s.field(c, kSubGoals) != 0) {
            sub_goals = s.field(c, kSubGoals);
            aim = {s.field(c, sub_goal_field(3, 1)), s.field(c, sub_goal_field(4, 1)),
                   h16(s.field(c, sub_goal_field(5, 1)) - 1)};
            return true;
        }
        sub_goals = 0;
        aim = {t.lx, t.ly, t.layer};
        return false;
    });
    s.set_cursor(c, saved);
    s.take_plan(c, end, aim);
    if (s.field(c, kState) == 0) {
        s.set(c, kSubGoals, sub_goals);
        if (sub_goals != 0) s.set(c, kExtraDelay, kPlannerSubGoalDelay);
    }
}

// Strategy 3: the nearest reachable piece of a matching kind, then around it another piece of
// that kind that cannot move and for which the drop planner finds a path leg.
void func_800B1D20(uint8_t* rdram, recomp_context* ctx) {
    const int64_t c = ctx->gpr[reg::a1];
    Search s(rdram, ctx);
    s.set(c, kSubGoals, 0);

    int64_t best_a = kNothingYet, best_kind = 0;
    s.scan(c, kCursorX, kCursorY, [&](int64_t x, int64_t y) {
        const TopPiece t = s.top_piece(x, y);
        if (t.layer == 0) {
            s.remember_empty(c, x, y);
            return false;
        }
        const int64_t own = s.field(c, kKind);
        if (!Search::centre(x, y, t) || (own != lh(rdram, g(kSecondKind)) && own != t.kind) ||
            s.probe(func_800B0784, t) == 0) {
            return false;
        }
        const int64_t d = s.distance(c, t);
        if (d < best_a) {
            best_kind = t.kind;
            best_a = d;
            s.aim_at(c, t);
        }
        return false;
    });
    ComputerSearchesPosition saved;
    if (!s.begin_stage_b(c, best_kind, saved)) return;

    int64_t best_b = kNothingYet;
    ComputerSearchesPosition end, aim;
    s.scan(c, kAimX, kAimY, [&](int64_t x, int64_t y) {
        const TopPiece t = s.top_piece(x, y);
        if (t.layer == 0 || t.kind != s.field(c, kKind)) return false;
        if ((t.lx == s.field(c, kAimX) && t.ly == s.field(c, kAimY)) || !Search::centre(x, y, t)) return false;
        const int64_t d = s.distance(c, t);
        if (s.probe(func_800C8854, t) != 0 || d >= best_b) return false;
        s.target(c, t);
        ComputerSearchesPosition planned;
        if (s.plan(c, 0, planned)) {
            end = planned;
            aim = {t.lx, t.ly, t.layer};
            best_b = d;
            s.set(c, kState, 0);
        }
        return false;
    });
    s.set_cursor(c, saved);
    s.take_plan(c, end, aim);
}
