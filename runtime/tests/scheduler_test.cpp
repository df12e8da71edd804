// Guest threads: the priority queues in guest memory, hand-over between host threads, the
// console thread calls, thread naming, the cleaner and the fatal ends of a scheduler error.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "runtime/callbacks.h"
#include "runtime/guest_memory.h"
#include "runtime/host_thread.h"
#include "runtime/message_queue.h"
#include "runtime/rdram.h"
#include "runtime/tests/scenario.h"
#include "runtime/threads.h"

using namespace vantorelium;
using namespace vantorelium::testkit;

namespace {

uint32_t T(int i) { return thread_address(i); }

// Writes the priority field directly, without moving the thread inside a queue it already stands
// in, so it has to run before the insertion.
void set_priority(uint8_t* rdram, uint32_t thread, int32_t p) {
    mem_write_u32(rdram, guest_addr(thread + os_thread::kPriority), static_cast<uint32_t>(p));
}

// A queue head word in guest memory, so these cases need no process-wide state.
class ThreadQueueTest : public ::testing::Test {
protected:
    // Declared before rdram, which is initialised from it: members are built in declaration order,
    // and the raw pointer is valid only while this owner lives.
    RdramPtr image = allocate_rdram();
    uint8_t* rdram = image.get();
    static constexpr uint32_t kHead = 0x80250000;
    // The queue calls take a signed address. 0x80250000 has its top bit set, so it becomes a
    // negative int32_t with the same bits, and comparisons with thread_queue_of must use this
    // form.
    int32_t q() const { return static_cast<int32_t>(kHead); }

