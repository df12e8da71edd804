// Music track starts: the immediate start, the queued switch and the fade-and-switch step that
// also loads a new song's instruments one per call. Arguments in a0-a1, no results.
#include "generated/guest_globals.h"
#include "generated/system_layer/sound_driver.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/fatal.h"
#include "runtime/recomp.h"
#include "runtime/replacements_tasks_threads.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace system_layer::sound;
using namespace guest_globals;

namespace {

constexpr int64_t kHighestTrack = 512;
constexpr int64_t kFirstHighTrack = 256;
// The immediate start puts player 1 here and player 2 at the heap top. The queued switch puts
// player 1 at the heap top instead.
constexpr uint32_t kPlayer1Area = 0x80349910;
// Distance of player 2's area from the heap top in a queued switch. With the top at 0x80166F20 the
// area starts at 0x8018FF20, which leaves the 0x29000 bytes below it to player 1.
constexpr int64_t kPlayer2AreaOffset = 0x29000;

int64_t track_switches_word(uint8_t* rdram, int64_t p, int16_t offset) { return lw(rdram, addiu(p, offset)); }
int64_t track_switches_half(uint8_t* rdram, int64_t p, int16_t offset) { return lhu(rdram, addiu(p, offset)); }

bool effect_bank_a_loaded(uint8_t* rdram) { return lo32(lw(rdram, guest_addr(kCurrentEffectBank))) == kEffectBankA; }
bool in_restricted_mode(uint8_t* rdram) { return lh(rdram, guest_addr(kGameMode)) == 10 && effect_bank_a_loaded(rdram); }

// Copies the player's current track and lays it into the player's area; player 0's result moves
// the sound bank cursor. `immediate` picks the areas of the immediate start.
void load_track(uint8_t* rdram, recomp_context* ctx, int64_t frame, int16_t player_slot, bool immediate) {
    // The player is read from the guest frame at each use, so a write to that slot by a called
    // routine would be seen.
    const auto p = [&] { return lw(rdram, addiu(frame, player_slot)); };
    const bool is_player0 = lo32(p()) == kMusicPlayer0;
    // Player 0 takes the low 15 bits of the music level, so 0x8123 gives 0x0123. Other players
    // start at the full 0x7FFF.
    const int64_t volume = is_player0 ? lhu(rdram, guest_addr(kMusicLevel)) & 0x7FFF : 0x7FFF;
    // Player 0 matches neither branch and keeps the area start already stored in its record.
    if (lo32(p()) == kMusicPlayer1) {
        sw(rdram, addiu(p(), mp::kAreaStart), immediate ? sx32(kPlayer1Area) : lw(rdram, guest_addr(kHeapTop)));
    } else if (lo32(p()) == kMusicPlayer2) {
        const int64_t top = lw(rdram, guest_addr(kHeapTop));
        sw(rdram, addiu(p(), mp::kAreaStart), immediate ? top : addu(top, kPlayer2AreaOffset));
    }
    call(rdram, ctx, func_80079B80, lo32(volume), lo32(p()));
    call(rdram, ctx, func_80079E68, lo32(p()), kSongStaging, lo32(track_switches_word(rdram, p(), mp::kAreaStart)), 2u);
    // This has to stay directly after the func_80079E68 call, as another call in between would
    // replace the result it reads.
    if (is_player0) sw(rdram, guest_addr(kSoundBankCursor), result(ctx));
}

// The track ranges both starters allow: a track above the limit and below 256 is refused (the
// ready byte set, true returned); one from 256 on while effect bank A is loaded is noted, and
// the ready byte set, but goes on.
bool refused_track(uint8_t* rdram, recomp_context* ctx, int64_t track, int64_t p) {
    // With a limit of 100, track 150 is refused while 100 and 300 pass. The track is compared as
    // an unsigned word, so a negative one counts as 256 or more and is not refused here.
    if (lo32(track) > lhu(rdram, guest_addr(kMusicTrackLimit)) && lo32(track) < kFirstHighTrack) {
        call(rdram, ctx, func_80029760, 0u);
        sb(rdram, addiu(p, mp::kReady), 1);
        return true;
    }
    if (lo32(track) >= kFirstHighTrack && effect_bank_a_loaded(rdram)) {
        call(rdram, ctx, func_80029760, 0u);
        sb(rdram, addiu(p, mp::kReady), 1);
    }
    return false;
}

// Copies the track `track` to the song staging area; a track beyond the archive's range stops.
void copy_track(uint8_t* rdram, recomp_context* ctx, int64_t track, const char* routine, uint32_t address) {
    // Track 512 is still copied; 513 is the first to stop the run.
    if (lo32(track) > kHighestTrack) fatal_unsupported(routine, lo32(track), address, "music-track-above-512");
    call(rdram, ctx, func_8008012C, kSongStaging, lo32(track));
}

}  // namespace

