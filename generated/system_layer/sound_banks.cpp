// Song and sample banks: the song and sample archive copies, the song image readers, the music
// instrument loader (one instrument per call) and the effect bank switch. Arguments in a0-a3,
// result in v0.
#include "generated/guest_globals.h"
#include "generated/system_layer/sound_driver.h"
#include "generated/system_layer/system_layer.h"
#include "generated/system_layer/work_buffers.h"
#include "runtime/fatal.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace system_layer::sound;
using namespace guest_globals;

namespace {

// Moves song, instrument and effect data from cartridge archives into guest memory and prepares it
// for the players. One shared helper finds an archive entry through its offset table and copies
// it; two entry points choose the archive. func_8007A088 loads one music instrument per call,
// converting its samples and advancing the player's area cursor, and sets up the voices after the
// last one. func_8007F3D4 replaces the effect bank in one call, passing each sound through the
// staging area and advancing a global cursor.
constexpr uint32_t kSongArchive = 0xCD7C0;
constexpr uint32_t kSampleArchive = 0x1DC6C0;
constexpr uint32_t kSoundBanksLastCopyDestination = 0x80107284, kSoundBanksLastCopySize = 0x80107288;
constexpr uint32_t kBankSwitching = 0x800E28AC;
constexpr uint32_t kPlayer1Track = kMusicPlayer1 + mp::kTrack;
constexpr uint32_t kSoundBanksPlayer2State = kMusicPlayer2 + mp::kState;
// While player 1's track has this number, the effect bank is loaded again even if it is already
// the current one.
constexpr int64_t kReloadTrack = 309;

// Reading byte by byte allows any alignment. The result is sign-extended, so the bytes FF FF FF FE
// give -2.
int64_t be32(const uint8_t* rdram, int64_t a) {
    return sx32(static_cast<uint32_t>(lbu(rdram, a) << 24 | lbu(rdram, addiu(a, 1)) << 16 | lbu(rdram, addiu(a, 2)) << 8 |
                                      lbu(rdram, addiu(a, 3))));
}

// Copies entry `index` of the archive at `archive` to `destination` with blocking cartridge
// reads; returns its size. A copy into the staging area must end inside it.
int64_t copy_archive_entry(uint8_t* rdram, recomp_context* ctx, uint32_t archive, int64_t destination, int64_t index,
                           bool record, const char* routine, uint32_t address) {
    // kDest and kIndex lie at the frame size and just above it, in the caller's home area for the
    // first two arguments.
    constexpr int16_t kSize = 0x38, kDest = 0x38, kIndex = 0x3C, kCount = 0x20, kFirst = 0x24, kNext = 0x28;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    sw(rdram, addiu(frame, kDest), destination);
    sw(rdram, addiu(frame, kIndex), index);
    call(rdram, ctx, func_8002A430, archive, lo32(addiu(frame, kCount)), 2u);
    // The offsets start 2 bytes into the archive and take 4 bytes each. Index 3 reads its own
    // offset at 2 + 12 = 14 and the next one at 18, so the last entry needs a closing offset after
    // it.
    const int64_t table = addu(archive, sll(lw(rdram, addiu(frame, kIndex)), 2));
    call(rdram, ctx, func_8002A430, lo32(addiu(table, 2)), lo32(addiu(frame, kFirst)), 4u);
    call(rdram, ctx, func_8002A430, lo32(addiu(table, 6)), lo32(addiu(frame, kNext)), 4u);
    // An entry has no stored length; its size is the distance to the next offset.
    const int64_t size = subu(lw(rdram, addiu(frame, kNext)), lw(rdram, addiu(frame, kFirst)));
    const int64_t to = lw(rdram, addiu(frame, kDest));
    // Comparing the size with the room left avoids a sum that could wrap, and a negative size
    // counts as a huge one and stops here. Destinations outside the staging area are not limited
    // by this test.
    if (lo32(to) >= kStagingBuffer && lo32(to) < kStagingEnd &&
        static_cast<uint64_t>(lo32(size)) > kStagingEnd - static_cast<uint64_t>(lo32(to))) {
        fatal_unsupported(routine, lo32(size), address, "copy-past-staging-area");
    }
    if (record) {
        sw(rdram, guest_addr(kSoundBanksLastCopyDestination), to);
        sw(rdram, guest_addr(kSoundBanksLastCopySize), size);
    }
    // The offsets are relative to the start of the archive.
    call(rdram, ctx, func_8002A430, lo32(addu(archive, lw(rdram, addiu(frame, kFirst)))), lo32(to), lo32(size));
    leave_frame(rdram, ctx, frame, kSize);
    return size;
}

// The 16 halfwords at sample `to` onward repeat those from sample `from` (forward) or mirror
// those before it (backward).
void pad_loop_halfwords(uint8_t* rdram, int64_t start, int64_t from, int64_t to, bool mirrored) {
    // Ascending order matters for forward loops shorter than 16 samples. With a loop from 100 to
    // 104, k = 4 reads sample 104, which k = 0 has just filled from 100, so the loop simply goes
    // on repeating.
    for (int64_t k = 0; k < 16; ++k) {
        const int64_t src = mirrored ? from - 1 - k : from + k;
        sh(rdram, addu(start, sll(to + k, 1)), lhu(rdram, addu(start, sll(src, 1))));
    }
}

}  // namespace

