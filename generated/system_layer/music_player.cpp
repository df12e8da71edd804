// The music player record: its set-up, the song set-up, the stream decoder and its ring buffer,
// the volume and pan setters, the volume curve and the period-to-pitch converters. Arguments in
// a0-a3 and the caller's stack words from sp+16, result in v0 (f0 for the converters).
#include <bit>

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
using namespace guest_globals;

namespace {

// StreamDecoder fields.
constexpr int16_t kData = 0x0000, kMusicPlayerWindow = 0x0004, kMusicPlayerInput = 0x1004, kWrite = 0x1008;
// kMusicPlayerMode is 0 when the next byte must be a control byte, 1 inside a literal run and 2
// inside a window copy. kMusicPlayerCount holds the bytes left in that run, and kCopyFrom the
// window index the next copied byte comes from.
constexpr int16_t kMusicPlayerMode = 0x100C, kMusicPlayerCount = 0x100D, kCopyFrom = 0x100E;
constexpr int64_t kWindowMask = 4095;

// Address and byte size of the last copied image. check_song can compare a song with its image
// size only when the song lies at exactly this address.
constexpr uint32_t kMusicPlayerLastCopyDestination = 0x80107284, kMusicPlayerLastCopySize = 0x80107288;
constexpr int64_t kMaxInstruments = 64, kMaxVoices = 16;

// k is not wrapped here, so callers must keep it within 0 to 4095; anything higher would land in
// the decoder's own position fields behind the window.
int64_t window_at(int64_t decoder, int64_t k) { return addu(addiu(decoder, kMusicPlayerWindow), k); }

double music_player_guest_double(const uint8_t* rdram, uint32_t address) {
    return std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, guest_addr(address))));
}

// A song image that the set-up cannot hold: a loader that never finishes, records or voices past
// the player's tables, or events beyond the image that was copied.
void check_song(uint8_t* rdram, int64_t song) {
    // The counts are single bytes at 4 and 5. The length at 6 is a little-endian word that also
    // counts the 4-byte stream length word in front of the events.
    const int64_t voices = lbu(rdram, addiu(song, 4));
    const int64_t instruments = lbu(rdram, addiu(song, 5));
    const uint64_t length = lo32(read_le32(rdram, addiu(song, 6)));
    const char* fault = nullptr;
    uint32_t value = 0;
    if (instruments == 0 || instruments > kMaxInstruments) {
        fault = "song-instrument-count", value = static_cast<uint32_t>(instruments);
    } else if (voices > kMaxVoices) {
        fault = "song-voice-count", value = static_cast<uint32_t>(voices);
    } else if (length < 4 || (lo32(song) == lo32(lw(rdram, guest_addr(kMusicPlayerLastCopyDestination))) &&
                              14 + 16 * static_cast<uint64_t>(instruments) + length >
                                  static_cast<uint64_t>(lo32(lw(rdram, guest_addr(kMusicPlayerLastCopySize)))))) {
        // A length below 4 would go negative once the length word is taken off, and the unsigned
        // copy loop would then run for almost 4 GB. The size test adds 14 header bytes, 16 per
        // instrument and the length: 3 instruments and length 100 need 14 + 48 + 100 = 162 bytes.
        fault = "song-events-beyond-image", value = static_cast<uint32_t>(length);
    }
    if (fault != nullptr) fatal_unsupported("func_80079E68", value, 0x80079E68, fault);
}

// The pitch ratio of a period: (first / q) x second / rate, folded into 0 .. 2.
void period_to_pitch(uint8_t* rdram, recomp_context* ctx, int64_t period, uint32_t first, uint32_t second) {
    // Zero would divide by zero below, and a negative period can only come from the signed
    // converter; both give a ratio of 0.
    if (period <= 0) {
        set_fpr_s(ctx, 0, 0.0f);
        return;
    }
    // The quotient is cut to a whole number before any floating-point work, so period 428 gives
    // 33453, not 33453.7. Even the largest period, 65535, leaves 218, so the next division never
    // meets zero.
    const int64_t q = div32(14318184, period).lo;
    const double rate = static_cast<double>(lo32(lw(rdram, guest_addr(kAudioOutputRate))));
    // The arithmetic runs in double from left to right and is rounded to float once, at the end.
    // The inner cast of q to float loses nothing, as q stays below 2^24.
    float r = static_cast<float>(music_player_guest_double(rdram, first) / static_cast<double>(static_cast<float>(static_cast<int32_t>(q))) *
                                 music_player_guest_double(rdram, second) / rate);
    // A ratio of 2 or more is reported and replaced by 1.0, the unshifted pitch, rather than held
    // at the upper limit.
    if (r >= 2.0f) {
        call(rdram, ctx, func_80029760, 0u);
        r = 1.0f;
    }
    if (r < 0.0f) {
        call(rdram, ctx, func_80029760, 0u);
        r = -r;
    }
    // Written after the calls above, because f0 is the float return register and a callee may
    // overwrite it.
    set_fpr_s(ctx, 0, r);
}

}  // namespace

