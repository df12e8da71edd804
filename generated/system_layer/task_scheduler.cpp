// The game's task scheduler (thread 4): interrupt and command queues, the audio and graphics task
// lists, starting tasks on the signal and display processors, reporting finished tasks and the
// framebuffer swap, and the retrace clients. Arguments in a0-a3 and sp+16, result in v0.
#include "generated/guest_globals.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/fatal.h"
#include "runtime/message_queue.h"
#include "runtime/os_shims.h"
#include "runtime/recomp.h"
#include "runtime/replacements_tasks_threads.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace guest_globals;

namespace {

constexpr uint32_t kTaskSchedulerViModeTable = 0x800E95B0;
constexpr int64_t kRetraceMessage = 666;
constexpr int64_t kSpDoneMessage = 667;
constexpr int64_t kDpDoneMessage = 668;
constexpr int64_t kPreNmiMessage = 669;

constexpr int64_t kStateNeedsDp = 1;
constexpr int64_t kStateNeedsSp = 2;
constexpr int64_t kStateYieldRequested = 0x10;
constexpr int64_t kStateYielded = 0x20;
constexpr int64_t kFlagBesideAudio = 0x10;
constexpr int64_t kFlagLastTask = 0x20;
constexpr int64_t kFlagSwap = 0x40;
constexpr int64_t kFreeSp = 2;
constexpr int64_t kFreeDp = 1;

int64_t task_scheduler_field(int64_t record, int16_t offset) { return addiu(record, offset); }

// Sends `message` to every client's queue without blocking.
void tell_clients(uint8_t* rdram, recomp_context* ctx, int64_t scheduler, int64_t message) {
    for (int64_t client = lw(rdram, task_scheduler_field(scheduler, sched::kClients)); client != 0;
         client = lw(rdram, client)) {
        call(rdram, ctx, osSendMesg_recomp, lo32(lw(rdram, addiu(client, 4))), lo32(message), 0u);
    }
}

// Chooses tasks for the processors that are free now and starts them (retrace step 3 without the
// yield test, and the tail of both done handlers). The choices live in the frame at sp+0x18/0x1C.
void schedule_and_start(uint8_t* rdram, recomp_context* ctx, int64_t frame, int64_t scheduler) {
    const int64_t sp_choice = addiu(frame, 0x18);
    const int64_t dp_choice = addiu(frame, 0x1C);
    sw(rdram, sp_choice, 0);
    sw(rdram, dp_choice, 0);
    int64_t free = 0;
    if (lw(rdram, task_scheduler_field(scheduler, sched::kRunningSp)) == 0) free += kFreeSp;
    if (lw(rdram, task_scheduler_field(scheduler, sched::kRunningDp)) == 0) free += kFreeDp;
    call(rdram, ctx, func_800290D4, lo32(scheduler), lo32(sp_choice), lo32(dp_choice), lo32(free));
    if (result(ctx) != free) {
        call(rdram, ctx, func_80028F38, lo32(scheduler), lo32(lw(rdram, sp_choice)), lo32(lw(rdram, dp_choice)));
    }
}

// Moves the graphics list's head to the next task (clearing the tail when the list empties).
void advance_graphics(uint8_t* rdram, int64_t scheduler, int64_t head) {
    const int64_t next = lw(rdram, task_scheduler_field(head, task::kNext));
    sw(rdram, task_scheduler_field(scheduler, sched::kGraphicsHead), next);
    if (next == 0) sw(rdram, task_scheduler_field(scheduler, sched::kGraphicsTail), 0);
}

constexpr int16_t kTaskSchedulerFrameSize = 0x28;

}  // namespace

