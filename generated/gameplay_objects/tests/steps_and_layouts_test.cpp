/*
 * Drives recompiled guest routines against a simulated guest memory and checks three things: the
 * step of one queued object entry, the moves of a held piece, and the drawing of a starting
 * layout. A bench fills the object table and replaces the called services with recording fakes; a
 * test then writes guest fields by offset, runs a routine and reads back cells, fields and
 * recorded calls. The layout bench adds a fixed random seed, so the number of draws can be
 * recovered afterwards. Memory and recorded calls build up within a bench, so separate cases each
 * construct their own.
 */
#include <gtest/gtest.h>

#include <bit>

#include "generated/testing/gameplay_bench.h"

using namespace vantorelium::testkit;

namespace steps_and_layouts_test {

namespace {

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kEntry = kRecord + 9676;
constexpr uint32_t kState = guest_globals::kRandomState;
constexpr uint32_t kSound = 0x8007D45C;
constexpr uint32_t kGroup = 0x800C84C8;
constexpr uint32_t kFloorRoutine = 0x800AB4C8;
constexpr uint32_t kPillarList = 0x800C04B8;

// A field with the kinds built, `piece_table` slot k holding kind k, and recording fakes for the
// services of subsystems 4 and 15 to 17 that the steps call.
struct StepBench {
    StepBench() {
        for (int s = 0; s < 48; ++s) m.write_u32(guest_globals::kObjectTable + 4 * s, m.kind_record(s));
        for (const uint32_t a : {kSound, 0x8007D554u, 0x800C7E5Cu, 0x800C2848u, 0x800AF424u, kFloorRoutine,
                                 0x800C7FC4u, 0x800C897Cu, 0x800ADC44u, 0x800B850Cu, kPillarList, 0x8002ACDCu,
                                 0x800C7C2Cu, 0x800CA554u, 0x80075698u}) {
            stand_ins.set(a);
        }
        stand_ins.returns(0x800B9090, 0);
        m.write_u64(0x800F0FF8, std::bit_cast<uint64_t>(60.0));  // the delay bound of the image
        stand_ins.returns(kGroup, 0);
        // This fake passes its first argument back as the result, so the routine under test goes
        // on with the value it handed in.
        stand_ins.set(0x800AF318, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = ctx->gpr[reg::a0]; });
    }
    std::vector<uint32_t> sounds() const {
        // The sound number is the third argument, a2. The list keeps call order and is not emptied
        // between steps, so an expectation after a second step also covers the first.
        std::vector<uint32_t> out;
        for (const auto& c : stand_ins.calls_of(kSound)) out.push_back(c.a2);
        return out;
    }
    void entry(int slot, int x, int y, int z, int type, int flags = 0, int special = 0) {
        // Each field is a halfword at a fixed offset, and negative arguments are stored as their
        // low 16 bits. A second call overwrites the same entry, so a bench holds one entry at a
        // time.
        m.write_u16(kEntry + 0, 1);
        m.write_u16(kEntry + 4, static_cast<uint16_t>(slot));
        m.write_u16(kEntry + 6, static_cast<uint16_t>(type));
        m.write_u16(kEntry + 10, static_cast<uint16_t>(x));
        m.write_u16(kEntry + 12, static_cast<uint16_t>(y));
        m.write_u16(kEntry + 14, static_cast<uint16_t>(z));
        m.write_u16(kEntry + 16, static_cast<uint16_t>(flags));
        m.write_u16(kEntry + 18, static_cast<uint16_t>(special));
        // This halfword lies directly before the entry, at 9676 - 2.
        m.write_u16(kRecord + 9674, 1);
    }
    // The entry stays in guest memory between calls, so calling this again continues the same
    // movement. The result is cut to 16 bits and sign-extended before it is compared.
    int16_t step() { return static_cast<int16_t>(m.run(func_8009423C, {kEntry})); }
    int16_t half(uint32_t a) const { return static_cast<int16_t>(m.read_u16(a)); }

    GameplayMachine m;
    StandIns stand_ins;
};

}  // namespace