// Prepares a music player once: clears its state, registers it with the synthesiser and binds
// its voices.
void func_80079D3C(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x30, kConfig = 0x18;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    const int64_t p = ctx->gpr[a0];
    const int64_t voices = ctx->gpr[a2];
    const int64_t count = ctx->gpr[a3];
    // The two stack arguments are words at the caller's sp+16 and sp+20. The guest is big-endian,
    // so the low half of the first is at 0x12 and the low byte of the second at 0x17.
    const int64_t volume = lh(rdram, addiu(frame, kSize + 0x12));
    const int64_t loop = lbu(rdram, addiu(frame, kSize + 0x17));
    // The arguments go into the caller's slots just above this frame, and the voice loop reads
    // them back from there after each call.
    sw(rdram, addiu(frame, kSize), p);
    sw(rdram, addiu(frame, kSize + 8), voices);
    sw(rdram, addiu(frame, kSize + 12), count);
    for (int16_t byte : {mp::kState, mp::kPending, mp::kVolumeRequest, mp::kPanRequest, mp::kReady, mp::kNextInstrument,
                         mp::kCleared, mp::kWait, mp::kStarted, mp::kStopMark}) {
        sb(rdram, addiu(p, byte), 0);
    }
    for (int16_t half : {mp::kFadeState, mp::kTrack, mp::kQueuedTrack, mp::kFadeStep}) sh(rdram, addiu(p, half), 0);
    sb(rdram, addiu(p, mp::kLoadDelay), 1);
    sw(rdram, addiu(p, mp::kInterval), 20000);
    sh(rdram, addiu(p, mp::kFadeVolume), 0x7FFF);
    sw(rdram, addiu(p, mp::kSynth), lw(rdram, guest_addr(kSynthGlobals)));
    sw(rdram, addiu(p, mp::kInstruments), ctx->gpr[a1]);
    sw(rdram, addiu(p, mp::kVoices), voices);
    sh(rdram, addiu(p, mp::kVolume), volume);
    sb(rdram, addiu(p, mp::kLoopFlag), loop);
    // The link, client data, handler and call time are filled in before func_800D5110 gets the
    // player's address. The client data is the player itself.
    sw(rdram, addiu(p, mp::kLink), 0);
    sw(rdram, addiu(p, mp::kClientData), p);
    sw(rdram, addiu(p, mp::kHandler), sx32(kMusicHandler));
    sw(rdram, addiu(p, mp::kCallTime), 0);
    call(rdram, ctx, func_800D5110, lo32(lw(rdram, guest_addr(kSynthGlobals))), lo32(p));
    // One configuration block on the stack serves all the voices, so it is built once before the
    // loop.
    sh(rdram, addiu(frame, kConfig), 10);
    sh(rdram, addiu(frame, kConfig + 2), 0);
    sb(rdram, addiu(frame, kConfig + 4), 0);
    // A count of zero or less binds no voice, since the comparison is signed.
    for (int64_t i = 0; i < lw(rdram, addiu(frame, kSize + 12)); ++i) {
        const int64_t player = lw(rdram, addiu(frame, kSize));
        call(rdram, ctx, func_800D5248, lo32(lw(rdram, addiu(player, mp::kSynth))),
             lo32(voice_at(lw(rdram, addiu(frame, kSize + 8)), i)), lo32(addiu(frame, kConfig)));
    }
    leave_frame(rdram, ctx, frame, kSize);
}

