// The task scheduler (creation, clients, retrace, task choice, the done handlers, completion and
// the swap, thread 4's messages) and the frame loop with its counters.
#include <gtest/gtest.h>

#include <algorithm>

#include "generated/guest_globals.h"
#include "generated/system_layer/tests/system_test_support.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"
#include "generated/testing/stand_ins.h"

using namespace system_test;
using vantorelium::testkit::run_in_child;

namespace {
namespace scheduler_frame_test {

// Base of the scheduler's record in guest memory; the constants below are fields at fixed
// distances from it.
constexpr uint32_t kSched = 0x800FDEF0;
// Both queues lie inside the record, each a 24-byte header followed by its ring of eight words: 64
// + 24 = 88 for the first ring, and 88 + 32 = 120 for the second queue.
constexpr uint32_t kInterrupts = kSched + 64;
constexpr uint32_t kCommands = kSched + 120;
constexpr uint32_t kAudioHead = kSched + 0x264, kGraphicsHead = kSched + 0x268;
constexpr uint32_t kAudioTail = kSched + 0x26C, kGraphicsTail = kSched + 0x270;
constexpr uint32_t kRunningSp = kSched + 0x274, kRunningDp = kSched + 0x278;
constexpr uint32_t kAudioWaiting = kSched + 0x280;
// The tasks are only 0x100 bytes apart. That is enough because lay_task writes nothing past +0x57;
// the address task + 0x18F0 is used as a message value, not as storage.
constexpr uint32_t kGraphicsTask = 0x80200000, kSecondGraphics = 0x80200100, kAudioTask = 0x80200200;
constexpr uint32_t kDoneQueue = 0x80201000;
constexpr uint32_t kClientQueueA = 0x80202000, kClientQueueB = 0x80202100;
constexpr uint32_t kFrameQueue = guest_globals::kFrameMessageQueue;

// A scheduler with its queues and two clients, as the set-up leaves it (without thread 4).
class SchedulerTest : public SystemTest {
protected:
    SchedulerTest() {
        create_queue(m, kInterrupts, kSched + 88, 8);
        create_queue(m, kCommands, kSched + 144, 8);
        // Clients are sent the addresses of these halfwords, and the value there tells the kind of
        // message: 1 for a retrace, 4 for a pre-NMI.
        m.write_u16(kSched, 1);
        m.write_u16(kSched + 32, 4);
        create_queue(m, kDoneQueue, kDoneQueue + 0x20, 8);
        create_queue(m, kClientQueueA, kClientQueueA + 0x20, 8);
        create_queue(m, kClientQueueB, kClientQueueB + 0x20, 8);
        // A client joins at the head of the list, so after both calls B comes before A.
        m.set_args({kSched, 0x80100180, kClientQueueA});
        m.call(func_800286A8);
        m.set_args({kSched, 0x80100188, kClientQueueB});
        m.call(func_800286A8);
    }
    // A task record of `type` (1 graphics, 2 audio) with `flags`, reporting to the done queue.
    void lay_task(uint32_t task, uint32_t type, uint32_t flags, uint32_t framebuffer = 0x803B5000) {
        m.write_u32(task + 8, flags);
        m.write_u32(task + 12, framebuffer);
        m.write_u32(task + 16, type);
        m.write_u32(task + 0x50, kDoneQueue);
        m.write_u32(task + 0x54, task + 0x18F0);
    }
    // Calls the retrace handler directly instead of going through thread 4, so a task must already
    // be in the command queue to be picked up.
    void retrace() {
        m.set_args({kSched});
        m.call(func_80028964);
    }
    std::vector<uint32_t> started() {
        std::vector<uint32_t> out;
        // The OS call gets the task structure that starts 16 bytes into the record, at its type
        // word, so taking 16 off gives the record's address. The list covers all starts in the
        // log, not just those since the last step.
        for (const auto& c : os_calls::of("osSpTaskStartGo")) out.push_back(c.a0 - 16);
        return out;
    }
};

TEST_F(SchedulerTest, CreationLaysQueuesEventsAndThreadFour) {
    // Uses a machine of its own, because the fixture's already holds a prepared scheduler.
    GuestMachine g;
    os_calls::reset();
    // Fills the record with a non-zero pattern first, so the zeros expected below must have been
    // written by the function.
    g.fill(kSched, 0x284, 0xEE);
    g.set_stack_word(16, 0x101);  // one field (low byte)
    g.set_args({kSched, 0x80100180, 13, 0x102});
    g.call(func_80028520);
    for (uint32_t offset = 0x260; offset < 0x280; offset += 4) EXPECT_EQ(g.read_u32(kSched + offset), 0u) << offset;
    EXPECT_EQ(g.read_u16(kSched), 1u);
    EXPECT_EQ(g.read_u16(kSched + 32), 4u);
    EXPECT_EQ(g.read_u32(kInterrupts + 20), kSched + 88);
    EXPECT_EQ(g.read_u32(kCommands + 20), kSched + 144);
    // The mode argument 0x102 counts by its low byte, so entry 2 of a table of 80-byte modes is
    // expected, 0xA0 past its start.
    EXPECT_EQ(os_calls::of("osViSetMode").at(0).a0, 0x800E95B0u + 80 * 2);
    EXPECT_EQ(os_calls::of("osViBlack").at(0).a0, 1u);
    const auto events = os_calls::of("osSetEventMesg");
    ASSERT_EQ(events.size(), 3u);
    // libultra's events for the signal processor, the display processor and pre-NMI, each with the
    // message that thread 4 later tells them apart by.
    const uint32_t expected[3][2] = {{4, 667}, {9, 668}, {14, 669}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].a0, expected[i][0]);
        EXPECT_EQ(events[i].a1, kInterrupts);
        EXPECT_EQ(events[i].a2, expected[i][1]);
    }
    const auto vi = os_calls::of("osViSetEvent").at(0);
    EXPECT_EQ(vi.a0, kInterrupts);
    EXPECT_EQ(vi.a1, 666u);
    // A count of 1 asks for a message on every retrace.
    EXPECT_EQ(vi.a2, 1u);
    const auto thread = os_calls::of("osCreateThread").at(0);
    // The thread's record follows the command queue's ring: 144 + 8 * 4 = 176.
    EXPECT_EQ(thread.a0, kSched + 176);
    EXPECT_EQ(thread.a1, 4u);
    EXPECT_EQ(thread.a2, 0x80028824u);
    EXPECT_EQ(thread.a3, kSched);
    EXPECT_EQ(thread.stack16, 0x80100180u);
    EXPECT_EQ(thread.stack20, 13u);
    EXPECT_EQ(os_calls::of("osStartThread").at(0).a0, kSched + 176);
}

