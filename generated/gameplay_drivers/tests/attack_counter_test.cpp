/*
 * Runs guest routines on an emulated memory image and checks the shared attack counter: how
 * charges from two players build or wear down one signed value, how that value becomes a column of
 * unit records, and how releases and flashes run. The bench writes the guest tables and player
 * numbers first and then calls the set-up routine, so a test starts from a laid-out state. Tests
 * act by writing guest words or calling a routine, then read the same addresses back. The second
 * group adds display-list and vertex buffers, because its routines also draw. Sound and delivery
 * are faked and their calls recorded.
 */
#include <gtest/gtest.h>

#include <vector>

#include "generated/gameplay_drivers/tests/drivers_test_support.h"

namespace attack_counter_test {

namespace {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kRecord2 = 0x80113488;
constexpr uint32_t kValue = 0x8015FE04;
constexpr uint32_t kOwner = 0x8015FE0A;
constexpr uint32_t kReleaseState = 0x8015FDF8;
constexpr uint32_t kReleaseTimer = 0x8015FDF0;
constexpr uint32_t kUnits = 0x8015FA10;
constexpr uint32_t kEffect = 0x8007D45C;
constexpr uint32_t kDeliver = 0x800CA710;

// Unit records are 18 bytes apart. The tests read the owner at byte 0, y at 2, flags at 4, type at
// 5, the launch delay at 6 and the star's own state from 8 on.
uint32_t unit(int i) { return kUnits + 18 * static_cast<uint32_t>(i); }

struct Bench {
    Bench() : m(false) {
        // The sound routine is replaced by a recorder, so a test can read the effect number from
        // a2.
        stand_ins.set(kEffect);
        // Delivery clears the unit, as the real one does.
        stand_ins.set(kDeliver, [](uint8_t* rdram, recomp_context* ctx) {
            mem_write_u8(rdram, guest_addr(static_cast<uint32_t>(ctx->gpr[reg::a0]) + 4), 0);
        });
        // Indexed by unit type, smallest first. The two tables lie back to back in guest memory:
        // four height halfwords from 0x800E92B4 end where the values begin at 0x800E92BC.
        const int16_t values[4] = {1, 8, 24, 72}, heights[4] = {4, 6, 8, 12};
        for (uint32_t t = 0; t < 4; ++t) {
            m.write_u16(0x800E92BC + 2 * t, static_cast<uint16_t>(values[t]));
            m.write_u16(0x800E92B4 + 2 * t, static_cast<uint16_t>(heights[t]));
        }
        m.write_u16(guest_globals::kPlayerCount, 2);
        // One step per call, so a timer that counts frame steps drops by exactly 1 each time a
        // routine runs.
        m.write_u16(guest_globals::kFrameSteps, 1);
        m.write_u16(kRecord + 9138, 1);
        m.write_u16(kRecord2 + 9138, 2);
        // Comes last, after the tables, player count and player numbers it may read are in memory.
        m.call(func_800C92C0);
    }
    int32_t value() const { return static_cast<int32_t>(m.read_u32(kValue)); }
    void charge(uint32_t player, uint32_t amount) { m.run(func_800C96C0, {player, amount}); }
    GameplayMachine m;
    StandIns stand_ins;
};

TEST(AttackCounter, ChargesContestTheValue) {
    // The starting value and owner are written straight to memory, so a case can begin from states
    // that charging would not reach, such as -50.
    struct Case {
        int32_t value;
        uint8_t owner;
        uint32_t player, charge;
        int32_t after;
        uint8_t owner_after;
    };
    // A rival's charge is subtracted and the excess changes sides: 10 against 4 leaves 6 for
    // player 2. An exact match leaves 0. The owner's own charge adds up to a ceiling of 360, so
    // 350 + 30 stops there. A negative sum, -50 + 10 = -40, becomes 0. The cases that end at 0
    // report owner 1, even where player 2 held the value and charged it.
    for (const Case& c : {Case{4, 1, 2, 10, 6, 2}, Case{4, 1, 2, 4, 0, 1}, Case{350, 2, 2, 30, 360, 2},
                          Case{-50, 1, 1, 10, 0, 1}, Case{-50, 2, 2, 10, 0, 1}, Case{9, 1, 1, 0, 9, 1}}) {
        SCOPED_TRACE(testing::Message() << c.value << " of " << int{c.owner} << ", " << c.charge << " from " << c.player);
        Bench b;
        b.m.write_u32(kValue, static_cast<uint32_t>(c.value));
        b.m.write_u8(kOwner, c.owner);
        b.charge(c.player, c.charge);
        EXPECT_EQ(b.value(), c.after);
        EXPECT_EQ(b.m.read_u8(kOwner), c.owner_after);
    }
}

TEST(AttackCounter, LayoutLargestFirstWithTheOwnersSound) {
    Bench b;
    b.charge(2, 72 + 2 * 24 + 8 + 3);  // 131: one star, two large, one medium, three small
    EXPECT_EQ(b.stand_ins.calls_of(kEffect).at(0).a2, 58u);
    const uint8_t types[7] = {3, 2, 2, 1, 0, 0, 0};
    // The column is laid upward from 65, and a unit's y is its far edge, after its own height is
    // taken off: the star gets 65 - 12 = 53, the first large unit 53 - 8 = 45, and the last small
    // one ends at 19.
    int16_t y = 65;
    for (int i = 0; i < 7; ++i) {
        const int16_t heights[4] = {4, 6, 8, 12};
        y = static_cast<int16_t>(y - heights[types[i]]);
        EXPECT_EQ(b.m.read_u8(unit(i) + 5), types[i]) << i;
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(unit(i) + 2)), y) << i;
        EXPECT_EQ(b.m.read_u8(unit(i) + 4), 1);
        EXPECT_EQ(b.m.read_u8(unit(i)), 2);
    }
    EXPECT_EQ(b.m.read_u16(unit(0) + 10), 801) << "a new star starts at its offsets";
    // Seven units were laid, so a clear flag byte in the eighth record marks the end of the
    // column.
    EXPECT_EQ(b.m.read_u8(unit(7) + 4), 0);

