// Play-record routines of the object step: re-marking the top piece of a column, the intact-piece
// test, the counter exchanged with the partner, the delay of new neighbour entries, the reset
// after a clearing and the threshold counter. Small arguments are signed halfwords.
#include <bit>

#include "generated/gameplay_objects/objects_kit.h"

using namespace gameplay;
using namespace gameplay::objects;

namespace {

// Kind numbers of the kind-33, 32, 34, 35, 36 and 37 records.
constexpr uint32_t kShapedKinds[6] = {0x80127CF2, 0x8012845A, 0x80128BC2, 0x8012932A, 0x80129A92, 0x8012A1FA};
constexpr uint32_t kPartnerRecords = 0x800E4470;
constexpr uint32_t kRecordRoutinesPlayStyle = 0x800DFD4C;
constexpr uint32_t kDelayBound = 0x800F0FF8;  // double

}  // namespace

// Re-marks the shaped piece on top of column (x, y): with a3 set through the 0x40 placement
// (sound 35), with stack word 1 set through the 0x20 placement (sound 1).
void func_80093A00(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t first = arg16(ctx, 3);
    const int64_t second = h16(stack_word(rdram, ctx, 1));
    const int64_t top = call(rdram, ctx, func_8008A9C4, x, y);
    if (top < 1 || top > 7) {
        return;
    }
    const int64_t kind = call(rdram, ctx, func_8008A7EC, x, y, top);
    bool shaped = false;
    for (const uint32_t k : kShapedKinds) {
        shaped = shaped || kind == lh(rdram, g(k));
    }
    if (!shaped) {
        return;
    }
    LocalRecord position(rdram, ctx);
    const int64_t record = position.address();
    call(rdram, ctx, func_80093214, record, x, y, top);
    const int64_t piece = kind_record(rdram, kind);
    auto rewrite = [&](recomp_func_t placement) {
        call(rdram, ctx, placement, piece, lh(rdram, addiu(record, 10)), lh(rdram, addiu(record, 12)),
             lh(rdram, addiu(record, 14)));
    };
    if (first != 0) {
        play_effect(rdram, ctx, 35);
        rewrite(func_8008D34C);
    }
    if (second != 0) {
        play_effect(rdram, ctx, 1);
        rewrite(func_8008D62C);
    }
}

// 1 when the cell holds a block of a piece standing intact at its origin.
void func_80093B84(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t z = arg16(ctx, 2);
    const int64_t kind = call(rdram, ctx, func_8008A7EC, x, y, z);
    if (kind == 0) {
        set_v0(ctx, 0);
        return;
    }
    LocalRecord position(rdram, ctx);
    const int64_t record = position.address();
    call(rdram, ctx, func_80093214, record, x, y, z);
    set_v0(ctx, call(rdram, ctx, func_800924E0, kind_record(rdram, kind), lh(rdram, addiu(record, 10)),
                     lh(rdram, addiu(record, 12)), lh(rdram, addiu(record, 14))));
}

// Adds a0 to the current record's exchanged counter and takes it from the partner's (not below 0).
void func_8009398C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t amount = arg16(ctx, 0);
    const int64_t record = current_record(rdram);
    sh(rdram, addiu(record, 10978), lh(rdram, addiu(record, 10978)) + amount);
    const int64_t partner_index = lh(rdram, addiu(record, 9144));
    if (partner_index == -1) {
        return;
    }
    const int64_t partner = lw(rdram, addu(g(kPartnerRecords), sll(partner_index, 2)));
    const int64_t left = h16(lh(rdram, addiu(partner, 10978)) - amount);
    sh(rdram, addiu(partner, 10978), left < 0 ? 0 : left);
}

// Delay of new neighbour entries: 21 in play style 2, else 6 x count + 21 (69 past the image's
// bound); 0 when a0 is set outside play style 2.
void func_80094030(uint8_t* rdram, recomp_context* ctx) {
    const int64_t flag = arg16(ctx, 0);
    if (lh(rdram, g(kRecordRoutinesPlayStyle)) == 2) {
        set_v0(ctx, 21);
        return;
    }
    const double count = static_cast<double>(static_cast<int32_t>(lh(rdram, addiu(current_record(rdram), 9404))));
    int64_t delay = h16(trunc_w_d(6.0 * count + 21.0));
    const double bound = std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, g(kDelayBound))));
    if (static_cast<double>(static_cast<int32_t>(delay)) > bound) {
        delay = 69;
    }
    set_v0(ctx, flag == 0 ? delay : 0);
}

// Resets play record a0's timing state after a clearing (sound 40).
void func_800940F0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    auto set = [&](int16_t offset, int64_t v) { sh(rdram, addiu(record, offset), v); };
    auto get = [&](int16_t offset) { return lh(rdram, addiu(record, offset)); };
    call(rdram, ctx, func_800ADC44, record);
    set(9400, get(9400) + 130);
    set(9382, 0);
    set(11100, 1);
    set(9136, 1);
    set(9398, 1);
    set(9184, get(9400) - 5);
    set(10982, 0);
    set(10984, 0);
    set(9124, 0);
    set(9134, 1);
    sw(rdram, addiu(record, 9220), 0);
    sw(rdram, addiu(record, 9228), 0);
    set(10996, 1);
    sw(rdram, addiu(record, 9224), std::bit_cast<uint32_t>(0.0f));
    if (get(9140) == 0 && get(11646) != 0) {
        set(11646, get(11646) - 1);
    }
    sb(rdram, addiu(record, 1794), 255);
    call(rdram, ctx, func_800B850C, record);
    if (get(11646) < 0) {
        set(11646, 0);
    }
    play_effect(rdram, ctx, 40);
    set(12834, 0);
}

// Adds a0 to the threshold counter; at the threshold it restarts, plays sound 42 and raises
// the byte +1794.
void func_800941B8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t amount = ctx->gpr[reg::a0];
    const int64_t record = current_record(rdram);
    const int64_t counter = (lhu(rdram, addiu(record, 10988)) + amount) & 0xFFFF;
    sh(rdram, addiu(record, 10988), counter);
    if (counter >= lh(rdram, addiu(record, 10990))) {
        sh(rdram, addiu(record, 10988), 0);
        play_effect(rdram, ctx, 42);
        const int64_t byte = addiu(current_record(rdram), 1794);
        sb(rdram, byte, lbu(rdram, byte) + 1);
    }
}