// Lays a song image into a player: header, stream length, events into the area, decoder and ring
// buffer, instrument records. v0 = the next free area address (64-byte aligned).
void func_80079E68(uint8_t* rdram, recomp_context* ctx) {
    // The last three offsets equal or exceed kSize, so they name the caller's argument slots, not
    // locals of this frame.
    constexpr int16_t kSize = 0x30, kPlayer = 0x30, kSong = 0x34, kArea = 0x38;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    const int64_t mode = ctx->gpr[a3];
    sw(rdram, addiu(frame, kPlayer), ctx->gpr[a0]);
    sw(rdram, addiu(frame, kSong), ctx->gpr[a1]);
    sw(rdram, addiu(frame, kArea), ctx->gpr[a2]);
    // The check comes before the player is changed or a queue is created, so a refused song is
    // reported with the old state still in place.
    check_song(rdram, ctx->gpr[a1]);
    const auto player = [&] { return lw(rdram, addiu(frame, kPlayer)); };
    const auto song = [&] { return lw(rdram, addiu(frame, kSong)); };
    const int64_t area = lw(rdram, addiu(frame, kArea));

    // Mode 2 silences the 16 voices before their song data is replaced, and mode 1 creates the
    // message queues. Other modes go straight to loading.
    if (mode == 2) {
        stop_active_voices(rdram, ctx, lw(rdram, addiu(player(), mp::kSynth)), lw(rdram, addiu(player(), mp::kVoices)), 16);
    } else if (mode == 1) {
        call(rdram, ctx, osCreateMesgQueue_recomp, kMusicRequestQueue, kMusicRequestSlots, 8u);
        call(rdram, ctx, osCreateMesgQueue_recomp, kSoundReplyQueue, kSoundReplySlots, 8u);
        call(rdram, ctx, osCreateMesgQueue_recomp, kEffectRequestQueue, kMusicRequestSlots, 8u);
        call(rdram, ctx, osCreateMesgQueue_recomp, kSpareSoundQueue, kSoundReplySlots, 8u);
    }

    // This has to run first: the event length, voice count and instrument count read below are
    // header fields.
    call(rdram, ctx, func_8007E63C, lo32(song()), lo32(addiu(player(), mp::kHeader)));
    const int64_t p = player();
    // Takes off the stream length word that the header's length includes, so a length of 100
    // leaves 96 event bytes to copy.
    const int64_t events = addiu(lw(rdram, addiu(p, mp::kEventLength)), -4);
    sw(rdram, addiu(p, mp::kEventLength), events);
    sw(rdram, addiu(p, mp::kSource), area);
    sw(rdram, addiu(p, mp::kLoopSource), area);
    sw(rdram, addiu(p, mp::kVoiceCount), lbu(rdram, addiu(p, mp::kVoiceCountByte)));
    const int64_t instruments = lbu(rdram, addiu(p, mp::kInstrumentCount));
    // The 16-byte instrument records start at offset 14 and the stream length word follows them.
    // With 3 instruments it lies at 14 + 48 = 62 and the events begin at 66.
    const int64_t length_word = addu(addiu(song(), 14), sll(instruments, 4));
    call(rdram, ctx, func_8007E758, lo32(length_word));
    sw(rdram, addiu(player(), mp::kStreamLength), result(ctx));
    const int64_t source = addiu(length_word, 4);
    // The events must be in the area before the decoder starts, because filling the ring buffer
    // below already decodes from them.
    for (int64_t k = 0; k < lo32(events); ++k) sb(rdram, addu(area, k), lbu(rdram, addu(source, k)));
    // Adding 63 and clearing the low six bits rounds up: an end at 0x1001 becomes 0x1040, while
    // 0x1040 stays as it is.
    const int64_t next = addiu(addu(area, events), 63) & ~int64_t{63};
    sw(rdram, addiu(frame, 0x18), next);
    sw(rdram, addiu(frame, 0x1C), instruments);

    // The decoder must be started before the ring buffer is filled, as func_80079B0C at once draws
    // 256 bytes from it.
    call(rdram, ctx, func_80079660, lo32(area), lo32(addiu(player(), mp::kDecoder)));
    call(rdram, ctx, func_80079B0C, lo32(player()));
    // check_song has limited the count to 64, which keeps these copies inside the player's record
    // table.
    for (int64_t i = 0; i < lw(rdram, addiu(frame, 0x1C)); ++i) {
        call(rdram, ctx, func_8007E6A0, lo32(addu(addiu(song(), 14), sll(i, 4))),
             lo32(addu(addiu(player(), mp::kRecords), sll(i, 4))));
    }
    const int64_t q = player();
    // The player's cursor and v0 both receive the first free address behind the events. kPending
    // is raised only once the stream and the records are in place.
    sw(rdram, addiu(q, mp::kAreaCursor), lw(rdram, addiu(frame, 0x18)));
    sb(rdram, addiu(q, mp::kNextInstrument), 0);
    sb(rdram, addiu(q, mp::kPending), 1);
    sb(rdram, addiu(q, mp::kLoadDelay), 1);
    ctx->gpr[v0] = lw(rdram, addiu(frame, 0x18));
    leave_frame(rdram, ctx, frame, kSize);
}

