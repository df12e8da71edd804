// Connected groups: every copy of a piece joined to a start position, sideways through the
// piece's neighbour offsets and downward through flagged cells, gathered into the current
// player's group list (at most 16 members) and optionally scheduled for timed removal.
// a0 piece, a1 x, a2 y, a3 layer; further arguments in the caller's stack slots.
#include "generated/gameplay_drivers/play_record.h"
#include "generated/gameplay_objects/objects_kit.h"

using namespace gameplay;
using namespace gameplay::record;

namespace {

int64_t group_count(const uint8_t* rdram, int64_t record) { return lh(rdram, addiu(record, kGroupCount)); }
int64_t group_limit(const uint8_t* rdram, int64_t record) { return lh(rdram, addiu(record, kGroupLimit)); }
int64_t member_address(int64_t record, int64_t i) { return addu(addiu(record, kGroupList), sll(i, 4)); }

bool group_collection_present_free(uint8_t* rdram, recomp_context* ctx, int64_t piece, int64_t x, int64_t y, int64_t z) {
    return call(rdram, ctx, func_80092824, piece, x, y, z) != 0;
}

void group_collection_walk(uint8_t* rdram, recomp_context* ctx, int64_t piece, int64_t x, int64_t y, int64_t z, int64_t from_above) {
    call_with_stack(rdram, ctx, func_800C8210, {piece, x, y, z}, {from_above});
}

}  // namespace

// Appends the piece at (x, y, layer) with member flags (stack word 1) and lifts it off the field.
void func_800C80D8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    const int64_t member_flags = h16(gameplay::stack_word(rdram, ctx, 1));
    int64_t record = current_record(rdram);
    const int64_t count = group_count(rdram, record);
    if (count >= group_limit(rdram, record)) {
        return;
    }
    const int64_t member = member_address(record, count);
    sw(rdram, addiu(member, kMemberPiece), piece);
    sh(rdram, addiu(member, kMemberX), x);
    sh(rdram, addiu(member, kMemberY), y);
    sh(rdram, addiu(member, kMemberLayer), z);
    sh(rdram, addiu(member, kMemberCell), call(rdram, ctx, func_8008AFC8, piece, x, y, z));
    sh(rdram, addiu(member, kMemberFlags), member_flags);
    call(rdram, ctx, func_8008CB98, piece, x, y, z);
    record = current_record(rdram);
    sh(rdram, addiu(record, kGroupCount), addiu(group_count(rdram, record), 1));
}

// Collects the group reachable from (x, y, layer), depth first in neighbour order; stack word 1
// is 1 when this position was reached from the layer above.
void func_800C8210(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    const int64_t from_above = h16(gameplay::stack_word(rdram, ctx, 1));
    const int64_t record = current_record(rdram);
    if (group_count(rdram, record) >= group_limit(rdram, record)) {
        return;
    }
    int64_t f = call(rdram, ctx, func_8008AF00, piece, x, y, z);
    const int64_t hit = placed_index_at(rdram, ctx, x, y, z);
    if (hit >= 0) {
        f = lh(rdram, addiu(objects::entry_address(record, hit), 16));
    }
    if (from_above != 0) {
        f |= 0x10;
    }
    call_with_stack(rdram, ctx, func_800C80D8, {piece, x, y, z}, {f});
    const int64_t count = lh(rdram, addiu(piece, kNeighbourCount));
    for (int64_t k = 0; k < count; ++k) {
        const int64_t nx = subu(x, lb(rdram, addu(addiu(piece, kNeighbourOffsets), sll(k, 1))));
        const int64_t ny = addu(y, lb(rdram, addu(addiu(piece, kNeighbourOffsets + 1), sll(k, 1))));
        if (group_collection_present_free(rdram, ctx, piece, nx, ny, z)) {
            group_collection_walk(rdram, ctx, piece, nx, ny, z, 0);
        }
        if (group_count(rdram, record) >= group_limit(rdram, record)) {
            return;
        }
    }
    const int64_t below = addiu(z, -1);
    if (z >= 2 && (f | from_above) != 0 && group_collection_present_free(rdram, ctx, piece, x, y, below)) {
        group_collection_walk(rdram, ctx, piece, x, y, below, 1);
    }
}

// Collects the group of the piece at (x, y, layer), puts the field back and, when asked,
// schedules the members for timed removal. Stack words: limit, schedule, min_count,
// start_flags (bits 0x18), mode (1 = needs a guarded neighbour first). v0 = members collected.
void func_800C84C8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1);
    const int64_t y = arg16(ctx, 2);
    const int64_t z = arg16(ctx, 3);
    int64_t limit = h16(gameplay::stack_word(rdram, ctx, 1));
    const int64_t schedule = h16(gameplay::stack_word(rdram, ctx, 2));
    const int64_t min_count = h16(gameplay::stack_word(rdram, ctx, 3));
    const int64_t start_flags = h16(gameplay::stack_word(rdram, ctx, 4));
    const int64_t mode = h16(gameplay::stack_word(rdram, ctx, 5));

    const int64_t id = lh(rdram, addiu(piece, kPieceId));
    if (id >= lh(rdram, g(guest_globals::kGroupIdLow)) && id <= lh(rdram, g(guest_globals::kGroupIdHigh))) {
        set_v0(ctx, 0);
        return;
    }
    const int64_t record = current_record(rdram);
    if (limit > 16 || limit <= 0) {
        limit = 16;
    }
    sh(rdram, addiu(record, kGroupLimit), limit);
    sh(rdram, addiu(record, kGroupCount), 0);
    if (call(rdram, ctx, func_800924E0, piece, x, y, z) == 0 ||
        (mode == 1 && call(rdram, ctx, func_800C8C48, piece, x, y, z) == 0)) {
        set_v0(ctx, 0);
        return;
    }
    group_collection_walk(rdram, ctx, piece, x, y, z, (start_flags & 0x18) != 0 ? 1 : 0);

    for (int64_t i = 0; i < group_count(rdram, record); ++i) {
        const int64_t member = member_address(record, i);
        const int64_t mp = lw(rdram, addiu(member, kMemberPiece));
        const int64_t mx = lh(rdram, addiu(member, kMemberX));
        const int64_t my = lh(rdram, addiu(member, kMemberY));
        const int64_t mz = lh(rdram, addiu(member, kMemberLayer));
        call_with_stack(rdram, ctx, func_8008D90C, {mp, mx, my, mz}, {lh(rdram, addiu(member, kMemberCell))});
        const int64_t count = group_count(rdram, record);
        if (schedule == 0 || count < min_count) {
            continue;
        }
        int64_t kind_word = 6;
        for (int64_t j = 0; j < count; ++j) {
            const int64_t other = member_address(record, j);
            if (lh(rdram, addiu(other, kMemberX)) == mx && lh(rdram, addiu(other, kMemberY)) == my &&
                (lh(rdram, addiu(other, kMemberFlags)) & 0x18) != 0) {
                kind_word = 6 + 0x10;
                break;
            }
        }
        if (placed_index_at(rdram, ctx, mx, my, mz) >= 0) {
            continue;
        }
        if (lh(rdram, g(guest_globals::kPlayOption)) == 2 && mx != x && my != y) {
            continue;
        }
        call_with_stack(rdram, ctx, func_80093C08, {mp, mx, my, mz},
                        {kind_word, addiu(mult(6, i).lo, 30), 1, 1});
    }
    set_v0(ctx, group_count(rdram, record));
}
