// Removal of field cells for the special actions: at once, or through the delayed-removal
// schedule with delays growing with the distance from the effect centre, and the per-column
// counters that keep a column from being taken twice in one action. Columns and rows wrap mod 32.
#include "generated/gameplay_drivers/play_record.h"

using namespace gameplay;
using namespace gameplay::record;

namespace {

constexpr uint32_t kNeighbourhoodRecord = 0x80131F78;  // object record handed to the field's object routine
constexpr uint32_t kLatestRemoval = 0x800E9190;        // 16 x 16 bytes: the blast's latest removal per view cell
constexpr uint32_t kExcludedRecords[] = {0x801326E0, 0x80132E50, 0x801335C0, 0x80133D28, 0x8013DD10};

int64_t centre_x(const uint8_t* rdram) { return lw(rdram, g(guest_globals::kSurfacePoint)); }
int64_t centre_y(const uint8_t* rdram) { return lw(rdram, g(guest_globals::kSurfacePoint + 4)); }
int64_t delay_base(const uint8_t* rdram) { return lw(rdram, g(guest_globals::kSurfacePoint + 8)); }

int64_t counter_address(const uint8_t* rdram, int64_t c, int64_t r) {
    return addu(addiu(current_record(rdram), kCellCounters), addu(sll(r & 31, 5), c & 31));
}

// One axis of the distance: the shorter way across the wrap.
int64_t axis_distance(int64_t a, int64_t centre) {
    int64_t d = h16(subu(a, centre));
    d = d < 0 ? -d : d;
    return d >= 17 ? d - 32 : d;
}

// Distance of (column, row) from the effect centre, in single precision.
float distance(uint8_t* rdram, recomp_context* ctx, int64_t column, int64_t row) {
    const int64_t dc = axis_distance(column, centre_x(rdram));
    const int64_t dr = axis_distance(row, centre_y(rdram));
    set_fpr_s(ctx, 12, static_cast<float>(static_cast<int32_t>(addu(mult(dc, dc).lo, mult(dr, dr).lo))));
    func_800D5100(rdram, ctx);
    return fpr_s(ctx, 0);
}

void schedule(uint8_t* rdram, recomp_context* ctx, int64_t c, int64_t r, int64_t layer, int64_t delay,
              int64_t second, int64_t kind) {
    call_with_stack(rdram, ctx, func_800B4740, {c, r, layer, delay}, {second, kind});
}

bool excluded(const uint8_t* rdram, int64_t id) {
    if (id == 0 || id == 31) {
        return true;
    }
    for (const uint32_t record : kExcludedRecords) {
        if (id == lh(rdram, g(record + 2))) {
            return true;
        }
    }
    return false;
}

struct TopObject {
    bool found;
    int64_t object;
    int64_t x;
    int64_t y;
    int64_t h;
};

// The object on top of column (c, r), its placed entry retired; not found for an empty column
// or an excluded object.
TopObject top_object(uint8_t* rdram, recomp_context* ctx, int64_t c, int64_t r) {
    const int64_t h = call(rdram, ctx, func_8008A9C4, c, r);
    if (h == 0) {
        return {false, 0, 0, 0, 0};
    }
    const CellOwner owner = cell_owner(rdram, ctx, c, r, h);
    if (excluded(rdram, owner.kind)) {
        return {false, 0, 0, 0, 0};
    }
    const int64_t object = kind_record(rdram, owner.kind);
    call(rdram, ctx, func_80092454, object, owner.x, owner.y, h);
    return {true, object, owner.x, owner.y, h};
}

void remove_matching(uint8_t* rdram, recomp_context* ctx, const TopObject& top, int64_t mode) {
    call_with_stack(rdram, ctx, func_800C3FC0, {top.object, top.x, top.y, top.h}, {mode});
}

void object_routine(uint8_t* rdram, recomp_context* ctx, int64_t object, int64_t x, int64_t y, int64_t layer) {
    call_with_stack(rdram, ctx, func_800AF424, {object, x, y, layer}, {0, 1});
}

// The top object of (c, r) when that column's counter is still positive, removed in `mode`.
void remove_counted_column(uint8_t* rdram, recomp_context* ctx, int64_t c, int64_t r, int64_t mode) {
    if (call(rdram, ctx, func_800C3F6C, c, r) == 0) {
        return;
    }
    const TopObject top = top_object(rdram, ctx, c, r);
    if (top.found) {
        remove_matching(rdram, ctx, top, mode);
    }
}

int64_t cell_removal_random_below(uint8_t* rdram, recomp_context* ctx, int64_t n) { return call(rdram, ctx, func_80081E90, n); }

}  // namespace

