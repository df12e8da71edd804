/*
 * Tests func_800AF424, which walks the cells a departed piece covered and enters the pieces
 * resting on them in the drop table, and two small lookups beside it. A bench sets the kind ranges
 * and the object table, place puts pieces into the field through a guest routine, and walk makes
 * the call under test. Results are read from the 20-byte table entries and from fields of the play
 * record; the removal routines are stood in where a test needs their arguments.
 */
#include <gtest/gtest.h>

#include <vector>

#include "generated/testing/gameplay_bench.h"
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;

namespace {
namespace object_walk_test {

constexpr uint32_t kRec = 0x80110220;
constexpr uint32_t kObjectTable = 0x8014CBC8;
constexpr uint32_t kPlayerCount = 0x8015D980;
constexpr uint32_t kCellValue = 0x8008A7A0;
constexpr uint32_t kRemoveWithEffect = 0x8008CF50;
constexpr uint32_t kAreaRemoval = 0x800C2848;
constexpr uint32_t kDropTable = kRec + 9676;

// A call of a stood-in routine with its first two stack words.
struct Seen {
    uint32_t a0, a1, a2, a3, w1, w2;
    bool operator==(const Seen&) const = default;
};

// Real kinds; the walked kind ranges are 8 to 30 and 1 to 7 (kind 7 is the special kind).
struct WalkBench {
    WalkBench() {
        m.write_u16(0x80128458 + 2, 8);
        m.write_u16(0x8013DD10 + 2, 30);
        m.write_u16(kPlayerCount, 1);
        // Kind 10 gets slot 3 and kind 3 gets slot 4. Drop entries and the active piece name a
        // piece by this slot, not by its kind.
        m.write_u32(kObjectTable + 4 * 3, m.kind_record(10));
        m.write_u32(kObjectTable + 4 * 4, m.kind_record(3));
        stand_ins.set(0x80029760);
    }
    void place(int kind, int x, int y, int layer) {
        m.set_args({m.kind_record(kind), static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(layer)});
        m.set_stack_word(16, 0);
        m.call(func_8008D90C);
    }
    // The first four arguments go in registers and the last two on the stack, from offset 16 up,
    // which is also where place writes its fifth and record reads its two words.
    void walk(int kind, int x, int y, int layer, uint32_t delay = 7, uint32_t tag = 3) {
        m.run(func_800AF424, {m.kind_record(kind), static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(layer)},
              {delay, tag});
    }
    // Records the calls of `address` with their stack words; `body` runs after.
    void record(uint32_t address, std::vector<Seen>& into, std::function<void(uint8_t*, recomp_context*)> body = {}) {
        // The handler keeps a reference to the caller's vector, which must outlive the calls. The
        // arguments are saved before body runs, so body may change memory without spoiling them.
        stand_ins.set(address, [&into, body](uint8_t* rdram, recomp_context* ctx) {
            const uint32_t sp = static_cast<uint32_t>(ctx->gpr[reg::sp]);
            into.push_back({static_cast<uint32_t>(ctx->gpr[reg::a0]), static_cast<uint32_t>(ctx->gpr[reg::a1]),
                            static_cast<uint32_t>(ctx->gpr[reg::a2]), static_cast<uint32_t>(ctx->gpr[reg::a3]),
                            mem_read_u32(rdram, guest_addr(sp + 16)), mem_read_u32(rdram, guest_addr(sp + 20))});
            if (body) body(rdram, ctx);
        });
    }
    int16_t entry(int e, int offset) const { return static_cast<int16_t>(m.read_u16(kDropTable + 20 * e + offset)); }
    int16_t rec(int offset) const { return static_cast<int16_t>(m.read_u16(kRec + offset)); }

