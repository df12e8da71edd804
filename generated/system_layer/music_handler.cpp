// The music players' sequencer handler, which the synthesiser calls on the audio thread: one
// request, then one tick of the player's event stream; and the voice release and note start that
// the effect handler shares. a0 = the player, v0 = microseconds until the next call.
#include "generated/guest_globals.h"
#include "generated/system_layer/sound_driver.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/fatal.h"
#include "runtime/os_shims.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace system_layer::sound;

namespace system_layer::sound {

namespace {

// Takes a parameter record and posts it to the physical voice's first filter.
void post_update(uint8_t* rdram, recomp_context* ctx, int64_t synth_voice, int64_t time, int64_t type, int64_t value,
                 int64_t ramp) {
    call(rdram, ctx, func_800D06B0);
    const int64_t record = result(ctx);
    // Without a record the update is dropped silently, so callers cannot tell whether it was
    // posted.
    if (record == 0) return;
    sw(rdram, addiu(record, 4), time);
    sh(rdram, addiu(record, 8), type);
    sw(rdram, addiu(record, 0x0C), value);
    sw(rdram, addiu(record, 0x10), ramp);
    const int64_t filter = lw(rdram, addiu(synth_voice, kVoiceFilter));
    // The target is a function pointer read from the filter, so its arguments are placed in the
    // registers by hand before the indirect call.
    ctx->gpr[a0] = filter;
    ctx->gpr[a1] = 3;
    ctx->gpr[a2] = record;
    call_indirect(rdram, ctx, lw(rdram, addiu(filter, kFilterHandler)));
}

}  // namespace

// Ends a note softly with two timed updates: type 11 with value 0 starts now and ramps for delay -
// 64 samples, and type 15 follows when the delay is over. A delay of 320 gives a ramp of 256 and
// leaves 64 samples before the second update. The delay must exceed 64 for the ramp to stay
// positive, and the active flag is left to the caller.
void release_voice(uint8_t* rdram, recomp_context* ctx, int64_t globals, int64_t voice, int64_t delay) {
    const int64_t synth_voice = lw(rdram, addiu(voice, pv::kLink));
    // A voice without a physical voice has nothing to release.
    if (synth_voice == 0) return;
    sw(rdram, addiu(synth_voice, kVoiceDelay), delay);
    const int64_t now = lw(rdram, addiu(globals, kSynthSampleTime));
    post_update(rdram, ctx, synth_voice, now, 11, 0, addiu(delay, -64));
    post_update(rdram, ctx, synth_voice, addu(lw(rdram, addiu(globals, kSynthSampleTime)), delay), 15, 0, 0);
}

// Stops voices directly, without the ramp of release_voice. Inactive ones are skipped, so calling
// it twice in a row does nothing the second time.
void stop_active_voices(uint8_t* rdram, recomp_context* ctx, int64_t globals, int64_t voices, int64_t count) {
    for (int64_t v = 0; v < count; ++v) {
        const int64_t voice = voice_at(voices, v);
        if (lbu(rdram, addiu(voice, pv::kActive)) == 0) continue;
        sb(rdram, addiu(voice, pv::kActive), 0);
        call(rdram, ctx, func_800D5390, lo32(globals), lo32(voice));
    }
}

// Starts the voice from its stored wave, pitch, volume and pan, which must be up to date
// beforehand. The last four arguments go on the guest stack from offset 16, since the registers
// carry just four. The caller sets the active flag.
void start_voice(uint8_t* rdram, recomp_context* ctx, int64_t globals, int64_t voice, int64_t ramp) {
    const int64_t frame = enter_frame(rdram, ctx, 0x28);
    sw(rdram, addiu(frame, 16), lh(rdram, addiu(voice, pv::kVolume)));
    sw(rdram, addiu(frame, 20), lbu(rdram, addiu(voice, pv::kPan)));
    sw(rdram, addiu(frame, 24), 0);
    sw(rdram, addiu(frame, 28), ramp);
    call(rdram, ctx, func_800D55F0, lo32(globals), lo32(voice), lo32(lw(rdram, addiu(voice, pv::kWave))),
         lo32(lw(rdram, addiu(voice, pv::kPitch))));
    leave_frame(rdram, ctx, frame, 0x28);
}

}  // namespace system_layer::sound

