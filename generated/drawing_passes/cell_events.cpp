// Timed cell events: each player's table of events attached to blocks of its field. First-stage
// kinds mark the block's flag byte and re-arm; second-stage kinds break the block up, re-walk the
// objects around it and free themselves.
#include "generated/drawing_passes/pass_kit.h"

using namespace gameplay;

namespace {

constexpr int16_t kEvents = 5774;  // 260 x 10 bytes
constexpr int16_t kCellEventsSlots = 8374;   // 260 bytes: free indices from the count upward
constexpr int16_t kCellEventsCount = 8634;   // byte
constexpr int64_t kEventCount = 260;
constexpr int16_t kPlayerState = 4724;

// An event entry.
constexpr int16_t kCellEventsTimer = 0;
constexpr int16_t kReload = 2;
constexpr int16_t kCellEventsColumn = 4;
constexpr int16_t kCellEventsRow = 5;
constexpr int16_t kCellEventsLayer = 6;
constexpr int16_t kCellEventsKind = 7;
constexpr int16_t kCellEventsValue = 8;

constexpr uint32_t kForbiddenValue = 0x8013F348;
constexpr uint32_t kCellEventsWalkRecord = 0x80131F78;
constexpr uint32_t kNoBlockText = 0x800F0A74;
constexpr uint32_t kForbiddenText = 0x800F0AA4;
constexpr uint32_t kPresentText = 0x800F0AE0;
constexpr uint32_t kChangedText = 0x800F0B24;
// The count and the free indices are bytes: past 255 live events the count would wrap and hand
// out indices in use.
constexpr int64_t kMostLive = 255;

int64_t event_at(const uint8_t* rdram, int64_t i) { return addu(addiu(current_record(rdram), kEvents), mult(i, 10).lo); }

void cell_events_debug_print(uint8_t* rdram, recomp_context* ctx, uint32_t text) { call(rdram, ctx, func_80029760, g(text)); }

// 1 when a live event sits at the cell (and, with `match_value`, holds `value`).
int64_t find(const uint8_t* rdram, const recomp_context* ctx, bool match_value) {
    const int64_t x = ctx->gpr[reg::a0] & 31;
    const int64_t y = ctx->gpr[reg::a1] & 31;
    const int64_t layer = ctx->gpr[reg::a2] & 0xFF;
    const int64_t value = arg16(ctx, 3);
    for (int64_t i = 0; i < kEventCount; ++i) {
        const int64_t e = event_at(rdram, i);
        if (lbu(rdram, addiu(e, kCellEventsKind)) != 0 && lbu(rdram, addiu(e, kCellEventsColumn)) == x && lbu(rdram, addiu(e, kCellEventsRow)) == y &&
            lbu(rdram, addiu(e, kCellEventsLayer)) == layer && (!match_value || lh(rdram, addiu(e, kCellEventsValue)) == value)) {
            return 1;
        }
    }
    return 0;
}

struct Cell {
    int64_t x, y, layer;
};

// Moves the entry's column and row one back and re-walks the objects of the 3x3 area there.
void cell_events_walk(uint8_t* rdram, recomp_context* ctx, int64_t e, const Cell& c) {
    const int64_t x = subu(c.x, 1) & 31;
    const int64_t y = subu(c.y, 1) & 31;
    sb(rdram, addiu(e, kCellEventsColumn), x);
    sb(rdram, addiu(e, kCellEventsRow), y);
    call_with_stack(rdram, ctx, func_800AF424, {g(kCellEventsWalkRecord), x, y, c.layer}, {0, 1});
}

// On layer 1, runs the player's event routine for the cell's area.
void layer1_routine(uint8_t* rdram, recomp_context* ctx, const Cell& c) {
    if (c.layer != 1) {
        return;
    }
    const int64_t x = subu(c.x, 1) & 31;
    const int64_t y = subu(c.y, 1) & 31;
    int64_t stage_flag = lbu(rdram, g(guest_globals::kStageFlagByte));
    if (stage_flag != 0 && lbu(rdram, addiu(current_record(rdram), kPlayerState)) == 0) {
        call(rdram, ctx, func_800AB4C8, g(kCellEventsWalkRecord), x, y, 0);
        stage_flag = lbu(rdram, g(guest_globals::kStageFlagByte));
    }
    if (stage_flag == 0) {
        call(rdram, ctx, func_800AB4C8, g(kCellEventsWalkRecord), x, y, 0);
    }
}

void break_up(uint8_t* rdram, recomp_context* ctx, const Cell& c, int64_t speed, int64_t life) {
    const int64_t flags = flag_byte(rdram, c.x, c.y, c.layer);
    call_with_stack(rdram, ctx, func_800B5DBC, {c.x, c.y, c.layer, speed}, {16, life, flags});
}

void or_flags(uint8_t* rdram, const Cell& c, int64_t bits) {
    const int64_t at = flag_byte_address(rdram, c.x, c.y, c.layer);
    sb(rdram, at, lbu(rdram, at) | bits);
}

void clear_flag80(uint8_t* rdram, const Cell& c) {
    const int64_t at = flag_byte_address(rdram, c.x, c.y, c.layer);
    sb(rdram, at, lbu(rdram, at) & 0x7F);
}

void rearm(uint8_t* rdram, int64_t e, int64_t kind) {
    sb(rdram, addiu(e, kCellEventsKind), kind);
    sh(rdram, addiu(e, kCellEventsTimer), lh(rdram, addiu(e, kReload)));
}

void free_event(uint8_t* rdram, recomp_context* ctx, int64_t e, int64_t i) { call(rdram, ctx, func_800B49F8, e, i); }

int64_t cell_events_random_below(uint8_t* rdram, recomp_context* ctx, int64_t n) { return call(rdram, ctx, func_80081E90, n); }

// Runs the action of an event whose time is up.
void act(uint8_t* rdram, recomp_context* ctx, int64_t e, int64_t i, int64_t kind, const Cell& c) {
    switch (kind) {
    case 1:
        cell_events_walk(rdram, ctx, e, c);
        free_event(rdram, ctx, e, i);
        break;
    case 2: {
        const bool one_player = lh(rdram, g(guest_globals::kPlayerCount)) == 1;
        break_up(rdram, ctx, c, one_player ? 0xC000 : 0x18000, one_player ? 120 : 60);
        cell_events_walk(rdram, ctx, e, c);
        layer1_routine(rdram, ctx, c);
        free_event(rdram, ctx, e, i);
        break;
    }
    case 3:
        or_flags(rdram, c, 0xC0);
        rearm(rdram, e, 2);
        break;
    case 4:
        or_flags(rdram, c, 0x80);
        rearm(rdram, e, 5);
        break;
    case 5: {
        const int64_t r = cell_events_random_below(rdram, ctx, 10);
        break_up(rdram, ctx, c, 0x18000, subu(45, r));
        layer1_routine(rdram, ctx, c);
        sh(rdram, addiu(e, kCellEventsTimer), 20);
        sb(rdram, addiu(e, kCellEventsKind), 1);
        break;
    }
    case 6:
        or_flags(rdram, c, 0xC0);
        rearm(rdram, e, 7);
        break;
    case 7: {
        const int64_t r = cell_events_random_below(rdram, ctx, 10);
        break_up(rdram, ctx, c, 0x10000, subu(45, r));
        cell_events_walk(rdram, ctx, e, c);
        layer1_routine(rdram, ctx, c);
        free_event(rdram, ctx, e, i);
        break;
    }
    case 8:
        or_flags(rdram, c, 0x40);
        rearm(rdram, e, 9);
        break;
    case 9:
        clear_flag80(rdram, c);
        break_up(rdram, ctx, c, 0xC000, 120);
        cell_events_walk(rdram, ctx, e, c);
        layer1_routine(rdram, ctx, c);
        free_event(rdram, ctx, e, i);
        break;
    case 10:
        or_flags(rdram, c, 0x40);
        rearm(rdram, e, 11);
        break;
    case 11:
        clear_flag80(rdram, c);
        call(rdram, ctx, func_800B6AA8, c.x, c.y, c.layer);
        cell_events_walk(rdram, ctx, e, c);
        layer1_routine(rdram, ctx, c);
        free_event(rdram, ctx, e, i);
        break;
    default:  // unknown kinds stay live as they are
        break;
    }
}

}  // namespace

