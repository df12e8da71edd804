#include <gtest/gtest.h>

#include "generated/testing/guest_machine.h"
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;


namespace {
namespace round_setup_test {

constexpr uint32_t kRecord1 = 0x80110220;
constexpr uint32_t kRecord2 = 0x80113488;
constexpr uint32_t kMode = 0x800E44A8;
constexpr uint32_t kPlayerCount = 0x8015D980;
constexpr uint32_t kRound = 0x800E4498;
constexpr uint32_t kNextRound = 0x800E449C;
constexpr uint32_t kLastRound = 0x8013FAD6;
constexpr uint32_t kLastRoundFlag = 0x8013FAD8;
constexpr uint32_t kModeChoice = 0x800E44AC;
constexpr uint32_t kStage = 0x800E44A0;
constexpr uint32_t kStopMusic = 0x8007ADF8;
constexpr uint32_t kDebugPrint = 0x80029760;

struct RoundBench {
    RoundBench(uint16_t mode, uint16_t players) {
        m.write_u16(kMode, mode);
        m.write_u16(kPlayerCount, players);
        // Player numbers sit at +9138 in each record, and the set-up gives different results for
        // the two players.
        m.write_u16(kRecord1 + 9138, 1);
        m.write_u16(kRecord2 + 9138, 2);
        m.write_u32(0x8013DD00, kRecord1);
        // Two different values, so the view test can tell which of the two words was copied into
        // the record.
        m.write_f32(0x800F10C4, 3.5f);
        m.write_f32(0x800F10C8, 7.25f);
        stand_ins.set(kStopMusic);
        stand_ins.set(kDebugPrint);
    }
    void run(uint32_t record) {
        m.write_u32(0x8013DD00, record);
        m.set_args({record});
        m.call(func_800AE750);
    }
    // Signed, so that a stored 0xFFFF compares equal to -1.
    int16_t half(uint32_t a) const { return static_cast<int16_t>(m.read_u16(a)); }
    GuestMachine m;
    StandIns stand_ins;
};

TEST(RoundSetup, PlayerOneAdvancesTheRoundCounters) {
    struct Case {
        const char* label;
        uint16_t mode, players, next, last, choice;
        int16_t round, next_after, flag;
    };
    // The value in next becomes the round and next goes up by one: 2 gives round 2 and next 3.
    // Reaching last raises the flag, except in two-player mode 7, where 4 wraps to round 0 and
    // next 1. In mode 3 the flag depends on the choice: choice 1 raises it at 3 but not at 2,
    // choice 2 at 2, and choice 3 already at 0. Mode 6 raises it at 5 although last is 9.
    const Case cases[] = {
        {"plain round", 1, 1, 2, 9, 0, 2, 3, 0},
        {"last round", 1, 1, 4, 4, 0, 4, 5, 1},
        {"two-player mode 7 wraps", 7, 2, 4, 4, 0, 0, 1, 0},
        {"one-player mode 7 ends", 7, 1, 4, 4, 0, 4, 5, 1},
        {"mode 3 choice 1 at 3", 3, 1, 3, 9, 1, 3, 4, 1},
        {"mode 3 choice 1 at 2", 3, 1, 2, 9, 1, 2, 3, 0},
        {"mode 3 choice 2 at 2", 3, 1, 2, 9, 2, 2, 3, 1},
        {"mode 3 choice 3", 3, 1, 0, 9, 3, 0, 1, 1},
        {"mode 6 round 5", 6, 1, 5, 9, 0, 5, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RoundBench b(c.mode, c.players);
        b.m.write_u16(kNextRound, c.next);
        b.m.write_u16(kLastRound, c.last);
        b.m.write_u16(kModeChoice, c.choice);
        // 7 is neither outcome, so an expected 0 must have been written by the set-up.
        b.m.write_u16(kLastRoundFlag, 7);
        b.run(kRecord1);
        EXPECT_EQ(b.half(kRound), c.round);
        EXPECT_EQ(b.half(kNextRound), c.next_after);
        EXPECT_EQ(b.half(kLastRoundFlag), c.flag);
        // The last round flag ends the set-up with +10998 at 0.
        EXPECT_EQ(b.half(kRecord1 + 10998), c.flag ? 0 : 1);
        EXPECT_EQ(b.half(kRecord1 + 9146), c.round);
    }
}

TEST(RoundSetup, PlayerTwoLeavesTheCounters) {
    RoundBench b(1, 2);
    b.m.write_u16(kRound, 3);
    b.m.write_u16(kNextRound, 4);
    // Next equals last here, which in player 1's set-up would raise the flag.
    b.m.write_u16(kLastRound, 4);
    b.m.write_u16(kLastRoundFlag, 0);
    b.run(kRecord2);
    EXPECT_EQ(b.half(kRound), 3);
    EXPECT_EQ(b.half(kNextRound), 4);
    EXPECT_EQ(b.half(kLastRoundFlag), 0);
    // The record still receives the current round, 3.
    EXPECT_EQ(b.half(kRecord2 + 9146), 3);
}

TEST(RoundSetup, ModeSixOpponentTakesTheStageTables) {
    RoundBench b(6, 2);
    b.m.write_u16(kStage, 2);
    b.m.write_u16(kNextRound, 1);  // player 2 reads the current index
    b.m.write_u16(kRound, 1);
    b.m.write_u16(0x800E6DD4 + 2 * (2 * 7 + 1), 33);
    // This table takes 50 bytes a stage and 10 a round, so stage 2, round 1 starts 110 bytes in
    // and holds five halfwords. The table before it has 7 halfwords a stage, which makes the same
    // stage and round its entry 15.
    const uint32_t e = 0x800E6E1C + 50 * 2 + 10 * 1;
    for (int k = 0; k < 5; ++k) b.m.write_u16(e + 2 * k, static_cast<uint16_t>(100 + k));
    b.run(kRecord2);
    EXPECT_EQ(b.half(kRecord2 + 440), 33);
    EXPECT_EQ(b.half(kRecord2 + 442), 33);
    EXPECT_EQ(b.half(kRecord2 + 530), 3);
    EXPECT_EQ(b.half(kRecord2 + 532), 0);
    // The five values are not stored in table order: the fifth, 104, goes to +12842, between the
    // second and the third.
    EXPECT_EQ(b.half(kRecord2 + 12838), 100);
    EXPECT_EQ(b.half(kRecord2 + 12840), 101);
    EXPECT_EQ(b.half(kRecord2 + 12844), 102);
    EXPECT_EQ(b.half(kRecord2 + 12846), 103);
    EXPECT_EQ(b.half(kRecord2 + 12842), 104);
    // Timed modes 6 and 7 clear the round timer and turn the full reset on.
    EXPECT_EQ(b.m.read_u32(kRecord2 + 11020), 0u);
    EXPECT_EQ(b.half(0x800DFDFC), 1);
    EXPECT_EQ(b.half(kRecord2 + 1988), 1);

    // Player 1 in mode 6 gets the fixed values.
    b.m.write_u16(0x800E6DD4 + 2 * (2 * 7 + 2), 55);
    // The 55 sits at the entry for round 2, the value next reaches during this call. Player 1 must
    // get 12 instead of a table value.
    b.run(kRecord1);
    EXPECT_EQ(b.half(kRecord1 + 440), 12);
    EXPECT_EQ(b.half(kRecord1 + 442), 12);
    EXPECT_EQ(b.half(kRecord1 + 484), 4);
    EXPECT_EQ(b.half(kRecord1 + 530), 5);
    EXPECT_EQ(b.half(kRecord1 + 532), 1);
    // The 100 from the second table must not reach player 1's record either.
    EXPECT_EQ(b.half(kRecord1 + 12838), 0);
}

TEST(RoundSetup, ViewAndTimerByPlayerCountAndMode) {
    struct Case {
        uint16_t mode, players;
        uint16_t view;
        float view_float;
        uint32_t timer;
    };
    // One player gets view 0x800 and the float at 0x800F10C4. Two players, and mode 2 with a count
    // of 0, get 0x980 and the float at 0x800F10C8. The timer is the same for one and two players
    // in mode 1.
    const Case cases[] = {{1, 1, 0x800, 3.5f, 0x004F1A00}, {1, 2, 0x980, 7.25f, 0x004F1A00},
                          {2, 0, 0x980, 7.25f, 0x0000468B}, {6, 1, 0x800, 3.5f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " players " << c.players);
        RoundBench b(c.mode, c.players);
        b.m.write_u16(0x800DFDFC, 1);
        // Starts the timer at a nonzero value, so the 0 expected in mode 6 has to come from the
        // set-up.
        b.m.write_u32(kRecord1 + 11020, 0x12345678);
        b.run(kRecord1);
        for (uint32_t o : {9194u, 9196u, 9198u}) EXPECT_EQ(b.m.read_u16(kRecord1 + o), c.view);
        EXPECT_EQ(b.m.read_f32(kRecord1 + 9216), c.view_float);
        EXPECT_EQ(b.m.read_f32(kRecord1 + 9300), 1056.0f);
        EXPECT_EQ(b.m.read_u32(kRecord1 + 11020), c.timer);
    }
}

TEST(RoundSetup, StopsBothMusicPlayersAndArmsTheDefaultScript) {
    RoundBench b(1, 1);
    // Covers +9140 to +9203, so the script fields checked below cannot pass on leftover zeros. It
    // starts just after the player number at +9138, which has to stay intact.
    b.m.fill(kRecord1 + 9140, 64, 0xEE);
    b.m.write_u16(0x800E44A4, 11);
    b.run(kRecord1);
    const auto stops = b.stand_ins.calls_of(kStopMusic);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].a0, 0x80108828u);
    EXPECT_EQ(stops[1].a0, 0x80109DC0u);
    const auto prints = b.stand_ins.calls_of(kDebugPrint);
    // The record routines called in between print too: only the first and the last are ours.
    ASSERT_GE(prints.size(), 2u);
    EXPECT_EQ(prints.front().a0, 0x800F07ACu);
    EXPECT_EQ(prints.front().a1, 1u);
    EXPECT_EQ(prints.back().a0, 0x800F0804u);
    for (const auto& p : prints) EXPECT_NE(p.a0, 0x800F07D8u);  // the timed-mode line is for modes 6 and 7
    EXPECT_EQ(b.m.read_u32(kRecord1 + 9160), 0x800E4540u);
    EXPECT_EQ(b.half(kRecord1 + 9144), -1);
    EXPECT_EQ(b.half(kRecord1 + 9148), 0);
    EXPECT_EQ(b.half(kRecord1 + 9156), 1);
    EXPECT_EQ(b.m.read_u32(kRecord1 + 11652), 0x801309F8u);
    EXPECT_EQ(b.half(kRecord1 + 12894), 1);  // theme 11
    EXPECT_EQ(b.half(kRecord1 + 12858), -1);
}

}  // namespace round_setup_test
}  // namespace
