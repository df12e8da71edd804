// The entry, the boot, thread 1's start-up, the fault thread, the game thread and the system and
// video set-up, against the recorded console calls.
#include <gtest/gtest.h>

#include <algorithm>

#include "generated/guest_globals.h"
#include "generated/system_layer/tests/asset_encoder.h"
#include "generated/system_layer/tests/system_test_support.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

using namespace system_test;
using vantorelium::testkit::run_in_child;

namespace {

// Runs the guest's start-up routines one stage at a time on an emulated machine, then checks guest
// memory and the log of console calls they left. Callees outside the stage are replaced or stood
// in for, so their arguments can be read back. Routines that do not return are ended from outside:
// the idle loop throws, and a thread loop runs until a queue it waits on is empty, whose address
// identifies where it stopped. Memory is often filled with a nonzero pattern first, so that a
// later zero proves a write.
constexpr uint32_t kFrameQueue = guest_globals::kFrameMessageQueue;

// Stand-ins for the set-up's callees that other areas translate.
void stand_in_setup_callees(StandIns& stand_ins) {
    // These must be in place before func_8002A4D8 runs, directly or through the game thread. Three
    // of the four are also read back later for their first argument.
    stand_ins.set(0x8007F0D0);
    stand_ins.set(0x800AF09C);
    stand_ins.set(0x8007ACFC);
    stand_ins.set(0x800CCE7C);
}

// A cartridge whose two blocks read at set-up are recognisable.
class BootTest : public SystemTest {
protected:
    BootTest() {
        // The pattern covers 1024 bytes, 48 more than the 384 + 592 that set-up reads. The blocks
        // start with different bytes, 3 and (384 * 7 + 3) mod 256 = 131, so swapped or shifted
        // copies show up.
        for (uint32_t k = 0; k < 0x400; ++k) cartridge.lay(0xCD3F0 + k, {static_cast<uint8_t>(k * 7 + 3)});
        cartridge.set_rom_view();
    }
    asset_encoder::Cartridge cartridge;
};

TEST_F(BootTest, EntryClearsTheDataSetsTheBootStackAndRunsTheBoot) {
    // The fill reaches 64 bytes below and 32 bytes above the range expected to be cleared, so the
    // words on either side can show that the clearing stops exactly at both ends.
    m.fill(0x800F2000, 0x80164E80 - 0x800F2000, 0xAA);
    uint32_t boot_sp = 0;
    // The stack pointer has to be captured inside the replacement, since it is the value at the
    // moment of the call that matters.
    replace_routine("func_80029510", [&](uint8_t*, recomp_context* ctx) { boot_sp = lo32(ctx->gpr[reg::sp]); });
    m.call(func_80025C50);

    ASSERT_EQ(routine_calls("func_80029510").size(), 1u);
    EXPECT_EQ(boot_sp, 0x800F4848u);
    const auto cleared = m.read_bytes(0x800F2040, 0x80164E60 - 0x800F2040);
    EXPECT_EQ(std::count(cleared.begin(), cleared.end(), 0), static_cast<long>(cleared.size()));
    EXPECT_EQ(m.read_u32(0x800F203C), 0xAAAAAAAAu);
    EXPECT_EQ(m.read_u32(0x80164E60), 0xAAAAAAAAu);
}

TEST_F(BootTest, BootReadsThePioWordsAndStartsThreadOne) {
    // Both flags start at 7, so the zeros checked below can only come from the boot.
    m.write_u32(guest_globals::kPreNmiFlag, 7);
    m.write_u8(guest_globals::kPreNmiForwarding, 7);
    m.set_args({0x1234});
    m.call(func_80029510);

    const auto reads = os_calls::of("osPiRawReadIo");
    ASSERT_EQ(reads.size(), 16u);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(reads[i].a0, 0xFFB000u + 4 * i);
    const auto created = os_calls::of("osCreateThread");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].a0, 0x800F24E8u);
    EXPECT_EQ(created[0].a1, 1u);
    EXPECT_EQ(created[0].a2, 0x80029674u);
    EXPECT_EQ(created[0].a3, 0x1234u);
    // Arguments past the fourth travel on the stack, at sp + 16 and sp + 20. For osCreateThread
    // these are the top of the new thread's stack and its priority.
    EXPECT_EQ(created[0].stack16, 0x800F8848u);
    EXPECT_EQ(created[0].stack20, 10u);
    EXPECT_EQ(os_calls::of("osStartThread").at(0).a0, 0x800F24E8u);
    EXPECT_EQ(m.read_u32(guest_globals::kPreNmiFlag), 0u);
    EXPECT_EQ(m.read_u8(guest_globals::kPreNmiForwarding), 0u);
    // The boot returns here, so it must give back the stack pointer it was called with; registers
    // hold 32-bit addresses sign-extended.
    EXPECT_EQ(m.gpr(reg::sp), sx32(GuestMachine::kDefaultStack));
}