TEST_F(SchedulerTest, ClientsJoinAtTheHeadAndLeaveFromAnywhere) {
    // A third client gives the chain 190, 188, 180. Removing 188 tests the relinking of its
    // predecessor, and removing 190 then tests moving the head itself.
    m.set_args({kSched, 0x80100190, kFrameQueue});
    m.call(func_800286A8);
    EXPECT_EQ(m.read_u32(kSched + 0x260), 0x80100190u);
    EXPECT_EQ(m.read_u32(0x80100190), 0x80100188u);
    EXPECT_EQ(m.read_u32(0x80100188), 0x80100180u);
    m.set_args({kSched, 0x80100188});
    m.call(func_80028720);
    EXPECT_EQ(m.read_u32(0x80100190), 0x80100180u);
    m.set_args({kSched, 0x80100190});
    m.call(func_80028720);
    EXPECT_EQ(m.read_u32(kSched + 0x260), 0x80100180u);
    m.set_args({kSched});
    m.call(func_8002880C);
    EXPECT_EQ(m.v0(), kCommands);
}

TEST_F(SchedulerTest, RetraceStartsAFrameOnBothProcessorsThenTellsEachClientOnce) {
    // Flags 0x63 are kind 3, a task that needs both processors, with bit 0x20 marking it as the
    // frame's last task.
    lay_task(kGraphicsTask, 1, 0x63);
    post(m, kCommands, kGraphicsTask);
    retrace();

    EXPECT_EQ(m.read_u32(kSched + 0x27C), 1u);
    EXPECT_EQ(started(), std::vector<uint32_t>{kGraphicsTask});
    EXPECT_EQ(m.read_u32(kRunningSp), kGraphicsTask);
    EXPECT_EQ(m.read_u32(kRunningDp), kGraphicsTask);
    // A started task leaves its list, and since it was the only one, the tail has to be cleared
    // along with the head.
    EXPECT_EQ(m.read_u32(kGraphicsHead), 0u);
    EXPECT_EQ(m.read_u32(kGraphicsTail), 0u);
    EXPECT_EQ(m.read_u32(kGraphicsTask + 4), 3u);  // needs both processors
    EXPECT_EQ(queued(m, kClientQueueA), 1u);
    EXPECT_EQ(queued(m, kClientQueueB), 1u);
    // The first word of the client's ring: the message is the address of the retrace halfword, not
    // a number.
    EXPECT_EQ(m.read_u32(kClientQueueA + 0x20), kSched);
    // The clients hear of the retrace only after the task was started.
    const auto all = os_calls::all();
    const auto start = std::find_if(all.begin(), all.end(), [](const OsCall& c) { return c.name == "osSpTaskStartGo"; });
    const auto told = std::find_if(all.begin(), all.end(), [](const OsCall& c) {
        return c.name == "osSendMesg" && c.a0 == kClientQueueA;
    });
    // Compares positions in the common call log, where starts and messages appear in the order
    // they were made.
    EXPECT_LT(start - all.begin(), told - all.begin());

    // A second retrace with nothing new starts nothing and tells each client once more.
    retrace();
    EXPECT_EQ(started().size(), 1u);
    // Nothing reads the client queues in this test, so the count adds up over both retraces.
    EXPECT_EQ(queued(m, kClientQueueA), 2u);
}

