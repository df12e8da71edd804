// The game frame: opens a frame record's display list, lets the mode dispatcher fill it, closes it
// and hands the record's graphics task to the scheduler. o32 arguments; no results.
#include "generated/game_shell/shell_kit.h"
#include "generated/guest_globals.h"
#include "runtime/os_shims.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using namespace shell;

namespace {

constexpr uint32_t kSegment1Base = 0x800DF75C;
constexpr uint32_t kGameFrameDepthImage = 0x80000400;
constexpr uint32_t kSecondListStart = 0x800FDEC0;
constexpr uint32_t kListEndOfRecord1 = 0x8029A000;
constexpr uint32_t kRdpOutputBuffer = 0x800E24F0;
constexpr uint32_t kRdpOutputSize = 0x800E2ABC;
constexpr uint32_t kSchedulerQueuePtr = 0x800FE178;

constexpr uint32_t kListStart = 0x18E8;
constexpr uint32_t kPoolStart = 0x18EC;
constexpr uint32_t kCompletionMessage = 0x18F0;
constexpr uint32_t kColourImage = 0x1910;

}  // namespace

// Opens the display list of frame record a0 with segment 2 at a1: segments, the depth clear and
// the colour image of the record's frame buffer.
void func_800CCB78(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    const uint32_t rec = lo32(ctx->gpr[reg::a0]);
    const uint32_t segment2 = lo32(ctx->gpr[reg::a1]);
    const uint32_t list = ruw(rdram, rec + kListStart);
    ww(rdram, kDisplayListHead, list);
    ww(rdram, kDisplayListStart, list);
    ww(rdram, kDisplayListLimit, rw(rdram, kFrameIndex) != 0 ? kListEndOfRecord1 : ruw(rdram, kSecondListStart));
    const uint32_t pool = ruw(rdram, rec + kPoolStart);
    ww(rdram, kFramePoolTop, pool);
    ww(rdram, kFramePoolBase, pool);

    auto physical = [&](uint32_t address) { return static_cast<uint32_t>(f.call(func_800D0C80, {address})); };
    auto cmd = [&](uint32_t w0, uint32_t w1) { append_command(rdram, kDisplayListHead, w0, w1); };
    const uint32_t frame_buffer = ruw(rdram, rec + kColourImage);
    cmd(0xBC000006, 0);
    cmd(0xBC000406, physical(ruw(rdram, kSegment1Base)));
    cmd(0xBC000806, physical(segment2));
    cmd(0x06000000, 0x01000010);
    cmd(0x06000000, 0x01000030);
    cmd(0xFE000000, physical(kGameFrameDepthImage));
    cmd(0xE7000000, 0);
    cmd(0xBA001402, 0x00300000);
    cmd(0xB900031D, 0);
    cmd(0xFF10013F, physical(kGameFrameDepthImage));
    cmd(0xF7000000, 0xFFFCFFFC);
    cmd(0xF64FC3BC, 0);
    cmd(0xE7000000, 0);
    cmd(0xFF10013F, physical(frame_buffer));
    cmd(0xE7000000, 0);
    cmd(0xBA001402, 0);
    cmd(0x06000000, 0x01000030);
    cmd(0x06000000, 0x01000010);
}

// Takes three arguments and returns; reached only through the indirect-call table.
void func_800CCE6C(uint8_t*, recomp_context*) {}