TEST_F(BootTest, ThreadOneStartsTheFaultAndGameThreadsThenIdles) {
    m.set_args({0x55});
    // Thread 1 ends in an endless loop, so the exception is the expected way out, and a normal
    // return would fail the test.
    EXPECT_THROW(m.call(func_80029674), IdleLoopReached);

    EXPECT_EQ(os_calls::names_without_messages(),
              (std::vector<std::string>{"osCreateMesgQueue", "osCreateThread", "osStartThread", "osCreateThread",
                                        "osStartThread", "osSetThreadPri"}));
    const auto queue = os_calls::of("osCreateMesgQueue").at(0);
    EXPECT_EQ(queue.a0, 0x80102340u);
    EXPECT_EQ(queue.a1, 0x80102358u);
    EXPECT_EQ(queue.a2, 1u);
    // Listed in creation order, because the loop below matches entry i with the i-th create and
    // the i-th start.
    struct Expected {
        uint32_t thread, id, entry, stack_top, priority;
    } expected[] = {{0x80100190, 2, 0x800295D4, 0x80100740, 50}, {0x800F2338, 6, 0x80029E10, 0x800F6848, 10}};
    const auto created = os_calls::of("osCreateThread");
    const auto started = os_calls::of("osStartThread");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(created[i].a0, expected[i].thread);
        EXPECT_EQ(created[i].a1, expected[i].id);
        EXPECT_EQ(created[i].a2, expected[i].entry);
        // Thread 1 hands its own argument on to both threads.
        EXPECT_EQ(created[i].a3, 0x55u);
        EXPECT_EQ(created[i].stack16, expected[i].stack_top);
        EXPECT_EQ(created[i].stack20, expected[i].priority);
        EXPECT_EQ(started[i].a0, expected[i].thread);
    }
    // A null thread means the calling one, so thread 1 lowers itself to priority 0 and lets the
    // others run ahead of it.
    const auto priority = os_calls::of("osSetThreadPri").at(0);
    EXPECT_EQ(priority.a0, 0u);
    EXPECT_EQ(priority.a1, 0u);
}

TEST_F(BootTest, FaultThreadWaitsAgainUntilAFaultedThreadIsKnown) {
    create_queue(m, 0x80102340, 0x80102358, 1);
    // The posted value is the one the thread registers for its event, checked below as a2 = 16.
    post(m, 0x80102340, 16);
    m.write_u32(0x800F2044, 9);
    replace_routine("func_800D20B0", [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 0; });
    // Only one message was posted, so stopping on the same queue shows that the thread went back
    // to waiting after its lookup returned 0.
    EXPECT_EQ(run_until_dry(m, func_800295D4), 0x80102340u);
    EXPECT_EQ(routine_calls("func_800D20B0").size(), 1u);
    EXPECT_EQ(m.read_u32(0x800DFD40), 0u);
    EXPECT_EQ(m.read_u32(0x800F2044), 0u);
    const auto event = os_calls::of("osSetEventMesg").at(0);
    EXPECT_EQ(event.a0, 12u);
    EXPECT_EQ(event.a2, 16u);

    // A fault naming a thread: the report keeps its pc and the frame loop takes over.
    constexpr uint32_t kFaulted = 0x80200000;
    // Offset 0x11C is where a libultra thread record saves its program counter.
    m.write_u32(kFaulted + 0x11C, 0x80031234);
    post(m, 0x80102340, 16);
    // The frame queue must exist before this run, because the frame loop entered after the report
    // waits on it.
    create_queue(m, kFrameQueue, 0x800F22E0, 8);
    replace_routine("func_800D20B0", [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = sx32(kFaulted); });
    EXPECT_EQ(run_until_dry(m, func_800295D4), kFrameQueue);
    EXPECT_EQ(m.read_u32(0x800F2040), kFaulted);
    EXPECT_EQ(m.read_u32(0x80102D44), 0x80031234u);
    EXPECT_EQ(m.read_u32(0x800DFD40), 1u);
}