// Creates the scheduler: lists, message records, queues, video mode, events, thread 4.
void func_80028520(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x30);
    const int64_t s = ctx->gpr[a0];
    const int64_t stack_top = ctx->gpr[a1];
    const int64_t priority = ctx->gpr[a2];
    const int64_t vi_mode = ctx->gpr[a3] & 0xFF;
    const int64_t fields = lw(rdram, addiu(frame, 0x30 + 16)) & 0xFF;

    sw(rdram, task_scheduler_field(s, sched::kRunningSp), 0);
    sw(rdram, task_scheduler_field(s, sched::kRunningDp), 0);
    sw(rdram, task_scheduler_field(s, sched::kClients), 0);
    sw(rdram, task_scheduler_field(s, sched::kRetraceCount), 0);
    sw(rdram, task_scheduler_field(s, sched::kAudioHead), 0);
    sw(rdram, task_scheduler_field(s, sched::kGraphicsHead), 0);
    sw(rdram, task_scheduler_field(s, sched::kAudioTail), 0);
    sw(rdram, task_scheduler_field(s, sched::kGraphicsTail), 0);
    sh(rdram, task_scheduler_field(s, sched::kRetraceRecord), 1);
    sh(rdram, task_scheduler_field(s, sched::kPreNmiRecord), 4);

    const int64_t interrupts = task_scheduler_field(s, sched::kInterruptQueue);
    call(rdram, ctx, osCreateMesgQueue_recomp, lo32(interrupts), lo32(task_scheduler_field(s, sched::kInterruptSlots)), 8u);
    call(rdram, ctx, osCreateMesgQueue_recomp, lo32(task_scheduler_field(s, sched::kCommandQueue)),
         lo32(task_scheduler_field(s, sched::kCommandSlots)), 8u);
    // osCreateViManager(254) does nothing here.
    call(rdram, ctx, osViSetMode_recomp, lo32(addu(guest_addr(kTaskSchedulerViModeTable), mult(vi_mode, 80).lo)));
    call(rdram, ctx, osViBlack_recomp, 1u);
    call(rdram, ctx, osSetEventMesg_recomp, 4u, lo32(interrupts), lo32(kSpDoneMessage));
    call(rdram, ctx, osSetEventMesg_recomp, 9u, lo32(interrupts), lo32(kDpDoneMessage));
    call(rdram, ctx, osSetEventMesg_recomp, 14u, lo32(interrupts), lo32(kPreNmiMessage));
    call(rdram, ctx, osViSetEvent_recomp, lo32(interrupts), lo32(kRetraceMessage), lo32(fields));

    sw(rdram, addiu(frame, 16), stack_top);
    sw(rdram, addiu(frame, 20), priority);
    call(rdram, ctx, osCreateThread_recomp, lo32(task_scheduler_field(s, sched::kThread)), 4u, 0x80028824u, lo32(s));
    call(rdram, ctx, osStartThread_recomp, lo32(task_scheduler_field(s, sched::kThread)));
    leave_frame(rdram, ctx, frame, 0x30);
}

// Adds a client at the head of the client list.
void func_800286A8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t s = ctx->gpr[a0];
    const int64_t client = ctx->gpr[a1];
    sw(rdram, addiu(client, 4), ctx->gpr[a2]);
    sw(rdram, client, lw(rdram, task_scheduler_field(s, sched::kClients)));
    sw(rdram, task_scheduler_field(s, sched::kClients), client);
}

// Unlinks a client from the client list.
void func_80028720(uint8_t* rdram, recomp_context* ctx) {
    const int64_t s = ctx->gpr[a0];
    const int64_t client = ctx->gpr[a1];
    int64_t previous = 0;
    for (int64_t c = lw(rdram, task_scheduler_field(s, sched::kClients)); c != 0; c = lw(rdram, c)) {
        if (c == client) {
            if (previous == 0) {
                sw(rdram, task_scheduler_field(s, sched::kClients), lw(rdram, c));
            } else {
                sw(rdram, previous, lw(rdram, c));
            }
            return;
        }
        previous = c;
    }
}

// The scheduler's command queue.
void func_8002880C(uint8_t*, recomp_context* ctx) { ctx->gpr[v0] = addiu(ctx->gpr[a0], sched::kCommandQueue); }