// Copies song-archive entry a1 to a0 and records where and how much.
void func_8008012C(uint8_t* rdram, recomp_context* ctx) {
    copy_archive_entry(rdram, ctx, kSongArchive, ctx->gpr[a0], ctx->gpr[a1], true, "func_8008012C", 0x8008012C);
}

// Copies sample-archive entry a1 to a0.
void func_8007AC44(uint8_t* rdram, recomp_context* ctx) {
    copy_archive_entry(rdram, ctx, kSampleArchive, ctx->gpr[a0], ctx->gpr[a1], false, "func_8007AC44", 0x8007AC44);
}

// Parses the 14-byte song header of an image into its native form.
void func_8007E63C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t image = ctx->gpr[a0], native = ctx->gpr[a1];
    sw(rdram, native, be32(rdram, image));
    sb(rdram, addiu(native, 4), lbu(rdram, addiu(image, 4)));
    sb(rdram, addiu(native, 5), lbu(rdram, addiu(image, 5)));
    // The image packs its words at offsets 6 and 10, while the native form moves them to 8 and 12,
    // where aligned word access works.
    sw(rdram, addiu(native, 8), read_le32(rdram, addiu(image, 6)));
    sw(rdram, addiu(native, 12), read_le32(rdram, addiu(image, 10)));
}

// Parses a 16-byte little-endian instrument record into its native form.
void func_8007E6A0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t image = ctx->gpr[a0], native = ctx->gpr[a1];
    // Offsets are the same in both forms; only the byte order changes.
    for (int16_t k : {0, 4, 8}) sw(rdram, addiu(native, k), read_le32(rdram, addiu(image, k)));
    for (int16_t k : {12, 14}) sh(rdram, addiu(native, k), read_le16(rdram, addiu(image, k)));
}

// v0 = the little-endian halfword at a0, sign-extended.
void func_8007E710(uint8_t* rdram, recomp_context* ctx) { ctx->gpr[v0] = read_le16(rdram, ctx->gpr[a0]); }

// v0 = the little-endian word at a0.
void func_8007E72C(uint8_t* rdram, recomp_context* ctx) { ctx->gpr[v0] = read_le32(rdram, ctx->gpr[a0]); }

// v0 = the big-endian word at a0.
void func_8007E758(uint8_t* rdram, recomp_context* ctx) { ctx->gpr[v0] = be32(rdram, ctx->gpr[a0]); }

// Passes the fields of a native instrument record to the empty debug print.
void func_8007E784(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    const int64_t r = ctx->gpr[a0];
    sw(rdram, addiu(frame, 16), lh(rdram, addiu(r, 12)));
    sw(rdram, addiu(frame, 20), lh(rdram, addiu(r, 14)));
    call(rdram, ctx, func_80029760, 0u, lo32(lw(rdram, r)), lo32(lw(rdram, addiu(r, 4))), lo32(lw(rdram, addiu(r, 8))));
    leave_frame(rdram, ctx, frame, 0x20);
}

