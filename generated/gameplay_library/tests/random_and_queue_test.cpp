/*
 * Checks the random generator and the piece queue that draws from it, with exact states and
 * results. The generator keeps one word of state and scales it to a requested range. A deal runs
 * it on a separate stream word, uses the number to pick a slot of the deal table, pushes the piece
 * that slot yields at entry 8, and puts the global state back. The table must be filled after the
 * kind count is set, which the fixture does before its tests. Paths that end the process, and the
 * trace that is set up once per process, are tested in child processes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "frontend/guest_trace.h"
#include "generated/testing/gameplay_bench.h"
#include "runtime/testing/child_process.h"

using namespace vantorelium::testkit;

namespace {

constexpr uint32_t kState = guest_globals::kRandomState;
constexpr uint32_t kRecord = 0x80110220;
// The queue has ten halfword entries. New pieces enter at 8, and entry 9 receives the one that
// leaves the front.
constexpr uint32_t kQueue = kRecord + 0x2374;
constexpr uint32_t kStream = kRecord + 0x239C;
constexpr uint32_t kDealTable = kRecord + 0x2C1E;

uint32_t draw(GuestMachine& m, uint32_t n) {
    m.set_args({n});
    m.call(func_80081E90);
    return m.v0();
}

// Entries are signed: a stored 0xFFFF reads as -1, which is what gets pushed when dealing is off.
int16_t queue_entry(const GuestMachine& m, int i) { return static_cast<int16_t>(m.read_u16(kQueue + 2 * i)); }

}  // namespace

TEST(RandomGenerator, StepsAndReductions) {
    struct Case {
        uint32_t state, n, next, number;
        const char* what;
    } cases[] = {
        {0, 10, 0x00000001, 0, "0 steps to 1"},
        {1, 100, 0x080820D6, 3, "1"},
        {2, 0x10000, 0x001041AB, 0x0010, "2, high halfword"},
        {0xFFFF, 10, 0x00000001, 0, "0xFFFF mod 65535 is 0"},
        {0x00010000, 100, 0x0C0D20D6, 4, "0x10000"},
        {0x12345678, 10, 0xADD0971D, 6, "n 10"},
        {0x12345678, 100, 0xADD0971D, 67, "n 100"},
        {0x12345678, 0x10000, 0xADD0971D, 0xADD0, "n 0x10000"},
        {0x12345678, 16, 0xADD0971D, 0xA, "n 16 gives the top four bits"},
        {0x12345678, 0x20000, 0xADD0971D, 0x5BA0, "n 0x20000 wraps, not the quotient 0x15BA1"},
        {0x12345678, 0, 0xADD0971D, 0, "n 0 gives 0 and still steps"},
        {0x12345678, 1, 0xADD0971D, 0, "n 1"},
        {0xFFFFFFFF, 0xFFFF, 0x0BFB0001, 0xBFA, "n 0xFFFF"},
        {0xFFFFFFFF, 0x10000, 0x0BFB0001, 0xBFB, "all ones"},
    };
    for (const auto& c : cases) {
        GuestMachine m;
        m.write_u32(kState, c.state);
        m.snapshot();
        EXPECT_EQ(draw(m, c.n), c.number) << c.what;
        EXPECT_EQ(m.read_u32(kState), c.next) << c.what;
        // The generator may write its four-byte state and nothing else, not even the stack.
        EXPECT_TRUE(m.only_changed({{kState, kState + 4}})) << c.what;
        EXPECT_TRUE(m.callee_saved_preserved()) << c.what;
    }
}

TEST(RandomGenerator, SevenDrawsFromZero) {
    GuestMachine m;
    const uint32_t numbers[7] = {0, 0, 3, 0, 2, 1, 6};
    // The states do not depend on n. The third draw, for instance, gives 0x7455 * 7 / 65536 = 3.
    const uint32_t states[7] = {0x00000001, 0x080820D6, 0x7455C0B7, 0x00DEC3D2, 0x4B0FA671, 0x2E43EF81, 0xED4864EA};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(draw(m, 7), numbers[i]) << i;
        EXPECT_EQ(m.read_u32(kState), states[i]) << i;
    }
}

class PieceQueue : public ::testing::Test {
protected:
    PieceQueue() : m(false) {}
    void SetUp() override {
        m.write_u16(guest_globals::kDealOption, 1);
        m.write_u16(guest_globals::kKindCount, 3);
        // The fill depends on the kind count, so both settings have to be in memory before this
        // call.
        m.call(func_8008A5F0);
    }
    GameplayMachine m;
};

TEST_F(PieceQueue, FourDealsFromAZeroStream) {
    m.write_u32(kStream, 0);
    m.write_u32(kState, 0xCAFEF00D);
    const int16_t pieces[4] = {0, 1, 1, 2};
    // From 0 the stream goes to 1 as in a plain draw. From 1 a plain draw gives 0x080820D6, and
    // the stream after the second deal, which yields piece 1, holds one more than that.
    const uint32_t streams[4] = {0x00000001, 0x080820D7, 0x7455C15B, 0x72460D1D};
    for (int i = 0; i < 4; ++i) {
        m.call(func_8008A6E4);
        EXPECT_EQ(queue_entry(m, 8), pieces[i]) << i;
        EXPECT_EQ(m.read_u32(kStream), streams[i]) << i;
        EXPECT_EQ(m.read_u32(kState), 0xCAFEF00Du) << "a deal puts the state back";
    }
    // Each deal moves the queue forward by one, so after four of them the first piece is at entry
    // 5 and the third at entry 7.
    EXPECT_EQ(queue_entry(m, 5), 0);
    EXPECT_EQ(queue_entry(m, 7), 1);
    // Slots drawn 0, 0, 5, 0: slot 0 was used three times from 0 (0, 1, 2 -> 0), slot 5 once from 1.
    EXPECT_EQ(m.read_u16(kDealTable + 0), 0);
    EXPECT_EQ(m.read_u16(kDealTable + 10), 2);
}

TEST_F(PieceQueue, YieldCountsEachSlotRoundTheKinds) {
    // Fill with M = 3: slot 3 yields 0 then holds 1; slot 2 yields 2 then holds 0.
    EXPECT_EQ(m.run(func_8008A63C, {3}), 0u);
    // Slots are halfwords, so slot 3 is at byte 6. A slot holds the next piece it will yield, and
    // the call advances it for the following one.
    EXPECT_EQ(m.read_u16(kDealTable + 6), 1);
    EXPECT_EQ(m.run(func_8008A63C, {2}), 2u);
    EXPECT_EQ(m.read_u16(kDealTable + 4), 0);
    m.write_u16(guest_globals::kKindCount, 6);
    // Changing the kind count calls for a new fill. Slot 3 now starts at 3 instead of 0 and goes
    // back to 0 after 5.
    m.call(func_8008A5F0);
    for (const int16_t expected : {3, 4, 5, 0, 1}) {
        EXPECT_EQ(static_cast<int16_t>(m.run(func_8008A63C, {3})), expected);
    }
}

TEST_F(PieceQueue, PushWithRecordsMovesThemAndGivesEntryEightFreshOnes) {
    for (int i = 0; i < 10; ++i) {
        m.write_u16(kQueue + 2 * i, static_cast<uint16_t>(10 + i));
        // Every word gets its own number, made of the array, the entry and the position within it,
        // so a record moved to a wrong place shows at once. R1[8] word 3, for example, is 0x1083.
        for (int k = 0; k < 4; ++k) m.write_u32(kRecord + 0x21D8 + 16 * i + 4 * k, 0x1000 + 16 * i + k);
        for (int k = 0; k < 3; ++k) m.write_u32(kRecord + 0x2278 + 12 * i + 4 * k, 0x2000 + 16 * i + k);
        for (int k = 0; k < 3; ++k) m.write_u32(kRecord + 0x22F0 + 12 * i + 4 * k, 0x3000 + 16 * i + k);
    }
    // Defaults for a new entry. These three are signed halfwords that become floats in R1[8],
    // while the three floats below go into R3[8] unchanged.
    m.write_u16(kRecord + 0x2394, static_cast<uint16_t>(-5));
    m.write_u16(kRecord + 0x2396, 7);
    m.write_u16(kRecord + 0x2398, 300);
    m.write_f32(kRecord + 0x2388, 1.5f);
    m.write_f32(kRecord + 0x238C, 2.5f);
    m.write_f32(kRecord + 0x2390, 3.5f);
    m.snapshot();
    m.run(func_8008A2BC, {0xFFFF});
    // The front entry moves to 9 and the others step down by one. What entry 9 held before, 19, is
    // overwritten.
    EXPECT_EQ(queue_entry(m, 9), 10);
    EXPECT_EQ(queue_entry(m, 0), 11);
    EXPECT_EQ(queue_entry(m, 7), 18);
    EXPECT_EQ(queue_entry(m, 8), -1);
    EXPECT_EQ(m.read_u32(kRecord + 0x21D8 + 16 * 9), 0x1000u) << "R1[9] = old R1[0]";
    EXPECT_EQ(m.read_u32(kRecord + 0x2278 + 12 * 9 + 8), 0x2002u) << "R2[9] = old R2[0]";
    EXPECT_EQ(m.read_u32(kRecord + 0x22F0 + 12 * 9 + 4), 0x3001u) << "R3[9] = old R3[0]";
    EXPECT_EQ(m.read_u32(kRecord + 0x21D8 + 16 * 0), 0x1010u) << "R1[0] = old R1[1]";
    EXPECT_EQ(m.read_u32(kRecord + 0x21D8 + 16 * 7 + 12), 0x1083u) << "R1[7] = old R1[8]";
    EXPECT_EQ(m.read_f32(kRecord + 0x21D8 + 16 * 8 + 0), -5.0f);
    EXPECT_EQ(m.read_f32(kRecord + 0x21D8 + 16 * 8 + 4), 7.0f);
    EXPECT_EQ(m.read_f32(kRecord + 0x21D8 + 16 * 8 + 8), 300.0f);
    EXPECT_EQ(m.read_u32(kRecord + 0x21D8 + 16 * 8 + 12), 0u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(m.read_u32(kRecord + 0x2278 + 12 * 8 + 4 * k), 0u) << "R2[8] zero";
        EXPECT_EQ(m.read_f32(kRecord + 0x22F0 + 12 * 8 + 4 * k), 1.5f + k) << "R3[8] from the defaults";
    }
    // The range covers the three record arrays and the queue and ends just where the defaults
    // begin, so those must survive the push.
    EXPECT_TRUE(m.only_changed({{kRecord + 0x21D8, kRecord + 0x2388}}));

    m.snapshot();
    m.run(func_8008A598, {4});
    EXPECT_EQ(queue_entry(m, 8), 4);
    EXPECT_EQ(queue_entry(m, 9), 11);
    EXPECT_TRUE(m.only_changed({{kQueue, kQueue + 20}})) << "a push without records touches only the queue";
}

TEST_F(PieceQueue, DealOptionOffPushesNothingFromTheStream) {
    m.write_u16(guest_globals::kDealOption, 0);
    m.write_u32(kStream, 0x1234);
    m.write_u32(kState, 0x5678);
    const auto table = m.read_bytes(kDealTable, 80);
    m.call(func_8008A6E4);
    // The queue still moves with dealing off, but the new entry is -1, and no draw touches the
    // stream, the state or the table.
    EXPECT_EQ(queue_entry(m, 8), -1);
    EXPECT_EQ(m.read_u32(kStream), 0x1234u);
    EXPECT_EQ(m.read_u32(kState), 0x5678u);
    EXPECT_EQ(m.read_bytes(kDealTable, 80), table);
}

TEST_F(PieceQueue, EqualStreamsDealEqualPiecesWhateverTheState) {
    GameplayMachine other(false);
    other.write_u16(guest_globals::kDealOption, 1);
    other.write_u16(guest_globals::kKindCount, 3);
    other.call(func_8008A5F0);
    m.write_u32(kStream, 0x31415926);
    other.write_u32(kStream, 0x31415926);
    // The two global states differ on purpose. If a deal drew from them and not from the stream,
    // the queues would drift apart.
    m.write_u32(kState, 1);
    other.write_u32(kState, 0x77777777);
    for (int i = 0; i < 20; ++i) {
        m.call(func_8008A6E4);
        other.call(func_8008A6E4);
        EXPECT_EQ(queue_entry(m, 8), queue_entry(other, 8)) << i;
    }
}

TEST_F(PieceQueue, ZeroKindCountStopsAtTheDivisionGuard) {
    m.write_u16(guest_globals::kKindCount, 0);
    // The guest's division guard ends the process, so the deal runs in a child. Exit code 71 is
    // shared with other failures, and the symbol in the error output tells which one it was.
    const auto r = run_in_child([&] { m.call(func_8008A6E4); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 71);
    EXPECT_NE(r.err.find("\"symbol\":\"mips_break\""), std::string::npos) << r.err;
}

// The deal puts `random_state` back, but its one draw is still counted by the trace. The trace is
// set up once per process, so the test runs itself again as a fresh program with tracing on.
TEST_F(PieceQueue, DealIsCountedByTheTraceOnce) {
    m.write_u32(kState, 0xABCD);
    // The variable is set in the second run alone. That run does the traced deal between the frame
    // hooks and returns, which also keeps it from starting another copy of itself.
    if (std::getenv("VANTORELIUM_TRACE_PATH") != nullptr) {
        vantorelium::register_guest_trace_hooks();
        vantorelium_trace_frame_begin_hook(m.rdram());
        m.call(func_8008A6E4);
        vantorelium_trace_frame_end_hook(m.rdram());
        return;
    }
    char path[] = "/tmp/vantorelium-deal-trace-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::remove(path);  // the trace wants a file that does not exist yet
    // /proc/self/exe is the running test program, and the filter limits the new process to this
    // one test.
    const auto r = run_program("/proc/self/exe", {"--gtest_filter=PieceQueue.DealIsCountedByTheTraceOnce"},
                               {std::string("VANTORELIUM_TRACE_PATH=") + path});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    EXPECT_NE(text.str().find("rng_update_count=0000000000000001"), std::string::npos) << text.str();
    // The trace shows the restored state 0xABCD next to a count of 1, so the draw is counted even
    // though the global word looks untouched.
    EXPECT_NE(text.str().find("global_rng_word=000000000000abcd"), std::string::npos) << text.str();
}
