/*
 * Tests how a frame is built: func_800CCE7C decides how many frames to make, has each dispatched,
 * closes its display list, fills the graphics task in its record and sends that record to the
 * scheduler's queue. Link-time wraps replace the dispatcher and stand in front of the message
 * send, so a test can set the list length and make sends fail. The wraps read and write file-level
 * globals, which SetUp must reset before each run. Runs that are meant to end the process happen
 * in a child.
 */
#include <gtest/gtest.h>

#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "runtime/message_queue.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::run_in_child;
using vantorelium::testkit::ShellBench;

namespace {

// The two frame records lie 0x1918 bytes apart, and the frame index chooses between them.
constexpr uint32_t kRecord0 = 0x800FACC0;
constexpr uint32_t kRecord1 = kRecord0 + 0x1918;
constexpr uint32_t kQueue = 0x80250000;
constexpr uint32_t kQueueMessages = 0x80250100;

// Dispatches seen by the frame: the record each one was handed.
std::vector<uint32_t> g_dispatched;
// Each command takes 8 bytes, so this number sets the list length on top of the prologue and the
// closing commands.
uint32_t g_commands_per_dispatch = 0;
// Sends the scheduler's queue takes before it reports itself full (-1 for no limit).
int g_sends_accepted = -1;

}  // namespace

// With the linker's --wrap option, calls to the symbol go to __wrap_ and the original is reached
// as __real_. C linkage keeps these already mangled names from being mangled again.
extern "C" void __real__Z17osSendMesg_recompPhP14recomp_context(uint8_t* rdram, recomp_context* ctx);

// The send as a game thread sees it on a full queue once the accepted sends are used up.
extern "C" void __wrap__Z17osSendMesg_recompPhP14recomp_context(uint8_t* rdram, recomp_context* ctx) {
    // Zero is tested before the count goes down, so a limit of 1 lets one send through and refuses
    // the next with -1 in v0. A limit of -1 passes both tests and stays unlimited.
    if (g_sends_accepted == 0) {
        ctx->gpr[reg::v0] = -1;
        return;
    }
    if (g_sends_accepted > 0) {
        --g_sends_accepted;
    }
    __real__Z17osSendMesg_recompPhP14recomp_context(rdram, ctx);
}

// In place of the dispatcher (the binary links with --wrap on its mangled name): opens the
// record's list and adds a few commands.
extern "C" void __wrap__Z13func_80070118PhP14recomp_context(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t rec = static_cast<uint32_t>(ctx->gpr[reg::a1]);
    g_dispatched.push_back(rec);
    // The list opener wants the record in a0 and the address 0x68 past it in a1. The copy to a0
    // comes first because the next line overwrites a1.
    ctx->gpr[reg::a0] = ctx->gpr[reg::a1];
    ctx->gpr[reg::a1] = sx32(rec + 0x68);
    func_800CCB78(rdram, ctx);
    for (uint32_t k = 0; k < g_commands_per_dispatch; ++k) {
        // The head is read again on each pass and stored 8 bytes further on, so the builder later
        // finds it just behind the last command.
        const uint32_t head = mem_read_u32(rdram, sx32(kDisplayListHead));
        mem_write_u32(rdram, sx32(head), 0xE7000000);
        mem_write_u32(rdram, sx32(head + 4), 0);
        mem_write_u32(rdram, sx32(kDisplayListHead), head + 8);
    }
}

