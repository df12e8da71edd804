// The EEPROM and controller service (thread 5): save and read requests against a shadow of the
// EEPROM, the block loop paced by retraces, the controller set-up and the per-retrace controller
// read with the stall count. Arguments in a0-a3, result in v0.
#include "generated/guest_globals.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/os_shims.h"
#include "runtime/recomp.h"
#include "runtime/replacements_cartridge_eeprom.h"
#include "runtime/replacements_tasks_threads.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace guest_globals;

namespace {

constexpr uint32_t kEepromControllersRequest = 0x800F2048;  // halfword type, word buffer at +4
constexpr uint32_t kShadow = 0x800F2050;
constexpr uint32_t kDirty = 0x800F2250;
constexpr uint32_t kReadPending = 0x800DF740;
constexpr uint32_t kWritePending = 0x800DF744;
constexpr uint32_t kEventSlot = 0x800DF738;
constexpr uint32_t kWorkSlot = 0x800DF73C;
constexpr uint32_t kServiceClientQueue = kServiceClient + 4;
constexpr uint32_t kServiceEventCount = kServiceEventQueue + 8;
constexpr uint32_t kContStatus = 0x80102580;
constexpr uint32_t kContPads = 0x80102590;
constexpr int64_t kStallReport = 600;
constexpr int kBlocks = 64;

int64_t shadow(int i) { return addiu(guest_addr(kShadow), static_cast<int16_t>(i)); }
int64_t dirty(int block) { return addiu(guest_addr(kDirty), static_cast<int16_t>(block)); }

// Copies the 512 bytes at `source` into the shadow.
void copy_into_shadow(uint8_t* rdram, int64_t source) {
    if ((source & 3) == 0) {
        for (int i = 0; i < 512; i += 4) sw(rdram, shadow(i), lw(rdram, addiu(source, static_cast<int16_t>(i))));
    } else {
        for (int i = 0; i < 512; ++i) sb(rdram, shadow(i), lbu(rdram, addiu(source, static_cast<int16_t>(i))));
    }
}

// Whether the 8 bytes of `block` in the image differ from the shadow.
bool block_differs(uint8_t* rdram, int64_t image, int block) {
    const int16_t at = static_cast<int16_t>(block * 8);
    if ((image & 3) == 0) {
        return lw(rdram, addiu(image, at)) != lw(rdram, shadow(at)) ||
               lw(rdram, addiu(image, static_cast<int16_t>(at + 4))) != lw(rdram, shadow(at + 4));
    }
    for (int k = 0; k < 8; ++k) {
        if (lbu(rdram, addiu(image, static_cast<int16_t>(at + k))) != lbu(rdram, shadow(at + k))) return true;
    }
    return false;
}

// Posts the request record (type, buffer) to the request queue without blocking.
void post_request(uint8_t* rdram, recomp_context* ctx, int64_t buffer, int64_t type, uint32_t pending_byte) {
    sw(rdram, guest_addr(kEepromControllersRequest + 4), buffer);
    sh(rdram, guest_addr(kEepromControllersRequest), type);
    sb(rdram, guest_addr(pending_byte), 1);
    call(rdram, ctx, osSendMesg_recomp, kEepromRequestQueue, kEepromControllersRequest, 0u);
}

// Routes the serial-interface event and the scheduler's retraces to `queue` with `record`.
void route_service_events(uint8_t* rdram, recomp_context* ctx, uint32_t queue, uint32_t record) {
    call(rdram, ctx, osSetEventMesg_recomp, 5u, queue, record);
    sw(rdram, guest_addr(kServiceClientQueue), queue);
}

void write_dirty_blocks(uint8_t* rdram, recomp_context* ctx, int64_t buffer) {
    for (int i = 0; i < kBlocks; ++i) {
        if (lbu(rdram, dirty(i)) != 1) continue;
        sb(rdram, dirty(i), 0);
        call(rdram, ctx, osEepromWrite_recomp, kEepromWorkQueue, static_cast<uint32_t>(i),
             lo32(addiu(buffer, static_cast<int16_t>(8 * i))));
        if (result(ctx) != 0) break;
        call(rdram, ctx, osRecvMesg_recomp, kEepromWorkQueue, kWorkSlot, 1u);
    }
    sb(rdram, guest_addr(kWritePending), 0);
}

void read_all_blocks(uint8_t* rdram, recomp_context* ctx, int64_t buffer) {
    call(rdram, ctx, osEepromRead_recomp, kEepromWorkQueue, 0u, lo32(buffer));
    for (int i = 1; i < kBlocks && result(ctx) == 0; ++i) {
        call(rdram, ctx, osRecvMesg_recomp, kEepromWorkQueue, kWorkSlot, 1u);
        call(rdram, ctx, osEepromRead_recomp, kEepromWorkQueue, static_cast<uint32_t>(i),
             lo32(addiu(buffer, static_cast<int16_t>(8 * i))));
    }
    copy_into_shadow(rdram, buffer);
}

}  // namespace

// Save request: marks the blocks that differ from the shadow, updates the shadow and posts a
// write request when an EEPROM is present.
void func_80029780(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    const int64_t image = ctx->gpr[a0];
    sw(rdram, addiu(frame, 0x20), image);
    for (int b = 0; b < kBlocks; ++b) {
        if (block_differs(rdram, image, b)) {
            sb(rdram, dirty(b), 1);
            call(rdram, ctx, func_80029760, 0u, static_cast<uint32_t>(b));
        }
    }
    copy_into_shadow(rdram, image);
    if (lw(rdram, guest_addr(kEepromPresent)) != 0) {
        post_request(rdram, ctx, image, 1, kWritePending);
    }
    leave_frame(rdram, ctx, frame, 0x20);
}

