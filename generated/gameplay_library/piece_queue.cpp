// The current play record's piece queue: pushes with and without the per-entry records, the deal
// table and its yield, and the deal from the record's own random stream. a0 is a signed halfword.
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

constexpr int16_t kRecords1 = 0x21D8;  // 10 x 16 bytes
constexpr int16_t kRecords2 = 0x2278;  // 10 x 12 bytes
constexpr int16_t kRecords3 = 0x22F0;  // 10 x 12 bytes
constexpr int16_t kPieceQueueQueue = 0x2374;     // 10 signed halfwords
constexpr int16_t kNewRecord3 = 0x2388;
constexpr int16_t kNewRecord1 = 0x2394;
constexpr int16_t kStream = 0x239C;
constexpr int16_t kDealTable = 0x2C1E;  // 40 signed halfwords
// The break of the guest's division guard in the yield.
constexpr uint32_t kYieldDivideBreak = 0x8008A678;

void push_queue(uint8_t* rdram, int64_t record, int64_t value) {
    const int64_t queue = addiu(record, kPieceQueueQueue);
    sh(rdram, addiu(queue, 18), lh(rdram, queue));
    for (int16_t i = 0; i < 8; ++i) {
        sh(rdram, addiu(queue, static_cast<int16_t>(2 * i)), lh(rdram, addiu(queue, static_cast<int16_t>(2 * i + 2))));
    }
    sh(rdram, addiu(queue, 16), value);
}

void copy_words(uint8_t* rdram, int64_t to, int64_t from, int words) {
    for (int16_t k = 0; k < words; ++k) {
        sw(rdram, addiu(to, static_cast<int16_t>(4 * k)), lw(rdram, addiu(from, static_cast<int16_t>(4 * k))));
    }
}

// Moves records i + 1 -> i (or 0 -> 9) of all three arrays, R1 then R3 then R2.
void move_records(uint8_t* rdram, int64_t record, int to, int from) {
    copy_words(rdram, addiu(record, static_cast<int16_t>(kRecords1 + 16 * to)),
               addiu(record, static_cast<int16_t>(kRecords1 + 16 * from)), 4);
    copy_words(rdram, addiu(record, static_cast<int16_t>(kRecords3 + 12 * to)),
               addiu(record, static_cast<int16_t>(kRecords3 + 12 * from)), 3);
    copy_words(rdram, addiu(record, static_cast<int16_t>(kRecords2 + 12 * to)),
               addiu(record, static_cast<int16_t>(kRecords2 + 12 * from)), 3);
}

}  // namespace

// Pushes a0 onto the queue; the records move with their entries and entry 8 gets fresh ones.
void func_8008A2BC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t value = arg16(ctx, 0);
    const int64_t record = current_record(rdram);
    push_queue(rdram, record, value);
    move_records(rdram, record, 9, 0);
    for (int i = 0; i < 8; ++i) {
        move_records(rdram, record, i, i + 1);
    }
    const int64_t r1 = addiu(record, kRecords1 + 16 * 8);
    for (int16_t k = 0; k < 3; ++k) {
        const float v = static_cast<float>(static_cast<int32_t>(lh(rdram, addiu(record, static_cast<int16_t>(kNewRecord1 + 2 * k)))));
        sw(rdram, addiu(r1, static_cast<int16_t>(4 * k)), std::bit_cast<uint32_t>(v));
    }
    sw(rdram, addiu(r1, 12), std::bit_cast<uint32_t>(0.0f));
    copy_words(rdram, addiu(record, kRecords3 + 12 * 8), addiu(record, kNewRecord3), 3);
    const int64_t r2 = addiu(record, kRecords2 + 12 * 8);
    for (int16_t k = 0; k < 3; ++k) {
        sw(rdram, addiu(r2, static_cast<int16_t>(4 * k)), std::bit_cast<uint32_t>(0.0f));
    }
}

// Pushes a0 onto the queue; the records stay.
void func_8008A598(uint8_t* rdram, recomp_context* ctx) {
    push_queue(rdram, current_record(rdram), arg16(ctx, 0));
}

// Fills the deal table: slot i = i mod 4.
void func_8008A5F0(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    const int64_t table = addiu(current_record(rdram), kDealTable);
    for (int16_t i = 0; i < 40; ++i) {
        sh(rdram, addiu(table, static_cast<int16_t>(2 * i)), i % 4);
    }
}

// The piece that deal slot a0 yields (its counter mod `kind_count`); the counter advances.
void func_8008A63C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t slot_address = addu(addiu(current_record(rdram), kDealTable), sll(arg16(ctx, 0), 1));
    const int64_t counter = lh(rdram, slot_address);
    const int64_t kinds = lh(rdram, g(guest_globals::kKindCount));
    if (kinds == 0) {
        mips_break_trap(kYieldDivideBreak);
    }
    sh(rdram, slot_address, div32(counter + 1, kinds).hi);
    set_v0(ctx, h16(div32(counter, kinds).hi));
}

// Deals one piece from the current record's own stream; `random_state` is left as it was.
void func_8008A6E4(uint8_t* rdram, recomp_context* ctx) {
    if (lh(rdram, g(guest_globals::kDealOption)) == 0) {
        call(rdram, ctx, func_8008A2BC, -1);
        return;
    }
    const int64_t state_address = g(guest_globals::kRandomState);
    const int64_t stream_address = addiu(current_record(rdram), kStream);
    const int64_t saved = lw(rdram, state_address);
    const int64_t stream = lw(rdram, stream_address);
    sw(rdram, state_address, stream);
    const int64_t kinds = lh(rdram, g(guest_globals::kKindCount));
    const int64_t slot = call(rdram, ctx, func_80081E90, sll(kinds, 2));
    const int64_t piece = call(rdram, ctx, func_8008A63C, slot);
    call(rdram, ctx, func_8008A2BC, piece);
    // The stream becomes s XOR step(s), not step(s): kept as the game has it.
    sw(rdram, stream_address, stream ^ lw(rdram, state_address));
    sw(rdram, state_address, saved);
}
