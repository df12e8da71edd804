// The sound-effect player's handler, which the synthesiser calls on the audio thread: one
// request, the pending effects, channel restarts and voice kills, then one tick of every busy
// channel's stream. a0 = the effect player, v0 = microseconds until the next call.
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

namespace {

// Keeps two voices per channel, 2c and 2c + 1, both fed from the channel's single stream through
// one read pointer and one wait counter. A tick first carries out the restart and kill flags that
// earlier ticks or other code left in the player, then lets each slot of a busy channel either
// count down a wait or apply one event. Events write pitch, volume, pan and wave into the voice
// record, and a later event of the same slot builds on those values. The end of a stream raises
// kill flags that the next tick's first pass carries out, so that pass must stay ahead of the
// stream pass.
constexpr int64_t kEffectHandlerReleaseDelay = 576;
constexpr int64_t kRamp = 500;
constexpr int64_t kEffectHandlerStop = 0, kEffectHandlerPlay = 1;

int64_t effect_handler_channel_record(int64_t p, int64_t c) { return addiu(p, static_cast<int16_t>(ep::kChannels + c * ep::kChannelSize)); }
int64_t wait_counter(int64_t c) { return sx32(kEffectWaitCounters + static_cast<uint32_t>(c)); }
int64_t effect_handler_channel_id(int64_t c) { return sx32(kEffectChannelIds + static_cast<uint32_t>(c)); }
int64_t table_volume(const uint8_t* rdram, int64_t k) {
    // The mask keeps the index within 0 to 255; entries are signed halfwords, so index 5 reads
    // byte offset 10.
    return lh(rdram, addiu(guest_addr(kEffectVolumeTable), static_cast<int16_t>(2 * (k & 0xFF))));
}

// One byte of a channel's stream.
int64_t effect_handler_next_byte(uint8_t* rdram, int64_t channel) {
    // The read pointer lives in the channel record and serves both slots, so a byte taken for one
    // voice is gone for the other. Operands must therefore be consumed even when their value is
    // not used.
    const int64_t at = lw(rdram, addiu(channel, ec::kRead));
    sw(rdram, addiu(channel, ec::kRead), addiu(at, 1));
    return lbu(rdram, at);
}

// The sample slot that the channel's stream instrument `n` plays.
int64_t mapped_slot(const uint8_t* rdram, int64_t channel, int64_t n) {
    return lbu(rdram, addu(addiu(channel, ec::kInstrumentMap), n));
}

// Silences a voice now: release, stop and inactive.
void kill_voice(uint8_t* rdram, recomp_context* ctx, int64_t globals, int64_t voice) {
    // The release goes first because it needs the note still running; the active flag falls last,
    // once both calls have been made.
    release_voice(rdram, ctx, globals, voice, kEffectHandlerReleaseDelay);
    call(rdram, ctx, func_800D5390, lo32(globals), lo32(voice));
    sb(rdram, addiu(voice, pv::kActive), 0);
}

// Starts a voice that never sounded, silently, so that its release and stop have a note to end.
void start_silently(uint8_t* rdram, recomp_context* ctx, int64_t globals, int64_t voice) {
    const int64_t frame = enter_frame(rdram, ctx, 0x28);
    // Under the calling convention the first four arguments travel in a0-a3 and the fifth onwards
    // from sp+16, so these four words are arguments five to eight of the call below.
    sw(rdram, addiu(frame, 16), 0);
    sw(rdram, addiu(frame, 20), 0);
    sw(rdram, addiu(frame, 24), 0);
    sw(rdram, addiu(frame, 28), 100);
    call(rdram, ctx, func_800D55F0, lo32(globals), lo32(voice), lo32(lw(rdram, addiu(voice, pv::kWave))), 0u);
    leave_frame(rdram, ctx, frame, 0x28);
}

// Reads and applies one event of slot `s` of channel `c`.
void effect_event(uint8_t* rdram, recomp_context* ctx, int64_t p, int64_t c, int64_t s) {
    const int64_t globals = lw(rdram, addiu(p, ep::kSynth));
    const int64_t channel = effect_handler_channel_record(p, c);
    const int64_t control = lw(rdram, addiu(channel, ec::kControl));
    const int64_t voice = voice_at(lw(rdram, addiu(p, ep::kVoices)), 2 * c + s);
    const int64_t instrument_word = addiu(p, static_cast<int16_t>(ep::kSlotInstrument + 8 * c + 4 * s));
    const int64_t table = lw(rdram, addiu(p, ep::kInstruments));
    const auto active = [&] { return lbu(rdram, addiu(voice, pv::kActive)) != 0; };
    const auto level_flag = [&] { return lbu(rdram, addiu(control, 2)) != 0; };
    const int64_t status = effect_handler_next_byte(rdram, channel);
    // A set top bit makes the whole byte a wait: 0x83 stores 3 and takes no operands. Otherwise
    // the lower seven bits say which operands follow, and they are read in order from bit 0x40
    // down to 0x01; changing the order of these blocks would misread the stream.
    if ((status & 0x80) != 0) {
        sb(rdram, wait_counter(c), status & 0x7F);
        return;
    }
    int64_t volume = 0;
    if ((status & 0x40) != 0) {
        // The helper gets the address of the two-byte operand but does not move the stream, so the
        // pointer is advanced by 2 here.
        call(rdram, ctx, func_8007E710, lo32(lw(rdram, addiu(channel, ec::kRead))));
        sw(rdram, addiu(channel, ec::kRead), addiu(lw(rdram, addiu(channel, ec::kRead)), 2));
        const int64_t period = result(ctx) & 0xFFFF;
        const int64_t octave = period >> 14;
        // The top two bits pick the octave and the low 14 bits are shifted by it. For 0x4100 the
        // octave is 1 and the low part 0x100, giving 0x200 plus the second entry of the base
        // table.
        const int64_t sum = addu(sll(period & 0x3FFF, static_cast<unsigned>(octave)),
                                 lw(rdram, addiu(guest_addr(kPeriodOctaveBases), static_cast<int16_t>(octave * 4))));
        call(rdram, ctx, func_8007E4D4, lo32(static_cast<int16_t>(sum)));
        sw(rdram, addiu(voice, pv::kPitch), mfc1(ctx, 0));
    }
    if ((status & 0x20) != 0) {
        const int64_t operand = effect_handler_next_byte(rdram, channel);
        // With the level flag set, control byte 1 replaces the stream's volume. The operand has
        // already been read by then, which keeps the stream in step either way.
        volume = table_volume(rdram, level_flag() ? lbu(rdram, addiu(control, 1)) : operand);
        sh(rdram, addiu(voice, pv::kVolume), volume);
    }
    // Halving brings the byte from 0-255 into 0-127, the range in which set-up's 0x40 is the
    // middle.
    if ((status & 0x10) != 0) sb(rdram, addiu(voice, pv::kPan), effect_handler_next_byte(rdram, channel) >> 1);
    if ((status & 0x08) != 0) {
        const int64_t n = effect_handler_next_byte(rdram, channel);
        sw(rdram, addiu(voice, pv::kWave), addu(table, mapped_slot(rdram, channel, n) * it::kWaveSize));
        // Remembers the stream's own instrument number, not the sample slot, because a later event
        // without bit 0x08 maps it again to find the wave's start and length.
        sw(rdram, instrument_word, n);
        if (active()) release_voice(rdram, ctx, globals, voice, kEffectHandlerReleaseDelay);
    }
    const auto set_wave = [&](int64_t offset) {
        const int64_t slot = mapped_slot(rdram, channel, lw(rdram, instrument_word));
        const int64_t wave = lw(rdram, addiu(voice, pv::kWave));
        // The wave record belongs to the sample slot, not to the voice, and is rewritten in place.
        // Working from the separate start and length tables keeps offsets from adding up: operand
        // 2 always gives start + 512 and length - 512, whatever the previous note used.
        sw(rdram, wave, addu(lw(rdram, addu(addiu(table, it::kStarts), sll(slot, 2))), offset));
        sw(rdram, addiu(wave, 4), subu(lw(rdram, addu(addiu(table, it::kLengths), sll(slot, 2))), offset));
    };
    if ((status & 0x04) != 0) set_wave(sll(effect_handler_next_byte(rdram, channel), 8));
    if ((status & 0x02) != 0) {
        // A start without an offset must put the full sample back, since an earlier event may have
        // left the shared wave record pointing into its middle.
        if ((status & 0x04) == 0) set_wave(0);
        if (active()) release_voice(rdram, ctx, globals, voice, kEffectHandlerReleaseDelay);
        start_voice(rdram, ctx, globals, voice, kRamp);
        sb(rdram, addiu(voice, pv::kActive), 1);
    }
    if ((status & 0x01) != 0) {
        const int64_t extension = effect_handler_next_byte(rdram, channel);
        if ((extension & 0x40) != 0) {
            const int64_t tempo = effect_handler_next_byte(rdram, channel);
            // Sets the time between handler calls for all channels, not just this one. Tempo 125
            // gives 125000000 / 6250 = 20000 microseconds, or 50 ticks a second; tempo 0 is
            // skipped and so never reaches the division.
            if (tempo != 0) sw(rdram, guest_addr(kEffectTickInterval), div32(125000000, 50 * tempo).lo);
        }
        if ((extension & 0x20) != 0) {
            const int64_t marker = effect_handler_next_byte(rdram, channel);
            // Loop markers are obeyed only while control byte 0 is 1; with another value the
            // stream runs on past them to its end. Marker 1 saves the position just behind itself,
            // so the jump made by marker 2 resumes with the event after the mark.
            if (lbu(rdram, control) == 1) {
                if (marker == 1) sw(rdram, addiu(channel, ec::kLoopPoint), lw(rdram, addiu(channel, ec::kRead)));
                if (marker == 2) sw(rdram, addiu(channel, ec::kRead), lw(rdram, addiu(channel, ec::kLoopPoint)));
            }
        }
    }
    // A voice that keeps sounding gets its changed values passed on one by one. An event that
    // starts a note skips this, and an inactive voice just keeps the values in its record for a
    // later start.
    if (active() && (status & 0x02) == 0) {
        if ((status & 0x40) != 0) call(rdram, ctx, func_800D56E0, lo32(globals), lo32(voice), lo32(lw(rdram, addiu(voice, pv::kPitch))));
        if ((status & 0x20) != 0) call(rdram, ctx, func_80079970, lo32(globals), lo32(voice), lo32(volume), lo32(kRamp));
        if ((status & 0x10) != 0) call(rdram, ctx, func_800D5560, lo32(globals), lo32(voice), lo32(lbu(rdram, addiu(voice, pv::kPan))));
    }
    // While the level flag is set, each event other than a wait ramps the voice to the controlled
    // level again, so a change of control byte 1 is heard at the slot's next event rather than at
    // once.
    if (active() && level_flag()) {
        const int64_t level = table_volume(rdram, lbu(rdram, addiu(control, 1)));
        sh(rdram, addiu(voice, pv::kVolume), level);
        call(rdram, ctx, func_80079970, lo32(globals), lo32(voice), lo32(level), lo32(kRamp));
    }
}

}  // namespace

