// Rounds of two players on the synthetic cartridge image: one against the computer, set up from
// the one-player set-up screen, and one of two players at their own controllers, set up from the
// VS menu. Both are driven through the QA actions file and the virtual controllers, as a
// player's tool drives the game (one command at a time, each after its acknowledgement). The
// game's memory is only read, through /proc, to wait for its screens and to check what happened;
// nothing steers the game but the controllers.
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

const char kGame[] = VANTORELIUM_CARTRIDGE_FIXTURE_GAME;
const char kImage[] = VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE;
const char kSaveName[] = "vantorelium-us-rev0.eep";

// Guest cells the path waits on and the checks read (never written).
constexpr uint32_t kInnerScreen = 0x800E122A, kPlayerCount = 0x8015D980;
constexpr uint32_t kScreenConfirmed = 0x800E11FC;  // h: the match screen took the confirm (3, then 4)
constexpr uint32_t kScreenRetraces = 0x800E120C;   // w: the retrace tick's count for the running screen
constexpr uint32_t kSoundRequestBusy = 0x800DFE84; // w: a sound request is in flight (the tick stands still)
// The fields of the play records the checks read.
constexpr uint32_t kDecisions = 444;        // h: the computer's decisions so far
// h: the buttons the computer chose: to give at its mark, while it counts down, and given last
constexpr uint32_t kMarkButtons = 478, kCountdownButtons = 480, kLastButtons = 482;
constexpr uint32_t kCursorX = 11056, kCursorY = 11060;  // w: the player's cursor on the field
constexpr uint32_t kComputerFlag = 12547;   // b: the player is played by the game
constexpr uint32_t kWonFlag = 0x23D6, kLostFlag = 0x23DA;  // h: the player's game ended

// The game mode the one-player set-up screen's fifth game type starts: the player against the
// game's opponents, a round of two fields.
constexpr int16_t kVersusComputer = 6;

// Frames of the round watched: at 15 to 25 frames a second on the software device, 20 to 30
// seconds. The computer decides every 40 of its countdown steps (two to four a frame), so it has
// decided, pressed and moved its cursor many times over by then.
constexpr size_t kRoundFrames = 480;

using Clock = std::chrono::steady_clock;


