// Message queues in guest memory and the external messages that host threads post.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/message_queue.h"
#include "runtime/os_shims.h"
#include "runtime/tests/scenario.h"
#include "runtime/threads.h"

using namespace vantorelium;
using namespace vantorelium::testkit;

namespace {

// Exercises the queue calls on guest memory: a body run through run_scenario prints or traces what
// it saw, and that output is compared with one exact string. The MessageQueue and ExternalMessages
// cases use on_game_thread, so a send or receive made there acts on the queue at once. The
// ExternalMessages cases also post, mostly from short-lived host threads, and such posts stay
// pending until a message call or drain_external_messages moves them in. The MessageScenario cases
// boot guest threads with priorities, and there the order of the trace lines is the result.
uint32_t Q(int i) { return queue_address(i); }

// Reads the record directly, because a send or receive would first drain pending messages and
// change the count being observed. The cast matches the %d in the callers' printf.
int32_t valid_count(uint8_t* rdram, uint32_t q) {
    return static_cast<int32_t>(mem_read_u32(rdram, guest_addr(q + os_mesg_queue::kValidCount)));
}

// Receives everything a queue holds without blocking, as "a,b,c".
std::string receive_all(uint8_t* rdram, uint32_t q) {
    // With flag 0 osRecvMesg returns -1 on an empty queue, which ends the loop; a queue that was
    // empty from the start gives "". The receives also drain external messages, so those held back
    // for a full queue join the list as room appears.
    std::string out;
    // Several cases receive into this same address themselves, so they must read their value
    // before calling receive_all, which overwrites it.
    const uint32_t slot = 0x80230000;
    while (osRecvMesg(rdram, q, slot, 0) == 0) {
        out += (out.empty() ? "" : ",") + std::to_string(mem_read_u32(rdram, guest_addr(slot)));
    }
    return out;
}

// Single-thread cases run on the child's main thread marked as a game thread; with nothing in
// the run queue no call reschedules.
ChildResult on_game_thread(const std::function<void(uint8_t*)>& body) {
    // The mark has to come before the body. A send from an unmarked thread is only posted as an
    // external message, so a count read right after it would not include it.
    return run_scenario([&](uint8_t* rdram) {
        mark_calling_thread_as_game_thread();
        body(rdram);
    });
}

TEST(MessageQueue, CreateWritesTheRecord) {
    const auto r = on_game_thread([](uint8_t* rdram) {
        // Filling all six words with ones first shows that create writes each of them, zeros
        // included: four zero words, then the capacity 5, then the address of the message array.
        for (uint32_t off = 0; off < 24; off += 4) {
            mem_write_u32(rdram, guest_addr(Q(0) + off), 0xFFFFFFFF);
        }
        osCreateMesgQueue(rdram, Q(0), message_array(0), 5);
        for (uint32_t off = 0; off < 24; off += 4) {
            std::printf("%08X ", mem_read_u32(rdram, guest_addr(Q(0) + off)));
        }
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "00000000 00000000 00000000 00000000 00000005 80220000 ");
}

// Messages sit in 4-byte slots used as a ring, so message_array(0) + 8 is slot 2. A jam steps
// first back by one with wrap-around, (0 + 3 - 1) % 3 = 2, and the receives then read slots 2, 0
// and 1.
TEST(MessageQueue, JamGoesInFrontOfHeldMessages) {
    const auto r = on_game_thread([](uint8_t* rdram) {
        osCreateMesgQueue(rdram, Q(0), message_array(0), 3);
        osSendMesg(rdram, Q(0), 0xA, 0);
        osSendMesg(rdram, Q(0), 0xB, 0);
        osJamMesg(rdram, Q(0), 0xC, 0);
        // With first = 0 the jam went to the last slot and made it the first.
        std::printf("first=%u slot2=%u ", mem_read_u32(rdram, guest_addr(Q(0) + os_mesg_queue::kFirst)),
                    mem_read_u32(rdram, guest_addr(message_array(0) + 8)));
        std::printf("order=%s\n", receive_all(rdram, Q(0)).c_str());
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "first=2 slot2=12 order=12,10,11\n");
}

TEST(MessageQueue, FullAndEmptyQueuesWithoutBlocking) {
    const auto r = on_game_thread([](uint8_t* rdram) {
        osCreateMesgQueue(rdram, Q(0), message_array(0), 2);
        std::printf("recv empty=%d ", osRecvMesg(rdram, Q(0), 0x80230000, 0));
        // The results go into locals because the order in which function arguments are evaluated
        // is unspecified, and 1 has to enter the queue before 2.
        const int32_t s1 = osSendMesg(rdram, Q(0), 1, 0);
        const int32_t s2 = osSendMesg(rdram, Q(0), 2, 0);
        std::printf("send=%d,%d ", s1, s2);
        const int32_t s3 = osSendMesg(rdram, Q(0), 3, 0);
        // Flag 2 is neither the 0 nor the 1 used elsewhere; the expected -1 shows that only asking
        // with 1 may block.
        const int32_t j4 = osJamMesg(rdram, Q(0), 4, 2);
        std::printf("full send=%d jam=%d count=%d ", s3, j4, valid_count(rdram, Q(0)));
        // A receive into address 0 consumes without storing.
        mem_write_u32(rdram, guest_addr(0x80230000), 77);
        // This takes message 1, so 2 is what remains. The 77 must be read back before receive_all
        // reuses the same address.
        const int32_t discard = osRecvMesg(rdram, Q(0), 0, 0);
        std::printf("discard=%d stored=%u ", discard, mem_read_u32(rdram, guest_addr(0x80230000)));
        std::printf("rest=%s\n", receive_all(rdram, Q(0)).c_str());
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "recv empty=-1 send=0,0 full send=-1 jam=-1 count=2 discard=0 stored=77 rest=2\n");
}

TEST(MessageQueue, ShimsReadArgumentsAndSignExtendResults) {
    const auto r = on_game_thread([](uint8_t* rdram) {
        recomp_context ctx;
        reset_context(&ctx);
        // The shims take their arguments from a0, a1 and a2. The queue in a0 stays set for the
        // whole case, and a2 is first the capacity and then the flag 0 for the three message
        // calls.
        ctx.gpr[reg::a0] = guest_addr(Q(0));
        ctx.gpr[reg::a1] = guest_addr(message_array(0));
        ctx.gpr[reg::a2] = 1;
        osCreateMesgQueue_recomp(rdram, &ctx);
        ctx.gpr[reg::a1] = guest_addr(0x80001234);
        ctx.gpr[reg::a2] = 0;
        osSendMesg_recomp(rdram, &ctx);
        std::printf("send v0=%lld ", static_cast<long long>(ctx.gpr[reg::v0]));
        osJamMesg_recomp(rdram, &ctx);
        // The queue has one slot and is full, so the jam fails. It prints as -1 only if the 32-bit
        // result was sign-extended into the 64-bit register; zero-extended it would print
        // 4294967295.
        std::printf("jam v0=%lld ", static_cast<long long>(ctx.gpr[reg::v0]));
        ctx.gpr[reg::a1] = guest_addr(0x80230000);
        osRecvMesg_recomp(rdram, &ctx);
        std::printf("recv v0=%lld msg=%08X\n", static_cast<long long>(ctx.gpr[reg::v0]),
                    mem_read_u32(rdram, guest_addr(0x80230000)));
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "send v0=0 jam v0=-1 recv v0=0 msg=80001234\n");
}

TEST(ExternalMessages, DrainedBySendAndReceiveAndHeldWhileTheQueueIsFull) {
    const auto r = on_game_thread([](uint8_t* rdram) {
        osCreateMesgQueue(rdram, Q(0), message_array(0), 2);
        osCreateMesgQueue(rdram, Q(1), message_array(1), 4);
        // From a host thread that is not a game thread.
        std::thread([] {
            // All four posts come from one thread that is joined before anything is read, so their
            // order is fixed and none is still on its way.
            post_external_message(Q(0), 1, false, EventKind::VI);
            post_external_message(Q(0), 2, false, EventKind::AI);
            post_external_message(Q(0), 3, false, EventKind::SP);  // finds the queue full: held
            post_external_message(Q(0), 4, true, EventKind::DP);   // held behind 3, jams when it enters
        }).join();
        std::printf("before=%d ", valid_count(rdram, Q(0)));
        osSendMesg(rdram, Q(1), 9, 0);  // a send to another queue drains first
        // Pending is 0 although 3 and 4 are not in the queue yet: the drain has taken them over as
        // held messages, which this count leaves out.
        std::printf("after send=%d pending=%zu ", valid_count(rdram, Q(0)), external_messages_pending());
        // Taking 1 frees a slot for 3, giving 2,3. Taking 2 frees the next slot for 4, which jams
        // in front of 3, so the list ends in 4,3.
        std::printf("received=%s ", receive_all(rdram, Q(0)).c_str());

        // The queue is empty when the non-blocking receive is called, so a result of 0 shows that
        // a receive drains posted messages before it decides that there is nothing to take.
        std::thread([] { post_external_message(Q(0), 5, false, EventKind::PI); }).join();
        uint32_t got = 0;
        std::printf("recv=%d ", osRecvMesg(rdram, Q(0), 0x80230000, 0));
        got = mem_read_u32(rdram, guest_addr(0x80230000));
        std::printf("got=%u\n", got);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "before=0 after send=2 pending=0 received=1,2,4,3 recv=0 got=5\n");
}

// Retraces pile up while no game thread makes a message call; the one-off done events posted
// among them must still reach the queue, while a repeat of a held event is held only once.
TEST(ExternalMessages, OneOffEventsAmongRepeatsSurviveAFullQueue) {
    struct Case {
        const char* name;
        std::vector<uint32_t> posted;
        const char* received;
    };
    // In the second case two 666 fill the queue and a third is held. The next two are dropped as
    // repeats of the held one, 667 is held, another 666 is dropped because one is still held, and
    // 668 is held. That leaves 666,666,666,667,668.
    const Case cases[] = {
        {"done after the queue filled", {666, 666, 667}, "666,666,667"},
        {"repeats held once", {666, 666, 666, 666, 666, 667, 666, 668}, "666,666,666,667,668"},
        {"room left", {667, 666}, "667,666"},
    };
    for (const Case& c : cases) {
        // Each case has its own run, so nothing held for one can count as a repeat in the next.
        const auto r = on_game_thread([&](uint8_t* rdram) {
            osCreateMesgQueue(rdram, Q(0), message_array(0), 2);
            std::thread([&] {
                for (uint32_t m : c.posted) post_external_message(Q(0), m, false, EventKind::VI);
            }).join();
            // Draining once before any receive puts two messages into the two slots and decides
            // about the rest while the queue is full, which is the situation under test.
            drain_external_messages(rdram);
            std::printf("%s", receive_all(rdram, Q(0)).c_str());
        });
        ASSERT_CLEAN_EXIT(r);
        EXPECT_EQ(r.out, c.received) << c.name;
    }
}

// A queue created again starts empty: what was held back for the old one does not come in, and
// does not hold back what is posted for the new one.
TEST(ExternalMessages, CreatingAQueueAgainForgetsWhatWasHeldForIt) {
    const auto r = on_game_thread([](uint8_t* rdram) {
        osCreateMesgQueue(rdram, Q(0), message_array(0), 1);
        std::thread([] {
            post_external_message(Q(0), 1, false, EventKind::VI);
            post_external_message(Q(0), 2, false, EventKind::SP);  // held
        }).join();
        // This drain puts 1 into the only slot and turns 2 from pending into held. Without it 2
        // would still be an ordinary pending post when the queue is created again.
        drain_external_messages(rdram);
        osCreateMesgQueue(rdram, Q(0), message_array(0), 1);
        std::thread([] { post_external_message(Q(0), 3, false, EventKind::DP); }).join();
        // If 2 were still held it would enter ahead of 3 or keep 3 waiting behind it; the expected
        // output is 3 alone.
        drain_external_messages(rdram);
        std::printf("%s\n", receive_all(rdram, Q(0)).c_str());
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "3\n");
}

TEST(ExternalMessages, SendFromAHostThreadQueuesTheMessage) {
    const auto r = on_game_thread([](uint8_t* rdram) {
        osCreateMesgQueue(rdram, Q(0), message_array(0), 4);
        osSendMesg(rdram, Q(0), 1, 0);
        // Starting from 1 makes the expected 0,0 come from the calls themselves.
        int32_t rc_send = 1, rc_jam = 1;
        std::thread([&] {
            // Off a game thread both calls return 0 without touching the queue, which still holds
            // only message 1. The later receive drains them in posting order: 2 goes behind 1,
            // then 3 jams in front, giving 3,1,2.
            rc_send = osSendMesg(rdram, Q(0), 2, 1);
            rc_jam = osJamMesg(rdram, Q(0), 3, 1);
        }).join();
        std::printf("rc=%d,%d held=%d ", rc_send, rc_jam, valid_count(rdram, Q(0)));
        std::printf("order=%s\n", receive_all(rdram, Q(0)).c_str());
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "rc=0,0 held=1 order=3,1,2\n");
}

TEST(ExternalMessages, EventRegistrationsPostOnlyWhenSet) {
    const auto r = on_game_thread([](uint8_t* rdram) {
        osCreateMesgQueue(rdram, Q(0), message_array(0), 8);
        // With no queue registered these posts are dropped and not stored for later, so pending
        // stays 0 and nothing from them shows up after the registrations below.
        post_sp_event();
        post_si_event();
        post_dp_event();
        std::printf("unregistered=%zu ", external_messages_pending());
        osSetEventMesg(kOsEventSp, Q(0), 41);
        osSetEventMesg(kOsEventSi, Q(0), 42);
        osSetEventMesg(kOsEventDp, Q(0), 43);
        // Registering 7 and 8 must leave the AI registration alone: its queue still reads 0 at the
        // end, and no 99 is received.
        osSetEventMesg(7, Q(0), 99);
        osSetEventMesg(8, Q(0), 99);
        // The posts run in the reverse order of the registrations, so 43,42,41 shows that delivery
        // follows the posting order.
        post_dp_event();
        post_si_event();
        post_sp_event();
        drain_external_messages(rdram);
        // registered_event_locked is read under this lock. The lock is also held while receive_all
        // runs, so the receive path must not take events_mutex itself: a std::mutex cannot be
        // locked twice by one thread.
        std::lock_guard<std::mutex> lock(events_mutex());
        std::printf("order=%s ai=%u\n", receive_all(rdram, Q(0)).c_str(), registered_event_locked(kOsEventAi).queue);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "unregistered=0 order=43,42,41 ai=0\n");
}

// A receiver waiting on an empty queue runs before the send that wakes it returns.
TEST(MessageScenario, SendPreemptsForAHigherPriorityReceiver) {
    const auto r = run_scenario([](uint8_t* rdram) {
        osCreateMesgQueue(rdram, Q(0), message_array(0), 1);
        osCreateMesgQueue(rdram, Q(1), message_array(1), 1);
        boot_threads(rdram,
                     {{1, 20,
                       [](uint8_t* rdram, recomp_context*) {
                           trace("R1 wait");
                           osRecvMesg(rdram, Q(0), 0x80230000, 1);
                           trace("R1 got " + std::to_string(mem_read_u32(rdram, guest_addr(0x80230000))));
                       }},
                      {2, 15,
                       [](uint8_t* rdram, recomp_context*) {
                           trace("R2 wait");
                           // The second receiver has its own slot, so neither can overwrite the
                           // other's message before it is traced.
                           osRecvMesg(rdram, Q(0), 0x80230004, 1);
                           trace("R2 got " + std::to_string(mem_read_u32(rdram, guest_addr(0x80230004))));
                       }},
                      {3, 10,
                       [](uint8_t* rdram, recomp_context*) {
                           // The text is built only after osSendMesg has returned, so "R1 got 1"
                           // ahead of this line shows that the receiver ran inside the send. One
                           // message wakes one receiver: R2 stays blocked until the second send.
                           trace("S send 1 rc=" + std::to_string(osSendMesg(rdram, Q(0), 1, 1)));
                           trace("S send 2 rc=" + std::to_string(osSendMesg(rdram, Q(0), 2, 1)));
                       }}},
                     true);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "R1 wait\nR2 wait\nR1 got 1\nS send 1 rc=0\nR2 got 2\nS send 2 rc=0\nidle\n");
}

// A blocking send into a full queue waits among the queue's senders until a receive makes room.
// Every guest thread is blocked when the host posts, so only the idle loop can deliver.
TEST(MessageScenario, IdleLoopDeliversAndAReceiveWakesABlockedSender) {
    const auto r = run_scenario([](uint8_t* rdram) {
        osCreateMesgQueue(rdram, Q(0), message_array(0), 1);
        osCreateMesgQueue(rdram, Q(1), message_array(1), 1);
        const bool idle = boot_threads(
            rdram,
            {{1, 20,
              [](uint8_t* rdram, recomp_context*) {
                  // Address 0 drops the message, as only the wake-up matters here. Until it comes,
                  // R leaves queue 0 alone, so S can fill it and block.
                  osRecvMesg(rdram, Q(1), 0, 1);
                  trace("R woken by the idle loop");
                  osRecvMesg(rdram, Q(0), 0x80230000, 1);
                  trace("R got " + std::to_string(mem_read_u32(rdram, guest_addr(0x80230000))));
              }},
             {2, 10,
              [](uint8_t* rdram, recomp_context*) {
                  osSendMesg(rdram, Q(0), 1, 1);
                  trace("S sent 1");
                  // The single slot still holds 1, so this send blocks. R's receive makes room,
                  // but R has the higher priority and traces its message before S gets to finish.
                  const int32_t rc = osSendMesg(rdram, Q(0), 2, 1);
                  // With one slot the new message always lands at the start of the array, so the
                  // word there must be 2 and the count 1.
                  trace("S sent 2 rc=" + std::to_string(rc) + " held=" + std::to_string(valid_count(rdram, Q(0))) +
                        " next=" + std::to_string(mem_read_u32(rdram, guest_addr(message_array(0)))));
                  scenario_done();
              }}},
            true);
        if (idle) {
            post_external_message(Q(1), 7, false, EventKind::SI);
            wait_scenario_done();
        }
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "S sent 1\nidle\nR woken by the idle loop\nR got 1\nS sent 2 rc=0 held=1 next=2\n");
}

// The receiver is busy elsewhere while the idle loop delivers three events into its two-slot
// queue; no event is posted after it starts receiving, so the held one has to enter through the
// receives themselves.
TEST(MessageScenario, EventHeldForAFullQueueEntersWhenTheReceiverMakesRoom) {
    const auto r = run_scenario([](uint8_t* rdram) {
        osCreateMesgQueue(rdram, Q(0), message_array(0), 2);
        osCreateMesgQueue(rdram, Q(1), message_array(1), 1);
        const bool idle = boot_threads(rdram,
                                       {{1, 13,
                                         [](uint8_t* rdram, recomp_context*) {
                                             osRecvMesg(rdram, Q(1), 0, 1);
                                             std::string got;
                                             // The loop ends only on 667. If the held event never
                                             // entered, the blocking receive would not return and
                                             // scenario_done would not be reached.
                                             for (uint32_t m = 0; m != 667;) {
                                                 osRecvMesg(rdram, Q(0), 0x80230000, 1);
                                                 m = mem_read_u32(rdram, guest_addr(0x80230000));
                                                 got += std::to_string(m) + " ";
                                             }
                                             trace("S got " + got);
                                             scenario_done();
                                         }}},
                                       true);
        if (idle) {
            // Two 666 fill both slots and 667 is held. They are posted ahead of the message for
            // queue 1, so the receiver is still blocked there when they are delivered.
            for (uint32_t m : {666u, 666u, 667u}) post_external_message(Q(0), m, false, EventKind::VI);
            post_external_message(Q(1), 1, false, EventKind::SI);
            wait_scenario_done(3000);
        }
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "idle\nS got 666 666 667 \n");
}

TEST(MessageScenario, YieldBrieflyDeliversAndLetsAHigherThreadRun) {
    const auto r = run_scenario([](uint8_t* rdram) {
        osCreateMesgQueue(rdram, Q(0), message_array(0), 1);
        const bool idle = boot_threads(rdram,
                                       {{1, 20,
                                         [](uint8_t* rdram, recomp_context*) {
                                             osRecvMesg(rdram, Q(0), 0, 1);
                                             trace("R ran");
                                         }},
                                        {2, 10,
                                         [](uint8_t* rdram, recomp_context*) {
                                             trace("P polls");
                                             // Nothing posted yet: the poll times out and P keeps running.
                                             yield_briefly(rdram);
                                             trace("P still running");
                                             // The join makes sure the message is posted before
                                             // the second yield looks for it.
                                             std::thread([] { post_external_message(Q(0), 1, false, EventKind::PI); })
                                                 .join();
                                             // This yield delivers the message, which wakes R. R
                                             // has the higher priority and finishes before the
                                             // call returns, hence "R ran" ahead of "P back".
                                             yield_briefly(rdram);
                                             trace("P back");
                                         }}},
                                       true);
        (void)idle;
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "P polls\nP still running\nR ran\nP back\nidle\n");
}

// A long run through a pipeline of three guest threads fed by a host thread: every message gets
// through exactly once and in order, whatever the hand-overs in between (priority changes, brief
// yields, jams into a one-slot queue). Under ThreadSanitizer this also checks that no two game
// threads ever run guest code at once.
constexpr int kPipelineMessages = 1000;
// Counts the messages thread A has received. A guest thread adds to it while the host producer
// reads it for pacing, so it has to be atomic.
std::atomic<int> g_pipeline_taken{0};

TEST(MessageScenario, PipelineFedByAHostThreadLosesNothing) {
    const auto r = run_scenario(
        [](uint8_t* rdram) {
            osCreateMesgQueue(rdram, Q(0), message_array(0), 4);
            osCreateMesgQueue(rdram, Q(1), message_array(1), 2);
            osCreateMesgQueue(rdram, Q(2), message_array(2), 1);
            const bool idle = boot_threads(
                rdram,
                {{1, 30,
                  [](uint8_t* rdram, recomp_context*) {
                      bool in_order = true;
                      for (int i = 0; i < kPipelineMessages; ++i) {
                          osRecvMesg(rdram, Q(0), 0x80230000, 1);
                          g_pipeline_taken.fetch_add(1);
                          const uint32_t m = mem_read_u32(rdram, guest_addr(0x80230000));
                          // Once a message is out of place the flag stays false for the rest of
                          // the run.
                          in_order = in_order && m == static_cast<uint32_t>(i);
                          osSendMesg(rdram, Q(1), m, 1);
                      }
                      // The order of the three "done" lines follows from the priorities: A's last
                      // send and B's last jam each wake only a lower thread, so the sender traces
                      // before the receiver goes on.
                      trace("A done in_order=" + std::to_string(in_order));
                  }},
                 {2, 20,
                  [](uint8_t* rdram, recomp_context*) {
                      for (int i = 0; i < kPipelineMessages; ++i) {
                          // B needs a slot of its own, because it reads the message back only at
                          // the jam, after the priority change and the yield may have let other
                          // guest threads run.
                          osRecvMesg(rdram, Q(1), 0x80230004, 1);
                          if (i % 7 == 0) {
                              // The value stays from 20 to 22 (i = 7 gives 21, i = 14 gives 22),
                              // between C's 10 and A's 30, so the ranking of the three threads
                              // does not change.
                              osSetThreadPri(rdram, 0, 20 + i % 3);
                          }
                          if (i % 11 == 0) {
                              yield_briefly(rdram);
                          }
                          // In a one-slot queue front and back are the same place, so jamming
                          // cannot reorder messages. It blocks until C has emptied the slot.
                          osJamMesg(rdram, Q(2), mem_read_u32(rdram, guest_addr(0x80230004)), 1);
                      }
                      trace("B done");
                  }},
                 {3, 10,
                  [](uint8_t* rdram, recomp_context*) {
                      uint64_t sum = 0;
                      for (int i = 0; i < kPipelineMessages; ++i) {
                          osRecvMesg(rdram, Q(2), 0x80230008, 1);
                          // C checks the total only: 1000 * 999 / 2 = 499500. A lost message would
                          // leave it blocked in its last receive, and a duplicate in place of
                          // another number would change the sum.
                          sum += mem_read_u32(rdram, guest_addr(0x80230008));
                      }
                      trace("C done sum=" + std::to_string(sum));
                      scenario_done();
                  }}},
                true);
            if (!idle) {
                return;
            }
            // Paced so that the guest queue never fills (messages for a full queue are held back; tested above).
            std::thread producer([] {
                for (int i = 0; i < kPipelineMessages; ++i) {
                    // Message i is posted once at least i - 2 have been taken, so at most three
                    // are outstanding in a queue of four. For i = 5 the producer waits for three,
                    // leaving 3, 4 and 5.
                    while (g_pipeline_taken.load() < i - 2) {
                        std::this_thread::yield();
                    }
                    post_external_message(Q(0), static_cast<uint32_t>(i), false, EventKind::VI);
                }
            });
            wait_scenario_done(60000);
            // A std::thread must be joined before it is destroyed. By now the producer can finish,
            // since its last post only needs 997 messages taken.
            producer.join();
        },
        90);
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "idle\nA done in_order=1\nB done\nC done sum=" +
                         std::to_string(kPipelineMessages * (kPipelineMessages - 1) / 2) + "\n");
}

}  // namespace
