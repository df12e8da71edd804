// The top-level mode dispatcher: consumes the frame's controller samples, opens the frame's
// display list and runs one thing per frame (reset, fault, start-up, menu, in-game menu, the
// screens between stages and after games, or the play frame). o32 arguments; no results.
#include "generated/game_shell/shell_hooks.h"
#include "generated/game_shell/shell_kit.h"
#include "generated/guest_globals.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Game memory addresses. Those passed to rh, rw, rb and their kin are read at exactly that width,
// so a constant here must keep matching the width used below.
constexpr uint32_t kModeDispatcherRestoreGameType = 0x80102664;
constexpr uint32_t kModeDispatcherVsWinsNeeded = 0x800E08A8;
constexpr uint32_t kModeDispatcherVsRoundWins = 0x800E08AC;  // player 1; player 2 at +4
// The win, loss and best-streak tables hold one 32-bit word per slot and start 0x20 bytes apart,
// so a slot index must stay within 0 to 7: slot 8 of the wins would land on the losses of slot 0.
constexpr uint32_t kModeDispatcherSlotWins = 0x800E07EC;
constexpr uint32_t kModeDispatcherSlotLosses = 0x800E080C;
constexpr uint32_t kModeDispatcherSlotBestStreak = 0x800E082C;
constexpr uint32_t kLastWinnerSlot = 0x801026A8;
// Belongs to the slot in kLastWinnerSlot; the two must change together.
constexpr uint32_t kModeDispatcherWinStreak = 0x801026AC;
constexpr uint32_t kModeDispatcherSceneBackground = 0x800E23BC;
// Low halfword of the scenery model's word at 0x24, kept from frame to frame so that play_frame
// can see whether the model's own time has moved.
constexpr uint32_t kSceneModelTime = 0x800DFD88;
constexpr uint32_t kStageBlockFlag = 0x800E1242;
constexpr uint32_t kVsBookkeeping = 0x800DFDFC;
constexpr uint32_t kModeDispatcherFirstPlay = 0x800E44AC;
constexpr uint32_t kDemoEnded = 0x800E0768;
constexpr uint32_t kResultsShown = 0x800E076C;
constexpr uint32_t kStageScreenWanted = 0x8013D260;
constexpr uint32_t kModeDispatcherPausePort = 0x800DFE00;
constexpr uint32_t kRestartPending = 0x800E44FC;
constexpr uint32_t kStageModelSkip = 0x800EDF68;
constexpr uint32_t kOverlayWords = 0x8013FAC0;   // three words
constexpr uint32_t kOverlayHalves = 0x8013FACC;  // two halfwords
constexpr uint32_t kDefaultPlayerName = 0x800EDA98;

// Byte offsets from the start of a play record, added to kPlayRecord1 or kPlayRecord2.
constexpr uint32_t kTakesInput = 9120;
constexpr uint32_t kStartRequested = 9126;
constexpr uint32_t kButtons = 9164;
constexpr uint32_t kButtonsFresh = 9166;
constexpr uint32_t kModeDispatcherRestarted = 9170;
constexpr uint32_t kWon = 9174;
constexpr uint32_t kLost = 9178;
constexpr uint32_t kPort = 0x3100;
constexpr uint32_t kModeDispatcherDemoPlay = 0x3103;

// Rows in the controller sample ring; the read index wraps from 179 to 0.
constexpr int kModeDispatcherRingRows = 180;

// Mode 10 counts as a demonstration by itself, while mode 3 counts only when player 1's record
// carries the demo flag. Code that starts a real mode 3 game must therefore clear that flag.
bool is_demo(const uint8_t* rdram) {
    const int16_t mode = rh(rdram, kGameMode);
    return mode == 10 || (mode == 3 && rb(rdram, kPlayRecord1 + kModeDispatcherDemoPlay) != 0);
}

// Restarts screen timing. It goes with a change of screen, so that the new one does not inherit
// the time counted by the last.
void clear_clocks(uint8_t* rdram) {
    ww(rdram, kScreenClock, 0);
    ww(rdram, kScreenRetraces, 0);
}

// Drops the overlay, in-game menu and result states together with the overlay's working words.
// With all three states at zero the dispatcher falls through to the play frame, unless an earlier
// branch takes it.
void clear_requests(uint8_t* rdram) {
    wh(rdram, kOverlayState, 0);
    wh(rdram, kIngameMenuRequest, 0);
    wh(rdram, kResultState, 0);
    for (uint32_t k = 0; k < 3; ++k) ww(rdram, kOverlayWords + 4 * k, 0);
    for (uint32_t k = 0; k < 2; ++k) wh(rdram, kOverlayHalves + 2 * k, 0);
}

void clear_won_lost(uint8_t* rdram) {
    for (uint32_t rec : {kPlayRecord1, kPlayRecord2}) {
        wh(rdram, rec + kWon, 0);
        wh(rdram, rec + kLost, 0);
    }
}