// Loads a player's next pending instrument: copy, unpack, convert, pad and describe it.
void func_8007A088(uint8_t* rdram, recomp_context* ctx) {
    // kPlayer equals the frame size, so the player is kept in the caller's home slot for the first
    // argument.
    constexpr int16_t kSize = 0x28, kPlayer = 0x28;
    const int64_t p = ctx->gpr[a0];
    if (lbu(rdram, addiu(p, mp::kPending)) == 0) return;
    const int64_t delay = lbu(rdram, addiu(p, mp::kLoadDelay));
    // The load happens when the count has come down to 1: a delay of 3 becomes 2, then 1, and the
    // third call loads. The value then stays at 1, so later calls load one instrument each without
    // waiting.
    if (delay != 1) {
        sb(rdram, addiu(p, mp::kLoadDelay), delay - 1);
        return;
    }
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    sw(rdram, addiu(frame, kPlayer), p);
    call(rdram, ctx, func_80033470);
    // The player address is fetched again from guest memory for each use, so it does not depend on
    // registers that the calls may change.
    const auto player = [&] { return lw(rdram, addiu(frame, kPlayer)); };
    const int64_t i = lbu(rdram, addiu(player(), mp::kNextInstrument));
    // Records are 16 bytes in the native form that func_8007E6A0 writes: sample count, loop start,
    // loop end, flags and archive entry.
    const int64_t record = addu(addiu(player(), mp::kRecords), sll(i, 4));
    const int64_t n = lw(rdram, record);
    const int64_t loop_start = lw(rdram, addiu(record, 4));
    const int64_t loop_end = lw(rdram, addiu(record, 8));
    const int64_t flags = lhu(rdram, addiu(record, 12));
    const int64_t entry = lhu(rdram, addiu(record, 14));
    const int64_t f = lw(rdram, addiu(player(), mp::kAreaCursor));
    const int64_t staging = sx32(kSongStaging);
    const bool wide = (flags & 1) != 0, looped = (flags & 4) != 0, mirrored = (flags & 8) != 0;
    // One-byte samples arrive packed at their final place and are unpacked into staging, from
    // where the loops below write them back over the packed data. Two-byte samples go the other
    // way and are then converted in place.
    if (!wide) {
        call(rdram, ctx, func_8007AC44, lo32(f), lo32(entry));
        call(rdram, ctx, func_80081BE8, lo32(f), kSongStaging);
    } else {
        call(rdram, ctx, func_8007AC44, kSongStaging, lo32(entry));
        call(rdram, ctx, func_80081BE8, kSongStaging, lo32(f));
    }

    const int64_t table = lw(rdram, addiu(player(), mp::kInstruments));
    const int64_t wave = addu(table, i * it::kWaveSize);
    sw(rdram, wave, f);
    sw(rdram, addu(addiu(table, it::kStarts), sll(i, 2)), f);
    int64_t length;
    int64_t type;
    if (!looped) {
        if (!wide) {
            for (int64_t k = 0; k < lo32(n); ++k) sb(rdram, addu(f, k), lbu(rdram, addu(staging, k)));
        } else {
            // This keeps the high byte of each little-endian sample. Working upwards in place is
            // possible because the read position 2k + 1 stays ahead of the write position k.
            for (int64_t k = 0; k < lo32(n); ++k) sb(rdram, addu(f, k), lbu(rdram, addu(f, 2 * k + 1)));
        }
        length = n, type = 2;
    } else {
        if (!wide) {
            // A looped instrument is stored with 16-bit samples, so each byte becomes the upper
            // half of a halfword: 0x7F turns into 0x7F00.
            for (int64_t k = 0; k < lo32(n); ++k) sh(rdram, addu(f, 2 * k), lbu(rdram, addu(staging, k)) << 8);
        } else {
            for (int64_t k = 0; k < lo32(n); ++k) {
                // Both bytes are read before the halfword is stored over them, which swaps
                // little-endian samples to big-endian in place.
                sh(rdram, addu(f, 2 * k), lbu(rdram, addu(f, 2 * k)) | lbu(rdram, addu(f, 2 * k + 1)) << 8);
            }
        }
        // The length is in bytes, hence twice the sample count here and the plain count for
        // unlooped instruments.
        length = sll(n, 1), type = 1;
    }
    sw(rdram, addiu(wave, 4), length);
    sw(rdram, addu(addiu(table, it::kLengths), sll(i, 2)), length);
    sb(rdram, addiu(wave, 8), type);
    sb(rdram, addiu(wave, 9), 0xFF);
    // Adding 31 before rounding down to 16 leaves at least 16 bytes free after the sample, enough
    // for the ramp of an unlooped one. With f ending in 0x000 and 100 bytes, the sample ends at
    // 0x64, the ramp at 0x74 and the next instrument starts at 0x80.
    sw(rdram, addiu(player(), mp::kAreaCursor), addiu(addu(f, length), 31) & ~int64_t{15});

    const int64_t loop = addu(addiu(table, it::kLoops), i * 12);
    if (!looped) {
        // A ramp of 16 bytes from the sample's last byte towards silence.
        const int64_t last = lbu(rdram, addu(f, addiu(n, -1)));
        // The signed shift takes a sixteenth of the last sample, rounded down. A last byte of 80
        // gives step 5 and the bytes 80, 75 and so on down to 5.
        const int64_t step = static_cast<int8_t>(last) >> 4;
        for (int64_t k = 0; k < 16; ++k) sb(rdram, addu(f, addu(n, k)), last - k * step);
        // An unlooped wave has no loop pointer, and its loop record gets a count of 0.
        sw(rdram, addiu(wave, 0x0C), 0);
        sw(rdram, addiu(loop, 8), 0);
    } else {
        // Loop positions count samples, and the padding works on halfwords, so it must follow the
        // conversion to 16 bits.
        pad_loop_halfwords(rdram, f, loop_start, loop_end, mirrored);
        sw(rdram, loop, loop_start);
        sw(rdram, addiu(loop, 4), loop_end);
        sw(rdram, addiu(loop, 8), -1);
        sw(rdram, addiu(wave, 0x0C), loop);
        sw(rdram, addu(addiu(table, it::kLoopStarts), sll(i, 2)), loop_start);
        sw(rdram, addu(addiu(table, it::kLoopEnds), sll(i, 2)), loop_end);
    }

    const int64_t q = player();
    sb(rdram, addiu(q, mp::kNextInstrument), i + 1);
    // The voices are set up only after the last instrument. Until then pending stays set, and the
    // next call goes on with the following index.
    if (i + 1 == lbu(rdram, addiu(q, mp::kInstrumentCount))) {
        sb(rdram, addiu(q, mp::kPending), 0);
        for (int64_t v = 0; v < 16; ++v) {
            const int64_t voice = voice_at(lw(rdram, addiu(q, mp::kVoices)), v);
            // The start of the table is its first wave, so each of the 16 voices begins on
            // instrument 0.
            sw(rdram, addiu(voice, pv::kWave), table);
            sw(rdram, addiu(voice, pv::kPitch), 0x3F800000);
            sh(rdram, addiu(voice, pv::kVolume), 0);
            sb(rdram, addiu(voice, pv::kPan), 0x40);
            sb(rdram, addiu(voice, pv::kActive), 0);
        }
        // Ready is set last, when waves, loops and voices are all in place.
        sb(rdram, addiu(q, mp::kReady), 1);
    }
    leave_frame(rdram, ctx, frame, kSize);
}