// Empties the current player's event table.
void func_800B459C(uint8_t* rdram, recomp_context*) {
    const int64_t record = current_record(rdram);
    sb(rdram, addiu(record, kCellEventsCount), 0);
    for (int64_t i = 0; i < kEventCount; ++i) {
        sb(rdram, addu(addiu(record, kCellEventsSlots), i), i & 0xFF);
        sb(rdram, addiu(event_at(rdram, i), kCellEventsKind), 0);
    }
}

// 1 when a live event sits at (a0, a1, a2) and holds the cell value a3.
void func_800B45F4(uint8_t* rdram, recomp_context* ctx) { set_v0(ctx, find(rdram, ctx, true)); }

// 1 when a live event sits at (a0, a1, a2).
void func_800B46A8(uint8_t* rdram, recomp_context* ctx) { set_v0(ctx, find(rdram, ctx, false)); }

// Adds an event at (a0, a1, a2) with timer a3, reload (stack) and kind (stack), unless the cell
// has no block, holds the forbidden value, already has an event, or the table is full.
void func_800B4740(uint8_t* rdram, recomp_context* ctx) {
    const int64_t layer = ctx->gpr[reg::a2] & 0xFF;
    if (layer == 0) {
        return;
    }
    const int64_t x = ctx->gpr[reg::a0] & 31;
    const int64_t y = ctx->gpr[reg::a1] & 31;
    const int64_t timer = ctx->gpr[reg::a3];
    const int64_t reload = stack_word(rdram, ctx, 1);
    const int64_t kind = stack_word(rdram, ctx, 2);
    if (call(rdram, ctx, func_8008A7EC, x, y, layer) == 31) {
        cell_events_debug_print(rdram, ctx, kNoBlockText);
        return;
    }
    if (call(rdram, ctx, func_8008A7A0, x, y, layer) == lh(rdram, g(kForbiddenValue))) {
        cell_events_debug_print(rdram, ctx, kForbiddenText);
        return;
    }
    if (call(rdram, ctx, func_800B46A8, x, y, layer) != 0) {
        cell_events_debug_print(rdram, ctx, kPresentText);
        return;
    }
    const int64_t record = current_record(rdram);
    const int64_t n = lbu(rdram, addiu(record, kCellEventsCount));
    if (n >= kMostLive) {
        cell_events_debug_print(rdram, ctx, kPresentText);
        return;
    }
    const int64_t i = lbu(rdram, addu(addiu(record, kCellEventsSlots), n));
    sb(rdram, addiu(record, kCellEventsCount), addiu(n, 1));
    const int64_t e = event_at(rdram, i);
    sb(rdram, addiu(e, kCellEventsColumn), x);
    sb(rdram, addiu(e, kCellEventsRow), y);
    sb(rdram, addiu(e, kCellEventsLayer), layer);
    sh(rdram, addiu(e, kCellEventsTimer), timer);
    sh(rdram, addiu(e, kReload), reload);
    sb(rdram, addiu(e, kCellEventsKind), kind);
    sh(rdram, addiu(e, kCellEventsValue), cell_value(rdram, x, y, layer));
}

