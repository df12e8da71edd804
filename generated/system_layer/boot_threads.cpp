// The game's entry and boot, the bodies of its boot, fault and game threads, the fault report and
// the one-time system and video set-up. Translated routines: arguments in a0-a3 and sp+16.., result
// in v0.
#include "generated/guest_globals.h"
#include "generated/system_layer/system_layer.h"
#include "port/guest_hooks.h"
#include "runtime/fatal.h"
#include "runtime/os_shims.h"
#include "runtime/recomp.h"
#include "runtime/replacements_cartridge_eeprom.h"
#include "runtime/replacements_tasks_threads.h"
#include "runtime/threads.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace guest_globals;

namespace {

constexpr uint32_t kBootEntry = 0x80029510;
constexpr uint32_t kClearBegin = 0x800F2040;
constexpr uint32_t kBootStackTop = 0x800F4848;
constexpr uint32_t kFaultedThreadWord = 0x800F2040;
constexpr uint32_t kFaultThreadStarted = 0x800F2044;
constexpr uint32_t kFaultPc = 0x80102D44;
constexpr int16_t kOsThreadSavedPc = 0x11C;
constexpr uint32_t kEepromShadow = 0x800F2050;
constexpr uint32_t kEepromDirty = 0x800F2250;
constexpr uint32_t kBootThreadsViModeTable = 0x800E95B0;
constexpr uint32_t kFramebuffer0 = 0x803B5000;
constexpr uint32_t kFramebuffer1 = 0x803DA800;

// osCreateThread with the stack top and the priority in the caller's outgoing argument words.
void create_thread(uint8_t* rdram, recomp_context* ctx, int64_t frame, uint32_t thread, uint32_t id, uint32_t entry,
                   int64_t argument, uint32_t stack_top, uint32_t priority) {
    sw(rdram, addiu(frame, 16), stack_top);
    sw(rdram, addiu(frame, 20), priority);
    call(rdram, ctx, osCreateThread_recomp, thread, id, entry, lo32(argument));
}

// The VI mode index the set-up gives the scheduler for a TV type, or -1 for an unknown type.
int vi_mode_for_tv_type(int64_t tv_type) {
    if (tv_type == 0) return 16;
    if (tv_type == 1) return 2;
    if (tv_type == 2) return 30;
    return -1;
}

}  // namespace

// Guest entry: clears the uninitialised data, sets the boot stack and runs the boot.
void func_80025C50(uint8_t* rdram, recomp_context* ctx) {
    reset_prompt_hooks();
    int64_t address = guest_addr(kClearBegin);
    for (int64_t count = 0x72E18; count >= 0; count -= 8) {
        sd(rdram, address, 0);
        address = addiu(address, 8);
    }
    ctx->gpr[sp] = guest_addr(kBootStackTop);
    call_indirect(rdram, ctx, guest_addr(kBootEntry));
}

// Boot: clears the pre-NMI words, reads the cartridge's PIO words and starts thread 1.
// Frame (0x68 bytes): outgoing arguments at sp+0, the 64-byte PIO buffer at sp+0x20, the
// argument word at sp+0x60.
void func_80029510(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x68);
    sw(rdram, addiu(frame, 0x60), ctx->gpr[a0]);
    sw(rdram, guest_addr(kPreNmiFlag), 0);
    sb(rdram, guest_addr(kPreNmiForwarding), 0);
    // osInitialize does nothing here.
    const int64_t buffer = addiu(frame, 0x20);
    for (int i = 0; i < 16; ++i) {
        call(rdram, ctx, vantorelium_osPiRawReadIo, 0xFFB000u + 4u * i, lo32(addiu(buffer, static_cast<int16_t>(4 * i))));
    }
    create_thread(rdram, ctx, frame, kThread1, 1, 0x80029674, lw(rdram, addiu(frame, 0x60)), 0x800F8848, 10);
    call(rdram, ctx, osStartThread_recomp, kThread1);
    leave_frame(rdram, ctx, frame, 0x68);
}