TEST(ObjectStep, FallingAndLanding) {
    for (const bool floor_blocked : {true, false}) {
        StepBench b;
        // Placing at (10, 10) puts the piece's centre one cell further on, at (11, 11), which is
        // why the checks below look there.
        b.m.run(func_8008B830, {b.m.kind_record(2), 10, 10, 3});
        if (floor_blocked) b.m.set_cell(11, 11, 0, 9);
        b.entry(2, 10, 10, 3, 0x0008);
        EXPECT_EQ(b.step(), 10);
        EXPECT_TRUE(b.sounds().empty());
        EXPECT_EQ(b.step(), 10);
        EXPECT_EQ(b.sounds(), floor_blocked ? std::vector<uint32_t>{32} : std::vector<uint32_t>{});
        // Two steps have lowered the entry from layer 3 to layer 1. The sound in the blocked case
        // comes on this second step, when the cell under the centre is occupied.
        EXPECT_EQ(b.half(kEntry + 14), 1);
        // A cell value is 9 times the kind plus the variant, so kind 2 with variant 0 reads 18.
        EXPECT_EQ(b.m.cell(11, 11, 1), 18);
        EXPECT_EQ(b.m.cell(11, 11, 3), 0);
        EXPECT_EQ(b.step(), 0) << "lands on layer 1: a group of 0 ends the entry";
        EXPECT_EQ(b.half(kEntry + 6), 0);
    }
    // Landing with a group of 3 and no special flag: type 22, delay 21 + 15.
    StepBench b;
    b.stand_ins.returns(kGroup, 3);
    b.m.run(func_8008B830, {b.m.kind_record(2), 4, 4, 1});
    b.entry(2, 4, 4, 1, 0x0008);
    EXPECT_EQ(b.step(), 36);
    EXPECT_EQ(b.half(kEntry + 6), 22);
    const auto groups = b.stand_ins.calls_of(kGroup);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(b.m.flags(5, 5, 1) & 0xE0, 0xE0) << "marks re-applied";
}

TEST(ObjectStep, ClearingSoundsByTheClearCounter) {
    struct Case {
        int counter;
        uint32_t sound;
    } cases[] = {{22, 0x5A}, {1, 28}};
    for (const auto& c : cases) {
        StepBench b;
        // Entry i gets the low byte 0x4B + i, so each index yields a different sound. Counter 22
        // is expected to play 0x5A, the low byte of entry 15, the last one written here; counter 1
        // gives 28, which is not in the table.
        for (int i = 0; i < 16; ++i) b.m.write_u16(0x800E6CEC + 2 * i, static_cast<uint16_t>(0x4500 + 0x50 + i - 5));
        b.m.write_u16(0x800DFD4C, 1);
        b.m.write_u16(kRecord + 9666, 3);
        b.m.write_u16(kRecord + 10976, static_cast<uint16_t>(c.counter));
        b.m.run(func_8008B830, {b.m.kind_record(2), 4, 4, 2});
        b.entry(2, 4, 4, 2, 0x0004);
        EXPECT_EQ(b.step(), 0);
        EXPECT_EQ(b.half(kEntry + 6), 0);
        EXPECT_EQ(b.half(kRecord + 10976), c.counter + 1);
        EXPECT_EQ(b.sounds(), std::vector<uint32_t>{c.sound}) << c.counter;
        EXPECT_EQ(b.stand_ins.calls_of(0x800C2848).size(), 1u);
    }
}

TEST(ObjectStep, UnexpectedKindStopsTheGame) {
    StepBench b;
    b.m.write_cstring(0x800F0658, "kind %d");
    b.m.write_cstring(0x800F0678, "OBJECT");
    b.entry(9, 4, 4, 2, 0x0008);
    // The game's fatal stop ends the run.
    EXPECT_EXIT(b.step(), ::testing::ExitedWithCode(71), "fatal_unsupported");
}