// A menu choice of zero or more makes the dispatcher run the menu screen, so storing the return
// item is what leaves the current game. The item also indexes the halfword cursor list: item 3
// reads the entry at byte offset 6.
void return_to_menu_choice(uint8_t* rdram) {
    const int16_t item = rh(rdram, kMenuReturnChoice);
    wh(rdram, kMenuChoice, item);
    if (rh(rdram, kModeDispatcherRestoreGameType) != 0) {
        wh(rdram, kGameTypeChoice, rh(rdram, kMenuListCursors + 2 * static_cast<uint32_t>(item)));
    }
    clear_clocks(rdram);
}

// Back to the menu.
void back_to_menu(uint8_t* rdram) {
    // The requests go first, otherwise an old overlay or result state would take over again as
    // soon as the menu closes.
    clear_requests(rdram);
    wh(rdram, kRoundLevelKept, 0);
    wh(rdram, kRoundLevel, 0);
    wh(rdram, kStage, 0);
    wh(rdram, kMenuChoice, rh(rdram, kMenuReturnChoice));
    wh(rdram, kGameTypeChoice, -1);
    wh(rdram, kSetupScreenPhase, -1);
    wh(rdram, kMenuChoiceC, -1);
    clear_clocks(rdram);
}

// A demonstration ends: back to the start-up screens.
void demo_exit(uint8_t* rdram, int32_t ended_by) {
    // The start-up test comes before the menu test in the dispatcher, so the start-up screens run
    // first and the menu choice set here waits until they are done.
    wh(rdram, kStartupDone, 0);
    ww(rdram, kStartupTimer, 0);
    return_to_menu_choice(rdram);
    wh(rdram, kDemoEnded, ended_by);
}

// Exactly one player has won: the one whose opponent lost.
void decide_winner(uint8_t* rdram) {
    // Both flags are cleared before either is set, because a winner left from the previous round
    // would otherwise stand beside the new one. The result rests on the loss flags, which
    // mirror_loss has made opposite beforehand.
    wh(rdram, kPlayRecord1 + kWon, 0);
    wh(rdram, kPlayRecord2 + kWon, 0);
    if (rh(rdram, kPlayRecord1 + kLost) != 0) wh(rdram, kPlayRecord2 + kWon, 1);
    if (rh(rdram, kPlayRecord2 + kLost) != 0) wh(rdram, kPlayRecord1 + kWon, 1);
}

// Derives player 2's loss from player 1's, so exactly one of the two is set: a nonzero flag for
// player 1 gives 0 for player 2, and 0 gives 1. It overwrites whatever player 2's record held and
// is harmless to repeat each frame.
void mirror_loss(uint8_t* rdram) {
    wh(rdram, kPlayRecord2 + kLost, rh(rdram, kPlayRecord1 + kLost) == 0 ? 1 : 0);
}

// The request is written before the call so that it is already in the record while func_800CC6E0
// runs.
void start_game(Frame& f, uint8_t* rdram) {
    wh(rdram, kPlayRecord1 + kStartRequested, 1);
    f.call(func_800CC6E0);
}

// Runs one frame of a screen. Nothing is returned: callers look at a phase variable afterwards,
// where a negative value means the screen has finished and zero or more means it wants another
// frame.
void screen(Frame& f, recomp_func_t fn) {
    f.call(func_8006EC00);
    f.call(fn);
}

// Fills the whole 320 by 240 picture; the corner coordinates are inclusive. Alpha 0 leaves the
// picture as it is and 255 hides it.
void black(Frame& f, uint32_t alpha) { f.call(func_8006FA28, {0, 0, 319, 239}, {0, 0, 0, alpha}); }

// Takes the address of the phase because some screens report through kScreenPhase and others
// through kInnerScreenPhase. Phase 0 marks the beginning.
void start_screen(uint8_t* rdram, uint32_t phase_at) {
    wh(rdram, phase_at, 0);
    clear_clocks(rdram);
}

void result_handling(Frame& f, uint8_t* rdram);

// Turns an overlay into a result within the same frame. The overlay state must be zero, since the
// dispatcher tests it before the result state and would otherwise come back to overlay_handling on
// the next frame.
void game_end(Frame& f, uint8_t* rdram) {
    wh(rdram, kOverlayState, 0);
    for (uint32_t k = 0; k < 2; ++k) wh(rdram, kOverlayHalves + 2 * k, 0);
    for (uint32_t k = 0; k < 3; ++k) ww(rdram, kOverlayWords + 4 * k, 0);
    wh(rdram, kResultState, 1);
    result_handling(f, rdram);
}

void overlay_after_game(Frame& f, uint8_t* rdram) {
    const int16_t mode = rh(rdram, kGameMode);
    if (mode == 2) {
        // Only a phase that is still negative is started, so the clocks are reset on the first
        // frame and run on during the following ones. When the screen ends, its phase is negative
        // again and the menu is set up in that same frame.
        if (rh(rdram, kInnerScreenPhase) < 0) start_screen(rdram, kInnerScreenPhase);
        screen(f, func_8004FBF8);
        if (rh(rdram, kInnerScreenPhase) >= 0) return;
        back_to_menu(rdram);
        return;
    }
    if (mode == 3) {
        // Mode 3 shows no closing screen and goes to menu item 0. The return choice must be set
        // first because back_to_menu copies it.
        wh(rdram, kMenuReturnChoice, 0);
        back_to_menu(rdram);
        return;
    }
    if (mode == 4 && rh(rdram, kPlayRecord1 + kLost) != 0) {
        if (rh(rdram, kScreenPhase) < 0) start_screen(rdram, kScreenPhase);
        screen(f, func_80058100);
        if (rh(rdram, kScreenPhase) >= 0) return;
    }
    back_to_menu(rdram);
}

