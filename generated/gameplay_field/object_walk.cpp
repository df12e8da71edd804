// The object table lookups and the chained object walk: when a piece leaves the field, the pieces
// resting on its cells that would fit one layer lower are registered in the current player's drop
// table (or, for the special kind, placed at once and walked again). a0 = a piece or located
// record; positions as signed halfwords.
#include "generated/gameplay_field/computer_player.h"

using namespace gameplay;

namespace {

// Records whose kind ids bound the kinds the walk handles; the last also marks the special kind.
constexpr uint32_t kFirstRangeLow = 0x80128458;
constexpr uint32_t kFirstRangeHigh = 0x8013DD10;
constexpr uint32_t kSecondRangeLow = 0x80131F78;
constexpr uint32_t kSpecialKindRecord = 0x80134BF8;
constexpr uint32_t kFirstEntryText = 0x800F0858;

constexpr int16_t kHasActivePiece = 11092;
constexpr int16_t kActiveSlot = 11098;
constexpr int16_t kActiveX = 11106;
constexpr int16_t kActiveY = 11108;
constexpr int16_t kActiveLayer = 11110;
constexpr int16_t kDropTable = 9676;
constexpr int16_t kActionCounter = 9382;
constexpr int16_t kActionValue = 9396;
constexpr int64_t kDropTableFull = 64;
constexpr int64_t kWalkCode = 0x408;

// The walk's guest frame: the located-piece record (the locate routine writes 16 bytes; 20 are
// kept) and the visit list of nine 10-byte entries.
constexpr int16_t kObjectWalkFrameSize = 144;
constexpr int16_t kObjectWalkLocated = 24;
constexpr int16_t kVisits = 48;
constexpr int kVisitCount = 9;

int64_t kind_id(const uint8_t* rdram, int64_t record) { return lh(rdram, addiu(record, 2)); }

bool walked_kind(const uint8_t* rdram, int64_t k) {
    const auto id = [rdram](uint32_t r) { return kind_id(rdram, g(r)); };
    return (id(kFirstRangeLow) <= k && k <= id(kFirstRangeHigh)) ||
           (id(kSecondRangeLow) <= k && k <= id(kSpecialKindRecord));
}

}  // namespace

// The lowest object_table slot holding a record of kind a0; -1 when none.
void func_800AF318(uint8_t* rdram, recomp_context* ctx) {
    const int64_t kind = arg16(ctx, 0);
    for (int64_t slot = 0; slot < 48; ++slot) {
        const int64_t record = lw(rdram, addu(g(guest_globals::kObjectTable), sll(slot, 2)));
        if (record != 0 && kind_id(rdram, record) == kind) return set_v0(ctx, slot);
    }
    set_v0(ctx, -1);
}

// 1 when the located piece a0 is the current player's active piece.
void func_800AF384(uint8_t* rdram, recomp_context* ctx) {
    const int64_t located = ctx->gpr[reg::a0];
    const int64_t rec = current_record(rdram);
    if (lh(rdram, addiu(rec, kHasActivePiece)) == 0) return set_v0(ctx, 0);
    const bool x = lh(rdram, addiu(rec, kActiveX)) == lh(rdram, located + 10);
    const bool y = lh(rdram, addiu(rec, kActiveY)) == lh(rdram, located + 12);
    const bool layer = lh(rdram, addiu(rec, kActiveLayer)) == lh(rdram, located + 14);
    const int64_t slot_record =
        lw(rdram, addu(g(guest_globals::kObjectTable), sll(lh(rdram, addiu(rec, kActiveSlot)), 2)));
    const bool kind = kind_id(rdram, slot_record) == lh(rdram, located + 4);
    set_v0(ctx, x && y && layer && kind ? 1 : 0);
}

