// The sound-effect player's set-up and reset, and the loading of one sound of an effect bank:
// its event stream and the samples of its instruments, each loaded once. Arguments in a0-a3,
// result in v0.
#include <array>

#include "generated/guest_globals.h"
#include "generated/system_layer/sound_driver.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/fatal.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace system_layer::sound;

namespace {

// Prepares what the effect handler plays from: the player's link to the synthesiser, the voices'
// starting values, and sounds laid out one after another in memory at a cursor. Set-up falls
// through into the reset, which empties the slot map and counters, so it must run before the first
// sound is loaded. A load first rehearses its layout without writing sound data, then stores a
// record, the instrument map, the event stream and the missing samples, and returns the cursor for
// the next sound. The slot map links sounds of a bank: a sample already listed there is shared by
// slot number.
int64_t align16(int64_t a) { return a & ~int64_t{15}; }

// Never returns, so the checks that call it need no error path and the code after them may rely on
// the limits they tested.
[[noreturn]] void effect_loading_refuse(uint32_t value, const char* phase) { fatal_unsupported("func_8007C1BC", value, 0x8007C1BC, phase); }

// The instruments of the sound image at `source` (m records) as the loader will meet them.
struct Instrument {
    // Length and loop points count samples, not bytes, so they must be doubled for 16-bit data. Of
    // the flags, bit 0 means 16-bit, bit 2 looped and bit 3 a mirrored loop.
    int64_t length, loop_start, loop_end, flags, sample;
};
Instrument read_instrument(const uint8_t* rdram, int64_t record) {
    const auto word = [&](int16_t k) { return read_le32(rdram, addiu(record, k)); };
    const auto half = [&](int16_t k) { return read_le16(rdram, addiu(record, k)) & 0xFFFF; };
    return {word(0), word(4), word(8), half(12), half(14)};
}

// Checks, before anything is written, that the sound fits the player's tables and, when its
// cursor lies in the audio heap, the heap.
void check_sound(const uint8_t* rdram, int64_t p, int64_t source, int64_t cursor) {
    const int64_t instruments = lbu(rdram, addiu(source, 5));
    const int64_t length = read_le32(rdram, addiu(source, 6));
    // Must match the loader's own formula. The record takes 16 bytes, the instrument map starts at
    // cursor + 0x10 and the stream at the next 16-byte boundary that leaves the map 8 bytes or
    // more: cursor 0x1008 puts the map at 0x1018 and the stream at 0x1020, room for 8 instruments.
    const int64_t stream = align16(addiu(cursor, 0x27));
    if (instruments > subu(stream, addiu(cursor, 0x10))) {
        effect_loading_refuse(static_cast<uint32_t>(instruments), "effect-sound-instruments-reach-stream");
    }
    const int64_t base = lh(rdram, guest_addr(kBankBaseSample));
    // A private copy of the slot map lets new samples be entered as the loader would, so one that
    // two instruments of this sound share is counted once, while the player's map stays as it is.
    std::array<int64_t, ep::kSlotMapSize> map{};
    for (int i = 0; i < ep::kSlotMapSize; ++i) map[i] = lbu(rdram, addiu(p, static_cast<int16_t>(ep::kSlotMap + i)));
    int64_t used = lw(rdram, addiu(p, ep::kSlotsUsed));
    uint64_t end = lo32(align16(addiu(addu(stream, length), 15)));
    for (int64_t k = 0; k < instruments; ++k) {
        const Instrument r = read_instrument(rdram, addu(addiu(source, 14), 16 * k));
        const int64_t relative = r.sample - base;
        // The map stores the number as one byte and uses 255 for a free slot, so 254 is the
        // highest relative number that can be told apart from an empty entry.
        if (relative >= 255) effect_loading_refuse(static_cast<uint32_t>(r.sample), "effect-sample-number-beyond-slot-map");
        const int64_t key = relative & 0xFF;
        bool resident = false;
        for (int i = 0; i < ep::kSlotMapSize && !resident; ++i) resident = map[i] == key;
        if (resident) continue;
        if (used >= it::kSlots || used >= ep::kSlotMapSize) effect_loading_refuse(static_cast<uint32_t>(used + 1), "effect-bank-more-than-80-samples");
        map[used++] = key;
        // A 16-bit sample counts in full even if the loader later squeezes it to 8 bits, because
        // it is unpacked at full size first.
        const uint64_t bytes = (r.flags & 1) != 0 ? 2 * static_cast<uint64_t>(lo32(r.length)) : lo32(r.length);
        // Adds at least 16 spare bytes and rounds to a 16-byte boundary, as the loader does. From
        // 0x1000, 100 bytes give 0x1083, cut down to 0x1080.
        end = (end + bytes + 31) & ~uint64_t{15};
    }
    // The end is kept in 64 bits so that huge lengths cannot wrap round and pass this test. A
    // cursor at or above the heap's end lies in some other buffer, and the limit does not apply to
    // it.
    if (lo32(cursor) < kAudioHeapEnd && end > kAudioHeapEnd) effect_loading_refuse(static_cast<uint32_t>(end), "effect-bank-past-audio-heap");
}

}  // namespace