TEST_F(SchedulerTest, GraphicsWaitsWhileTheNextFramebufferIsNotShownYet) {
    // The task draws into 0x803B5000. While the two addresses differ it stays in the graphics
    // list; once both are 0x803DA800 the next retrace starts it, without being posted again.
    os_calls::set_framebuffers(0x803B5000, 0x803DA800);
    lay_task(kGraphicsTask, 1, 0x63);
    post(m, kCommands, kGraphicsTask);
    retrace();
    EXPECT_TRUE(started().empty());
    EXPECT_EQ(m.read_u32(kGraphicsHead), kGraphicsTask);
    os_calls::set_framebuffers(0x803DA800, 0x803DA800);
    retrace();
    EXPECT_EQ(started(), std::vector<uint32_t>{kGraphicsTask});
}

// Follows two frames and an audio task through the handlers: a retrace, the end of the
// signal-processor part twice, then the end of the display part. Each step depends on the running
// tasks left by the one before.
TEST_F(SchedulerTest, AudioWaitsForTheRunningGraphicsTaskThenGoesFirst) {
    lay_task(kGraphicsTask, 1, 0x63);
    post(m, kCommands, kGraphicsTask);
    retrace();
    lay_task(kSecondGraphics, 1, 0x63);
    lay_task(kAudioTask, 2, 2);
    post(m, kCommands, kSecondGraphics);
    post(m, kCommands, kAudioTask);
    retrace();
    // Only the running graphics task is asked to yield.
    EXPECT_EQ(started(), std::vector<uint32_t>{kGraphicsTask});
    // The two processor bits are still set and 0x10 is added to record that a yield was asked for:
    // 3 + 0x10 = 0x13.
    EXPECT_EQ(m.read_u32(kGraphicsTask + 4), 0x13u);
    EXPECT_EQ(os_calls::of("osSpTaskYield").size(), 1u);
    EXPECT_EQ(m.read_u32(kAudioWaiting), 1u);

    // The graphics task does not yield here; its signal-processor part ends and audio starts
    // before the next frame.
    m.set_args({kSched});
    m.call(func_80028AD4);
    EXPECT_EQ(started(), (std::vector<uint32_t>{kGraphicsTask, kAudioTask}));
    EXPECT_EQ(m.read_u32(kRunningSp), kAudioTask);
    // The first frame still holds the display processor, so audio takes over only the signal
    // processor.
    EXPECT_EQ(m.read_u32(kRunningDp), kGraphicsTask);
    EXPECT_EQ(m.read_u32(kAudioWaiting), 0u);
    EXPECT_EQ(m.read_u32(kAudioHead), 0u);
    EXPECT_EQ(m.read_u32(kAudioTail), 0u);
    EXPECT_EQ(m.read_u32(kGraphicsTask + 4) & 3, 1u);  // still needs the display processor
    // A task is reported once no processor is left to wait for, so half a frame sends nothing.
    EXPECT_EQ(queued(m, kDoneQueue), 0u);

    // The audio task finishes: reported, then nothing starts while the display processor works.
    m.set_args({kSched});
    m.call(func_80028AD4);
    EXPECT_EQ(queued(m, kDoneQueue), 1u);
    EXPECT_EQ(started().size(), 2u);
    // The frame's display part ends: reported and swapped, and the second frame starts.
    m.set_args({kSched});
    // Clears the frame's last need. That frees the display processor as well, and only then can
    // the second frame, which needs both, start.
    m.call(func_80028C58);
    EXPECT_EQ(queued(m, kDoneQueue), 2u);
    EXPECT_EQ(os_calls::of("osViSwapBuffer").size(), 1u);
    EXPECT_EQ(started(), (std::vector<uint32_t>{kGraphicsTask, kAudioTask, kSecondGraphics}));
}

