// Steps every front-end screen shares: its clocks, the text fade bookkeeping, the front-end
// music, the screen sounds and the way a screen ends.
#pragma once

#include "generated/game_shell/shell_loading.h"

namespace shell {

inline constexpr uint32_t kFrontMusicPlayer = 0x80107290;

// The screens' colours: white, the orange of plain texts and the yellow of values and titles.
inline constexpr uint32_t kWhite[3] = {255, 255, 255};
inline constexpr uint32_t kOrange[3] = {230, 97, 30};
inline constexpr uint32_t kYellow[3] = {255, 220, 62};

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

// The retraces between this frame's clock sample and the last one.
inline uint32_t screen_steps(const uint8_t* rdram) {
    return static_cast<uint32_t>(rw(rdram, guest_globals::kScreenClock) - rw(rdram, guest_globals::kScreenClockPrev));
}

// The steps a screen's frame begins with: the clocks and the transition; from retrace 30 the end
// of the screen once its transition out has finished (`ended` runs), else the backdrop; from
// retrace 60 the text fade. Returns the text opacity, 0 when nothing more is drawn this frame.
template <typename Ended>
uint32_t screen_frame_steps(Frame& f, uint8_t* rdram, Ended ended) {
    using namespace guest_globals;
    sample_screen_clock(rdram);
    f.call(func_8003B800);
    if (rw(rdram, kScreenClock) < 30) return 0;
    if (rh(rdram, kTransitionState) == 0) {
        ended();
        return 0;
    }
    f.call(func_80038A88);
    if (rw(rdram, kScreenClock) < 60) return 0;
    return text_fade_step(rdram);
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

// Relocates the scene file `file` into a model at the 16-aligned heap top, with `count` texture
// files listed at `list`; the heap moves past the model and `extra` bytes more.
inline uint32_t relocate_model(Frame& f, uint8_t* rdram, uint32_t file, uint32_t list, uint32_t count,
                               uint32_t extra = 0) {
    constexpr uint32_t kModelSize = 0x801026B0;
    const uint32_t top = (ruw(rdram, guest_globals::kHeapTop) + 15) & ~15u;
    ww(rdram, guest_globals::kHeapTop, top);
    const uint32_t model = static_cast<uint32_t>(f.call(func_8002CF70, {top, file, list, count}, {kModelSize}));
    ww(rdram, guest_globals::kHeapTop, ruw(rdram, guest_globals::kHeapTop) + ruw(rdram, kModelSize) + extra);
    return model;
}

// Back to the main menu on the item the player left from.
inline void return_to_menu(uint8_t* rdram) {
    using namespace guest_globals;
    wh(rdram, kMenuChoice, rh(rdram, kMenuReturnChoice));
    for (uint32_t a : {kGameTypeChoice, kSetupScreenPhase, kMenuChoiceC}) wh(rdram, a, -1);
}

// Offers the player's result `value` to the ranking of the game mode; true when it entered.
inline bool offer_to_ranking(Frame& f, uint8_t* rdram, uint32_t value) {
    const int32_t entered = f.call(func_800658A8, {static_cast<uint32_t>(rh(rdram, guest_globals::kGameMode)),
                                                   ruw(rdram, 0x80113328), value, rub(rdram, 0x80113321)});
    return entered != 0;
}

// Pictures and font-0 strings of a screen, drawn into the open 2-D run with a colour and alpha.
class Painter {
public:
    Painter(Frame& f, uint8_t* rdram) : f_(f), rdram_(rdram) {}

    // The picture whose address is in the word `word`, at (x, y).
    void picture(uint32_t word, int32_t x, int32_t y, const uint32_t (&c)[3], uint32_t alpha) {
        f_.call(func_8003396C, {guest_globals::kDisplayListHead, ruw(rdram_, word), static_cast<uint32_t>(x),
                                static_cast<uint32_t>(y)},
                {c[0], c[1], c[2], alpha});
    }
    void string(int32_t x, int32_t y, uint32_t text, const uint32_t (&c)[3], uint32_t alpha) {
        f_.call(func_80038478, {guest_globals::kDisplayListHead, static_cast<uint32_t>(x), static_cast<uint32_t>(y), text},
                {c[0], c[1], c[2], alpha});
    }
    void right_aligned(int32_t right, int32_t y, uint32_t text, const uint32_t (&c)[3], uint32_t alpha) {
        string(right - width(text), y, text, c, alpha);
    }
    int32_t width(uint32_t text) { return f_.call(func_800388BC, {text}); }

private:
    Frame& f_;
    uint8_t* rdram_;
};

// The transition out, with the picture under it turned black.
inline void leave_through_black(Frame& f) {
    f.call(func_8003FD78);
    f.call(func_8003F8D8);
}

}  // namespace shell