// Thread 4: handles the messages of the interrupt queue for ever.
void func_80028824(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    const int64_t s = ctx->gpr[a0];
    sw(rdram, addiu(frame, 0x20), s);
    const int64_t slot = addiu(frame, 0x18);
    for (;;) {
        call(rdram, ctx, osRecvMesg_recomp, lo32(task_scheduler_field(s, sched::kInterruptQueue)), lo32(slot), 1u);
        const int64_t message = lw(rdram, slot);
        if (message == kRetraceMessage) {
            call(rdram, ctx, func_8006DC48);
            call(rdram, ctx, func_80028964, lo32(s));
        } else if (message == kSpDoneMessage) {
            call(rdram, ctx, func_80028AD4, lo32(s));
        } else if (message == kDpDoneMessage) {
            call(rdram, ctx, func_80028C58, lo32(s));
        } else if (message == kPreNmiMessage) {
            if (lbu(rdram, guest_addr(kPreNmiForwarding)) != 0) {
                sw(rdram, guest_addr(kPreNmiFlag), 1);
                tell_clients(rdram, ctx, s, task_scheduler_field(s, sched::kPreNmiRecord));
            }
        }
    }
}

// Retrace: counts it, lists the queued tasks, yields or schedules, and tells every client.
void func_80028964(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, kTaskSchedulerFrameSize);
    const int64_t s = ctx->gpr[a0];
    const int64_t slot = addiu(frame, 0x10);
    sw(rdram, task_scheduler_field(s, sched::kRetraceCount), addiu(lw(rdram, task_scheduler_field(s, sched::kRetraceCount)), 1));
    for (;;) {
        call(rdram, ctx, osRecvMesg_recomp, lo32(task_scheduler_field(s, sched::kCommandQueue)), lo32(slot), 0u);
        if (result(ctx) != 0) break;
        call(rdram, ctx, func_80028E90, lo32(s), lo32(lw(rdram, slot)));
    }
    if (lw(rdram, task_scheduler_field(s, sched::kAudioWaiting)) != 0 && lw(rdram, task_scheduler_field(s, sched::kRunningSp)) != 0) {
        call(rdram, ctx, func_80029060, lo32(s));
    } else {
        schedule_and_start(rdram, ctx, frame, s);
    }
    tell_clients(rdram, ctx, s, s);
    leave_frame(rdram, ctx, frame, kTaskSchedulerFrameSize);
}

// Signal processor done: a yielded task goes back to the list's head, any other is reported;
// then the free processors get their next tasks.
void func_80028AD4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, kTaskSchedulerFrameSize);
    const int64_t s = ctx->gpr[a0];
    sw(rdram, addiu(frame, kTaskSchedulerFrameSize), s);
    const int64_t t = lw(rdram, task_scheduler_field(s, sched::kRunningSp));
    sw(rdram, task_scheduler_field(s, sched::kRunningSp), 0);
    bool yielded = false;
    if ((lw(rdram, task_scheduler_field(t, task::kState)) & kStateYieldRequested) != 0) {
        call(rdram, ctx, osSpTaskYielded_recomp, lo32(task_scheduler_field(t, task::kOsTask)));
        yielded = result(ctx) != 0;
    }
    if (yielded) {
        sw(rdram, task_scheduler_field(t, task::kState), lw(rdram, task_scheduler_field(t, task::kState)) | kStateYielded);
        if ((lw(rdram, task_scheduler_field(t, task::kFlags)) & 7) == 3) {
            sw(rdram, task_scheduler_field(t, task::kNext), lw(rdram, task_scheduler_field(s, sched::kGraphicsHead)));
            sw(rdram, task_scheduler_field(s, sched::kGraphicsHead), t);
            if (lw(rdram, task_scheduler_field(s, sched::kGraphicsTail)) == 0) sw(rdram, task_scheduler_field(s, sched::kGraphicsTail), t);
        }
    } else {
        sw(rdram, task_scheduler_field(t, task::kState), lw(rdram, task_scheduler_field(t, task::kState)) & ~kStateNeedsSp);
        call(rdram, ctx, func_80028DA8, lo32(s), lo32(t));
    }
    schedule_and_start(rdram, ctx, frame, lw(rdram, addiu(frame, kTaskSchedulerFrameSize)));
    leave_frame(rdram, ctx, frame, kTaskSchedulerFrameSize);
}