// Read request: posts a read of all blocks into a0 when an EEPROM is present.
void func_800298C4(uint8_t* rdram, recomp_context* ctx) {
    if (lw(rdram, guest_addr(kEepromPresent)) == 0) return;
    const int64_t frame = enter_frame(rdram, ctx, 0x18);
    post_request(rdram, ctx, ctx->gpr[a0], 2, kReadPending);
    leave_frame(rdram, ctx, frame, 0x18);
}

// Thread 5: joins the scheduler, then serves EEPROM requests and controller reads for ever.
void func_80029938(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    const int64_t slot = addiu(frame, 0x18);
    call(rdram, ctx, osSetEventMesg_recomp, 5u, kServiceEventQueue, kSerialEventRecord);
    call(rdram, ctx, func_800286A8, kScheduler, kServiceClient, kServiceEventQueue);
    sb(rdram, guest_addr(kPreNmiForwarding), 1);
    sw(rdram, guest_addr(kPreNmiFlag), 0);
    for (;;) {
        call(rdram, ctx, osRecvMesg_recomp, kServiceEventQueue, kEventSlot, 1u);
        call(rdram, ctx, osRecvMesg_recomp, kEepromRequestQueue, lo32(slot), 0u);
        if (result(ctx) == 0) {
            const int64_t request = lw(rdram, slot);
            const int64_t type = lh(rdram, request);
            const int64_t buffer = lw(rdram, addiu(request, 4));
            if (type == 1 || type == 2) {
                route_service_events(rdram, ctx, kEepromWorkQueue, kSerialWorkEventRecord);
                if (type == 1) {
                    write_dirty_blocks(rdram, ctx, buffer);
                } else {
                    read_all_blocks(rdram, ctx, buffer);
                }
                route_service_events(rdram, ctx, kServiceEventQueue, kSerialEventRecord);
                sw(rdram, guest_addr(kServiceEventCount), 0);
                if (type == 2) sb(rdram, guest_addr(kReadPending), 0);
            }
        }
        if (lbu(rdram, guest_addr(kReadPending)) != 0 && lbu(rdram, guest_addr(kWritePending)) != 0) {
            continue;
        }
        const int64_t type = lh(rdram, lw(rdram, guest_addr(kEventSlot)));
        if (type == 1) {
            const int64_t completed = lw(rdram, guest_addr(kFramesCompleted));
            if (completed == lw(rdram, guest_addr(kFramesSeenAtRetrace))) {
                const int64_t stalls = addiu(lw(rdram, guest_addr(kStallRetraces)), 1);
                sw(rdram, guest_addr(kStallRetraces), stalls);
                if (stalls == kStallReport) {
                    call(rdram, ctx, func_80029760, 0u, lo32(stalls));
                }
            } else {
                sw(rdram, guest_addr(kFramesSeenAtRetrace), completed);
                sw(rdram, guest_addr(kStallRetraces), 0);
            }
            if (lw(rdram, guest_addr(kControllerReadPermitted)) != 0) {
                sw(rdram, guest_addr(kControllerReadPermitted), 0);
                call(rdram, ctx, osContStartReadData_recomp, kServiceEventQueue);
            }
        } else if (type == 3) {
            call(rdram, ctx, func_8002AE0C);
            sw(rdram, guest_addr(kControllerReadPermitted), 1);
        }
    }
}

// Controller set-up: v0 = -1 when a present controller responds, else the bit-pattern byte.
// Frame: a one-message queue at sp+0x18 with its slot at sp+0x30.
void func_8002AD20(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x38);
    const int64_t queue = addiu(frame, 0x18);
    call(rdram, ctx, osCreateMesgQueue_recomp, lo32(queue), lo32(addiu(frame, 0x30)), 1u);
    call(rdram, ctx, osSetEventMesg_recomp, 5u, lo32(queue), 1u);
    call(rdram, ctx, osContInit_recomp, lo32(queue), kControllerMask, kContStatus);
    if (result(ctx) != 0) {
        call(rdram, ctx, func_80029760, 0u, lo32(result(ctx)));
    }
    int64_t answer = lbu(rdram, guest_addr(kControllerMask));
    for (int port = 0; port < 4; ++port) {
        const bool present = ((lbu(rdram, guest_addr(kControllerMask)) >> port) & 1) != 0;
        const int64_t error = lbu(rdram, addiu(guest_addr(kContStatus), static_cast<int16_t>(4 * port + 3)));
        if (present && (error & 0x08) == 0) {
            answer = -1;
            break;
        }
    }
    ctx->gpr[v0] = answer;
    leave_frame(rdram, ctx, frame, 0x38);
}

// Controller read: fetches the pads and hands each present port's buttons to the game's input
// handler while controller input is enabled.
void func_8002AE0C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    call(rdram, ctx, osContGetReadData_recomp, kContPads);
    if (lw(rdram, guest_addr(kControllerPollEnabled)) != 0) {
        for (int port = 0; port < 4; ++port) {
            if (((lbu(rdram, guest_addr(kControllerMask)) >> port) & 1) == 0) continue;
            const int64_t pad = addiu(guest_addr(kContPads), static_cast<int16_t>(6 * port));
            int64_t buttons;
            if (lbu(rdram, addiu(pad, 4)) != 0) {
                buttons = lh(rdram, guest_addr(kFrontEndGuard)) == 0 ? 0x1000 : 0;
            } else {
                buttons = lhu(rdram, pad);
            }
            call(rdram, ctx, func_8006DF3C, lo32(buttons), static_cast<uint32_t>(port));
        }
    }
    leave_frame(rdram, ctx, frame, 0x20);
}