    // 360 in small units only would need 360 records: the column stops at 16, and a zero
    // unit value lays nothing of its type.
    Bench small;
    // With the three larger values at zero, 360 can be split into small units alone, which is what
    // drives the layout into its record limit.
    for (uint32_t t = 1; t < 4; ++t) small.m.write_u16(0x800E92BC + 2 * t, 0);
    small.m.write_u32(0x8015FB44, 0);
    small.charge(1, 360);
    EXPECT_EQ(small.m.read_u8(unit(15) + 4), 1);
    EXPECT_EQ(small.m.read_u8(unit(15) + 5), 0);
    EXPECT_EQ(small.m.read_u16(kUnits + 16 * 18), 0) << "nothing past the 16th record";
}

TEST(AttackCounter, ReleaseOfSmallUnitsSuspendsNobody) {
    Bench b;
    // Value 5 is below the medium unit's 8, so the column is five small units.
    b.charge(1, 5);
    // Charging already played a sound. Forgetting it lets the later empty check speak for the
    // release alone.
    b.stand_ins.forget_calls();
    b.m.call(func_800CA584);
    EXPECT_EQ(b.m.read_u16(kReleaseTimer), 60);
    // The state halfword is nonzero while a release runs and returns to 0 when its timer runs out.
    EXPECT_EQ(b.m.read_u16(kReleaseState), 3);
    EXPECT_EQ(b.value(), 0);
    EXPECT_EQ(b.m.read_u8(kRecord2 + 0x5A4), 0) << "nobody suspended";
    EXPECT_TRUE(b.stand_ins.calls_of(kEffect).empty()) << "below 8: no sound";
    b.m.call(func_800CA404);
    EXPECT_EQ(b.stand_ins.calls_of(kDeliver).size(), 5u) << "every small unit delivered by the next step";
    EXPECT_EQ(b.m.read_u16(kReleaseTimer), 59);
}