// A state machine spread over frames: state 1 prepares once, state 2 runs the screens between
// stages, state 3 closes the game. The copy in `state` is updated with the stored value, so a
// finished state can run into the next one without losing a frame.
void overlay_handling(Frame& f, uint8_t* rdram) {
    mirror_loss(rdram);
    const int16_t mode = rh(rdram, kGameMode);
    if (mode == 12) {
        wh(rdram, kMenuChoice, rh(rdram, kMenuReturnChoice));
        clear_clocks(rdram);
        return;
    }
    if (is_demo(rdram)) {
        demo_exit(rdram, 0);
        return;
    }
    if (mode == 6 || rh(rdram, kPlayerCount) == 2) decide_winner(rdram);
    // Outside mode 2, a loss by player 1 or the absence of a pending scene ends the game here,
    // before the overlay states are looked at.
    if (mode != 2 && (rh(rdram, kPlayRecord1 + kLost) != 0 || rh(rdram, kScenePending) == 0)) {
        game_end(f, rdram);
        return;
    }
    if (mode == 4 && rh(rdram, kPlayRecord1 + 12898) != 0) {
        game_end(f, rdram);
        return;
    }
    int16_t state = rh(rdram, kOverlayState);
    if (state == 1) {
        if (rh(rdram, kPlayerCount) == 2) wh(rdram, kVsBookkeeping, 1);
        const int32_t stages = f.call(func_80089D60);
        // The next stage and level 0 are put in place only while func_800660B8 runs, then undone,
        // because the screens that follow still need the finished stage. With 5 stages and kStage
        // 3, the call sees 4 and kStage returns to 3; with kStage 4 there is no next stage and no
        // call. The lasting step is taken in state 2.
        if (rh(rdram, kStage) < stages - 1) {
            wh(rdram, kStage, rh(rdram, kStage) + 1);
            const int16_t level = rh(rdram, kRoundLevel);
            wh(rdram, kRoundLevel, 0);
            f.call(func_800660B8, {0});
            wh(rdram, kStage, rh(rdram, kStage) - 1);
            wh(rdram, kRoundLevel, level);
            wh(rdram, kRoundLevelKept, 0);
        }
        if (rh(rdram, kPlayerCount) == 1 || mode == 6) {
            start_screen(rdram, kScreenPhase);
            wh(rdram, kInnerScreenPhase, -1);
            // Any inner phase other than -1 makes state 2 run func_8005907C one extra time before
            // its usual choice of screen. The value -3 asks for that at this one stage of mode 5.
            if (mode == 5 && rh(rdram, kStage) + 1 == f.call(func_80089C40)) wh(rdram, kInnerScreenPhase, -3);
            const bool block = !(mode == 5 && rh(rdram, kStage) + 1 == f.call(func_80089D04));
            wh(rdram, kStageBlockFlag, block ? 1 : 0);
        }
        wh(rdram, kOverlayState, 2);
        state = 2;
    }
    if (state == 2) {
        // Modes 2 and 3 have no screen between stages: the negative phase makes the next test move
        // straight on to state 3.
        if (mode == 3 || mode == 2) wh(rdram, kScreenPhase, -1);
        if (rh(rdram, kScreenPhase) < 0) {
            wh(rdram, kOverlayState, 3);
            state = 3;
        } else if (rh(rdram, kInnerScreenPhase) != -1) {
            screen(f, func_8005907C);
            if (rh(rdram, kScreenPhase) < 0) {
                // The extra pass is over. Setting -1 keeps it from repeating, and the restarted
                // phase lets the ordinary screen begin on the next frame instead of being taken as
                // finished.
                wh(rdram, kInnerScreenPhase, -1);
                start_screen(rdram, kScreenPhase);
            }
            return;
        } else if (f.call(func_80089D60) == rh(rdram, kStage) + 1) {
            // Last stage reached, for example kStage 4 of 5. Once the phase turns negative, the
            // test at the top of state 2 leads to state 3 on a later frame.
            f.call(func_80057128);
            return;
        } else {
            screen(f, func_8005907C);
            // In mode 6 a finished phase is left negative, so a later frame passes through state 3
            // to the menu rather than to another stage.
            if (rh(rdram, kScreenPhase) >= 0 || rh(rdram, kGameMode) == 6) return;
            // A choice of zero or more means the menu is to run next, so the stage advances only
            // when it is negative. The flags and requests are cleared either way.
            if (rh(rdram, kMenuChoice) < 0) {
                ww(rdram, kStageAttempts, 0);
                wh(rdram, kRoundLevelKept, 0);
                wh(rdram, kRoundLevel, 0);
                wh(rdram, kStage, rh(rdram, kStage) + 1);
                ww(rdram, kFrameSerial, 0);
                ww(rdram, kPlaySteps, 0);
                start_game(f, rdram);
            }
            clear_won_lost(rdram);
            clear_requests(rdram);
            return;
        }
    }
    if (state == 3) {
        overlay_after_game(f, rdram);
        return;
    }
    back_to_menu(rdram);
}