TEST_F(SchedulerTest, YieldedFrameGoesBackToTheHeadOfTheGraphicsList) {
    lay_task(kGraphicsTask, 1, 0x63);
    post(m, kCommands, kGraphicsTask);
    retrace();
    lay_task(kAudioTask, 2, 2);
    post(m, kCommands, kAudioTask);
    retrace();
    // The one difference from the previous test: the OS now says the task did yield, so the same
    // handler must put it back in the list instead of counting its signal-processor part as done.
    os_calls::set_task_yielded(1);
    m.set_args({kSched});
    m.call(func_80028AD4);
    EXPECT_EQ(m.read_u32(kGraphicsHead), kGraphicsTask);
    EXPECT_EQ(m.read_u32(kGraphicsTail), kGraphicsTask);
    // Bit 0x10 was the request; 0x20 now shows that the task gave way and has to be resumed.
    EXPECT_EQ(m.read_u32(kGraphicsTask + 4) & 0x30, 0x30u);
    EXPECT_EQ(m.read_u32(kRunningSp), kAudioTask);
    EXPECT_EQ(queued(m, kDoneQueue), 0u);
}

TEST_F(SchedulerTest, GraphicsAllowedBesideAudioTakesTheSignalProcessor) {
    lay_task(kGraphicsTask, 1, 0x12);  // kind 2, may run beside audio, needs the signal processor
    lay_task(kAudioTask, 2, 2);
    // Both tasks are put in their lists directly, without the command queue, so nothing is started
    // before the choice is examined.
    m.set_args({kSched, kAudioTask});
    m.call(func_80028E90);
    m.set_args({kSched, kGraphicsTask});
    m.call(func_80028E90);
    const uint32_t sp_choice = 0x80203000, dp_choice = 0x80203004;
    // The last argument offers the signal processor alone, bit 2, which is all this graphics task
    // needs.
    m.set_args({kSched, sp_choice, dp_choice, 2});
    m.call(func_800290D4);
    EXPECT_EQ(m.read_u32(sp_choice), kGraphicsTask);
    // The audio task was not chosen, so it has to stay in its list.
    EXPECT_EQ(m.read_u32(kAudioHead), kAudioTask);
    EXPECT_EQ(m.v0(), 0u);
}