// TV type, the scheduler's VI mode and the VI mode record of the video set-up.
TEST_F(BootTest, SetUpChoosesTheViModeByTvType) {
    // The modes lie 14 apart and their records 0x460 bytes apart, which is 80 bytes per mode:
    // 0x800E9650 + 14 * 80 = 0x800E9AB0.
    const struct {
        uint32_t tv_type, vi_mode, record;
    } cases[] = {{0, 16, 0x800E9AB0}, {1, 2, 0x800E9650}, {2, 30, 0x800E9F10}};
    for (const auto& c : cases) {
        // Each case gets a new machine and emptied call logs; otherwise the counts of one
        // scheduler call and two mode calls would add up over the cases.
        GuestMachine g;
        os_calls::reset();
        reset_routines();
        stand_in_setup_callees(stand_ins);
        g.write_u32(guest_globals::kTvType, c.tv_type);
        g.call(func_8002A4D8);
        const auto scheduler = routine_calls("func_80028520");
        ASSERT_EQ(scheduler.size(), 1u) << c.tv_type;
        EXPECT_EQ(scheduler[0].a3, c.vi_mode) << c.tv_type;
        const auto modes = os_calls::of("osViSetMode");
        ASSERT_EQ(modes.size(), 2u) << c.tv_type;  // the scheduler's, then the video set-up's
        EXPECT_EQ(modes[0].a0, c.record) << c.tv_type;
        EXPECT_EQ(modes[1].a0, c.record) << c.tv_type;
    }
}

TEST_F(BootTest, SetUpLaysTheQueuesRecordsAndThreadFive) {
    stand_in_setup_callees(stand_ins);
    m.write_u32(guest_globals::kTvType, 1);
    // Marks the first and last 16 bytes of the range up to 0x80400000, so the two zero checks
    // below cover both ends of the clearing.
    m.fill(0x803B5000, 16, 0x77);
    m.fill(0x803FFFF0, 16, 0x77);
    // The replaced result of -1 is what must turn up as 0xFFFFFFFF in kControllerReadPermitted.
    replace_routine("func_8002AD20", [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = -1; });
    m.call(func_8002A4D8);

    EXPECT_EQ(m.read_u16(0x8013FAD6), 1u);
    EXPECT_EQ(m.read_u32(0x803B5000), 0u);
    EXPECT_EQ(m.read_u32(0x803FFFFC), 0u);
    EXPECT_EQ(m.read_u32(guest_globals::kSchedulerCommandQueue), 0x800FDEF0u + 120);
    EXPECT_EQ(m.read_u32(guest_globals::kControllerReadPermitted), 0xFFFFFFFFu);
    // The scheduler's client list holds the frame loop with the frame queue.
    EXPECT_EQ(m.read_u32(0x800FDEF0 + 0x260), 0x80100180u);
    // The client record at 0x80100180 keeps its queue pointer in its second word.
    EXPECT_EQ(m.read_u32(0x80100184), kFrameQueue);
    // Each of thread 5's queues has its own slots (the request queue its own 16 at 0x800FAC80).
    EXPECT_EQ(m.read_u32(0x800FABB8 + 20), 0x800FABD0u);
    EXPECT_EQ(m.read_u32(0x800FAC10 + 20), 0x800FAC28u);
    EXPECT_EQ(m.read_u32(0x800FAC68 + 20), 0x800FAC80u);
    EXPECT_EQ(m.read_u32(0x800FAC68 + 16), 16u);
    EXPECT_EQ(m.read_u16(0x80102360), 3u);
    EXPECT_EQ(m.read_u16(0x80102380), 5u);
    EXPECT_EQ(m.read_u16(0x800FACC0 + 0x18F0), 2u);
    // The two records, 0x1918 bytes apart, each point to their own buffer. The buffers are 0x25800
    // bytes apart, and the second ends at 0x80400000 if it is equally long.
    EXPECT_EQ(m.read_u32(0x800FACC0 + 0x1910), 0x803B5000u);
    EXPECT_EQ(m.read_u16(0x800FC5D8 + 0x18F0), 2u);
    EXPECT_EQ(m.read_u32(0x800FC5D8 + 0x1910), 0x803DA800u);
    EXPECT_EQ(m.read_u32(0x800DF75C), 0x80164FE0u);

    const auto created = os_calls::of("osCreateThread");
    ASSERT_EQ(created.size(), 2u);  // the scheduler's thread 4, then thread 5
    EXPECT_EQ(created[1].a0, 0x800F2698u);
    EXPECT_EQ(created[1].a1, 5u);
    EXPECT_EQ(created[1].a2, 0x80029938u);
    EXPECT_EQ(created[1].stack16, 0x800FA848u);
    EXPECT_EQ(created[1].stack20, 11u);
    // Set-up only creates thread 5; the game thread starts it later, after the EEPROM probe.
    for (const auto& s : os_calls::of("osStartThread")) EXPECT_NE(s.a0, 0x800F2698u);

    // The two cartridge blocks: 384 bytes from 0xCD3F0 and 592 bytes from 0xCD570.
    const auto& rom = cartridge.bytes();
    EXPECT_EQ(m.read_bytes(0x80164E60, 384), asset_encoder::Bytes(rom.begin() + 0xCD3F0, rom.begin() + 0xCD3F0 + 384));
    EXPECT_EQ(m.read_bytes(0x80164FE0, 592), asset_encoder::Bytes(rom.begin() + 0xCD570, rom.begin() + 0xCD570 + 592));
    // A copy one byte too long would leave (976 * 7 + 3) mod 256 = 179 here instead of 0.
    EXPECT_EQ(m.read_u8(0x80164FE0 + 592), 0u);
    EXPECT_EQ(stand_ins.calls_of(0x8007F0D0).at(0).a0, 0x800F2328u);
    EXPECT_EQ(stand_ins.calls_of(0x800AF09C).at(0).a0, 1u);
    EXPECT_EQ(os_calls::of("osViSwapBuffer").at(0).a0, 0x803DA800u);
    EXPECT_EQ(os_calls::of("osViSetSpecialFeatures").at(0).a0, 0x42u);
}

