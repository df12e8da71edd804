#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/testing/gameplay_bench.h"

namespace {
namespace cell_events_test {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
// Entries, free indices and live count lie back to back: 5774 + 260 * 10 = 8374 and 8374 + 260 =
// 8634. A write past the end of one area lands in the next.
constexpr uint32_t kEvents = kRecord + 5774;
constexpr uint32_t kSlots = kRecord + 8374;
constexpr uint32_t kCount = kRecord + 8634;
constexpr uint32_t kForbidden = 0x8013F348;
constexpr uint32_t kStageFlag = 0x8015FDF6;

// An entry holds the timer at +0 and the reload time at +2 as halfwords, then column, row, layer
// and kind as bytes at +4 to +7, and the cell value seen at the add as a halfword at +8. Kind 0
// means the entry is free.
uint32_t event(int i) { return kEvents + 10 * static_cast<uint32_t>(i); }

struct Bench {
    Bench() : m(true) {
        m.write_u16(kForbidden, 0xFFFF);
        m.write_u16(guest_globals::kPlayerCount, 1);
        m.write_u16(guest_globals::kFrameSteps, 1);
        m.call(func_800B459C);
        // Reads stack arguments: k = 1 gives sp + 16, the fifth argument in the MIPS convention,
        // since a0 to a3 carry the first four but still have 16 bytes reserved.
        const auto word = [](uint8_t* rdram, recomp_context* ctx, int k) {
            return static_cast<int32_t>(mem_read_u32(rdram, ctx->gpr[reg::sp] + 12 + 4 * k));
        };
        const auto a = [](recomp_context* ctx, int n) { return std::to_string(static_cast<int32_t>(ctx->gpr[reg::a0 + n])); };
        stand_ins.set(0x800B5DBC, [=, this](uint8_t* rdram, recomp_context* ctx) {
            trace.push_back("break " + a(ctx, 0) + " " + a(ctx, 1) + " " + a(ctx, 2) + " " + a(ctx, 3) + " " +
                            std::to_string(word(rdram, ctx, 1)) + " " + std::to_string(word(rdram, ctx, 2)) + " " +
                            std::to_string(word(rdram, ctx, 3)));
        });
        stand_ins.set(0x800B6AA8, [=, this](uint8_t*, recomp_context* ctx) {
            trace.push_back("special " + a(ctx, 0) + " " + a(ctx, 1) + " " + a(ctx, 2));
        });
        stand_ins.set(0x800AF424, [=, this](uint8_t* rdram, recomp_context* ctx) {
            EXPECT_EQ(static_cast<uint32_t>(ctx->gpr[reg::a0]), 0x80131F78u);
            trace.push_back("walk " + a(ctx, 1) + " " + a(ctx, 2) + " " + a(ctx, 3) + " " +
                            std::to_string(word(rdram, ctx, 1)) + " " + std::to_string(word(rdram, ctx, 2)));
        });
        // With clear_stage_flag set, the flag drops in the middle of the step, which lets a test
        // see whether the step reads it again after this call.
        stand_ins.set(0x800AB4C8, [=, this](uint8_t* rdram, recomp_context* ctx) {
            EXPECT_EQ(static_cast<uint32_t>(ctx->gpr[reg::a0]), 0x80131F78u);
            trace.push_back("event " + a(ctx, 1) + " " + a(ctx, 2) + " " + a(ctx, 3));
            if (clear_stage_flag) mem_write_u8(rdram, guest_addr(kStageFlag), 0);
        });
        // The fixed result 3 keeps the numbers that kinds 5 and 7 derive from it the same on every
        // run.
        stand_ins.set(0x80081E90, [=, this](uint8_t*, recomp_context* ctx) {
            trace.push_back("random " + a(ctx, 0));
            ctx->gpr[reg::v0] = 3;
        });
        stand_ins.set(0x80029760, [=, this](uint8_t*, recomp_context* ctx) {
            char text[16];
            // Six characters, eight hex digits and the terminator take 15 of the 16 bytes.
            std::snprintf(text, sizeof text, "print %08X", static_cast<uint32_t>(ctx->gpr[reg::a0]));
            trace.push_back(text);
        });
    }
    void add(int x, int y, int layer, int timer, int reload, int kind) {
        m.run(func_800B4740, {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(layer),
                              static_cast<uint32_t>(timer)},
              {static_cast<uint32_t>(reload), static_cast<uint32_t>(kind)});
    }
    GameplayMachine m;
    StandIns stand_ins;
    std::vector<std::string> trace;
    bool clear_stage_flag = false;
};

TEST(CellEventTable, SetUpStacksAll260Indices) {
    Bench b;
    b.m.fill(kEvents, 2600, 0xEE);
    // The fill is one byte longer than the 260 indices, so it also dirties the count and proves
    // that set-up clears it.
    b.m.fill(kSlots, 261, 0xEE);
    b.m.call(func_800B459C);
    EXPECT_EQ(b.m.read_u8(kCount), 0);
    for (int i = 0; i < 260; ++i) {
        // Indices are bytes, so the last four slots wrap: slot 259 holds 3.
        EXPECT_EQ(b.m.read_u8(kSlots + static_cast<uint32_t>(i)), i & 0xFF) << i;
        EXPECT_EQ(b.m.read_u8(event(i) + 7), 0) << i;
        EXPECT_EQ(b.m.read_u8(event(i) + 6), 0xEE) << "only the kind byte of an entry";
    }
}

TEST(CellEventTable, AddFillsTheNextFreeEntryAndFindsIt) {
    Bench b;
    // The cell is set before the add because the add copies its value into the entry, here 29.
    b.m.set_cell(5, 6, 2, 9 * 3 + 2);
    // Each argument is cut to its field: column 37 wraps at 32 to 5, layer 0x102 becomes 2, timer
    // 0x12345 becomes 0x2345, reload 0x10007 becomes 7 and kind 0x304 becomes 4.
    b.add(37, 6, 0x102, 0x12345, 0x10007, 0x304);
    EXPECT_EQ(b.m.read_u8(kCount), 1);
    EXPECT_EQ(b.m.read_u16(event(0)), 0x2345);
    EXPECT_EQ(b.m.read_u16(event(0) + 2), 7);
    EXPECT_EQ(b.m.read_u8(event(0) + 4), 5);
    EXPECT_EQ(b.m.read_u8(event(0) + 5), 6);
    EXPECT_EQ(b.m.read_u8(event(0) + 6), 2);
    EXPECT_EQ(b.m.read_u8(event(0) + 7), 4);
    EXPECT_EQ(b.m.read_u16(event(0) + 8), 9 * 3 + 2);
    EXPECT_TRUE(b.trace.empty());

    EXPECT_EQ(b.m.run(func_800B46A8, {37, 0xFFFFFFE6, 2}), 1u) << "column 37 and row -26 reduce to 5 and 6";
    EXPECT_EQ(b.m.run(func_800B46A8, {5, 6, 3}), 0u);
    // This lookup also compares the stored value, so 29 matches and 28 at the same position does
    // not.
    EXPECT_EQ(b.m.run(func_800B45F4, {5, 6, 2, 9 * 3 + 2}), 1u);
    EXPECT_EQ(b.m.run(func_800B45F4, {5, 6, 2, 9 * 3 + 1}), 0u);
}

TEST(CellEventTable, RefusalsStoreNothing) {
    struct Case {
        const char* name;
        int layer;
        int16_t value;
        bool present;
        const char* print;
    };
    // Each row trips one refusal. Layer 0 is refused silently, while the others print a message
    // identified here by its address.
    const Case cases[] = {
        {"layer 0", 0, 9 * 3, false, nullptr},
        {"no block", 2, 9 * 31, false, "print 800F0A74"},
        {"forbidden value", 2, 0x1234, false, "print 800F0AA4"},
        {"already present", 2, 9 * 3, true, "print 800F0AE0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.m.write_u16(kForbidden, 0x1234);
        b.m.set_cell(1, 1, c.layer, c.value);
        if (c.present) b.add(1, 1, c.layer, 5, 5, 3);
        b.trace.clear();
        b.m.snapshot();
        b.add(1, 1, c.layer, 9, 9, 4);
        EXPECT_EQ(b.trace, c.print ? std::vector<std::string>{c.print} : std::vector<std::string>{});
        // The record lies outside the one range allowed to differ, so a refused add may not touch
        // an entry, a free index or the count.
        EXPECT_TRUE(b.m.only_changed({{0x80370000, 0x80380100}}));
    }
}

// The count and the free indices are bytes: with 255 live events a further add is refused
// instead of wrapping the count and handing out an index in use.
TEST(CellEventTable, RefusesAnAddWhile255AreLive) {
    Bench b;
    // Every position is distinct, so no add is refused as a duplicate: n = 254 gives column 30,
    // row 7, layer 2.
    for (int n = 0; n < 255; ++n) b.add(n % 32, n / 32, 1 + n / 128, 50, 50, 3);
    EXPECT_EQ(b.m.read_u8(kCount), 255);
    b.trace.clear();
    b.m.snapshot();
    // Layer 3 is unused by the loop, so only the full table can cause this refusal, although it
    // prints the same message as a duplicate.
    b.add(31, 31, 3, 50, 50, 3);
    EXPECT_EQ(b.trace, std::vector<std::string>{"print 800F0AE0"});
    EXPECT_EQ(b.m.read_u8(kCount), 255);
    EXPECT_TRUE(b.m.only_changed({{0x80370000, 0x80380100}}));
}

TEST(CellEventTable, FreePutsTheIndexBackUnlessTheCountIsZero) {
    Bench b;
    b.add(1, 1, 1, 5, 5, 3);
    b.add(2, 1, 1, 5, 5, 3);
    // The index is cut to a byte, so 0x10000 frees entry 0. The count drops from 2 to 1 and the
    // freed index goes into slot 1, the slot the next add reads.
    b.m.run(func_800B49F8, {event(0), 0x10000});
    EXPECT_EQ(b.m.read_u8(event(0) + 7), 0);
    EXPECT_EQ(b.m.read_u8(kCount), 1);
    EXPECT_EQ(b.m.read_u8(kSlots + 1), 0);
    b.add(3, 1, 1, 5, 5, 3);
    EXPECT_EQ(b.m.read_u8(event(0) + 4), 3) << "entry 0 handed out again";

    // A free entry is left alone; with the count at 0 nothing is stored.
    b.m.snapshot();
    b.m.run(func_800B49F8, {event(7), 7});
    EXPECT_TRUE(b.m.only_changed({}));
    // Forcing the count to 0 while entry 1 is live shows that its kind byte is still cleared, but
    // no index is pushed and the count does not wrap to 255.
    b.m.write_u8(kCount, 0);
    b.m.snapshot();
    b.m.run(func_800B49F8, {event(1), 1});
    EXPECT_EQ(b.m.read_u8(event(1) + 7), 0);
    EXPECT_EQ(b.m.read_u8(kCount), 0);
    EXPECT_TRUE(b.m.only_changed({{event(1) + 7, event(1) + 8}}));
}

TEST(CellEventStep, TimersCountDownAndActAtOrBelowTheStep) {
    Bench b;
    b.m.set_cell(4, 4, 2, 9 * 3);
    b.add(4, 4, 2, 0, 40, 3);   // timer 0: acts even at step 0
    b.add(5, 4, 2, 5, 40, 12);  // kind 12: stays live untouched
    b.m.write_u16(guest_globals::kFrameSteps, 0);
    b.m.call(func_800B4A54);
    EXPECT_EQ(b.m.read_u8(event(0) + 7), 2);
    EXPECT_EQ(b.m.read_u16(event(0)), 40);
    EXPECT_EQ(b.m.read_u16(event(1)), 5);

    // With a step of 3, the first call takes the timer from 5 to 2. On the second, 2 is not above
    // 3, so the event acts and its timer stays at 2.
    b.m.write_u16(guest_globals::kFrameSteps, 3);
    b.m.call(func_800B4A54);
    EXPECT_EQ(b.m.read_u16(event(1)), 2);
    b.m.call(func_800B4A54);
    EXPECT_EQ(b.m.read_u16(event(1)), 2) << "an acting event's timer is not counted down";
    EXPECT_EQ(b.m.read_u8(event(1) + 7), 12);
}

struct KindCase {
    int kind;
    uint8_t flags_before;
    uint8_t flags_after;
    int kind_after;  // 0: freed
    int timer_after;
    std::vector<std::string> trace;
};

// Each kind at (6, 9, 2), timer 0 and reload 40; the walk moves the entry to (5, 8).
TEST(CellEventStep, KindsActAndReArm) {
    // Kinds form chains ending in a freed entry: 3 to 2, 4 to 5 to 1, 6 to 7, 8 to 9 and 10 to 11.
    // The last number of a break line is the cell's flag byte at that moment: kind 9 clears 0x80
    // first, so 0xC1 is passed as 65. Kind 5 re-arms with half the reload time, 20 instead of 40.
    const std::vector<KindCase> cases = {
        {1, 0x01, 0x01, 0, 0, {"walk 5 8 2 0 1"}},
        {2, 0x01, 0x01, 0, 0, {"break 6 9 2 49152 16 120 1", "walk 5 8 2 0 1"}},
        {3, 0x01, 0xC1, 2, 40, {}},
        {4, 0x01, 0x81, 5, 40, {}},
        {5, 0x81, 0x81, 1, 20, {"random 10", "break 6 9 2 98304 16 42 129"}},
        {6, 0x01, 0xC1, 7, 40, {}},
        {7, 0x01, 0x01, 0, 0, {"random 10", "break 6 9 2 65536 16 42 1", "walk 5 8 2 0 1"}},
        {8, 0x01, 0x41, 9, 40, {}},
        {9, 0xC1, 0x41, 0, 0, {"break 6 9 2 49152 16 120 65", "walk 5 8 2 0 1"}},
        {10, 0x01, 0x41, 11, 40, {}},
        {11, 0xC1, 0x41, 0, 0, {"special 6 9 2", "walk 5 8 2 0 1"}},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        Bench b;
        b.m.set_cell(6, 9, 2, 9 * 3);
        b.add(6, 9, 2, 0, 40, c.kind);
        b.m.set_flags(6, 9, 2, c.flags_before);
        b.m.call(func_800B4A54);
        EXPECT_EQ(b.trace, c.trace);
        EXPECT_EQ(b.m.flags(6, 9, 2), c.flags_after);
        EXPECT_EQ(b.m.read_u8(event(0) + 7), c.kind_after);
        EXPECT_EQ(b.m.read_u8(kCount), c.kind_after == 0 ? 0 : 1);
        // A freed entry's timer has no meaning, so it is checked only for events that re-arm.
        if (c.kind_after != 0) {
            EXPECT_EQ(b.m.read_u16(event(0)), c.timer_after);
        }
    }
}

TEST(CellEventStep, TwoPlayersBreakKind2Faster) {
    Bench b;
    b.m.write_u16(guest_globals::kPlayerCount, 2);
    b.m.set_cell(6, 9, 2, 9 * 3);
    b.add(6, 9, 2, 0, 40, 2);
    b.m.call(func_800B4A54);
    // Against the one-player line for kind 2, the first number after the layer doubles from 49152
    // to 98304 and the third halves from 120 to 60.
    EXPECT_EQ(b.trace.at(0), "break 6 9 2 98304 16 60 0");
}

TEST(CellEventStep, AChangedCellCancelsExceptForKind1) {
    Bench b;
    b.m.set_cell(6, 9, 2, 9 * 3);
    b.add(6, 9, 2, 0, 40, 4);
    b.add(7, 9, 2, 0, 40, 1);
    // The cells change after the adds, so the stored values no longer match. Kind 4 is dropped
    // with a message and no walk, while kind 1 still walks.
    b.m.set_cell(6, 9, 2, 9 * 4);
    b.m.set_cell(7, 9, 2, 9 * 4);
    b.m.call(func_800B4A54);
    EXPECT_EQ(b.trace, (std::vector<std::string>{"print 800F0B24", "walk 6 8 2 0 1"}));
    EXPECT_EQ(b.m.flags(6, 9, 2), 0) << "the cancelled event marks nothing";
    EXPECT_EQ(b.m.read_u8(kCount), 0);
}

// On layer 1 the player's event routine runs: once with the stage flag clear; with it set only
// while +4724 is clear, and a second time when that call cleared the flag.
TEST(CellEventStep, Layer1RunsThePlayersEventRoutine) {
    struct Case {
        uint8_t stage_flag;
        uint8_t player_state;
        bool call_clears;
        int calls;
    };
    const Case cases[] = {{0, 0, false, 1}, {0, 1, false, 1}, {1, 0, false, 1}, {1, 0, true, 2}, {1, 1, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stage_flag) + " " + std::to_string(c.player_state) + " " + std::to_string(c.call_clears));
        Bench b;
        b.m.write_u8(kStageFlag, c.stage_flag);
        b.m.write_u8(kRecord + 4724, c.player_state);
        b.clear_stage_flag = c.call_clears;
        b.m.set_cell(0, 0, 1, 9 * 3);
        b.add(0, 0, 1, 0, 40, 2);
        b.m.call(func_800B4A54);
        // One step back from column 0 and row 0 wraps to 31, so both the walk and the event
        // routine receive 31 31.
        std::vector<std::string> expected = {"break 0 0 1 49152 16 120 0", "walk 31 31 1 0 1"};
        for (int k = 0; k < c.calls; ++k) expected.push_back("event 31 31 0");
        EXPECT_EQ(b.trace, expected);
    }
}

}  // namespace cell_events_test
}  // namespace