// Closes a two-player match. It must run after decide_winner, because the won flags select whose
// tables are updated.
void match_over(uint8_t* rdram) {
    wh(rdram, kModeDispatcherVsRoundWins, 0);
    wh(rdram, kModeDispatcherVsRoundWins + 4, 0);
    ww(rdram, kSeatNext, rw(rdram, kSeatNext) + 1);
    // Seats take turns, and the round level rises once per full turn: with 3 seats, seat 2 steps
    // to 3, wraps to 0 and raises the level. The test is for equality, so kSeatNext has to be
    // below kSeatCount on entry.
    if (rw(rdram, kSeatNext) == rw(rdram, kSeatCount)) {
        ww(rdram, kSeatNext, 0);
        wh(rdram, kRoundLevel, rh(rdram, kRoundLevel) + 1);
    }
    const uint32_t slots[2] = {ruw(rdram, kPlayer1Slot), ruw(rdram, kPlayer2Slot)};
    const uint32_t records[2] = {kPlayRecord1, kPlayRecord2};
    for (int w = 0; w < 2; ++w) {
        if (rh(rdram, records[w] + kWon) == 0) continue;
        const uint32_t winner = slots[w];
        const uint32_t loser = slots[1 - w];
        ww(rdram, kModeDispatcherSlotWins + 4 * winner, rw(rdram, kModeDispatcherSlotWins + 4 * winner) + 1);
        ww(rdram, kModeDispatcherSlotLosses + 4 * loser, rw(rdram, kModeDispatcherSlotLosses + 4 * loser) + 1);
        // The same slot winning again extends the streak, another slot starts at 1. If slot 2 wins
        // three matches after someone else, the streak goes 1, 2, 3 and its best becomes at least
        // 3; a win by slot 5 then sets the streak to 1 and leaves slot 2's best alone.
        if (ruw(rdram, kLastWinnerSlot) == winner) {
            ww(rdram, kModeDispatcherWinStreak, rw(rdram, kModeDispatcherWinStreak) + 1);
        } else {
            ww(rdram, kModeDispatcherWinStreak, 1);
        }
        if (rw(rdram, kModeDispatcherSlotBestStreak + 4 * winner) < rw(rdram, kModeDispatcherWinStreak)) {
            ww(rdram, kModeDispatcherSlotBestStreak + 4 * winner, rw(rdram, kModeDispatcherWinStreak));
        }
        // Stored last, since the comparison above needs the previous winner.
        ww(rdram, kLastWinnerSlot, winner);
    }
}

// Does the counting for a finished round. It must run once per result, which holds because its
// caller enters only in state 1 and it moves the state to 2.
void result_bookkeeping(Frame& f, uint8_t* rdram) {
    const int16_t mode = rh(rdram, kGameMode);
    const int16_t players = rh(rdram, kPlayerCount);
    if (players == 2) wh(rdram, kVsBookkeeping, 1);
    ww(rdram, kStageAttempts, rw(rdram, kStageAttempts) + 1);
    start_screen(rdram, kScreenPhase);
    wh(rdram, kResultState, 2);
    decide_winner(rdram);
    if (players == 2) {
        for (uint32_t p = 0; p < 2; ++p) {
            if (rh(rdram, (p == 0 ? kPlayRecord1 : kPlayRecord2) + kWon) != 0) {
                wh(rdram, kModeDispatcherVsRoundWins + 4 * p, rh(rdram, kModeDispatcherVsRoundWins + 4 * p) + 1);
            }
        }
    }
    const bool p1_lost = rh(rdram, kPlayRecord1 + kLost) != 0;
    if (players == 1 || mode == 6) {
        if (mode != 6) {
            if (!p1_lost) {
                // The raised level lasts only for the call: level 4 is seen as 5 by func_800660B8
                // and then lowered again. The lowering reads the stored value afresh, unlike
                // overlay_handling, which restores a saved copy.
                wh(rdram, kRoundLevel, rh(rdram, kRoundLevel) + 1);
                f.call(func_800660B8, {0});
                wh(rdram, kRoundLevel, rh(rdram, kRoundLevel) - 1);
            }
        } else if (!p1_lost && rh(rdram, kPlayRecord2 + kLost) != 0) {
            wh(rdram, kRoundLevel, rh(rdram, kRoundLevel) + 1);
            // In mode 6 a win by player 1 keeps the raised level in kRoundLevelKept, while the
            // other branch keeps the current one. The assignment must stand between raising and
            // lowering to catch the higher number.
            wh(rdram, kRoundLevelKept, rh(rdram, kRoundLevel));
            f.call(func_800660B8, {0});
            wh(rdram, kRoundLevel, rh(rdram, kRoundLevel) - 1);
        } else {
            wh(rdram, kRoundLevelKept, rh(rdram, kRoundLevel));
        }
    }
    if (players == 2 && mode != 6) {
        const int16_t needed = rh(rdram, kModeDispatcherVsWinsNeeded);
        // With 2 wins needed, a score of 1 to 1 goes to state 100 and another round. A score of 2
        // to 1 leaves the state at 2 and closes the match, which also resets both scores.
        if (rh(rdram, kModeDispatcherVsRoundWins) < needed && rh(rdram, kModeDispatcherVsRoundWins + 4) < needed) {
            wh(rdram, kResultState, 100);
        } else {
            match_over(rdram);
        }
    }
}