namespace system_layer::sound {

// Repeats the fade-and-switch step until the player's ready byte is nonzero. The byte is tested
// before the first step, so a caller must clear it beforehand or the wait ends without doing
// anything.
void wait_until_ready(uint8_t* rdram, recomp_context* ctx, int64_t player, const char* routine, uint32_t address) {
    // A fade takes 23 steps and a song at most 64 instrument loads; a wait far beyond that
    // has nothing left that could set the byte.
    constexpr int kMostSteps = 4096;
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    sw(rdram, addiu(frame, 0x18), player);
    for (int steps = 0; lbu(rdram, addiu(lw(rdram, addiu(frame, 0x18)), mp::kReady)) == 0; ++steps) {
        if (steps == kMostSteps) fatal_unsupported(routine, lo32(lw(rdram, addiu(frame, 0x18))), address, "music-player-never-ready");
        call(rdram, ctx, func_8007FE4C, lo32(lw(rdram, addiu(frame, 0x18))));
    }
    leave_frame(rdram, ctx, frame, 0x20);
}

}  // namespace system_layer::sound

// Starts a music track on a player at once and returns when its song is ready.
void func_8007F720(uint8_t* rdram, recomp_context* ctx) {
    // The track and player slots start at the frame size itself, just past this routine's own
    // frame, where the O32 convention gives a0 and a1 their home space.
    constexpr int16_t kSize = 0x28, kTrack = 0x28, kPlayer = 0x2C;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    sw(rdram, addiu(frame, kTrack), ctx->gpr[a0]);
    sw(rdram, addiu(frame, kPlayer), ctx->gpr[a1]);
    const auto p = [&] { return lw(rdram, addiu(frame, kPlayer)); };
    const auto track = [&] { return lw(rdram, addiu(frame, kTrack)); };
    const auto set_ready = [&] { sb(rdram, addiu(p(), mp::kReady), 1); };
    const auto done = [&] { leave_frame(rdram, ctx, frame, kSize); };

    // A track below 256 that the player already has is not restarted; the player is just marked
    // ready. Tracks from 256 on skip this test and start again even when they are current.
    if (lo32(track()) < kFirstHighTrack && track() == track_switches_half(rdram, p(), mp::kTrack)) {
        set_ready();
        return done();
    }
    if (lo32(track()) > kHighestTrack) {
        call(rdram, ctx, func_8002AF20, 0x800EE584u, 0x800EE598u);
        // Reached for tracks above 512, exactly the range copy_track stops on, so this call ends
        // the run instead of copying.
        copy_track(rdram, ctx, track(), "func_8007F720", 0x8007F720);
    }
    if (in_restricted_mode(rdram)) {
        set_ready();
        call(rdram, ctx, func_80029760, 0u);
        return done();
    }
    if (refused_track(rdram, ctx, track(), p())) return done();
    // The early returns all lie above this point. From here on the busy flag and the controller
    // poll switch must both be restored at the end, so a new return below would leave polling off.
    sw(rdram, guest_addr(kSoundRequestBusy), 1);
    sw(rdram, guest_addr(kControllerPollEnabled), 0);

    if (lo32(p()) == kMusicPlayer0) {
        // The step is fixed before the loop, so the volume falls in equal parts. From 32767 the
        // step is 3276 and ten rounds leave 7, which is why the volume is set to 0 afterwards.
        const int64_t step = divu(track_switches_half(rdram, p(), mp::kVolume), 10).lo;
        for (int k = 0; k < 10; ++k) {
            const int64_t volume = subu(track_switches_half(rdram, p(), mp::kVolume), step) & 0xFFFF;
            sh(rdram, addiu(p(), mp::kVolume), volume);
            const int64_t t = track_switches_half(rdram, p(), mp::kTrack);
            // Tracks 14 to 99 are sent 0x2000 lower than the stored volume, for example 21299 for
            // a stored 29491. The record itself keeps the unreduced value.
            call(rdram, ctx, func_80079B80, lo32(t >= 14 && t <= 99 ? volume - 0x2000 : volume), lo32(p()));
        }
        sh(rdram, addiu(p(), mp::kVolume), 0);
    }
    sh(rdram, addiu(p(), mp::kTrack), track());
    // The queued track is set as well, because state 3 of func_8007FE4C copies it over the current
    // one and would otherwise bring back an older request.
    sh(rdram, addiu(p(), mp::kQueuedTrack), track());
    call(rdram, ctx, func_8007ADF8, lo32(p()));
    if (lo32(p()) == kMusicPlayer2) call(rdram, ctx, func_8007AF98, kEffectPlayer);
    sb(rdram, addiu(p(), mp::kStarted), 0);
    call(rdram, ctx, func_80033470);
    copy_track(rdram, ctx, track(), "func_8007F720", 0x8007F720);
    // Needs the song that copy_track has just put into the staging area.
    load_track(rdram, ctx, frame, kPlayer, true);

    if (lh(rdram, guest_addr(kIngameMenuRequest)) == 0 && lo32(p()) == kMusicPlayer0) {
        // The lower value 30000 needs both a player count other than 1 and a nonzero play-starting
        // byte; otherwise 40000 is passed.
        const bool two_players = lh(rdram, guest_addr(kPlayerCount)) != 1 && lbu(rdram, guest_addr(kPlayStarting)) != 0;
        call(rdram, ctx, func_8007EAD0, two_players ? 30000u : 40000u);
    }
    sw(rdram, addiu(p(), mp::kInterval), 20000);
    // Clearing the fade state drops a fade left from an earlier queued switch. The steps run by
    // the wait below would otherwise carry it on and switch tracks again.
    sh(rdram, addiu(p(), mp::kFadeState), 0);
    sb(rdram, addiu(p(), mp::kReady), 0);
    wait_until_ready(rdram, ctx, p(), "func_8007F720", 0x8007F720);
    call(rdram, ctx, func_8007ACF4, lo32(p()));
    // The second argument is the number of bytes between the start of the player's area and its
    // cursor, read after the wait has ended.
    call(rdram, ctx, func_80029760, 0u, lo32(subu(track_switches_word(rdram, p(), mp::kAreaCursor), track_switches_word(rdram, p(), mp::kAreaStart))));
    call(rdram, ctx, vantorelium_sound_request_wait_hook, 10u);
    sw(rdram, guest_addr(kSoundRequestBusy), 0);
    sw(rdram, guest_addr(kControllerPollEnabled), 1);
    done();
}

