/*
 * Checks func_800C2848, which removes a piece and then the ordinary blocks in the marked cells of
 * the 5 x 5 area around it. Both removal routines and the walk are replaced by one recorder, so a
 * single list shows what was called, with which arguments and in what order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "generated/testing/gameplay_bench.h"
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;

namespace {

constexpr uint32_t kPiece = 0x80300000;
constexpr uint32_t kKindTable = 0x8014CC98;
constexpr uint32_t kKeptKind = 0x80133D2A;
constexpr uint32_t kRemoveWithEffect = 0x8008CF50;
constexpr uint32_t kRemoveStanding = 0x8008D130;
constexpr uint32_t kWalk = 0x800AF424;

// The last two members are the stack words at sp + 16 and sp + 20, the fifth and sixth arguments.
struct Call {
    uint32_t fn, a0, a1, a2, a3, w1, w2;
    bool operator==(const Call&) const = default;
};

struct AreaBench {
    AreaBench() {
        for (const uint32_t fn : {kRemoveWithEffect, kRemoveStanding, kWalk}) {
            stand_ins.set(fn, [this, fn](uint8_t* rdram, recomp_context* ctx) {
                const uint32_t sp = static_cast<uint32_t>(ctx->gpr[reg::sp]);
                calls.push_back({fn, static_cast<uint32_t>(ctx->gpr[reg::a0]), static_cast<uint32_t>(ctx->gpr[reg::a1]),
                                 static_cast<uint32_t>(ctx->gpr[reg::a2]), static_cast<uint32_t>(ctx->gpr[reg::a3]),
                                 mem_read_u32(rdram, guest_addr(sp + 16)), mem_read_u32(rdram, guest_addr(sp + 20))});
            });
        }
        // Gives each of 16 kinds its own record address, so a recorded argument identifies the
        // kind.
        for (uint32_t k = 0; k < 16; ++k) m.write_u32(kKindTable + 4 * k, 0x80310000 + 0x100 * k);
        m.write_u16(kKeptKind, 5);
    }
    // Marks area cell (r, c): r along x, c along y.
    void area(int r, int c) { m.write_u16(kPiece + 28 + 10 * r + 2 * c, 1); }
    // Position and layer travel in registers, delay and selector on the stack.
    void remove(uint32_t x, uint32_t y, uint32_t layer, uint32_t delay, uint32_t selector) {
        m.run(func_800C2848, {kPiece, x, y, layer}, {delay, selector});
    }
    static uint32_t kind(int k) { return 0x80310000 + 0x100 * static_cast<uint32_t>(k); }

    GameplayMachine m{false};
    StandIns stand_ins;
    std::vector<Call> calls;
};

TEST(AreaRemoval, OwnBlocksThenEachOrdinaryBlockOfTheAreaWithItsWalk) {
    AreaBench b;
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) b.area(r, c);
    }
    // The area of a piece at (0, 30) spans columns 31, 0..3 and rows 29..31, 0, 1.
    b.m.set_cell(31, 29, 2, 2 * 9);      // kind 2 at area (0, 0)
    b.m.set_cell(1, 29, 2, 3 * 9 + 4);   // kind 3 at area (2, 0)
    // Being last shows that rows form the outer loop: area cell (2, 0) comes before (1, 4).
    b.m.set_cell(0, 1, 2, 7 * 9);        // kind 7 at area (1, 4), reached last
    b.m.set_cell(2, 30, 2, 5 * 9);       // the kept kind
    b.m.set_cell(3, 31, 2, 8 * 9);       // kind 8
    b.m.set_cell(2, 0, 2, -9);           // a negative kind
    // Cells wrap mod 32, so 0x20 and 0x3E become 0 and 30, and the delay keeps its low half, 5.
    // The block calls get column and row less one: (31, 29) gives 30, 28, and column 0 gives 31.
    // Kinds 5, 8 and the negative one are left alone.
    b.remove(0x20, 0x3E, 2, 0x10005, 0);
    const std::vector<Call> expected = {
        {kRemoveWithEffect, kPiece, 0, 30, 2, 5, 1},
        {kRemoveWithEffect, AreaBench::kind(2), 30, 28, 2, 16, 1},
        {kWalk, AreaBench::kind(2), 30, 28, 2, 0, 1},
        {kRemoveWithEffect, AreaBench::kind(3), 0, 28, 2, 16, 1},
        {kWalk, AreaBench::kind(3), 0, 28, 2, 0, 1},
        {kRemoveWithEffect, AreaBench::kind(7), 31, 0, 2, 16, 1},
        {kWalk, AreaBench::kind(7), 31, 0, 2, 0, 1},
    };
    EXPECT_EQ(b.calls, expected);
}

TEST(AreaRemoval, TheSelectorChoosesTheStandingRemovalAndAnEmptyAreaStopsThere) {
    AreaBench b;
    // Lies inside the area around (4, 4), which covers 3 to 7 both ways, but no area cell is
    // marked, so it is not removed.
    b.m.set_cell(5, 5, 1, 9);
    b.remove(4, 4, 1, 3, 0xFFFF);
    EXPECT_EQ(b.calls, (std::vector<Call>{{kRemoveStanding, kPiece, 4, 4, 1, 3, 1}}));
}

}  // namespace