// Starts a stream decoder on packed data with its initial window.
void func_80079660(uint8_t* rdram, recomp_context* ctx) {
    const int64_t d = ctx->gpr[a1];
    sw(rdram, addiu(d, kData), ctx->gpr[a0]);
    sw(rdram, addiu(d, kMusicPlayerInput), 0);
    sw(rdram, addiu(d, kWrite), 0);
    // The window starts with known contents so that a copy can refer to bytes before any output
    // exists: a rising ramp, a falling ramp, each value four times, then rising ramps to the end.
    // Index 256 holds 255, 511 holds 0 and 516 holds 1. func_80080688 builds the same table for
    // pass S, and packed data depends on every byte of it.
    for (int64_t i = 0; i < 256; ++i) sb(rdram, window_at(d, i), i);
    for (int64_t i = 256; i < 512; ++i) sb(rdram, window_at(d, i), 511 - i);
    for (int64_t i = 512; i < 1536; ++i) sb(rdram, window_at(d, i), (i - 512) >> 2);
    for (int64_t i = 1536; i < 4096; ++i) sb(rdram, window_at(d, i), i & 255);
    // Mode 0 makes the first call read a control byte, which also sets the count, so the count
    // needs no reset here.
    sb(rdram, addiu(d, kMusicPlayerMode), 0);
    sh(rdram, addiu(d, kCopyFrom), 0);
}

// The decoder's next byte: literal runs and copies from its 4096-byte window.
void func_8007979C(uint8_t* rdram, recomp_context* ctx) {
    // All progress lives in the decoder record, so a run can stop after any byte and the next call
    // carries on from there.
    const int64_t d = ctx->gpr[a0];
    const int64_t data = lw(rdram, addiu(d, kData));
    const auto next_input = [&] {
        const int64_t at = lw(rdram, addiu(d, kMusicPlayerInput));
        sw(rdram, addiu(d, kMusicPlayerInput), addiu(at, 1));
        return lbu(rdram, addu(data, at));
    };
    if (lbu(rdram, addiu(d, kMusicPlayerMode)) == 0) {
        const int64_t c = next_input();
        // Control bytes 0 to 15 announce 1 to 16 literal bytes.
        if (c < 16) {
            sb(rdram, addiu(d, kMusicPlayerMode), 1);
            sb(rdram, addiu(d, kMusicPlayerCount), c + 1);
        } else {
            // Higher control bytes give a copy of 3 to 17 bytes. The low four bits and the next
            // byte form an absolute window index, not a distance back. For example, 0x35 0x20
            // copies 5 bytes from index 0x520 = 1312, which in the fresh window yields 200 four
            // times and then 201.
            sb(rdram, addiu(d, kMusicPlayerMode), 2);
            sb(rdram, addiu(d, kMusicPlayerCount), (c >> 4) + 2);
            sh(rdram, addiu(d, kCopyFrom), ((c & 0x0F) << 8) + next_input());
        }
    }
    int64_t out;
    if (lbu(rdram, addiu(d, kMusicPlayerMode)) == 1) {
        out = next_input();
    } else {
        const int64_t from = lhu(rdram, addiu(d, kCopyFrom));
        out = lbu(rdram, window_at(d, from));
        sh(rdram, addiu(d, kCopyFrom), (from + 1) & kWindowMask);
    }
    const int64_t write = lw(rdram, addiu(d, kWrite));
    // Literals and copied bytes alike enter the window, one at a time, so a copy may read bytes it
    // has itself just produced. Starting one position behind the write index repeats the last
    // byte.
    sb(rdram, window_at(d, write), out);
    sw(rdram, addiu(d, kWrite), addiu(write, 1) & kWindowMask);
    // The count is at least 1 here, because a new run sets it and mode returns to 0 as soon as it
    // reaches zero.
    const int64_t left = (lbu(rdram, addiu(d, kMusicPlayerCount)) - 1) & 0xFF;
    sb(rdram, addiu(d, kMusicPlayerCount), left);
    if (left == 0) sb(rdram, addiu(d, kMusicPlayerMode), 0);
    ctx->gpr[v0] = out;
}