// Queues a switch to a track and drives the fade-and-switch steps until the new song is ready.
void func_8007FC3C(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x20, kTrack = 0x20, kPlayer = 0x24;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    sw(rdram, addiu(frame, kTrack), ctx->gpr[a0]);
    sw(rdram, addiu(frame, kPlayer), ctx->gpr[a1]);
    const auto p = [&] { return lw(rdram, addiu(frame, kPlayer)); };
    const int64_t track = ctx->gpr[a0];
    const auto done = [&] { leave_frame(rdram, ctx, frame, kSize); };
    // Unlike func_8007F720, this exit and the same-track exit below leave the ready byte as it
    // was.
    if (in_restricted_mode(rdram)) {
        call(rdram, ctx, func_80029760, 0u);
        return done();
    }
    if (refused_track(rdram, ctx, track, p())) return done();
    if (lo32(track) < kFirstHighTrack && track == track_switches_half(rdram, p(), mp::kTrack)) return done();
    sh(rdram, addiu(p(), mp::kQueuedTrack), track);
    // A fade already under way is not restarted. Just the queued track changes, and state 3 picks
    // up whichever track was queued last.
    if (track_switches_half(rdram, p(), mp::kFadeState) == 0) sh(rdram, addiu(p(), mp::kFadeState), 1);
    sb(rdram, addiu(p(), mp::kReady), 0);
    wait_until_ready(rdram, ctx, p(), "func_8007FC3C", 0x8007FC3C);
    call(rdram, ctx, func_8007ACF4, lo32(p()));
    call(rdram, ctx, func_80029760, 0u);
    done();
}

