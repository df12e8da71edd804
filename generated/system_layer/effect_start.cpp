// Starting, queueing and stopping sound effects: a channel per sub-sound (stealing the oldest when
// none is free), the 16-entry pending table that the effect handler counts down, and stop all.
// Arguments in a0-a3, result in v0.
#include "generated/guest_globals.h"
#include "generated/system_layer/sound_driver.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace system_layer::sound;
using namespace guest_globals;

namespace {

// Sound effects run through a guard, restart or allocate path: func_8007CFA0 first flags the
// channels that already hold the effect id, and otherwise asks func_8007CE78 for one channel per
// sub-sound and fills in its record. Both rely on shared tables, where priority 0 marks a free
// channel, id 255 marks a channel without an effect, and the stamp gives its age. Delayed starts
// wait in the pending table until func_8007D4A4 passes them to func_8007D45C. Entries there are
// usable once their countdown holds the free marker, which func_8007D5E0 writes.
constexpr uint32_t kEffectStartPlayer2State = kMusicPlayer2 + mp::kState;
constexpr uint32_t kStealInitial = 0x800E286C;  // 16 words of the data image
constexpr uint32_t kMode3Block = 0x80113323;
// Sits in the countdown field itself, so a real delay must never be 32000: such an entry would
// read as free and be overwritten.
constexpr int64_t kFreeEntry = 32000;
constexpr int kPendingEntries = 16;
constexpr int16_t kPendingSize = 12;
constexpr int kEffectStartChannels = 8;
// Used for the second attempt: channels held at 240 or below can then be taken, those above 240
// still cannot.
constexpr int64_t kStealPriority = 240;
constexpr int64_t kEffectStartNoChannel = 255;

int64_t effect_start_channel_record(int64_t p, int64_t c) { return addiu(p, static_cast<int16_t>(ep::kChannels + c * ep::kChannelSize)); }
int64_t priority_word(int64_t p, int64_t c) { return addiu(p, static_cast<int16_t>(ep::kPriorities + 4 * c)); }
int64_t stamp_word(int64_t p, int64_t c) { return addiu(p, static_cast<int16_t>(ep::kStamps + 4 * c)); }
// The ids live in one global byte table, unlike the records, priorities and stamps, which are
// offsets inside the player.
int64_t effect_start_channel_id(int64_t c) { return sx32(kEffectChannelIds + static_cast<uint32_t>(c)); }
int64_t pending_entry(int k) { return sx32(kPendingEffects + static_cast<uint32_t>(k * kPendingSize)); }

}  // namespace

// Starts an effect of the loaded bank (level 0); v0 = its handle, or the dummy handle while no
// bank is loaded.
void func_8007D45C(uint8_t* rdram, recomp_context* ctx) {
    if (lw(rdram, guest_addr(kCurrentEffectBank)) == 0) {
        ctx->gpr[v0] = sx32(kEffectDummyHandle);
        return;
    }
    const int64_t frame = enter_frame(rdram, ctx, 0x18);
    call(rdram, ctx, func_8007CFA0, lo32(ctx->gpr[a0]), lo32(ctx->gpr[a1]), lo32(ctx->gpr[a2] & 0xFF), 0u);
    leave_frame(rdram, ctx, frame, 0x18);
}