// Walks the cells of the departed piece a0 at (a1, a2, a3) and registers the pieces above them
// that would drop; the stack words are the delay base and the tag of the entries.
void func_800AF424(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1), y = arg16(ctx, 2), layer = arg16(ctx, 3);
    const int64_t delay = h16(stack_word(rdram, ctx, 1));
    const int64_t tag = h16(stack_word(rdram, ctx, 2));
    if (!walked_kind(rdram, kind_id(rdram, piece))) return;

    const computer::GuestFrame frame(ctx, kObjectWalkFrameSize);
    const int64_t located = frame.at(kObjectWalkLocated);
    const auto visit = [&frame](int i, int field) { return frame.at(static_cast<int16_t>(kVisits + 10 * i + 2 * field)); };
    for (int i = 0; i < kVisitCount; ++i) {
        sh(rdram, visit(i, 0), -1);
        sh(rdram, visit(i, 1), -1);
        sh(rdram, visit(i, 2), -1);
        sh(rdram, visit(i, 4), 0);
    }
    int count = 0;
    if (layer < 1 || layer > 6) return;

    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (mask_entry(rdram, piece, i, j) == 0) continue;
            const int64_t cx = h16(x + i), cy = h16(y + j);
            if (h16(call(rdram, ctx, func_8008A7A0, cx, cy, layer)) != 0) continue;
            call(rdram, ctx, func_80093214, located, cx, cy, h16(layer + 1));
            const int64_t lx = lh(rdram, located + 10), ly = lh(rdram, located + 12);
            const int64_t ll = lh(rdram, located + 14), lk = lh(rdram, located + 4);

            bool seen = false;
            for (int v = 0; v < count; ++v) seen = seen || (lh(rdram, visit(v, 0)) == lx && lh(rdram, visit(v, 1)) == ly);
            if (call(rdram, ctx, func_800923A0, located, -1) == 0) seen = true;
            if (call(rdram, ctx, func_800AF384, located) != 0) seen = true;
            if (seen) continue;

            const int64_t p = kind_record(rdram, lk);
            if (call(rdram, ctx, func_8008DBF8, p, lx, ly, h16(ll - 1)) != 0) continue;
            if (lk == 0) continue;
            const int64_t slot = h16(call(rdram, ctx, func_800AF318, lk));
            if (kind_id(rdram, p) == kind_id(rdram, g(kSpecialKindRecord))) {
                call_with_stack(rdram, ctx, func_800C2848, {p, lx, ly, ll}, {31, 0});
                call_with_stack(rdram, ctx, func_800AF424, {p, lx, ly, ll}, {delay, tag});
                continue;
            }
            if (slot == -1) continue;

            sh(rdram, visit(count, 0), lx);
            sh(rdram, visit(count, 1), ly);
            sh(rdram, visit(count, 2), ll);
            sh(rdram, visit(count, 3), lk);
            sh(rdram, visit(count, 4), 1);
            ++count;

            const int64_t e = h16(call(rdram, ctx, func_800921A8));
            if (e == kDropTableFull) {
                if (lh(rdram, g(guest_globals::kPlayerCount)) == 1) {
                    const int64_t slot_record = lw(rdram, addu(g(guest_globals::kObjectTable), sll(slot, 2)));
                    call_with_stack(rdram, ctx, func_8008CF50, {slot_record, lx, ly, ll}, {31, 1});
                }
                continue;
            }
            const int64_t rec = current_record(rdram);
            const int64_t entry = addu(rec, kDropTable + 20 * e);
            sh(rdram, entry + 4, slot);
            sh(rdram, entry + 6, kWalkCode);
            sh(rdram, entry + 8, delay + 15);
            sh(rdram, entry + 10, lx);
            sh(rdram, entry + 12, ly);
            sh(rdram, entry + 14, ll);
            sh(rdram, entry + 16, call(rdram, ctx, func_8008AF00, p, lx, ly, ll));
            sh(rdram, entry + 18, tag);
            const int64_t now = current_record(rdram);
            if (lh(rdram, addiu(now, kActionCounter)) == 0) {
                sh(rdram, addiu(now, kActionCounter), 1);
                sh(rdram, addiu(now, kActionValue), 1);
                call(rdram, ctx, func_80029760, g(kFirstEntryText));
            }
        }
    }
}