// One fade-and-switch step: loads a pending instrument, then advances a queued fade and switch.
void func_8007FE4C(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x20, kPlayer = 0x20;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    sw(rdram, addiu(frame, kPlayer), ctx->gpr[a0]);
    const auto p = [&] { return lw(rdram, addiu(frame, kPlayer)); };
    // Runs on every step, whatever the fade state. In state 0 it is all that a step does, so
    // instruments keep loading after the switch.
    call(rdram, ctx, func_8007A088, lo32(p()));
    const int64_t state = track_switches_half(rdram, p(), mp::kFadeState);
    if (state == 1) {
        // State 1 just prepares the fade: one twentieth of the music level per step. The volume
        // first changes on the next call.
        const int64_t level = lhu(rdram, guest_addr(kMusicLevel));
        sh(rdram, addiu(p(), mp::kFadeStep), divu(level, 20).lo);
        sh(rdram, addiu(p(), mp::kFadeVolume), level);
        sh(rdram, addiu(p(), mp::kFadeState), 2);
    } else if (state == 2) {
        // The 16-bit mask turns a result below zero into a large number, which marks the end of
        // the fade. From 32767 the step is 1638; twenty steps leave 7, and the next gives 63905.
        // From 20000 the step is 1000 and the twentieth step lands exactly on 0.
        const int64_t volume = subu(track_switches_half(rdram, p(), mp::kFadeVolume), track_switches_half(rdram, p(), mp::kFadeStep)) & 0xFFFF;
        sh(rdram, addiu(p(), mp::kFadeVolume), volume);
        if (volume == 0) sh(rdram, addiu(p(), mp::kFadeState), 3);
        // A wrapped value moves on to state 3 without being sent to the player as a volume. An
        // exact 0 takes the other branch, so it is sent and the state still becomes 3.
        if (volume > 32766) {
            sh(rdram, addiu(p(), mp::kFadeState), 3);
        } else {
            call(rdram, ctx, func_80079B80, lo32(volume & 0x7FFF), lo32(p()));
        }
    } else if (state == 3) {
        // The queued track becomes current before the copy below, which reads its number from this
        // field.
        sh(rdram, addiu(p(), mp::kTrack), track_switches_half(rdram, p(), mp::kQueuedTrack));
        call(rdram, ctx, func_8007ADF8, lo32(p()));
        sb(rdram, addiu(p(), mp::kStarted), 0);
        sw(rdram, guest_addr(kSoundRequestBusy), 1);
        call(rdram, ctx, func_8002A140);
        if (lo32(p()) == kMusicPlayer2) call(rdram, ctx, func_8007AF98, kEffectPlayer);
        copy_track(rdram, ctx, track_switches_half(rdram, p(), mp::kTrack), "func_8007FE4C", 0x8007FE4C);
        load_track(rdram, ctx, frame, kPlayer, false);
        sw(rdram, addiu(p(), mp::kInterval), 20000);
        sw(rdram, guest_addr(kSoundRequestBusy), 0);
        // Back to state 0, so later steps do not repeat the switch and a new request can start a
        // fade at state 1.
        sh(rdram, addiu(p(), mp::kFadeState), 0);
    }
    leave_frame(rdram, ctx, frame, kSize);
}