TEST(HeldPiece, MovesCountedRefusedAndUndone) {
    // A move costs |dx| + |dy|. With one move left, a diagonal step costs 2 and is refused,
    // leaving the count at 1; with two left the same step succeeds and leaves 0. An unchanged
    // cursor costs nothing.
    struct Case {
        int moves, dx, dy, mode;
        int moves_after;
        bool moved, refused;
    } cases[] = {
        {1, 1, 0, 4, 0, true, false}, {1, 1, 1, 1, 1, false, true}, {2, 1, 1, 1, 0, true, false},
        {3, 0, 0, 1, 3, false, false},
    };
    for (const auto& c : cases) {
        StepBench b;
        auto& m = b.m;
        m.write_u16(guest_globals::kGameMode, static_cast<uint16_t>(c.mode));
        m.write_u16(kRecord + 9076, 33);
        m.write_u16(kRecord + 12850, 22);
        m.write_u16(kRecord + 9672, static_cast<uint16_t>(c.moves));
        m.write_u16(kRecord + 11090, 1);
        // The cursor is kept relative to the window: the target cell is the cursor plus 7, so -2
        // means cell 5.
        m.write_u32(kRecord + 11056, 5 - 7);
        m.write_u32(kRecord + 11060, 5 - 7);
        m.run(func_8008B830, {m.kind_record(33), 5, 5, 1});
        m.call(func_800954FC);  // arms the target at (5, 5, 1)
        ASSERT_EQ(b.half(kRecord + 11092), 1);
        // The cursor is moved only after the first call has armed the target, because the second
        // call measures the step from that armed position.
        m.write_u32(kRecord + 11056, 5 - 7 + c.dx);
        m.write_u32(kRecord + 11060, 5 - 7 + c.dy);
        m.call(func_800954FC);
        EXPECT_EQ(b.half(kRecord + 9672), c.moves_after) << c.moves << c.dx << c.dy;
        const int tx = c.moved ? 5 + c.dx : 5;
        const int ty = c.moved ? 5 + c.dy : 5;
        EXPECT_EQ(b.half(kRecord + 11106), tx);
        EXPECT_EQ(b.half(kRecord + 11108), ty);
        // Kind 33 gives 297, and variant 3 is the cell at the piece's placing corner. Reading 300
        // at the target shows that the piece itself was moved or left there, not just the target
        // fields.
        EXPECT_EQ(m.cell(tx, ty, 1), 297 + 3) << "the piece stands at the target";
        if (c.refused) {
            EXPECT_EQ(b.sounds(), std::vector<uint32_t>{41});
            EXPECT_EQ(static_cast<int32_t>(m.read_u32(kRecord + 11056)), -2) << "cursor back";
        }
        // This field is set only in mode 4 once the moves are used up; the other cases also end at
        // 0 moves but must leave it clear.
        EXPECT_EQ(b.half(kRecord + 9136), c.mode == 4 && c.moves_after <= 0 ? 1 : 0);
    }
}