    // Follows the next links from the head without popping, so a test can look at the queue and go
    // on using it. Address 0 ends the list, and an empty queue gives an empty vector.
    std::vector<uint32_t> order() {
        std::vector<uint32_t> out;
        for (uint32_t t = thread_queue_peek(rdram, q()); t != 0; t = thread_next(rdram, t)) {
            out.push_back(t);
        }
        return out;
    }
    void insert(int i, int32_t priority) {
        set_priority(rdram, T(i), priority);
        thread_queue_insert(rdram, q(), T(i));
    }
};

// T1 (10) enters first, T2 (20) goes in front of it, and T3 (10) lands behind T2 but ahead of its
// equal T1. The last check shows that the head word itself holds the address of the first thread.
TEST_F(ThreadQueueTest, EqualPrioritiesPutTheNewestFirst) {
    insert(1, 10);
    insert(2, 20);
    insert(3, 10);
    EXPECT_EQ(order(), (std::vector<uint32_t>{T(2), T(3), T(1)}));
    EXPECT_EQ(thread_queue_of(rdram, T(3)), q());
    EXPECT_EQ(mem_read_u32(rdram, guest_addr(kHead)), T(2));
}

TEST_F(ThreadQueueTest, PopUnlinksHeadAndClearsItsQueue) {
    insert(1, 5);
    insert(2, 7);
    ASSERT_FALSE(thread_queue_empty(rdram, q()));
    EXPECT_EQ(thread_queue_pop(rdram, q()), T(2));
    // Membership is told by the queue field, not by the next link: after the pop the field is 0
    // while next still points at T1. Code that follows next from a popped thread would walk into a
    // queue it has left.
    EXPECT_EQ(thread_queue_of(rdram, T(2)), 0);
    EXPECT_EQ(thread_next(rdram, T(2)), T(1));  // left as it was
    EXPECT_EQ(thread_queue_pop(rdram, q()), T(1));
    EXPECT_TRUE(thread_queue_empty(rdram, q()));
}

TEST_F(ThreadQueueTest, RemoveUnlinksFromAnyPlace) {
    insert(1, 30);
    insert(2, 20);
    insert(3, 10);
    EXPECT_TRUE(thread_queue_remove(rdram, q(), T(2)));
    EXPECT_EQ(order(), (std::vector<uint32_t>{T(1), T(3)}));
    EXPECT_TRUE(thread_queue_remove(rdram, q(), T(1)));
    EXPECT_EQ(order(), (std::vector<uint32_t>{T(3)}));
    // A failed removal has to leave the list alone. T2 is already out, and queue 0 is no queue, so
    // both calls return false, and T3 is still there for the last removal to find.
    EXPECT_FALSE(thread_queue_remove(rdram, q(), T(2)));
    EXPECT_FALSE(thread_queue_remove(rdram, 0, T(3)));
    EXPECT_TRUE(thread_queue_remove(rdram, q(), T(3)));
    EXPECT_TRUE(thread_queue_empty(rdram, q()));
}

TEST(ThreadRecord, CreateWritesTheRecordAndWaitsForTheHostThread) {
    const auto r = run_scenario([](uint8_t* rdram) {
        // Dirties the next link first, so that next=0 in the output proves that creation wrote the
        // field rather than finding zeroed memory.
        mem_write_u32(rdram, guest_addr(T(4) + os_thread::kNext), 0xDEAD);
        // The entry signals and then parks instead of returning. It is the sole guest thread here,
        // and returning with nothing left to run would end the process with code 70.
        create_test_thread(rdram, 4, 33, [](uint8_t*, recomp_context*) {
            scenario_done();
            park_forever();
        });
        // Printed between create and start, so the record is seen with runnable still 0 and the
        // host context already attached. The stack pointer is the given stack address less 16:
        // 0x80304000 becomes 0x80303FF0.
        std::printf("next=%u prio=%d queue=%d id=%u sp=%08X runnable=%u ctx=%d\n",
                    thread_next(rdram, T(4)), thread_priority(rdram, T(4)), thread_queue_of(rdram, T(4)),
                    mem_read_u32(rdram, guest_addr(T(4) + os_thread::kId)),
                    mem_read_u32(rdram, guest_addr(T(4) + os_thread::kInitialSp)), thread_runnable(rdram, T(4)),
                    thread_host_context(rdram, T(4)) != nullptr);
        osStartThread(rdram, T(4));
        wait_scenario_done();
        // The runnable flag is the host halfword at image offset thread + 18.
        uint16_t host_halfword;
        // Turns the guest address into an image offset: 0x80200412 - 0x80000000 = 0x200412. The
        // plain copy skips the guest memory accessors, so it checks the byte layout that host code
        // sees.
        std::memcpy(&host_halfword, rdram + (T(4) + 18 - 0x80000000u), 2);
        std::printf("runnable=%u host_halfword=%u\n", thread_runnable(rdram, T(4)), host_halfword);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "next=0 prio=33 queue=0 id=4 sp=80303FF0 runnable=0 ctx=1\n"
                     "runnable=1 host_halfword=1\n");
}

void trace_own_index(uint8_t*, recomp_context* ctx) { trace("T" + std::to_string(entry_index(ctx))); }

TEST(Scheduler, ReadyThreadsRunByPriorityNewestFirstAmongEquals) {
    const auto r = run_scenario([](uint8_t* rdram) {
        // Thread 0 outranks all three while it starts them, so they are queued together before one
        // runs. The trace therefore shows the order of the run queue: T2 (20), then T3 ahead of
        // T1, although T1 was started first.
        boot_threads(rdram, {{1, 10, trace_own_index}, {2, 20, trace_own_index}, {3, 10, trace_own_index}}, true);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "T2\nT3\nT1\nidle\n");
}

// T1 starts an equal-priority thread (no switch), then a higher one (switch at once). When the
// higher one ends, T1 stands at the head of its priority group and runs before T3.
TEST(Scheduler, StartPreemptsOnlyForHigherPriority) {
    const auto r = run_scenario([](uint8_t* rdram) {
        boot_threads(rdram,
                     {{1, 10,
                       [](uint8_t* rdram, recomp_context*) {
                           trace("T1 begin");
                           create_test_thread(rdram, 3, 10, [](uint8_t*, recomp_context*) { trace("T3 run"); });
                           osStartThread(rdram, T(3));
                           trace("T1 started T3");
                           create_test_thread(rdram, 2, 20, [](uint8_t*, recomp_context*) { trace("T2 run"); });
                           // T1 is put back in the run queue later than T3 entered it, and the
                           // newest comes first among equals. That is why T1 resumes before T3
                           // once T2 ends.
                           osStartThread(rdram, T(2));
                           trace("T1 after T2");
                       }}},
                     true);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "T1 begin\nT1 started T3\nT2 run\nT1 after T2\nT3 run\nidle\n");
}

TEST(Scheduler, SetThreadPriToTheSamePriorityDoesNotReschedule) {
    const auto r = run_scenario([](uint8_t* rdram) {
        boot_threads(rdram,
                     {{1, 10,
                       [](uint8_t* rdram, recomp_context*) {
                           create_test_thread(rdram, 2, 20, [](uint8_t*, recomp_context*) { trace("T2 run"); });
                           // Ready without a rescheduling point, as an event delivery leaves it.
                           make_runnable(rdram, T(2));
                           // Thread 0 as an argument means the caller. T1 already has priority 10,
                           // so the call changes nothing and T2, though ready at 20, has to wait.
                           osSetThreadPri(rdram, 0, 10);
                           trace("T1 kept running");
                           // A real change is a rescheduling point even when it raises the caller:
                           // T2 at 20 still outranks T1 at 11, runs to its end, and only then does
                           // this call return.
                           osSetThreadPri(rdram, 0, 11);
                           trace("T1 back");
                       }}},
                     true);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "T1 kept running\nT2 run\nT1 back\nidle\n");
}

void receive_and_trace(uint8_t* rdram, recomp_context* ctx) {
    const int i = entry_index(ctx);
    // Gives each receiver its own word, such as 0x80240008 for thread 2, so that one thread's
    // message cannot overwrite another's before it is traced.
    const uint32_t slot = 0x80240000u + static_cast<uint32_t>(i) * 4u;
    // The last argument 1 makes the receive block while the queue is empty, which is what puts the
    // thread in the waiter list.
    osRecvMesg(rdram, queue_address(0), slot, 1);
    trace("W" + std::to_string(i) + " got " + std::to_string(mem_read_u32(rdram, guest_addr(slot))));
}

// A waiter whose priority changes takes its new place inside the waiter list, wherever it stood.
TEST(Scheduler, SetThreadPriResortsAWaiter) {
    const auto r = run_scenario([](uint8_t* rdram) {
        // Created before the boot, because the receivers use the queue as soon as they run.
        osCreateMesgQueue(rdram, queue_address(0), message_array(0), 4);
        boot_threads(rdram,
                     {{1, 15, receive_and_trace},
                      {2, 14, receive_and_trace},
                      {3, 13, receive_and_trace},
                      {4, 5,
                       [](uint8_t* rdram, recomp_context*) {
                           // T4 has the lowest priority, so it gets here once the other three wait
                           // in the order T1 (15), T2 (14), T3 (13). Raising T2 to 16 moves it to
                           // the front, and messages 1, 2 and 3 then go to T2, T1 and T3.
                           osSetThreadPri(rdram, T(2), 16);
                           for (uint32_t m = 1; m <= 3; ++m) {
                               osSendMesg(rdram, queue_address(0), m, 0);
                           }
                       }}},
                     true);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "W2 got 1\nW1 got 2\nW3 got 3\nidle\n");
}

TEST(Scheduler, StopThreadActsOnlyOnTheCallerAndStartResumesIt) {
    const auto r = run_scenario([](uint8_t* rdram) {
        boot_threads(rdram,
                     {{1, 10,
                       [](uint8_t* rdram, recomp_context*) {
                           create_test_thread(rdram, 2, 5, [](uint8_t* rdram, recomp_context*) {
                               trace("T2 run");
                               osStartThread(rdram, T(1));
                               trace("T2 after start");
                           });
                           // Stopping another thread has no effect here, so T2 can still be
                           // started below. At priority 5 it stays queued while T1 keeps running.
                           osStopThread(rdram, T(2));
                           trace("T1 after stopping another");
                           osStartThread(rdram, T(2));
                           // T1 stops itself and T2 gets its turn. T2's start call makes T1 ready
                           // again at 10 against 5, so T1 resumes and ends before T2 traces its
                           // next line.
                           osStopThread(rdram, 0);
                           trace("T1 resumed");
                       }}},
                     true);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "T1 after stopping another\nT2 run\nT1 resumed\nT2 after start\nidle\n");
}

TEST(Scheduler, StartFromTheMainThreadRunsWithoutQueueing) {
    const auto r = run_scenario([](uint8_t* rdram) {
        create_test_thread(rdram, 1, 10, [](uint8_t* rdram, recomp_context*) {
            trace("queue=" + std::to_string(thread_queue_of(rdram, T(1))) +
                  " runnable=" + std::to_string(thread_runnable(rdram, T(1))) +
                  " run queue empty=" + std::to_string(thread_queue_empty(rdram, kRunQueue)));
            scenario_done();
            park_forever();
        });
        // The caller is no game thread, so there is no running guest thread to compare with or to
        // switch from. The started thread runs directly, and its trace shows it runnable but in no
        // queue.
        osStartThread(rdram, T(1));
        wait_scenario_done();
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "queue=0 runnable=1 run queue empty=1\n");
}

std::string host_thread_name() {
    // Zero-filled, so a failed name call yields an empty string. Linux thread names take at most
    // 16 bytes with the terminator, so 32 is enough.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(Scheduler, HostThreadsAreNamedAfterTheGuestThread) {
    const auto r = run_scenario([](uint8_t* rdram) {
        boot_threads(rdram,
                     {{1, 10, [](uint8_t*, recomp_context*) { trace(host_thread_name()); }},
                      {7, 9, [](uint8_t*, recomp_context*) { trace(host_thread_name()); }}},
                     true);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "Game Thread 1\nGame Thread 7\nidle\n");
}

TEST(Scheduler, ThreadNameCallbackReplacesTheBuiltInName) {
    const auto r = run_scenario([](uint8_t* rdram) {
        ThreadCallbacks callbacks;
        callbacks.thread_name = [](const OSThread*) { return std::string("Audio"); };
        // Set before the boot so that the callback is in place when the threads are created. It
        // changes only the child's copy of the runtime state, so other tests keep the built-in
        // name.
        set_thread_callbacks(callbacks);
        boot_threads(rdram, {{1, 10, [](uint8_t*, recomp_context*) { trace(host_thread_name()); }}}, true);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "Audio\nidle\n");
}

// Errors raised on runtime threads end the process through one JSON line and exit code 70,
// never std::terminate.
TEST(SchedulerFatal, EntryReturningWithNothingLeftToRunEndsTheProcess) {
    const auto r = run_scenario([](uint8_t* rdram) {
        // No idle thread exists in this scenario, so when this empty entry returns the scheduler
        // has nobody to hand over to.
        create_test_thread(rdram, 1, 10, [](uint8_t*, recomp_context*) {});
        osStartThread(rdram, T(1));
        // Keeps the main thread alive while the game thread brings the process down. If that
        // failed to happen, the wait would time out, the child would end with 0, and the exit code
        // check would fail.
        wait_scenario_done(5000);
    });
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 70);
    EXPECT_EQ(r.err, "{\"event\":\"fatal_runtime_error\",\"message\":\"No threads left to run!\\n\"}\n");
}

TEST(SchedulerFatal, InvalidPriorityOnARuntimeThreadEndsTheProcess) {
    const auto r = run_in_child([] {
        check_host_thread_priority(0);
        check_host_thread_priority(4);
        // Priorities 0 and 4 pass as the two ends of the accepted range, and 5 is the first one
        // refused. The guard has to sit inside the thread's own function, because an exception
        // that leaves it would call std::terminate.
        std::thread([] { run_guarded_thread_body([] { check_host_thread_priority(5); }); }).join();
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 70);
    EXPECT_EQ(r.err, "{\"event\":\"fatal_runtime_error\",\"message\":\"Invalid thread priority!\"}\n");
}

int g_names_given = 0;

// Looks for a live host thread of this process by name, through the comm file that Linux keeps for
// each task. The kernel cuts names to 15 characters, so a longer name would never match.
bool task_named(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::FILE* f = std::fopen((task.path() / "comm").c_str(), "r");
        // A thread can end between the directory listing and this open, so a missing file means
        // only that this task is gone.
        if (f == nullptr) {
            continue;
        }
        char comm[32] = {};
        // The comm file ends its text with a newline, which fgets keeps, so the newline is part of
        // the comparison.
        const bool match = std::fgets(comm, sizeof comm, f) != nullptr && std::string(comm) == name + "\n";
        std::fclose(f);
        if (match) {
            return true;
        }
    }
    return false;
}

// A thread whose OSThread record was created anew no longer owns it: woken, it leaves without
// running guest code, and the cleaner joins it.
TEST(ThreadCleaner, ThreadThatLostItsRecordEndsWithoutRunning) {
    const auto r = run_scenario([](uint8_t* rdram) {
        ThreadCallbacks callbacks;
        callbacks.thread_name = [](const OSThread*) { return std::string(g_names_given++ == 0 ? "Orphan" : "Fresh"); };
        set_thread_callbacks(callbacks);
        ensure_thread_cleaner();
        create_test_thread(rdram, 1, 10, [](uint8_t*, recomp_context*) { trace("orphan ran"); });
        // Has to be read before the second creation, which puts a new host context in the same
        // guest record and leaves no other way to reach the first one.
        UltraThreadContext* orphan = thread_host_context(rdram, T(1));
        create_test_thread(rdram, 1, 10, [](uint8_t*, recomp_context*) { trace("orphan ran"); });
        std::printf("both alive=%d ", task_named("Orphan") && task_named("Fresh"));
        const bool owned_by_new = thread_host_context(rdram, T(1)) != orphan;
        // Wakes the first host thread through its own semaphore, past the scheduler, which now
        // knows only the new owner of the record.
        orphan->running.signal();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (task_named("Orphan") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The second thread was never started, so it must still be waiting. Both entries trace the
        // same text, so if either ran, an extra line would follow this one and break the
        // comparison.
        std::printf("orphan gone=%d fresh waiting=%d owned by new=%d\n", !task_named("Orphan"), task_named("Fresh"),
                    owned_by_new);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "both alive=1 orphan gone=1 fresh waiting=1 owned by new=1\n");
}

std::vector<pid_t> g_finished_tids;

// Linux lists a thread under this path until it is gone, so the check needs no handle on the
// thread.
bool host_thread_alive(pid_t tid) { return std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }

TEST(ThreadCleaner, JoinsFinishedGameThreadsAndStopsOnExitRequest) {
    const auto r = run_scenario([](uint8_t* rdram) {
        std::vector<ThreadSpec> specs;
        for (int i = 1; i <= 6; ++i) {
            // Guest entries are plain function pointers, so the lambda can capture nothing and the
            // thread ids go through a global. The vector needs no lock, as the guest threads run
            // one at a time.
            specs.push_back({i, 10, [](uint8_t*, recomp_context*) { g_finished_tids.push_back(gettid()); }});
        }
        // Returns after the idle trace, when the six equal-priority threads have run, so the list
        // of ids is complete and the main thread can read it.
        boot_threads(rdram, specs, true);
        // A second start of the cleaner while it runs is ignored (replacing a running thread
        // object would end the process).
        start_thread_cleaner();
        // The cleaner joins each finished host thread, so its task disappears.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        auto alive = [] {
            size_t n = 0;
            for (pid_t tid : g_finished_tids) {
                n += host_thread_alive(tid) ? 1 : 0;
            }
            return n;
        };
        while (alive() != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::printf("finished=%zu alive=%zu\n", g_finished_tids.size(), alive());
        // The request comes before the wait, since it is what makes the cleaner stop. Should the
        // cleaner not stop, the scenario's alarm would end the child and the clean exit check
        // would fail.
        exit_requested.store(true);
        wait_for_thread_cleaner();
        std::printf("cleaner joined\n");
    });
    ASSERT_CLEAN_EXIT(r);
    // "idle" was traced before the other lines were printed, yet it stands last, because the trace
    // is written out after the body returns.
    EXPECT_EQ(r.out, "finished=6 alive=0\ncleaner joined\nidle\n");
}

}  // namespace
