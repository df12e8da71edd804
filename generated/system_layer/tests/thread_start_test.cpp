// The game's start on the real runtime: the entry boots, threads 1, 2 and 6 start, thread 6's
// set-up starts the scheduler and, after the EEPROM probe, thread 5; then the game thread waits
// in its frame loop. Callees of other areas are stand-ins.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "generated/testing/guest_call_wrap.h"
#include "generated/testing/stand_ins.h"
#include "runtime/rdram.h"
#include "runtime/recomp.h"
#include "runtime/tests/scenario.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;

namespace {

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

}  // namespace

// The first music request ends the scenario (a stand-in for the translated sender).

GUEST_REAL(osStartThread_recomp, 20);
GUEST_WRAP(osStartThread_recomp, 20) {
    trace("start " + hex(lo32(ctx->gpr[reg::a0])));
    real_osStartThread_recomp(rdram, ctx);
}

GUEST_REAL(func_800286A8, 13);
GUEST_WRAP(func_800286A8, 13) {
    trace("client " + hex(lo32(ctx->gpr[reg::a1])) + " probe " + std::to_string(lw(rdram, guest_addr(0x800DF754))));
    real_func_800286A8(rdram, ctx);
}

TEST(GameStart, ThreadsStartInOrderAndThreadFiveAfterTheProbe) {
    const auto r = run_scenario([](uint8_t* rdram) {
        ensure_thread_cleaner();
        static std::vector<uint8_t> rom(8 << 20, 0);
        vantorelium::set_rom_view({rom.data(), rom.size()});
        vantorelium::write_boot_globals(rdram);
        StandIns stand_ins;
        stand_ins.set(0x8007F0D0);
        stand_ins.set(0x800AF09C);
        stand_ins.set(0x8007ACFC, [](uint8_t* image, recomp_context*) {
            trace("music request, heap top " + hex(lo32(lw(image, guest_addr(0x800F22C0)))));
            scenario_done();
        });
        recomp_context ctx{};
        reset_context(&ctx);
        func_80025C50(rdram, &ctx);
        if (!wait_scenario_done()) trace("timed out");
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out,
              "start 800F24E8\n"   // thread 1, by the boot
              "start 80100190\n"   // thread 2, the fault thread
              "start 800F2338\n"   // thread 6, the game thread
              "start 800FDFA0\n"   // thread 4, the scheduler
              "client 80100180 probe 0\n"
              "start 800F2698\n"   // thread 5, after the probe
              "client 80100188 probe 1\n"
              "music request, heap top 80166F20\n");
}