TEST(HeldPiece, LostTargetEndsTheHoldAndOffCentreSnaps) {
    StepBench b;
    auto& m = b.m;
    m.write_u16(kRecord + 9076, 33);
    m.write_u16(kRecord + 12850, 22);
    m.write_u16(kRecord + 9672, 5);
    m.write_u16(kRecord + 11090, 1);
    m.write_u32(kRecord + 11056, 5 - 7);
    m.write_u32(kRecord + 11060, 5 - 7);
    m.run(func_8008B830, {m.kind_record(33), 5, 5, 1});
    m.call(func_800954FC);
    // Emptying the target cell behind the routine's back makes the next call find no piece there,
    // so it must drop the hold.
    m.set_cell(5, 5, 1, 0);
    m.call(func_800954FC);
    EXPECT_EQ(b.half(kRecord + 11090), 0);
    ASSERT_EQ(b.stand_ins.calls_of(kFloorRoutine).size(), 1u);
    EXPECT_EQ(b.stand_ins.calls_of(kFloorRoutine)[0].a1, 5u);

    StepBench s;
    auto& n = s.m;
    n.write_u16(kRecord + 9076, 22);
    n.write_u16(kRecord + 12850, 22);
    n.write_u16(kRecord + 11098, 0xFFFF);
    n.run(func_8008B830, {n.kind_record(33), 10, 10, 1});
    n.write_u32(kRecord + 11056, 2);  // centre cell (10, 10): the piece's variant-3 cell, not its centre
    n.write_u32(kRecord + 11060, 2);
    n.write_u32(kRecord + 11048, 100);
    n.write_u32(kRecord + 11052, 200);
    // The snapshot comes after all set-up writes, so the final check sees only what the routine
    // changed.
    n.snapshot();
    n.call(func_800954FC);
    // The centre cell is the cursor plus 8, here 10, while the piece's centre is at 11. Both
    // positions therefore move by one toward it, from 100 to 101 and from 200 to 201.
    EXPECT_EQ(n.read_u32(kRecord + 11048), 101u);
    EXPECT_EQ(n.read_u32(kRecord + 11052), 201u);
    EXPECT_EQ(s.half(kRecord + 11098), 33);
    // The ranges are the two position words and one halfword, plus the stack. The cursor words
    // begin at 11056 and are outside them, so a change to the cursor fails the test.
    EXPECT_TRUE(n.only_changed({{kRecord + 11048, kRecord + 11056}, {kRecord + 11098, kRecord + 11100},
                                GameplayMachine::stack_range()}));
}

namespace {

// A starting-layout bench: the floor drawn by the layout alone.
struct LayoutBench : StepBench {
    void run(int mode, int theme, int layers = 0, int pitch = 8) {
        m.write_u16(guest_globals::kGameMode, static_cast<uint16_t>(mode));
        m.write_u16(guest_globals::kStageTheme, static_cast<uint16_t>(theme));
        m.write_u16(guest_globals::kStageRecord + 0xC, static_cast<uint16_t>(layers));
        m.write_u16(guest_globals::kStageRecord + 0xE6, static_cast<uint16_t>(pitch));
        // The seed must match the one in draws(), which replays the generator from this value.
        m.write_u32(kState, 0x12345678);
        m.run(func_8008EEA4, {guest_globals::kStageRecord, 0, 0, 32}, {32, 32, 2});
    }
    // Steps a separate generator from the same seed until its state equals the bench's, and
    // returns the number of steps. It gives -1 if 10000 steps find no match. The bound of 2 serves
    // for draws made with other bounds, which relies on the bound not affecting how the state
    // advances.
    int draws() const {
        GuestMachine oracle;
        oracle.write_u32(kState, 0x12345678);
        for (int i = 0; i < 10000; ++i) {
            if (oracle.read_u32(kState) == m.read_u32(kState)) return i;
            oracle.set_args({2});
            oracle.call(func_80081E90);
        }
        return -1;
    }
};

}  // namespace

TEST(StartingLayouts, FloorTilingAndThemesWithoutDraws) {
    for (const int theme : {6, 0, 12}) {
        LayoutBench l;
        l.run(1, theme);
        EXPECT_EQ(l.draws(), 0) << theme;
        // The tiling repeats every two cells in both directions and uses kind 9: (0, 0) and (2, 2)
        // share 85, which is 81 + 4, while the odd neighbours hold variants 1, 5 and 2.
        const std::pair<std::pair<int, int>, int> cells[] = {{{2, 2}, 85}, {{2, 1}, 82}, {{1, 2}, 86}, {{1, 1}, 83}, {{0, 0}, 85}};
        for (const auto& [at, value] : cells) EXPECT_EQ(l.m.cell(at.first, at.second, 0), value);
        for (int z = 1; z < 8; ++z) EXPECT_EQ(l.m.cell(11, 11, z), 0);
    }
    LayoutBench edges;
    edges.run(2, 9);
    EXPECT_EQ(edges.m.cell(0, 5, 0), 0) << "mode 2 with theme 9: no tiling";
    EXPECT_EQ(edges.m.cell(31, 5, 0), 0);
    EXPECT_EQ(edges.m.cell(1, 1, 0) / 9, 8);
}