// Switches the effect bank: stops the effects, resets the effect player and loads every sound of
// the bank into the sound bank area, then resumes the player.
void func_8007F3D4(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x30, kBank = 0x30, kFirst = 0x18, kSound = 0x1C;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    sw(rdram, addiu(frame, kBank), ctx->gpr[a0]);
    const auto bank = [&] { return lw(rdram, addiu(frame, kBank)); };
    sb(rdram, guest_addr(kBankSwitching), 0);
    // In this game mode a request for bank A is dropped, and the bank already loaded stays.
    if (lh(rdram, guest_addr(kGameMode)) == 10 && lo32(bank()) == kEffectBankA) {
        leave_frame(rdram, ctx, frame, kSize);
        return;
    }
    call(rdram, ctx, func_80029760, 0u, lo32(bank()), lo32(lw(rdram, addiu(bank(), 8))));
    // A request for the current bank ends here without touching the effect player, except while
    // the reload track is set.
    if (bank() == lw(rdram, guest_addr(kCurrentEffectBank)) && lhu(rdram, guest_addr(kPlayer1Track)) != kReloadTrack) {
        call(rdram, ctx, func_80029760, 0u);
        leave_frame(rdram, ctx, frame, kSize);
        return;
    }
    if (lo32(bank()) == kEffectBankA && lbu(rdram, guest_addr(kSoundBanksPlayer2State)) != 3) {
        call(rdram, ctx, func_80029760, 0u);
        call(rdram, ctx, func_8007ACE8, kMusicPlayer2);
        call(rdram, ctx, func_8007ADF8, kMusicPlayer2);
    }
    // No bank counts as current while the area is being rewritten; the new value is stored only
    // after the last sound is in.
    sw(rdram, guest_addr(kCurrentEffectBank), 0);
    call(rdram, ctx, func_8007CD44, kEffectPlayer);
    call(rdram, ctx, func_8007AF98, kEffectPlayer);

    sh(rdram, guest_addr(kBankBaseSample), lh(rdram, addiu(bank(), 0xC)));
    // The bank descriptor holds the sound count at 4, the first song-archive entry at 6, the load
    // address at 8 and the base sample at 0xC.
    sw(rdram, addiu(frame, kFirst), lhu(rdram, addiu(bank(), 6)));
    const int64_t start = lw(rdram, addiu(bank(), 8));
    // A load address of 0 puts the bank at the heap top instead.
    sw(rdram, guest_addr(kSoundBankCursor), start != 0 ? start : lw(rdram, guest_addr(kHeapTop)));
    call(rdram, ctx, func_8007BDCC, kEffectPlayer, 1u, 16u);
    const int64_t table = lw(rdram, guest_addr(kSoundBankCursor));
    sw(rdram, guest_addr(kEffectPlayer + ep::kSoundTable), table);
    // The sound table comes first, with 24 bytes per sound, and the sound data follows: 10 sounds
    // move the cursor by 240 bytes.
    sw(rdram, guest_addr(kSoundBankCursor), addu(table, lhu(rdram, addiu(bank(), 4)) * 24));

    call(rdram, ctx, func_8002A140);
    // The counter is kept in the guest frame and the count is read from the bank again for each
    // round.
    for (sw(rdram, addiu(frame, kSound), 0); lw(rdram, addiu(frame, kSound)) < lhu(rdram, addiu(bank(), 4));
         sw(rdram, addiu(frame, kSound), addiu(lw(rdram, addiu(frame, kSound)), 1))) {
        // The sounds of a bank are consecutive archive entries: with a first entry of 40, sound 2
        // comes from entry 42. Each one overwrites the last in staging, so it must be processed
        // before the next copy.
        call(rdram, ctx, func_8008012C, kSongStaging,
             lo32(addu(lw(rdram, addiu(frame, kFirst)), lw(rdram, addiu(frame, kSound)))));
        call(rdram, ctx, func_8007C1BC, kEffectPlayer, kSongStaging, lo32(lw(rdram, guest_addr(kSoundBankCursor))), 3u);
        // The routine returns the new cursor, which is where the next sound goes; skipping this
        // store would put the sounds on top of each other.
        sw(rdram, guest_addr(kSoundBankCursor), result(ctx));
    }

    call(rdram, ctx, func_80029760, 0u);
    // A cursor exactly at the end of the heap is accepted, as it points one past the last byte
    // used.
    if (lo32(lw(rdram, guest_addr(kSoundBankCursor))) > kAudioHeapEnd) {
        call(rdram, ctx, func_8002AF20, 0x800EE560u, 0x800EE578u);
    }
    // Bank B is recorded as bank A. A later request for A then normally takes the early return
    // above, while a request for B loads again.
    sw(rdram, guest_addr(kCurrentEffectBank), lo32(bank()) == kEffectBankB ? sx32(kEffectBankA) : bank());
    call(rdram, ctx, func_8007AEE0, kEffectPlayer);
    sb(rdram, guest_addr(kBankSwitching), 0);
    leave_frame(rdram, ctx, frame, kSize);
}
