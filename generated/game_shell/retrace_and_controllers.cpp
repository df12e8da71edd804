// The shell's routines on the system layer's threads: the retrace tick (scheduler thread) and the
// controller conversion (controller thread), which fills the sample ring the dispatcher reads.
#include "generated/game_shell/shell_kit.h"
#include "generated/guest_globals.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using namespace shell;

namespace {

constexpr uint32_t kPadButtonsPrev = 0x800DFD78;
constexpr uint32_t kRowStartPort = 0x800E1718;
constexpr uint32_t kFirstSamplePort = 0x800E171C;
constexpr uint32_t kRingReset = 0x800E2260;
constexpr int kRetraceAndControllersRingRows = 180;

// The 20-step (or 40-step) fade of a level toward its target, one retrace.
void step_fade(uint8_t* rdram, uint32_t steps_at, uint32_t level_at, int32_t start, int32_t target, int32_t length) {
    const int16_t steps = rh(rdram, steps_at);
    if (steps > 0) {
        const int32_t n = steps - 1;
        wh(rdram, steps_at, n);
        wh(rdram, level_at, (n * start + (length - n) * target) / length);
    }
}

}  // namespace

// Once per retrace: the sound-request wait, and unless a sound request is running the screen
// clock, the menu opening, the text, light and title fades and the free-running counters.
void func_8006DC48(uint8_t* rdram, recomp_context*) {
    const int16_t wait = rh(rdram, kSoundWaitCountdown);
    if (wait > 0) {
        wh(rdram, kSoundWaitCountdown, wait - 1);
    }
    if (rw(rdram, kSoundRequestBusy) != 0) {
        return;
    }
    if (rw(rdram, kScreenRetraces) > 0) {
        ww(rdram, kScreenRetraces, rw(rdram, kScreenRetraces) + 1);
    }
    if (rw(rdram, kMenuListOpening) > 0) {
        ww(rdram, kMenuListOpening, rw(rdram, kMenuListOpening) - 1);
    }
    step_fade(rdram, kTextFadeSteps, kTextFadeLevel, rh(rdram, kTextFadeStart), rh(rdram, kTextFadeTarget), 20);
    ww(rdram, kTransitionClock, rw(rdram, kTransitionClock) + 1);
    ww(rdram, kBackdropClock, rw(rdram, kBackdropClock) + 1);
    const int32_t light_steps = rw(rdram, kBackdropFadeCount);
    if (light_steps > 0) {
        const int32_t n = light_steps - 1;
        ww(rdram, kBackdropFadeCount, n);
        for (uint32_t i = 0; i < 4; ++i) {
            for (uint32_t half : {0u, 4u}) {
                const int32_t a = rub(rdram, kMenuLightColours + half + i);
                const int32_t b = rub(rdram, kMenuLightColours + 8 + half + i);
                wb(rdram, kLightColoursOut + half + i, (a * (40 - n) + n * b) / 40);
            }
        }
    }
    if (rw(rdram, kStartupTimer) != 0) {
        ww(rdram, kStartupTimer, rw(rdram, kStartupTimer) + 1);
    }
    step_fade(rdram, kTitleFadeSteps, kTitleFadeLevel, ruh(rdram, kTitleFadeStart), ruh(rdram, kTitleFadeTarget), 40);
}

namespace {

// Player 1, then player 2, takes the buttons when the port is theirs.
void retrace_and_controllers_hand_to_players(uint8_t* rdram, int32_t port, uint32_t buttons) {
    for (uint32_t rec : {kPlayRecord1, kPlayRecord2}) {
        if (port == rb(rdram, rec + 0x3100)) {
            wh(rdram, rec + 9164, buttons);
            wh(rdram, rec + 9166, 0xFFFF);
        }
    }
}

bool recording_on(const uint8_t* rdram) {
    return rh(rdram, kStartupDone) != 0 && rh(rdram, kResetScreenRequest) == 0 && rw(rdram, kFaultReportActive) == 0 &&
           rh(rdram, kMenuChoice) < 0 && rh(rdram, kResultState) == 0 && rh(rdram, kIngameMenuRequest) == 0 &&
           rh(rdram, kOverlayState) == 0 && rb(rdram, kPlayStarting) == 0 && rh(rdram, kLoadingFlag) == 0;
}

}  // namespace

// Controller conversion: a0 = buttons, a1 = port. Keeps the port's buttons and, while a game
// is being played, records them into the sample ring; otherwise hands them to the players.
void func_8006DF3C(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t b = lo32(ctx->gpr[reg::a0]) & 0xFFFF;
    const int32_t p = static_cast<int32_t>(lo32(ctx->gpr[reg::a1]) & 0xFFFF);
    if (rh(rdram, kFirstSamplePort) == -1) {
        wh(rdram, kFirstSamplePort, p);
    }
    uint32_t prev = 0;
    if (p <= 3) {
        prev = ruh(rdram, kPadButtons + 4 * p);
        wh(rdram, kPadButtonsPrev + 4 * p, prev);
        wh(rdram, kPadButtons + 4 * p, b);
    }
    if (!recording_on(rdram)) {
        retrace_and_controllers_hand_to_players(rdram, p, b);
        wh(rdram, kSampleRead, rh(rdram, kSampleWrite));
        wh(rdram, kRingReset, 1);
        wh(rdram, kSampleStoreOnly, 10);
        return;
    }
    const int16_t store_only = rh(rdram, kSampleStoreOnly);
    if (store_only != 0) {
        if (p == rh(rdram, kFirstSamplePort)) {
            wh(rdram, kSampleStoreOnly, store_only - 1);
        }
        retrace_and_controllers_hand_to_players(rdram, p, b);
        wh(rdram, kSampleRead, rh(rdram, kSampleWrite));
        wh(rdram, kRingReset, 1);
        return;
    }
    // A row has one column per port 0-3; any other port would write into the next row.
    if (p > 3) {
        fatal_unsupported("func_8006DF3C", static_cast<uint32_t>(p), 0x8006DF3C, "controller_port_out_of_range");
    }
    wh(rdram, kRingReset, 0);
    if (p == rh(rdram, kRowStartPort)) {
        const int32_t write = (rh(rdram, kSampleWrite) + 1) % kRetraceAndControllersRingRows;
        wh(rdram, kSampleWrite, write);
        if (write == rh(rdram, kSampleRead)) {
            wh(rdram, kSampleRead, (rh(rdram, kSampleRead) + 1) % kRetraceAndControllersRingRows);
        }
        for (uint32_t k = 0; k < 4; ++k) {
            wh(rdram, kSampleButtons + 8 * write + 2 * k, 0);
            wh(rdram, kSamplePrevButtons + 8 * write + 2 * k, 0);
        }
    }
    const int32_t row = rh(rdram, kSampleWrite);
    wh(rdram, kSampleButtons + 8 * row + 2 * p, b);
    wh(rdram, kSamplePrevButtons + 8 * row + 2 * p, prev);
    if (rh(rdram, kRowStartPort) == -1) {
        wh(rdram, kRowStartPort, p);
    }
}