// Starts an effect at a level: restarts it where it already plays, else takes one channel per
// sub-sound. v0 = the first channel record taken, or the dummy handle.
void func_8007CFA0(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x30, kPlayer = 0x30, kBank = 0x34, kEffect = 0x38, kLevel = 0x3C, kJ = 0x18, kFirst = 0x1C;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    // The arguments go to guest stack slots just above this frame and are read back after the
    // nested calls, so p() is a fresh load each time.
    sw(rdram, addiu(frame, kPlayer), ctx->gpr[a0]);
    sw(rdram, addiu(frame, kBank), ctx->gpr[a1]);
    sw(rdram, addiu(frame, kEffect), ctx->gpr[a2] & 0xFF);
    sw(rdram, addiu(frame, kLevel), ctx->gpr[a3] & 0xFF);
    const auto p = [&] { return lw(rdram, addiu(frame, kPlayer)); };
    const int64_t effect = ctx->gpr[a2] & 0xFF;
    const auto finish = [&](int64_t handle) {
        ctx->gpr[v0] = handle;
        leave_frame(rdram, ctx, frame, kSize);
    };
    const int64_t dummy = sx32(kEffectDummyHandle);
    // State 1 is what the music handler sets when it serves a play request, so effects are refused
    // while that player runs.
    if (lbu(rdram, guest_addr(kEffectStartPlayer2State)) == 1) return finish(dummy);
    const int64_t mode = lh(rdram, guest_addr(kGameMode));
    if (mode == 10 && lo32(ctx->gpr[a1]) == kEffectBankA) return finish(dummy);
    if (mode == 3 && lbu(rdram, guest_addr(kMode3Block)) != 0) return finish(dummy);

    // Each channel holding this id is flagged, so an effect made of several sub-sounds restarts as
    // a whole. The lowest channel supplies the handle, and the level argument is not applied on
    // this path.
    int64_t restarted = -1;
    for (int64_t c = 0; c < kEffectStartChannels; ++c) {
        if (lbu(rdram, effect_start_channel_id(c)) != effect) continue;
        sb(rdram, addiu(effect_start_channel_record(p(), c), ec::kRestart), 1);
        if (restarted < 0) restarted = c;
    }
    if (restarted >= 0) return finish(effect_start_channel_record(p(), restarted));

    // The bank's first word points to 11-byte entries: byte 1 is the sub-sound count, byte 2 the
    // base priority, and the sound indices start at byte 3. Effect 5 is therefore at offset 55.
    const int64_t entry = addu(lw(rdram, lw(rdram, addiu(frame, kBank))), effect * 11);
    const int64_t count = lbu(rdram, addiu(entry, 1));
    if (count == 0) return finish(dummy);
    // -1 means no channel has been taken yet; the first one found is recorded here and gives both
    // the shared control and the returned handle.
    sw(rdram, addiu(frame, kFirst), -1);
    for (sw(rdram, addiu(frame, kJ), 0); lw(rdram, addiu(frame, kJ)) < count; sw(rdram, addiu(frame, kJ), addiu(lw(rdram, addiu(frame, kJ)), 1))) {
        const int64_t j = lw(rdram, addiu(frame, kJ));
        const int64_t e = addu(lw(rdram, lw(rdram, addiu(frame, kBank))), lw(rdram, addiu(frame, kEffect)) * 11);
        // Later sub-sounds rank lower and are easier to steal: a base of 100 with three sub-sounds
        // gives 100, 99 and 98.
        const int64_t priority = (lbu(rdram, addiu(e, 2)) - j) & 0xFF;
        call(rdram, ctx, func_8007CE78, lo32(p()), lo32(priority));
        int64_t c = result(ctx);
        if (c == kEffectStartNoChannel) {
            call(rdram, ctx, func_8007CE78, lo32(p()), lo32(kStealPriority));
            c = result(ctx);
            // Giving up here returns the dummy handle even when earlier sub-sounds already hold
            // channels; those are left as they are.
            if (c == kEffectStartNoChannel) return finish(dummy);
        }
        if (lw(rdram, addiu(frame, kFirst)) < 0) sw(rdram, addiu(frame, kFirst), c);
        const int64_t record = effect_start_channel_record(p(), c);
        // All sub-sounds point at the control block of the first channel, so one write through the
        // returned handle's control reaches the whole effect.
        sw(rdram, addiu(record, ec::kControl), addiu(effect_start_channel_record(p(), lw(rdram, addiu(frame, kFirst))), ec::kOwnControl));
        // A channel owns two voices, 2c and 2c + 1, and both get a request because the channel may
        // have been taken from a sounding effect.
        sb(rdram, addiu(p(), static_cast<int16_t>(ep::kKillRequests + 2 * c)), 2);
        sb(rdram, addiu(p(), static_cast<int16_t>(ep::kKillRequests + 2 * c + 1)), 2);
        // Priority and stamp stay 0 while the record is rewritten and receive their real values
        // last, once the stream pointers and map are complete.
        sw(rdram, priority_word(p(), c), 0);
        sw(rdram, stamp_word(p(), c), 0);
        const int64_t control = lw(rdram, addiu(record, ec::kControl));
        const int64_t level = lw(rdram, addiu(frame, kLevel));
        sb(rdram, addiu(control, 1), level);
        // Byte 2 tells whether a level was given: level 0 stores 0, any other level stores 1.
        sb(rdram, addiu(control, 2), level != 0 ? 1 : 0);
        sb(rdram, effect_start_channel_id(c), lw(rdram, addiu(frame, kEffect)));
        sb(rdram, addiu(record, ec::kRestart), 0);
        // The entry's index byte selects a pointer in the player's sound table. The sound it leads
        // to holds the start, the length and, from offset 0x10, eight map bytes.
        const int64_t sound = lw(rdram, addu(lw(rdram, addiu(p(), ep::kSoundTable)), sll(lbu(rdram, addu(addiu(e, 3), j)), 2)));
        const int64_t start = lw(rdram, sound);
        const int64_t length = lw(rdram, addiu(sound, 4));
        sw(rdram, addiu(record, ec::kRead), start);
        sw(rdram, addiu(record, ec::kEnd), addu(start, length));
        sw(rdram, addiu(record, ec::kLength), length);
        for (int16_t b = 0; b < 8; ++b) sb(rdram, addiu(record, ec::kInstrumentMap + b), lbu(rdram, addiu(sound, 0x10 + b)));
        sw(rdram, priority_word(p(), c), priority);
        // Subtracting j makes later sub-sounds look older, so they are stolen first: at counter
        // 500, three sub-sounds get 500, 499 and 498.
        sw(rdram, stamp_word(p(), c), subu(lw(rdram, guest_addr(kAudioFrameCounter)), j));
    }
    finish(effect_start_channel_record(p(), lw(rdram, addiu(frame, kFirst))));
}