// Runs one frame of what follows a game. The first frame also does the bookkeeping, which starts
// the phase and state that the screens below depend on; later frames skip it because the state is
// no longer 1.
void result_handling(Frame& f, uint8_t* rdram) {
    mirror_loss(rdram);
    const int16_t mode = rh(rdram, kGameMode);
    if (mode == 12) {
        wh(rdram, kMenuChoice, rh(rdram, kMenuReturnChoice));
        clear_clocks(rdram);
        return;
    }
    if (is_demo(rdram)) {
        demo_exit(rdram, 1);
        return;
    }
    if (rh(rdram, kResultState) == 1) result_bookkeeping(f, rdram);
    const int16_t players = rh(rdram, kPlayerCount);
    if (mode == 6 && rh(rdram, kPlayRecord1 + kWon) == rh(rdram, kPlayRecord2 + kWon)) {
        screen(f, func_80050BFC);
        if (rh(rdram, kScreenPhase) < 0) {
            ww(rdram, kFrameSerial, 0);
            ww(rdram, kPlaySteps, 0);
            if (rh(rdram, kPlayerCount) == 1) start_game(f, rdram);
            wh(rdram, kResultState, 0);
        }
        return;
    }
    if (players == 1 || mode == 6) {
        if (rh(rdram, kPlayRecord1 + kLost) != 0) {
            screen(f, func_80058100);
        } else if (rh(rdram, kStageScreenWanted) != 0 || mode == 6) {
            screen(f, func_8005907C);
        } else {
            // No screen is wanted, so the phase is marked finished by hand and the frame is filled
            // with black. The test below then passes in this same frame, provided no menu choice
            // is set.
            wh(rdram, kScreenPhase, -1);
            clear_clocks(rdram);
            black(f, 255);
        }
        // Play resumes only if the screen ended without a menu choice. The frame serial and step
        // count go back to zero, which also makes play_frame fade in again.
        if (rh(rdram, kScreenPhase) < 0 && rh(rdram, kMenuChoice) < 0) {
            wh(rdram, kResultsShown, 0);
            ww(rdram, kFrameSerial, 0);
            ww(rdram, kPlaySteps, 0);
            if (rh(rdram, kGameMode) != 6) start_game(f, rdram);
            clear_won_lost(rdram);
            clear_requests(rdram);
        }
        return;
    }
    // Finished and with no menu choice made; otherwise the state stays where it is.
    const auto ended = [&] { return rh(rdram, kScreenPhase) < 0 && rh(rdram, kMenuChoice) < 0; };
    // Two chains share this switch. A finished match goes 2, 3, 4 and then 0; a match needing more
    // rounds goes 100, 101 and then 0. Each state owns one screen, and its successor first runs on
    // the following frame.
    switch (rh(rdram, kResultState)) {
        case 2:
            screen(f, func_8005AFE8);
            if (ended()) {
                wh(rdram, kScreenPhase, 0);
                wh(rdram, kInnerScreenPhase, 0);
                clear_clocks(rdram);
                wh(rdram, kResultState, 3);
            }
            break;
        case 3:
            screen(f, func_80052F68);
            if (ended()) {
                start_screen(rdram, kScreenPhase);
                wh(rdram, kResultState, 4);
            }
            break;
        case 4:
            screen(f, func_80050BFC);
            if (rh(rdram, kScreenPhase) < 0) {
                ww(rdram, kFrameSerial, 0);
                ww(rdram, kPlaySteps, 0);
                wh(rdram, kResultState, 0);
            }
            break;
        case 100:
            screen(f, func_8005AFE8);
            if (ended()) {
                clear_clocks(rdram);
                // The next screen is followed through the inner phase, so that is the one set to
                // its beginning here.
                wh(rdram, kInnerScreenPhase, 0);
                wh(rdram, kResultState, 101);
            }
            break;
        case 101:
            screen(f, func_8004FBF8);
            if (rh(rdram, kInnerScreenPhase) < 0) {
                ww(rdram, kFrameSerial, 0);
                ww(rdram, kPlaySteps, 0);
                start_game(f, rdram);
                wh(rdram, kResultState, 0);
            }
            break;
        default:
            break;
    }
}