// Counts the column's counter down when it is positive.
void func_800C3F24(uint8_t* rdram, recomp_context* ctx) {
    const int64_t address = counter_address(rdram, arg16(ctx, 0), arg16(ctx, 1));
    const int64_t counter = lb(rdram, address);
    if (counter > 0) {
        sb(rdram, address, addiu(counter, -1));
    }
}

// 1 when the column's counter is positive.
void func_800C3F6C(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, lb(rdram, counter_address(rdram, arg16(ctx, 0), arg16(ctx, 1))) > 0 ? 1 : 0);
}

// Removes one cell at once and lets the field's object routines react around it.
void func_800C4160(uint8_t* rdram, recomp_context* ctx) {
    const int64_t c = arg16(ctx, 0) & 31;
    const int64_t r = arg16(ctx, 1) & 31;
    const int64_t layer = arg16(ctx, 2);
    call(rdram, ctx, func_8008CA34, c, r, layer);
    object_routine(rdram, ctx, g(kNeighbourhoodRecord), addiu(c, -1) & 31, addiu(r, -1) & 31, layer);
    if (layer == 1 && lbu(rdram, g(guest_globals::kStageFlagByte)) == 0) {
        call(rdram, ctx, func_800AB4C8, g(kNeighbourhoodRecord), addiu(c, -1) & 31, addiu(r, -1) & 31, 0);
    }
    call(rdram, ctx, func_800C3F24, c, r);
}

// Removes one cell after the blast delay: 6 per cell of distance plus the blast's base delay;
// at once when that is not before the view cell's latest removal time or not positive.
void func_800C43E8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t column = arg16(ctx, 0);
    const int64_t row = arg16(ctx, 1);
    const int64_t layer = arg16(ctx, 2);
    const float dist = distance(rdram, ctx, column, row);
    const float base = static_cast<float>(static_cast<int32_t>(lhu(rdram, g(guest_globals::kBlastDelayBase))));
    const int64_t t = h16(trunc_w_s(base + 6.0f * dist));
    const int64_t record = current_record(rdram);
    const int64_t vc = subu(column, lw(rdram, addiu(record, kViewColumn))) & 31;
    const int64_t vr = subu(row, lw(rdram, addiu(record, kViewRow))) & 31;
    int64_t latest = 0;
    if (vc > 0 && vc < 16 && vr > 0 && vr < 16) {
        latest = addiu(srl(lbu(rdram, addu(g(kLatestRemoval), addu(sll(vr, 4), vc))), 1), 281);
    }
    const int64_t c = column & 31;
    const int64_t r = row & 31;
    if (latest < t || t <= 0) {
        call(rdram, ctx, func_800C4160, c, r, layer);
        return;
    }
    schedule(rdram, ctx, c, r, layer, t, subu(latest, t), 4);
    call(rdram, ctx, func_800C3F24, c, r);
}

// Removes one cell after the disc delay: 15 per cell of distance, a third of it before the
// effect and the rest after the removal base delay.
void func_800C6000(uint8_t* rdram, recomp_context* ctx) {
    const int64_t c = arg16(ctx, 0) & 31;
    const int64_t r = arg16(ctx, 1) & 31;
    const int64_t layer = arg16(ctx, 2);
    const int64_t t = h16(trunc_w_s(15.0f * distance(rdram, ctx, arg16(ctx, 0), arg16(ctx, 1))));
    const int64_t q = div32(t, 3).lo;
    const int64_t kind = lbu(rdram, g(guest_globals::kDiscVariant)) == 0 ? 6 : 3;
    schedule(rdram, ctx, c, r, layer, q, subu(addu(delay_base(rdram), t), q), kind);
    call(rdram, ctx, func_800C3F24, c, r);
}