// The first boot on an erased save: the logos run out, the save check writes a fresh save, and
// the run is stopped once the whole save is on disk (the boot would go on into a training game).
bool first_boot(const fs::path& folder) {
    GameRunOptions options;
    options.limit = std::chrono::seconds(120);
    GameSession game(kGame, kImage, folder, options);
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

// A run on a copy of the first boot's data folder, at the main menu taking input; none when it
// did not get there (the failure is reported).
std::unique_ptr<GameSession> start_at_main_menu(const fs::path& folder) {
    if (!copy_first_boot(folder)) return nullptr;
    GameRunOptions options;
    options.limit = std::chrono::seconds(420);
    auto game = std::make_unique<GameSession>(kGame, kImage, folder, options);
    if (!reach_main_menu(*game)) {
        ADD_FAILURE() << "the main menu was not reached\n" << game->result().report();
        return nullptr;
    }
    return game;
}

// The match screen's models: its own scene model (scene entry 112) and the two players' models
// (the style's result scene, the fixture's 120), each the fixture's textured, lit cube; read
// before the press that starts the round, with the picture then shown.
constexpr uint32_t kMatchModel = 0x800E1268, kMatchScene = 112;
constexpr uint32_t kPlayerModels[2] = {0x800E1264, 0x800E1278};
constexpr uint32_t kPlayerScene = 120;
struct MatchScreenModels {
    vantorelium::scenario::ModelDraw scene, players[2];
    vantorelium::scenario::FramePicture picture;
};
MatchScreenModels& match_models() {
    static MatchScreenModels models;
    return models;
}

// Each model drawn, and the picture around its root node's origin (where the scene's camera and
// the node's matrix put it) showing the texture's two colours, yellow (240, 200, 40) and blue
// (40, 80, 220), and the plain red (220, 70, 50), each lit. The players' models have faded in
// fully (their blend levels start at 1.0, fully faded, and fall at the screen's rates). On this
// image all three stand where the screen's placement puts the scene's origin, one over the other.
void expect_match_models_shown() {
    const MatchScreenModels& m = match_models();
    const std::string scene = vantorelium::scenario::model_not_shown(m.picture, m.scene, "match screen", kMatchScene);
    EXPECT_TRUE(scene.empty()) << scene;
    for (int p = 0; p < 2; ++p) {
        const std::string screen = "match screen, player " + std::to_string(p + 1);
        const std::string missing = vantorelium::scenario::model_not_shown(m.picture, m.players[p], screen, kPlayerScene);
        EXPECT_TRUE(missing.empty()) << missing;
        EXPECT_LE(m.players[p].fade, 0.0f) << "not faded in; " << m.players[p].text(screen, kPlayerScene);
    }
}

// From the main menu into a round against the computer: "SINGLE" opens the one-player set-up
// screen; its first item opens the game-type list, whose fifth entry starts game mode 6 with two
// players. The set-up screen reads the controller only from its 60th retrace on; the text fade
// level it starts with is the main menu's, already full, so the fade alone does not show that the
// screen takes input (a fast run pressed before and the list never opened). The match screen that
// shows both players comes next; it takes the confirm button from its 90th retrace on (pressed
// from its 100th) and starts the round.
bool start_round_against_the_computer(GameSession& game) {
    // Where the set-up's time goes.
    const Clock::time_point start = Clock::now();
    const auto mark = [&](const char* what) {
        std::printf("  %-24s %5.1f s after the menu, frame %zu\n", what,
                    std::chrono::duration<double>(Clock::now() - start).count(), game.frames());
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
               ", sound request busy " + std::to_string(busy) + ", transition " + std::to_string(transition) + ", frame " +
               std::to_string(game.frames());
    };
    // Each step waits at most a minute (the whole set-up takes well under one on two loaded
    // cores) and a step that does not come names itself.
    const auto step = [&](const std::string& what, const std::function<bool(const GuestPeek&)>& when) {
        if (game.wait_until(when, std::chrono::seconds(60))) return true;
        ADD_FAILURE() << "the set-up stopped waiting for " << what << ": " << cells();
        return false;
    };
    const auto tap = [&](const char* button, const std::string& what) {
        if (game.tap(button)) return true;
        ADD_FAILURE() << "no acknowledgement of " << button << " for " << what << ": " << cells();
        return false;
    };
    if (!tap("south", "SINGLE") || !step("the set-up screen", [](const GuestPeek& g) {
            return g.half(kSetupItem) == 0 && g.half(kSetupCursor) == -1 && g.half(kTextFade) >= 192 &&
                   static_cast<int32_t>(g.word(kScreenClock)) >= 60;
        })) {
        return false;
    }
    mark("set-up screen");
    if (!tap("south", "the game-type list") ||
        !step("the game-type list", [](const GuestPeek& g) { return g.half(kSetupCursor) >= 0; })) {
        return false;
    }
    // The list opens on the entry remembered in the save; down wraps after the last entry.
    for (int taps = 0; taps < 6; ++taps) {
        int16_t cursor = -1;
        if (!game.peek_half(kSetupCursor, cursor)) return false;
        if (cursor == 4) break;
        // The list moves its cursor when it next reads the controller, which can come after the
        // tap is acknowledged: the next look waits for the move, so that no tap is counted twice.
        const std::string what = "the list's cursor to leave entry " + std::to_string(cursor);
        if (!tap("down", what) || !step(what, [cursor](const GuestPeek& g) { return g.half(kSetupCursor) != cursor; })) {
            return false;
        }
    }
    int16_t chosen = -1;
    if (!game.peek_half(kSetupCursor, chosen) || chosen != 4) {
        ADD_FAILURE() << "the set-up list's cursor is on entry " << chosen << ", not 4: " << cells();
        return false;
    }
    if (!tap("south", "the fifth game type") || !step("the match screen", [](const GuestPeek& g) {
            return g.half(kGameMode) == kVersusComputer && g.half(kInnerScreen) >= 0 &&
                   static_cast<int32_t>(g.word(kScreenClock)) >= 100 && g.half(kTextFade) > 0;
        })) {
        return false;
    }
    // Before the press: the match screen's models in one frame, as drawn and as its picture shows
    // them, once its own model has been drawn a few frames and the players' models have faded in
    // (player 2's starts 10 frames late).
    mark("match screen");
    MatchScreenModels& models = match_models();
    vantorelium::scenario::ModelPixels seen;
    models.picture = vantorelium::scenario::picture_model(
        game, "match", kMatchModel, models.scene, seen, [&](const GuestPeek& g) {
            bool faded_in = true;
            for (int p = 0; p < 2; ++p) {
                models.players[p] = vantorelium::scenario::read_model_draw(g, g.word(kPlayerModels[p]));
                faded_in = faded_in && models.players[p].triangles > 0 && models.players[p].fade <= 0.0f;
            }
            return models.scene.frame >= 3 && faded_in;
        });
    if (models.picture.rgba.empty()) {
        ADD_FAILURE() << "the match screen's models were not drawn and faded in: " << game.look_failure() << "; " << cells();
        return false;
    }
    mark("match screen pictured");
    // The screen marks a press it took at once (screen_confirmed).
    if (!tap("south", "the match screen")) return false;
    if (!game.wait_until([](const GuestPeek& g) { return g.half(kScreenConfirmed) != 0 || g.half(kInnerScreen) < 0; },
                         std::chrono::seconds(60))) {
        ADD_FAILURE() << "the match screen did not take the press: " << cells();
        return false;
    }
    return step("the round", [](const GuestPeek& g) {
        return g.half(kGameMode) == kVersusComputer && g.half(kMenuChoice) == -1 && g.word(kPlaySteps) > 0;
    });
}

TEST(VersusScenario, TheComputerPlaysTheSecondFieldOfARoundSetUpFromTheMenu) {
    TempFolder folder;
    const std::unique_ptr<GameSession> session = start_at_main_menu(folder.path());
    ASSERT_TRUE(session);
    GameSession& game = *session;
    const double menu_seconds = game.result().seconds;
    ASSERT_TRUE(start_round_against_the_computer(game)) << game.result().report();
    const size_t round_start = game.frames();
    const double round_seconds = game.result().seconds;
    save_picture(match_models().picture, "scenario-match.png");
    expect_match_models_shown();

    int16_t players = 0;
    ASSERT_TRUE(game.peek_half(kPlayerCount, players));
    EXPECT_EQ(players, 2) << "player_count";
    // Player 1 is the person at the first controller, player 2 the computer.
    std::vector<uint8_t> computer[2];
    for (int p = 0; p < 2; ++p) ASSERT_TRUE(game.peek_bytes(kPlayRecord[p] + kComputerFlag, 1, computer[p]));
    EXPECT_EQ(computer[0][0], 0);
    EXPECT_NE(computer[1][0], 0);

    // The game thread is the one the game's processor time goes to; the renderer's threads and
    // the software device's rasteriser threads are the rest.
    std::map<int, uint64_t> start_ns;
    for (const auto& t : thread_clocks(game.pid())) start_ns[t.tid] = t.ns;

    // Watched: the computer's decisions, the buttons it gave, the cursor positions of its field,
    // the game mode (the round, or the next game of the match, goes on), and each frame's
    // processor time on the game thread.
    std::set<std::pair<uint32_t, uint32_t>> computer_cursors;
    std::set<uint16_t> computer_buttons;
    int last_decisions = -1, decisions_made = 0;
    bool left_the_mode = false;
    // Frames played (no result being handled), and the games of the match that ended meanwhile:
    // the computer may lose a game early on a field dealt against it; the match then goes on
    // through its screens, confirmed as a player does, into its next game.
    size_t played = 0, games_ended = 0;
    int16_t result = 0;
    std::string end_state;
    size_t last_frames = game.frames();
    std::vector<double> frame_ms;  // game-thread milliseconds per frame, one value per sample
    std::map<int, uint64_t> last_ns = start_ns;
    Clock::time_point last_peek{};
    while (played < kRoundFrames) {
        if (!game.wait_frames(1)) break;
        const size_t now = game.frames();
        // The guest's threads ("Game Thread" and its id): their processor time since the last
        // sample, shared out over the frames it covered.
        uint64_t guest_ns = 0;
        for (const auto& t : thread_clocks(game.pid())) {
            if (is_guest_thread(t.name)) guest_ns += t.ns - (last_ns.count(t.tid) ? last_ns[t.tid] : 0);
            last_ns[t.tid] = t.ns;
        }
        if (now > last_frames) frame_ms.push_back(double(guest_ns) / 1e6 / double(now - last_frames));
        if (result == 0) played += now - last_frames;
        last_frames = now;
        const int16_t before = result;
        if (!game.peek_half(kResultState, result)) break;
        if (result != 0 && before == 0) {
            ++games_ended;
            // Which player's game ended, for the report.
            int16_t won[2] = {}, lost[2] = {};
            for (int p = 0; p < 2; ++p) {
                game.peek_half(kPlayRecord[p] + kWonFlag, won[p]);
                game.peek_half(kPlayRecord[p] + kLostFlag, lost[p]);
            }
            end_state += " [after " + std::to_string(played) + " frames played: won " + std::to_string(won[0]) + "/" +
                         std::to_string(won[1]) + ", lost " + std::to_string(lost[0]) + "/" + std::to_string(lost[1]) + "]";
        }
        if (result != 0) {
            if (!game.tap("south", 3, 30)) break;
            last_frames = game.frames();
            for (const auto& t : thread_clocks(game.pid())) last_ns[t.tid] = t.ns;
            continue;
        }
        if (Clock::now() - last_peek > std::chrono::milliseconds(20)) {
            last_peek = Clock::now();
            int16_t mode = 0, decisions = 0, buttons = 0, mark_buttons = 0, countdown_buttons = 0;
            uint32_t x = 0, y = 0;
            const uint32_t p2 = kPlayRecord[1];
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
    }
    const size_t watched = game.frames() - round_start;
    const auto end_clocks = thread_clocks(game.pid());
    const double played_seconds = game.result().seconds - round_seconds;

    // Closing the window (the window manager's close request) in the middle of the round ends the
    // process in order: exit status 0, the game's threads joined, this run's diagnostics file (the
    // second, after the first boot's) complete.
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

    EXPECT_GE(played, kRoundFrames) << run.report();
    EXPECT_FALSE(left_the_mode) << "the round left game mode 6";
    EXPECT_EQ(run.err.find("{\"event\":\"fatal_"), std::string::npos) << run.report();
    // The computer decided again and again, chose buttons to give, and its cursor moved over its field.
    EXPECT_GT(decisions_made, 0) << "the computer made no decision";
    computer_buttons.erase(0);
    EXPECT_FALSE(computer_buttons.empty()) << "the computer gave no button";
    EXPECT_GE(computer_cursors.size(), 2u) << "the computer's cursor never moved";

    // Figures: processor time per frame of the round. The guest's: its threads' total over the
    // frames watched, and the worst sample (a sample covers the frames traced since the one
    // before, mostly one). The renderer's: the game's other threads, the software device's
    // rasteriser threads among them, by name.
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
                "%zu games ended%s\n",
                menu_seconds, round_seconds, round_start, played, watched, played_seconds, games_ended,
                end_state.c_str());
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

// The VS menu's path, read only.
constexpr uint32_t kListCursor = 0x800E1220;     // h: the open sub-list's cursor, -1 while none is open
constexpr uint32_t kVsCountStage = 0x800E1250;   // w: 1 while the VS list shows its count stage
constexpr uint32_t kEntrantCount = 0x800E0B0C;   // w: entrants of the match
constexpr uint32_t kEntrantCursor2 = 0x800E1226; // h: the lower entrant's cursor, -1 once it has chosen
constexpr uint32_t kPracticePhase = 0x800E1232;  // h: the practice set-up screen's row, -1 when it does not run
constexpr uint32_t kScreenPhase = 0x800E1228;    // h: the versus result screen runs while 0
// The entrant set-up screen's phases, in the order they come.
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
// Player 2's play record: the drop marker and the press that drops the piece.
constexpr uint32_t kDropJoins = 0x323C, kActionArmed = 0x23A4, kActionLock = 0x23AE;

// Where the path is, for a failure's message.
std::string vs_cells(GameSession& game) {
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
    return "menu " + h(kMenuChoice) + ", list " + h(kListCursor) + ", count stage " + w(kVsCountStage) + ", entrants " +
           w(kEntrantCount) + ", set-up phase " + h(kSetupItem) + ", cursors " + h(kSetupCursor) + "/" +
           h(kEntrantCursor2) + ", inner screen " + h(kInnerScreen) + ", practice row " + h(kPracticePhase) +
           ", screen phase " + h(kScreenPhase) + ", confirmed " + h(kScreenConfirmed) + ", clock " + w(kScreenClock) +
           ", text fade " + h(kTextFade) + ", transition " + h(kTransitionState) + ", game mode " + h(kGameMode) +
           ", players " + h(kPlayerCount) + ", result " + h(kResultState) + ", play steps " + w(kPlaySteps) + ", frame " +
           std::to_string(game.frames());
}

// From the main menu to a round of two players: "VS", the list's first entry, then the count of
// entrants (two, as the image starts it) confirmed. On the entrant set-up screen each entrant at
// its own controller takes the default name (Start), its character and its number (A); the
// practice set-up screen's first row starts the match, and the match screen's confirm (taken
// from its 90th retrace) starts the round.
bool start_round_of_two_players(GameSession& game) {
    const auto step = [&](const std::string& what, const std::function<bool(const GuestPeek&)>& when) {
        if (game.wait_until(when, std::chrono::seconds(60))) return true;
        ADD_FAILURE() << "the set-up stopped waiting for " << what << ": " << vs_cells(game);
        return false;
    };
    const auto tap = [&](const char* button, int port, const std::string& what) {
        if (game.tap(button, 2, 3, port)) return true;
        ADD_FAILURE() << "no acknowledgement of " << button << " on port " << port << " for " << what << ": "
                      << vs_cells(game);
        return false;
    };
    // Both entrants finish a phase, then the screen moves on to `next`.
    const auto both = [&](const char* button, const char* what, int16_t next) {
        return tap(button, 0, what) && tap(button, 1, what) &&
               step(what, [next](const GuestPeek& g) { return g.half(kSetupItem) == next; });
    };
    return tap("down", 0, "VS") && step("VS", [](const GuestPeek& g) { return g.half(kMenuChoice) == 1; }) &&
           tap("south", 0, "the VS list") &&
           // The list opens after 15 retraces and takes input once it is open.
           step("the VS list", [](const GuestPeek& g) { return g.half(kListCursor) == 0 && g.half(kTransitionState) == 1; }) &&
           tap("south", 0, "the first entry") &&
           step("the count of entrants", [](const GuestPeek& g) { return g.word(kVsCountStage) == 1; }) &&
           tap("south", 0, "two entrants") &&
           // The set-up screen takes input once its texts have faded in (from its 60th retrace).
           step("the entrant set-up screen", [](const GuestPeek& g) {
               return g.half(kSetupItem) == kNamesPhase && static_cast<int32_t>(g.word(kScreenClock)) >= 60 &&
                      g.half(kTextFade) >= 192;
           }) &&
           both("start", "the names", kCharactersPhase) && both("south", "the characters", kNumbersPhase) &&
           tap("south", 0, "the numbers") && tap("south", 1, "the numbers") &&
           step("the practice set-up screen", [](const GuestPeek& g) {
               return g.half(kInnerScreen) >= 0 && g.half(kPracticePhase) == 0 &&
                      static_cast<int32_t>(g.word(kScreenClock)) >= 60 && g.half(kTextFade) >= 192;
           }) &&
           tap("south", 0, "the start row") &&
           step("the match screen", [](const GuestPeek& g) {
               return g.half(kPracticePhase) < 0 && static_cast<int32_t>(g.word(kScreenClock)) >= 100;
           }) &&
           // The screen marks a press it took at once (screen_confirmed).
           tap("south", 0, "the match screen") &&
           step("the match screen to take the press", [](const GuestPeek& g) { return g.half(kScreenConfirmed) != 0; }) &&
           step("the round", [](const GuestPeek& g) {
               return g.half(kGameMode) == kVersusPlayers && g.half(kMenuChoice) == -1 && g.word(kPlaySteps) > 0;
           });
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
    EXPECT_EQ(players, 2) << "player_count";

    // Player 2 walks right until its drop marker shows no join, and drops the piece there.
    const uint32_t p2 = kPlayRecord[1];
    int drops = 0;
    for (int action = 0; action < 80; ++action) {
        int16_t result = 0, armed = 0, lock = 0, joins = 0;
        ASSERT_TRUE(game.peek_half(kResultState, result) && game.peek_half(p2 + kActionArmed, armed) &&
                    game.peek_half(p2 + kActionLock, lock) && game.peek_half(p2 + kDropJoins, joins))
            << game.result().report();
        if (result != 0) break;
        const bool lone = armed != 0 && lock == 0 && joins != 1;
        ASSERT_TRUE(game.tap(lone ? "south" : "right", 2, lone ? 10 : 4, 1)) << game.result().report();
        drops += lone ? 1 : 0;
    }
    ASSERT_TRUE(game.wait_until(
        [](const GuestPeek& g) {
            return g.half(kResultState) == kRoundOver && g.half(kScreenPhase) == 0 &&
                   static_cast<int32_t>(g.word(kScreenClock)) >= 30;
        },
        std::chrono::seconds(60)))
        << "no versus result screen after " << drops << " lone drops of player 2: " << vs_cells(game);
    int16_t won[2] = {}, lost[2] = {};
    for (int p = 0; p < 2; ++p) {
        game.peek_half(kPlayRecord[p] + kWonFlag, won[p]);
        game.peek_half(kPlayRecord[p] + kLostFlag, lost[p]);
    }
    EXPECT_TRUE(won[0] != 0 && lost[1] != 0) << "won " << won[0] << "/" << won[1] << ", lost " << lost[0] << "/" << lost[1];

    // Both halves as the screen first shows them, before they slide towards the centre (from its
    // 500th retrace; from the 600th the loser's model is faded out): the first frame that draws
    // both models, judged with the picture drawn from it. The winner's half shows its win
    // animation, or its after-win model once that has ended (the win animation advances only while
    // its music plays).
    namespace sc = vantorelium::scenario;
    const auto winner_word = [](const GuestPeek& g) { return g.half(kWinAnimationDone) != 0 ? kWinnerModel : kWinAnimation; };
    sc::ModelDraw winner, loser;
    uint32_t clock = 0;
    sc::FramePicture picture;
    ASSERT_TRUE(game.look(
        "versus-result",
        [&](const GuestPeek& g) {
            winner = sc::read_model_draw(g, g.word(winner_word(g)));
            loser = sc::read_model_draw(g, g.word(kLoserModel));
            clock = g.word(kScreenClock);
            return winner.triangles > 0 && loser.triangles > 0;
        },
        picture, std::chrono::seconds(60)))
        << "the versus result screen's models were not drawn: " << game.look_failure() << "; " << vs_cells(game) << "\n"
        << winner.text("versus result, winner", kResultScene) << "\n" << loser.text("versus result, loser", kResultScene);
    save_picture(picture, "scenario-versus-result.png");
    const std::string judged = "frame " + std::to_string(picture.frame) + " (retrace " + std::to_string(clock) +
                               " of the screen, scenario-versus-result.png)";
    std::printf("versus result: both halves judged at %s\n", judged.c_str());
    ASSERT_LT(clock, 500u) << "the halves had begun to slide at " << judged << ": " << vs_cells(game);
    // The loser's model, mirrored on player 2's half, shows the texture's two colours under lights
    // held to half their level (its plain side, away from the light, is too dark to be told from
    // the background): darker than the winner's.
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
    // Player 1's half on the left, player 2's on the right.
    ASSERT_FALSE(winner.node_screen.empty() || loser.node_screen.empty()) << judged;
    EXPECT_LT(winner.node_screen[0][0], 160.0f) << judged << ": " << winner.text("versus result, winner", kResultScene);
    EXPECT_GT(loser.node_screen[0][0], 160.0f) << judged << ": " << loser.text("versus result, loser", kResultScene);

    // The winner's win animation plays once, then its after-win model loops: shown, textured and
    // lit, wherever the slide has put it by then.
    ASSERT_TRUE(game.wait_for_frame([](const GuestPeek& g) { return g.half(kWinAnimationDone) == 1; }, std::chrono::seconds(60)))
        << "the win animation did not play to its end: " << game.look_failure() << "; " << vs_cells(game);
    sc::ModelPixels seen;
    const sc::FramePicture after_win = sc::picture_model(game, "versus-result-after-win", kWinnerModel, winner, seen);
    ASSERT_FALSE(after_win.rgba.empty()) << "the after-win model was not drawn: " << game.look_failure() << "; "
                                         << vs_cells(game) << "\n" << winner.text("versus result, winner", kResultScene);
    save_picture(after_win, "scenario-versus-result-after-win.png");
    std::printf("versus result: the after-win model judged at frame %zu\n", after_win.frame);
    const std::string winner_wrong = sc::model_not_shown_lit(after_win, winner, "versus result, winner", kResultScene);
    EXPECT_TRUE(winner_wrong.empty()) << "frame " << after_win.frame << " (scenario-versus-result-after-win.png): " << winner_wrong;

    // The after-win model turns while it loops: a frame whose root has turned 5 degrees or more
    // shows other pixels around it.
    sc::ModelDraw moved;
    sc::FramePicture later;
    EXPECT_TRUE(game.look(
        "versus-result-moved",
        [&](const GuestPeek& g) {
            moved = sc::read_model_draw(g, g.word(kWinnerModel));
            return moved.triangles > 0 && std::fabs(moved.root_yaw - winner.root_yaw) >= 5.0f;
        },
        later, std::chrono::seconds(30)))
        << "the winner's model stood still: " << game.look_failure() << "; " << winner.text("versus result, winner", kResultScene);
    EXPECT_GE(sc::changed_around(after_win, later, winner), 40u)
        << "frames " << after_win.frame << " and " << later.frame << ": the winner's region did not change while its model turned "
        << moved.root_yaw - winner.root_yaw << " degrees";

    // From the 60th retrace the winner's controller ends the screen; the loser's does not.
    ASSERT_TRUE(game.wait_until([](const GuestPeek& g) { return static_cast<int32_t>(g.word(kScreenClock)) >= 60; }));
    ASSERT_TRUE(game.tap("south", 2, 10, 1)) << game.result().report();
    int16_t result = 0;
    ASSERT_TRUE(game.peek_half(kResultState, result));
    EXPECT_EQ(result, kRoundOver) << "a press on the loser's controller ended the screen";
    ASSERT_TRUE(game.tap("south", 2, 3, 0)) << game.result().report();
    EXPECT_TRUE(game.wait_until([](const GuestPeek& g) { return g.half(kResultState) == kRoundStatistics; },
                                std::chrono::seconds(30)))
        << "the winner's press did not end the screen: " << vs_cells(game);
    game.kill_now();
    const GameRun run = game.result();
    EXPECT_EQ(run.err.find("{\"event\":\"fatal_"), std::string::npos) << run.report();
    std::printf("two players: %d lone drops, run %.1f s, %zu frames\n", drops, run.seconds, run.frames);
}

}  // namespace