namespace {

class GameFrame : public ::testing::Test {
protected:
    // Tests with a table of cases also call this between cases, so it has to rebuild everything:
    // the globals, guest memory and the queue. It must run before a case writes its own values,
    // because the new machine discards them.
    void SetUp() override {
        g_dispatched.clear();
        g_commands_per_dispatch = 0;
        g_sends_accepted = -1;
        b.m = vantorelium::testkit::GuestMachine();
        auto& m = b.m;
        // Each record gets its own list start at +0x18E8, pool start at +0x18EC and picture at
        // +0x1910, with distinct addresses so that a mix-up of records shows in the results.
        m.write_u32(kRecord0 + 0x18E8, 0x80200000);
        m.write_u32(kRecord0 + 0x18EC, 0x80210000);
        m.write_u32(kRecord0 + 0x1910, 0x80300000);
        m.write_u32(kRecord1 + 0x18E8, 0x80220000);
        m.write_u32(kRecord1 + 0x18EC, 0x80230000);
        m.write_u32(kRecord1 + 0x1910, 0x80340000);
        m.write_u32(0x800DF75C, 0x80010000);
        m.write_u32(0x800E24F0, 0x80280000);
        m.write_u32(0x800E2ABC, 0x1000);
        make_queue(8);
    }
    // Creates the queue and stores its address in the global through which the frame code finds
    // it. Eight slots leave ample room for the two tasks a call can send.
    void make_queue(int32_t count) {
        vantorelium::osCreateMesgQueue(b.m.rdram(), kQueue, kQueueMessages, count);
        b.m.write_u32(0x800FE178, kQueue);
    }
    // The tasks the scheduler's queue received (outside a game thread a send is posted, and
    // delivered here).
    std::vector<uint32_t> sent() {
        // Posted sends are not in the queue until they are drained, so the count below must be
        // read after this.
        vantorelium::drain_external_messages(b.m.rdram());
        std::vector<uint32_t> out;
        const uint32_t n = b.m.read_u32(kQueue + 8);
        const uint32_t first = b.m.read_u32(kQueue + 12);
        const uint32_t count = b.m.read_u32(kQueue + 16);
        for (uint32_t k = 0; k < n; ++k) {
            // The messages form a ring: with first = 7 and count = 8, the third message (k = 2)
            // sits in slot 1. Nothing is removed by reading.
            out.push_back(b.m.read_u32(kQueueMessages + 4 * ((first + k) % count)));
        }
        return out;
    }
    ShellBench b;
};

TEST_F(GameFrame, OpeningAListWritesTheEighteenCommandPrologue) {
    b.m.write_u32(0x800FDEC0, 0x80220000);
    b.m.set_args({kRecord0, kRecord0 + 0x68});
    b.m.call(func_800CCB78);
    // The third command carries kRecord0 + 0x68 = 0x800FAD28 without its top bit. Commands seven
    // to sixteen are the ten that a full-screen depth clear writes for a picture at 0x80300000.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0xBC000006, 0},          {0xBC000406, 0x00010000}, {0xBC000806, 0x000FAD28}, {0x06000000, 0x01000010},
        {0x06000000, 0x01000030}, {0xFE000000, 0x00000400}, {0xE7000000, 0},          {0xBA001402, 0x00300000},
        {0xB900031D, 0},          {0xFF10013F, 0x00000400}, {0xF7000000, 0xFFFCFFFC}, {0xF64FC3BC, 0},
        {0xE7000000, 0},          {0xFF10013F, 0x00300000}, {0xE7000000, 0},          {0xBA001402, 0},
        {0x06000000, 0x01000030}, {0x06000000, 0x01000010}};
    EXPECT_EQ(b.commands(0x80200000, b.m.read_u32(kDisplayListHead)), expected);
    EXPECT_EQ(b.m.read_u32(kDisplayListStart), 0x80200000u);
    EXPECT_EQ(b.m.read_u32(kDisplayListLimit), 0x80220000u);
    // Top and base start out equal, which means that nothing has been taken from the pool yet.
    EXPECT_EQ(b.m.read_u32(kFramePoolTop), 0x80210000u);
    EXPECT_EQ(b.m.read_u32(kFramePoolBase), 0x80210000u);

    // For the second record the limit does not come from 0x800FDEC0: it lies 0x1A000 past the
    // 0x80280000 that SetUp stored at 0x800E24F0.
    b.m.write_u32(kFrameIndex, 1);
    b.m.set_args({kRecord1, kRecord1 + 0x68});
    b.m.call(func_800CCB78);
    EXPECT_EQ(b.m.read_u32(kDisplayListLimit), 0x8029A000u);
}

TEST_F(GameFrame, BuildsTwoMinusPendingFramesAndSendsThemFirstBuiltFirst) {
    struct Case {
        int32_t pending;
        uint32_t frame_index;
        std::vector<uint32_t> records;
    } cases[] = {
        {0, 1, {kRecord1, kRecord0}},
        {1, 0, {kRecord0}},
        {2, 0, {}},
        {3, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pending);
        SetUp();
        b.m.write_u32(kFramesInFlight, static_cast<uint32_t>(c.pending));
        b.m.write_u32(kFrameIndex, c.frame_index);
        b.m.set_args({kRecord0});
        b.m.call(func_800CCE7C);
        EXPECT_EQ(g_dispatched, c.records);
        EXPECT_EQ(sent(), c.records);
        const uint32_t built = static_cast<uint32_t>(c.records.size());
        EXPECT_EQ(b.m.read_u32(kFramesInFlight), static_cast<uint32_t>(c.pending) + built);
        EXPECT_EQ(b.m.read_u32(kFramesSent), built);
        EXPECT_EQ(b.m.read_u32(kFrameSerial), built);
        EXPECT_EQ(b.m.read_u32(kTaskEventCount), 2 * built);
        // The index flips once per frame built, so two frames bring it back to its starting value
        // and one frame leaves it changed.
        EXPECT_EQ(b.m.read_u32(kFrameIndex), c.frame_index ^ (built & 1));
    }
}