// Removes the cells of object a0 at (a1, a2, a3) that still hold it: stack word 1 mode 1 at
// once, mode 2 blast-delayed; other modes only read.
void func_800C3FC0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t object = ctx->gpr[reg::a0];
    const int64_t column = arg16(ctx, 1);
    const int64_t row = arg16(ctx, 2);
    const int64_t layer = arg16(ctx, 3);
    const int64_t mode = h16(gameplay::stack_word(rdram, ctx, 1));
    const int64_t base = lh(rdram, object);
    for_each_mask_cell(rdram, object, column, row, [&](int64_t m, int64_t x, int64_t y) {
        if (call(rdram, ctx, func_8008A7A0, x, y, layer) != h16(addiu(addu(m, base), -1))) {
            return;
        }
        if (mode == 1) {
            call(rdram, ctx, func_800C4160, x, y, layer);
        } else if (mode == 2) {
            call(rdram, ctx, func_800C43E8, x, y, layer);
        }
    });
}

// Removes the object on top of column (a0, a1) at once, once per action.
void func_800C4260(uint8_t* rdram, recomp_context* ctx) {
    remove_counted_column(rdram, ctx, arg16(ctx, 0) & 31, arg16(ctx, 1) & 31, 1);
}

// Removes, blast-delayed and once per action, the object on top of the column at offset
// (a0, a1) from the effect centre.
void func_800C4654(uint8_t* rdram, recomp_context* ctx) {
    remove_counted_column(rdram, ctx, addu(arg16(ctx, 0), centre_x(rdram)) & 31,
                          addu(arg16(ctx, 1), centre_y(rdram)) & 31, 2);
}

// Removes the object on top of column (a0, a1) with flying debris.
void func_800C5668(uint8_t* rdram, recomp_context* ctx) {
    const TopObject top = top_object(rdram, ctx, arg16(ctx, 0) & 31, arg16(ctx, 1) & 31);
    if (!top.found) {
        return;
    }
    const int64_t spin = g(guest_globals::kFlySpin);
    const int64_t drift = g(guest_globals::kFlyVelocity);
    sh(rdram, spin, addiu(cell_removal_random_below(rdram, ctx, 64), -32));
    sh(rdram, addiu(spin, 50), addiu(cell_removal_random_below(rdram, ctx, 64), -32));
    sh(rdram, addiu(spin, 98), addiu(cell_removal_random_below(rdram, ctx, 64), 64));
    sh(rdram, drift, addiu(cell_removal_random_below(rdram, ctx, 1024), -512));
    sh(rdram, addiu(drift, 8), addiu(cell_removal_random_below(rdram, ctx, 1024), -512));
    sh(rdram, addiu(drift, 16), 0);
    const int64_t kind = lbu(rdram, g(guest_globals::kSweepMode)) != 0 ? 8 : 10;
    for_each_mask_cell(rdram, top.object, top.x, top.y, [&](int64_t, int64_t x, int64_t y) {
        if (call(rdram, ctx, func_8008A7A0, x, y, top.h) != 0) {
            schedule(rdram, ctx, x, y, top.h, 0, 12, kind);
        }
    });
    object_routine(rdram, ctx, top.object, top.x, top.y, top.h);
    if (top.h == 1) {
        call(rdram, ctx, func_800AB4C8, top.object, top.x, top.y, 0);
    }
}

// Removes, disc-delayed, the cells of the object's own kind on top of the column at offset
// (a0, a1) from the effect centre, while that column's counter is not 0.
void func_800C61F0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t c = addu(arg16(ctx, 0), centre_x(rdram)) & 31;
    const int64_t r = addu(arg16(ctx, 1), centre_y(rdram)) & 31;
    if (lb(rdram, counter_address(rdram, c, r)) == 0) {
        return;
    }
    const TopObject top = top_object(rdram, ctx, c, r);
    if (!top.found) {
        return;
    }
    const int64_t id = lh(rdram, addiu(top.object, kPieceId));
    for_each_mask_cell(rdram, top.object, top.x, top.y, [&](int64_t, int64_t x, int64_t y) {
        if (call(rdram, ctx, func_8008A7EC, x, y, top.h) == id) {
            call(rdram, ctx, func_800C6000, x, y, top.h);
        }
    });
}
