/*
 * Calls two guest routines on a GuestMachine and reads guest memory back to see what they did.
 * func_8006DC48 stands for one retrace and steps countdowns, clocks and fades. func_8006DF3C takes
 * a button word and a port: outside play it hands the buttons to a play record, and in play it
 * stores them in a ring of sample rows. Calls on one machine build on each other, so the number
 * and order of calls decide the expected values. The conversion tests share a fixture whose SetUp
 * leaves memory in the state where recording runs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/guest_machine.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::GuestMachine;
using vantorelium::testkit::run_in_child;

namespace {

// Both port words hold 0xFFFF while no port has been taken. The first converted port fills this
// one, and reads of that port run down the store-only count.
constexpr uint32_t kFirstSamplePort = 0x800E171C;
constexpr uint32_t kRowStartPort = 0x800E1718;

TEST(RetraceTick, ASoundRequestFreezesEverythingButItsOwnCountdown) {
    GuestMachine m;
    m.write_u16(kSoundWaitCountdown, 3);
    m.write_u32(kSoundRequestBusy, 1);
    m.write_u32(kScreenRetraces, 5);
    m.write_u32(kMenuListOpening, 5);
    m.write_u16(kTextFadeSteps, 20);
    m.write_u16(kTextFadeTarget, 255);
    m.write_u32(kBackdropFadeCount, 40);
    m.write_u32(kStartupTimer, 7);
    m.write_u16(kTitleFadeSteps, 40);
    // Taken after the setup writes, so the comparison below covers what the call itself changes.
    m.snapshot();
    m.call(func_8006DC48);
    EXPECT_EQ(m.read_u16(kSoundWaitCountdown), 2u);
    EXPECT_TRUE(m.only_changed({{kSoundWaitCountdown, kSoundWaitCountdown + 2}}));

    // With the request gone the same values move one step: the retrace count goes from 5 to 6 and
    // the menu count from 5 to 4. The sound countdown steps in both states.
    m.write_u32(kSoundRequestBusy, 0);
    m.call(func_8006DC48);
    EXPECT_EQ(m.read_u16(kSoundWaitCountdown), 1u);
    EXPECT_EQ(m.read_u32(kScreenRetraces), 6u);
    EXPECT_EQ(m.read_u32(kMenuListOpening), 4u);
    EXPECT_EQ(m.read_u32(kTransitionClock), 1u);
    EXPECT_EQ(m.read_u32(kBackdropClock), 1u);
    EXPECT_EQ(m.read_u32(kStartupTimer), 8u);
    EXPECT_EQ(m.read_u16(kTitleFadeSteps), 39u);
}

TEST(RetraceTick, StoppedClocksStayStopped) {
    GuestMachine m;
    m.write_u16(kSoundWaitCountdown, 0xFFFF);  // -1 is not counted
    m.call(func_8006DC48);
    // Zero means stopped for these two clocks. kTransitionClock and kBackdropClock differ: the
    // test above sees them go from 0 to 1.
    EXPECT_EQ(m.read_u32(kScreenRetraces), 0u);
    EXPECT_EQ(m.read_u32(kStartupTimer), 0u);
    EXPECT_EQ(m.read_u16(kSoundWaitCountdown), 0xFFFFu);
}

TEST(RetraceTick, TextFadeTakesTwentyRetracesAndEndsOnTheTarget) {
    GuestMachine m;
    m.write_u16(kTextFadeSteps, 20);
    m.write_u16(kTextFadeStart, 0);
    m.write_u16(kTextFadeTarget, 255);
    std::vector<uint16_t> levels;
    // One call more than the 20 steps, to show that the level holds once the count has reached 0.
    for (int k = 0; k < 21; ++k) {
        m.call(func_8006DC48);
        levels.push_back(m.read_u16(kTextFadeLevel));
    }
    // The level is the finished share of the way, rounded down: 1 x 255 / 20 = 12.75 gives 12, 3 x
    // 255 / 20 = 38.25 gives 38, and 19 x 255 / 20 = 242.25 gives 242.
    EXPECT_EQ(levels[0], 12);
    EXPECT_EQ(levels[1], 25);
    EXPECT_EQ(levels[2], 38);
    EXPECT_EQ(levels[18], 242);
    EXPECT_EQ(levels[19], 255);
    EXPECT_EQ(levels[20], 255);
    EXPECT_EQ(m.read_u16(kTextFadeSteps), 0u);
}

TEST(RetraceTick, LightAndTitleFadesMoveBetweenTheirEnds) {
    GuestMachine m;
    // The first eight bytes are the two end colours A, the last eight the two start colours B.
    // After one step the first output byte is (200 x 1 + 39 x 0) / 40 = 5.
    m.write_bytes(kMenuLightColours, {200, 100, 0, 40, 10, 20, 30, 40, 0, 0, 255, 0, 90, 80, 70, 60});
    m.write_u32(kBackdropFadeCount, 40);
    m.write_u16(kTitleFadeSteps, 40);
    m.write_u16(kTitleFadeStart, 255);
    m.write_u16(kTitleFadeTarget, 0);
    m.call(func_8006DC48);
    // n = 39: (A x 1 + 39 x B) / 40
    EXPECT_EQ(m.read_bytes(kLightColoursOut, 8), (std::vector<uint8_t>{5, 2, 248, 1, 88, 78, 69, 59}));
    EXPECT_EQ(m.read_u16(kTitleFadeLevel), 248u);  // 39 x 255 / 40
    // The 39 steps left bring the count to 0, where the output must equal A exactly, with no
    // rounding left over.
    for (int k = 0; k < 39; ++k) {
        m.call(func_8006DC48);
    }
    EXPECT_EQ(m.read_bytes(kLightColoursOut, 8), (std::vector<uint8_t>{200, 100, 0, 40, 10, 20, 30, 40}));
    EXPECT_EQ(m.read_u16(kTitleFadeLevel), 0u);
}

// A machine in play: recording is on once the store-only count has run out.
class ControllerConversion : public ::testing::Test {
protected:
    void SetUp() override {
        m.write_u16(kStartupDone, 1);
        m.write_u16(kMenuChoice, 0xFFFF);
        m.write_u16(kFirstSamplePort, 0xFFFF);
        m.write_u16(kRowStartPort, 0xFFFF);
        // The byte at 0x3100 ties a record to its controller port: port 0 feeds record 1 and port
        // 1 feeds record 2.
        m.write_u8(kPlayRecord1 + 0x3100, 0);
        m.write_u8(kPlayRecord2 + 0x3100, 1);
    }
    void convert(uint32_t buttons, uint32_t port) {
        m.set_args({buttons, port});
        m.call(func_8006DF3C);
    }
    // A row is 8 bytes, one 16-bit button word for each of four ports, so row 2, port 3 lies 16 +
    // 6 = 22 bytes into the table.
    uint16_t ring(uint32_t row, uint32_t port) const { return m.read_u16(kSampleButtons + 8 * row + 2 * port); }
    uint16_t ring_prev(uint32_t row, uint32_t port) const {
        return m.read_u16(kSamplePrevButtons + 8 * row + 2 * port);
    }
    GuestMachine m;
};

TEST_F(ControllerConversion, OutsidePlayTheButtonsGoToThePlayersAndTheRingStaysEmpty) {
    m.write_u16(kMenuChoice, 0);  // the main menu runs
    m.write_u16(kSampleWrite, 7);
    convert(0x8000, 1);
    EXPECT_EQ(m.read_u16(kFirstSamplePort), 1u);
    EXPECT_EQ(m.read_u16(0x800DFD68 + 4), 0x8000u);
    EXPECT_EQ(m.read_u16(kPlayRecord2 + 9164), 0x8000u);
    EXPECT_EQ(m.read_u16(kPlayRecord2 + 9166), 0xFFFFu);
    EXPECT_EQ(m.read_u16(kPlayRecord1 + 9164), 0u);
    // The read position jumps to the write position, which empties the ring, and the store-only
    // count goes back to 10 for the next recording.
    EXPECT_EQ(m.read_u16(kSampleRead), 7u);
    EXPECT_EQ(m.read_u16(kSampleStoreOnly), 10u);
    EXPECT_EQ(m.read_u16(0x800E2260), 1u);
    EXPECT_EQ(m.read_u16(kRowStartPort), 0xFFFFu);
}

TEST_F(ControllerConversion, TenReadsOfTheFirstPortPassBeforeRecordingBegins) {
    m.write_u16(kSampleStoreOnly, 10);
    m.write_u16(kFirstSamplePort, 1);
    for (int k = 0; k < 10; ++k) {
        convert(0x0100, 0);  // not the first port: does not count
        convert(0x0200, 1);
    }
    EXPECT_EQ(m.read_u16(kSampleStoreOnly), 0u);
    EXPECT_EQ(m.read_u16(kSampleWrite), 0u);
    EXPECT_EQ(m.read_u16(kRowStartPort), 0xFFFFu);
    convert(0x4000, 0);  // first recorded read: port 0 opens the rows from now on
    convert(0x8000, 1);
    EXPECT_EQ(m.read_u16(kRowStartPort), 0u);
    // The read that picks the row-start port does not advance the write position, so recording
    // begins in row 0 and not in row 1.
    EXPECT_EQ(m.read_u16(kSampleWrite), 0u);
    EXPECT_EQ(ring(0, 1), 0x8000u);
    // The previous buttons come from the reads that were stored but not recorded, so the first row
    // already has a true predecessor for each port.
    EXPECT_EQ(ring_prev(0, 1), 0x0200u);
    EXPECT_EQ(ring(0, 0), 0x4000u);
    EXPECT_EQ(ring_prev(0, 0), 0x0100u);
    convert(0x0001, 0);  // a new row, cleared first
    EXPECT_EQ(m.read_u16(kSampleWrite), 1u);
    EXPECT_EQ(ring(1, 0), 0x0001u);
    EXPECT_EQ(ring(1, 1), 0u);
    EXPECT_EQ(m.read_u16(0x800E2260), 0u);
}

TEST_F(ControllerConversion, AFullRingDropsTheOldestRow) {
    // With the row-start port already known, every read of port 0 opens a row: read k lands in row
    // k, and 179 is the last of the 180 rows.
    m.write_u16(kRowStartPort, 0);
    m.write_u16(kFirstSamplePort, 0);
    for (uint32_t k = 1; k <= 179; ++k) {
        convert(k, 0);
    }
    EXPECT_EQ(m.read_u16(kSampleWrite), 179u);
    EXPECT_EQ(m.read_u16(kSampleRead), 0u);
    convert(180, 0);  // wraps to row 0, which is the read position: the read moves on
    EXPECT_EQ(m.read_u16(kSampleWrite), 0u);
    EXPECT_EQ(m.read_u16(kSampleRead), 1u);
    EXPECT_EQ(ring(0, 0), 180u);
    EXPECT_EQ(ring_prev(0, 0), 179u);
}

TEST_F(ControllerConversion, RecordingNeedsEveryRequestClear) {
    struct Case {
        uint32_t address;
        int width;
        uint32_t value;
    } blockers[] = {
        {kStartupDone, 2, 0},       {kResetScreenRequest, 2, 1}, {kFaultReportActive, 4, 1},  {kMenuChoice, 2, 0},
        {kResultState, 2, 1},       {kIngameMenuRequest, 2, 1},  {kOverlayState, 2, 1}, {kPlayStarting, 1, 1},
        {kLoadingFlag, 2, 1},
    };
    for (const Case& c : blockers) {
        // A fresh machine for each case, so that one blocker alone has to stop the recording.
        m = GuestMachine();
        SetUp();
        if (c.width == 4) m.write_u32(c.address, c.value);
        if (c.width == 2) m.write_u16(c.address, static_cast<uint16_t>(c.value));
        if (c.width == 1) m.write_u8(c.address, static_cast<uint8_t>(c.value));
        // Write is set apart from read, so a read position of 5 afterwards proves that the ring
        // was emptied.
        m.write_u16(kSampleWrite, 5);
        convert(0x1000, 0);
        EXPECT_EQ(m.read_u16(kSampleStoreOnly), 10u) << std::hex << c.address;
        EXPECT_EQ(m.read_u16(kSampleRead), 5u) << std::hex << c.address;
        EXPECT_EQ(m.read_u16(kPlayRecord1 + 9164), 0x1000u) << std::hex << c.address;
    }
}

TEST_F(ControllerConversion, APortAboveThreeWhileRecordingEndsTheRun) {
    // The call ends its process with code 71, so it runs in a child to keep the test program
    // alive. A row has room for ports 0 to 3.
    const auto result = run_in_child([&] { convert(0x8000, 4); });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 71);
    EXPECT_NE(result.err.find("func_8006DF3C"), std::string::npos) << result.err;
}

}  // namespace
