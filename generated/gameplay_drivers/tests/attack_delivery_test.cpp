/*
 * Checks how attacks arrive on the opponent's field, from capturing a template of attack pieces,
 * through copying a patch of it, to dropping a single block near the opponent's anchor. Random
 * draws come from a queue the test fills, so placement is fixed, and registrations are recorded
 * instead of run. Cell values carry the kind as value / 9, and the bench describes one two-cell
 * kind, 33, for the patch tests. The capture and patch routines share a visited bit set, and both
 * must leave it cleared.
 */
#include <gtest/gtest.h>

#include <vector>

#include "generated/gameplay_drivers/tests/drivers_test_support.h"

namespace attack_delivery_test {

namespace {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kRecord2 = 0x80113488;
constexpr uint32_t kTemplate = 0x80160CB0;
constexpr uint32_t kRandom = 0x80081E90;
constexpr uint32_t kPlace = 0x80093A00;
constexpr uint32_t kRegister = 0x80093C08;
constexpr uint32_t kEffect = 0x8007D45C;
constexpr uint32_t kKind = 0x80300000;  // kind 33: two cells along x, values 298 and 299

struct Bench {
    // Members are built in declaration order, so stand_ins must stay declared before players,
    // which takes it as an argument.
    Bench() : m(false), players(stand_ins) {
        // Draws are handed out in the order the test lists them. An exhausted queue gives 0, so
        // further draws still have a fixed result.
        stand_ins.set(kRandom, [this](uint8_t*, recomp_context* ctx) {
            ctx->gpr[reg::v0] = draws.empty() ? 0 : draws.front();
            if (!draws.empty()) draws.erase(draws.begin());
        });
        // Keeps a1, a2 and the fifth and sixth arguments, which the guest calling convention
        // passes on the stack from sp + 16.
        stand_ins.set(kRegister, [this](uint8_t* rdram, recomp_context* ctx) {
            registered.push_back({static_cast<int>(ctx->gpr[reg::a1]), static_cast<int>(ctx->gpr[reg::a2]),
                                  static_cast<int>(lw(rdram, addiu(ctx->gpr[reg::sp], 16))),
                                  static_cast<int>(lw(rdram, addiu(ctx->gpr[reg::sp], 20)))});
        });
        for (const uint32_t a : {kPlace, kEffect}) stand_ins.set(a);
        // Column masks with column 0 in the top bit: a row of the visited set is one 32-bit word.
        for (uint32_t x = 0; x < 32; ++x) m.write_u32(0x80164E60 + 4 * x, 0x80000000u >> x);
        // 298 = 33 * 9 + 1 is the object's first cell and 299 its second.
        m.write_u16(kKind, 298);
        m.write_u16(kKind + 2, 33);
        m.write_u16(kKind + 4, 2);
        m.write_u16(kKind + 10, 1);
        m.write_u16(kKind + 16, 2);
        m.write_u32(guest_globals::kKindObjectTable + 4 * 33, kKind);
        m.write_u32(guest_globals::kObjectTable + 4 * 33, kKind);
        m.write_u32(0x800E4470, kRecord2);  // record 1 links to record 2's count
    }
    // The template is 32 halfwords per row, so (10, 10) lies at 2 * 330 = 660 bytes.
    void template_cell(int x, int y, int16_t v) { m.write_u16(kTemplate + 2 * static_cast<uint32_t>(32 * y + x), static_cast<uint16_t>(v)); }
    GameplayMachine m;
    StandIns stand_ins;
    PlayerSwitchFake players;
    std::vector<uint32_t> draws;
    std::vector<std::vector<int>> registered;  // x, y, kind word, timer
};

TEST(AttackDelivery, PatchCopiesEachObjectOnceWithGrowingTimers) {
    Bench b;
    b.template_cell(10, 10, 298);
    b.template_cell(11, 10, 299);
    // With draws of 9, a 4 x 4 patch covers template columns and rows 9 to 12. This cell is
    // therefore inside it and is left out because of its value, not its position.
    b.template_cell(12, 12, 300);  // kind 33 but no element of its mask: skipped
    b.draws = {9, 9};
    b.m.run(func_800CB7E8, {20, 20, 4, 4});
    // One registration for two template cells: the object is handled at its first cell and the
    // visited set keeps the second from repeating it. Patch cell (1, 1) reads template (9 + 1, 9 +
    // 1) and lands at 20 - 2 + 1 = 19.
    EXPECT_EQ(b.registered, (std::vector<std::vector<int>>{{19, 19, 0x428, 20}})) << "i = j = 1";
    EXPECT_EQ(b.m.cell(19, 19, 7), 298);
    EXPECT_EQ(b.m.cell(20, 19, 7), 299);
    EXPECT_EQ(b.m.read_u16(kRecord2 + 11398), 1);
    EXPECT_EQ(b.m.read_u16(kRecord + 452), 1);
    for (uint32_t y = 0; y < 32; ++y) EXPECT_EQ(b.m.read_u32(0x801614B8 + 4 * y), 0u) << "visited set cleared";

    Bench blocked;
    blocked.template_cell(10, 10, 298);
    blocked.template_cell(11, 10, 299);
    // A single occupied target cell rejects the object as a whole. Its free cell stays empty too,
    // and neither a registration nor a count is left behind.
    blocked.m.set_cell(20, 19, 7, 5);
    blocked.draws = {9, 9};
    blocked.m.run(func_800CB7E8, {20, 20, 4, 4});
    EXPECT_TRUE(blocked.registered.empty());
    EXPECT_EQ(blocked.m.cell(19, 19, 7), 0);
    EXPECT_EQ(blocked.m.read_u16(kRecord2 + 11398), 0);
}

TEST(AttackDelivery, CaptureKeepsOnlyAttackKinds) {
    Bench b;
    b.m.set_cell(3, 4, 1, 33 * 9 + 2);
    // Kind 20 lies outside the attack kinds and must leave 0 in the template, while 33 and 38 are
    // copied with their full cell values.
    b.m.set_cell(5, 4, 1, 20 * 9);
    b.m.set_cell(6, 4, 1, 38 * 9 + 8);
    // Filling a visited row beforehand makes the clearing visible.
    b.m.write_u32(0x801614B8, 0xFFFFFFFF);
    b.m.call(func_800CB6F4);
    EXPECT_EQ(b.m.read_u16(kTemplate + 2 * (32 * 4 + 3)), 33 * 9 + 2);
    EXPECT_EQ(b.m.read_u16(kTemplate + 2 * (32 * 4 + 5)), 0);
    EXPECT_EQ(b.m.read_u16(kTemplate + 2 * (32 * 4 + 6)), 38 * 9 + 8);
    EXPECT_EQ(b.m.read_u32(0x801614B8), 0u);
}

TEST(AttackDelivery, SingleBlockLandsNearTheOpponentsAnchor) {
    Bench b;
    b.m.write_u32(kRecord2 + 0x2B30, 30);
    b.m.write_u32(kRecord2 + 0x2B34, 2);
    b.m.write_u16(0x800E92B4, 6);
    const uint32_t unit = 0x8015FA10;
    // Owner 1, y 40 as a big-endian halfword, flags 0x05 and type 0, whose height was just set to
    // 6. The flash therefore belongs at 40 - 6 / 2 = 37.
    b.m.write_bytes(unit, {1, 0, 0, 40, 0x05, 0});
    b.m.write_u16(unit + 6, 1);
    b.draws = {0, 1, 3};  // r 0: a = 1 gives dx 5, b = 3 gives dy 7
    b.m.run(func_800CA710, {unit});
    const auto place = b.stand_ins.calls_of(kPlace);
    ASSERT_EQ(place.size(), 1u);
    EXPECT_EQ(place[0].a0, 3u) << "(30 + 5) mod 32";
    EXPECT_EQ(place[0].a1, 9u);
    EXPECT_EQ(b.m.read_u8(unit + 4), 0);
    EXPECT_EQ(b.m.read_u16(0x8015F8A8), 40 - 3) << "the flash at the unit's middle";
    EXPECT_EQ(b.m.read_u32(guest_globals::kCurrentPlayRecord), kRecord) << "the owner's record is current again";
    EXPECT_EQ(b.stand_ins.calls_of(kEffect).at(0).a2, 53u);

    b.draws = {1, 6, 3};  // r 1: b = 6 gives dx 10, a = 3 gives dy 11
    // The first delivery cleared the unit's flag byte, so the record is written again before it is
    // delivered a second time.
    b.m.write_bytes(unit, {1, 0, 0, 40, 0x05, 0});
    b.m.run(func_800CA710, {unit});
    // Recorded calls add up over the test, so the second placement is at index 1: column 40 mod 32
    // = 8, row 13.
    EXPECT_EQ(b.stand_ins.calls_of(kPlace).at(1).a0, (30u + 10) % 32);
    EXPECT_EQ(b.stand_ins.calls_of(kPlace).at(1).a1, 2u + 11);
}

}  // namespace

}  // namespace attack_delivery_test