TEST_F(SchedulerTest, FirstSwapUnblanksTheScreenOnce) {
    m.write_u32(guest_globals::kScreenBlankedAtBoot, 1);
    // Both frames swap, but the blanked flag is cleared by the first, so the log must show a
    // single osViBlack before the two swaps.
    for (uint32_t task : {kGraphicsTask, kSecondGraphics}) {
        lay_task(task, 1, 0x63, task == kGraphicsTask ? 0x803B5000 : 0x803DA800);
        m.set_args({kSched, task});
        m.call(func_80028DA8);
        EXPECT_EQ(m.v0(), 1u);
    }
    EXPECT_EQ(os_calls::names_without_messages(),
              (std::vector<std::string>{"osViBlack", "osViSwapBuffer", "osViSwapBuffer"}));
    EXPECT_EQ(os_calls::of("osViBlack").at(0).a0, 0u);
    EXPECT_EQ(os_calls::of("osViSwapBuffer").at(1).a0, 0x803DA800u);
    EXPECT_EQ(m.read_u32(guest_globals::kScreenBlankedAtBoot), 0u);
    // The done message is the word stored at task + 0x54, and it lands in the first slot of the
    // ring.
    EXPECT_EQ(m.read_u32(kDoneQueue + 0x20), kGraphicsTask + 0x18F0);

    // A task that still needs a processor, and one without the last-task flag, swap nothing.
    os_calls::reset();
    // 0x43 is 0x63 without bit 0x20, so this task is not the last of its frame. The first call
    // finds a need left and reports nothing done; the second completes it but must not swap.
    lay_task(kAudioTask, 1, 0x43);
    m.write_u32(kAudioTask + 4, 1);
    m.set_args({kSched, kAudioTask});
    m.call(func_80028DA8);
    EXPECT_EQ(m.v0(), 0u);
    m.write_u32(kAudioTask + 4, 0);
    m.call(func_80028DA8);
    EXPECT_EQ(m.v0(), 1u);
    EXPECT_TRUE(os_calls::of("osViSwapBuffer").empty());
}

// The frame loop's queue, full of retraces the game thread has not read yet, must not leave the
// scheduler waiting to report a frame: the oldest retrace gives up its place to the done message,
// the other messages keep their order. Cases: retraces only; another frame's done message at the
// head; the ring's first slot elsewhere than at the start.
TEST_F(SchedulerTest, ADoneMessageForAQueueFullOfRetracesTakesTheOldestRetracesPlace) {
    constexpr uint32_t kOther = kSecondGraphics + 0x18F0, kDone = kGraphicsTask + 0x18F0;
    struct Case {
        uint32_t first;
        std::vector<uint32_t> before, after;
    };
    const std::vector<Case> cases = {
        {0, std::vector<uint32_t>(8, kSched), {kSched, kSched, kSched, kSched, kSched, kSched, kSched, kDone}},
        {0, {kOther, kSched, kSched, 7, kSched, kSched, kSched, kSched}, {kOther, kSched, 7, kSched, kSched, kSched, kSched, kDone}},
        {5, {kOther, 7, kSched, 9, kSched, kSched, kSched, kSched}, {kOther, 7, 9, kSched, kSched, kSched, kSched, kDone}},
    };
    for (const Case& c : cases) {
        create_queue(m, kFrameQueue, 0x800F22E0, 8);
        // Moves the start of the empty ring before anything is posted. With 5, the eight messages
        // fill slots 5, 6, 7 and then 0 to 4, so the removal has to work across the wrap.
        m.write_u32(kFrameQueue + 12, c.first);
        for (uint32_t message : c.before) ASSERT_TRUE(post(m, kFrameQueue, message));
        lay_task(kGraphicsTask, 1, 0x63);
        m.write_u32(kGraphicsTask + 0x50, kFrameQueue);
        m.write_u32(kGraphicsTask + 4, 0);
        m.set_args({kSched, kGraphicsTask});
        m.call(func_80028DA8);
        EXPECT_EQ(m.v0(), 1u);
        std::vector<uint32_t> after;
        for (uint32_t i = 0; i < queued(m, kFrameQueue); ++i) {
            // Reads from the original first slot, so the order matches only if the later messages
            // were moved up and the start of the ring stayed put.
            after.push_back(m.read_u32(0x800F22E0 + 4 * ((c.first + i) % 8)));
        }
        EXPECT_EQ(after, c.after) << "first slot " << c.first;
    }
    // A queue with room is not touched: the message is only added.
    create_queue(m, kFrameQueue, 0x800F22E0, 8);
    // Seven messages leave one free slot, so the done message must go to slot 7 with no retrace
    // given up.
    for (int i = 0; i < 7; ++i) post(m, kFrameQueue, kSched);
    m.set_args({kSched, kGraphicsTask});
    m.call(func_80028DA8);
    EXPECT_EQ(queued(m, kFrameQueue), 8u);
    EXPECT_EQ(m.read_u32(0x800F22E0 + 4 * 7), kDone);
}

