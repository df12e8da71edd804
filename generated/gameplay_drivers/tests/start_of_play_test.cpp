#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "generated/gameplay_drivers/tests/drivers_test_support.h"

namespace {
namespace start_of_play_test {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kRecord2 = 0x80113488;
constexpr uint32_t kRandom = 0x80081E90;
constexpr uint32_t kModeBlock = 0x800AE750;

// Cross-file callees of the start of play, faked so their order can be read.
constexpr uint32_t kFaked[] = {0x80075C90, 0x80071DC0, kModeBlock, 0x800857E8, 0x800A80E4, 0x800B7DC0, 0x8007CD44,
                               0x800906E8, 0x800A6928, 0x800AE220, 0x800750C8, 0x80075350, 0x800A6878, 0x800A29D4,
                               0x80074308, 0x800ADD50, 0x800A6340, 0x800BA56C, 0x800BADB8, 0x800B35E0, 0x800B459C,
                               0x800B3DA8, 0x800BD12C, 0x800A91C4, 0x800CB6F4};

struct Bench {
    Bench() : m(false), players(stand_ins) {
        for (const uint32_t a : kFaked) stand_ins.set(a);
        stand_ins.set(kModeBlock, [this](uint8_t* rdram, recomp_context*) {
            seeds.push_back(mem_read_u32(rdram, guest_addr(guest_globals::kRandomState)));
        });
        stand_ins.set(kRandom, [this](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 111 * ++draws; });
        m.write_u16(guest_globals::kPlayerCount, 2);
        m.write_u16(guest_globals::kGameMode, 1);
        // 77 is a stale value: a record that still holds it afterwards wasn't initialised.
        for (const uint32_t r : {kRecord, kRecord2}) m.write_u16(r + 1438, 77);
    }
    // Leaves out the random draws and two further callees, so the expected lists needn't say where
    // those fall. Everything else stays in call order.
    std::vector<uint32_t> order() const {
        std::vector<uint32_t> out;
        for (const auto& c : stand_ins.calls()) {
            if (c.address != kRandom && c.address != 0x80075C90 && c.address != 0x80071DC0) out.push_back(c.address);
        }
        return out;
    }
    GameplayMachine m;
    StandIns stand_ins;
    // Built from stand_ins, so it must be declared after it.
    PlayerSwitchFake players;
    std::vector<uint32_t> seeds;
    uint32_t draws = 0;
};

TEST(StartOfPlay, EachPlayerIsSetUpFromTheSameSeed) {
    Bench b;
    b.m.call(func_800CC6E0);
    const std::vector<uint32_t> initialisers = {0x800A6340, 0x800BA56C, 0x800BADB8, 0x800B35E0, 0x800B459C, 0x800B3DA8,
                                                0x800BD12C, 0x800A91C4, 0x8007CD44, 0x800906E8, 0x800CB6F4, 0x800A6928,
                                                0x800AE220, 0x800750C8, 0x80075350};
    // The three calls after the mode block belong to the first player's round alone; the second
    // goes straight from the mode block to the initialisers.
    std::vector<uint32_t> want = {kSelectPlayer, kModeBlock, 0x800857E8, 0x800A80E4, 0x800B7DC0};
    want.insert(want.end(), initialisers.begin(), initialisers.end());
    want.insert(want.end(), {kRestorePlayer, kSelectPlayer, kModeBlock});
    want.insert(want.end(), initialisers.begin(), initialisers.end());
    want.insert(want.end(), {kRestorePlayer, 0x800A29D4, 0x800ADD50, 0x800ADD50});
    EXPECT_EQ(b.order(), want);
    // The state is put back to 222 before the second player's round. Without that, draws made for
    // the first player would give the second a different game.
    EXPECT_EQ(b.seeds, (std::vector<uint32_t>{222, 222})) << "both players from the second draw";
    EXPECT_EQ(b.m.read_u32(kRecord + 0x239C), 333u);
    EXPECT_EQ(b.m.read_u32(kRecord2 + 0x239C), 333u);
    EXPECT_EQ(b.m.read_u16(kRecord + 9144), 1);
    EXPECT_EQ(b.m.read_u16(kRecord2 + 9144), 0);
    EXPECT_EQ(b.m.read_u16(kRecord2 + 1438), 10);
    EXPECT_EQ(b.m.read_u32(kRecord2 + 0x2D8C), 0x801309F8u);
    EXPECT_EQ(b.m.read_u32(0x801309F8), 0x801309FCu) << "the idle handle points at its status byte";
    EXPECT_EQ(b.m.read_u16(kRecord + 9190), 17050);
    EXPECT_EQ(b.m.read_u8(guest_globals::kPlayStarting), 0);
    EXPECT_EQ(b.m.read_u16(guest_globals::kFrameSteps), 1);
    // After both rounds the current record must be the first one again, whichever was set up last.
    EXPECT_EQ(b.m.read_u32(guest_globals::kCurrentPlayRecord), kRecord);
}

TEST(StartOfPlay, OnePlayerInitialisesOnlyTheFirstRecord) {
    Bench b;
    b.m.write_u16(guest_globals::kPlayerCount, 1);
    // A repeat request; it is used up by the setup, so the word reads 0 at the end.
    b.m.write_u16(0x800DFDFC, 1);
    b.m.call(func_800CC6E0);
    EXPECT_EQ(b.m.read_u16(kRecord + 1438), 10);
    EXPECT_EQ(b.m.read_u16(kRecord2 + 1438), 77);
    EXPECT_EQ(b.m.read_u16(kRecord2 + 9138), 2) << "both player numbers are written";
    // The second record gets its player number and the shared draw even though it isn't
    // initialised.
    EXPECT_EQ(b.m.read_u32(kRecord2 + 0x239C), b.m.read_u32(kRecord + 0x239C));
    EXPECT_EQ(b.m.read_u8(kRecord + 1794), 0xFF) << "the repeat request empties both stocks";
    EXPECT_EQ(b.m.read_u8(kRecord2 + 1794), 0xFF);
    EXPECT_EQ(b.m.read_u16(0x800DFDFC), 0);
}

TEST(StartOfPlay, StageLimitRules) {
    // Reached and stage_after are the expected results. In mode 1 stage 4 meets limit 4, while
    // mode 3 goes by its variant instead: variant 1 is reached at stage 3 with the limit at 9,
    // variant 3 already at stage 0.
    struct Case {
        const char* label;
        uint16_t mode, players, limit, stage, variant;
        uint16_t reached, stage_after;
    };
    for (const Case& c : {Case{"limit reached", 1, 1, 4, 4, 0, 1, 4}, Case{"mode 2 stays 0", 2, 1, 4, 4, 0, 0, 4},
                          Case{"two-player mode 7 starts over", 7, 2, 4, 4, 0, 0, 0}, Case{"mode 3 lesson 1 at 3", 3, 1, 9, 3, 1, 1, 3},
                          Case{"mode 3 lesson 2 at 3", 3, 1, 9, 3, 2, 0, 3}, Case{"mode 3 lesson 3", 3, 1, 9, 0, 3, 1, 0},
                          Case{"mode 6 stage 6", 6, 1, 0, 6, 0, 1, 6}, Case{"not yet", 1, 1, 9, 2, 0, 0, 2}}) {
        SCOPED_TRACE(c.label);
        Bench b;
        b.m.write_u16(guest_globals::kGameMode, c.mode);
        b.m.write_u16(guest_globals::kPlayerCount, c.players);
        b.m.write_u16(guest_globals::kStageLimit, c.limit);
        b.m.write_u16(guest_globals::kRoundLevel, c.stage);
        b.m.write_u16(guest_globals::kModeVariant, c.variant);
        b.m.write_u16(kRecord + 10998, 5);
        b.m.write_u16(kRecord2 + 10998, 5);
        b.m.call(func_800CC6E0);
        EXPECT_EQ(b.m.read_u16(guest_globals::kScenePending), c.reached);
        EXPECT_EQ(b.m.read_u16(guest_globals::kRoundLevel), c.stage_after);
        // Reaching the limit clears this field in the second record too, although the cases that
        // reach it have one player.
        EXPECT_EQ(b.m.read_u16(kRecord2 + 10998), c.reached ? 0 : 5);
    }
}

TEST(StartOfPlay, GameInitialiserClearsTheActivities) {
    Bench b;
    // The bytes start at 9, so a 0 afterwards proves they were cleared and not just untouched.
    for (const uint32_t o : {1444u, 1793u, 4711u, 4724u, 4735u, 5760u, 1792u, 1644u, 1795u}) b.m.write_u8(kRecord + o, 9);
    b.m.write_u16(kRecord + 4722, 40);
    b.m.write_u8(guest_globals::kStageModelActive, 1);
    // The initialiser is called alone here, without the setup that writes the player numbers, so
    // the test supplies one.
    b.m.write_u16(kRecord + 9138, 1);
    b.m.write_u16(guest_globals::kGameMode, 4);
    b.m.call(func_800CC548);
    for (const uint32_t o : {1444u, 1793u, 4711u, 4724u, 4735u, 5760u, 1792u, 1644u, 1795u}) EXPECT_EQ(b.m.read_u8(kRecord + o), 0) << o;
    EXPECT_EQ(b.m.read_u16(kRecord + 4722), 0);
    EXPECT_EQ(b.m.read_u8(guest_globals::kStageModelActive), 0);
    EXPECT_EQ(b.m.read_u8(0x8013FAF0), 0) << "no entry pass in game mode 4";
    EXPECT_EQ(b.m.read_u8(0x8015FE0A), 1) << "the attack counter was reset";
}

}  // namespace start_of_play_test
}  // namespace