// Rewinds a player's ring buffer and fills all of it.
void func_80079B0C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    const int64_t p = ctx->gpr[a0];
    sw(rdram, addiu(frame, 0x20), p);
    // After 256 bytes the write position would have wrapped back to 0, so it is left there. Equal
    // positions therefore mean a full ring to func_80079A80. The decoder must already have been
    // started.
    sh(rdram, addiu(p, mp::kReadPos), 0);
    sh(rdram, addiu(p, mp::kWritePos), 0);
    sw(rdram, addiu(p, mp::kConsumed), 0);
    for (int64_t k = 0; k < 256; ++k) {
        call(rdram, ctx, func_8007979C, lo32(addiu(lw(rdram, addiu(frame, 0x20)), mp::kDecoder)));
        sb(rdram, addiu(addiu(lw(rdram, addiu(frame, 0x20)), mp::kRing), static_cast<int16_t>(k)), result(ctx));
    }
    leave_frame(rdram, ctx, frame, 0x20);
}

// Refills the bytes of the ring buffer consumed since the last refill.
void func_80079A80(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    const int64_t p = ctx->gpr[a0];
    sw(rdram, addiu(frame, 0x20), p);
    // The read position may have run past 255, so both are wrapped before they are compared. With
    // write at 250 and read at 260, which becomes 4, the loop fills 250 to 255 and 0 to 3, ten
    // bytes.
    sh(rdram, addiu(p, mp::kReadPos), lhu(rdram, addiu(p, mp::kReadPos)) & 0xFF);
    sh(rdram, addiu(p, mp::kWritePos), lhu(rdram, addiu(p, mp::kWritePos)) & 0xFF);
    for (;;) {
        const int64_t q = lw(rdram, addiu(frame, 0x20));
        const int64_t write = lhu(rdram, addiu(q, mp::kWritePos));
        // Equal positions mean nothing was consumed, so at most 255 bytes may be used between two
        // refills; a full 256 would look like none.
        if (write == lhu(rdram, addiu(q, mp::kReadPos))) break;
        call(rdram, ctx, func_8007979C, lo32(addiu(q, mp::kDecoder)));
        sb(rdram, addu(addiu(q, mp::kRing), write), result(ctx));
        sh(rdram, addiu(q, mp::kWritePos), (write + 1) & 0xFF);
    }
    leave_frame(rdram, ctx, frame, 0x20);
}

// Sets a player's volume (raised by 0x2000 on tracks 14 to 99) and asks the handler to apply it.
void func_80079B80(uint8_t* rdram, recomp_context* ctx) {
    const int64_t p = ctx->gpr[a1];
    int64_t volume = ctx->gpr[a0];
    const int64_t track = lhu(rdram, addiu(p, mp::kTrack));
    if (track >= 14 && track <= 99) volume = addiu(volume, 0x2000);
    // The value is stored before the request flag is raised, so the flag never stands for a volume
    // not yet written.
    sh(rdram, addiu(p, mp::kVolume), volume);
    sb(rdram, addiu(p, mp::kVolumeRequest), 1);
}

// Sets a player's pan and asks the handler to apply it.
void func_80079BC0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t p = ctx->gpr[a1];
    sb(rdram, addiu(p, mp::kPanValue), ctx->gpr[a0]);
    sb(rdram, addiu(p, mp::kPanRequest), 1);
}

