// Guest cells the scenario tests read to follow the game's screens and check what happened (they
// never write them).
#pragma once

#include <cstdint>

namespace vantorelium::scenario::cells {

constexpr uint32_t kTextFade = 0x800E1202;     // the screen texts' fade-in (192 and up: taking input)
constexpr uint32_t kScreenClock = 0x800E1208;  // word: the running screen's clock, in retraces
constexpr uint32_t kMenuChoice = 0x800E121C;   // the main menu's cursor, -1 outside the menu
constexpr uint32_t kSetupItem = 0x800E1222;    // the set-up screen's item
constexpr uint32_t kSetupCursor = 0x800E1224;  // the set-up screen's list or keyboard cursor, -1 while closed
constexpr uint32_t kStartupDone = 0x800E1646;  // non-zero once the start-up screens are over
constexpr uint32_t kLogosDone = 0x800E1648;    // non-zero once the logos have run out
constexpr uint32_t kPlaySteps = 0x800E4478;    // word: steps of the round so far
constexpr uint32_t kGameMode = 0x800E44A8;
constexpr uint32_t kResultState = 0x8013FAD2;  // 0 while a game is played
constexpr uint32_t kTransitionState = 0x800DFF08;  // the screen transition: 1 while it lies behind the screen
// Words, one a port: the buttons the controller digest of the frame last built found held.
constexpr uint32_t kPortHeld = 0x800DFDB4;
// The two players' play records.
constexpr uint32_t kPlayRecord[2] = {0x80110220, 0x80113488};

}  // namespace vantorelium::scenario::cells
