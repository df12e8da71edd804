#include <gtest/gtest.h>

#include <vector>

#include "generated/gameplay_drivers/tests/drivers_test_support.h"

namespace {
namespace cell_removal_test {

using namespace vantorelium::testkit;
using namespace gameplay::record;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kSchedule = 0x800B4740;
constexpr uint32_t kObjectWalk = 0x800AF424;
constexpr uint32_t kObjectRoutine = 0x800AB4C8;
constexpr uint32_t kNeighbourhood = 0x80131F78;

// One scheduled removal: column, row, layer, delay, second value, kind.
using Scheduled = std::vector<int>;

struct Removal : ::testing::Test {
    Removal() : m(false) {
        stand_ins.set(kSchedule, [this](uint8_t* rdram, recomp_context* ctx) {
            // The first four arguments come in registers, the last two from the stack. The delay
            // and the second value are cut to signed halfwords, so stray upper bits can't upset
            // the comparison.
            const int64_t sp = ctx->gpr[reg::sp];
            scheduled.push_back({static_cast<int>(ctx->gpr[reg::a0]), static_cast<int>(ctx->gpr[reg::a1]),
                                 static_cast<int>(ctx->gpr[reg::a2]), static_cast<int16_t>(ctx->gpr[reg::a3]),
                                 static_cast<int16_t>(lw(rdram, addiu(sp, 16))), static_cast<int>(lw(rdram, addiu(sp, 20)))});
        });
        stand_ins.set(kObjectWalk);
        stand_ins.set(kObjectRoutine);
        stand_ins.returns(0x800AF318, 5);
        kind(1, true);
        m.write_u16(guest_globals::kBlastDelayBase, 153);
    }
    // Kind k's record: values 9k + 1 at (x, y) and, for two cells, 9k + 2 at (x + 1, y).
    uint32_t kind(int k, bool two_cells = false) {
        const uint32_t record = 0x80300000 + 0x800 * static_cast<uint32_t>(k);
        m.write_u16(record, static_cast<uint16_t>(9 * k + 1));
        m.write_u16(record + kPieceId, static_cast<uint16_t>(k));
        m.write_u16(record + 10, 1);
        if (two_cells) m.write_u16(record + 16, 2);
        m.write_u32(guest_globals::kKindObjectTable + 4 * static_cast<uint32_t>(k), record);
        return record;
    }
    // Lays kind k at (x, y, layer) as the top of its column(s).
    void lay(int k, int x, int y, int layer, bool two_cells = false) {
        m.set_cell(x, y, layer, static_cast<int16_t>(9 * k + 1));
        // Routines such as func_800C4260 are given a column but no layer, so the height has to
        // name the layer just filled.
        m.write_u8(m.height_address(x, y), static_cast<uint8_t>(layer));
        if (two_cells) {
            m.set_cell(x + 1, y, layer, static_cast<int16_t>(9 * k + 2));
            m.write_u8(m.height_address(x + 1, y), static_cast<uint8_t>(layer));
        }
    }
    // Writes three words in a row: the centre's column, its row and the base time that disc
    // requests add to their second value.
    void centre(int x, int y, int delay_base = 0) {
        m.write_u32(guest_globals::kSurfacePoint, static_cast<uint32_t>(x));
        m.write_u32(guest_globals::kSurfacePoint + 4, static_cast<uint32_t>(y));
        m.write_u32(guest_globals::kSurfacePoint + 8, static_cast<uint32_t>(delay_base));
    }
    // One byte per column of the field, 32 to a row. Both coordinates are masked, so column 35
    // shares the counter of column 3.
    uint32_t counter_address(int x, int y) const { return kRecord + kCellCounters + 32 * (y & 31) + (x & 31); }
    void set_counter(int x, int y, int8_t v) { m.write_u8(counter_address(x, y), static_cast<uint8_t>(v)); }
    int8_t counter(int x, int y) const { return static_cast<int8_t>(m.read_u8(counter_address(x, y))); }
    void run3(recomp_func_t fn, int a, int b, int c) {
        m.run(fn, {static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)});
    }
    GameplayMachine m;
    StandIns stand_ins;
    std::vector<Scheduled> scheduled;
};

// T is 15 per unit of distance. The delay is T / 3, and the second value is the base plus the
// rest: T 15 gives 5 and 100 + 10 = 110, T 75 gives 25 and 150, T 240 gives 80 and 260. Column 31
// counts as one step from column 0.
TEST_F(Removal, DiscDelaysTakeTheShorterWayAcrossTheWrap) {
    centre(0, 0, 100);
    set_counter(31, 0, 1);
    run3(func_800C6000, 31, 0, 2);  // distance 1: T 15, a third before
    run3(func_800C6000, 35, 4, 3);  // (3, 4): distance 5, T 75
    m.write_u8(guest_globals::kDiscVariant, 1);
    run3(func_800C6000, 0, 16, 1);  // 16 rows away: still 16
    EXPECT_EQ(scheduled, (std::vector<Scheduled>{{31, 0, 2, 5, 110, 6}, {3, 4, 3, 25, 150, 6}, {0, 16, 1, 80, 260, 3}}));
    EXPECT_EQ(counter(31, 0), 0);
}

TEST_F(Removal, BlastDelaysAndTheWindowsLatestTime) {
    centre(0, 0);
    // This is the byte of window cell (3, 4), at 16 bytes a row. Half of it plus 281 gives the
    // latest time, 381.
    m.write_u8(0x800E9190 + 4 * 16 + 3, 200);
    lay(1, 3, 4, 2);
    // The cell is 5 away at 6 per unit, hence the 30. The request carries T as its delay and the
    // 198 left until L as its second value.
    run3(func_800C43E8, 3, 4, 2);  // T = 153 + 30 = 183, L = 100 + 281
    EXPECT_EQ(scheduled, (std::vector<Scheduled>{{3, 4, 2, 183, 381 - 183, 4}}));
    EXPECT_EQ(m.cell(3, 4, 2), 10) << "scheduled, not removed";

    struct Case { const char* label; int x, y; uint16_t base; int cx, cy; } at_once[] = {
        {"first row of the window", 3, 0, 153, 0, 0},
        {"first column of the window", 0, 5, 153, 0, 0},
        {"outside the window", 20, 3, 153, 0, 0},
        {"T not positive", 5, 5, 0xFFFF, 5, 5},  // 65535 at distance 0 is -1 as a halfword
    };
    for (const auto& c : at_once) {
        SCOPED_TRACE(c.label);
        scheduled.clear();
        m.write_u16(guest_globals::kBlastDelayBase, c.base);
        centre(c.cx, c.cy);
        // 255 puts the latest time at 127 + 281 = 408, later than T in each case, so a window that
        // closes too early can't be what removes the cell. The masks turn column 20 into table
        // column 4.
        m.write_u8(0x800E9190 + 16 * (c.y & 15) + (c.x & 15), 255);
        m.set_cell(c.x, c.y, 2, 10);
        set_counter(c.x, c.y, 1);
        run3(func_800C43E8, c.x, c.y, 2);
        EXPECT_TRUE(scheduled.empty());
        EXPECT_EQ(m.cell(c.x, c.y, 2), 0);
        EXPECT_EQ(counter(c.x, c.y), 0);
    }
}

TEST_F(Removal, ImmediateRemovalWakesTheNeighbourhood) {
    m.set_cell(0, 0, 1, 10);
    run3(func_800C4160, 32, -32, 1);
    EXPECT_EQ(m.cell(0, 0, 1), 0);
    const auto walk = stand_ins.calls_of(kObjectWalk);
    ASSERT_EQ(walk.size(), 1u);
    // The walk starts one column and one row before the cell, and 0 - 1 wraps to 31.
    EXPECT_EQ((std::vector<uint32_t>{walk[0].a0, walk[0].a1, walk[0].a2, walk[0].a3}),
              (std::vector<uint32_t>{kNeighbourhood, 31, 31, 1}));
    ASSERT_EQ(stand_ins.calls_of(kObjectRoutine).size(), 1u) << "layer 1 without the stage flag";
    m.write_u8(guest_globals::kStageFlagByte, 1);
    run3(func_800C4160, 0, 0, 1);
    run3(func_800C4160, 0, 0, 2);
    EXPECT_EQ(stand_ins.calls_of(kObjectRoutine).size(), 1u);
}

TEST_F(Removal, ColumnsAreTakenOncePerAction) {
    lay(1, 5, 5, 2, true);
    set_counter(5, 5, 1);
    m.run(func_800C4260, {5, 5});
    EXPECT_EQ(m.cell(5, 5, 2), 0);
    EXPECT_EQ(m.cell(6, 5, 2), 0) << "the object's second cell goes with it";
    EXPECT_EQ(counter(5, 5), 0);
    // The counter is deliberately not set again: the first take left it at 0, which marks the
    // column as done.
    lay(1, 5, 5, 2, true);
    m.run(func_800C4260, {5, 5});
    EXPECT_EQ(m.cell(5, 5, 2), 10) << "the counter stops a second take";

    centre(30, 30);
    m.write_u32(kRecord + kViewColumn, 30);
    m.write_u32(kRecord + kViewRow, 30);
    m.write_u8(0x800E9190 + 2 * 16 + 3, 255);  // view cell (3, 2): latest 127 + 281
    set_counter(1, 0, 1);
    lay(1, 1, 0, 3);
    // At 6 per unit, sqrt(13) gives 21.6, cut to 21, so T is 153 + 21 = 174. The second value is
    // the rest of the 408.
    m.run(func_800C4654, {3, 2});  // column (33, 32) wraps to (1, 0), at distance sqrt(13) across the wrap
    EXPECT_EQ(scheduled, (std::vector<Scheduled>{{1, 0, 3, 174, 408 - 174, 4}}));
}

TEST_F(Removal, ExcludedObjectsStay) {
    const uint32_t specials[] = {0x801326E0, 0x80132E50, 0x801335C0, 0x80133D28, 0x8013DD10};
    std::vector<int> ids = {0, 31};
    for (size_t i = 0; i < 5; ++i) {
        const int id = 2 + static_cast<int>(i);
        m.write_u16(specials[i] + 2, static_cast<uint16_t>(id));
        ids.push_back(id);
    }
    for (const int id : ids) {
        SCOPED_TRACE(id);
        kind(id);
        lay(id, 9, 9, 1);
        // Without a set counter the cell would stay anyway, and the test would pass even if no
        // object were excluded.
        set_counter(9, 9, 1);
        m.run(func_800C4260, {9, 9});
        EXPECT_EQ(m.cell(9, 9, 1), 9 * id + 1);
    }
    EXPECT_TRUE(stand_ins.calls_of(kObjectWalk).empty());
}

TEST_F(Removal, ModeThreeOnlyReads) {
    lay(1, 5, 5, 2, true);
    m.snapshot();
    m.run(func_800C3FC0, {0x80300800, 5, 5, 2}, {3});
    EXPECT_TRUE(m.only_changed({GameplayMachine::stack_range()}));
}

TEST_F(Removal, DebrisRemovalSchedulesEveryOccupiedCell) {
    lay(1, 30, 7, 1, true);  // cells (30, 7) and (31, 7)
    m.write_u32(guest_globals::kRandomState, 12345);
    // A second machine with the same seed supplies the expected numbers. Its draws must follow the
    // order and limits of the routine under test, because each draw moves the random state on.
    GameplayMachine twin(false);
    twin.write_u32(guest_globals::kRandomState, 12345);
    std::vector<int16_t> draws;
    for (const auto& [n, offset] : {std::pair{64, -32}, {64, -32}, {64, 64}, {1024, -512}, {1024, -512}}) {
        draws.push_back(static_cast<int16_t>(twin.run(func_80081E90, {static_cast<uint32_t>(n)}) + offset));
    }
    m.run(func_800C5668, {30, 39});
    const auto half = [&](uint32_t a) { return static_cast<int16_t>(m.read_u16(a)); };
    EXPECT_EQ((std::vector<int16_t>{half(0x8015F502), half(0x8015F534), half(0x8015F564), half(0x8015F4EC),
                                    half(0x8015F4F4), half(0x8015F4FC)}),
              (std::vector<int16_t>{draws[0], draws[1], draws[2], draws[3], draws[4], 0}));
    EXPECT_EQ(scheduled, (std::vector<Scheduled>{{30, 7, 1, 0, 12, 10}, {31, 7, 1, 0, 12, 10}}));
    ASSERT_EQ(stand_ins.calls_of(kObjectWalk).size(), 1u);
    EXPECT_EQ(stand_ins.calls_of(kObjectWalk)[0].a0, 0x80300800u);
    ASSERT_EQ(stand_ins.calls_of(kObjectRoutine).size(), 1u) << "layer 1";
}

TEST_F(Removal, DiscColumnsTakeOnlyTheObjectsKind) {
    centre(10, 10, 0);
    lay(1, 10, 10, 2, true);
    // 19 is 9 * 2 + 1, the first value of kind 2, so it must not be scheduled along with kind 1.
    m.set_cell(11, 10, 2, 19);  // another kind where the object's second cell was
    set_counter(10, 10, 0);
    m.run(func_800C61F0, {0, 0});
    EXPECT_TRUE(scheduled.empty()) << "counter 0";
    // A negative counter also lets the column be taken; 0 is what blocks it.
    set_counter(10, 10, -1);
    m.run(func_800C61F0, {0, 0});
    EXPECT_EQ(scheduled, (std::vector<Scheduled>{{10, 10, 2, 0, 0, 6}}));
}

}  // namespace cell_removal_test
}  // namespace
