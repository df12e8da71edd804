// The sound request protocol: the game thread's play, stop and rewind requests to the music and
// effect players, each put at the front of a request queue and answered by the player's handler
// on the audio thread before the sender returns.
#include "generated/guest_globals.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/os_shims.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace guest_globals;

namespace {

constexpr uint32_t kSoundRequestsMusicRequestQueue = 0x80104B10;
constexpr uint32_t kSoundRequestsSoundReplyQueue = 0x80104B48;
constexpr uint32_t kSoundRequestsEffectRequestQueue = 0x80104B80;
constexpr uint32_t kMusicRequest = 0x80104BF0;
constexpr uint32_t kEffectRequest = 0x80104BF8;
constexpr int16_t kSoundRequestsStopMark = 0x1595;
constexpr int16_t kMusicState = 0x450;
constexpr int16_t kEffectState = 0x88;
constexpr int64_t kSoundRequestsStop = 0, kSoundRequestsPlay = 1, kSoundRequestsRewind = 4;
constexpr int16_t kSoundRequestsFrameSize = 0x28;
constexpr int16_t kSavedBusy = 0x18;
constexpr int16_t kReplySlot = 0x1C;

// Step 1: keeps the busy word, raises it and holds the controllers still.
void raise_busy(uint8_t* rdram, int64_t frame) {
    sw(rdram, addiu(frame, kSavedBusy), lw(rdram, guest_addr(kSoundRequestBusy)));
    sw(rdram, guest_addr(kSoundRequestBusy), 1);
    sw(rdram, guest_addr(kControllerPollEnabled), 0);
}
// Step 7: the busy word as it was, the controllers free again.
void restore_busy(uint8_t* rdram, int64_t frame) {
    sw(rdram, guest_addr(kSoundRequestBusy), lw(rdram, addiu(frame, kSavedBusy)));
    sw(rdram, guest_addr(kControllerPollEnabled), 1);
}
// Steps 3 to 6: fills the record, puts it at the front of the queue and waits for the reply.
void send_request(uint8_t* rdram, recomp_context* ctx, int64_t frame, uint32_t queue, uint32_t record, int64_t type,
                  int64_t target) {
    sh(rdram, guest_addr(record), type);
    sw(rdram, guest_addr(record + 4), target);
    call(rdram, ctx, func_80029760, 0u, lo32(target));
    call(rdram, ctx, osJamMesg_recomp, queue, record, 0u);
    call(rdram, ctx, osRecvMesg_recomp, kSoundRequestsSoundReplyQueue, lo32(addiu(frame, kReplySlot)), 1u);
    call(rdram, ctx, func_80029760, 0u);
}

}  // namespace

// Sets a music player's stop mark.
void func_8007ACE8(uint8_t* rdram, recomp_context* ctx) { sb(rdram, addiu(ctx->gpr[a0], kSoundRequestsStopMark), 1); }

// Clears a music player's stop mark.
void func_8007ACF4(uint8_t* rdram, recomp_context* ctx) { sb(rdram, addiu(ctx->gpr[a0], kSoundRequestsStopMark), 0); }

// Play request for a music player that is neither marked stopped nor playing.
void func_8007ACFC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, kSoundRequestsFrameSize);
    const int64_t player = ctx->gpr[a0];
    raise_busy(rdram, frame);
    if (lbu(rdram, addiu(player, kSoundRequestsStopMark)) == 0 && lbu(rdram, addiu(player, kMusicState)) != 1) {
        send_request(rdram, ctx, frame, kSoundRequestsMusicRequestQueue, kMusicRequest, kSoundRequestsPlay, player);
    }
    restore_busy(rdram, frame);
    leave_frame(rdram, ctx, frame, kSoundRequestsFrameSize);
}

// Stop request for a music player, which is marked stopped first.
void func_8007ADF8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, kSoundRequestsFrameSize);
    const int64_t player = ctx->gpr[a0];
    raise_busy(rdram, frame);
    func_8007ACE8(rdram, ctx);
    send_request(rdram, ctx, frame, kSoundRequestsMusicRequestQueue, kMusicRequest, kSoundRequestsStop, player);
    restore_busy(rdram, frame);
    leave_frame(rdram, ctx, frame, kSoundRequestsFrameSize);
}

// Play request for an effect player that is not playing.
void func_8007AEE0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, kSoundRequestsFrameSize);
    const int64_t player = ctx->gpr[a0];
    raise_busy(rdram, frame);
    if (lw(rdram, addiu(player, kEffectState)) != 1) {
        send_request(rdram, ctx, frame, kSoundRequestsEffectRequestQueue, kEffectRequest, kSoundRequestsPlay, player);
    }
    restore_busy(rdram, frame);
    leave_frame(rdram, ctx, frame, kSoundRequestsFrameSize);
}

// Stop request for an effect player.
void func_8007AF98(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, kSoundRequestsFrameSize);
    const int64_t player = ctx->gpr[a0];
    raise_busy(rdram, frame);
    send_request(rdram, ctx, frame, kSoundRequestsEffectRequestQueue, kEffectRequest, kSoundRequestsStop, player);
    restore_busy(rdram, frame);
    leave_frame(rdram, ctx, frame, kSoundRequestsFrameSize);
}

// Restarts a music player: a stop request, the stop mark cleared, then a rewind request.
void func_8007B038(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, kSoundRequestsFrameSize);
    const int64_t player = ctx->gpr[a0];
    sw(rdram, addiu(frame, kSoundRequestsFrameSize), player);
    raise_busy(rdram, frame);
    call(rdram, ctx, func_8007ADF8, lo32(player));
    call(rdram, ctx, func_8007ACF4, lo32(lw(rdram, addiu(frame, kSoundRequestsFrameSize))));
    send_request(rdram, ctx, frame, kSoundRequestsMusicRequestQueue, kMusicRequest, kSoundRequestsRewind, lw(rdram, addiu(frame, kSoundRequestsFrameSize)));
    restore_busy(rdram, frame);
    leave_frame(rdram, ctx, frame, kSoundRequestsFrameSize);
}
