// The game's own memory map as its system routines share it: record and queue addresses used by
// more than one routine family of this folder, and the small call helpers the families share.
#pragma once

#include <cstdint>

#include "runtime/recomp.h"

namespace system_layer {

// ---- threads ----
inline constexpr uint32_t kThread1 = 0x800F24E8;
inline constexpr uint32_t kThread2 = 0x80100190;
inline constexpr uint32_t kThread5 = 0x800F2698;
inline constexpr uint32_t kThread6 = 0x800F2338;

// ---- queues ----
inline constexpr uint32_t kFaultQueue = 0x80102340;          // 1 message at 0x80102358
inline constexpr uint32_t kPiCompletionQueue = 0x800FAB80;   // 8 messages at 0x800FAB98
inline constexpr uint32_t kServiceEventQueue = 0x800FABB8;   // 16 messages at 0x800FABD0
inline constexpr uint32_t kEepromWorkQueue = 0x800FAC10;     // 16 messages at 0x800FAC28
inline constexpr uint32_t kEepromRequestQueue = 0x800FAC68;  // 16 messages at 0x800FAC80
inline constexpr uint32_t kEepromRequestSlots = 0x800FAC80;

// ---- scheduler ----
inline constexpr uint32_t kScheduler = 0x800FDEF0;
namespace sched {
inline constexpr int16_t kRetraceRecord = 0;
inline constexpr int16_t kPreNmiRecord = 32;
inline constexpr int16_t kInterruptQueue = 64;
inline constexpr int16_t kInterruptSlots = 88;
inline constexpr int16_t kCommandQueue = 120;
inline constexpr int16_t kCommandSlots = 144;
inline constexpr int16_t kThread = 176;
inline constexpr int16_t kClients = 0x260;
inline constexpr int16_t kAudioHead = 0x264;
inline constexpr int16_t kGraphicsHead = 0x268;
inline constexpr int16_t kAudioTail = 0x26C;
inline constexpr int16_t kGraphicsTail = 0x270;
inline constexpr int16_t kRunningSp = 0x274;
inline constexpr int16_t kRunningDp = 0x278;
inline constexpr int16_t kRetraceCount = 0x27C;
inline constexpr int16_t kAudioWaiting = 0x280;
}  // namespace sched
// Task record fields.
namespace task {
inline constexpr int16_t kNext = 0;
inline constexpr int16_t kState = 4;
inline constexpr int16_t kFlags = 8;
inline constexpr int16_t kFramebuffer = 12;
inline constexpr int16_t kOsTask = 16;
inline constexpr int16_t kDoneQueue = 0x50;
inline constexpr int16_t kDoneMessage = 0x54;
}  // namespace task
// Scheduler client records.
inline constexpr uint32_t kFrameLoopClient = 0x80100180;
inline constexpr uint32_t kServiceClient = 0x80100188;

// ---- frame records of the game frame ----
inline constexpr uint32_t kFrameRecord0 = 0x800FACC0;
inline constexpr uint32_t kFrameRecord1 = 0x800FC5D8;
inline constexpr int16_t kFrameDoneRecord = 0x18F0;

// ---- message records of the serial-interface event ----
inline constexpr uint32_t kSerialEventRecord = 0x80102360;      // type 3
inline constexpr uint32_t kSerialWorkEventRecord = 0x80102380;  // type 5

// ---- the three music players ----
inline constexpr uint32_t kMusicPlayer0 = 0x80107290;
inline constexpr uint32_t kMusicPlayer1 = 0x80108828;
inline constexpr uint32_t kMusicPlayer2 = 0x80109DC0;

// ---- fatal error ----
inline constexpr uint32_t kFinalStoreTarget = 0x800DFD34;  // word, from the data image

// Sets a0, a1, ... from `args` (32-bit values, sign-extended) and calls `fn`.
template <typename... Args>
inline void call(uint8_t* rdram, recomp_context* ctx, recomp_func_t fn, Args... args) {
    int r = reg::a0;
    ((ctx->gpr[r++] = sx32(static_cast<uint32_t>(args))), ...);
    fn(rdram, ctx);
}

// v0 of the last call.
inline int64_t result(const recomp_context* ctx) { return ctx->gpr[reg::v0]; }

// Opens a stack frame of `size` bytes with ra saved in its top word; the caller's outgoing
// argument words are sp+0 .. sp+15 of the new frame.
inline int64_t enter_frame(uint8_t* rdram, recomp_context* ctx, int16_t size) {
    ctx->gpr[reg::sp] = addiu(ctx->gpr[reg::sp], static_cast<int16_t>(-size));
    sw(rdram, addiu(ctx->gpr[reg::sp], static_cast<int16_t>(size - 4)), ctx->gpr[reg::ra]);
    return ctx->gpr[reg::sp];
}
inline void leave_frame(uint8_t* rdram, recomp_context* ctx, int64_t frame, int16_t size) {
    ctx->gpr[reg::ra] = lw(rdram, addiu(frame, static_cast<int16_t>(size - 4)));
    ctx->gpr[reg::sp] = addiu(frame, size);
}

// Appends one display-list command at `display_list_head` (the head moves on first).
inline void append_command(uint8_t* rdram, uint32_t w0, uint32_t w1) {
    constexpr uint32_t kDisplayListHead = 0x800F22B4;
    const int64_t head = lw(rdram, guest_addr(kDisplayListHead));
    sw(rdram, guest_addr(kDisplayListHead), addiu(head, 8));
    sw(rdram, head, w0);
    sw(rdram, addiu(head, 4), w1);
}

// The frame loop's receive-and-handle step (shared by the frame loop, its one-step form and the
// game thread's copy of it). Runs the game frame first when `run_frame` and fewer than two frames
// are in flight; `pre_nmi_print` is the game thread's extra debug print on a pre-NMI message.
// `slot` is a stack word of the caller.
void frame_loop_step(uint8_t* rdram, recomp_context* ctx, int64_t slot, bool run_frame, bool pre_nmi_print);

}  // namespace system_layer