// Sets the effect player up (a1 = 0) or resets it (a1 nonzero) for a voice count of a2.
void func_8007BDCC(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x28, kConfig = 0x18;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    const int64_t p = ctx->gpr[a0];
    const int64_t count = ctx->gpr[a2] & 0xFF;
    // Registration with the synthesiser and the voice allocation belong to set-up alone; a reset
    // keeps the voices and their last pitch, volume and pan.
    if (ctx->gpr[a1] == 0) {
        sw(rdram, p, 0);
        sw(rdram, addiu(p, 4), p);
        sw(rdram, addiu(p, 8), sx32(kEffectHandler));
        sw(rdram, addiu(p, 0xC), 0);
        sw(rdram, addiu(p, ep::kSynth), lw(rdram, guest_addr(kSynthGlobals)));
        sw(rdram, addiu(p, ep::kInstruments), sx32(kEffectInstruments));
        sw(rdram, addiu(p, ep::kVoices), sx32(kEffectVoices));
        sw(rdram, addiu(p, ep::kVoiceCount), count);
        call(rdram, ctx, func_800D5110, lo32(lw(rdram, addiu(p, ep::kSynth))), lo32(p));
        // One configuration record in the frame serves the allocation of every voice, so it is
        // filled before the loop.
        sh(rdram, addiu(frame, kConfig), 5);
        sh(rdram, addiu(frame, kConfig + 2), 0);
        sb(rdram, addiu(frame, kConfig + 4), 0);
        for (int64_t v = 0; v < count; ++v) {
            call(rdram, ctx, func_800D5248, lo32(lw(rdram, addiu(p, ep::kSynth))), lo32(voice_at(lw(rdram, addiu(p, ep::kVoices)), v)),
                 lo32(addiu(frame, kConfig)));
        }
        for (int64_t v = 0; v < count; ++v) {
            const int64_t voice = voice_at(lw(rdram, addiu(p, ep::kVoices)), v);
            sw(rdram, addiu(voice, pv::kWave), lw(rdram, addiu(p, ep::kInstruments)));
            // The bit pattern of the float 1.0, since pitch is kept as raw float bits.
            sw(rdram, addiu(voice, pv::kPitch), 0x3F800000);
            sh(rdram, addiu(voice, pv::kVolume), 0);
            sb(rdram, addiu(voice, pv::kPan), 0x40);
            // Has to be cleared before the shared part below, which would otherwise take a
            // leftover 1 for a sounding voice and stop it.
            sb(rdram, addiu(voice, pv::kActive), 0);
        }
    }
    // The index runs over voices, so priorities and channel records are cleared for `count`
    // entries, although the handler serves count / 2 channels. The player's layout must have room
    // for that many.
    for (int64_t i = 0; i < count; ++i) {
        sw(rdram, addiu(p, static_cast<int16_t>(ep::kPriorities + 4 * i)), 0);
        const int64_t channel = addiu(p, static_cast<int16_t>(ep::kChannels + ep::kChannelSize * i));
        // Points the channel at control bytes inside its own record, so the handler, which always
        // reads through this pointer, has a valid target. The 0 stored there leaves loop markers
        // switched off.
        sw(rdram, addiu(channel, ec::kControl), addiu(channel, ec::kOwnControl));
        sb(rdram, addiu(channel, ec::kOwnControl), 0);
        const int64_t voice = voice_at(lw(rdram, addiu(p, ep::kVoices)), i);
        if (lbu(rdram, addiu(voice, pv::kActive)) == 1) {
            sb(rdram, addiu(voice, pv::kActive), 0);
            call(rdram, ctx, func_800D5390, lo32(lw(rdram, addiu(p, ep::kSynth))), lo32(voice));
        }
        sw(rdram, addiu(p, static_cast<int16_t>(ep::kCleared + 4 * i)), 0);
        sw(rdram, addiu(p, static_cast<int16_t>(ep::kSlotInstrument + 4 * i)), 0);
    }
    // 0xFF marks a free slot. Together with the count of 0 below it makes the loader treat no
    // sample as resident and fill the slots from the first one again.
    for (int i = 0; i < ep::kSlotMapSize; ++i) sb(rdram, addiu(p, static_cast<int16_t>(ep::kSlotMap + i)), 0xFF);
    for (int64_t c = 0; c < count / 2; ++c) sw(rdram, addiu(p, static_cast<int16_t>(ep::kStamps + 4 * c)), 0);
    sw(rdram, addiu(p, ep::kSlotsUsed), 0);
    sw(rdram, addiu(p, ep::kSoundsLoaded), 0);
    leave_frame(rdram, ctx, frame, kSize);
}