// The game frame: builds 2 - frames_pending frames (none when two are pending) in alternating
// records and sends their graphics tasks to the scheduler, first-built first.
void func_800CCE7C(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    const uint32_t records = lo32(ctx->gpr[reg::a0]);
    const int32_t pending_at_start = rw(rdram, kFramesInFlight);
    const uint32_t first = ruw(rdram, kFrameIndex);
    // The task table lives in the frame's locals 0 and 1, indexed by record number.
    int32_t n = pending_at_start;
    while (n < 2) {
        const uint32_t i = ruw(rdram, kFrameIndex);
        ww(rdram, kFrameSerial, rw(rdram, kFrameSerial) + 1);
        const uint32_t rec = records + kFrameRecordSize * i;

        int16_t steps = rh(rdram, kInputSteps);
        if (rh(rdram, kGameMode) == 4 && steps >= 6) {
            steps = 5;
        }
        wh(rdram, kFrameSteps, steps);
        ww(rdram, kRetraceTicks, steps);
        wh(rdram, kInputSteps, 0);

        f.call(func_80070118, {rec + 0x68, rec});

        const uint32_t text = ruw(rdram, kScreenDiagnosticText);
        if (text != 0) {
            f.call(func_800335F0, {kDisplayListHead});
            f.call(func_80038478, {kDisplayListHead, 32, 32, text}, {255, 255, 255, 255});
            f.call(func_800338B0, {kDisplayListHead});
        }
        append_command(rdram, kDisplayListHead, 0xE9000000, 0);
        append_command(rdram, kDisplayListHead, 0xB8000000, 0);
        // A list that ran past its buffer has already overwritten the next one.
        const uint32_t head = ruw(rdram, kDisplayListHead);
        if (head > ruw(rdram, kDisplayListLimit)) {
            fatal_unsupported("func_800CCE7C", head, ruw(rdram, kDisplayListLimit), "display_list_overflow");
        }
        ww(rdram, kTaskEventCount, rw(rdram, kTaskEventCount) + 1);
        f.call(shared_empty_function, {rec + 0x68, head - (rec + 0x68)});  // 0x80028814

        ww(rdram, f.local(static_cast<int>(i & 1)), rec);
        const uint32_t list = ruw(rdram, rec + kListStart);
        ww(rdram, rec + 0x40, list);
        ww(rdram, rec + 0x44, (head - list) & ~7u);
        ww(rdram, rec + 0x10, 1);
        ww(rdram, rec + 0x14, 0);
        ww(rdram, rec + 0x18, 0x800DD300);
        ww(rdram, rec + 0x1C, 0xD0);
        ww(rdram, rec + 0x20, 0x800DD3D0);
        ww(rdram, rec + 0x28, 0x800F1570);
        ww(rdram, rec + 0x2C, 0x800);
        ww(rdram, rec + 0x30, 0x80104300);
        ww(rdram, rec + 0x34, 0x400);
        const uint32_t out = ruw(rdram, kRdpOutputBuffer);
        ww(rdram, rec + 0x38, out);
        ww(rdram, rec + 0x3C, (out + ruw(rdram, kRdpOutputSize) + 16) & ~15u);
        ww(rdram, rec + 0x48, 0x80103A00);
        ww(rdram, rec + 0x4C, 0x900);
        ww(rdram, rec + 0x00, 0);
        ww(rdram, rec + 0x08, 0x63);
        ww(rdram, rec + 0x50, kFrameMessageQueue);
        ww(rdram, rec + 0x54, rec + kCompletionMessage);
        ww(rdram, rec + 0x0C, ruw(rdram, rec + kColourImage));

        ww(rdram, kFrameIndex, i ^ 1);
        ww(rdram, kFramesInFlight, rw(rdram, kFramesInFlight) + 1);
        ww(rdram, kFramesSent, rw(rdram, kFramesSent) + 1);
        ++n;
    }
    f.call(shared_empty_function);  // 0x80028814
    if (pending_at_start < 2) {
        const int built = 2 - pending_at_start;
        for (int k = 0; k < built; ++k) {
            const uint32_t task = ruw(rdram, f.local(static_cast<int>((first + k) & 1)));
            const uint32_t queue = ruw(rdram, kSchedulerQueuePtr);
            // frames_pending already counts this task: a task the queue cannot take would stop
            // the frames for good, so it ends the run instead.
            if (f.call(osSendMesg_recomp, {queue, task, 0}) == -1) {
                print_fatal_guest_event("graphics_task_send_failed", task, 0x800CCE7C, "game_frame");
            }
            ww(rdram, kTaskEventCount, rw(rdram, kTaskEventCount) + 1);
        }
    }
}