// Picks a channel for priority a1: a free one, else the oldest that the priority may steal;
// v0 = the channel or 255.
void func_8007CE78(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x50, kStamps = 0x08;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    const int64_t p = ctx->gpr[a0];
    const int64_t priority = ctx->gpr[a1] & 0xFF;
    for (int16_t k = 0; k < 16; ++k) sw(rdram, addiu(frame, kStamps + 4 * k), lw(rdram, guest_addr(kStealInitial + 4 * k)));
    int stealable = 0;
    // Two voices serve each channel, so 16 voices give 8 channels.
    const int64_t channels = lw(rdram, addiu(p, ep::kVoiceCount)) / 2;
    for (int64_t c = 0; c < channels; ++c) {
        const int64_t held = lw(rdram, priority_word(p, c));
        if (held == 0) {
            // The lowest free channel wins at once. Nothing is reserved here; the caller claims it
            // by writing the priority.
            ctx->gpr[v0] = c;
            return leave_frame(rdram, ctx, frame, kSize);
        }
        // An equal priority may be stolen: a request at 100 can take a channel held at 100 but not
        // one at 101. A stamp of 0 rules the channel out of the search below.
        if (sltu(priority, held) != 0) {
            sw(rdram, addiu(frame, static_cast<int16_t>(kStamps + 4 * c)), 0);
        } else {
            sw(rdram, addiu(frame, static_cast<int16_t>(kStamps + 4 * c)), lw(rdram, stamp_word(p, c)));
            ++stealable;
        }
    }
    int64_t chosen = kEffectStartNoChannel;
    if (stealable != 0) {
        uint32_t oldest = 0;
        for (int64_t c = 0; c < kEffectStartChannels; ++c) {
            const uint32_t stamp = lo32(lw(rdram, addiu(frame, static_cast<int16_t>(kStamps + 4 * c))));
            // The smallest non-zero stamp wins, and on a tie the lowest channel. Stamps 500, 0 and
            // 498 select channel 2.
            if (stamp != 0 && (chosen == kEffectStartNoChannel || stamp < oldest)) chosen = c, oldest = stamp;
        }
    }
    ctx->gpr[v0] = chosen;
    leave_frame(rdram, ctx, frame, kSize);
}