// Posts a volume update (type 11) to a voice's first filter.
void func_80079970(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x28;
    const int64_t voice = ctx->gpr[a1];
    // A voice with no synthesiser voice linked to it has no filter to receive the update, so the
    // call does nothing.
    if (lw(rdram, addiu(voice, pv::kLink)) == 0) return;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    sw(rdram, addiu(frame, kSize), ctx->gpr[a0]);
    sw(rdram, addiu(frame, kSize + 4), voice);
    sw(rdram, addiu(frame, kSize + 8), ctx->gpr[a2]);
    sw(rdram, addiu(frame, kSize + 12), ctx->gpr[a3]);
    call(rdram, ctx, func_800D06B0);
    const int64_t record = result(ctx);
    // When func_800D06B0 returns no record, the update is dropped without a report.
    if (record != 0) {
        sw(rdram, addiu(frame, 0x18), record);
        const int64_t globals = lw(rdram, addiu(frame, kSize));
        const int64_t synth_voice = lw(rdram, addiu(lw(rdram, addiu(frame, kSize + 4)), pv::kLink));
        // The update is stamped with the synthesiser's current sample time plus this voice's own
        // delay.
        sw(rdram, addiu(record, 4), addu(lw(rdram, addiu(globals, kSynthSampleTime)), lw(rdram, addiu(synth_voice, kVoiceDelay))));
        sh(rdram, addiu(record, 8), 11);
        // Reads the low half of the saved third argument word and sign-extends it, so only 16 bits
        // of the volume count.
        sw(rdram, addiu(record, 0x0C), lh(rdram, addiu(frame, kSize + 10)));
        // This call may change registers, so the record's address is fetched again from the frame
        // before its last fields are filled in.
        call(rdram, ctx, func_800D05A8, lo32(globals), lo32(lw(rdram, addiu(frame, kSize + 12))));
        const int64_t r = lw(rdram, addiu(frame, 0x18));
        sw(rdram, addiu(r, 0x10), result(ctx));
        sw(rdram, r, 0);
        const int64_t filter = lw(rdram, addiu(lw(rdram, addiu(lw(rdram, addiu(frame, kSize + 4)), pv::kLink)), kVoiceFilter));
        // The filter's own handler is called with the filter, the number 3 and the finished
        // record; the record must be complete by then.
        ctx->gpr[a0] = filter;
        ctx->gpr[a1] = 3;
        ctx->gpr[a2] = r;
        call_indirect(rdram, ctx, lw(rdram, addiu(filter, kFilterHandler)));
    }
    leave_frame(rdram, ctx, frame, kSize);
}

// Builds the volume curve for a level: entry i = level x sqrt(i) / 16.
void func_80079BD4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    int64_t level = ctx->gpr[a0] & 0xFFFF;
    // Levels that would be negative as signed halfwords become full level: 0xFFFF is stored as
    // 0x7FFF. The signed read in the loop therefore never sees a negative level.
    if (level >= 0x8000) level = 0x7FFF;
    sh(rdram, guest_addr(kEffectVolumeLevel), level);
    for (int64_t i = 0; i < 256; ++i) {
        set_fpr_s(ctx, 12, static_cast<float>(static_cast<int32_t>(i)));
        call(rdram, ctx, func_800D5100);
        const float lvl = static_cast<float>(lh(rdram, guest_addr(kEffectVolumeLevel)));
        // The fraction is cut off, not rounded. At level 0x7FFF, entry 0 is 0 and entry 64 is
        // 32767 x 8 / 16 = 16383.5, stored as 16383.
        sh(rdram, addiu(guest_addr(kEffectVolumeTable), static_cast<int16_t>(2 * i)),
           trunc_w_s(lvl * fpr_s(ctx, 0) / 16.0f));
    }
    leave_frame(rdram, ctx, frame, 0x20);
}

// Pitch ratio of an unsigned 16-bit period (music voices).
void func_8007E36C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    // The mask keeps periods from 0x8000 upwards positive, so only a period of 0 gives a ratio of
    // 0.
    period_to_pitch(rdram, ctx, ctx->gpr[a0] & 0xFFFF, 0x800EE440, 0x800EE448);
    leave_frame(rdram, ctx, frame, 0x20);
}

// Pitch ratio of a signed 16-bit period (effect voices).
void func_8007E4D4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    // Here the same bits are taken as signed, so 0xFFFF is -1 and gives a ratio of 0. Effect
    // voices also use their own pair of constants.
    period_to_pitch(rdram, ctx, static_cast<int16_t>(ctx->gpr[a0]), 0x800EE450, 0x800EE458);
    leave_frame(rdram, ctx, frame, 0x20);
}