// One half of the two-player background with its red flash.
void vs_half(Frame& f, uint8_t* rdram, uint32_t x0, uint32_t x1, uint32_t flash_at, uint32_t colours) {
    // The backdrop is a quarter of the stored colour, weighted down as the flash rises, and red
    // alone gains half the flash. With a red byte of 200, flash 0 gives 50, flash 128 gives 64 +
    // 24 = 88 and flash 255 gives 127. The flash must lie in 0 to 255, or the weight turns
    // negative.
    const int32_t flash = rh(rdram, flash_at);
    const int32_t c0 = rub(rdram, colours);
    const int32_t c1 = rub(rdram, colours + 1);
    const int32_t c2 = rub(rdram, colours + 2);
    const int32_t red = (flash >> 1) + (255 - flash) * (c0 / 4) / 255;
    const int32_t green = (255 - flash) * (c1 / 4) / 255;
    const int32_t blue = (255 - flash) * (c2 / 4) / 255;
    f.call(func_8006FA28, {x0, 0, x1, 239},
           {static_cast<uint32_t>(red), static_cast<uint32_t>(green), static_cast<uint32_t>(blue), 255});
}

void play_frame(Frame& f, uint8_t* rdram, uint32_t data, uint32_t record) {
    f.call(func_8006F52C);
    // A zero frame serial marks a fresh start, and clearing the steps here lets the fade-in at the
    // end begin from full black.
    if (rw(rdram, kFrameSerial) == 0) ww(rdram, kPlaySteps, 0);
    if (rh(rdram, kPlayerCount) != 2) {
        const int16_t background = rh(rdram, kModeDispatcherSceneBackground);
        if (background == 16) black(f, 255);
        const uint32_t model = ruw(rdram, kSceneryModel);
        // Advances the model by the frame's steps plus any gap between the saved time and the
        // model's own. With 2 steps and both times at 40 the step is 2; if the model's time were
        // back at 0 it would be 42, bringing it level again.
        const uint32_t step = static_cast<uint32_t>(rh(rdram, kFrameSteps) + ruh(rdram, kSceneModelTime) -
                                                    rw(rdram, model + 0x24));
        int32_t ended;
        // Backgrounds 1 and 5 pass zeros for the last two arguments; the others pass two places in
        // this frame's data, 0x40 bytes apart, after calling func_800B7E3C.
        if (background == 1 || background == 5) {
            ended = f.call(func_8002D93C, {model, step, 0, 0});
        } else {
            f.call(func_800B7E3C);
            ended = f.call(func_8002D93C, {model, step, data + 0x17C0, data + 0x1800});
        }
        // A nonzero result restarts the model's time. The saved copy is taken afterwards so that
        // it also becomes 0; in the other order the next step would include the whole old time.
        if (ended != 0) ww(rdram, model + 0x24, 0);
        wh(rdram, kSceneModelTime, rw(rdram, model + 0x24));
    } else {
        vs_half(f, rdram, 0, 159, kFlashLeft, kVsBackdropColours);
        vs_half(f, rdram, 160, 319, kFlashLeft + 2, kVsBackdropColours + 3);
        // The flashes fade after being drawn, so a new one is seen at full strength first. They
        // lose 8 per frame step rather than per frame, which keeps the speed the same when frames
        // are slow; 255 takes 32 steps, the last going from 7 to 0.
        for (int32_t k = 0; k < rh(rdram, kFrameSteps); ++k) {
            for (uint32_t at : {kFlashLeft, kFlashLeft + 2}) {
                const int16_t v = rh(rdram, at);
                if (v > 0) wh(rdram, at, v - 8 < 0 ? 0 : v - 8);
            }
        }
    }
    f.call(func_800CD3B8, {data, record});
    const int32_t steps = rw(rdram, kPlaySteps);
    if (rh(rdram, kGameMode) == 10 && steps >= 1801) {
        // Fade-out of mode 10: step 1801 gives alpha 8 and step 1831 gives 248. Step 1832 gives
        // 256, which is clamped to 255 and ends the demonstration. Comparing with 256 or more also
        // covers a frame that jumps over several steps.
        int32_t alpha = 8 * steps - 14400;
        if (alpha >= 256) {
            alpha = 255;
            return_to_menu_choice(rdram);
            wh(rdram, kStartupDone, 0);
            ww(rdram, kStartupTimer, 0);
        }
        black(f, static_cast<uint32_t>(alpha));
    }
    // Fade-in over the first 30 steps: step 0 gives 255, step 15 gives 127, step 29 gives 8, and
    // from step 30 nothing is drawn.
    if (steps < 30) black(f, static_cast<uint32_t>((7650 - 255 * steps) / 30));
}

// Hands a sample to player 1, then player 2, when the port is theirs.
void mode_dispatcher_hand_to_players(uint8_t* rdram, int32_t port, uint32_t buttons) {
    for (uint32_t rec : {kPlayRecord1, kPlayRecord2}) {
        // The port is a signed byte, so a negative one matches no sample. If both records name the
        // same port, both receive the buttons.
        if (port == rb(rdram, rec + kPort)) {
            wh(rdram, rec + kButtons, buttons);
            wh(rdram, rec + kButtonsFresh, 0xFFFF);
        }
    }
}

}  // namespace