// Queues an effect to start after a countdown of handler ticks; a full table drops it.
void func_8007D554(uint8_t* rdram, recomp_context* ctx) {
    for (int k = 0; k < kPendingEntries; ++k) {
        const int64_t entry = pending_entry(k);
        if (lh(rdram, addiu(entry, 10)) != kFreeEntry) continue;
        sw(rdram, entry, ctx->gpr[a0]);
        sw(rdram, addiu(entry, 4), ctx->gpr[a1]);
        sb(rdram, addiu(entry, 8), ctx->gpr[a2]);
        // Writing the countdown is what occupies the entry, since the search above looks at no
        // other field.
        sh(rdram, addiu(entry, 10), ctx->gpr[a3]);
        return;
    }
}

// Counts the pending effects down and starts those that are due.
void func_8007D4A4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    for (int k = 0; k < kPendingEntries; ++k) {
        const int64_t entry = pending_entry(k);
        const int64_t countdown = lh(rdram, addiu(entry, 10));
        if (countdown == kFreeEntry) continue;
        sh(rdram, addiu(entry, 10), countdown - 1);
        // A delay of 3 starts the effect on the third pass; 0 and 1 both start it on the next one.
        if (lh(rdram, addiu(entry, 10)) > 0) continue;
        call(rdram, ctx, func_8007D45C, lo32(lw(rdram, entry)), lo32(lw(rdram, addiu(entry, 4))), lo32(lbu(rdram, addiu(entry, 8))));
        // The entry is released after the start call, which still needs the player, bank and
        // effect stored in it.
        sh(rdram, addiu(pending_entry(k), 10), kFreeEntry);
    }
    leave_frame(rdram, ctx, frame, 0x20);
}

// Empties the pending table.
void func_8007D5E0(uint8_t* rdram, recomp_context*) {
    for (int k = 0; k < kPendingEntries; ++k) sh(rdram, addiu(pending_entry(k), 10), kFreeEntry);
}

// Stops every effect: the player is stopped through its queue, its channels freed and its voices
// silenced, then it is resumed.
void func_8007CD44(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x20, kPlayer = 0x20;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    sw(rdram, addiu(frame, kPlayer), ctx->gpr[a0]);
    const auto p = [&] { return lw(rdram, addiu(frame, kPlayer)); };
    call(rdram, ctx, func_8007AF98, lo32(p()));
    // Queued effects are dropped as well, otherwise they would start again once the player
    // resumes.
    call(rdram, ctx, func_8007D5E0);
    const int64_t voices = lw(rdram, addiu(p(), ep::kVoiceCount));
    for (int64_t i = 0; i < voices; ++i) {
        const int64_t voice = voice_at(lw(rdram, addiu(p(), ep::kVoices)), i);
        if (lbu(rdram, addiu(voice, pv::kActive)) == 1) {
            call(rdram, ctx, func_800D5390, lo32(lw(rdram, addiu(p(), ep::kSynth))), lo32(voice));
            sb(rdram, addiu(voice, pv::kActive), 0);
        }
        sw(rdram, priority_word(p(), i), 0);
        sb(rdram, lw(rdram, addiu(effect_start_channel_record(p(), i), ec::kControl)), 0);
        sb(rdram, addiu(p(), static_cast<int16_t>(ep::kKillRequests + i)), 1);
    }
    for (int64_t c = 0; c < voices / 2; ++c) {
        sw(rdram, stamp_word(p(), c), 0);
        // Without this the restart scan in func_8007CFA0 would still match the old id and merely
        // flag the channel instead of loading the sound again.
        sb(rdram, effect_start_channel_id(c), 255);
    }
    // The player resumes last, when priorities, stamps and ids already describe an idle player.
    call(rdram, ctx, func_8007AEE0, lo32(p()));
    leave_frame(rdram, ctx, frame, kSize);
}