namespace {

constexpr int64_t kMusicHandlerReleaseDelay = 320;

// The request types of both handlers.
constexpr int64_t kMusicHandlerStop = 0, kMusicHandlerPlay = 1, kMusicHandlerRewind = 4;

// One byte of the player's ring buffer.
int64_t music_handler_next_byte(uint8_t* rdram, int64_t p) {
    // The read position is a running 16-bit count whose low byte indexes the 256-byte ring: 0x1FF
    // reads slot 255 and 0x200 reads slot 0 again.
    const int64_t read = lhu(rdram, addiu(p, mp::kReadPos));
    const int64_t b = lbu(rdram, addu(addiu(p, mp::kRing), read & 0xFF));
    sh(rdram, addiu(p, mp::kReadPos), read + 1);
    // This total is what the handler compares with the stream length to find the end, so each
    // stream byte has to be read through here.
    sw(rdram, addiu(p, mp::kConsumed), addiu(lw(rdram, addiu(p, mp::kConsumed)), 1));
    return b;
}

// A voice's volume from its velocity (0 counts as 1) and the player volume.
int64_t voice_volume(uint8_t* rdram, recomp_context* ctx, int64_t p, int64_t voice) {
    if (lh(rdram, addiu(voice, pv::kVelocity)) == 0) sh(rdram, addiu(voice, pv::kVelocity), 1);
    set_fpr_s(ctx, 12, static_cast<float>(static_cast<int32_t>(lh(rdram, addiu(voice, pv::kVelocity)))));
    call(rdram, ctx, func_800D5100);
    const float g = static_cast<float>(static_cast<int32_t>(lh(rdram, addiu(p, mp::kVolume))));
    // The curve value for the velocity is scaled by the player volume in sixteenths and truncated:
    // a curve value of 1000 at player volume 8 gives 500. Negative results become -1.
    int64_t volume = trunc_w_s(g * fpr_s(ctx, 0) / 16.0f);
    if (volume < 0) volume = -1;
    sh(rdram, addiu(voice, pv::kVolume), volume);
    return lh(rdram, addiu(voice, pv::kVolume));
}

// Flag 0 makes the send non-blocking, so the audio thread never waits on a full reply queue.
void reply(uint8_t* rdram, recomp_context* ctx) { call(rdram, ctx, osSendMesg_recomp, kSoundReplyQueue, 0u, 0u); }

// Restarts the player's decoder on its source and refills the ring buffer.
void rewind_stream(uint8_t* rdram, recomp_context* ctx, int64_t p) {
    // A leftover wait would delay the first event of the new stream. The decoder is then set up
    // before the refill, which takes its data from it.
    sb(rdram, addiu(p, mp::kWait), 0);
    call(rdram, ctx, func_80079660, lo32(lw(rdram, addiu(p, mp::kSource))), lo32(addiu(p, mp::kDecoder)));
    call(rdram, ctx, func_80079B0C, lo32(p));
}

// Reads and applies one event of voice `v`.
void music_event(uint8_t* rdram, recomp_context* ctx, int64_t p, int64_t v) {
    const int64_t globals = lw(rdram, addiu(p, mp::kSynth));
    const int64_t voice = voice_at(lw(rdram, addiu(p, mp::kVoices)), v);
    const auto active = [&] { return lbu(rdram, addiu(voice, pv::kActive)) != 0; };
    // With bit 7 clear, the other status bits say which operands follow. They must be consumed in
    // the order of the tests below, or each later byte of the stream is misread.
    const int64_t status = music_handler_next_byte(rdram, p);
    if (lbu(rdram, addiu(p, mp::kStarted)) == 0) sb(rdram, addiu(p, mp::kStarted), 1);
    if ((status & 0x80) != 0) {
        // A byte such as 0x85 stores a wait of 5 and changes nothing on this voice.
        sb(rdram, addiu(p, mp::kWait), status & 0x7F);
        return;
    }
    // An event with a sample offset ramps over 100, any other over 1.
    const int64_t ramp = (status & 0x04) != 0 ? 100 : 1;
    int64_t volume = 0;
    if ((status & 0x40) != 0) {
        const int64_t low = music_handler_next_byte(rdram, p);
        // The low byte comes first. The top two bits are the octave and the other 14 the value:
        // 0x4100 is octave 1 with 0x100, which shifts to 0x200 before the base of octave 1 is
        // added.
        const int64_t period = low | music_handler_next_byte(rdram, p) << 8;
        const int64_t octave = period >> 14;
        const int64_t sum = addu(sll(period & 0x3FFF, static_cast<unsigned>(octave)),
                                 lw(rdram, addiu(guest_addr(kPeriodOctaveBases), static_cast<int16_t>(octave * 4))));
        call(rdram, ctx, func_8007E36C, lo32(sum & 0xFFFF));
        // The pitch is kept as the raw bits of the float result, not converted to an integer.
        sw(rdram, addiu(voice, pv::kPitch), mfc1(ctx, 0));
    }
    if ((status & 0x20) != 0) {
        sh(rdram, addiu(voice, pv::kVelocity), music_handler_next_byte(rdram, p));
        volume = voice_volume(rdram, ctx, p, voice);
    }
    // Halving brings the byte into 0 to 127, so 200 becomes 100.
    if ((status & 0x10) != 0) sb(rdram, addiu(voice, pv::kPan), music_handler_next_byte(rdram, p) >> 1);
    const int64_t table = lw(rdram, addiu(p, mp::kInstruments));
    if ((status & 0x08) != 0) {
        const int64_t i = music_handler_next_byte(rdram, p);
        sw(rdram, addiu(voice, pv::kWave), addu(table, i * it::kWaveSize));
        // The index is remembered because a later offset event looks up the start and length by
        // instrument, not by wave pointer.
        sb(rdram, addiu(addiu(p, mp::kVoiceInstrument), static_cast<int16_t>(v)), i);
        if (active()) release_voice(rdram, ctx, globals, voice, kMusicHandlerReleaseDelay);
    }
    if ((status & 0x04) != 0) {
        // The offset counts blocks of 256 bytes: 3 moves the start up by 768 and shortens the
        // length by 768, so the end stays put. Both are derived from the table's start and length
        // lists, so repeated offsets do not add up. The result goes into the table's own wave
        // record, which voices on the same instrument share.
        const int64_t offset = sll(music_handler_next_byte(rdram, p), 8);
        const int64_t i = lbu(rdram, addiu(addiu(p, mp::kVoiceInstrument), static_cast<int16_t>(v)));
        const int64_t wave = lw(rdram, addiu(voice, pv::kWave));
        sw(rdram, wave, addu(lw(rdram, addu(addiu(table, it::kStarts), sll(i, 2))), offset));
        sw(rdram, addiu(wave, 4), subu(lw(rdram, addu(addiu(table, it::kLengths), sll(i, 2))), offset));
        if (active()) release_voice(rdram, ctx, globals, voice, kMusicHandlerReleaseDelay);
    }
    if ((status & 0x02) != 0) {
        // The sounding note is released before the same voice is started again.
        if (active()) release_voice(rdram, ctx, globals, voice, kMusicHandlerReleaseDelay);
        start_voice(rdram, ctx, globals, voice, ramp);
        sb(rdram, addiu(voice, pv::kActive), 1);
    }
    if ((status & 0x01) != 0) {
        const int64_t extension = music_handler_next_byte(rdram, p);
        if ((extension & 0x40) != 0) {
            const int64_t tempo = music_handler_next_byte(rdram, p);
            // The result is microseconds per tick: a tempo of 125 gives 125000000 / 6250 = 20000.
            // Tempo 0 keeps the old interval and avoids a division by zero.
            if (tempo != 0) sw(rdram, addiu(p, mp::kInterval), div32(125000000, 50 * tempo).lo);
        }
        // The byte has no effect but must be consumed to keep the stream in step.
        if ((extension & 0x20) != 0) music_handler_next_byte(rdram, p);
    }
    // A note started just now already received its pitch, volume and pan from start_voice. An
    // inactive voice keeps the stored values for its next start.
    if (!active() || (status & 0x02) != 0) return;
    if ((status & 0x40) != 0) call(rdram, ctx, func_800D56E0, lo32(globals), lo32(voice), lo32(lw(rdram, addiu(voice, pv::kPitch))));
    if ((status & 0x20) != 0) call(rdram, ctx, func_80079970, lo32(globals), lo32(voice), lo32(volume), lo32(ramp));
    if ((status & 0x10) != 0) call(rdram, ctx, func_800D5560, lo32(globals), lo32(voice), lo32(lbu(rdram, addiu(voice, pv::kPan))));
}

}  // namespace