// Loads one sound of an effect bank at the cursor a2: its record, its stream and the samples of
// its instruments that are not resident yet. v0 = the new cursor.
void func_8007C1BC(uint8_t* rdram, recomp_context* ctx) {
    // The player and source slots lie at and beyond the frame's size of 0x50: they are the
    // caller's argument area, where the convention lets a callee save a0 and a1.
    constexpr int16_t kSize = 0x50, kHeader = 0x18, kRecord = 0x28, kPlayer = 0x50, kSource = 0x54;
    constexpr int16_t kCursor = 0x38, kSoundRecord = 0x3C, kStaging = 0x40, kInstrument = 0x44;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    sw(rdram, addiu(frame, kPlayer), ctx->gpr[a0]);
    sw(rdram, addiu(frame, kSource), ctx->gpr[a1]);
    // Runs before the sound table, the record or the slot map is touched, so a refused sound
    // leaves no half-built entry behind.
    check_sound(rdram, ctx->gpr[a0], ctx->gpr[a1], ctx->gpr[a2]);
    const auto p = [&] { return lw(rdram, addiu(frame, kPlayer)); };
    const int64_t q0 = ctx->gpr[a2];
    // Reads the low halfword of the big-endian counter word; it is the number of this sound and
    // its index in the sound table.
    const int64_t k = lhu(rdram, addiu(p(), ep::kSoundsLoaded + 2));
    // Unpacks the 14-byte little-endian header into the frame. The stream length sits at +6 in the
    // source but at +8 in the unpacked copy, where a word load is aligned.
    call(rdram, ctx, func_8007E63C, lo32(ctx->gpr[a1]), lo32(addiu(frame, kHeader)));
    const int64_t source = addiu(lw(rdram, addiu(frame, kSource)), 14);
    sw(rdram, addu(lw(rdram, addiu(p(), ep::kSoundTable)), sll(k, 2)), q0);
    sw(rdram, addiu(frame, kSoundRecord), q0);
    const int64_t instruments = lbu(rdram, addiu(frame, kHeader + 5));
    const int64_t length = lw(rdram, addiu(frame, kHeader + 8));
    const int64_t stream = align16(addiu(q0, 0x27));
    sw(rdram, addiu(q0, 0x0C), lbu(rdram, addiu(frame, kHeader + 4)));
    sw(rdram, q0, stream);
    sw(rdram, addiu(q0, 4), length);
    const int64_t stream_source = addu(source, sll(instruments, 4));
    // Copied byte by byte because the source follows a 14-byte header and so need not be
    // word-aligned. A length of 0 copies nothing.
    for (int64_t b = 0; b < lo32(length); ++b) sb(rdram, addu(stream, b), lbu(rdram, addu(stream_source, b)));
    sw(rdram, addiu(frame, kCursor), align16(addiu(addu(stream, length), 15)));
    // The area behind the sound image in the source buffer serves as work space for each sample in
    // turn, so that buffer must extend beyond the image itself.
    sw(rdram, addiu(frame, kStaging), align16(addiu(addu(stream_source, length), 15)));
    if (lbu(rdram, addiu(frame, kHeader + 4)) >= 3) call(rdram, ctx, func_80029760, 0u);

    for (sw(rdram, addiu(frame, kInstrument), 0); lw(rdram, addiu(frame, kInstrument)) < instruments;
         sw(rdram, addiu(frame, kInstrument), addiu(lw(rdram, addiu(frame, kInstrument)), 1))) {
        const int64_t i = lw(rdram, addiu(frame, kInstrument));
        call(rdram, ctx, func_8007E6A0, lo32(addu(addiu(lw(rdram, addiu(frame, kSource)), 14), sll(i, 4))),
             lo32(addiu(frame, kRecord)));
        const int64_t n = lw(rdram, addiu(frame, kRecord));
        const int64_t loop_start = lw(rdram, addiu(frame, kRecord + 4));
        const int64_t loop_end = lw(rdram, addiu(frame, kRecord + 8));
        const int64_t flags = lhu(rdram, addiu(frame, kRecord + 12));
        const int64_t sample = lhu(rdram, addiu(frame, kRecord + 14));
        const int64_t relative = (sample - lh(rdram, guest_addr(kBankBaseSample))) & 0xFF;
        const int64_t sound_record = lw(rdram, addiu(frame, kSoundRecord));
        int64_t found = -1;
        for (int64_t slot = 0; slot < ep::kSlotMapSize && found < 0; ++slot) {
            if (lbu(rdram, addiu(p(), static_cast<int16_t>(ep::kSlotMap + slot))) == relative) found = slot;
        }
        // The sample is resident, so the sound's map just gets its slot number; neither the cursor
        // nor the count of used slots moves.
        if (found >= 0) {
            sb(rdram, addu(addiu(sound_record, 0x10), i), found);
            continue;
        }
        const int64_t s = lw(rdram, addiu(p(), ep::kSlotsUsed));
        sb(rdram, addiu(p(), static_cast<int16_t>(ep::kSlotMap + s)), relative);
        sb(rdram, addu(addiu(sound_record, 0x10), i), s);
        // Goes by way of the staging area to the cursor. From here on the code works in place on
        // the unpacked sample at q.
        call(rdram, ctx, func_8007AC44, lo32(lw(rdram, addiu(frame, kStaging))), lo32(sample));
        const int64_t q = lw(rdram, addiu(frame, kCursor));
        call(rdram, ctx, func_80081BE8, lo32(lw(rdram, addiu(frame, kStaging))), lo32(q));

        const int64_t table = lw(rdram, addiu(p(), ep::kInstruments));
        const int64_t wave = addu(table, s * it::kWaveSize);
        const bool wide = (flags & 1) != 0, looped = (flags & 4) != 0, mirrored = (flags & 8) != 0;
        int64_t bytes, type, next;
        if (!wide) {
            bytes = n, type = 2, next = align16(addiu(addu(q, n), 31));
            // Fills the 16 bytes after the data, so that a read running past the end meets
            // silence, or for a loop the sound from its start. With a loop from 100 to 500, bytes
            // 500-515 repeat 100-115, or 99 down to 84 when mirrored. Ascending order matters for
            // a forward loop shorter than 16 bytes, which then repeats out of the bytes just
            // written.
            for (int64_t j = 0; j < 16; ++j) {
                const int64_t to = addu(q, looped ? addu(loop_end, j) : addu(n, j));
                const int64_t value = !looped ? 0 : lbu(rdram, addu(q, mirrored ? loop_start - 1 - j : addu(loop_start, j)));
                sb(rdram, to, value);
            }
        } else if (!looped) {
            bytes = n, type = 2, next = align16(addiu(addu(q, sll(n, 1)), 31));
            // Reduces 16-bit samples to 8 bits by keeping the odd byte, the high half of a
            // little-endian sample. It is done in place, which works because byte j is written
            // after it has been read. The cursor still moves past all 2n bytes.
            for (int64_t j = 0; j < lo32(n); ++j) sb(rdram, addu(q, j), lbu(rdram, addu(q, 2 * j + 1)));
        } else {
            bytes = sll(n, 1), type = 1, next = align16(addiu(addu(q, sll(n, 1)), 31));
            for (int64_t j = 0; j < lo32(n); ++j) {
                // Swaps little-endian samples into the guest's byte order: bytes 34 12 become the
                // halfword 0x1234.
                sh(rdram, addu(q, 2 * j), lbu(rdram, addu(q, 2 * j)) | lbu(rdram, addu(q, 2 * j + 1)) << 8);
            }
            for (int64_t j = 0; j < 16; ++j) {
                // Loop points are doubled into byte offsets here. This copies halfwords and must
                // follow the swap, or the repeated samples would have the wrong byte order.
                const int64_t from = mirrored ? 2 * loop_start - 2 - 2 * j : 2 * loop_start + 2 * j;
                sh(rdram, addu(q, 2 * loop_end + 2 * j), lhu(rdram, addu(q, from)));
            }
        }
        sw(rdram, wave, q);
        sw(rdram, addiu(wave, 4), bytes);
        sb(rdram, addiu(wave, 8), type);
        sb(rdram, addiu(wave, 9), 1);
        // A second copy of start and length that stays fixed while the handler rewrites the wave
        // record for notes with a sample offset.
        sw(rdram, addu(addiu(table, it::kStarts), sll(s, 2)), q);
        sw(rdram, addu(addiu(table, it::kLengths), sll(s, 2)), bytes);
        if (looped) {
            const int64_t loop = addu(addiu(table, it::kLoops), s * 12);
            // The loop record takes the points unchanged, in samples, for 8-bit and 16-bit data
            // alike.
            sw(rdram, loop, loop_start);
            sw(rdram, addiu(loop, 4), loop_end);
            sw(rdram, addiu(loop, 8), -1);
            sw(rdram, addiu(wave, 0x0C), loop);
        } else {
            sw(rdram, addiu(wave, 0x0C), 0);
        }
        // The slot counts as used once its wave is complete, and the cursor moves on at the same
        // point, so the next new sample gets a fresh slot and fresh memory.
        sw(rdram, addiu(p(), ep::kSlotsUsed), addiu(s, 1));
        sw(rdram, addiu(frame, kCursor), next);
    }
    sw(rdram, addiu(p(), ep::kSoundsLoaded), addiu(lw(rdram, addiu(p(), ep::kSoundsLoaded)), 1));
    // The cursor is 16-byte aligned, being the rounded end of the stream or of the last new
    // sample, and can be passed as a2 for the next sound.
    ctx->gpr[v0] = lw(rdram, addiu(frame, kCursor));
    leave_frame(rdram, ctx, frame, kSize);
}