TEST(AttackCounter, LargeUnitsLaunchOneAfterAnother) {
    Bench b;
    // 80 splits into 72 and 8, so record 0 is the star and record 1 the medium unit.
    b.charge(2, 72 + 8);  // a star in the first record, a medium unit in the second
    b.m.write_u8(kRecord + 0x1A3, 0);
    b.m.write_u32(guest_globals::kCurrentPlayRecord, kRecord2);
    b.m.write_u8(kRecord2 + 0x1A3, 1);
    b.m.call(func_800CA584);
    // Launch delays grow by 60 from the last record towards the first: the medium unit waits 60
    // and the star 120.
    EXPECT_EQ(b.m.read_u16(unit(1) + 6), 60) << "the walk starts at the last record";
    EXPECT_EQ(b.m.read_u16(unit(0) + 6), 120);
    EXPECT_EQ(b.m.read_u16(kReleaseTimer), 300);
    // 0x01 marks a unit in use and the release adds 0x04; the end of the release takes that bit
    // off again.
    EXPECT_EQ(b.m.read_u8(unit(0) + 4), 0x05);
    // Player 2 owns the value, so the opponent's record is the one suspended.
    EXPECT_EQ(b.m.read_u8(kRecord + 0x5A4), 1) << "player 1 suspended";
    EXPECT_EQ(b.m.read_u16(0x800DFD58), 255) << "player 1's half flashes";
    EXPECT_EQ(b.m.read_u8(kRecord2 + 0x1A3), 0);

    // A second release request must leave guest memory as it was, apart from the stack the call
    // itself uses.
    b.m.snapshot();
    b.m.call(func_800CA584);
    EXPECT_TRUE(b.m.only_changed({GameplayMachine::stack_range()})) << "no release while one runs";

    // With one frame step per call, a timer of 1 reaches 0 in the next step, which ends the
    // release without running the other 299.
    b.m.write_u16(kReleaseTimer, 1);
    // Puts the release bit on the second unit as well, so the end is seen to clear it on both.
    b.m.write_u8(unit(1) + 4, 0x05);
    b.m.call(func_800CA404);
    EXPECT_EQ(b.m.read_u16(kReleaseState), 0);
    EXPECT_EQ(b.m.read_u8(kRecord + 0x5A4), 0) << "resumed";
    EXPECT_EQ(b.m.read_u8(unit(0) + 4), 0x01);
    EXPECT_EQ(b.m.read_u8(unit(1) + 4), 0x01);
}

TEST(AttackCounter, FlashRingWraps) {
    Bench b;
    // The ring has 16 entries of 12 bytes. Flashes 100 to 115 fill it, and the 17th, 116, goes to
    // index 16 mod 16 = 0, leaving the next index at 1.
    for (int i = 0; i < 17; ++i) b.m.run(func_800CAB58, {static_cast<uint32_t>(100 + i)});
    EXPECT_EQ(b.m.read_u16(0x8015F8A8), 116) << "the 17th flash overwrote the first";
    EXPECT_EQ(b.m.read_u16(0x8015F8A8 + 2), 30);
    EXPECT_EQ(b.m.read_u32(0x8015F8A8 + 8), 0x8000u);
    EXPECT_EQ(b.m.read_u8(0x8015F96C), 1);
    b.m.call(func_800CAB24);
    EXPECT_EQ(b.m.read_u16(0x8015F8A8 + 2), 0);
    EXPECT_EQ(b.m.read_u8(0x8015F96C), 0);
}

}  // namespace