// Frees the event at a0 with index a1. With the count already 0 the index is not put back.
void func_800B49F8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t e = ctx->gpr[reg::a0];
    if (lbu(rdram, addiu(e, kCellEventsKind)) == 0) {
        return;
    }
    sb(rdram, addiu(e, kCellEventsKind), 0);
    const int64_t record = current_record(rdram);
    const int64_t n = lbu(rdram, addiu(record, kCellEventsCount));
    if (n != 0) {
        sb(rdram, addiu(record, kCellEventsCount), subu(n, 1));
        sb(rdram, addu(addiu(record, kCellEventsSlots), subu(n, 1)), ctx->gpr[reg::a1] & 0xFF);
    }
}

// Counts every live event down by the frame's ticks and runs those whose time is up.
void func_800B4A54(uint8_t* rdram, recomp_context* ctx) {
    for (int64_t i = 0; i < kEventCount; ++i) {
        const int64_t e = event_at(rdram, i);
        const int64_t kind = lbu(rdram, addiu(e, kCellEventsKind));
        if (kind == 0) {
            continue;
        }
        const int64_t step = lh(rdram, g(guest_globals::kFrameSteps));
        const int64_t timer = lh(rdram, addiu(e, kCellEventsTimer));
        if (step < timer) {
            sh(rdram, addiu(e, kCellEventsTimer), subu(timer, step));
            continue;
        }
        const Cell c{lbu(rdram, addiu(e, kCellEventsColumn)), lbu(rdram, addiu(e, kCellEventsRow)), lbu(rdram, addiu(e, kCellEventsLayer))};
        if (kind != 1 && cell_value(rdram, c.x, c.y, c.layer) != lh(rdram, addiu(e, kCellEventsValue))) {
            free_event(rdram, ctx, e, i);
            cell_events_debug_print(rdram, ctx, kChangedText);
            continue;
        }
        act(rdram, ctx, e, i, kind, c);
    }
}