// The effect player's handler.
void func_8007D620(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x28, kMessage = 0x18;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    const int64_t p = ctx->gpr[a0];
    // Every normal exit goes through here, because v0 must carry the interval even when nothing is
    // playing. It is read at the end, so a tempo event in this tick already counts.
    const auto finish = [&] {
        ctx->gpr[v0] = lw(rdram, guest_addr(kEffectTickInterval));
        leave_frame(rdram, ctx, frame, kSize);
    };

    call(rdram, ctx, osRecvMesg_recomp, kEffectRequestQueue, lo32(addiu(frame, kMessage)), 0u);
    // The receive does not block: -1 means that the queue was empty and the slot in the frame
    // holds no request. At most one request is taken per tick.
    if (result(ctx) != -1) {
        const int64_t request = lw(rdram, addiu(frame, kMessage));
        const int64_t target = lw(rdram, addiu(request, 4));
        const int64_t type = lh(rdram, request);
        if (type == kEffectHandlerStop) {
            stop_active_voices(rdram, ctx, lw(rdram, addiu(target, ep::kSynth)), lw(rdram, addiu(target, ep::kVoices)),
                               lw(rdram, addiu(target, ep::kVoiceCount)));
            sw(rdram, addiu(target, ep::kState), 3);
            call(rdram, ctx, osSendMesg_recomp, kSoundReplyQueue, 0u, 0u);
            sh(rdram, request, 0);
            return finish();
        }
        if (type != kEffectHandlerPlay) {
            // Its sender would wait for a reply that never comes.
            fatal_unsupported("func_8007D620", lo32(type), 0x8007D620, "unknown-sound-request-type");
        }
        sw(rdram, addiu(target, ep::kState), 1);
        sh(rdram, request, 0);
        call(rdram, ctx, osSendMesg_recomp, kSoundReplyQueue, 0u, 0u);
    }
    // State 1 is set by a play request and 3 by a stop. In any other state than 1 the flags and
    // streams stay untouched until a play request arrives.
    if (lw(rdram, addiu(p, ep::kState)) != 1) return finish();
    call(rdram, ctx, func_8007D4A4);

    const int64_t globals = lw(rdram, addiu(p, ep::kSynth));
    const int64_t voices = lw(rdram, addiu(p, ep::kVoices));
    const int64_t count = lw(rdram, addiu(p, ep::kVoiceCount));
    for (int64_t v = 0; v < count; ++v) {
        const int64_t c = v / 2;
        const int64_t channel = effect_handler_channel_record(p, c);
        // The loop visits each channel twice, once per voice. Clearing the flag on the first visit
        // keeps the second from rewinding again.
        if (lbu(rdram, addiu(channel, ec::kRestart)) != 0) {
            sb(rdram, wait_counter(c), 0);
            // The start of the stream is not stored by itself here but derived as end minus
            // length.
            sw(rdram, addiu(channel, ec::kRead), subu(lw(rdram, addiu(channel, ec::kEnd)), lw(rdram, addiu(channel, ec::kLength))));
            sb(rdram, addiu(channel, ec::kRestart), 0);
            // Both voices of the channel end their notes; the stream starts them again.
            for (int64_t s = 0; s < 2; ++s) {
                const int64_t voice = voice_at(voices, 2 * c + s);
                if (lbu(rdram, addiu(voice, pv::kActive)) != 0) kill_voice(rdram, ctx, globals, voice);
            }
        }
        const int64_t kill = addiu(p, static_cast<int16_t>(ep::kKillRequests + v));
        const int64_t request = lbu(rdram, kill);
        if (request != 0) {
            sb(rdram, wait_counter(c), 0);
            // Request 2 silences the voice but leaves the channel's id in place; another nonzero
            // request also sets the id to 255, the value for a free channel.
            if (request != 2) sb(rdram, effect_handler_channel_id(c), 255);
            sb(rdram, kill, 0);
            const int64_t voice = voice_at(voices, v);
            if (lbu(rdram, addiu(voice, pv::kActive)) == 0) start_silently(rdram, ctx, globals, voice);
            kill_voice(rdram, ctx, globals, voice);
        }
    }

    for (int64_t c = 0; c < count / 2; ++c) {
        sb(rdram, guest_addr(kEffectChannelCursor), c);
        const int64_t channel = effect_handler_channel_record(p, c);
        // A priority of 0 marks an idle channel, and a read pointer of 0 one without a stream;
        // neither may reach the byte reads below.
        if (lw(rdram, addiu(p, static_cast<int16_t>(ep::kPriorities + 4 * c))) == 0 || lw(rdram, addiu(channel, ec::kRead)) == 0) {
            continue;
        }
        const int64_t control = lw(rdram, addiu(channel, ec::kControl));
        if (lbu(rdram, control) == 3) sb(rdram, control, 0);
        for (int64_t s = 0; s < 2; ++s) {
            // The wait is counted in slots, not ticks, so its parity picks the voice for the next
            // event. If slot 0 reads 0x83, slot 1 and both slots of the next tick use up the 3 and
            // slot 0 reads again; with 0x82 the next event falls to slot 1 of the next tick.
            const int64_t wait = lbu(rdram, wait_counter(c));
            if (wait != 0) {
                sb(rdram, wait_counter(c), wait - 1);
                continue;
            }
            if (lwu(rdram, addiu(channel, ec::kRead)) < lwu(rdram, addiu(channel, ec::kEnd))) {
                effect_event(rdram, ctx, p, c, s);
                continue;
            }
            // The stream has ended: the channel is free and its voices are silenced next tick.
            sb(rdram, effect_handler_channel_id(c), 255);
            sb(rdram, addiu(voice_at(voices, 2 * c + s), pv::kActive), 0);
            sb(rdram, wait_counter(c), 0);
            sw(rdram, addiu(p, static_cast<int16_t>(ep::kPriorities + 4 * c)), 0);
            // Both voices are flagged, not just the slot that met the end, because the other one
            // may still be sounding. The priority of 0 keeps the stream pass away from the channel
            // meanwhile.
            sb(rdram, addiu(p, static_cast<int16_t>(ep::kKillRequests + 2 * c)), 1);
            sb(rdram, addiu(p, static_cast<int16_t>(ep::kKillRequests + 2 * c + 1)), 1);
        }
    }
    finish();
}