// The music players' handler: serves one request, then advances its own player by one tick.
void func_8007B124(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x28, kMessage = 0x18;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    const int64_t p = ctx->gpr[a0];
    const auto finish = [&](int64_t player) {
        ctx->gpr[v0] = lw(rdram, addiu(player, mp::kInterval));
        leave_frame(rdram, ctx, frame, kSize);
    };

    // Flag 0 makes this a poll: an empty queue returns -1 and the tick goes on.
    call(rdram, ctx, osRecvMesg_recomp, kMusicRequestQueue, lo32(addiu(frame, kMessage)), 0u);
    if (result(ctx) != -1) {
        const int64_t request = lw(rdram, addiu(frame, kMessage));
        // The queue is shared by the players, so the target of a request may differ from the
        // player this call is for.
        const int64_t target = lw(rdram, addiu(request, 4));
        const int64_t type = lh(rdram, request);
        if (type == kMusicHandlerStop) {
            stop_active_voices(rdram, ctx, lw(rdram, addiu(target, mp::kSynth)), lw(rdram, addiu(target, mp::kVoices)),
                               lw(rdram, addiu(target, mp::kVoiceCount)));
            // The voices are stopped before the reply, so the waiting sender continues when they
            // are already off.
            sb(rdram, addiu(target, mp::kState), 3);
            reply(rdram, ctx);
            sh(rdram, request, 0);
            // Stop and rewind end the call here with the target's interval, while a play request
            // falls through and p still gets its tick.
            return finish(target);
        }
        if (type == kMusicHandlerPlay) {
            sb(rdram, addiu(target, mp::kState), 1);
            sh(rdram, request, 0);
            reply(rdram, ctx);
        } else if (type == kMusicHandlerRewind) {
            rewind_stream(rdram, ctx, target);
            sh(rdram, request, 0);
            reply(rdram, ctx);
            return finish(target);
        } else {
            // Its sender would wait for a reply that never comes.
            fatal_unsupported("func_8007B124", lo32(type), 0x8007B124, "unknown-sound-request-type");
        }
    }

    if (lbu(rdram, addiu(p, mp::kState)) != 1) return finish(p);
    // The counts are compared unsigned. At the end a player without the loop flag goes to state 0
    // and is not advanced until a play request sets 1 again.
    if (lwu(rdram, addiu(p, mp::kConsumed)) >= lwu(rdram, addiu(p, mp::kStreamLength))) {
        if (lbu(rdram, addiu(p, mp::kLoopFlag)) == 0) {
            sb(rdram, addiu(p, mp::kState), 0);
            return finish(p);
        }
        const int64_t count = lw(rdram, addiu(p, mp::kVoiceCount));
        stop_active_voices(rdram, ctx, lw(rdram, addiu(p, mp::kSynth)), lw(rdram, addiu(p, mp::kVoices)), count);
        for (int64_t v = 0; v < count; ++v) sh(rdram, addiu(voice_at(lw(rdram, addiu(p, mp::kVoices)), v), pv::kState), 0);
        // The source must be replaced first because rewind_stream reads it. The first event of the
        // loop is read on the next call.
        sw(rdram, addiu(p, mp::kSource), lw(rdram, addiu(p, mp::kLoopSource)));
        rewind_stream(rdram, ctx, p);
        return finish(p);
    }
    call(rdram, ctx, func_80079A80, lo32(p));

    const int64_t globals = lw(rdram, addiu(p, mp::kSynth));
    const int64_t voices = lw(rdram, addiu(p, mp::kVoices));
    if (lbu(rdram, addiu(p, mp::kVolumeRequest)) != 0) {
        for (int64_t v = 0; v < lw(rdram, addiu(p, mp::kVoiceCount)); ++v) {
            const int64_t voice = voice_at(voices, v);
            if (lbu(rdram, addiu(voice, pv::kActive)) == 0) continue;
            // The volume is recomputed from the stored velocity, so the new player volume applies
            // to sounding notes. Inactive voices are skipped and keep their old volume until their
            // next velocity event.
            const int64_t volume = voice_volume(rdram, ctx, p, voice);
            call(rdram, ctx, func_80079970, lo32(globals), lo32(voice), lo32(volume), 1u);
        }
        sb(rdram, addiu(p, mp::kVolumeRequest), 0);
    }
    if (lbu(rdram, addiu(p, mp::kPanRequest)) != 0) {
        for (int64_t v = 0; v < lw(rdram, addiu(p, mp::kVoiceCount)); ++v) {
            const int64_t voice = voice_at(voices, v);
            if (lbu(rdram, addiu(voice, pv::kActive)) == 0) continue;
            // The player's pan overwrites the voice's own, and lasts until a pan event for that
            // voice.
            sb(rdram, addiu(voice, pv::kPan), lbu(rdram, addiu(p, mp::kPanValue)));
            call(rdram, ctx, func_800D5560, lo32(globals), lo32(voice), lo32(lbu(rdram, addiu(voice, pv::kPan))));
        }
        sb(rdram, addiu(p, mp::kPanRequest), 0);
    }
    for (int64_t v = 0; v < lw(rdram, addiu(p, mp::kVoiceCount)); ++v) {
        // The wait belongs to the player and falls by one per voice turn, not per tick. With 4
        // voices, a wait of 5 set by voice 1 skips voices 2 and 3, then voices 0 to 2 of the next
        // tick, and voice 3 reads the next event.
        const int64_t wait = lbu(rdram, addiu(p, mp::kWait));
        if (wait != 0) {
            sb(rdram, addiu(p, mp::kWait), wait - 1);
            continue;
        }
        music_event(rdram, ctx, p, v);
    }
    finish(p);
}