// Display processor done: reports the task, then the free processors get their next tasks.
void func_80028C58(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, kTaskSchedulerFrameSize);
    const int64_t s = ctx->gpr[a0];
    sw(rdram, addiu(frame, kTaskSchedulerFrameSize), s);
    const int64_t t = lw(rdram, task_scheduler_field(s, sched::kRunningDp));
    sw(rdram, task_scheduler_field(s, sched::kRunningDp), 0);
    sw(rdram, task_scheduler_field(t, task::kState), lw(rdram, task_scheduler_field(t, task::kState)) & ~kStateNeedsDp);
    call(rdram, ctx, func_80028DA8, lo32(s), lo32(t));
    schedule_and_start(rdram, ctx, frame, lw(rdram, addiu(frame, kTaskSchedulerFrameSize)));
    leave_frame(rdram, ctx, frame, kTaskSchedulerFrameSize);
}

// The task when the current and the next framebuffer are the same, else 0.
void func_80028D28(uint8_t* rdram, recomp_context* ctx) {
    const int64_t t = ctx->gpr[a0];
    if (t == 0) {
        ctx->gpr[v0] = 0;
        return;
    }
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    sw(rdram, addiu(frame, 0x18), t);
    osViGetCurrentFramebuffer_recomp(rdram, ctx);
    const int64_t current = result(ctx);
    osViGetNextFramebuffer_recomp(rdram, ctx);
    const int64_t next = result(ctx);
    ctx->gpr[v0] = current == next ? lw(rdram, addiu(frame, 0x18)) : 0;
    leave_frame(rdram, ctx, frame, 0x20);
}

// A full queue about to receive a task's done message loses its oldest retrace message (the
// scheduler's own retrace record), so that the blocking send below finds room at once. The frame
// loop's queue takes both the forwarded retraces and the frames' done messages; when the game
// thread falls behind the retraces they fill it, and the blocking send would then wait for the
// game thread while the game thread waits for a sound reply that needs the audio task this thread
// starts on its next retrace: the game would stop for good. Retraces are what a full client queue
// may lose anyway (they are forwarded without blocking); a queue without one is left as it is.
namespace {
namespace mq = vantorelium::os_mesg_queue;
void make_room_for_done_message(uint8_t* rdram, int64_t scheduler, int64_t queue) {
    const int64_t count = lw(rdram, addiu(queue, mq::kMsgCount));
    const int64_t valid = lw(rdram, addiu(queue, mq::kValidCount));
    if (count <= 0 || valid < count) return;
    const int64_t first = lw(rdram, addiu(queue, mq::kFirst));
    const int64_t slots = lw(rdram, addiu(queue, mq::kMsg));
    auto slot = [&](int64_t i) { return slots + ((first + i) % count) * 4; };
    for (int64_t i = 0; i < valid; ++i) {
        if (lw(rdram, slot(i)) != sx32(lo32(scheduler))) continue;
        for (int64_t j = i; j + 1 < valid; ++j) sw(rdram, slot(j), lw(rdram, slot(j + 1)));
        sw(rdram, addiu(queue, mq::kValidCount), valid - 1);
        return;
    }
}
}  // namespace

// Reports a task that needs no processor any more: its done message, and for a frame's last
// graphics task the framebuffer swap (unblanking the screen at the first one). v0 = 1 if reported.
void func_80028DA8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t t = ctx->gpr[a1];
    if ((lw(rdram, task_scheduler_field(t, task::kState)) & 3) != 0) {
        ctx->gpr[v0] = 0;
        return;
    }
    make_room_for_done_message(rdram, ctx->gpr[a0], lw(rdram, task_scheduler_field(t, task::kDoneQueue)));
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    sw(rdram, addiu(frame, 0x18), t);
    call(rdram, ctx, osSendMesg_recomp, lo32(lw(rdram, task_scheduler_field(t, task::kDoneQueue))),
         lo32(lw(rdram, task_scheduler_field(t, task::kDoneMessage))), 1u);
    const int64_t flags = lw(rdram, task_scheduler_field(t, task::kFlags));
    if (lw(rdram, task_scheduler_field(t, task::kOsTask)) == 1 && (flags & kFlagSwap) != 0 && (flags & kFlagLastTask) != 0) {
        if (lw(rdram, guest_addr(kScreenBlankedAtBoot)) != 0) {
            call(rdram, ctx, osViBlack_recomp, 0u);
            sw(rdram, guest_addr(kScreenBlankedAtBoot), 0);
        }
        call(rdram, ctx, osViSwapBuffer_recomp, lo32(lw(rdram, task_scheduler_field(t, task::kFramebuffer))));
    }
    ctx->gpr[v0] = 1;
    leave_frame(rdram, ctx, frame, 0x20);
}