TEST_F(GameFrame, FillsTheGraphicsTaskOfTheRecord) {
    g_commands_per_dispatch = 3;
    // One frame in flight leaves exactly one to build, so the task read below comes from a single
    // pass over record 0.
    b.m.write_u32(kFramesInFlight, 1);
    b.m.write_u32(kRecord0 + 0x24, 0x1234);  // microcode size is left alone
    b.m.set_args({kRecord0});
    b.m.call(func_800CCE7C);
    // Eighteen prologue commands, three from the dispatcher and two closing ones make 23, or 184
    // bytes. The closing pair is read back below from the last 16 bytes.
    const uint32_t list_bytes = (18 + 3 + 2) * 8;
    EXPECT_EQ(b.m.read_u32(kRecord0 + 0x40), 0x80200000u);
    EXPECT_EQ(b.m.read_u32(kRecord0 + 0x44), list_bytes);
    EXPECT_EQ(b.m.read_u32(kRecord0 + 0x10), 1u);
    EXPECT_EQ(b.m.read_u32(kRecord0 + 0x18), 0x800DD300u);
    EXPECT_EQ(b.m.read_u32(kRecord0 + 0x20), 0x800DD3D0u);
    EXPECT_EQ(b.m.read_u32(kRecord0 + 0x24), 0x1234u);
    // This is 0x80280000 + 0x1000 + 0x10, built on the two values SetUp stored at 0x800E24F0 and
    // 0x800E2ABC.
    EXPECT_EQ(b.m.read_u32(kRecord0 + 0x3C), 0x80281010u);
    EXPECT_EQ(b.m.read_u32(kRecord0 + 0x08), 0x63u);
    EXPECT_EQ(b.m.read_u32(kRecord0 + 0x50), kFrameMessageQueue);
    EXPECT_EQ(b.m.read_u32(kRecord0 + 0x54), kRecord0 + 0x18F0);
    EXPECT_EQ(b.m.read_u32(kRecord0 + 0x0C), 0x80300000u);
    const auto tail = b.commands(0x80200000 + list_bytes - 16, 0x80200000 + list_bytes);
    EXPECT_EQ(tail[0], std::make_pair(0xE9000000u, 0u));
    EXPECT_EQ(tail[1], std::make_pair(0xB8000000u, 0u));
}

TEST_F(GameFrame, FrameStepsAreCappedAtFiveInModeFourOnly) {
    struct Case {
        int16_t mode, input, expected;
    } cases[] = {{4, 9, 5}, {4, 6, 5}, {4, 5, 5}, {1, 9, 9}, {3, 9, 9}};
    for (const Case& c : cases) {
        SetUp();
        b.m.write_u32(kFramesInFlight, 1);
        b.m.write_u16(kGameMode, static_cast<uint16_t>(c.mode));
        b.m.write_u16(kInputSteps, static_cast<uint16_t>(c.input));
        b.m.set_args({kRecord0});
        b.m.call(func_800CCE7C);
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kFrameSteps)), c.expected) << c.mode << " " << c.input;
        EXPECT_EQ(b.m.read_u32(kRetraceTicks), static_cast<uint32_t>(c.expected));
        EXPECT_EQ(b.m.read_u16(kInputSteps), 0u);
    }
}

TEST_F(GameFrame, DiagnosticTextIsDrawnInOpaqueWhiteBeforeTheFullSync) {
    b.install_services();
    b.m.write_u32(kFramesInFlight, 1);
    b.m.write_u32(kScreenDiagnosticText, 0x80260000);
    b.m.set_args({kRecord0});
    b.m.call(func_800CCE7C);
    const auto strings = b.stand_ins.calls_of(vantorelium::testkit::shell_services::kString0);
    ASSERT_EQ(strings.size(), 1u);
    EXPECT_EQ(strings[0].a1, 32u);
    EXPECT_EQ(strings[0].a2, 32u);
    EXPECT_EQ(strings[0].a3, 0x80260000u);
    const auto calls = b.stand_ins.calls();
    // There are three calls in total, one of them the string, so fixing the first and last as open
    // and close puts the string between them.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].address, vantorelium::testkit::shell_services::kOpen2d);
    EXPECT_EQ(calls[2].address, vantorelium::testkit::shell_services::kClose2d);
}

TEST_F(GameFrame, AListPastItsLimitEndsTheRun) {
    g_commands_per_dispatch = 40;
    b.m.write_u32(0x800FDEC0, 0x80200000 + 8 * 40);  // record 0's list may hold 40 commands
    b.m.write_u32(kFramesInFlight, 1);
    // The builder ends its process here, so it runs in a child and the test checks the exit code
    // and error text. Exit code 71 marks a list past its limit; a refused task gives 70.
    const auto result = run_in_child([&] {
        b.m.set_args({kRecord0});
        b.m.call(func_800CCE7C);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 71);
    EXPECT_NE(result.err.find("func_800CCE7C"), std::string::npos) << result.err;
}

TEST_F(GameFrame, ATaskTheSchedulerCannotTakeEndsTheRun) {
    // With no frame in flight two are due. The first task is taken and the second refused, which
    // makes the failure come in the middle of the call.
    g_sends_accepted = 1;
    const auto result = run_in_child([&] {
        b.m.set_args({kRecord0});
        b.m.call(func_800CCE7C);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 70);
    EXPECT_NE(result.err.find("graphics_task_send_failed"), std::string::npos) << result.err;
}

}  // namespace