TEST_F(SchedulerTest, TaskOfAKindThatNeverStartsEndsTheRun) {
    // The run ends with exit code 71, so it happens in a child process and the test reads the exit
    // code and error text afterwards. The report carries the task's kind, 4, in its address field.
    const auto r = run_in_child([&] {
        lay_task(kGraphicsTask, 1, 0x64);  // kind 4
        post(m, kCommands, kGraphicsTask);
        retrace();
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 71);
    EXPECT_NE(r.err.find("\"symbol\":\"func_800290D4\",\"address\":\"0x00000004\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("graphics-task-kind-never-starts"), std::string::npos) << r.err;
}

TEST_F(SchedulerTest, ThreadFourHandlesEachInterruptMessage) {
    stand_ins.set(0x8006DC48);
    lay_task(kGraphicsTask, 1, 0x63);
    post(m, kCommands, kGraphicsTask);
    // The order matters: 666 starts the task, and 667 and 668 then end its signal-processor and
    // display parts, which completes and swaps it. 12345 matches no known message and must change
    // nothing.
    for (uint32_t message : {666u, 669u, 12345u, 667u, 668u}) post(m, kInterrupts, message);
    // Thread 4 loops on its queue, so the helper runs it until it would wait on an empty one and
    // returns that queue. Getting kInterrupts back shows that all five messages were read.
    EXPECT_EQ(run_until_dry(m, [](uint8_t* rdram, recomp_context* ctx) {
                  ctx->gpr[reg::a0] = sx32(kSched);
                  func_80028824(rdram, ctx);
              }),
              kInterrupts);
    EXPECT_EQ(stand_ins.calls_of(0x8006DC48).size(), 1u);
    EXPECT_EQ(started(), std::vector<uint32_t>{kGraphicsTask});
    // Pre-NMI forwarding is off: the clients got only the retrace.
    EXPECT_EQ(queued(m, kClientQueueA), 1u);
    EXPECT_EQ(m.read_u32(guest_globals::kPreNmiFlag), 0u);
    EXPECT_EQ(queued(m, kDoneQueue), 1u);
    EXPECT_EQ(os_calls::of("osViSwapBuffer").size(), 1u);

    // With forwarding on, the same message sets the flag and reaches both clients as the address
    // of the pre-NMI halfword, in the second slot behind the earlier retrace.
    m.write_u8(guest_globals::kPreNmiForwarding, 1);
    post(m, kInterrupts, 669);
    run_until_dry(m, [](uint8_t* rdram, recomp_context* ctx) {
        ctx->gpr[reg::a0] = sx32(kSched);
        func_80028824(rdram, ctx);
    });
    EXPECT_EQ(m.read_u32(guest_globals::kPreNmiFlag), 1u);
    EXPECT_EQ(queued(m, kClientQueueA), 2u);
    EXPECT_EQ(m.read_u32(kClientQueueA + 0x24), kSched + 32);
    EXPECT_EQ(queued(m, kClientQueueB), 2u);
}

// ---- frame loop ----

class FrameLoopTest : public SystemTest {
protected:
    FrameLoopTest() {
        create_queue(m, kFrameQueue, 0x800F22E0, 8);
        m.write_u16(kRetrace, 1);
        m.write_u16(kFrameDone, 2);
        m.write_u16(kPreNmi, 4);
        // Replaces the call that builds a frame and the call that stops a music player, so the
        // tests can count them and read their arguments.
        stand_ins.set(0x800CCE7C);
        stand_ins.set(0x8007ADF8);
    }
    // The done message is a task record's address plus 0x18F0, the form lay_task uses, and its
    // halfword 2 tells it from the retrace and pre-NMI messages.
    static constexpr uint32_t kRetrace = kSched, kPreNmi = kSched + 32, kFrameDone = 0x800FACC0 + 0x18F0;
    // Sets all three counters together, so that the number in flight agrees with sent minus
    // completed.
    void in_flight(uint32_t sent, uint32_t completed) {
        m.write_u32(guest_globals::kFramesSent, sent);
        m.write_u32(guest_globals::kFramesCompleted, completed);
        m.write_u32(guest_globals::kFramesInFlight, sent - completed);
    }
};

TEST_F(FrameLoopTest, NoFrameIsBuiltWhileTwoAreInFlight) {
    in_flight(2, 0);
    for (uint32_t message : {kRetrace, kFrameDone, kRetrace}) post(m, kFrameQueue, message);
    EXPECT_EQ(run_until_dry(m, func_8002A218), kFrameQueue);
    // The frame-done message lowers the count only after its own test: the third message builds.
    EXPECT_EQ(stand_ins.calls_of(0x800CCE7C).size(), 1u);
    EXPECT_EQ(stand_ins.calls_of(0x800CCE7C).at(0).a0, 0x800FACC0u);
    EXPECT_EQ(m.read_u32(guest_globals::kFramesCompleted), 1u);
    EXPECT_EQ(m.read_u32(guest_globals::kFramesInFlight), 1u);
}

TEST_F(FrameLoopTest, PreNmiStopsTheThreeMusicPlayers) {
    in_flight(0, 0);
    post(m, kFrameQueue, kPreNmi);
    EXPECT_EQ(run_until_dry(m, func_8002A218), kFrameQueue);
    EXPECT_EQ(m.read_u32(guest_globals::kPreNmiFlag), 1u);
    const auto stops = stand_ins.calls_of(0x8007ADF8);
    ASSERT_EQ(stops.size(), 3u);
    // The three player records lie 0x1598 bytes apart and are stopped in ascending order.
    EXPECT_EQ(stops[0].a0, 0x80107290u);
    EXPECT_EQ(stops[1].a0, 0x80108828u);
    EXPECT_EQ(stops[2].a0, 0x80109DC0u);
    EXPECT_EQ(stand_ins.calls_of(0x800CCE7C).size(), 1u);  // the frame still ran first
}

TEST_F(FrameLoopTest, OneStepAndTheWaitForFramesSent) {
    in_flight(1, 1);
    m.call(func_80033470);  // nothing in flight: returns at once
    EXPECT_TRUE(os_calls::of("osRecvMesg").empty());

    in_flight(2, 1);
    // The first retrace is read and passed over, then the done message brings completed up to
    // sent. The wait ends there, after two receives, and the last retrace stays queued for the
    // frame loop.
    for (uint32_t message : {kRetrace, kFrameDone, kRetrace}) post(m, kFrameQueue, message);
    m.call(func_80033470);
    EXPECT_EQ(os_calls::of("osRecvMesg").size(), 2u);
    EXPECT_EQ(m.read_u32(guest_globals::kFramesCompleted), 2u);
    EXPECT_EQ(m.read_u32(guest_globals::kFramesInFlight), 0u);
    EXPECT_EQ(queued(m, kFrameQueue), 1u);
    // Waiting must not build a frame, even though a retrace was read on the way.
    EXPECT_TRUE(stand_ins.calls_of(0x800CCE7C).empty());
}

}  // namespace scheduler_frame_test
}  // namespace