// Appends a task to the audio or the graphics list.
void func_80028E90(uint8_t* rdram, recomp_context* ctx) {
    const int64_t s = ctx->gpr[a0];
    const int64_t t = ctx->gpr[a1];
    const bool audio = lw(rdram, task_scheduler_field(t, task::kOsTask)) == 2;
    const int16_t head = audio ? sched::kAudioHead : sched::kGraphicsHead;
    const int16_t tail = audio ? sched::kAudioTail : sched::kGraphicsTail;
    const int64_t last = lw(rdram, task_scheduler_field(s, tail));
    if (last == 0) {
        sw(rdram, task_scheduler_field(s, head), t);
    } else {
        sw(rdram, task_scheduler_field(last, task::kNext), t);
    }
    sw(rdram, task_scheduler_field(s, tail), t);
    if (audio) sw(rdram, task_scheduler_field(s, sched::kAudioWaiting), 1);
    sw(rdram, task_scheduler_field(t, task::kNext), 0);
    sw(rdram, task_scheduler_field(t, task::kState), lw(rdram, task_scheduler_field(t, task::kFlags)) & 3);
}

// Starts the chosen tasks: a0 scheduler, a1 signal-processor task or 0, a2 display-processor
// task or 0.
void func_80028F38(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x28);
    const int64_t s = ctx->gpr[a0];
    const int64_t sp_task = ctx->gpr[a1];
    const int64_t dp_task = ctx->gpr[a2];
    sw(rdram, addiu(frame, 0x18), s);
    sw(rdram, addiu(frame, 0x1C), sp_task);
    sw(rdram, addiu(frame, 0x20), dp_task);
    if (sp_task != 0) {
        // The data-cache write-back for audio tasks and the task load have empty bodies here.
        sw(rdram, task_scheduler_field(sp_task, task::kState),
           lw(rdram, task_scheduler_field(sp_task, task::kState)) & ~(kStateYieldRequested | kStateYielded));
        call(rdram, ctx, osSpTaskStartGo_recomp, lo32(task_scheduler_field(sp_task, task::kOsTask)));
        const int64_t s2 = lw(rdram, addiu(frame, 0x18));
        sw(rdram, task_scheduler_field(s2, sched::kRunningSp), lw(rdram, addiu(frame, 0x1C)));
        if (lw(rdram, addiu(frame, 0x1C)) == lw(rdram, addiu(frame, 0x20))) {
            sw(rdram, task_scheduler_field(s2, sched::kRunningDp), lw(rdram, addiu(frame, 0x20)));
        }
    }
    const int64_t dp = lw(rdram, addiu(frame, 0x20));
    if (dp != 0 && dp != lw(rdram, addiu(frame, 0x1C))) {
        // Handing the output buffer to the display processor has an empty body here.
        sw(rdram, task_scheduler_field(lw(rdram, addiu(frame, 0x18)), sched::kRunningDp), dp);
    }
    leave_frame(rdram, ctx, frame, 0x28);
}

// Asks the running graphics task to yield.
void func_80029060(uint8_t* rdram, recomp_context* ctx) {
    const int64_t t = lw(rdram, task_scheduler_field(ctx->gpr[a0], sched::kRunningSp));
    if (lw(rdram, task_scheduler_field(t, task::kOsTask)) != 1) return;
    const int64_t frame = enter_frame(rdram, ctx, 0x18);
    sw(rdram, task_scheduler_field(t, task::kState), lw(rdram, task_scheduler_field(t, task::kState)) | kStateYieldRequested);
    osSpTaskYield_recomp(rdram, ctx);
    leave_frame(rdram, ctx, frame, 0x18);
}