// One controller sample: a0 = buttons, a1 = buttons at the previous read, a2 = port. Ends
// demonstrations, pauses, restarts and hands the buttons to the players' input steps.
void func_8006E418(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t now = lo32(ctx->gpr[reg::a0]) & 0xFFFF;
    const uint32_t before = lo32(ctx->gpr[reg::a1]) & 0xFFFF;
    const int32_t port = static_cast<int32_t>(lo32(ctx->gpr[reg::a2]) & 0xFFFF);
    trace_input_hook_site(rdram, ctx);
    Frame f(rdram, ctx);
    // In this mode the raw buttons are stored and nothing else happens: no demo exit, no pause and
    // no input step.
    if (rh(rdram, kSampleStoreOnly) != 0) {
        mode_dispatcher_hand_to_players(rdram, port, now);
        return;
    }
    // Any button held ends a demonstration; unlike the presses below, it need not be newly
    // pressed.
    if (is_demo(rdram) && now != 0) {
        return_to_menu_choice(rdram);
        mode_dispatcher_hand_to_players(rdram, port, now);
        return;
    }
    const bool p1 = rh(rdram, kPlayRecord1 + kTakesInput) != 0 && port == rb(rdram, kPlayRecord1 + kPort);
    const bool p2 = rh(rdram, kPlayerCount) == 2 && rh(rdram, kPlayRecord2 + kTakesInput) != 0 &&
                    port == rb(rdram, kPlayRecord2 + kPort);
    if (p1 || p2) {
        // Counts as a press only when none of the masked buttons was down before: 0x9000 after
        // 0x8000 is ignored, 0x1000 after 0 is taken. Returning afterwards matters because 0x1000
        // is also the pause button below, and one press must not do both.
        if (rh(rdram, kStageModelState) >= 0 && (now & 0xB000) != 0 && (before & 0xB000) == 0) {
            const uint32_t model = ruw(rdram, kShellStageModel);
            if (model != 0) ww(rdram, model + 0x2C, ruw(rdram, kStageModelSkip));
            mode_dispatcher_hand_to_players(rdram, port, now);
            return;
        }
        if ((now & 0x1000) != 0 && (before & 0x1000) == 0) {
            // While a restart is pending the button restarts the player on this port instead of
            // pausing. The pending mark is cleared only when a record matches, and the sample then
            // continues to the input step below.
            if (rb(rdram, kRestartPending) != 0) {
                for (uint32_t rec : {kPlayRecord1, kPlayRecord2}) {
                    if (port != rb(rdram, rec + kPort)) continue;
                    f.call(func_800ADCF0, {rec});
                    wh(rdram, rec + 9402, 0);
                    wh(rdram, rec + 12852, 0);
                    wb(rdram, kRestartPending, 0);
                    wh(rdram, rec + 9236, 17050);
                    wh(rdram, rec + kModeDispatcherRestarted, 1);
                }
            } else if (f.call(func_800B9134) == 0) {
                // Only the request is recorded here; the dispatcher opens the menu later in the
                // same frame, since it reads the samples before choosing what to run.
                wh(rdram, kIngameMenuRequest, 1);
                wh(rdram, kModeDispatcherPausePort, port);
                mode_dispatcher_hand_to_players(rdram, port, now);
                return;
            }
        }
    }
    if (rh(rdram, kPlayRecord1 + kTakesInput) != 0 && port == rb(rdram, kPlayRecord1 + kPort)) {
        // The step receives the new buttons and the stored ones, and its result becomes the stored
        // value for the next sample, so samples must arrive in order and one at a time.
        const int32_t v = f.call(func_800ACB94, {now, ruh(rdram, kPlayRecord1 + kButtons), kPlayRecord1});
        wh(rdram, kPlayRecord1 + kButtons, v);
        wh(rdram, kPlayRecord1 + kButtonsFresh, 0xFFFF);
        if (rh(rdram, kGameMode) == 6) {
            // In mode 6 player 2 is stepped with no buttons on each of player 1's samples, which
            // keeps both records advancing together. The branch below leaves mode 6 out so that
            // player 2 is not stepped twice.
            const int32_t v2 = f.call(func_800ACB94, {0, ruh(rdram, kPlayRecord2 + kButtons), kPlayRecord2});
            wh(rdram, kPlayRecord2 + kButtons, v2);
            wh(rdram, kPlayRecord2 + kButtonsFresh, 0xFFFF);
        }
    }
    if (rh(rdram, kGameMode) != 6 && rh(rdram, kPlayRecord2 + kTakesInput) != 0 &&
        port == rb(rdram, kPlayRecord2 + kPort)) {
        const int32_t v = f.call(func_800ACB94, {now, ruh(rdram, kPlayRecord2 + kButtons), kPlayRecord2});
        wh(rdram, kPlayRecord2 + kButtons, v);
        wh(rdram, kPlayRecord2 + kButtonsFresh, 0xFFFF);
    }
}