// Thread 1: creates the fault queue, starts the fault thread and the game thread, then idles.
void func_80029674(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x28);
    sw(rdram, addiu(frame, 0x20), ctx->gpr[a0]);
    // The PI manager call (150, 0x800FAB68, 0x800FA848, 200) has an empty body here.
    call(rdram, ctx, osCreateMesgQueue_recomp, kFaultQueue, 0x80102358u, 1u);
    create_thread(rdram, ctx, frame, kThread2, 2, 0x800295D4, lw(rdram, addiu(frame, 0x20)), 0x80100740, 50);
    call(rdram, ctx, osStartThread_recomp, kThread2);
    create_thread(rdram, ctx, frame, kThread6, 6, 0x80029E10, lw(rdram, addiu(frame, 0x20)), 0x800F6848, 10);
    call(rdram, ctx, osStartThread_recomp, kThread6);
    call(rdram, ctx, osSetThreadPri_recomp, 0u, 0u);
    vantorelium::run_idle_loop(rdram);
}

// Thread 2: waits for a fault event naming a faulted thread, then runs the fault report.
void func_800295D4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    const int64_t slot = addiu(frame, 0x18);
    call(rdram, ctx, osSetEventMesg_recomp, 12u, kFaultQueue, 16u);
    sw(rdram, guest_addr(kFaultThreadStarted), 0);
    do {
        call(rdram, ctx, osRecvMesg_recomp, kFaultQueue, lo32(slot), 1u);
        call(rdram, ctx, func_800D20B0);
        sw(rdram, guest_addr(kFaultedThreadWord), result(ctx));
    } while (lw(rdram, guest_addr(kFaultedThreadWord)) == 0);
    call(rdram, ctx, func_8002B348, lo32(lw(rdram, guest_addr(kFaultedThreadWord))));
}

// Fault report: keeps the faulted thread's pc and runs the frame loop on the fault thread.
void func_8002B348(uint8_t* rdram, recomp_context* ctx) {
    enter_frame(rdram, ctx, 0x18);
    sw(rdram, guest_addr(kFaultPc), lw(rdram, addiu(ctx->gpr[a0], kOsThreadSavedPc)));
    sw(rdram, guest_addr(kFaultReportActive), 1);
    call(rdram, ctx, func_8002A218);
}

// Thread 6, the game thread: heap and buffer words, system set-up, EEPROM shadow, thread 5, the
// first music request, then the frame loop.
void func_80029E10(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    const int64_t slot = addiu(frame, 0x18);
    sw(rdram, guest_addr(kHeapTop), 0x80166F20);
    sw(rdram, guest_addr(kHeapStart), lw(rdram, guest_addr(kHeapTop)));
    sw(rdram, guest_addr(kHeapEnd), 0x80266000);
    sw(rdram, guest_addr(0x800FDEC4), 0x80268000);
    sw(rdram, guest_addr(0x800FC5A8), 0x8026A000);
    sw(rdram, guest_addr(0x800FDEC0), 0x80282000);

    call(rdram, ctx, func_800334D8);
    call(rdram, ctx, func_80029760, 0u, lo32(result(ctx)));
    call(rdram, ctx, func_8002A4D8);

    for (int i = 0; i < 512; ++i) {
        sb(rdram, addiu(guest_addr(kEepromShadow), static_cast<int16_t>(i)), 0);
    }
    for (int i = 0; i < 64; ++i) {
        sb(rdram, addiu(guest_addr(kEepromDirty), static_cast<int16_t>(i)), 0);
    }
    call(rdram, ctx, osSetEventMesg_recomp, 5u, kServiceEventQueue, kSerialEventRecord);
    call(rdram, ctx, osEepromProbe_recomp, kServiceEventQueue);
    sw(rdram, guest_addr(kEepromPresent), result(ctx));
    call(rdram, ctx, osStartThread_recomp, kThread5);

    sb(rdram, guest_addr(kMusicPlayer0 + 0x1581), 1);
    sb(rdram, guest_addr(kMusicPlayer0 + 0x1595), 0);
    call(rdram, ctx, func_8007ACFC, kMusicPlayer0);

    for (;;) {
        frame_loop_step(rdram, ctx, slot, true, true);
    }
}

