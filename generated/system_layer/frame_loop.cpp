// The frame loop: one message of the frame message queue per step, the game frame while fewer
// than two frames are in flight, the frame counters and the pre-NMI music stop.
#include "generated/guest_globals.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/os_shims.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace guest_globals;

namespace system_layer {

void frame_loop_step(uint8_t* rdram, recomp_context* ctx, int64_t slot, bool run_frame, bool pre_nmi_print) {
    call(rdram, ctx, osRecvMesg_recomp, kFrameMessageQueue, lo32(slot), 1u);
    // The frame runs before the message that allowed it is handled.
    if (run_frame && sltiu(lw(rdram, guest_addr(kFramesInFlight)), 2) != 0) {
        call(rdram, ctx, func_800CCE7C, kFrameRecord0);
    }
    const int64_t type = lh(rdram, lw(rdram, slot));
    if (type == 2) {
        sw(rdram, guest_addr(kFramesCompleted), addiu(lw(rdram, guest_addr(kFramesCompleted)), 1));
        sw(rdram, guest_addr(kFramesInFlight), addiu(lw(rdram, guest_addr(kFramesInFlight)), -1));
    } else if (type == 4) {
        sw(rdram, guest_addr(kPreNmiFlag), 1);
        if (pre_nmi_print) {
            call(rdram, ctx, func_80029760, 0u);
        }
        call(rdram, ctx, func_8007ADF8, kMusicPlayer0);
        call(rdram, ctx, func_8007ADF8, kMusicPlayer1);
        call(rdram, ctx, func_8007ADF8, kMusicPlayer2);
    }
}

}  // namespace system_layer

using namespace system_layer;

// The frame loop; never returns.
void func_8002A218(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    for (;;) {
        frame_loop_step(rdram, ctx, addiu(frame, 0x18), true, false);
    }
}

// Takes and handles one message without running the game frame.
void func_8002A140(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    frame_loop_step(rdram, ctx, addiu(frame, 0x18), false, false);
    leave_frame(rdram, ctx, frame, 0x20);
}

// Returns once every frame sent so far has finished.
void func_80033470(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x18);
    while (slt(lw(rdram, guest_addr(kFramesCompleted)), lw(rdram, guest_addr(kFramesSent))) != 0) {
        call(rdram, ctx, func_8002A140);
    }
    leave_frame(rdram, ctx, frame, 0x18);
}