    GameplayMachine m;
    StandIns stand_ins;
};

// The piece lies over several of the walked cells but must get a single entry, so entry 1 stays
// free. The halfword at 8 is the delay plus 15, here 7 + 15 = 22; the one at 4 is the object slot
// and the one at 18 the tag.
TEST(ObjectWalk, APieceOverTwoCellsIsRegisteredOnce) {
    WalkBench b;
    b.place(10, 5, 5, 2);  // a 2 x 2 piece resting on the departed 2 x 2 piece's cells
    b.walk(10, 5, 5, 1);
    EXPECT_EQ(b.rec(9674), 1);
    EXPECT_EQ(b.entry(0, 0), 1);
    EXPECT_EQ(b.entry(0, 4), 3);
    EXPECT_EQ(b.entry(0, 6), 0x408);
    EXPECT_EQ(b.entry(0, 8), 22);
    EXPECT_EQ(b.entry(0, 10), 5);
    EXPECT_EQ(b.entry(0, 12), 5);
    EXPECT_EQ(b.entry(0, 14), 2);
    EXPECT_EQ(b.entry(0, 18), 3);
    EXPECT_EQ(b.entry(1, 0), 0);
    EXPECT_EQ(b.rec(9382), 1);
    EXPECT_EQ(b.rec(9396), 1);
}

TEST(ObjectWalk, PiecesAlreadyDroppingOrActiveAreLeft) {
    for (const bool active : {false, true}) {
        WalkBench b;
        b.place(10, 5, 5, 2);
        if (active) {
            b.m.write_u16(kRec + 11092, 1);
            b.m.write_u16(kRec + 11098, 3);
            b.m.write_u16(kRec + 11106, 5);
            b.m.write_u16(kRec + 11108, 5);
            b.m.write_u16(kRec + 11110, 2);
        } else {
            // Entry 5 is in use while entry 0 is free, so the walk has to search on for the
            // position instead of taking the first free entry.
            b.m.write_u16(kDropTable + 20 * 5, 1);  // an entry in use at the piece's position
            b.m.write_u16(kDropTable + 20 * 5 + 10, 5);
            b.m.write_u16(kDropTable + 20 * 5 + 12, 5);
            b.m.write_u16(kDropTable + 20 * 5 + 14, 2);
        }
        b.walk(10, 5, 5, 1);
        EXPECT_EQ(b.entry(0, 0), 0) << active;
        EXPECT_EQ(b.rec(9382), 0) << active;
    }
}

TEST(ObjectWalk, KindsOutsideTheRangesAndLayersOutsideOneToSixDoNothing) {
    struct Case {
        const char* label;
        int kind, layer;
    };
    for (const Case& c : {Case{"kind 0", 0, 1}, Case{"kind 31", 31, 1}, Case{"layer 0", 10, 0}, Case{"layer 7", 10, 7}}) {
        WalkBench b;
        b.m.write_u32(0x8014CC98 + 4 * 31, 0x80301000);  // a kind 31 record
        b.m.write_u16(0x80301002, 31);
        // The piece stands on the layer above the walked one, or on layer 2 for layer 0, so a walk
        // that was not turned away would have something to find.
        b.place(10, 5, 5, std::max(c.layer + 1, 2));
        b.stand_ins.returns(kCellValue, 0);
        b.m.snapshot();
        b.walk(c.kind, 5, 5, c.layer);
        EXPECT_TRUE(b.stand_ins.calls_of(kCellValue).empty()) << c.label;
        EXPECT_TRUE(b.m.only_changed({GameplayMachine::stack_range()})) << c.label;
    }
}

TEST(ObjectWalk, AFullTableRemovesThePieceWithOnePlayerOnly) {
    for (const uint16_t players : {uint16_t{1}, uint16_t{2}}) {
        WalkBench b;
        std::vector<Seen> removals;
        b.record(kRemoveWithEffect, removals);
        b.m.write_u16(kPlayerCount, players);
        // Just the in-use flags are set. No entry carries the position 5, 5, 2, so the piece does
        // not count as already dropping and the walk gets as far as finding no free entry.
        for (int e = 0; e < 64; ++e) b.m.write_u16(kDropTable + 20 * e, 1);
        b.place(10, 5, 5, 2);
        b.walk(10, 5, 5, 1);
        if (players == 1) {
            ASSERT_EQ(removals.size(), 1u);
            EXPECT_EQ(removals[0], (Seen{b.m.kind_record(10), 5, 5, 2, 31, 1}));
        } else {
            EXPECT_TRUE(removals.empty());
        }
        EXPECT_EQ(b.rec(9382), 0);
    }
}

TEST(ObjectWalk, TheSpecialKindIsRemovedAndWalkedAgain) {
    WalkBench b;
    std::vector<Seen> areas;
    b.record(kAreaRemoval, areas, [](uint8_t* rdram, recomp_context*) {
        // A layer is 1024 halfwords and a row 32, with coordinates stored one higher, so this is
        // the layer 2 cell of x 5, y 5. If it stayed, the second walk would still find the special
        // kind there.
        mem_write_u16(rdram, guest_addr(0x80116BF0 + 2 * (2 * 1024 + 6 * 32 + 6)), 0);  // its block leaves
    });
    b.place(7, 5, 5, 2);  // the special kind on the departed piece
    b.place(3, 5, 5, 3);  // and a piece on it
    b.walk(10, 5, 5, 1, 4, 9);
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0], (Seen{b.m.kind_record(7), 5, 5, 2, 31, 0}));
    EXPECT_EQ(b.entry(0, 4), 4);  // registered by the second walk, with the first walk's delay and tag
    EXPECT_EQ(b.entry(0, 8), 19);
    EXPECT_EQ(b.entry(0, 14), 3);
    EXPECT_EQ(b.entry(0, 18), 9);
}

TEST(ObjectLookups, SlotOfAKindAndTheActivePiece) {
    WalkBench b;
    EXPECT_EQ(static_cast<int32_t>(b.m.run(func_800AF318, {10})), 3);
    // The low halfword alone decides, so 0xFFFF0003 finds kind 3. A kind without a slot gives -1.
    EXPECT_EQ(static_cast<int32_t>(b.m.run(func_800AF318, {0xFFFF0003})), 4);
    EXPECT_EQ(static_cast<int32_t>(b.m.run(func_800AF318, {11})), -1);

    const uint32_t located = 0x80200000;
    b.m.write_u16(located + 4, 10);
    b.m.write_u16(located + 10, 1);
    b.m.write_u16(located + 12, 2);
    b.m.write_u16(located + 14, 3);
    b.m.write_u16(kRec + 11098, 3);
    b.m.write_u16(kRec + 11106, 1);
    b.m.write_u16(kRec + 11108, 2);
    b.m.write_u16(kRec + 11110, 3);
    EXPECT_EQ(b.m.run(func_800AF384, {located}), 0u);  // no active piece
    b.m.write_u16(kRec + 11092, 1);
    EXPECT_EQ(b.m.run(func_800AF384, {located}), 1u);
    for (const uint32_t field : {4u, 10u, 12u, 14u}) {
        // One field at a time is spoiled and then put back, which shows that the kind and each of
        // the three coordinates must match.
        const uint16_t keep = b.m.read_u16(located + field);
        b.m.write_u16(located + field, 0x55);
        EXPECT_EQ(b.m.run(func_800AF384, {located}), 0u) << field;
        b.m.write_u16(located + field, keep);
    }
}

}  // namespace object_walk_test
}  // namespace
