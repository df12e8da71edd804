#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "generated/gameplay_drivers/tests/drivers_test_support.h"
#include "runtime/testing/child_process.h"

namespace {
namespace sweep_and_disc_test {

using namespace vantorelium::testkit;
using namespace gameplay::record;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kEffect = 0x8007D45C;
constexpr uint32_t kDebrisRemoval = 0x800C5668;
constexpr uint32_t kDiscColumn = 0x800C61F0;
constexpr uint32_t kListEntry = 0x800BA5D0;
constexpr uint32_t kSpawn = 0x800B8DF0;
constexpr uint32_t kTiltStart = 0x800B839C;
constexpr uint32_t kEntry = 0x80310000;
constexpr uint32_t kPeriods = 0x800E9290;

// Fixture state shared by the tests: view cell (28, 3) and a frame step of 5, so each sweep run
// moves the clock on by 5.
struct Sweep : ::testing::Test {
    Sweep() : m(false) {
        for (const uint32_t a : {kEffect, kDebrisRemoval, kDiscColumn, kSpawn, kTiltStart}) stand_ins.set(a);
        // The disc code writes its list entry through the address this helper returns, so it must
        // be one the test can read back.
        stand_ins.returns(kListEntry, kEntry);
        m.write_u32(kRecord + kViewColumn, 28);
        m.write_u32(kRecord + kViewRow, 3);
        m.write_u16(guest_globals::kFrameSteps, 5);
    }
    void mode(uint8_t m_, uint32_t period) {
        m.write_u8(guest_globals::kSweepMode, m_);
        // The periods are 4-byte words indexed by mode; only the chosen mode's entry is written.
        m.write_u32(kPeriods + 4 * m_, period);
    }
    std::vector<std::pair<int, int>> removals() const {
        std::vector<std::pair<int, int>> out;
        // Calls come out in the order made and pile up over runs until forget_calls.
        for (const auto& c : stand_ins.calls_of(kDebrisRemoval)) out.push_back({static_cast<int>(c.a0), static_cast<int>(c.a1)});
        return out;
    }
    GameplayMachine m;
    StandIns stand_ins;
};

TEST_F(Sweep, ModeZeroRemovesOneRandomCellPerPeriodDue) {
    mode(0, 10);
    m.write_u32(kRecord + kSweepClock, 38);
    m.write_f32(kRecord + kCameraEye + 8, 1000.0f);
    m.run(func_800C59A8, {});  // clock 43: four periods due at once
    EXPECT_EQ(m.read_u8(kRecord + kSweepStarted), 1);
    EXPECT_EQ(m.read_u16(kRecord + kSweepSteps), 4);
    const auto cells = removals();
    ASSERT_EQ(cells.size(), 4u);
    for (const auto& [x, y] : cells) {
        EXPECT_TRUE(x >= 3 && x <= 5) << x;  // (28 + 8) mod 32 = 4, give or take one
        // The row follows the same rule without wrapping: 3 + 8 = 11, give or take one.
        EXPECT_TRUE(y >= 10 && y <= 12) << y;
    }
    EXPECT_EQ(m.read_f32(kRecord + kCameraEye), -5.0f);
    EXPECT_EQ(m.read_f32(kRecord + kCameraEye + 4), 5.0f);
    EXPECT_EQ(m.read_f32(kRecord + kCameraEye + 8), 1000.0f - 320.0f);
    EXPECT_EQ(m.read_f32(kRecord + kCameraTarget), -5.0f);
    EXPECT_EQ(stand_ins.calls_of(kEffect).size(), 1u) << "one sound per call";

    m.run(func_800C59A8, {});  // clock 48: no new period
    // The log still holds the first run's four calls, so an unchanged 4 means that nothing was
    // added: 48 / 10 is still 4.
    EXPECT_EQ(removals().size(), 4u);
}

TEST_F(Sweep, StartDelaysOtherModesAndAZeroPeriod) {
    mode(2, 100);
    // One run brings the clock to 115, just short of the start.
    m.write_u32(kRecord + kSweepClock, 110);
    m.run(func_800C59A8, {});
    EXPECT_EQ(m.read_u8(kRecord + kSweepStarted), 0) << "mode 2 waits for 120";
    m.write_u32(kRecord + kSweepClock, 196);
    m.run(func_800C59A8, {});  // 201: two periods
    // 201 / 100 gives 2 steps, and 2 x 9 = 18.
    EXPECT_EQ(removals().size(), 18u) << "all nine cells per step";
    EXPECT_EQ(removals()[0], (std::pair<int, int>{3, 10}));
    EXPECT_EQ(stand_ins.calls_of(kTiltStart).size(), 1u);
    EXPECT_EQ(m.read_f32(kRecord + kCameraEye), 0.0f) << "only mode 0 moves the camera";

    stand_ins.forget_calls();
    // The clock stands at 201 and the next run makes it 206; with the step count back at 0, a
    // period of 10 gives 20.
    m.write_u16(kRecord + kSweepSteps, 0);
    mode(1, 10);
    m.run(func_800C59A8, {});
    EXPECT_EQ(m.read_u16(kRecord + kSweepSteps), 20) << "mode 1 counts";
    EXPECT_TRUE(removals().empty()) << "and removes nothing";

    m.write_u16(kRecord + kSweepSteps, 0);
    mode(1, 0);
    m.run(func_800C59A8, {});
    EXPECT_EQ(m.read_u16(kRecord + kSweepSteps), 0) << "a zero period gives no steps";
}

TEST_F(Sweep, DiscOfRadiusThree) {
    m.run(func_800C6474, {static_cast<uint32_t>(31 * 256 + 128), 0xFF80, 640, 2}, {0x101, 3});
    EXPECT_EQ(m.read_u8(guest_globals::kDiscVariant), 2);
    // 31 * 256 + 128 is 31.5 cells, cut to 31.
    EXPECT_EQ(m.read_u32(guest_globals::kSurfacePoint), 31u);
    EXPECT_EQ(m.read_u32(guest_globals::kSurfacePoint + 4), 0u) << "-128 / 256 truncates to 0";
    EXPECT_EQ(m.read_u32(guest_globals::kSurfacePoint + 8), 100u);
    EXPECT_EQ(m.read_u16(kEntry + 2), 31 * 256 + 128);
    EXPECT_EQ(m.read_u16(kEntry + 6), 640);
    EXPECT_EQ(static_cast<int32_t>(m.read_u32(kEntry + 12)), 5 * 65536 / 15);
    EXPECT_EQ(m.read_u32(kEntry + 16), 0x00C00000u);
    // The value at +16 is 12582912; this is its negative divided by the 15 stored at +24,
    // truncated to -838860.
    EXPECT_EQ(static_cast<int32_t>(m.read_u32(kEntry + 20)), -12582912 / 15);
    EXPECT_EQ(m.read_u16(kEntry + 24), 15);
    const auto spawn = stand_ins.calls_of(kSpawn);
    ASSERT_EQ(spawn.size(), 1u);
    EXPECT_EQ(spawn[0].a3, 1u) << "owner taken as a byte";
    EXPECT_EQ(stand_ins.calls_of(kEffect).size(), 1u);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(m.read_u8(kRecord + kCellCounters + i), 1) << i;

    // -1 marks a column offset that was never called; adding 3 maps offsets -3..3 to indexes 0..6.
    std::vector<int> widths(7, -1);
    for (const auto& c : stand_ins.calls_of(kDiscColumn)) {
        const int i = static_cast<int>(c.a0), j = static_cast<int>(c.a1);
        widths[i + 3] = std::max(widths[i + 3], j);
    }
    EXPECT_EQ(stand_ins.calls_of(kDiscColumn).size(), 29u);
    // Largest j with i * i + j * j <= 9 for each i. Counting both signs of j gives 1 + 5 + 5 + 7 +
    // 5 + 5 + 1 = 29 calls.
    EXPECT_EQ(widths, (std::vector<int>{0, 2, 2, 3, 2, 2, 0}));
}

TEST_F(Sweep, ZeroDiscRadiusReachesTheGuestBreak) {
    // The break ends the process, so the call runs in a child and the test reads its exit code.
    const auto result = run_in_child([&] { m.run(func_800C6474, {0, 0, 0, 0}, {1, 0}); });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 71);
}

}  // namespace sweep_and_disc_test
}  // namespace