TEST(StartingLayouts, GridOfGroups) {
    struct Case {
        // Both counts fit one draw per inner crossing of a 32-cell field: pitch 8 gives 3 x 3 = 9
        // and pitch 16 gives 1.
        int pitch, draws;
    } cases[] = {{8, 9}, {16, 1}};
    for (const auto& c : cases) {
        LayoutBench l;
        l.m.write_u16(guest_globals::kStageRecord + 0xE2, 1);
        l.m.write_u16(guest_globals::kStageRecord + 0xE4, 1);
        l.run(1, 1, 0, c.pitch);
        EXPECT_EQ(l.draws(), c.draws) << c.pitch;
    }
    // Flags 0, 1, 1 and a first draw of 0: the fallback lays the 4 x 4 group of kinds 10 to 13.
    LayoutBench l;
    l.m.write_u16(guest_globals::kStageRecord + 0xE2, 1);
    l.m.write_u16(guest_globals::kStageRecord + 0xE4, 1);
    l.run(1, 1, 0, 16);
    ASSERT_EQ(l.draws(), 1);
    GuestMachine oracle;
    oracle.write_u32(kState, 0x12345678);
    oracle.set_args({3});
    oracle.call(func_80081E90);
    // The kind checks apply only when the first draw with bound 3 is 0, so they are conditional on
    // what the generator gives for this seed.
    if (oracle.v0() == 0) {
        EXPECT_EQ(l.m.cell(0, 0, 0) / 9, 10);
        EXPECT_EQ(l.m.cell(3, 3, 0) / 9, 13);
    }
    LayoutBench zero;
    EXPECT_EXIT(zero.run(1, 1, 0, 0), ::testing::ExitedWithCode(71), "layout-pitch-below-one");
}

TEST(StartingLayouts, PatternPillarsAndKindThreePluses) {
    LayoutBench l;
    // Pattern 0 of theme 9: code 13 at (0, 0) (a pillar there), code 12 at (5, 5).
    l.m.write_u32(0x800E8F7C, 0x80300000);
    l.m.write_u8(0x80300000, 13);
    // Pattern bytes are stored in rows of 32, so cell (5, 5) is byte 165. The code found there
    // selects an entry in the table written next, which maps code 12 to kind 9.
    l.m.write_u8(0x80300000 + 32 * 5 + 5, 12);
    l.m.write_u32(0x800E6BAC + 4 * 12, l.m.kind_record(9));
    l.m.write_u16(guest_globals::kStageRecord + 0xF8, 2);
    for (int i = 0; i < 9; ++i) l.stand_ins.set(kPillarList);
    l.run(1, 9, 0);
    EXPECT_EQ(l.draws(), 1) << "variant 2: one draw of random(1)";
    const auto pillars = l.stand_ins.calls_of(kPillarList);
    ASSERT_EQ(pillars.size(), 1u);
    EXPECT_EQ(pillars[0].a0, 0u);
    EXPECT_EQ(pillars[0].a2, 384u) << "L = 0";
    EXPECT_EQ(pillars[0].a3, 384u);
    EXPECT_EQ(l.m.cell(0, 0, 1), 45) << "a single kind-5 block";
    EXPECT_EQ(l.m.read_u8(kRecord + 0x2B6B), 1);
    EXPECT_EQ(l.m.cell(20, 20, 0) / 9, 9) << "the kind-9 fill";

    LayoutBench t;
    t.run(1, 11);
    EXPECT_EQ(t.draws(), 2);
    int plus_cells = 0;
    for (int x = 0; x < 32; ++x)
        for (int y = 0; y < 32; ++y)
            for (int z = 1; z <= 6; ++z) {
                EXPECT_NE(t.m.cell(x, y, z) / 9, 31);
                // Each cell is counted once, so overlapping pluses would bring the total below 6 x
                // 5 = 30.
                plus_cells += t.m.cell(x, y, z) == 27;
            }
    EXPECT_EQ(plus_cells, 30) << "six pluses of five blocks of value 27";
}

}  // namespace steps_and_layouts_test