TEST_F(BootTest, UnknownTvTypeEndsTheRunInsteadOfWaitingForAScheduler) {
    // The refusal ends the process with code 71, so it has to happen in a child. Type 3 is the
    // first value past the three handled ones, and it is reported in the address field.
    const auto r = run_in_child([&] {
        stand_in_setup_callees(stand_ins);
        m.write_u32(guest_globals::kTvType, 3);
        m.call(func_8002A4D8);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 71);
    EXPECT_NE(r.err.find("\"symbol\":\"func_8002A4D8\",\"address\":\"0x00000003\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tv-type-without-scheduler"), std::string::npos) << r.err;
}

TEST_F(BootTest, GameThreadSetsUpThenStartsThreadFiveAfterTheProbe) {
    stand_in_setup_callees(stand_ins);
    m.write_u32(guest_globals::kTvType, 1);
    m.fill(0x800F2050, 512 + 64, 0x5A);
    // The game thread does not return either; stopping on the frame queue shows that it got
    // through set-up and reached the frame loop.
    EXPECT_EQ(run_until_dry(m, func_80029E10), kFrameQueue);

    EXPECT_EQ(m.read_u32(guest_globals::kHeapTop), 0x80166F20u);
    EXPECT_EQ(m.read_u32(guest_globals::kHeapStart), 0x80166F20u);
    EXPECT_EQ(m.read_u32(guest_globals::kHeapEnd), 0x80266000u);
    EXPECT_EQ(m.read_u32(0x800FDEC4), 0x80268000u);
    EXPECT_EQ(m.read_u32(0x800FC5A8), 0x8026A000u);
    EXPECT_EQ(m.read_u32(0x800FDEC0), 0x80282000u);
    // The size passed is the whole heap: 0x80266000 - 0x80166F20 = 0xFF0E0.
    EXPECT_EQ(routine_calls("func_80029760").at(0).a1, 0xFF0E0u);
    const auto shadow = m.read_bytes(0x800F2050, 512 + 64);
    EXPECT_EQ(std::count(shadow.begin(), shadow.end(), 0), 512 + 64);
    EXPECT_EQ(m.read_u32(guest_globals::kEepromPresent), 1u);
    EXPECT_EQ(m.read_u8(0x80108811), 1u);
    EXPECT_EQ(m.read_u8(0x80108825), 0u);
    EXPECT_EQ(stand_ins.calls_of(0x8007ACFC).at(0).a0, 0x80107290u);

    // The probe, then thread 5's start; the serial event goes to thread 5's queue before both.
    const auto names = os_calls::names_without_messages();
    const auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    const auto all = os_calls::all();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                            [](const OsCall& c) { return c.name == "osStartThread" && c.a0 == 0x800F2698; }));
    // A missing name gives names.size(), so this shows that the probe was logged before the tail
    // is cut from its position.
    EXPECT_LT(at("osEepromProbe"), static_cast<long>(names.size()));
    std::vector<std::string> tail(names.begin() + at("osEepromProbe"), names.end());
    // The exact match also proves that no other console call, messages aside, comes between the
    // probe and the start or after it.
    EXPECT_EQ(tail, (std::vector<std::string>{"osEepromProbe", "osStartThread"}));
    const auto events = os_calls::of("osSetEventMesg");
    // Looks at the last registration because set-up registers other events earlier.
    EXPECT_EQ(events.back().a0, 5u);
    EXPECT_EQ(events.back().a1, 0x800FABB8u);
    EXPECT_EQ(events.back().a2, 0x80102360u);
}

}  // namespace