namespace {

constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kVertices = 0x80330000;

// The base constructor has finished its set-up call before these buffers and colours are written,
// so the values here are the ones a test starts with.
struct PassBench : Bench {
    PassBench() {
        m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        m.write_u32(guest_globals::kVertexCursor, kVertices);
        // Three colour bytes per player: player 2's 40, 50, 60 come back as 0x28323C in the
        // vertices.
        m.write_bytes(0x800E9468, {10, 20, 30, 40, 50, 60});
        m.write_u16(guest_globals::kPlayFadeLevel, 128);
    }
    uint32_t head() const { return m.read_u32(guest_globals::kDisplayListHead); }
};

TEST(AttackCounterPass, ChargesAlternateAndWaitDuringARelease) {
    // A charge halfword per player, player 1 first. A pass takes one player's and switches the
    // turn at 0x8015FDFE, which is why player 2's 3 is still waiting afterwards.
    PassBench b;
    b.m.write_u16(guest_globals::kAttackCharge, 5);
    b.m.write_u16(guest_globals::kAttackCharge + 2, 3);
    b.m.call(func_800CB070);
    EXPECT_EQ(b.value(), 5);
    EXPECT_EQ(b.m.read_u16(guest_globals::kAttackCharge), 0);
    EXPECT_EQ(b.m.read_u16(0x8015FDFE), 1);
    b.m.write_u16(kReleaseState, 3);
    b.m.write_u16(kReleaseTimer, 50);
    b.m.call(func_800CB070);
    EXPECT_EQ(b.m.read_u16(guest_globals::kAttackCharge + 2), 3) << "no charge while a release runs";
    EXPECT_EQ(b.m.read_u16(kReleaseTimer), 49);
    b.m.write_u16(kReleaseState, 0);
    b.m.call(func_800CB070);
    EXPECT_EQ(b.value(), 2) << "player 2's 3 wears player 1's 5 down";
    EXPECT_EQ(b.m.read_u32(kDisplayList + 4), 0x010000D8u);
    EXPECT_EQ(b.m.read_u32(kDisplayList + 3 * 8), 0xBC00000Eu);
}

TEST(AttackCounterPass, UnitsFadeWithTheInterfaceAndStarsRestart) {
    PassBench b;
    b.charge(2, 72 + 1);  // a star and a small unit of player 2
    b.m.write_u32(0x801380B0 + 12, 0x80456000);
    b.m.write_u8(0x800E9568, static_cast<uint8_t>(-1));
    // The star's animation counter is halved to index the frame table, so 1 reads entry 0. A
    // negative entry ends the sequence: the counter restarts and no star is drawn that time.
    b.m.write_u16(unit(0) + 8, 1);  // half-step 0: the negative entry
    b.m.call(func_800CA148);
    EXPECT_EQ(b.m.read_u16(unit(0) + 8), 0) << "restarted";
    EXPECT_EQ(b.m.read_u32(kDisplayList + 4 * 8 + 4), 0x80456000u) << "the star unit's texture";
    EXPECT_EQ(b.m.read_u32(kVertices + 12), 0x28323C80u) << "player 2's colour, alpha 255 x 128 / 255";
    // The star unit lies at 65 - 12 = 53, and its quad's first vertex is 16 above that, at 37.
    EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kVertices + 2)), 65 - 12 - 16);
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 8u) << "two unit quads, no star";

    b.m.write_u8(0x800E9568, 2);
    b.m.write_u32(0x80138824, 0x80470000);
    // Rewinding both cursors makes the next output land at the start of the buffers, where the
    // checks look for it.
    b.m.write_u32(guest_globals::kVertexCursor, kVertices);
    b.m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
    b.m.run(func_800C9B2C, {unit(0)});
    EXPECT_EQ(b.m.read_u32(kDisplayList + 4), 0x80470000u + 384) << "frame 2";
    // Offsets (801, 546) >> 8 = (3, 2); owner 2 mirrors the star: vertex 0 at X + 16.
    EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kVertices)), 3 + 16);
    EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kVertices + 2)), 2 + (65 - 12) - 11);
    EXPECT_EQ(b.m.read_u8(kVertices + 15), 128) << "the stars take the fade's low byte";
    EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(unit(0) + 14)), -48) << "the spring pulls back";
}

TEST(AttackCounterPass, FlashesGrowFadeAndEnd) {
    PassBench b;
    // Two steps per call show that growth, fading and the timer scale with elapsed frames: width
    // gains 256, alpha loses 1024 and the timer loses 1 per step.
    b.m.write_u16(guest_globals::kFrameSteps, 2);
    b.m.run(func_800CAB58, {40});
    // Entry 1 starts 12 bytes in, with its timer at +2. Timer 0 marks it idle, so the pass draws
    // four vertices rather than eight.
    b.m.write_u16(0x8015F8A8 + 12 + 2, 0);  // a second entry with timer 0
    b.m.call(func_800CAE1C);
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 4u);
    EXPECT_EQ(b.m.read_u32(0x8015F8A8 + 4), 512u);
    EXPECT_EQ(b.m.read_u32(0x8015F8A8 + 8), 0x8000u - 2048);
    EXPECT_EQ(b.m.read_u16(0x8015F8A8 + 2), 28);
    EXPECT_EQ(b.m.read_u8(kVertices + 15), 128) << "drawn before it fades";
    b.m.call(func_800CAE1C);
    // The cursor was not rewound, so this flash's quad starts 64 bytes on, after the first four
    // 16-byte vertices.
    EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kVertices + 64)), -2) << "width 512 >> 8";
    // Taking two steps from a timer of 1 must stop at 0 and not go negative.
    b.m.write_u16(0x8015F8A8 + 2, 1);
    b.m.call(func_800CAE1C);
    EXPECT_EQ(b.m.read_u16(0x8015F8A8 + 2), 0);
}

}  // namespace

}  // namespace attack_counter_test