// Chooses tasks for the free processors (a3: 2 signal, 1 display) into the words at a1 and a2;
// v0 = the processors still free.
void func_800290D4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x28);
    const int64_t s = ctx->gpr[a0];
    const int64_t sp_choice = ctx->gpr[a1];
    const int64_t dp_choice = ctx->gpr[a2];
    const int64_t free = ctx->gpr[a3];
    int64_t left = free;

    if (lw(rdram, task_scheduler_field(s, sched::kAudioWaiting)) != 0 && (left & kFreeSp) != 0) {
        const int64_t graphics = lw(rdram, task_scheduler_field(s, sched::kGraphicsHead));
        if (graphics != 0 && (lw(rdram, task_scheduler_field(graphics, task::kFlags)) & kFlagBesideAudio) != 0) {
            sw(rdram, sp_choice, graphics);
        } else {
            const int64_t audio = lw(rdram, task_scheduler_field(s, sched::kAudioHead));
            sw(rdram, sp_choice, audio);
            sw(rdram, task_scheduler_field(s, sched::kAudioWaiting), 0);
            const int64_t next = lw(rdram, task_scheduler_field(audio, task::kNext));
            sw(rdram, task_scheduler_field(s, sched::kAudioHead), next);
            if (next == 0) sw(rdram, task_scheduler_field(s, sched::kAudioTail), 0);
        }
        left &= ~kFreeSp;
    } else {
        sw(rdram, addiu(frame, 0x28), s);
        sw(rdram, addiu(frame, 0x2C), sp_choice);
        sw(rdram, addiu(frame, 0x30), dp_choice);
        sw(rdram, addiu(frame, 0x34), free);
        call(rdram, ctx, func_80028D28, lo32(lw(rdram, task_scheduler_field(s, sched::kGraphicsHead))));
        const int64_t head = result(ctx);
        if (head != 0) {
            const int64_t state = lw(rdram, task_scheduler_field(head, task::kState));
            const int64_t kind = lw(rdram, task_scheduler_field(head, task::kFlags)) & 7;
            switch (kind) {
                case 3:
                    if ((state & kStateYielded) != 0) {
                        if ((left & kFreeSp) != 0) {
                            sw(rdram, sp_choice, head);
                            left &= ~kFreeSp;
                            if ((state & kStateNeedsDp) != 0) {
                                sw(rdram, dp_choice, head);
                                left &= ~kFreeDp;
                            }
                            advance_graphics(rdram, s, head);
                        }
                    } else if (left == (kFreeSp | kFreeDp)) {
                        sw(rdram, sp_choice, head);
                        sw(rdram, dp_choice, head);
                        left = 0;
                        advance_graphics(rdram, s, head);
                    }
                    break;
                case 2:
                case 6:
                case 7:
                    if ((state & kStateNeedsSp) != 0 && (left & kFreeSp) != 0) {
                        sw(rdram, sp_choice, head);
                        left &= ~kFreeSp;
                    } else if ((state & kStateNeedsDp) != 0 && (left & kFreeDp) != 0) {
                        sw(rdram, dp_choice, head);
                        left &= ~kFreeDp;
                        advance_graphics(rdram, s, head);
                    }
                    break;
                default:
                    // Kinds 0, 1, 4 and 5 never start: left at the head, the task would hold back
                    // every graphics task behind it and the game would stop drawing for good.
                    fatal_unsupported("func_800290D4", lo32(kind), lo32(head), "graphics-task-kind-never-starts");
            }
        }
    }
    if (left != free) {
        call(rdram, ctx, func_800290D4, lo32(s), lo32(sp_choice), lo32(dp_choice), lo32(left));
        left = result(ctx);
    }
    ctx->gpr[v0] = left;
    leave_frame(rdram, ctx, frame, 0x28);
}
