// Steps every front-end screen shares: its clocks, the text fade bookkeeping, the front-end
// music, the screen sounds and the way a screen ends.
#pragma once

#include "generated/game_shell/shell_loading.h"

namespace shell {

inline constexpr uint32_t kFrontMusicPlayer = 0x80107290;

// Both screen clocks; 0 makes the screen's next call its first frame.
inline void set_screen_clocks(uint8_t* rdram, int32_t v) {
    ww(rdram, guest_globals::kScreenClock, v);
    ww(rdram, guest_globals::kScreenRetraces, v);
}

// Samples the retrace count of this frame; returns the retraces since the last frame.
inline int32_t sample_screen_clock(uint8_t* rdram) {
    ww(rdram, guest_globals::kScreenClockPrev, rw(rdram, guest_globals::kScreenClock));
    ww(rdram, guest_globals::kScreenClock, rw(rdram, guest_globals::kScreenRetraces));
    return rw(rdram, guest_globals::kScreenClock) - rw(rdram, guest_globals::kScreenClockPrev);
}

// Starts a 20-step fade when the text opacity is not at its target; returns the opacity.
inline uint32_t text_fade_step(uint8_t* rdram) {
    using namespace guest_globals;
    if (rh(rdram, kTextFadeTarget) == rh(rdram, kTextFadeLevel)) {
        wh(rdram, kTextFadeSteps, 0);
        wh(rdram, kTextFadeStart, rh(rdram, kTextFadeLevel));
    } else if (rh(rdram, kTextFadeSteps) == 0) {
        wh(rdram, kTextFadeSteps, 20);
    }
    return ruh(rdram, kTextFadeLevel);
}

// Starts the front-end music: the chosen track in music mode 2, else the menu track.
inline void start_front_music(Frame& f, uint8_t* rdram) {
    using namespace guest_globals;
    const uint32_t track = rw(rdram, kMusicMode) == 2 ? ruw(rdram, kMusicTrackChoice) : ruh(rdram, 0x800E94B0);
    f.call(func_8007F720, {track, kFrontMusicPlayer});
    f.call(func_8007ACFC, {kFrontMusicPlayer});
}

// Front-end effect `number` (2 cursor, 3 confirm, 4 back).
inline void screen_effect(Frame& f, uint32_t number) { f.call(func_8007D45C, {0x8010B358, 0x800E2818, number}); }

// The transition out, with the picture under it turned black.
inline void leave_through_black(Frame& f) {
    f.call(func_8003FD78);
    f.call(func_8003F8D8);
}

}  // namespace shell