// Consumes the controller samples recorded since the last frame, port by port.
void func_8006E98C(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    trace_frame_begin_hook_site(rdram);
    int32_t r = rh(rdram, kSampleRead);
    // Read once, so samples added while the loop runs wait for the next frame. Equal indices mean
    // there is nothing to consume.
    const int32_t w = rh(rdram, kSampleWrite);
    // The read index counts modulo 180: an end index outside the ring would never be reached.
    if (w < 0 || w >= kModeDispatcherRingRows) {
        fatal_unsupported("func_8006E98C", static_cast<uint32_t>(w), 0x8006E98C, "sample_ring_index");
    }
    while (r != w) {
        const uint32_t mask = rub(rdram, kControllerMask);
        for (uint32_t p = 0; p < 4; ++p) {
            if ((mask >> p) & 1) {
                // A row is 8 bytes, one halfword for each of four ports: row 5, port 2 lies at
                // offset 44. Ports missing from the controller mask are skipped.
                f.call(func_8006E418, {ruh(rdram, kSampleButtons + 8 * r + 2 * p),
                                       ruh(rdram, kSamplePrevButtons + 8 * r + 2 * p), p});
            }
        }
        r = (r + 1) % kModeDispatcherRingRows;
        // The stored index moves on only after the row has been handled, so it still names the
        // current row while func_8006E418 runs.
        wh(rdram, kSampleRead, (rh(rdram, kSampleRead) + 1) % kModeDispatcherRingRows);
    }
    trace_frame_end_hook_site(rdram);
}

// The mode dispatcher: a0 = the frame's segment-2 data, a1 = the frame record being built.
void func_80070118(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t data = lo32(ctx->gpr[reg::a0]);
    const uint32_t record = lo32(ctx->gpr[reg::a1]);
    Frame f(rdram, ctx);
    // Samples come first so that a pause or a demo exit they cause already decides what this frame
    // shows.
    f.call(func_8006E98C);
    f.call(func_80081E90, {16});
    // The old current record must be saved before the next line replaces it.
    ww(rdram, kPreviousFrameRecord, ruw(rdram, kCurrentFrameRecord));
    ww(rdram, kCurrentFrameRecord, record);
    ww(rdram, kCurrentGfxRecord, data);
    f.call(func_800CCB78, {record, data});
    f.call(func_8003E724);

    // The request is latched, so the clocks are cleared only on the first frame of the reset
    // screen. From here on each taken branch returns, which makes the order of the tests their
    // priority.
    if (rw(rdram, kPreNmiFlag) != 0 && rh(rdram, kResetScreenRequest) == 0 && rub(rdram, kControllerMask) != 0) {
        wh(rdram, kResetScreenRequest, 1);
        clear_clocks(rdram);
    }
    if (rh(rdram, kResetScreenRequest) != 0) {
        screen(f, func_8005C410);
        return;
    }
    if (rw(rdram, kFaultReportActive) != 0) {
        // A one-time request: it is cleared once the clocks have been reset, so the report's
        // timing then runs on.
        if (rw(rdram, kFaultScreenRestart) != 0) {
            clear_clocks(rdram);
            ww(rdram, kFaultScreenRestart, 0);
        }
        screen(f, func_80064EBC);
        return;
    }
    if (rh(rdram, kStartupDone) == 0) {
        screen(f, func_800685FC);
        return;
    }
    // Sets up a one-player game in mode 3 for slot 0, once. The menu choice of -1 lets this same
    // frame pass the menu test below.
    if (rb(rdram, kBlankSaveStart) != 0) {
        wb(rdram, kBlankSaveStart, 0);
        wh(rdram, kMenuChoice, -1);
        wh(rdram, kPlayerCount, 1);
        ww(rdram, kPlayer1Slot, 0);
        wh(rdram, kVsBookkeeping, 1);
        wh(rdram, kGameMode, 3);
        wh(rdram, kModeDispatcherFirstPlay, 1);
        wh(rdram, kRoundLevel, 0);
        wh(rdram, kRoundLevelKept, 0);
        wh(rdram, kStage, 0);
        wb(rdram, kPlayRecord1 + kPort, rub(rdram, kSlotPorts));
        // Needed because mode 3 with this flag set would be treated as a demonstration and end at
        // the first button.
        wb(rdram, kPlayRecord1 + kModeDispatcherDemoPlay, 0);
        ww(rdram, kPlayRecord1 + 0x3108, kDefaultPlayerName);
        wb(rdram, kPlayRecord1 + 0x3102, 4);
        start_game(f, rdram);
        // Written after start_game so that the zero stands whatever that call stored there.
        ww(rdram, kPlayRecord1 + 11000, 0);
    }
    if (rh(rdram, kMenuChoice) >= 0) {
        screen(f, func_8004C7E8);
        return;
    }
    if (rh(rdram, kIngameMenuRequest) != 0) {
        // The negative phase identifies the menu's first frame. When the menu ends, the phase is
        // negative again and the request is dropped, so play can resume on the next frame.
        if (rh(rdram, kScreenPhase) < 0) {
            wh(rdram, kScreenPhase, 0);
            wh(rdram, kInnerScreenPhase, -1);
            clear_clocks(rdram);
        }
        screen(f, func_8003FE3C);
        if (rh(rdram, kScreenPhase) < 0) wh(rdram, kIngameMenuRequest, 0);
        return;
    }
    // The overlay state has priority over the result state, which is why game_end clears the first
    // before setting the second.
    if (rh(rdram, kOverlayState) != 0) {
        overlay_handling(f, rdram);
    } else if (rh(rdram, kResultState) != 0) {
        result_handling(f, rdram);
    } else {
        play_frame(f, rdram, data, record);
    }
}
