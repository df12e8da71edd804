// The reset screen's wait on real guest threads: the game thread waits in the screen while the
// retraces are counted by a higher-priority guest thread that only runs when the waiting thread
// hands the guest CPU back; the wait ends once 300 retraces have passed with the scene flag set.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "generated/guest_globals.h"
#include "runtime/guest_memory.h"
#include "runtime/message_queue.h"
#include "runtime/tests/scenario.h"
#include "runtime/threads.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using namespace vantorelium;
using namespace vantorelium::testkit;

namespace {

uint32_t word(uint8_t* rdram, uint32_t a) { return mem_read_u32(rdram, guest_addr(a)); }

std::atomic<bool> g_posting{true};

TEST(ResetWait, EndsWhenAnotherGuestThreadHasCounted300Retraces) {
    const auto r = run_scenario(
        [](uint8_t* rdram) {
            osCreateMesgQueue(rdram, queue_address(0), message_array(0), 8);
            // The screen in its shown state, two black frames drawn, the scene flag set.
            mem_write_u32(rdram, guest_addr(kDisplayListHead), 0x80600000);
            mem_write_u32(rdram, guest_addr(kScreenClock), 5);
            mem_write_u32(rdram, guest_addr(kScreenRetraces), 5);
            mem_write_u16(rdram, guest_addr(kTransitionState), 1);
            mem_write_u16(rdram, guest_addr(0x800E123E), 2);
            mem_write_u16(rdram, guest_addr(0x800E12F4), 1);
            // A host thread stands in for the video interface: one retrace event at a time.
            std::thread retraces([] {
                while (g_posting) {
                    post_external_message(queue_address(0), 1, false, EventKind::VI);
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
            boot_threads(rdram,
                         {{1, 20,
                           [](uint8_t* rdram, recomp_context*) {
                               // The retrace tick's share: count the screen's retraces.
                               for (;;) {
                                   osRecvMesg(rdram, queue_address(0), 0, 1);
                                   mem_write_u32(rdram, guest_addr(kScreenRetraces),
                                                 word(rdram, kScreenRetraces) + 1);
                               }
                           }},
                          {2, 10,
                           [](uint8_t* rdram, recomp_context* ctx) {
                               trace("waiting");
                               func_8005C410(rdram, ctx);
                               trace(word(rdram, kScreenRetraces) >= 300 ? "ended after 300" : "ended early");
                               scenario_done();
                               park_forever();
                           }}},
                         false);
            g_posting = false;
            retraces.join();
        },
        30);
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "waiting\nended after 300\n");
}

}  // namespace