// System set-up (thread 6, once): framebuffers, queues, scheduler, thread 5, controllers, sound
// driver, the first cartridge block, video set-up and the first player.
void func_8002A4D8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    sh(rdram, guest_addr(0x8013FAD6), 1);
    for (int64_t i = 0; i < 0x25800; ++i) {
        sh(rdram, guest_addr(kFramebuffer0 + static_cast<uint32_t>(i) * 2), 0);
    }
    // osCreateViManager(254) does nothing here.
    call(rdram, ctx, osCreateMesgQueue_recomp, kPiCompletionQueue, 0x800FAB98u, 8u);
    call(rdram, ctx, osCreateMesgQueue_recomp, kFrameMessageQueue, 0x800F22E0u, 8u);

    const int vi_mode = vi_mode_for_tv_type(lw(rdram, guest_addr(kTvType)));
    if (vi_mode < 0) {
        // Without a scheduler no frame ever completes and the game would wait for good.
        fatal_unsupported("func_8002A4D8", lo32(lw(rdram, guest_addr(kTvType))), 0x8002A4D8, "tv-type-without-scheduler");
    }
    sw(rdram, addiu(frame, 16), 1);  // one field per retrace
    call(rdram, ctx, func_80028520, kScheduler, 0x80100180u, 13u, static_cast<uint32_t>(vi_mode));

    call(rdram, ctx, osViSwapBuffer_recomp, kFramebuffer1);
    call(rdram, ctx, func_800286A8, kScheduler, kFrameLoopClient, kFrameMessageQueue);
    call(rdram, ctx, func_8002880C, kScheduler);
    sw(rdram, guest_addr(kSchedulerCommandQueue), result(ctx));

    call(rdram, ctx, osCreateMesgQueue_recomp, kServiceEventQueue, 0x800FABD0u, 16u);
    call(rdram, ctx, osCreateMesgQueue_recomp, kEepromWorkQueue, 0x800FAC28u, 16u);
    // The request queue gets the 16 free slots after its header; over the work queue's slots
    // a request and a work message could overwrite each other.
    call(rdram, ctx, osCreateMesgQueue_recomp, kEepromRequestQueue, kEepromRequestSlots, 16u);
    create_thread(rdram, ctx, frame, kThread5, 5, 0x80029938, 0, 0x800FA848, 11);

    call(rdram, ctx, func_8002AD20);
    sw(rdram, guest_addr(kControllerReadPermitted), result(ctx));
    call(rdram, ctx, func_8007F0D0, 0x800F2328u);
    call(rdram, ctx, func_8002A430, 0xCD3F0u, 0x80164E60u, 384u);
    call(rdram, ctx, func_8002A754);
    sh(rdram, guest_addr(kSerialEventRecord), 3);
    sh(rdram, guest_addr(kSerialWorkEventRecord), 5);
    call(rdram, ctx, func_800AF09C, 1u);
    leave_frame(rdram, ctx, frame, 0x20);
}

// Video set-up: the second cartridge block, the frame records' done messages and framebuffers,
// the VI mode for the TV type and the special features.
void func_8002A754(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x18);
    sw(rdram, guest_addr(0x800DF75C), 0x80164FE0);
    call(rdram, ctx, func_8002A430, 0xCD570u, lo32(lw(rdram, guest_addr(0x800DF75C))), 592u);
    sh(rdram, guest_addr(kFrameRecord0 + kFrameDoneRecord), 2);
    sw(rdram, guest_addr(kFrameRecord0 + 0x1910), kFramebuffer0);
    sh(rdram, guest_addr(kFrameRecord1 + kFrameDoneRecord), 2);
    sw(rdram, guest_addr(kFrameRecord1 + 0x1910), kFramebuffer1);
    const int64_t tv_type = lw(rdram, guest_addr(kTvType));
    if (tv_type == 0) call(rdram, ctx, osViSetMode_recomp, kBootThreadsViModeTable + 80u * 16u);
    if (tv_type == 1) call(rdram, ctx, osViSetMode_recomp, kBootThreadsViModeTable + 80u * 2u);
    if (tv_type == 2) call(rdram, ctx, osViSetMode_recomp, kBootThreadsViModeTable + 80u * 30u);
    call(rdram, ctx, osViSetSpecialFeatures_recomp, 0x42u);
    leave_frame(rdram, ctx, frame, 0x18);
}
