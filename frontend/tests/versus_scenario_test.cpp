// Rounds of two players on the synthetic cartridge image: one against the computer, set up from
// the one-player set-up screen, and one of two players at their own controllers, set up from the
// VS menu. Both are driven through the QA actions file and the virtual controllers, as a
// player's tool drives the game (one command at a time, each after its acknowledgement). The
// game's memory is only read, through /proc, to choose the frames a press is given on and the
// frames judged, and to check what happened; nothing steers the game but the controllers.
//
// Every press the game takes is given on a held frame whose state says that the screen takes it
// (GameSession::press), and is checked taken by the state it leads to; it is never given again.
// The pictures judged are those of frames chosen by the game's state and the models' draws alone.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/tests/rom_fixtures.h"
#include "frontend/tests/game_run.h"
#include "frontend/tests/model_light.h"
#include "generated/system_layer/tests/cartridge_image.h"
#include "frontend/tests/scenario_guest_cells.h"
#include "frontend/tests/x11_game_window.h"
#include "runtime/testing/child_process.h"

namespace {

namespace fs = std::filesystem;
namespace sc = vantorelium::scenario;
using vantorelium::scenario::GameRun;
using vantorelium::scenario::GameRunOptions;
using vantorelium::scenario::GameSession;
using vantorelium::scenario::GuestPeek;
using vantorelium::scenario::holds_valid_save;
using vantorelium::scenario::is_guest_thread;
using vantorelium::scenario::reach_main_menu;
using vantorelium::scenario::thread_clocks;
using vantorelium::testkit::TempFolder;
using namespace vantorelium::scenario::cells;

// This build's fixture game, or the one the environment names (the Windows build's under wine, or
// a game built with a fault, to show that the checks catch it).
const vantorelium::scenario::ScenarioGame kGame =
    vantorelium::scenario::scenario_game(VANTORELIUM_CARTRIDGE_FIXTURE_GAME);
const char kImage[] = VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE;
const char kSaveName[] = "vantorelium-us-rev0.eep";

// Each wait for a state and each step of a press waits at most this long (the whole set-up takes
// well under a minute on two loaded cores).
constexpr auto kStepLimit = std::chrono::seconds(60);

// Guest cells the paths wait on and the checks read (never written).
constexpr uint32_t kInnerScreen = 0x800E122A, kPlayerCount = 0x8015D980;
constexpr uint32_t kScreenConfirmed = 0x800E11FC;  // h: the match screen took the confirm (3, then 4)
constexpr uint32_t kScreenRetraces = 0x800E120C;   // w: the retrace tick's count for the running screen
constexpr uint32_t kSoundRequestBusy = 0x800DFE84; // w: a sound request is in flight (the tick stands still)
constexpr uint32_t kListCursor = 0x800E1220;       // h: the open sub-list's cursor, -1 while none is open
constexpr uint32_t kListOpening = 0x800E1218;      // w: retraces until the chosen item's sub-list opens, -1 when none opens
constexpr uint32_t kVsCountStage = 0x800E1250;     // w: 1 while the VS list shows its count stage
constexpr uint32_t kEntrantCount = 0x800E0B0C;     // w: entrants of the match
constexpr uint32_t kEntrantCursor2 = 0x800E1226;   // h: the lower entrant's cursor, -1 once it has chosen
constexpr uint32_t kPracticePhase = 0x800E1232;    // h: the practice set-up screen's row, -1 when it does not run
constexpr uint32_t kScreenPhase = 0x800E1228;      // h: the running result screen's phase or cursor, -1 when none runs
constexpr uint32_t kTextScreenPhase = 0x800E122C;  // h: the ranking pages, -1 when they do not run
constexpr uint32_t kOverlayState = 0x8013FAD4;     // h: the stage-end screens, 0 while none runs
constexpr uint32_t kWindowState = 0x801033D0;      // h: the stage model's window, -1 when none is up
constexpr uint32_t kMessagePause = 0x800E44FC;     // b: gameplay input only pages messages
constexpr uint32_t kPortPressed = 0x800DFDD4;      // w per port: the buttons that went down in the frame
constexpr uint32_t kWinnerPort = 0x801026A4;       // h: the port whose confirm ends the versus result
// The fields of the play records the checks read.
constexpr uint32_t kDecisions = 444;        // h: the computer's decisions so far
// h: the buttons the computer chose: to give at its mark, while it counts down, and given last
constexpr uint32_t kMarkButtons = 478, kCountdownButtons = 480, kLastButtons = 482;
constexpr uint32_t kCursorX = 11056, kCursorY = 11060;  // w: the player's cursor on the field
constexpr uint32_t kCursorColumn = 11048;   // w: the column the player's controller moves the cursor to
constexpr uint32_t kComputerFlag = 12547;   // b: the player is played by the game
constexpr uint32_t kWonFlag = 0x23D6, kLostFlag = 0x23DA;  // h: the player's game ended
constexpr uint32_t kTakesInput = 0x23A0, kControlEnabled = 0x23A2;  // h: the field takes its controller
constexpr uint32_t kInputCleared = 0x23D2;  // h: after a restart, input is ignored until all buttons are up
constexpr uint32_t kFinishing = 0x1680;     // b: the field's finish sequence runs
constexpr uint32_t kDropJoins = 0x323C, kActionArmed = 0x23A4, kActionLock = 0x23AE;  // h: the drop marker and the drop
constexpr uint32_t kActionBusy = 0x24B6;    // h: a missed drop's penalty is running
constexpr uint32_t kTries = 0x2D7E;         // h: the tries left in the round (3 at its start, -1 once spent)

// The game mode the one-player set-up screen's fifth game type starts: the player against the
// game's opponents, a round of two fields.
constexpr int16_t kVersusComputer = 6;

// The VS menu's path: the entrant set-up screen's phases, in the order they come.
constexpr int16_t kNamesPhase = 2, kCharactersPhase = 3, kNumbersPhase = 1;
// The game mode the VS list's first entry starts: two players, one at each controller.
constexpr int16_t kVersusPlayers = 7;
// A round over and the match going on: the result state that shows the versus result screen.
constexpr int16_t kRoundOver = 100, kRoundStatistics = 101;
// The versus result screen's models: the winner's win animation (player 1's main instance) and
// then its after-win model (its loop instance), and the loser's losing model (player 2's loop
// instance), each the styles' 60-frame scene in the image.
constexpr uint32_t kWinnerModel = 0x800E1268, kLoserModel = 0x800E127C;
constexpr uint32_t kWinAnimation = 0x800E1264;      // player 1's win animation, drawn until it ends
constexpr uint32_t kWinAnimationDone = 0x800E11FE;  // h: player 1's win animation has ended
constexpr uint32_t kResultScene = cartridge_image::kStyleSceneEntry;

// Frames of the round watched: at 15 to 25 frames a second on the software device, 20 to 30
// seconds. The computer decides every 40 of its countdown steps (two to four a frame), so it has
// decided, pressed and moved its cursor many times over by then.
constexpr size_t kRoundFrames = 480;

using Clock = std::chrono::steady_clock;

int32_t clock_of(const GuestPeek& g) { return static_cast<int32_t>(g.word(kScreenClock)); }
uint8_t byte_of(const GuestPeek& g, uint32_t address) {
    return static_cast<uint8_t>(g.word(address & ~3u) >> (8 * (3 - (address & 3u))));
}

GameRunOptions session_options(std::chrono::seconds limit) {
    GameRunOptions options;
    options.limit = limit;
    options.runner = kGame.runner;
    return options;
}

// The first boot on an erased save: the logos run out, the save check writes a fresh save, and
// the run is stopped once the whole save is on disk (the boot would go on into a training game).
bool first_boot(const fs::path& folder) {
    GameSession game(kGame.path, kImage, folder, session_options(std::chrono::seconds(300)));
    const fs::path save = game.data_folder() / kSaveName;
    while (!holds_valid_save(save)) {
        if (!game.wait_frames(1)) {
            ADD_FAILURE() << "no save written\n" << game.result().report();
            return false;
        }
    }
    game.kill_now();
    return true;
}

// Saves a picture read from the game as a PNG file with the build's other pictures.
void save_picture(const vantorelium::scenario::FramePicture& picture, const std::string& file) {
    const std::string path = (fs::path(VANTORELIUM_SCENARIO_PICTURE_DIR) / file).string();
    EXPECT_TRUE(picture.write_png(path)) << path;
}

// The first boot is the same for both tests: it runs once for the program (at the console's 240
// lines, chosen on the graphics page beforehand: on the software Vulkan device a picture of 1280
// x 720 costs the rasteriser nine times as much, and the game waits for the renderer's frames),
// and each test starts from a copy of its data folder.
bool copy_first_boot(const fs::path& folder) {
    struct Boot {
        TempFolder folder;
        bool ok = [this] {
            std::string error;
            const bool settings = vantorelium::scenario::write_settings_with_resolution(folder / "data", 1, error);
            EXPECT_TRUE(settings) << error;
            return settings && first_boot(folder.path());
        }();
    };
    static Boot boot;
    if (!boot.ok) return false;
    fs::copy(boot.folder / "data", folder / "data", fs::copy_options::recursive);
    return true;
}

// A run on a copy of the first boot's data folder, held at the main menu's first frame taking
// input; none when it did not get there (the failure is reported).
std::unique_ptr<GameSession> start_at_main_menu(const fs::path& folder) {
    if (!copy_first_boot(folder)) return nullptr;
    auto game = std::make_unique<GameSession>(kGame.path, kImage, folder, session_options(std::chrono::seconds(900)));
    if (!reach_main_menu(*game)) {
        ADD_FAILURE() << "the main menu was not reached: " << game->look_failure() << "\n" << game->result().report();
        return nullptr;
    }
    return game;
}

// Where the paths are, for a failure's message: read from the frame the game is held at (or, when
// a wait failed and let it go, a moment of the running game).
std::string path_cells(GameSession& game) {
    const auto h = [&](uint32_t a) {
        int16_t v = 0;
        game.peek_half(a, v);
        return std::to_string(v);
    };
    const auto w = [&](uint32_t a) {
        uint32_t v = 0;
        game.peek_word(a, v);
        return std::to_string(static_cast<int32_t>(v));
    };
    const auto players = [&](uint32_t field) { return h(kPlayRecord[0] + field) + "/" + h(kPlayRecord[1] + field); };
    return "menu " + h(kMenuChoice) + ", list " + h(kListCursor) + " (opening " + w(kListOpening) + "), count stage " +
           w(kVsCountStage) + ", entrants " + w(kEntrantCount) + ", set-up phase " + h(kSetupItem) + ", cursors " +
           h(kSetupCursor) + "/" + h(kEntrantCursor2) + ", inner screen " + h(kInnerScreen) + ", practice row " +
           h(kPracticePhase) + ", screen phase " + h(kScreenPhase) + ", text screen " + h(kTextScreenPhase) +
           ", confirmed " + h(kScreenConfirmed) + ", clock " + w(kScreenClock) + ", text fade " + h(kTextFade) +
           ", transition " + h(kTransitionState) + ", game mode " + h(kGameMode) + ", players " + h(kPlayerCount) +
           ", result " + h(kResultState) + ", overlay " + h(kOverlayState) + ", won " + players(kWonFlag) + ", lost " +
           players(kLostFlag) + ", tries " + players(kTries) + ", play steps " + w(kPlaySteps) + ", held at frame " +
           (game.held_at() ? std::to_string(*game.held_at()) : std::string("none (running)"));
}

// What a model's draw puts in view, for a failure's message.
std::string view_text(const sc::ModelDraw& draw) {
    const sc::ModelView v = sc::model_view(draw);
    if (!v.unjudged.empty()) return "(not worked out: " + v.unjudged + ")";
    return "(in view: textured " + std::to_string(v.textured) + ", plain " + std::to_string(v.plain) +
           " pixels; largest lit face towards the light " + std::to_string(v.towards) + ", away " +
           std::to_string(v.away) + "; textured towards " + std::to_string(v.textured_towards) + ", away " +
           std::to_string(v.textured_away) + ")";
}

// The match screen's models: its own scene model (scene entry 112) and the two players' models
// (the style's result scene, the fixture's 120), each the fixture's textured, lit cube; read
// before the press that starts the round, with the picture then shown.
constexpr uint32_t kMatchModel = 0x800E1268, kMatchScene = 112;
constexpr uint32_t kPlayerModels[2] = {0x800E1264, 0x800E1278};
constexpr uint32_t kPlayerScene = 120;
struct MatchScreenModels {
    sc::ModelDraw scene, players[2];
    sc::FramePicture picture;
    std::string state;  // the screen's cells read with the frame
};
MatchScreenModels& match_models() {
    static MatchScreenModels models;
    return models;
}
const char kMatchPicture[] = "scenario-match.png";

// The frame judged was chosen by the draws alone: the scene model drawn a few frames, both players'
// models faded in fully (their blend levels start at 1.0, fully faded, and fall at the screen's
// rates) and all three putting their texture and plain material in view. Its picture must show
// each around its root node's origin (where the scene's camera and the node's matrix put it): the
// texture's two colours, yellow (240, 200, 40) and blue (40, 80, 220), and the plain red (220, 70,
// 50). On this image all three stand where the screen's placement puts the scene's origin, one
// over the other.
void expect_match_models_shown() {
    const MatchScreenModels& m = match_models();
    const std::string frame = "frame " + std::to_string(m.picture.frame) + " of the match screen (" + m.state + "; " +
                              kMatchPicture + ")";
    const std::string scene = sc::model_not_shown(m.picture, m.scene, "match screen", kMatchScene);
    EXPECT_TRUE(scene.empty()) << frame << ": " << scene;
    for (int p = 0; p < 2; ++p) {
        const std::string screen = "match screen, player " + std::to_string(p + 1);
        const std::string missing = sc::model_not_shown(m.picture, m.players[p], screen, kPlayerScene);
        EXPECT_TRUE(missing.empty()) << frame << ": " << missing;
    }
}

// The match screen takes its confirm from its 90th retrace on, while it has not taken one and its
// transition has settled; the press starts the round (the screen marks it at once).
bool match_screen_takes_confirm(const GuestPeek& g) {
    return g.half(kInnerScreen) >= 0 && g.half(kPracticePhase) < 0 && clock_of(g) >= 90 &&
           g.half(kScreenConfirmed) == 0 && g.half(kTransitionState) == 1 && g.half(kTextFade) > 0;
}
bool match_screen_took_confirm(const GuestPeek& g) { return g.half(kScreenConfirmed) >= 3 || g.half(kInnerScreen) < 0; }

// The main menu takes input once its texts have faded in (from its 60th retrace), with no sub-list
// open or opening and its transition not leaving; `choice` is where its cursor is.
bool menu_takes_input(const GuestPeek& g, int16_t choice) {
    return g.half(kMenuChoice) == choice && g.half(kListCursor) < 0 && static_cast<int32_t>(g.word(kListOpening)) < 0 &&
           g.half(kSetupItem) < 0 && clock_of(g) >= 60 && g.half(kTextFade) > 0 && g.half(kTransitionState) != 0 &&
           g.half(kTransitionState) != 5;
}

// From the main menu into a round against the computer: "SINGLE" opens the one-player set-up
// screen; its first item opens the game-type list, whose fifth entry starts game mode 6 with two
// players. The set-up screen reads the controller only from its 60th retrace on, once its
// transition has settled and while it has taken no confirm; the text fade level it starts with is
// the main menu's, already full, so the fade alone does not show that the screen takes input. The
// match screen that shows both players comes next; it takes the confirm button from its 90th
// retrace on and starts the round.
bool start_round_against_the_computer(GameSession& game) {
    // Where the set-up's time goes.
    const Clock::time_point start = Clock::now();
    const auto mark = [&](const char* what) {
        std::printf("  %-24s %5.1f s after the menu, frame %zu\n", what,
                    std::chrono::duration<double>(Clock::now() - start).count(), game.held_at().value_or(0));
    };
    // Where the set-up is, for a failure's message.
    const auto cells = [&] {
        int16_t item = 0, cursor = 0, fade = 0, mode = 0, inner = 0, menu = 0, confirmed = 0, transition = 0;
        uint32_t clock = 0, steps = 0, retraces = 0, busy = 0;
        game.peek_half(kSetupItem, item);
        game.peek_half(kSetupCursor, cursor);
        game.peek_half(kTextFade, fade);
        game.peek_half(kGameMode, mode);
        game.peek_half(kInnerScreen, inner);
        game.peek_half(kMenuChoice, menu);
        game.peek_half(kScreenConfirmed, confirmed);
        game.peek_word(kScreenClock, clock);
        game.peek_word(kPlaySteps, steps);
        game.peek_word(kScreenRetraces, retraces);
        game.peek_word(kSoundRequestBusy, busy);
        game.peek_half(kTransitionState, transition);
        return "set-up item " + std::to_string(item) + ", list cursor " + std::to_string(cursor) + ", text fade " +
               std::to_string(fade) + ", screen clock " + std::to_string(static_cast<int32_t>(clock)) + ", game mode " +
               std::to_string(mode) + ", inner screen " + std::to_string(inner) + ", confirmed " + std::to_string(confirmed) +
               ", menu choice " + std::to_string(menu) +
               ", play steps " + std::to_string(steps) + ", screen retraces " + std::to_string(static_cast<int32_t>(retraces)) +
               ", sound request busy " + std::to_string(busy) + ", transition " + std::to_string(transition) +
               ", held at frame " + (game.held_at() ? std::to_string(*game.held_at()) : std::string("none (running)"));
    };
    // A state waited for frame by frame; one that does not come names itself.
    const auto step = [&](const std::string& what, const std::function<bool(const GuestPeek&)>& when) {
        if (game.hold_frame(when, kStepLimit)) return true;
        ADD_FAILURE() << "the set-up stopped waiting for " << what << ": " << game.look_failure() << "; " << cells();
        return false;
    };
    // One press, given where `ready` says the screen takes it and checked taken by `taken`.
    const auto press = [&](const char* button, const std::string& what, const std::function<bool(const GuestPeek&)>& ready,
                           const std::function<bool(const GuestPeek&)>& taken) {
        if (game.press(button, ready, taken, kStepLimit)) return true;
        ADD_FAILURE() << "the set-up's " << button << " for " << what << " failed: " << game.look_failure() << "; " << cells();
        return false;
    };
    // The set-up screen's item list, or (`list`) its game-type list, taking the controller.
    const auto setup_takes_input = [](const GuestPeek& g, bool list) {
        return g.half(kSetupItem) == 0 && (list ? g.half(kSetupCursor) >= 0 : g.half(kSetupCursor) == -1) &&
               g.half(kInnerScreen) < 0 && g.half(kPracticePhase) < 0 && clock_of(g) >= 60 && g.half(kTextFade) > 0 &&
               g.half(kTransitionState) == 1 && g.half(kScreenConfirmed) == 0;
    };
    if (!press(
            "south", "SINGLE", [](const GuestPeek& g) { return menu_takes_input(g, 0); },
            [](const GuestPeek& g) { return g.half(kSetupItem) >= 0; })) {
        return false;
    }
    mark("set-up screen");
    if (!press(
            "south", "the game-type list", [&](const GuestPeek& g) { return setup_takes_input(g, false); },
            [](const GuestPeek& g) { return g.half(kSetupCursor) >= 0; })) {
        return false;
    }
    // The list opens on the entry remembered in the save; down wraps after the last entry.
    for (int presses = 0; presses < 6; ++presses) {
        int16_t cursor = -1;
        if (!game.peek_half(kSetupCursor, cursor)) return false;
        if (cursor == 4) break;
        if (!press(
                "down", "the list's cursor to leave entry " + std::to_string(cursor),
                [&](const GuestPeek& g) { return setup_takes_input(g, true); },
                [cursor](const GuestPeek& g) { return g.half(kSetupCursor) != cursor; })) {
            return false;
        }
    }
    int16_t chosen = -1;
    if (!game.peek_half(kSetupCursor, chosen) || chosen != 4) {
        ADD_FAILURE() << "the set-up list's cursor is on entry " << chosen << ", not 4: " << cells();
        return false;
    }
    if (!press(
            "south", "the fifth game type", [&](const GuestPeek& g) { return setup_takes_input(g, true); },
            [](const GuestPeek& g) { return g.half(kGameMode) == kVersusComputer && g.half(kInnerScreen) >= 0; }) ||
        !step("the match screen", [](const GuestPeek& g) {
            return g.half(kGameMode) == kVersusComputer && g.half(kInnerScreen) >= 0 && g.half(kPracticePhase) < 0 &&
                   clock_of(g) >= 90 && g.half(kTextFade) > 0;
        })) {
        return false;
    }
    // Before the press: the match screen's models in one frame, as drawn and as its picture shows
    // them, chosen by their draws: the screen's own model drawn a few frames, the players' models
    // faded in (player 2's starts 10 frames late), all three with their materials in view.
    mark("match screen");
    MatchScreenModels& models = match_models();
    models.picture = sc::picture_model(game, "match", kMatchModel, models.scene, false, [&](const GuestPeek& g) {
        if (g.half(kInnerScreen) < 0 || g.half(kScreenConfirmed) != 0 || models.scene.frame < 3) return false;
        for (int p = 0; p < 2; ++p) {
            models.players[p] = sc::read_model_draw(g, g.word(kPlayerModels[p]));
            if (models.players[p].triangles == 0 || models.players[p].fade > 0.0f ||
                !sc::out_of_view(sc::model_view(models.players[p]), false).empty()) {
                return false;
            }
        }
        models.state = "screen clock " + std::to_string(clock_of(g)) + ", text fade " + std::to_string(g.half(kTextFade)) +
                       ", player fades " + std::to_string(models.players[0].fade) + "/" +
                       std::to_string(models.players[1].fade) + ", scene model frame " + std::to_string(models.scene.frame);
        return true;
    });
    if (models.picture.rgba.empty()) {
        ADD_FAILURE() << "no frame of the match screen drew its models faded in and in view: " << game.look_failure()
                      << "; " << cells() << "\nthe last draws looked at: scene " << view_text(models.scene) << ", player 1 "
                      << view_text(models.players[0]) << ", player 2 " << view_text(models.players[1]);
        return false;
    }
    mark("match screen pictured");
    return press("south", "the match screen", match_screen_takes_confirm, match_screen_took_confirm) &&
           step("the round", [](const GuestPeek& g) {
               return g.half(kGameMode) == kVersusComputer && g.half(kMenuChoice) == -1 && g.word(kPlaySteps) > 0;
           });
}

// The screens that follow a game of the match against the computer (the result state set), each
// with the state that says it takes the confirm button and the state the confirm leads to. The
// player's win shows the stage start (its cursor on "go on", taken from its 75th retrace), the
// player's loss the game over (cursor on "go on", from its 30th retrace), either followed by the
// match screen for the next game; a drawn game shows the match screen at once.
struct ResultScreen {
    const char* name;
    std::function<bool(const GuestPeek&)> shows, takes_confirm, moved_on;
};
bool result_shown(const GuestPeek& g) { return g.half(kResultState) != 0 || g.half(kOverlayState) != 0; }
bool won_equal(const GuestPeek& g) {
    return g.half(kPlayRecord[0] + kWonFlag) == g.half(kPlayRecord[1] + kWonFlag);
}
const std::vector<ResultScreen>& result_screens() {
    static const std::vector<ResultScreen> screens = {
        {"match screen",
         [](const GuestPeek& g) {
             return result_shown(g) && g.half(kPracticePhase) < 0 && g.half(kScreenPhase) != 100 &&
                    (g.half(kInnerScreen) >= 0 || won_equal(g));
         },
         [](const GuestPeek& g) {
             return clock_of(g) >= 90 && g.half(kScreenConfirmed) == 0 && g.half(kTransitionState) == 1 &&
                    g.half(kTextFade) > 0;
         },
         [](const GuestPeek& g) { return g.half(kScreenConfirmed) >= 3 || !result_shown(g); }},
        {"game over",
         [](const GuestPeek& g) {
             return result_shown(g) && !won_equal(g) && g.half(kPlayRecord[0] + kLostFlag) != 0 &&
                    g.half(kInnerScreen) < 0 && g.half(kTextScreenPhase) < 0;
         },
         [](const GuestPeek& g) {
             return clock_of(g) >= 30 && g.half(kScreenPhase) == 0 && g.half(kTransitionState) == 1 &&
                    g.half(kTextFade) > 0;
         },
         [](const GuestPeek& g) { return g.half(kInnerScreen) >= 0 || !result_shown(g); }},
        {"stage start",
         [](const GuestPeek& g) {
             return result_shown(g) && !won_equal(g) && g.half(kPlayRecord[0] + kLostFlag) == 0 &&
                    g.half(kInnerScreen) < 0 && g.half(kTextScreenPhase) < 0;
         },
         [](const GuestPeek& g) {
             return clock_of(g) >= 75 && g.half(kScreenPhase) == 0 && g.half(kTransitionState) == 1 &&
                    g.half(kTextFade) > 0;
         },
         [](const GuestPeek& g) { return g.half(kInnerScreen) >= 0 || g.half(kScreenPhase) == 100 || !result_shown(g); }},
    };
    return screens;
}

// Confirms the screens after a game, as a player does, until the next game is played: each press on
// a held frame where its screen takes it, checked taken by the state it leads to. False (the
// failure reported) when a screen does not take the press or none comes that takes one.
bool confirm_result_screens(GameSession& game, size_t& presses, std::string& screens_confirmed) {
    for (int screens = 0; screens < 6; ++screens) {
        const ResultScreen* shown = nullptr;
        const bool held = game.hold_frame(
            [&](const GuestPeek& g) {
                shown = nullptr;
                if (!result_shown(g)) return true;
                for (const ResultScreen& s : result_screens()) {
                    if (s.shows(g)) {
                        shown = &s;
                        return s.takes_confirm(g);
                    }
                }
                return false;
            },
            kStepLimit);
        if (!held) {
            ADD_FAILURE() << "after a game of the match no screen came that takes the confirm ("
                          << (shown != nullptr ? std::string("the last frame showed the ") + shown->name
                                               : std::string("the last frame showed no screen known here"))
                          << "): " << game.look_failure() << "; " << path_cells(game);
            return false;
        }
        if (shown == nullptr) return true;  // the next game is played
        const size_t at = *game.held_at();
        if (!game.press("south", nullptr, shown->moved_on, kStepLimit)) {
            ADD_FAILURE() << "the " << shown->name << " did not take the confirm given at frame " << at << ": "
                          << game.look_failure() << "; " << path_cells(game);
            return false;
        }
        ++presses;
        screens_confirmed += std::string(screens_confirmed.empty() ? "" : ", ") + shown->name;
    }
    ADD_FAILURE() << "the screens after a game of the match went on past six confirms: " << screens_confirmed << "; "
                  << path_cells(game);
    return false;
}

TEST(VersusScenario, TheComputerPlaysTheSecondFieldOfARoundSetUpFromTheMenu) {
    TempFolder folder;
    const std::unique_ptr<GameSession> session = start_at_main_menu(folder.path());
    ASSERT_TRUE(session);
    GameSession& game = *session;
    const double menu_seconds = game.result().seconds;
    ASSERT_TRUE(start_round_against_the_computer(game)) << game.result().report();
    const size_t round_start = *game.held_at();
    const double round_seconds = game.result().seconds;
    save_picture(match_models().picture, kMatchPicture);
    expect_match_models_shown();

    int16_t players = 0;
    ASSERT_TRUE(game.peek_half(kPlayerCount, players));
    EXPECT_EQ(players, 2) << "player_count at frame " << round_start << ": " << path_cells(game);
    // Player 1 is the person at the first controller, player 2 the computer.
    std::vector<uint8_t> computer[2];
    for (int p = 0; p < 2; ++p) ASSERT_TRUE(game.peek_bytes(kPlayRecord[p] + kComputerFlag, 1, computer[p]));
    EXPECT_EQ(computer[0][0], 0) << "frame " << round_start;
    EXPECT_NE(computer[1][0], 0) << "frame " << round_start;

    // The game thread is the one the game's processor time goes to; the renderer's threads and
    // the software device's rasteriser threads are the rest.
    std::map<int, uint64_t> start_ns;
    for (const auto& t : thread_clocks(game.pid())) start_ns[t.tid] = t.ns;

    // Watched while the game runs, a sample a frame or so (holding every frame would cost the
    // two cores of a CI machine the test's polling at each frame start): the computer's
    // decisions, the buttons it gave, the cursor positions of its field, the game mode (the round,
    // or the next game of the match, goes on), and each sample's processor time on the game
    // thread. Where a sample finds a game of the match ended, what follows is decided on held
    // frames.
    std::set<std::pair<uint32_t, uint32_t>> computer_cursors;
    std::set<uint16_t> computer_buttons;
    int last_decisions = -1, decisions_made = 0;
    bool left_the_mode = false;
    // Frames played (no result being handled), and the games of the match that ended meanwhile:
    // the computer may lose a game early on a field dealt against it; the match then goes on
    // through its screens, confirmed as a player does, into its next game.
    size_t played = 0, games_ended = 0, result_presses = 0;
    std::string end_state, screens_confirmed;
    game.release();
    const size_t traced_start = game.frames();
    size_t last_frames = traced_start;
    std::vector<double> frame_ms;  // game-thread milliseconds per frame, one value per sample
    std::map<int, uint64_t> last_ns = start_ns;
    std::string watch_failure;
    const uint32_t p2 = kPlayRecord[1];
    while (played < kRoundFrames) {
        if (!game.wait_frames(1)) {
            watch_failure = "the game stopped after " + std::to_string(game.frames()) + " frames traced";
            break;
        }
        const size_t now = game.frames();
        // The guest's threads ("Game Thread" and its id): their processor time since the last
        // sample, shared out over the frames it covered.
        uint64_t guest_ns = 0;
        for (const auto& t : thread_clocks(game.pid())) {
            if (is_guest_thread(t.name)) guest_ns += t.ns - (last_ns.count(t.tid) ? last_ns[t.tid] : 0);
            last_ns[t.tid] = t.ns;
        }
        if (now > last_frames) frame_ms.push_back(double(guest_ns) / 1e6 / double(now - last_frames));
        played += now - last_frames;
        last_frames = now;
        int16_t result = 0, overlay = 0;
        if (!game.peek_half(kResultState, result) || !game.peek_half(kOverlayState, overlay)) {
            watch_failure = "the game's memory could not be read after " + std::to_string(now) + " frames traced";
            break;
        }
        if (result != 0 || overlay != 0) {
            // A game ended: read on the next frame held (the result state lasts until its screens
            // are confirmed), and confirmed through its screens from there.
            if (!game.hold_frame([](const GuestPeek&) { return true; }, kStepLimit)) {
                watch_failure = "no frame held after a game ended: " + game.look_failure();
                break;
            }
            ++games_ended;
            // Which player's game ended, for the report.
            int16_t won[2] = {}, lost[2] = {};
            for (int p = 0; p < 2; ++p) {
                game.peek_half(kPlayRecord[p] + kWonFlag, won[p]);
                game.peek_half(kPlayRecord[p] + kLostFlag, lost[p]);
            }
            end_state += " [frame " + std::to_string(*game.held_at()) + ", after " + std::to_string(played) +
                         " frames played: won " + std::to_string(won[0]) + "/" + std::to_string(won[1]) + ", lost " +
                         std::to_string(lost[0]) + "/" + std::to_string(lost[1]) + "]";
            if (!confirm_result_screens(game, result_presses, screens_confirmed)) break;
            // The next game is played from the frame held now; the screens' frames are not played.
            game.release();
            last_frames = game.frames();
            for (const auto& t : thread_clocks(game.pid())) last_ns[t.tid] = t.ns;
            continue;
        }
        int16_t mode = 0, decisions = 0, buttons = 0, mark_buttons = 0, countdown_buttons = 0;
        uint32_t x = 0, y = 0;
        if (game.peek_half(kGameMode, mode) && game.peek_half(p2 + kDecisions, decisions) &&
            game.peek_half(p2 + kLastButtons, buttons) && game.peek_half(p2 + kMarkButtons, mark_buttons) &&
            game.peek_half(p2 + kCountdownButtons, countdown_buttons) && game.peek_word(p2 + kCursorX, x) &&
            game.peek_word(p2 + kCursorY, y)) {
            left_the_mode = left_the_mode || mode != kVersusComputer;
            // The count starts again with each game of the match.
            if (last_decisions >= 0) decisions_made += decisions >= last_decisions ? decisions - last_decisions : decisions;
            last_decisions = decisions;
            for (const int16_t b : {buttons, mark_buttons, countdown_buttons}) computer_buttons.insert(static_cast<uint16_t>(b));
            computer_cursors.insert({x, y});
        }
    }
    const std::string watch_end = path_cells(game);
    const size_t watched = game.frames() - traced_start;
    const auto end_clocks = thread_clocks(game.pid());
    const double played_seconds = game.result().seconds - round_seconds;
    EXPECT_TRUE(watch_failure.empty()) << watch_failure << "; " << watch_end;

    // Closing the window (the window manager's close request) in the middle of the round ends the
    // process in order: exit status 0, the game's threads joined, this run's diagnostics file (the
    // second, after the first boot's) complete.
    game.release();
    ASSERT_TRUE(vantorelium::scenario::request_window_close(game.pid())) << "no window of the game to close";
    ASSERT_TRUE(game.wait_for_end()) << game.result().report();
    const GameRun run = game.result();
    ASSERT_TRUE(WIFEXITED(run.status)) << run.report();
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.report();
    EXPECT_EQ(run.out.find("close_game_requested"), std::string::npos) << run.report();
    std::vector<fs::path> diagnostics;
    for (const auto& entry : fs::directory_iterator(game.data_folder() / "diagnostics")) diagnostics.push_back(entry.path());
    ASSERT_EQ(diagnostics.size(), 2u);
    const std::string text = vantorelium::scenario::read_text(*std::max_element(diagnostics.begin(), diagnostics.end()));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');

    EXPECT_GE(played, kRoundFrames) << watch_end << "\n" << run.report();
    EXPECT_FALSE(left_the_mode) << "the round left game mode 6: " << watch_end;
    EXPECT_EQ(run.err.find("{\"event\":\"fatal_"), std::string::npos) << run.report();
    // The computer decided again and again, chose buttons to give, and its cursor moved over its field.
    EXPECT_GT(decisions_made, 0) << "the computer made no decision in " << watched << " frames from frame " << round_start;
    computer_buttons.erase(0);
    EXPECT_FALSE(computer_buttons.empty()) << "the computer gave no button in " << watched << " frames from frame "
                                           << round_start;
    EXPECT_GE(computer_cursors.size(), 2u) << "the computer's cursor never moved in " << watched << " frames from frame "
                                           << round_start;

    // Figures: processor time per frame of the round. The guest's: its threads' total over the
    // frames watched, and the worst sample (a sample covers the frames traced since the one
    // before, mostly one). The renderer's: the game's other threads, the software
    // device's rasteriser threads among them, by name.
    const double frames = double(std::max<size_t>(watched, 1));
    std::map<std::string, double> ms_by_name;
    double guest_ms = 0, other_ms = 0;
    for (const auto& t : end_clocks) {
        const double ms = double(t.ns - (start_ns.count(t.tid) ? start_ns[t.tid] : 0)) / 1e6;
        (is_guest_thread(t.name) ? guest_ms : other_ms) += ms;
        if (!is_guest_thread(t.name)) ms_by_name[t.name] += ms;
    }
    const double worst = frame_ms.empty() ? 0 : *std::max_element(frame_ms.begin(), frame_ms.end());
    std::printf("versus round: menu after %.1f s, round from %.1f s at frame %zu, %zu frames played of %zu in %.1f s; "
                "%zu games ended%s; %zu result-screen presses%s%s%s; %s\n",
                menu_seconds, round_seconds, round_start, played, watched, played_seconds, games_ended,
                end_state.c_str(), result_presses, screens_confirmed.empty() ? "" : " (",
                screens_confirmed.c_str(), screens_confirmed.empty() ? "" : ")", run.skipped_text().c_str());
    std::printf("  guest processor time: %.2f ms a frame on average, %.2f ms at worst (%zu samples)\n",
                guest_ms / frames, worst, frame_ms.size());
    std::printf("  renderer and the rest of the process: %.2f ms a frame;", other_ms / frames);
    for (const auto& [name, ms] : ms_by_name) {
        if (ms / frames >= 0.05) std::printf(" [%s] %.2f", name.c_str(), ms / frames);
    }
    std::printf("\n");
    std::printf("  computer: %d decisions, %zu cursor positions, %zu button words\n", decisions_made,
                computer_cursors.size(), computer_buttons.size());
}

// From the main menu to a round of two players: "VS", the list's first entry, then the count of
// entrants (two, as the image starts it) confirmed. On the entrant set-up screen each entrant at
// its own controller takes the default name (Start), its character and its number (A); the
// practice set-up screen's first row starts the match, and the match screen's confirm (taken
// from its 90th retrace) starts the round.
bool start_round_of_two_players(GameSession& game) {
    const auto step = [&](const std::string& what, const std::function<bool(const GuestPeek&)>& when) {
        if (game.hold_frame(when, kStepLimit)) return true;
        ADD_FAILURE() << "the set-up stopped waiting for " << what << ": " << game.look_failure() << "; " << path_cells(game);
        return false;
    };
    const auto press = [&](const char* button, int port, const std::string& what,
                           const std::function<bool(const GuestPeek&)>& ready,
                           const std::function<bool(const GuestPeek&)>& taken) {
        if (game.press(button, ready, taken, kStepLimit, port)) return true;
        ADD_FAILURE() << "the set-up's " << button << " on port " << port << " for " << what
                      << " failed: " << game.look_failure() << "; " << path_cells(game);
        return false;
    };
    // The VS list, open and taking input (from the 15th retrace after "VS" was confirmed).
    const auto list_takes_input = [](const GuestPeek& g, bool count_stage) {
        return g.half(kMenuChoice) == 1 && g.half(kListCursor) >= 0 && static_cast<int32_t>(g.word(kListOpening)) < 0 &&
               static_cast<int32_t>(g.word(kVsCountStage)) == (count_stage ? 1 : 0) && g.half(kSetupItem) < 0 &&
               clock_of(g) >= 60 && g.half(kTextFade) > 0 && g.half(kTransitionState) == 1;
    };
    // The entrant set-up screen in `phase` taking input (its texts faded in from its 60th retrace,
    // its transition settled), with the upper entrant's cursor still choosing (`upper`) or the
    // upper entrant done and the lower one choosing.
    const auto entrants_take_input = [](const GuestPeek& g, int16_t phase, bool upper) {
        return g.half(kSetupItem) == phase && g.half(kInnerScreen) < 0 && clock_of(g) >= 60 && g.half(kTextFade) > 0 &&
               g.half(kTransitionState) == 1 && g.half(kEntrantCursor2) >= 0 &&
               (upper ? g.half(kSetupCursor) >= 0 : g.half(kSetupCursor) < 0);
    };
    // Both entrants finish a phase, the upper first; the lower one's choice moves the screen on
    // (`moved_on`).
    const auto both = [&](const char* button, const char* what, int16_t phase,
                          const std::function<bool(const GuestPeek&)>& moved_on) {
        return press(
                   button, 0, what, [=](const GuestPeek& g) { return entrants_take_input(g, phase, true); },
                   [phase](const GuestPeek& g) { return g.half(kSetupItem) == phase && g.half(kSetupCursor) < 0; }) &&
               press(
                   button, 1, what, [=](const GuestPeek& g) { return entrants_take_input(g, phase, false); }, moved_on);
    };
    return press(
               "down", 0, "VS", [](const GuestPeek& g) { return menu_takes_input(g, 0); },
               [](const GuestPeek& g) { return g.half(kMenuChoice) == 1; }) &&
           press(
               "south", 0, "the VS list", [](const GuestPeek& g) { return menu_takes_input(g, 1); },
               [](const GuestPeek& g) {
                   return static_cast<int32_t>(g.word(kListOpening)) >= 0 || g.half(kListCursor) >= 0;
               }) &&
           press(
               "south", 0, "the first entry",
               [&](const GuestPeek& g) { return list_takes_input(g, false) && g.half(kListCursor) == 0; },
               [](const GuestPeek& g) { return g.word(kVsCountStage) == 1; }) &&
           press(
               "south", 0, "two entrants",
               [&](const GuestPeek& g) { return list_takes_input(g, true) && g.word(kEntrantCount) == 2; },
               [](const GuestPeek& g) { return g.half(kSetupItem) >= 0; }) &&
           both("start", "the names", kNamesPhase,
                [](const GuestPeek& g) { return g.half(kSetupItem) == kCharactersPhase; }) &&
           both("south", "the characters", kCharactersPhase,
                [](const GuestPeek& g) { return g.half(kSetupItem) == kNumbersPhase; }) &&
           // The last number hands the screen over to the practice set-up.
           both("south", "the numbers", kNumbersPhase, [](const GuestPeek& g) { return g.half(kInnerScreen) >= 0; }) &&
           press(
               "south", 0, "the start row",
               [](const GuestPeek& g) {
                   return g.half(kInnerScreen) >= 0 && g.half(kPracticePhase) == 0 && clock_of(g) >= 60 &&
                          g.half(kTextFade) >= 192;
               },
               [](const GuestPeek& g) { return g.half(kPracticePhase) < 0; }) &&
           press("south", 0, "the match screen", match_screen_takes_confirm, match_screen_took_confirm) &&
           step("the round", [](const GuestPeek& g) {
               return g.half(kGameMode) == kVersusPlayers && g.half(kMenuChoice) == -1 && g.word(kPlaySteps) > 0;
           });
}

// Player 2's field takes its controller: the round played, no window or message over it, its
// controls on and its input not cleared after a restart.
bool second_field_takes_input(const GuestPeek& g) {
    const uint32_t p2 = kPlayRecord[1];
    return g.half(kResultState) == 0 && g.half(kOverlayState) == 0 && g.half(kWindowState) < 0 &&
           byte_of(g, kMessagePause) == 0 && g.half(p2 + kTakesInput) != 0 && g.half(p2 + kControlEnabled) != 0 &&
           g.half(p2 + kInputCleared) == 0 && byte_of(g, p2 + kFinishing) == 0;
}

// Two players set up from the VS menu play a round: player 2 drops each piece where the game shows
// that it joins nothing, and each such drop costs one of its tries, so player 2 loses the round.
// The match goes on (it is won by two rounds of three), and the versus result screen shows the
// winner's model above the stage on player 1's half and the loser's model on player 2's, the
// mirror image of the first half, drawn darker: both where the screen places them, textured.
// The win animation plays to its end and the after-win model loops, lit and turning. A press on
// the loser's controller does not end the screen; the winner's does, and the round's statistics
// follow.
TEST(VersusScenario, TwoPlayersOfTheVsMenuPlayARoundAndTheResultScreenShowsBoth) {
    TempFolder folder;
    const std::unique_ptr<GameSession> session = start_at_main_menu(folder.path());
    ASSERT_TRUE(session);
    GameSession& game = *session;
    ASSERT_TRUE(start_round_of_two_players(game)) << game.result().report();
    int16_t players = 0;
    ASSERT_TRUE(game.peek_half(kPlayerCount, players));
    EXPECT_EQ(players, 2) << "player_count: " << path_cells(game);

    // Player 2 walks right until its drop marker shows no join, and drops the piece there. Each
    // step is decided on a held frame where its field takes the controller, and its press is given
    // there.
    const uint32_t p2 = kPlayRecord[1];
    int drops = 0, walks = 0;
    for (int action = 0; action < 80; ++action) {
        ASSERT_TRUE(game.hold_frame(
            [](const GuestPeek& g) { return g.half(kResultState) != 0 || second_field_takes_input(g); }, kStepLimit))
            << "player 2's field did not take its controller again after " << walks << " steps right and " << drops
            << " lone drops: " << game.look_failure() << "; " << path_cells(game);
        const size_t at = *game.held_at();
        int16_t result = 0, armed = 0, lock = 0, busy = 0, joins = 0, tries = 0;
        uint32_t column = 0;
        ASSERT_TRUE(game.peek_half(kResultState, result) && game.peek_half(p2 + kActionArmed, armed) &&
                    game.peek_half(p2 + kActionLock, lock) && game.peek_half(p2 + kActionBusy, busy) &&
                    game.peek_half(p2 + kDropJoins, joins) && game.peek_half(p2 + kTries, tries) &&
                    game.peek_word(p2 + kCursorColumn, column))
            << game.result().report();
        // The last try spent, the round ends by itself (player 2's loss follows a second later).
        if (result != 0 || tries <= 0) break;
        const bool lone = armed != 0 && lock == 0 && busy == 0 && joins != 1;
        std::function<bool(const GuestPeek&)> taken;
        if (lone) {
            // A drop where the marker shows no join lands on nothing, and that costs the player one
            // of its tries: the count of tries only falls within a round (a penalty takes one, the
            // last one spent ends the round), so its fall shows this drop took effect however many
            // frames the piece takes to land, and however soon the next piece arms the drop again.
            taken = [p2, tries](const GuestPeek& g) { return g.half(p2 + kTries) < tries || g.half(kResultState) != 0; };
        } else {
            // Right moves the column the cursor goes to by one at once (it wraps round the field).
            taken = [p2, column](const GuestPeek& g) { return g.word(p2 + kCursorColumn) != column; };
        }
        ASSERT_TRUE(game.press(lone ? "south" : "right", nullptr, taken, kStepLimit, 1))
            << (lone ? "player 2's drop (no join shown, tries " + std::to_string(tries) + ")"
                     : "player 2's step right from column " + std::to_string(static_cast<int32_t>(column)))
            << " given at frame " << at << " was not taken: " << game.look_failure() << "; " << path_cells(game);
        (lone ? drops : walks) += 1;
    }
    ASSERT_TRUE(game.hold_frame(
        [](const GuestPeek& g) {
            return g.half(kResultState) == kRoundOver && g.half(kScreenPhase) == 0 && clock_of(g) >= 30;
        },
        kStepLimit))
        << "no versus result screen after " << drops << " lone drops of player 2: " << game.look_failure() << "; "
        << path_cells(game);
    int16_t won[2] = {}, lost[2] = {};
    for (int p = 0; p < 2; ++p) {
        game.peek_half(kPlayRecord[p] + kWonFlag, won[p]);
        game.peek_half(kPlayRecord[p] + kLostFlag, lost[p]);
    }
    EXPECT_TRUE(won[0] != 0 && lost[1] != 0) << "won " << won[0] << "/" << won[1] << ", lost " << lost[0] << "/" << lost[1]
                                             << " at frame " << *game.held_at() << " of the versus result";

    // Both halves as the screen first shows them, before they slide towards the centre (from its
    // 500th retrace; from the 600th the loser's model is faded out): the first frame whose draws
    // put the winner's texture and plain material in view with a face towards its light (the
    // brightness compared is that of the brightest face shown), and the loser's textured faces
    // (its plain side, turned away from the light, is too dark to be told from the background),
    // judged with the picture drawn from it. The winner's half shows its win animation, or its
    // after-win model once that has ended (the win animation advances only while its music plays).
    const auto winner_word = [](const GuestPeek& g) { return g.half(kWinAnimationDone) != 0 ? kWinnerModel : kWinAnimation; };
    constexpr size_t kTexturedInView = 64, kLitFaceInView = 40;
    sc::ModelDraw winner, loser;
    int32_t clock = 0;
    sc::FramePicture picture;
    ASSERT_TRUE(game.look(
        "versus-result",
        [&](const GuestPeek& g) {
            if (g.half(kResultState) != kRoundOver || g.half(kScreenPhase) != 0) return false;
            clock = clock_of(g);
            if (clock >= 500) return false;
            winner = sc::read_model_draw(g, g.word(winner_word(g)));
            loser = sc::read_model_draw(g, g.word(kLoserModel));
            if (winner.triangles == 0 || loser.triangles == 0) return false;
            const sc::ModelView winner_view = sc::model_view(winner), loser_view = sc::model_view(loser);
            return sc::out_of_view(winner_view, false).empty() && winner_view.towards >= kLitFaceInView &&
                   loser_view.unjudged.empty() && loser_view.textured >= kTexturedInView;
        },
        picture, kStepLimit))
        << "no frame of the versus result before the slide drew both models in view: " << game.look_failure() << "; "
        << path_cells(game) << "\nthe last draws looked at: winner " << view_text(winner) << ", loser " << view_text(loser)
        << "\n" << winner.text("versus result, winner", kResultScene) << "\n" << loser.text("versus result, loser", kResultScene);
    save_picture(picture, "scenario-versus-result.png");
    const std::string judged = "frame " + std::to_string(picture.frame) + " of the versus result (retrace " +
                               std::to_string(clock) + " of the screen, the winner's model " + view_text(winner) +
                               ", the loser's " + view_text(loser) + "; scenario-versus-result.png)";
    std::printf("versus result: both halves judged at %s\n", judged.c_str());
    // The winner's model on player 1's half: its texture and its plain material on its faces in view.
    const std::string winner_missing = sc::model_not_shown(picture, winner, "versus result, winner", kResultScene);
    EXPECT_TRUE(winner_missing.empty()) << judged << ": " << winner_missing;
    // The loser's model, mirrored on player 2's half, shows the texture's two colours under lights
    // held to half their level: darker than the winner's.
    const sc::ModelPixels loser_pixels = sc::model_pixels(picture, loser, 16);
    EXPECT_TRUE(loser_pixels.yellow >= 8 && loser_pixels.blue >= 8)
        << judged << ": " << loser_pixels.yellow << " yellow and " << loser_pixels.blue << " blue pixels; "
        << loser.text("versus result, loser", kResultScene);
    const sc::ModelLight loser_light = sc::model_light(picture, loser), winner_light = sc::model_light(picture, winner);
    std::printf("versus result: the brightest face of the loser's model %.2f, of the winner's %.2f\n",
                loser_light.brightest_shade, winner_light.brightest_shade);
    EXPECT_TRUE(loser_light.brightest_shade > 0 && loser_light.brightest_shade < 0.75f * winner_light.brightest_shade)
        << judged << ": the loser's model is not drawn darker: " << loser.text("versus result, loser", kResultScene) << "\n"
        << winner.text("versus result, winner", kResultScene);
    // Player 1's half on the left, player 2's on the right, where the draws chosen place the roots.
    if (winner.node_screen.empty() || loser.node_screen.empty()) {
        ADD_FAILURE() << judged << ": a draw with no node placed: " << winner.text("versus result, winner", kResultScene)
                      << "\n" << loser.text("versus result, loser", kResultScene);
    } else {
        EXPECT_LT(winner.node_screen[0][0], 160.0f) << judged << ": " << winner.text("versus result, winner", kResultScene);
        EXPECT_GT(loser.node_screen[0][0], 160.0f) << judged << ": " << loser.text("versus result, loser", kResultScene);
    }

    // The winner's win animation plays once, then its after-win model loops: shown, textured and
    // lit, wherever the slide has put it by then, in the first frame whose draw puts its materials
    // and faces towards and away from its light in view.
    ASSERT_TRUE(game.hold_frame([](const GuestPeek& g) { return g.half(kWinAnimationDone) == 1; }, kStepLimit))
        << "the win animation did not play to its end: " << game.look_failure() << "; " << path_cells(game);
    int32_t after_win_clock = 0;
    const sc::FramePicture after_win = sc::picture_model(
        game, "versus-result-after-win", kWinnerModel, winner, true, [&](const GuestPeek& g) {
            after_win_clock = clock_of(g);
            return g.half(kResultState) == kRoundOver && g.half(kWinAnimationDone) == 1;
        });
    ASSERT_FALSE(after_win.rgba.empty()) << "the after-win model was not drawn in view: " << game.look_failure() << "; "
                                         << path_cells(game) << "\nthe last draw looked at " << view_text(winner) << "\n"
                                         << winner.text("versus result, winner", kResultScene);
    save_picture(after_win, "scenario-versus-result-after-win.png");
    const std::string after_win_judged = "frame " + std::to_string(after_win.frame) + " of the versus result (retrace " +
                                         std::to_string(after_win_clock) + ", the after-win model " + view_text(winner) +
                                         "; scenario-versus-result-after-win.png)";
    std::printf("versus result: the after-win model judged at %s\n", after_win_judged.c_str());
    const std::string winner_wrong = sc::model_not_shown_lit(after_win, winner, "versus result, winner", kResultScene);
    EXPECT_TRUE(winner_wrong.empty()) << after_win_judged << ": " << winner_wrong;

    // The after-win model turns while it loops: the first frame whose root has turned 5 degrees or
    // more from the one judged, with its materials and lit faces in view again, shows it lit there
    // too, and other pixels around where it stood.
    sc::ModelDraw moved;
    sc::FramePicture later;
    int32_t moved_clock = 0;
    EXPECT_TRUE(game.look(
        "versus-result-moved",
        [&](const GuestPeek& g) {
            if (g.half(kResultState) != kRoundOver) return false;
            moved = sc::read_model_draw(g, g.word(kWinnerModel));
            moved_clock = clock_of(g);
            return moved.triangles > 0 && std::fabs(moved.root_yaw - winner.root_yaw) >= 5.0f &&
                   sc::out_of_view(sc::model_view(moved), true).empty();
        },
        later, std::chrono::seconds(30)))
        << "the winner's model did not turn 5 degrees from " << after_win_judged << " with its faces in view: "
        << game.look_failure() << "; the last draw looked at " << view_text(moved) << "\n"
        << moved.text("versus result, winner", kResultScene);
    if (!later.rgba.empty()) {
        save_picture(later, "scenario-versus-result-moved.png");
        const std::string both_judged = after_win_judged + " and frame " + std::to_string(later.frame) + " (retrace " +
                                        std::to_string(moved_clock) + ", turned " +
                                        std::to_string(moved.root_yaw - winner.root_yaw) + " degrees, " + view_text(moved) +
                                        "; scenario-versus-result-moved.png)";
        std::printf("versus result: the turned model judged at frame %zu\n", later.frame);
        EXPECT_GE(sc::changed_around(after_win, later, winner), 40u)
            << both_judged << ": the winner's region did not change while its model turned";
        const std::string moved_wrong = sc::model_not_shown_lit(later, moved, "versus result, winner turned", kResultScene);
        EXPECT_TRUE(moved_wrong.empty()) << both_judged << ": " << moved_wrong;
    }

    // From the 60th retrace the screen reads the confirm of the winner's controller only. The
    // loser's press, given on a held frame where the screen reads presses, is digested (its port's
    // pressed buttons show it) and the screen stays for the next 30 frames.
    ASSERT_TRUE(game.hold_frame(
        [](const GuestPeek& g) { return g.half(kResultState) == kRoundOver && clock_of(g) >= 60; }, kStepLimit))
        << game.look_failure() << "; " << path_cells(game);
    const size_t loser_press_at = *game.held_at();
    int16_t winner_port = -1;
    game.peek_half(kWinnerPort, winner_port);
    ASSERT_TRUE(game.send(1, "south", true)) << game.result().report();
    constexpr size_t kFramesAfterLoserPress = 30;
    size_t looked = 0, digested_at = 0, ended_at = 0;
    int16_t ended_state = kRoundOver;
    const auto follow = [&](const GuestPeek& g) {
        ++looked;
        if (digested_at == 0 && (g.word(kPortPressed + 4) & 0xB000) != 0) digested_at = *game.held_at();
        if (ended_at == 0 && g.half(kResultState) != kRoundOver) {
            ended_at = *game.held_at();
            ended_state = g.half(kResultState);
        }
        return ended_at != 0;
    };
    // The frame held at, then the two frames built with the button down; the release; then frame
    // by frame up to the bound.
    ASSERT_TRUE(game.hold_frame([&](const GuestPeek& g) { return follow(g) || looked >= 3; }, kStepLimit))
        << game.look_failure();
    ASSERT_TRUE(game.send(1, "south", false)) << game.result().report();
    ASSERT_TRUE(game.hold_frame([&](const GuestPeek& g) { return follow(g) || looked >= 3 + kFramesAfterLoserPress; },
                                kStepLimit))
        << game.look_failure();
    EXPECT_NE(digested_at, 0u) << "the loser's press given at frame " << loser_press_at << " never reached the versus result "
                               << "(port 2's pressed buttons showed no confirm in " << looked << " frames); "
                               << path_cells(game);
    EXPECT_EQ(ended_at, 0u) << "a press on the loser's controller, given at frame " << loser_press_at
                            << ", ended the versus result (the winner's port " << winner_port << "): result state "
                            << ended_state << " at frame " << ended_at << "; " << path_cells(game);
    EXPECT_TRUE(game.press(
        "south", [](const GuestPeek& g) { return g.half(kResultState) == kRoundOver && clock_of(g) >= 60; },
        [](const GuestPeek& g) { return g.half(kResultState) == kRoundStatistics; }, std::chrono::seconds(30), 0))
        << "the winner's press did not end the versus result: " << game.look_failure() << "; " << path_cells(game);
    game.kill_now();
    const GameRun run = game.result();
    EXPECT_EQ(run.err.find("{\"event\":\"fatal_"), std::string::npos) << run.report();
    std::printf("two players: %d steps right and %d lone drops, %zu presses in all, run %.1f s, %zu frames; %s\n", walks,
                drops, game.presses(), run.seconds, run.frames, run.skipped_text().c_str());
}

}  // namespace
