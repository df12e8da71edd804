// A player's paths through the whole game on the synthetic cartridge image, driven from outside
// the process as a QA tool drives it: commands appended to the QA actions file press and release
// buttons of the two virtual controllers, one command at a time, each after the game has
// acknowledged the previous one. What the tests check comes from the game's output, its frame
// trace, its files and its memory, read (never written) from outside.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/tests/rom_fixtures.h"
#include "frontend/tests/game_run.h"
#include "frontend/tests/model_light.h"
#include "frontend/tests/scenario_guest_cells.h"
#include "generated/system_layer/tests/cartridge_image.h"
#include "port/fnv1a.h"
#include "runtime/testing/child_process.h"

// The fixture image's prompt image and font digests, as the build took them from the image.
#include "cartridge_fixture_prompt_digests.h"

namespace {

namespace fs = std::filesystem;
using vantorelium::scenario::GameRun;
using vantorelium::scenario::GameRunOptions;
using vantorelium::scenario::GameSession;
using vantorelium::scenario::GuestPeek;
using vantorelium::scenario::holds_valid_save;
using vantorelium::scenario::reach_main_menu;
using vantorelium::testkit::split_lines;
using vantorelium::testkit::TempFolder;
using namespace vantorelium::scenario::cells;

// This build's fixture game, or the one the environment names (the Windows build's under wine).
const vantorelium::scenario::ScenarioGame kGame =
    vantorelium::scenario::scenario_game(VANTORELIUM_CARTRIDGE_FIXTURE_GAME);
const char kImage[] = VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE;

// A session's limit bounds a run that hangs, not a slow one: each is three times or more the
// longest run seen on two cores beside two busy loops (here a boot and a short path, 83 s).
constexpr auto kLimit = std::chrono::seconds(300);
const char kSaveName[] = "vantorelium-us-rev0.eep";

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

GameRunOptions session_options() {
    GameRunOptions options;
    options.limit = kLimit;
    options.runner = kGame.runner;
    return options;
}

// The first boot on an erased save: the logos run to their end, where the save check finds the
// save erased and writes a fresh one (after which this boot would go on into the first training
// game). Stopped once the whole fresh save is on disk; gives the seconds from the first game
// frame to the save, about the length of the logos (for the figures printed). The player chose
// the console's own 240 lines on the graphics page beforehand: on the software Vulkan device a
// picture of 1280 x 720 costs the rasteriser nine times as much, and the game waits for the
// renderer's frames; the tests that start from this boot's data folder run at that setting.
double first_boot(const fs::path& folder) {
    std::string error;
    if (!vantorelium::scenario::write_settings_with_resolution(folder / "data", 1, error)) {
        ADD_FAILURE() << error;
        return -1;
    }
    GameSession game(kGame.path, kImage, folder, session_options());
    if (!game.wait_for_frames(1)) {
        ADD_FAILURE() << "no first frame\n" << game.result().report();
        return -1;
    }
    const Clock::time_point first_frame = Clock::now();
    const fs::path save = game.data_folder() / kSaveName;
    while (!holds_valid_save(save)) {
        if (seconds_since(first_frame) > 60 || !game.wait_frames(1)) {
            ADD_FAILURE() << "no save written\n" << game.result().report();
            return -1;
        }
    }
    const double logos = seconds_since(first_frame);
    game.kill_now();
    return logos;
}

// Prints how far a session has come and when, to show where a long scenario's time goes.
class Timeline {
public:
    explicit Timeline(GameSession& game) : game_(game), start_(Clock::now()) {}
    void mark(const char* what) { std::printf("  %-28s %6.1f s, frame %zu\n", what, seconds_since(start_), game_.frames()); }

private:
    GameSession& game_;
    Clock::time_point start_;
};

// The first boot is the same for every test that starts from a valid save: it runs once for
// the program, and each such test starts from a copy of its data folder (the save, the options
// file with the defaults, the first run's diagnostics file). The seconds of its logos, or -1
// when it failed.
double copy_first_boot(const fs::path& folder) {
    struct Boot {
        TempFolder folder;
        double logos = first_boot(folder.path());
    };
    static Boot boot;
    if (boot.logos <= 0) return -1;
    fs::copy(boot.folder / "data", folder / "data", fs::copy_options::recursive);
    return boot.logos;
}

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

// A command the QA automation cannot apply ends the run at once with exit code 74 and the reason
// on standard error; nothing of the command reaches the game.
TEST(PlayerScenario, AnActionThatCannotBeAppliedEndsTheRun) {
    struct Case {
        const char* line;
        const char* reason;
    };
    const Case cases[] = {
        {R"({"seq":1,"port":0,"button":"jump","pressed":true})", "QA action sequence, port, or button invalid"},
        {R"({"seq":1,"port":0,"button":"south")", "QA action JSONL shape invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempFolder folder;
        GameSession game(kGame.path, kImage, folder.path(), session_options());
        game.append_action_text(std::string(c.line) + "\n");
        ASSERT_TRUE(game.wait_for_end()) << game.result().report();
        const GameRun run = game.result();
        ASSERT_TRUE(WIFEXITED(run.status)) << run.report();
        EXPECT_EQ(WEXITSTATUS(run.status), 74) << run.report();
        EXPECT_NE(run.err.find(std::string("QA controller input failed: ") + c.reason + "\n"), std::string::npos)
            << run.report();
        EXPECT_EQ(run.out.find("qa_virtual_action"), std::string::npos) << run.report();
    }
}


// More guest cells the one-player path waits on and checks (read only, never written).
constexpr uint32_t kCurrentName = 0x800E13C8;
constexpr uint32_t kListCursor = 0x800E1220;  // the open sub-list's cursor, -1 while none is open
// Word: the retraces left before a confirmed menu item's sub-list opens (no input meanwhile); -1
// when no list is opening.
constexpr uint32_t kListOpening = 0x800E1218;
constexpr uint32_t kEditText = 0x800E0784;  // the set-up screen's keyboard: the text typed so far (9 bytes)
// Player 1's play record: its piece queue (entry 0 the current piece).
constexpr uint32_t kPlayRecord1 = kPlayRecord[0];
constexpr uint32_t kPieceQueue = kPlayRecord1 + 0x2374;
constexpr uint32_t kTakesInput = kPlayRecord1 + 9120;  // non-zero while the player takes the controller

// The main menu at its top level taking input, its cursor on `item`: its texts faded in, no
// sub-list open or opening.
bool main_menu_at(const GuestPeek& g, int16_t item) {
    return g.half(kMenuChoice) == item && g.half(kListCursor) < 0 && static_cast<int32_t>(g.word(kListOpening)) < 0 &&
           g.half(kTextFade) >= 192;
}
// The options list open (no opening running), its cursor on `entry`.
bool options_list_at(const GuestPeek& g, int16_t entry) {
    return g.half(kMenuChoice) == 3 && g.half(kListCursor) == entry && static_cast<int32_t>(g.word(kListOpening)) < 0;
}

// Holds the game where it stands (at the frame held now, or at the next frame start while it
// runs), so that what is read next is the state of one frame, the frame held at. False when no
// frame could be held (the game ended).
bool hold_here(GameSession& game) {
    return game.held_at() || game.hold_frame([](const GuestPeek&) { return true; }, std::chrono::seconds(30));
}

// The text of up to `room` guest bytes from `address`, up to its NUL, as the frame held at shows
// it ("?" when memory cannot be read).
std::string guest_text(GameSession& game, uint32_t address, uint32_t room) {
    std::vector<uint8_t> bytes;
    if (!hold_here(game) || !game.peek_bytes(address, room, bytes)) return "?";
    const std::string text(bytes.begin(), bytes.end());
    return text.substr(0, text.find('\0'));
}

// `n` guest bytes from `address` as the frame held at shows them (none when unreadable).
std::vector<uint8_t> guest_bytes(GameSession& game, uint32_t address, uint32_t n) {
    std::vector<uint8_t> bytes;
    if (hold_here(game)) game.peek_bytes(address, n, bytes);
    return bytes;
}

// A halfword of the game's memory as the frame held at shows it, 0 when it cannot be read.
int16_t guest_half(GameSession& game, uint32_t address) {
    int16_t value = 0;
    if (hold_here(game)) game.peek_half(address, value);
    return value;
}

// A word of the game's memory as the frame held at shows it, 0 when it cannot be read.
uint32_t guest_word(GameSession& game, uint32_t address) {
    uint32_t value = 0;
    if (hold_here(game)) game.peek_word(address, value);
    return value;
}

// The frame the game is held at (the frames built before the start it holds at), 0 while it runs.
size_t held_frame(const GameSession& game) { return game.held_at().value_or(0); }

// Where the game stands (its screens' cells, the play's and the frames traced), for a failure's
// message.
std::string where(GameSession& game);
// Whether the round takes Start (it opens the in-game menu): the player takes the controller, no
// load's controller reads are still only being stored, no stage model or message holds the play,
// and nothing keeps the game from pausing (a figure or activity of the player, the end state).
bool takes_start(const GuestPeek& g);

// Holds the game at the first frame (within `most`) where `when` holds for the frame just built;
// the game stays held there, so what the test reads next is that frame's state. A wait that does
// not end so names what it waited for (the screen and its state), why it ended, the last frame
// looked at and where the game stands.
testing::AssertionResult reached(GameSession& game, const std::string& what, const std::function<bool(const GuestPeek&)>& when,
                                 std::chrono::seconds most = std::chrono::seconds(60)) {
    if (game.hold_frame(when, most)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no frame with " << what << " within " << most.count()
                                       << " s: " << game.look_failure() << "\n  " << where(game) << "\n"
                                       << game.result().report();
}

// One press of `button` as a player gives it (GameSession::press): at the first frame where the
// screen's own state says that it takes the button (`ready`; none for the frame held at now), the
// button goes down while the game is held there, and the game is then held at the first frame
// showing the state the press leads to (`taken`, one that lasts). Never pressed again: a press
// the screen did not take is a fault, and the failure names the screen, the state waited for and
// the frame.
testing::AssertionResult press(GameSession& game, const std::string& screen, const char* button,
                               const std::function<bool(const GuestPeek&)>& ready,
                               const std::function<bool(const GuestPeek&)>& taken,
                               std::chrono::seconds most = std::chrono::seconds(60)) {
    if (game.press(button, ready, taken, most)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no press of " << button << " taken on " << screen << " (waited for "
                                       << (ready ? screen + " taking " + button : "the frame held at") << ", then for "
                                       << screen << " having taken it, within " << most.count()
                                       << " s each): " << game.look_failure() << "\n  " << where(game) << "\n"
                                       << game.result().report();
}

// The options file's text (its payload is the settings document as JSON); empty while absent.
std::string settings_text(const fs::path& data) { return vantorelium::scenario::read_text(data / "settings.dat"); }

// Lines of the event `event` the game has written to its output so far.
size_t output_events(GameSession& game, const std::string& event) {
    return vantorelium::scenario::count_of(vantorelium::scenario::read_text(game.data_folder().parent_path() / "out.txt"),
                                           "{\"event\":\"" + event + "\"");
}

// Waits frame by frame (for up to `most`) until the front end's side of the game (an options
// page, the options file, its output) shows `done`; false when it did not.
bool host_shows(GameSession& game, const std::function<bool()>& done, std::chrono::seconds most = std::chrono::seconds(60)) {
    for (const Clock::time_point until = Clock::now() + most; !done();) {
        if (Clock::now() > until || !game.wait_frames(1)) return false;
    }
    return true;
}

// B on an options page with nothing left unapplied closes it. The front end keeps the controller
// from the game while a page is open and, after it closed, until no button is held (no cell of
// the game shows the page); the game's B then closes the options list, back to the main menu's
// OPTIONS. The page's own B is the front end's (a tap); the list's B is the game's, given once the
// list (on the page's entry `entry`) reads the controller again.
void close_page_and_options_list(GameSession& game, const std::string& page, int16_t entry) {
    ASSERT_TRUE(game.tap("east")) << page << ": " << where(game) << "\n" << game.result().report();
    ASSERT_TRUE(press(game, "the options list after " + page + " closed", "east",
                      [entry](const GuestPeek& g) { return options_list_at(g, entry); },
                      [](const GuestPeek& g) { return main_menu_at(g, 3); }));
}

// OPTIONS in the main menu lists the game's four entries and the added "GRAPHICS"; on it the PC
// graphics page opens and takes the controller's buttons itself. A changed setting applied there
// is kept in the options file (in the data folder `data`); the other settings stay as they were.
// B closes the page (its changes applied) and then the list, back to the main menu's OPTIONS.
// From the main menu with the cursor on SINGLE.
void change_texture_filter_on_the_graphics_page(GameSession& game, const fs::path& data) {
    // The default: three-point texture filtering (and the first boot's 240 lines).
    const std::string before = settings_text(data);
    EXPECT_EQ(before.find(R"("texture_filter":"linear")"), std::string::npos) << before;
    // The cursor follows the items as drawn (0, 1, 2, 4, 3, 5): up from SINGLE is CLOSE GAME,
    // then OPTIONS.
    ASSERT_TRUE(press(game, "the main menu", "up", [](const GuestPeek& g) { return main_menu_at(g, 0); },
                      [](const GuestPeek& g) { return main_menu_at(g, 5); }));
    ASSERT_TRUE(press(game, "the main menu", "up", [](const GuestPeek& g) { return main_menu_at(g, 5); },
                      [](const GuestPeek& g) { return main_menu_at(g, 3); }));
    // The list opens 15 retraces after the press, on its first entry.
    ASSERT_TRUE(press(game, "the main menu", "south", [](const GuestPeek& g) { return main_menu_at(g, 3); },
                      [](const GuestPeek& g) { return options_list_at(g, 0); }));
    for (int16_t k = 1; k <= 4; ++k) {
        ASSERT_TRUE(press(game, "the options list", "down", [k](const GuestPeek& g) { return options_list_at(g, k - 1); },
                          [k](const GuestPeek& g) { return options_list_at(g, k); }))
            << "the cursor on entry " << k - 1 << " of the options list, the fifth (4) GRAPHICS";
    }
    // A on GRAPHICS opens the page in the frame the menu takes it. The page lives in the front
    // end (no cell of the game shows it): what the game shows of the press is that it did not act
    // on it, the list still open on GRAPHICS with no entry opening (the front end took the A);
    // the page's work (the options file written on APPLY) shows that it opened.
    ASSERT_TRUE(press(game, "the options list", "south", [](const GuestPeek& g) { return options_list_at(g, 4); },
                      [](const GuestPeek& g) { return options_list_at(g, 4); }));
    // The graphics page: six rows down to "TEXTURE FILTER", right turns it to "LINEAR", one row
    // down "APPLY", confirmed with A. The page takes the controller's events as the commands are
    // applied, so a frame between the press and the release is enough.
    const size_t saves = output_events(game, "pc_options_saved");
    for (const char* b : {"down", "down", "down", "down", "down", "down", "right", "down", "south"}) {
        ASSERT_TRUE(game.tap(b, 1, 1)) << game.result().report();
    }
    // APPLY writes the options file and puts the change in force; until then the page takes no
    // button. Its "pc_options_saved" line comes after both.
    ASSERT_TRUE(host_shows(game, [&] { return output_events(game, "pc_options_saved") > saves; }))
        << "the graphics page: no pc_options_saved line after APPLY; options file: " << settings_text(data) << "\n  "
        << where(game) << "\n" << game.result().report();
    const std::string after = settings_text(data);
    EXPECT_NE(after.find(R"("texture_filter":"linear")"), std::string::npos) << after;
    // The presentation filter keeps its default.
    EXPECT_NE(after.find(R"("presentation_filter":"pixel")"), std::string::npos) << after;
    const GameRun run = game.result();
    EXPECT_EQ(run.err.find("Could not save PC options"), std::string::npos) << run.report();
    close_page_and_options_list(game, "the graphics page", 4);
}

// Reaches the round: SINGLE, the name "GABE" typed, the first game type (game mode 1). Each press
// on the set-up screen waits for the state it changes: the item, the list or keyboard cursor, the
// text typed or the name.
void start_round(GameSession& game, Timeline& timeline, const std::function<void()>& on_setup_screen) {
    ASSERT_TRUE(reach_main_menu(game)) << "no main menu: " << where(game) << "\n" << game.result().report();
    timeline.mark("main menu");
    // The set-up screen reads the controller from its 60th retrace on; its text fade starts full
    // (the main menu's), so the fade alone does not show that it takes input.
    ASSERT_TRUE(press(game, "the main menu", "south", [](const GuestPeek& g) { return main_menu_at(g, 0); },
                      [](const GuestPeek& g) {
                          return g.half(kSetupItem) == 0 && g.half(kTextFade) >= 192 &&
                                 static_cast<int32_t>(g.word(kScreenClock)) >= 60;
                      }));
    timeline.mark("set-up screen");
    EXPECT_EQ(guest_text(game, kCurrentName, 8), "PLAYER 1");
    using SetupState = std::array<uint32_t, 6>;
    const auto setup_state = [](const GuestPeek& g) {
        return SetupState{static_cast<uint16_t>(g.half(kSetupItem)), static_cast<uint16_t>(g.half(kSetupCursor)),
                          g.word(kEditText), g.word(kEditText + 4), g.word(kCurrentName), g.word(kCurrentName + 4)};
    };
    const auto text = [](const SetupState& s) {
        char line[96];
        std::snprintf(line, sizeof line, "item %d, cursor %d, text typed %08x%08x, name %08x%08x", static_cast<int16_t>(s[0]),
                      static_cast<int16_t>(s[1]), s[2], s[3], s[4], s[5]);
        return std::string(line);
    };
    // The set-up screen reads the controller while it runs (an item chosen), its texts faded in,
    // from its 60th retrace on. Each press is given on a frame where it does, and taken once its
    // state (read on that frame) has changed.
    const auto setup_takes_input = [](const GuestPeek& g) {
        return g.half(kSetupItem) >= 0 && g.half(kTextFade) >= 192 && static_cast<int32_t>(g.word(kScreenClock)) >= 60;
    };
    const auto taps = [&](std::initializer_list<const char*> buttons) {
        for (const char* b : buttons) {
            SetupState before{};
            ASSERT_TRUE(press(game, "the set-up screen", b,
                              [&](const GuestPeek& g) {
                                  before = setup_state(g);
                                  return setup_takes_input(g);
                              },
                              [&](const GuestPeek& g) { return setup_state(g) != before; }))
                << "the state before the press: " << text(before);
        }
    };
    ASSERT_NO_FATAL_FAILURE(taps({"down", "down", "south"}));
    EXPECT_EQ(guest_half(game, kSetupCursor), 68) << "the keyboard opens on its finishing key";
    ASSERT_NO_FATAL_FAILURE(taps({"down", "south", "left", "left", "left", "left", "left", "left", "south", "right", "south",
                                  "right", "right", "right", "south", "start"}));
    EXPECT_EQ(guest_text(game, kCurrentName, 8), "GABE");
    EXPECT_EQ(guest_half(game, kSetupItem), 0);
    EXPECT_EQ(guest_half(game, kSetupCursor), -1);
    timeline.mark("name typed");
    on_setup_screen();
    if (testing::Test::HasFatalFailure()) return;
    // A opens the game-type list on the entry remembered (the first), and A there starts the game.
    ASSERT_NO_FATAL_FAILURE(taps({"south"}));
    ASSERT_TRUE(press(
        game, "the set-up screen's game-type list", "south",
        [&](const GuestPeek& g) { return setup_takes_input(g) && g.half(kSetupItem) == 0 && g.half(kSetupCursor) == 0; },
        [](const GuestPeek& g) { return g.half(kGameMode) == 1 && g.half(kSetupItem) == -1 && g.word(kPlaySteps) > 0; }));
}

// A name as the save packs it: eight 6-bit codes (character - 32, 63 ends the name), low bits
// first, four codes in each three bytes.
std::string unpacked_name(const std::vector<uint8_t>& packed) {
    std::string name;
    for (size_t group = 0; group + 3 <= packed.size(); group += 3) {
        const uint32_t bits = packed[group] | packed[group + 1] << 8 | packed[group + 2] << 16;
        for (int k = 0; k < 4; ++k) {
            const uint32_t code = bits >> (6 * k) & 0x3F;
            if (code == 63) return name;
            name.push_back(static_cast<char>(code + 32));
        }
    }
    return name;
}

constexpr uint32_t kSaveImage = 0x80102918;  // the EEPROM's 512 bytes

// One place of a ranking table as the save image holds it.
struct RankingPlace {
    std::string name;
    uint32_t value = 0;
    bool operator==(const RankingPlace&) const = default;
};

// Table t of the rankings in the save image: 20 packed names of 6 bytes from +0x004, their 20
// values from +0x07C; table t is entries 5t to 5t + 4, the best first, as the frame held at shows
// it. Empty when unreadable.
std::vector<RankingPlace> ranking_table(GameSession& game, uint32_t table) {
    std::vector<RankingPlace> places;
    if (!hold_here(game)) return {};
    for (uint32_t k = 5 * table; k < 5 * table + 5; ++k) {
        std::vector<uint8_t> packed;
        RankingPlace place;
        if (!game.peek_bytes(kSaveImage + 0x004 + 6 * k, 6, packed) || !game.peek_word(kSaveImage + 0x07C + 4 * k, place.value)) {
            return {};
        }
        place.name = unpacked_name(packed);
        places.push_back(place);
    }
    return places;
}

std::string describe(const std::vector<RankingPlace>& table) {
    std::string text;
    for (const RankingPlace& p : table) text += p.name + " " + std::to_string(p.value) + "; ";
    return text;
}

// The folder the round's pictures and event lines are written to: the build folder, or the one
// VANTORELIUM_SCENARIO_PICTURE_DIR names (another build's game keeps its files apart).
std::string output_folder() {
    const char* folder = std::getenv("VANTORELIUM_SCENARIO_PICTURE_DIR");
    return folder != nullptr && *folder != '\0' ? folder : VANTORELIUM_SCENARIO_PICTURE_DIR;
}

// The files pictures were saved to, by the pictures' names.
std::map<std::string, std::string>& saved_files() {
    static std::map<std::string, std::string> files;
    return files;
}

// The frame a picture was drawn from and the file it was saved to, for a check's message.
std::string judged(const vantorelium::scenario::FramePicture& picture) {
    const auto file = saved_files().find(picture.name);
    return "frame " + std::to_string(picture.frame) + " (" + (file == saved_files().end() ? "not saved" : file->second) + ")";
}

// Saves a picture read from the game as a PNG file in the output folder.
void save_picture(const vantorelium::scenario::FramePicture& picture, const std::string& file) {
    const std::string path = output_folder() + "/" + file;
    saved_files()[picture.name] = path;
    EXPECT_FALSE(picture.blank()) << judged(picture) << ", " << picture.name << ": one colour only";
    EXPECT_TRUE(picture.write_png(path)) << path;
    if (!picture.window_rgb.empty()) {
        const std::string window = output_folder() + "/window-" + file;
        EXPECT_TRUE(picture.write_window_png(window)) << window;
    }
    std::printf("%s picture at frame %zu: %zu colours, digest %016llx -> %s\n", picture.name.c_str(), picture.frame,
                picture.colours(), static_cast<unsigned long long>(picture.digest), path.c_str());
}

// CONTROLS, the fourth entry of OPTIONS, opens the PC controls page on its confirm row, which
// takes the next face button pressed, X (west, face 2); APPLY (two rows up, past the layout row)
// saves it. B closes the page, then the list, back to the main menu's OPTIONS.
void rebind_confirm_on_the_controls_page(GameSession& game, const fs::path& data) {
    // The list opens on the entry it was left on (GRAPHICS, the fifth).
    ASSERT_TRUE(press(game, "the main menu", "south", [](const GuestPeek& g) { return main_menu_at(g, 3); },
                      [](const GuestPeek& g) { return options_list_at(g, 4); }));
    ASSERT_TRUE(press(game, "the options list", "up", [](const GuestPeek& g) { return options_list_at(g, 4); },
                      [](const GuestPeek& g) { return options_list_at(g, 3); }))
        << "the fourth entry, CONTROLS";
    // A on CONTROLS opens the page in the frame the menu takes it; it takes the controller from
    // then on. As on GRAPHICS, the game shows only that it did not act on the A; the options file
    // written on APPLY shows that the page opened.
    ASSERT_TRUE(press(game, "the options list", "south", [](const GuestPeek& g) { return options_list_at(g, 3); },
                      [](const GuestPeek& g) { return options_list_at(g, 3); }));
    const size_t saves = output_events(game, "pc_options_saved");
    for (const char* b : {"south", "west", "up", "up", "south"}) {
        ASSERT_TRUE(game.tap(b, 1, 2)) << game.result().report();
    }
    // APPLY writes the options file and puts the bindings in force; until then the page takes no
    // button. Its "pc_options_saved" line comes after both.
    ASSERT_TRUE(host_shows(game, [&] { return output_events(game, "pc_options_saved") > saves; }))
        << "the controls page: no pc_options_saved line after APPLY; options file: " << settings_text(data) << "\n  "
        << where(game) << "\n" << game.result().report();
    ASSERT_NE(settings_text(data).find(R"("bindings":[2,1,)"), std::string::npos) << settings_text(data);
    close_page_and_options_list(game, "the controls page", 3);
}

// The button-prompt image (front-end entry 71) is the top layer of the main menu's picture at
// (206, 210), drawn in yellow: the glyph block of its confirm cell (5 x 5 pixels at (209, 213))
// shows the button bound to confirm, dark on the bright disc.
using GlyphRows = std::array<const char*, 5>;
constexpr GlyphRows kNarrowZ = {"1111", "0001", "0010", "0100", "1111"};  // the keyboard's Z key
constexpr GlyphRows kLetterA = {"01110", "10001", "11111", "10001", "10001"};  // its A key
constexpr int kPromptGlyphX = 206 + 3, kPromptGlyphY = 210 + 3;

// How much darker the glyph's set cells are than its clear ones (red + green + blue, summed, on
// average), where the picture shows the 5 x 5 block: the game's picture is resampled from the
// renderer's and filtered, so the block may lie a pixel off and its edges are blended; the best
// of the nine places within a pixel counts.
double glyph_contrast(const vantorelium::scenario::FramePicture& picture, const GlyphRows& glyph) {
    if (picture.rgba.size() < size_t{picture.width} * picture.height * 4) return 0;
    const auto light = [&](int x, int y) {
        const uint8_t* p = &picture.rgba[(size_t{picture.width} * y + x) * 4];
        return p[0] + p[1] + p[2];
    };
    const int width = static_cast<int>(std::strlen(glyph[0]));
    double best = -1e9;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            double set = 0, clear = 0;
            int set_count = 0, clear_count = 0;
            for (int y = 0; y < 5; ++y) {
                for (int x = 0; x < 5; ++x) {
                    const int v = light(kPromptGlyphX + dx + x, kPromptGlyphY + dy + y);
                    if (x < width && glyph[y][x] == '1') {
                        set += v;
                        ++set_count;
                    } else {
                        clear += v;
                        ++clear_count;
                    }
                }
            }
            best = std::max(best, clear / clear_count - set / set_count);
        }
    }
    return best;
}

// The main menu's prompt in one frame's picture of the menu at its top level (its cursor on
// `item`, its texts' fade done: texts and pictures are drawn with the fade level as their alpha,
// so the glyph's contrast is whole only at 255), saved, and checked to show `glyph` rather than
// `other`. A binding changed on the controls page is in force before the page closes, so every
// frame the menu builds after that is drawn with it.
void expect_prompt_glyph(GameSession& game, int16_t item, const GlyphRows& glyph, const GlyphRows& other, const char* file) {
    vantorelium::scenario::FramePicture picture;
    const bool seen = game.look(
        file, [item](const GuestPeek& g) { return main_menu_at(g, item) && g.half(kTextFade) == 255; }, picture,
        std::chrono::seconds(60));
    ASSERT_TRUE(seen) << file << ": no picture of the main menu at its top level on item " << item << ": "
                      << game.look_failure() << "\n  " << where(game);
    save_picture(picture, file);
    const double mine = glyph_contrast(picture, glyph), theirs = glyph_contrast(picture, other);
    std::printf("%s: the confirm cell's contrast %.1f, of the other glyph %.1f\n", file, mine, theirs);
    EXPECT_TRUE(mine >= 100 && mine >= theirs + 60)
        << judged(picture) << ", the main menu at its top level on item " << item
        << ": the confirm cell does not show its glyph (contrast " << mine << ", of the other glyph " << theirs << ")";
}

// FNV-1a 64 of a font registered in a slot of the game (its 20,488 bytes), read from its memory
// as the frame held at shows it.
uint64_t registered_font_digest(GameSession& game, uint32_t slot) {
    std::vector<uint8_t> bytes;
    uint32_t image = 0;
    if (!hold_here(game) || !game.peek_word(0x80102D48 + 136 * slot, image) || !game.peek_bytes(image, 20488, bytes) || bytes.size() != 20488) return 0;
    return vantorelium::fnv1a64(bytes.data(), bytes.size());
}

using EventsByName = vantorelium::scenario::EventsByKind;

// Where a run of the round keeps its event lines before the play, for another build's run.
std::string round_events_path() { return output_folder() + "/player-round-events.json"; }

// The event lines a run of the round wrote before its play began, as any build's run of the round
// writes them: up to there the run follows the game's screens and the player's script (the boot,
// the set-up screen, the in-game menu), not the host's speed. Left out, as they follow the host:
// - members: a frame metrics line's count and rate of the frames presented over about a second;
//   an audio task's record ("descriptor"), the one of three the audio thread takes in turn on
//   every retrace, counted from its start;
// - lines: the audio tasks' retrace-timed yield checks, the audio queue's drain timeouts (a host
//   behind the console's pace), and the renderer's UI tag probe, whose lines name the frame's
//   number and which of the game's two display-list buffers the frame was built in.
// From the play on nothing is compared: where the player drops a piece follows where the cursor
// is when the game shows a join, so the commands, the controller samples and what the frames draw
// differ from run to run (two Linux runs already do), and the score with them.
EventsByName events_before_play(const GameRun& run) {
    static const std::map<std::string, std::vector<std::string>> varying = {
        {"dravix_frame_metrics", {"fps", "frames"}},
        {"rsp_task_submit", {"descriptor"}},
    };
    static const std::set<std::string> left_out = {"rsp_task_yield_ignored", "rsp_task_yielded_check",
                                                   "audio_fifo_drain_timeout", "dravix_probe_ui_tag_span",
                                                   "dravix_probe_ui_tag_task"};
    return vantorelium::scenario::events_by_kind(run, varying, left_out);
}

// How `run` differs from `reference`, one text per difference (none when they agree): per name,
// the lines in order as far as the shorter list goes, and a name only one of them wrote (both
// were taken at the same point of the round). The player's commands and the controller samples
// they gave are all in by then (the play's first step came after the last of them), so their
// numbers must be the same as well; the renderer's lines may still lag behind the game.
std::vector<std::string> event_differences(const EventsByName& reference, const EventsByName& run, size_t& compared) {
    static const std::set<std::string> counted = {"out:qa_virtual_action", "out:logical_input_sample"};
    std::vector<std::string> differences;
    compared = 0;
    std::set<std::string> names;
    for (const auto* events : {&reference, &run}) {
        for (const auto& entry : *events) names.insert(entry.first);
    }
    const std::vector<std::string> none;
    for (const std::string& name : names) {
        const auto a = reference.find(name), b = run.find(name);
        const std::vector<std::string>& theirs = a == reference.end() ? none : a->second;
        const std::vector<std::string>& ours = b == run.end() ? none : b->second;
        if (theirs.empty() || ours.empty() || (counted.count(name) != 0 && theirs.size() != ours.size())) {
            differences.push_back(name + ": " + std::to_string(theirs.size()) + " lines in the reference, " +
                                  std::to_string(ours.size()) + " in this run");
        }
        for (size_t i = 0; i < std::min(theirs.size(), ours.size()); ++i, ++compared) {
            if (theirs[i] != ours[i]) {
                differences.push_back(name + ", line " + std::to_string(i + 1) + ":\n  reference: " + theirs[i] +
                                      "\n  this run:  " + ours[i]);
            }
        }
    }
    return differences;
}

// Writes the event lines of the round before its play to the output folder, for a run of another
// build to compare with; and, when VANTORELIUM_SCENARIO_ROUND_REFERENCE names such a file (the
// Linux build's, for the Windows build's game under wine), compares them with its lines.
void write_and_compare_events_before_play(const GameRun& run) {
    const EventsByName events = events_before_play(run);
    std::ofstream(round_events_path(), std::ios::binary | std::ios::trunc) << nlohmann::json(events).dump(1) << "\n";
    const char* reference_path = std::getenv("VANTORELIUM_SCENARIO_ROUND_REFERENCE");
    if (reference_path == nullptr || *reference_path == '\0') return;
    const nlohmann::json reference =
        nlohmann::json::parse(vantorelium::scenario::read_text(reference_path), nullptr, false);
    ASSERT_TRUE(reference.is_object()) << "no reference event lines in " << reference_path
                                       << " (written by the Linux build's player_scenario_tests: run it first)";
    size_t compared = 0;
    const std::vector<std::string> differences = event_differences(reference.get<EventsByName>(), events, compared);
    std::string listing;
    for (const std::string& difference : differences) listing += difference + "\n";
    EXPECT_TRUE(differences.empty()) << differences.size() << " differences from " << reference_path << " in the event "
                                     << "lines before the play:\n" << listing;
    EXPECT_GT(compared, 0u);
    std::printf("event lines before the play compared with %s: %zu lines of %zu names, %zu differences\n",
                reference_path, compared, events.size(), differences.size());
}

// Player 1's play record fields the round is checked by.
constexpr uint32_t kFinishState = kPlayRecord1 + 0x1680;   // byte: 0 while the player plays
constexpr uint32_t kActionArmed = kPlayRecord1 + 0x23A4;   // the next press of A drops the piece
constexpr uint32_t kActionLock = kPlayRecord1 + 0x23AE;    // A is taken away from the player
// A missed drop's penalty is running (the gauge filled before the player dropped, and the game
// dropped the piece itself): A is not taken for its 60 steps, though the next piece may arm it.
constexpr uint32_t kActionHold = kPlayRecord1 + 0x24B6;
// The play takes A to drop the piece.
bool takes_drop(const GuestPeek& g) {
    return g.half(kActionArmed) != 0 && g.half(kActionLock) == 0 && g.half(kActionHold) == 0;
}
constexpr uint32_t kLostFlag = kPlayRecord1 + 0x23DA;
constexpr uint32_t kScore = kPlayRecord1 + 0x2AF8;         // word
constexpr uint32_t kPiecesCleared = kPlayRecord1 + 0x2C7C; // word: pieces the round took off the field
constexpr uint32_t kDropJoins = kPlayRecord1 + 0x323C;     // the piece would land in a group here
constexpr uint32_t kLandedPieces = kPlayRecord1 + 0x2C80;  // word: pieces landed
constexpr uint32_t kCursorX = kPlayRecord1 + 11056, kCursorY = kPlayRecord1 + 11060;  // words: the cursor's cell
constexpr uint32_t kInGameMenu = 0x8013FAD0, kOverlayState = 0x8013FAD4;
constexpr uint32_t kScreenPhase = 0x800E1228;
constexpr uint32_t kTextScreenPhase = 0x800E122C;  // the ranking page shown, -1 none
constexpr uint32_t kRankingNewPlace = 0x800E0764;  // the ranking entry added last, -1 none

constexpr uint32_t kRetraceCount = 0x800DFF18;     // word: retraces so far
constexpr uint32_t kSetupStyleModel = 0x800E1264;  // word: the set-up screen's idle style model
constexpr uint32_t kStyleScene = 120;                // its scene entry (every style's)
constexpr uint32_t kChoiceMade = 0x800E0780;       // word: 1 once a choice on the game-over screen was made
// The game-over screen's pose model (it follows the screen's animation), whether the animation has
// ended, and the pose's scene table by style (halfwords); the players' styles by slot (bytes).
constexpr uint32_t kGameOverPoseModel = 0x800E1268;
constexpr uint32_t kGameOverModelDone = 0x800E11FE;
constexpr uint32_t kGameOverPoseScenes = 0x800E0944;
constexpr uint32_t kPlayerStyles = 0x800E07D4;

// Played frames of the round before the player starts missing on purpose (the play goes on past
// them until a group has left the field and the score would enter the ranking).
constexpr size_t kPlayedFrames = 360;
// The field is 32 x 32 cells and wraps at its edges. A held D-pad direction steps the cursor on
// the press, again 13 retraces later and then every 8 (this image's auto-repeat delays), so a
// leg held for 261 retraces takes the cursor once round a row, 32 cells. A piece joins a group
// from about one cell in forty (a whole field walked for one piece showed 24 such cells, mostly
// side by side).
constexpr uint32_t kRowRetraces = 13 + 8 * 31;
// Rows a piece is walked over before it is dropped where it joins nothing (one of the player's
// tries; the player keeps two of the three): 192 cells, which miss every join of such a field
// about one piece in ten.
constexpr size_t kRowsPerPiece = 6;
// Rows the play may walk in all (past those frames) until a group has left the field and the
// score is above zero (the ranking the round ends on needs a score, and one run ended its play
// with a group cleared and the score still 0): three pieces walked to their end and a few rows
// more, about 110 s at most after the frames above.
constexpr size_t kMostRows = 24;
// Frames the round may take to resume after the in-game menu: its load and ten retraces.
constexpr size_t kResumeFrames = 120;
// Two seconds of the console's retraces (60 a second).
constexpr uint32_t kTwoSeconds = 120;
// The field's rows: the cursor's row wraps at 32.
constexpr int kFieldRows = 32;

using FrameState = std::function<bool(const GuestPeek&)>;

// Reads the frame the game is held at with `read` (the game is held at the next frame start first
// while it runs): one frame's state, never a moment of a running game.
testing::AssertionResult read_held(GameSession& game, const std::function<void(const GuestPeek&)>& read) {
    if (game.hold_frame(
            [&](const GuestPeek& g) {
                read(g);
                return true;
            },
            std::chrono::seconds(30))) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "no frame held to read: " << game.look_failure() << "\n  " << where(game) << "\n"
                                       << game.result().report();
}

// The scripted player's cursor on player 1's field, moved by a held D-pad direction. Every press is
// given with the game held on a frame whose state says what to do, every release likewise on the
// frame whose state says to stop, and every decision is read on a held frame. A QA run takes at
// most 512 commands, so the cursor is held rather than tapped from cell to cell.
class CursorWalk {
public:
    explicit CursorWalk(GameSession& game) : game_(game) {}

    // Holds `button` down from the frame held at until `stop` holds on a frame the game builds, or
    // until `retraces` retraces have passed since the frame held at (the cursor steps with the
    // controller reads, one a retrace, so a leg measured in retraces covers the same cells
    // whatever the frame rate); the release is given with the game held on that frame, so it
    // reaches the game before its next frame. Nothing is pressed when `stop` holds on the frame
    // held at already. `stopped` says whether `stop` held. Every frame is looked at.
    testing::AssertionResult hold_until(const char* button, uint32_t retraces, const FrameState& stop, bool& stopped) {
        stopped = false;
        uint32_t start = 0;
        size_t from = 0;
        if (testing::AssertionResult r = read_held(game_, [&](const GuestPeek& g) {
                from = held_frame(game_);
                start = g.word(kRetraceCount);
                look_at(g);
                stopped = stop(g);
            });
            !r) {
            return r;
        }
        if (stopped) return testing::AssertionSuccess();
        if (!game_.send(0, button, true)) return failed(std::string("no acknowledgement of ") + button + " down");
        const bool held = game_.hold_frame(
            [&](const GuestPeek& g) {
                if (held_frame(game_) == from) return false;
                look_at(g);
                stopped = stop(g);
                return stopped || g.word(kRetraceCount) - start >= retraces;
            },
            std::chrono::seconds(120));
        if (!held) return failed(std::string(button) + " held from frame " + std::to_string(from) + ": " + game_.look_failure());
        if (!game_.send(0, button, false)) return failed(std::string("no acknowledgement of ") + button + " up");
        return testing::AssertionSuccess();
    }

    // Whether `stop` holds once the cursor has come to rest: judged on the frame two frames after
    // the one held at (the controller reads taken while the button was down are played by then).
    testing::AssertionResult settled(const FrameState& stop, bool& holds) {
        const size_t from = held_frame(game_);
        const bool held = game_.hold_frame(
            [&](const GuestPeek& g) {
                if (held_frame(game_) < from + 2) return false;
                holds = stop(g);
                return true;
            },
            std::chrono::seconds(30));
        if (!held) return failed("no frame two frames after frame " + std::to_string(from) + ": " + game_.look_failure());
        return testing::AssertionSuccess();
    }

    // settled, and a cursor that stepped on past the place (the release reached the game after a
    // controller read of the held button) is stepped back once, as a player corrects it, and
    // judged again.
    testing::AssertionResult still(const char* back, const FrameState& stop, bool& holds) {
        if (testing::AssertionResult r = settled(stop, holds); !r || holds) return r;
        ++overshoots_;
        std::printf("frame %zu: the cursor stepped on past the place (now at %s): one step back with %s\n", held_frame(game_),
                    cell().c_str(), back);
        if (testing::AssertionResult r = step(back); !r) return r;
        return settled(stop, holds);
    }

    // One cell with `button`: down on the frame held at, up on the first frame whose cursor left
    // its cell (the press taken); a cursor that has not moved within kStepFrames frames fails,
    // unless `ends` holds on a frame by then (the play ended meanwhile and takes no more steps).
    testing::AssertionResult step(const char* button, const FrameState& ends = nullptr) {
        uint32_t x = 0, y = 0;
        size_t from = 0;
        if (testing::AssertionResult r = read_held(game_, [&](const GuestPeek& g) {
                from = held_frame(game_);
                x = g.word(kCursorX);
                y = g.word(kCursorY);
            });
            !r) {
            return r;
        }
        if (!game_.send(0, button, true)) return failed(std::string("no acknowledgement of ") + button + " down");
        bool moved = false, ended = false;
        const bool held = game_.hold_frame(
            [&](const GuestPeek& g) {
                moved = g.word(kCursorX) != x || g.word(kCursorY) != y;
                ended = !moved && ends && ends(g);
                return moved || ended || held_frame(game_) >= from + kStepFrames;
            },
            std::chrono::seconds(30));
        if (!held) return failed(std::string(button) + " down at frame " + std::to_string(from) + ": " + game_.look_failure());
        if (!game_.send(0, button, false)) return failed(std::string("no acknowledgement of ") + button + " up");
        if (!moved && !ended) {
            return failed(std::string(button) + " down at frame " + std::to_string(from) + " (the cursor at " +
                          std::to_string(x & 31) + ", " + std::to_string(y & 31) + "): the cursor had not moved by frame " +
                          std::to_string(held_frame(game_)));
        }
        return testing::AssertionSuccess();
    }

    // A drops the piece: pressed on the frame held at, where `ready` holds (the caller has just
    // judged it there), and taken once the game counts one more piece landed. The landed count is
    // the cell that shows every drop taken: it grows a frame or two after the press, whether the
    // piece joins a group or nothing (the drop that costs the last try included), and never goes
    // back. The armed flag clears for only four or five frames before the next piece arms it, and
    // the lock is set only after a drop that joins nothing. A play that `ends` on a frame after the
    // press (the squares a clear formed won the stage as the piece was dropped) takes the drop too.
    testing::AssertionResult drop(const FrameState& ready, const FrameState& ends = nullptr) {
        uint32_t landed = 0;
        size_t at = 0;
        if (game_.press(
                "south",
                [&](const GuestPeek& g) {
                    landed = g.word(kLandedPieces);
                    at = held_frame(game_);
                    return ready(g);
                },
                [&](const GuestPeek& g) { return g.word(kLandedPieces) > landed || (ends && ends(g)); },
                std::chrono::seconds(30))) {
            return testing::AssertionSuccess();
        }
        return failed("A to drop the piece (pressed at frame " + std::to_string(at) + " with the cursor at " + cell() +
                      ", " + std::to_string(landed) + " pieces landed before): " + game_.look_failure());
    }

    size_t looks() const { return looks_; }
    size_t ready_looks() const { return ready_looks_; }
    size_t join_looks() const { return join_looks_; }
    size_t overshoots() const { return overshoots_; }
    size_t cells_walked() const { return walked_.size(); }
    // The cursor's cell, column and row.
    std::string cell() {
        return std::to_string(guest_word(game_, kCursorX) & 31) + ", " + std::to_string(guest_word(game_, kCursorY) & 31);
    }

private:
    // Frames a step may take to show: the press is digested in the frame after it, and the held
    // direction repeats only 13 retraces in.
    static constexpr size_t kStepFrames = 10;

    // One look at the held cursor: whether the piece was ready and showed a join, the cell.
    void look_at(const GuestPeek& g) {
        ++looks_;
        ready_looks_ += takes_drop(g) ? 1 : 0;
        join_looks_ += g.half(kDropJoins) == 1 ? 1 : 0;
        walked_.insert({g.word(kCursorX) & 31, g.word(kCursorY) & 31});
    }
    testing::AssertionResult failed(const std::string& what) {
        return testing::AssertionFailure() << "the cursor walk: " << what << "\n  " << where(game_) << "\n"
                                           << game_.result().report();
    }

    GameSession& game_;
    size_t looks_ = 0, ready_looks_ = 0, join_looks_ = 0, overshoots_ = 0;
    std::set<std::pair<uint32_t, uint32_t>> walked_;
};

// From the title through the one-player set-up (a name typed) into a round of game mode 1, which
// is played: the cursor walks the field and the piece is dropped where the game shows that it
// would join a group (the drop marker a player sees), so pieces land and groups leave the field.
// Start opens the in-game menu over the round, and its first entry goes back to the round. After
// 360 frames of play and a score the player drops the piece where it joins nothing: each such
// drop costs one of the player's three tries, and the fourth ends the round; the game-over screen
// enters the score in the ranking of game mode 1 under the typed name and shows the ranking's
// page, then its own choices. Pictures of the set-up screen, the round, the ranking page and the
// game-over screen are saved in the build folder; the models they show (the set-up screen's style
// model, the player's model on the game-over screen) are checked where their draws place them. A
// second run on the same data folder finds the typed name and the ranking entry in the save,
// changes a setting on the options' graphics page, and ends by "CLOSE GAME" in its main menu.
// The event lines written before the play are kept beside the pictures, and compared with another
// build's (the Windows build's game under wine, which plays the round and stops at its game-over
// screen, against the Linux build's). The pictures are not compared: none is the same from run
// to run. The set-up and game-over screens are animated, and
// the frame a picture is read at decides what it shows (ten runs read seven set-up pictures and
// eight game-over pictures); the round and the ranking page show the field and the score the
// play left (ten runs, ten of each).
TEST(PlayerScenario, OnePlayerRoundIsPlayedPausedAndEndsOnTheGameOverScreen) {
    // A run that stops before the play leaves no event lines of an earlier run for another build's
    // run to be compared with.
    std::error_code ignored;
    fs::remove(round_events_path(), ignored);
    TempFolder folder;
    const double logos = copy_first_boot(folder.path());
    ASSERT_GT(logos, 0);
    // At the first boot's 240 lines.
    GameRunOptions options = session_options();
    options.limit = std::chrono::seconds(900);  // 308 s at the longest on two loaded cores
    GameSession game(kGame.path, kImage, folder.path(), options);
    Timeline timeline(game);
    vantorelium::scenario::ModelDraw setup_model;
    vantorelium::scenario::FramePicture setup_picture;
    vantorelium::scenario::ModelDraw turned_model;
    vantorelium::scenario::FramePicture turned_picture;
    // The set-up screen with the name typed: its first item, the keyboard closed.
    const auto on_setup = [](const GuestPeek& g) { return g.half(kSetupItem) == 0 && g.half(kSetupCursor) == -1; };
    ASSERT_NO_FATAL_FAILURE(start_round(game, timeline, [&] {
        // The style model (the fixture's textured, lit cube, scene 120) once it has faded in, in
        // the first frame whose draw puts its texture and plain material in view.
        setup_picture = vantorelium::scenario::picture_model(game, "set-up", kSetupStyleModel, setup_model, false,
                                                             [&](const GuestPeek& g) { return on_setup(g) && setup_model.fade <= 0.0f; });
        ASSERT_FALSE(setup_picture.rgba.empty()) << "the set-up screen's style model was not drawn faded in: "
                                                 << game.look_failure() << "; " << setup_model.text("set-up screen", kStyleScene)
                                                 << "\n  " << where(game);
        save_picture(setup_picture, "player-setup.png");
        // The screen waits for the player, so the swing can be followed: the first frame whose draw
        // has turned the root 5 degrees or more from the first look's and still puts the texture
        // and the plain material in view (worked out from the draw, never from the picture).
        std::string out_of_sight = "no draw with triangles";
        game.look(
            "set-up-turned",
            [&](const GuestPeek& g) {
                turned_model = vantorelium::scenario::read_model_draw(g, g.word(kSetupStyleModel));
                if (!on_setup(g) || turned_model.triangles == 0 || turned_model.fade > 0.0f ||
                    std::fabs(turned_model.root_yaw - setup_model.root_yaw) < 5.0f) {
                    return false;
                }
                out_of_sight = vantorelium::scenario::out_of_view(vantorelium::scenario::model_view(turned_model), false);
                return out_of_sight.empty();
            },
            turned_picture, std::chrono::seconds(30));
        ASSERT_FALSE(turned_picture.rgba.empty())
            << "no frame of the set-up screen whose draw turned the style model 5 degrees and kept it in view: "
            << game.look_failure() << " (the last turned draw looked at: " << out_of_sight << "); "
            << turned_model.text("set-up screen", kStyleScene) << "\n  " << where(game);
        save_picture(turned_picture, "player-setup-turned.png");
    }));
    {
        // The style model where its camera and root node place it, in both frames: the texture's
        // two colours and the plain material in the picture. Failures name the frame, its picture's
        // file, the screen, the scene and its commands.
        const std::string missing = vantorelium::scenario::model_not_shown(setup_picture, setup_model, "set-up screen", kStyleScene);
        EXPECT_TRUE(missing.empty()) << judged(setup_picture) << ": " << missing;
        const std::string turned_missing =
            vantorelium::scenario::model_not_shown(turned_picture, turned_model, "set-up screen (turned)", kStyleScene);
        EXPECT_TRUE(turned_missing.empty()) << judged(turned_picture) << ": " << turned_missing;
        // The animation moves it: the pixels around the root changed between the two pictures (the
        // root's turn in the draw chose the second frame; where the turn puts the nodes on the
        // screen is that draw's, so the pictures are what is judged here).
        const std::string turned_what =
            judged(setup_picture) + " and " + judged(turned_picture) + ": " + turned_model.text("set-up screen", kStyleScene);
        const size_t changed = vantorelium::scenario::changed_around(setup_picture, turned_picture, setup_model);
        std::printf("set-up screen: %zu pixels around the model changed while it turned\n", changed);
        EXPECT_GE(changed, 40u) << "the model's region did not change while its animation ran: " << turned_what;
    }
    timeline.mark("round");
    ASSERT_EQ(guest_half(game, kGameMode), 1);
    // The round in play, as a held frame shows it.
    const auto playing = [](const GuestPeek& g) {
        return (g.word(kFinishState) >> 24) == 0 && g.half(kResultState) == 0 && g.half(kOverlayState) == 0 &&
               g.half(kInGameMenu) == 0;
    };
    // What stopped the play, for a failure's message (the frame held at).
    const auto play_state = [&] {
        return "frame " + std::to_string(held_frame(game)) + ": finish state " +
               std::to_string(guest_word(game, kFinishState) >> 24) + ", result state " +
               std::to_string(guest_half(game, kResultState)) + ", overlay state " +
               std::to_string(guest_half(game, kOverlayState)) + ", in-game menu " +
               std::to_string(guest_half(game, kInGameMenu)) + ", lost flag " + std::to_string(guest_half(game, kLostFlag));
    };

    // The in-game menu opens on Start, which the round takes once nothing keeps it from pausing
    // (takes_start), and its first entry resumes the round. Closing the menu loads the round's
    // layout again (the menu had the front end's loaded), and after every load the game hands the
    // next ten controller reads (one a retrace) straight to the players instead of counting them
    // as steps: play goes on after the load and those ten retraces, more than ten frames when a
    // frame takes one retrace.
    uint32_t paused_steps = 0;
    ASSERT_TRUE(press(game, "the round", "start", takes_start, [&](const GuestPeek& g) {
        paused_steps = g.word(kPlaySteps);
        return g.half(kInGameMenu) != 0 && g.half(kScreenPhase) == 0;
    }));
    // The round's steps stand still under the menu: read on every frame the game builds for the
    // next 40.
    const size_t paused_at = held_frame(game);
    uint32_t steps_under_menu = paused_steps;
    ASSERT_TRUE(reached(game, "40 frames of the in-game menu", [&](const GuestPeek& g) {
        steps_under_menu = g.word(kPlaySteps);
        return steps_under_menu != paused_steps || held_frame(game) >= paused_at + 40;
    }));
    EXPECT_EQ(steps_under_menu, paused_steps) << "the round goes on under the in-game menu: frame " << held_frame(game)
                                              << " (the menu opened at frame " << paused_at << ") at step " << steps_under_menu;
    // A on its first entry, once its texts have faded in.
    ASSERT_TRUE(press(
        game, "the in-game menu", "south",
        [](const GuestPeek& g) {
            return g.half(kInGameMenu) != 0 && g.half(kScreenPhase) == 0 && g.half(kTextFade) >= 192 &&
                   g.half(kTransitionState) != 5;
        },
        [](const GuestPeek& g) { return g.half(kInGameMenu) == 0; }));
    const size_t menu_closed = held_frame(game);
    const uint32_t menu_closed_retraces = guest_word(game, kRetraceCount);
    uint32_t resumed_steps = paused_steps, resumed_retraces = menu_closed_retraces;
    ASSERT_TRUE(reached(game, "the round resuming after the in-game menu", [&](const GuestPeek& g) {
        resumed_steps = g.word(kPlaySteps);
        resumed_retraces = g.word(kRetraceCount);
        return resumed_steps != paused_steps || held_frame(game) >= menu_closed + kResumeFrames;
    }));
    ASSERT_GT(resumed_steps, paused_steps) << "the round did not resume within " << kResumeFrames
                                           << " frames of the menu's closing at frame " << menu_closed << ": frame "
                                           << held_frame(game) << " still at step " << resumed_steps << "\n  " << where(game)
                                           << "\n" << game.result().report();
    timeline.mark("resumed");
    write_and_compare_events_before_play(game.result());
    std::printf("resumed %zu frames (%u retraces) after the in-game menu closed\n", held_frame(game) - menu_closed,
                resumed_retraces - menu_closed_retraces);

    // The scripted player: the cursor walks the field row by row, a held D-pad direction stepping
    // it cell by cell, and is let go on the frame where the game shows that the piece would join
    // a group (the drop marker a player sees); A drops the piece there once the cursor has come to
    // rest (it may step on once more before the release reaches the game) and the marker still
    // shows a join. The rows go on down the field, never back over the rows walked: a piece that
    // joins nothing where the cursor has been meets new cells on every row.
    // The piece ready to drop: the play takes A (takes_drop), the round not finished.
    const auto ready = [](const GuestPeek& g) {
        return takes_drop(g) && (g.word(kFinishState) >> 24) == 0;
    };
    const auto joins = [&](const GuestPeek& g) { return g.half(kDropJoins) == 1 && ready(g); };
    CursorWalk walk(game);
    const size_t first_played = held_frame(game);
    const Clock::time_point play_start = Clock::now();
    uint32_t most_cleared = 0, most_landed = 0;
    size_t drops = 0, rows = 0, rows_without_join = 0, lone_drops = 0;
    // The ranking of game mode 1 (table 0) as the round found it: the fresh save's defaults. The
    // play goes on until the score would enter it (the game-over screen then shows its page).
    const std::vector<RankingPlace> ranking_before = ranking_table(game, 0);
    ASSERT_EQ(ranking_before.size(), 5u);
    const uint32_t lowest_place = ranking_before.back().value;
    const auto scored = [lowest_place](const GuestPeek& g) {
        return g.word(kPiecesCleared) > 0 && g.word(kScore) > 0 && g.word(kScore) >= lowest_place;
    };
    // The play has had its frames and scored: a row in progress is not walked to its end.
    const auto played_enough = [&](const GuestPeek& g) { return held_frame(game) >= first_played + kPlayedFrames && scored(g); };
    const auto stop_or_enough = [&](const GuestPeek& g) { return joins(g) || played_enough(g); };
    while (true) {
        bool more = false, in_play = false;
        ASSERT_TRUE(read_held(game, [&](const GuestPeek& g) {
            in_play = playing(g);
            more = held_frame(game) < first_played + kPlayedFrames || (!scored(g) && rows < kMostRows);
        }));
        if (!more) break;
        ASSERT_TRUE(in_play) << "the round ended after " << held_frame(game) - first_played << " played frames, " << drops
                             << " drops: " << play_state() << "\n" << game.result().report();
        // Round the row until the piece shows a join (the rest of the row is walked for the next
        // piece), then one row down.
        bool stopped = false, holds = false, enough = false;
        ASSERT_TRUE(walk.hold_until("right", kRowRetraces, stop_or_enough, stopped));
        ASSERT_TRUE(read_held(game, [&](const GuestPeek& g) { enough = played_enough(g); }));
        bool dropped = false;
        if (stopped && !enough) {
            ASSERT_TRUE(walk.still("left", joins, holds));
            if (holds) {
                ASSERT_TRUE(walk.drop(joins));
                ++drops;
                rows_without_join = 0;
                dropped = true;
            }
        }
        if (!dropped) {
            ASSERT_TRUE(read_held(game, [&](const GuestPeek& g) { enough = played_enough(g); }));
        }
        if (!dropped && !enough) {
            ++rows;
            bool piece_ready = false;
            ASSERT_TRUE(read_held(game, [&](const GuestPeek& g) { piece_ready = ready(g); }));
            if (++rows_without_join >= kRowsPerPiece && lone_drops < 2 && piece_ready) {
                // This piece joins nothing on the rows walked for it: it is dropped where the
                // cursor is (one of the player's tries) and the next piece comes.
                ASSERT_TRUE(walk.drop(ready));
                ++lone_drops;
                rows_without_join = 0;
            }
            ASSERT_TRUE(walk.hold_until("down", 5, joins, stopped));
            if (stopped) {
                ASSERT_TRUE(walk.still("up", joins, holds));
                if (holds) {
                    ASSERT_TRUE(walk.drop(joins));
                    ++drops;
                    rows_without_join = 0;
                }
            }
        }
        ASSERT_TRUE(read_held(game, [&](const GuestPeek& g) {
            most_cleared = std::max(most_cleared, g.word(kPiecesCleared));
            most_landed = std::max(most_landed, g.word(kLandedPieces));
        }));
    }
    const double played_seconds = seconds_since(play_start);
    const size_t played_frames = held_frame(game) - first_played;
    timeline.mark("played");
    EXPECT_GT(drops, 0u);
    EXPECT_GT(most_landed, 0u) << "no piece landed";
    EXPECT_GT(most_cleared, 0u) << "no piece left the field";
    EXPECT_GT(guest_word(game, kScore), 0u) << "frame " << held_frame(game);
    const uint32_t played_score = guest_word(game, kScore);
    {
        // A frame of the round in play, with the field and the score the play left.
        vantorelium::scenario::FramePicture round;
        ASSERT_TRUE(game.look("round", playing, round, std::chrono::seconds(30)))
            << "no frame of the round in play: " << game.look_failure() << "\n  " << where(game);
        save_picture(round, "player-round.png");
    }
    std::printf("played %zu frames: %zu drops (%zu cursors stepped back, %zu pieces that joined nothing), %zu rows walked over "
                "%zu cells, %u pieces landed, %u cleared, score %u; of %zu looks at the held cursor %zu found the piece ready "
                "and %zu a join shown\n",
                played_frames, drops, walk.overshoots(), lone_drops, rows, walk.cells_walked(), most_landed, most_cleared,
                played_score, walk.looks(), walk.ready_looks(), walk.join_looks());

    // The screens' words after the round, for a failure's message (the frame held at).
    const auto screens = [&] {
        return "frame " + std::to_string(held_frame(game)) + ": lost flag " + std::to_string(guest_half(game, kLostFlag)) +
               ", result state " + std::to_string(guest_half(game, kResultState)) + ", overlay state " +
               std::to_string(guest_half(game, kOverlayState)) + ", text screen phase " +
               std::to_string(guest_half(game, kTextScreenPhase)) + ", screen phase " +
               std::to_string(guest_half(game, kScreenPhase)) + ", text fade " + std::to_string(guest_half(game, kTextFade)) +
               ", screen clock " + std::to_string(guest_word(game, kScreenClock)) + ", game mode " +
               std::to_string(guest_half(game, kGameMode)) + ", menu choice " + std::to_string(guest_half(game, kMenuChoice)) +
               ", choice made " + std::to_string(guest_word(game, kChoiceMade)) + ", frames traced " +
               std::to_string(game.frames());
    };

    // Drops that join nothing, until the round is lost.
    const auto misses = [&](const GuestPeek& g) { return g.half(kDropJoins) == 0 && ready(g); };
    for (size_t leg = 0; leg < 24 && (guest_word(game, kFinishState) >> 24) == 0; ++leg) {
        bool stopped = false, holds = false;
        ASSERT_TRUE(walk.hold_until("right", kRowRetraces, misses, stopped));
        if (!stopped) continue;
        ASSERT_TRUE(walk.still("left", misses, holds));
        if (holds) {
            ASSERT_TRUE(walk.drop(misses));
        }
    }
    timeline.mark("lost");
    ASSERT_NE(guest_word(game, kFinishState) >> 24, 0u) << "the round did not end: " << play_state() << "\n"
                                                        << game.result().report();
    // The game-over screen offers the score to the ranking of game mode 1; it beats the lowest
    // default, so it enters at the first place whose value it reaches, the places behind move
    // down one and the last drops out. The ranking's page shows the new entry, and A closes it.
    const auto ranking_page = [](const GuestPeek& g) { return g.half(kTextScreenPhase) == 0 && g.half(kTextFade) >= 192; };
    ASSERT_TRUE(reached(game, "the ranking page (its texts faded in)", ranking_page, std::chrono::seconds(120)))
        << screens();
    const uint32_t score = guest_word(game, kScore);
    std::vector<RankingPlace> ranking_expected = ranking_before;
    const auto place = std::find_if(ranking_expected.begin(), ranking_expected.end(),
                                    [&](const RankingPlace& p) { return score >= p.value; });
    ASSERT_NE(place, ranking_expected.end()) << "score " << score << " below the ranking: " << describe(ranking_before);
    const int16_t new_place = static_cast<int16_t>(place - ranking_expected.begin());
    ranking_expected.insert(place, RankingPlace{"GABE", score});
    ranking_expected.pop_back();
    EXPECT_EQ(guest_half(game, kRankingNewPlace), new_place) << "frame " << held_frame(game) << ", score " << score;
    const std::vector<RankingPlace> ranking_shown = ranking_table(game, 0);
    EXPECT_EQ(ranking_shown, ranking_expected) << "frame " << held_frame(game) << ": " << describe(ranking_shown);
    timeline.mark("ranking page");
    {
        vantorelium::scenario::FramePicture ranking;
        ASSERT_TRUE(game.look("ranking", ranking_page, ranking, std::chrono::seconds(30)))
            << "no frame of the ranking page: " << game.look_failure() << "\n  " << where(game);
        save_picture(ranking, "player-ranking.png");
    }
    ASSERT_TRUE(press(game, "the ranking page", "south", ranking_page, [](const GuestPeek& g) { return g.half(kTextScreenPhase) < 0; }));
    // Then the game-over screen, once its choices have faded in. The player's model there plays
    // its game-over animation once (60 frames), then the pose that follows it loops for as long as
    // the screen waits: the pose is judged in the first frame whose draw puts its texture and its
    // plain material in view (its swing turns the plain side away for part of the loop).
    const auto game_over = [](const GuestPeek& g) {
        return g.half(kLostFlag) == 1 && g.half(kResultState) == 2 && g.half(kTextScreenPhase) < 0 &&
               g.half(kScreenPhase) == 0 && g.half(kTextFade) >= 192 && g.half(kGameOverModelDone) != 0;
    };
    ASSERT_TRUE(reached(game, "the game-over screen (its choices faded in, its animation ended)", game_over)) << screens();
    timeline.mark("game-over screen");
    {
        vantorelium::scenario::ModelDraw over;
        uint16_t scene = 0;
        const vantorelium::scenario::FramePicture over_picture = vantorelium::scenario::picture_model(
            game, "game over", kGameOverPoseModel, over, false, [&](const GuestPeek& g) {
                const uint32_t style = g.word(kPlayerStyles) >> 24;
                scene = static_cast<uint16_t>(g.half(kGameOverPoseScenes + 2 * style));
                return game_over(g);
            });
        ASSERT_FALSE(over_picture.rgba.empty()) << "no frame of the game-over screen drawing the pose: " << game.look_failure()
                                                << "; " << over.text("game-over screen (pose)", scene) << "\n  " << screens();
        save_picture(over_picture, "player-game-over.png");
        const std::string missing = vantorelium::scenario::model_not_shown(over_picture, over, "game-over screen (pose)", scene);
        EXPECT_TRUE(missing.empty()) << judged(over_picture) << ": " << missing;
    }
    const GameRun run = game.result();
    EXPECT_EQ(run.err.find("{\"event\":\"fatal_"), std::string::npos) << run.report();
    std::printf("one-player round: logos %.1f s, run %.1f s, %zu frames; %zu played frames in %.1f s; %s\n", logos,
                run.seconds, run.frames, kPlayedFrames, played_seconds, run.skipped_text().c_str());
    // Another build's game (the Windows build's under wine) is checked on the round and the event
    // lines it writes; the next run on the save is this build's own check.
    if (!kGame.runner.empty()) return;

    // The next run on the same data folder: the save holds the typed name as the current player's
    // (the set-up screen stored it when the round began) and the ranking with the round's entry.
    // A round lost at its first stage claims no record slot: all eight stay free.
    ASSERT_TRUE(holds_valid_save(game.data_folder() / kSaveName));
    game.kill_now();
    fs::remove(game.actions_path());
    // The player has chose the keyboard layout for the prompts on the controls page.
    std::string settings_error;
    ASSERT_TRUE(vantorelium::scenario::write_settings_family_override(folder.path() / "data", "keyboard", settings_error))
        << settings_error;
    GameSession again(kGame.path, kImage, folder.path(), options);
    Timeline again_timeline(again);
    ASSERT_TRUE(reach_main_menu(again)) << again.result().report();
    again_timeline.mark("main menu");
    // Read on the menu's first frame taking input, where reach_main_menu left the game held.
    EXPECT_EQ(unpacked_name(guest_bytes(again, kSaveImage + 0x1A4, 6)), "GABE") << "frame " << held_frame(again);
    const std::vector<RankingPlace> ranking_after = ranking_table(again, 0);
    EXPECT_EQ(ranking_after, ranking_expected) << "frame " << held_frame(again) << ": " << describe(ranking_after);
    for (uint32_t slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(guest_bytes(again, kSaveImage + 0x0CC + 20 * slot + 4, 1), std::vector<uint8_t>{0xFF})
            << "record slot " << slot << ", frame " << held_frame(again);
    }

    // The menu's button prompt shows the keyboard's confirm key, Z; the fonts the menu registered
    // (the narrow one in slot 1, the wide one in slot 2) are the ones the build's digests name.
    ASSERT_NO_FATAL_FAILURE(expect_prompt_glyph(again, 0, kNarrowZ, kLetterA, "player-prompt-keyboard.png"));
    EXPECT_EQ(registered_font_digest(again, 1), vantorelium::prompt_digest_constants::kFontAFnv);
    EXPECT_EQ(registered_font_digest(again, 2), vantorelium::prompt_digest_constants::kFontBFnv);

    // The options' graphics page, and back to the main menu's OPTIONS.
    change_texture_filter_on_the_graphics_page(again, folder / "data");
    if (HasFatalFailure()) return;
    again_timeline.mark("graphics page");
    // The controls page: confirm on X (face 2, the keyboard's A key); the prompt follows.
    rebind_confirm_on_the_controls_page(again, folder / "data");
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(expect_prompt_glyph(again, 3, kLetterA, kNarrowZ, "player-prompt-rebound.png"));
    again_timeline.mark("controls page");

    // "CLOSE GAME", the sixth item of the main menu, is the next one down from OPTIONS: choosing
    // it ends the process in order, with exit status 0, the game's threads joined and the
    // diagnostics file complete; nothing is left held. Confirm is on X (west) now. The press ends
    // the process, so it is given by hand: down on the held frame of the menu on CLOSE GAME, and
    // taken when the game ends by itself.
    ASSERT_TRUE(press(again, "the main menu", "down", [](const GuestPeek& g) { return main_menu_at(g, 3); },
                      [](const GuestPeek& g) { return main_menu_at(g, 5); }));
    ASSERT_TRUE(reached(again, "the main menu on CLOSE GAME taking input", [](const GuestPeek& g) { return main_menu_at(g, 5); }));
    const size_t closed_at = held_frame(again);
    ASSERT_TRUE(again.send(0, "west", true)) << "frame " << closed_at << ": " << again.result().report();
    ASSERT_TRUE(again.wait_for_end()) << "X pressed at frame " << closed_at << " on CLOSE GAME: the game did not end\n"
                                      << again.result().report();
    again_timeline.mark("closed");
    const GameRun second = again.result();
    ASSERT_TRUE(WIFEXITED(second.status)) << second.report();
    EXPECT_EQ(WEXITSTATUS(second.status), 0) << second.report();
    EXPECT_NE(second.out.find("{\"event\":\"close_game_requested\""), std::string::npos) << second.report();
    EXPECT_EQ(second.err.find("{\"event\":\"fatal_"), std::string::npos) << second.report();
    // The prompt hook knew the menu's prompt image by the build's digest and drew it for the
    // keyboard, then again after the change.
    const size_t keyboard = second.out.find(R"("family":"keyboard","confirm":"Z","cancel":"X"})");
    const size_t rebound = second.out.find(R"("family":"keyboard","confirm":"A","cancel":"X"})");
    EXPECT_NE(keyboard, std::string::npos) << second.report();
    EXPECT_NE(rebound, std::string::npos) << second.report();
    EXPECT_LT(keyboard, rebound);
    EXPECT_EQ(second.err.find("prompt_atlas_candidate_mismatch"), std::string::npos) << second.report();
    // This run's diagnostics file (the third: the first boot's and the round's come before it)
    // begins with its session line and ends with a whole line.
    const auto diagnostics = files_in(again.data_folder() / "diagnostics");
    ASSERT_EQ(diagnostics.size(), 3u);
    const std::string text = vantorelium::scenario::read_text(*std::max_element(diagnostics.begin(), diagnostics.end()));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const auto lines = split_lines(text);
    EXPECT_NE(lines.front().find("\"event\":\"session_started\""), std::string::npos) << text;
    for (const auto& line : lines) EXPECT_TRUE(line.front() == '{' && line.back() == '}') << line;
    std::printf("second run: %.1f s, %zu frames; %s\n", second.seconds, second.frames, second.skipped_text().c_str());
}

// The pre-game scene that a game of mode 5 opens with.
constexpr uint32_t kPregamePhase = 0x800E1234;       // not negative while the scene runs
constexpr uint32_t kPregameStep = 0x800E123E;        // its step of the model sequence, 0-5
constexpr uint32_t kPregameStyleModel = 0x800E127C;  // word: the model of step 5, the style's own scene
constexpr uint32_t kPregameStyleScene = 258;         // its scene entry (every style's)
// The opponent model a one-player game draws over its play in the stage themes that load it (the
// image's stages of mode 5 have one), and its scene entry.
constexpr uint32_t kOpponentModel = 0x8013FAB0;  // word
// The opponent model that follows the one on show: it takes over when the first one's animation
// runs out while the player has won (finish state 4).
constexpr uint32_t kOpponentModelNext = 0x8013FAB8;  // word
constexpr uint32_t kOpponentFollowingScene = cartridge_image::kOpponentFollowingSceneEntry;
constexpr uint32_t kOpponentScene = cartridge_image::kOpponentModelEntry;
// The stage model a game of mode 5 opens with (its stage has one in the image's stage table), and
// its state: not negative while it plays, over the play darkened.
constexpr uint32_t kStageModel = 0x801033CC;       // word
constexpr uint32_t kStageModelState = 0x801033D0;  // halfword
// Play steps after which the play has come out of its fade from black: until then the frame ends
// with a black rectangle over everything, the stage model included.
constexpr uint32_t kFadedInSteps = 30;
constexpr uint32_t kStageOverlayAlpha = 0x801033D2;  // halfword: the darkening over the play, fading out after the model
constexpr uint32_t kStageModelScene = cartridge_image::kStageModelSceneEntry;
// The stage's message at the start of play: while the pause byte is set play only pages it; the
// dimming under it fades with the halfword.
constexpr uint32_t kMessagePause = 0x800E44FC;  // byte
constexpr uint32_t kMessageFade = 0x801033A0;   // halfword
// Words: the first character of the page shown, where its layout stopped (the next page's first
// character), and how far its text is revealed (a character a frame).
constexpr uint32_t kCurrentMessage = 0x80103958, kMessagePageEnd = 0x8010395C, kMessageReveal = 0x80103960;
// Squares the stage still wants of player 1 (a square it forms with fewer than 2 left wins it).
constexpr uint32_t kSquaresWanted = kPlayRecord1 + 9186;  // halfword
constexpr uint32_t kLandings = kPlayRecord1 + 9674;       // halfword: drop-table entries in use (a clear under way)
constexpr uint32_t kTriesLeft = kPlayRecord1 + 11646;     // halfword: 3 at the start; at 0 the stage is lost
constexpr uint32_t kWonFlag = kPlayRecord1 + 0x23D6;      // halfword
constexpr uint32_t kRoundIndex = 0x800E4498;              // halfword: the stage of the level
// The between-rounds screen that follows a won stage whose interlude flag is set: in game mode 5
// the level's block model plays (the title's long scene in the image) until A cuts it short.
constexpr uint32_t kBetweenRoundsModel = 0x800E1264;  // word
constexpr uint32_t kBetweenRoundsScene = cartridge_image::kTitleSceneEntry;
// The practice set-up screen: the set-up screen hands over to it when the name's record holds
// progress; its first row starts the game there.
constexpr uint32_t kPracticePhase = 0x800E1232;  // halfword: its row, -1 while it does not run
// The level's last stage of game mode 5 (round 30 of 30): once it is won the stage scene screen
// plays; its second part loops its model (the styles' scene in the image) until A.
constexpr uint8_t kLastRound = 29;
constexpr uint32_t kStage = 0x800E44A0;             // halfword: the level
constexpr uint32_t kStageScenePhase = 100;          // the stage start screen's phase while the scene runs
constexpr uint32_t kStageScenePart = 0x800E123E;    // halfword: 0, 1, 2, then 3
constexpr uint32_t kStageSceneModel = 0x800E1278;   // word: the second part's model
constexpr uint32_t kStageSceneScene = cartridge_image::kStyleSceneEntry;
constexpr uint32_t kScreenConfirmed = 0x800E11FC;  // halfword: 2 once the stage scene leaves

std::string where(GameSession& game) {
    struct Cell {
        const char* name;
        uint32_t address;
        bool word;
    };
    static const Cell cells[] = {
        {"game mode", kGameMode, false},         {"menu choice", kMenuChoice, false},
        {"list cursor", kListCursor, false},     {"list opening", kListOpening, true},
        {"set-up item", kSetupItem, false},      {"set-up cursor", kSetupCursor, false},
        {"practice phase", kPracticePhase, false}, {"pre-game phase", kPregamePhase, false},
        {"screen phase", kScreenPhase, false},   {"text screen phase", kTextScreenPhase, false},
        {"scene part", kStageScenePart, false},  {"screen confirmed", kScreenConfirmed, false},
        {"text fade", kTextFade, false},         {"screen clock", kScreenClock, true},
        {"transition", kTransitionState, false}, {"overlay state", kOverlayState, false},
        {"result state", kResultState, false},   {"in-game menu", kInGameMenu, false},
        {"play steps", kPlaySteps, true},        {"takes input", kTakesInput, false},
        {"stage model state", kStageModelState, false},
    };
    // Read as the game stands (the frame held at, or a moment of the running game after a wait
    // that failed): it only describes.
    const auto word = [&](uint32_t address) {
        uint32_t value = 0;
        game.peek_word(address, value);
        return value;
    };
    const auto half = [&](uint32_t address) {
        int16_t value = 0;
        game.peek_half(address, value);
        return value;
    };
    std::string text = "frames traced " + std::to_string(game.frames()) +
                       (game.held_at() ? ", held at frame " + std::to_string(*game.held_at()) : std::string(", running"));
    for (const Cell& c : cells) {
        text += std::string(", ") + c.name + " " +
                (c.word ? std::to_string(static_cast<int32_t>(word(c.address))) : std::to_string(half(c.address)));
    }
    char message[128];
    std::snprintf(message, sizeof message, ", message pause %u, fade %d, page %08x to %08x, revealed to %08x",
                  word(kMessagePause) >> 24, half(kMessageFade), word(kCurrentMessage), word(kMessagePageEnd),
                  word(kMessageReveal));
    return text + message;
}

bool takes_start(const GuestPeek& g) {
    constexpr uint32_t kSampleStoreOnly = 0x800E170C;   // halfword: controller reads a load keeps from the game
    constexpr uint32_t kStageModelActive = 0x8014D266;  // byte
    const auto byte = [&g](uint32_t address) { return (g.word(address & ~3u) >> (24 - 8 * (address & 3u))) & 0xFFu; };
    bool busy = byte(kStageModelActive) != 0 || g.half(kPlayRecord1 + 4722) != 0;
    for (const uint32_t offset : {1793u, 4711u, 4712u, 4713u, 4724u, 5760u, 5772u}) busy = busy || byte(kPlayRecord1 + offset) != 0;
    return !busy && g.half(kSampleStoreOnly) == 0 && g.half(kTakesInput) != 0 && g.half(kStageModelState) < 0 &&
           (g.word(kMessagePause) >> 24) == 0 && g.half(kInGameMenu) == 0 && g.half(kResultState) == 0 &&
           g.half(kOverlayState) == 0;
}

// The model `draw` (scene `scene`) as `picture` shows it on the screen `screen`: where it stands,
// textured, and lit: the face towards the light brighter than the one turned away, in the light's
// colour.
void expect_shown_and_lit(const vantorelium::scenario::FramePicture& picture, const vantorelium::scenario::ModelDraw& draw,
                          const std::string& screen, uint32_t scene) {
    const std::string wrong = vantorelium::scenario::model_not_shown_lit(picture, draw, screen, scene);
    EXPECT_TRUE(wrong.empty()) << judged(picture) << ": " << wrong;
}

// The model whose instance the word `model_word` holds, pictured as its draw `draw` places it in a
// frame that also satisfies `also` (the screen's own state, read with the same frame), saved as
// player-`name`.png and checked shown and lit there.
void picture_shown_and_lit(GameSession& game, const std::string& name, uint32_t model_word,
                           vantorelium::scenario::ModelDraw& draw, vantorelium::scenario::FramePicture& picture,
                           const std::string& screen, uint32_t scene, const std::function<bool(const GuestPeek&)>& also) {
    picture = vantorelium::scenario::picture_model(game, name, model_word, draw, true, also);
    ASSERT_FALSE(picture.rgba.empty()) << screen << ": no frame drawing the model: " << game.look_failure() << "; "
                                       << draw.text(screen, scene) << "\n  " << where(game);
    save_picture(picture, "player-" + name + ".png");
    expect_shown_and_lit(picture, draw, screen, scene);
}

// From the main menu, SINGLE and the set-up screen's game type `entry` of its list (the second,
// entry 1, starts game mode 5; the fourth, entry 3, game mode 2). The set-up screen reads the
// controller from its 60th retrace on, its first item the game type.
void choose_game_type(GameSession& game, Timeline& timeline, int16_t entry) {
    ASSERT_TRUE(press(game, "the main menu", "south", [](const GuestPeek& g) { return main_menu_at(g, 0); },
                      [](const GuestPeek& g) {
                          return g.half(kSetupItem) == 0 && g.half(kSetupCursor) == -1 && g.half(kTextFade) >= 192 &&
                                 static_cast<int32_t>(g.word(kScreenClock)) >= 60;
                      }));
    timeline.mark("set-up screen");
    ASSERT_TRUE(press(game, "the set-up screen", "south",
                      [](const GuestPeek& g) { return g.half(kSetupItem) == 0 && g.half(kSetupCursor) == -1; },
                      [](const GuestPeek& g) { return g.half(kSetupCursor) >= 0; }));
    // The list opens on the entry remembered in the save; down steps to the next (and wraps). The
    // cursor moves when the list next reads the controller, which can come after the tap is
    // acknowledged: each press waits for the move, so that no tap counts twice.
    for (int taps = 0; taps < 6; ++taps) {
        int16_t cursor = -1;
        ASSERT_TRUE(reached(game, "the game-type list", [&](const GuestPeek& g) {
            cursor = g.half(kSetupCursor);
            return true;
        }));
        if (cursor == entry) break;
        ASSERT_TRUE(press(game, "the game-type list on entry " + std::to_string(cursor), "down",
                          [cursor](const GuestPeek& g) { return g.half(kSetupItem) == 0 && g.half(kSetupCursor) == cursor; },
                          [cursor](const GuestPeek& g) { return g.half(kSetupCursor) != cursor; }));
    }
    ASSERT_EQ(guest_half(game, kSetupCursor), entry) << where(game);
    // A on the entry confirms the set-up screen (its confirmed count starts), or, when the name's
    // record holds progress in the game type, hands over to the practice set-up screen (its row
    // set); what the chosen game type leads to, the caller waits for.
    ASSERT_TRUE(press(
        game, "the game-type list on entry " + std::to_string(entry), "south",
        [entry](const GuestPeek& g) {
            return g.half(kSetupItem) == 0 && g.half(kSetupCursor) == entry && g.half(kScreenConfirmed) == 0 &&
                   g.half(kPracticePhase) < 0;
        },
        [](const GuestPeek& g) {
            return g.half(kScreenConfirmed) != 0 || g.half(kSetupItem) < 0 || g.half(kPracticePhase) >= 0;
        }));
    timeline.mark("game type chosen");
}

// A fades the stage model out: the game takes it while the model plays and the player takes the
// controller. The fade then runs with the model, which plays only while the stage's music does.
void fade_out_stage_model(GameSession& game, const std::string& screen) {
    ASSERT_TRUE(press(
        game, screen, "south", [](const GuestPeek& g) { return g.half(kStageModelState) >= 0 && g.half(kTakesInput) != 0; },
        [](const GuestPeek& g) { return g.half(kStageModelState) < 0; }));
}

// A fades the stage model out; then the stage's message is closed with A. The message takes A once
// the stage model has ended; a press while the page's text is still being revealed shows the whole
// text, so each press waits for the page to be whole (revealed up to where its layout stopped;
// both 0 while no text is laid out): it then opens the next page, or closes the message after the
// last one.
void close_stage_model_and_message(GameSession& game, const std::string& screen) {
    ASSERT_NO_FATAL_FAILURE(fade_out_stage_model(game, screen + ", the stage model"));
    for (int page = 1;; ++page) {
        bool paused = false;
        uint32_t current = 0;
        const auto page_whole = [](const GuestPeek& g) {
            return (g.word(kMessagePause) >> 24) != 0 && g.half(kStageModelState) < 0 && g.half(kTakesInput) != 0 &&
                   g.word(kMessageReveal) >= g.word(kMessagePageEnd);
        };
        ASSERT_TRUE(reached(game, screen + ", the stage's message: its page whole", [&](const GuestPeek& g) {
            paused = (g.word(kMessagePause) >> 24) != 0;
            current = g.word(kCurrentMessage);
            return !paused || page_whole(g);
        }));
        if (!paused) break;
        ASSERT_LE(page, 8) << screen << ": the stage's message has more than eight pages: " << where(game);
        ASSERT_TRUE(press(game, screen + ", the stage's message, page " + std::to_string(page), "south", page_whole,
                          [current](const GuestPeek& g) {
                              return (g.word(kMessagePause) >> 24) == 0 || g.word(kCurrentMessage) != current;
                          }));
    }
    ASSERT_TRUE(reached(game, screen + ", the stage's message closed and faded out", [](const GuestPeek& g) {
        return (g.word(kMessagePause) >> 24) == 0 && g.half(kMessageFade) == 0;
    }));
}

// Where the stage's play stands, for a failure's message.
std::string stage_state(GameSession& game) {
    return "squares wanted " + std::to_string(guest_half(game, kSquaresWanted)) + ", finish state " +
           std::to_string(guest_word(game, kFinishState) >> 24) + ", won " + std::to_string(guest_half(game, kWonFlag)) +
           ", lost " + std::to_string(guest_half(game, kLostFlag)) + ", result state " +
           std::to_string(guest_half(game, kResultState)) + ", round " + std::to_string(guest_half(game, kRoundIndex)) +
           ", pieces landed " + std::to_string(guest_word(game, kLandedPieces)) + ", tries left " +
           std::to_string(guest_half(game, kTriesLeft));
}

// A stage of game mode 5 played to its end: the cursor walks the field row by row and the piece
// is dropped where the game shows it would join a group. Squares form on the stage's kind-10
// floor; with fewer than two wanted, the next one wins the stage. It takes from one drop to a
// dozen or more (the pieces dealt differ from run to run). The player waits for the field to
// settle before each drop, and gives a try up only for a piece that joins nothing in any row, so
// a lost stage is a fault: it fails, naming the stage's state (the tries left, the finish state,
// the pieces landed).
void play_to_the_end(GameSession& game, const std::string& screen, size_t& drops) {
    // The drop marker counts the pieces of a group that is still being cleared (a landing in the
    // drop table): a piece dropped then joins nothing once it lands, and costs one of the
    // player's three tries. The player waits for the field to settle, as the marker then shows
    // where the piece joins what stays. A stage won by the squares a clear formed takes no more
    // drops, though its piece may still show a join.
    const auto finished = [](const GuestPeek& g) { return (g.word(kFinishState) >> 24) != 0; };
    const auto joins = [&](const GuestPeek& g) {
        return !finished(g) && g.half(kDropJoins) == 1 && takes_drop(g) && g.half(kLandings) == 0;
    };
    // A piece that joins nothing anywhere (the whole field walked, row by row, since the last
    // drop) is dropped where the cursor stands once the field has settled, as a player gives up
    // one of the three tries for it; the pieces after it are dealt as before.
    const auto ready = [&](const GuestPeek& g) {
        return !finished(g) && takes_drop(g) && g.half(kLandings) == 0;
    };
    CursorWalk walk(game);
    int rows_walked = 0;
    size_t given_up = 0;
    // A drop comes at the latest after a walk over every row: the bound is a stage of 40 drops.
    for (int leg = 0; leg < 40 * (kFieldRows + 1) && (guest_word(game, kFinishState) >> 24) == 0; ++leg) {
        // Right along the row until the piece shows a join (two seconds of the console's retraces
        // at most, a whole row) or the stage ends, then one row down.
        bool stopped = false, holds = false;
        ASSERT_TRUE(walk.hold_until("right", kTwoSeconds, [&](const GuestPeek& g) { return joins(g) || finished(g); }, stopped));
        ASSERT_TRUE(walk.settled(joins, holds));
        if (holds) {
            ASSERT_TRUE(walk.drop(joins, finished)) << screen << ": " << stage_state(game);
            ++drops;
            rows_walked = 0;
            continue;
        }
        // A stage that ended (a clear won it while the cursor walked) takes no more steps.
        bool ended = false;
        ASSERT_TRUE(read_held(game, [&](const GuestPeek& g) { ended = finished(g); }));
        if (ended) break;
        if (++rows_walked >= kFieldRows) {
            std::printf("%s: frame %zu: no join for the piece in any of the %d rows walked since the last drop: "
                        "dropped at %s (%s)\n",
                        screen.c_str(), held_frame(game), kFieldRows, walk.cell().c_str(), stage_state(game).c_str());
            ASSERT_TRUE(walk.drop(ready, finished)) << screen << ": " << stage_state(game);
            ++drops;
            ++given_up;
            rows_walked = 0;
            continue;
        }
        // A clear that is still under way can win the stage while the cursor steps.
        ASSERT_TRUE(walk.step("down", finished)) << screen << ": " << stage_state(game);
    }
    bool won = false;
    ASSERT_TRUE(reached(game, screen + ": the stage's end after " + std::to_string(drops) + " drops",
                        [&](const GuestPeek& g) {
                            won = g.half(kLostFlag) == 0;
                            return (g.word(kFinishState) >> 24) != 0 || g.half(kResultState) != 0;
                        },
                        std::chrono::seconds(10)))
        << stage_state(game);
    std::printf("%s: stage %s after %zu drops (%zu of them joining nothing anywhere): %s\n", screen.c_str(),
                won ? "won" : "lost", drops, given_up, stage_state(game).c_str());
    ASSERT_TRUE(won) << screen << ": the stage was lost after " << drops << " drops: " << stage_state(game) << "\n"
                     << game.result().report();
}

// A run on a save whose record puts the player at the level's last stage of game mode 5 (round
// 30 of 30): the set-up screen restores the round and hands over to the practice set-up screen,
// whose first row starts the game there. Won, the stage ends the level's first part: the stage
// start screen plays its timed scene (A cuts it short; the markers of the level's five blocks
// then play their second models) and then the stage scene screen, whose looping second part is
// checked shown, textured and lit where its scene's camera puts it; A lets the loop run out into
// the last part, after which the screen leaves.
void play_the_last_stage(const fs::path& folder, const GameRunOptions& options) {
    GameSession game(kGame.path, kImage, folder, options);
    Timeline timeline(game);
    ASSERT_TRUE(reach_main_menu(game)) << "no main menu: " << where(game) << "\n" << game.result().report();
    timeline.mark("main menu");
    ASSERT_NO_FATAL_FAILURE(choose_game_type(game, timeline, 1));
    // The practice set-up screen takes A on its first row (the start) once its texts fade in, from
    // its 60th retrace; its transition out then starts the game.
    ASSERT_TRUE(press(
        game, "the practice set-up screen", "south",
        [](const GuestPeek& g) {
            return g.half(kPracticePhase) == 0 && static_cast<int32_t>(g.word(kScreenClock)) >= 60 && g.half(kTextFade) > 0 &&
                   g.half(kScreenConfirmed) == 0;
        },
        [](const GuestPeek& g) { return g.half(kScreenConfirmed) != 0 || g.half(kPracticePhase) < 0; }));
    timeline.mark("practice set-up screen");
    ASSERT_TRUE(reached(game, "the play of the game started on the practice set-up screen",
                        [](const GuestPeek& g) { return g.half(kGameMode) == 5 && g.word(kPlaySteps) > 0; }));
    ASSERT_EQ(guest_half(game, kRoundIndex), kLastRound);
    timeline.mark("last stage");
    const std::string stage = "the level's last stage";
    ASSERT_TRUE(reached(game, stage + ": its stage model", [](const GuestPeek& g) { return g.half(kStageModelState) >= 0; },
                        std::chrono::seconds(30)));
    ASSERT_NO_FATAL_FAILURE(close_stage_model_and_message(game, stage));
    size_t drops = 0;
    ASSERT_NO_FATAL_FAILURE(play_to_the_end(game, stage, drops));
    timeline.mark("last stage won");
    // The stage start screen's timed scene (overlay state 2, its phase 4 down to 0): after its 30th
    // retrace A cuts it short, which with an overlay marks the screen confirmed; the markers then
    // play their second models and the scene fades out. The block model's own end cuts it short
    // the same way, and then no press is needed.
    const auto start_screen = [](const GuestPeek& g) {
        return g.half(kOverlayState) == 2 && g.half(kScreenPhase) >= 0 && g.half(kScreenPhase) <= 4 &&
               static_cast<int32_t>(g.word(kScreenClock)) > 30;
    };
    const auto in_stage_scene = [](const GuestPeek& g) {
        return g.half(kScreenPhase) == static_cast<int16_t>(kStageScenePhase) && g.half(kStageScenePart) >= 1 &&
               static_cast<int32_t>(g.word(kScreenClock)) >= 60;
    };
    const auto start_takes_a = [&](const GuestPeek& g) {
        return start_screen(g) && g.half(kScreenConfirmed) == 0 && g.half(kStageScenePart) == 0;
    };
    bool takes_a = false;
    ASSERT_TRUE(reached(game, "the stage start screen after its 30th retrace", [&](const GuestPeek& g) {
        takes_a = start_takes_a(g);
        return start_screen(g) || in_stage_scene(g);
    })) << stage_state(game);
    if (takes_a) {
        ASSERT_TRUE(press(game, "the stage start screen's timed scene", "south", start_takes_a, [&](const GuestPeek& g) {
            return g.half(kScreenConfirmed) != 0 || g.half(kScreenPhase) == static_cast<int16_t>(kStageScenePhase);
        }));
    } else {
        std::printf("the stage start screen's scene was cut short by its block model's end, no press\n");
    }
    const std::string screen = "stage scene screen";
    ASSERT_TRUE(reached(game, "the stage scene screen's looping part", in_stage_scene)) << stage_state(game);
    timeline.mark("stage scene");
    vantorelium::scenario::ModelDraw part;
    vantorelium::scenario::FramePicture part_picture;
    ASSERT_NO_FATAL_FAILURE(picture_shown_and_lit(game, "stage-scene", kStageSceneModel, part, part_picture, screen,
                                                  kStageSceneScene, [&](const GuestPeek& g) {
                                                      return in_stage_scene(g) && g.half(kStageScenePart) == 1;
                                                  }));
    // A (from the screen's 90th retrace, once the first part has played) marks the screen
    // confirmed; the loop then runs out into the last part, whose end makes the screen leave. (The
    // next level's stages are not in the image.)
    ASSERT_TRUE(press(
        game, screen, "south",
        [&](const GuestPeek& g) {
            return in_stage_scene(g) && static_cast<int32_t>(g.word(kScreenClock)) >= 90 && g.half(kScreenConfirmed) == 0 &&
                   g.half(kTransitionState) != 0;
        },
        [](const GuestPeek& g) { return g.half(kScreenConfirmed) != 0; }));
    int16_t last_part = -1;
    ASSERT_TRUE(reached(game, "the stage scene screen leaving after its last part", [&](const GuestPeek& g) {
        last_part = g.half(kStageScenePart);
        return g.half(kScreenConfirmed) == 2;
    }));
    EXPECT_EQ(last_part, 3) << "the stage scene left before its last part: frame " << held_frame(game) << ", " << where(game);
    timeline.mark("stage scene ended");
    game.kill_now();
    const GameRun run = game.result();
    EXPECT_EQ(run.err.find("{\"event\":\"fatal_"), std::string::npos) << run.report();
    std::printf("the level's last stage and its stage scene: run %.1f s, %zu frames, %zu drops; %s\n", run.seconds,
                run.frames, drops, run.skipped_text().c_str());
}

void check_won_stage(GameSession& game);

// The set-up screen's second game type starts a game of mode 5, which opens with its pre-game
// scene: after the four models before it the scene shows the style's own scene model, lit and
// textured, where its camera and root node place it. Skipped, the scene fades out and play
// begins with the stage's model over the darkened play (lit and textured; A fades it out), then
// the stage's message, and then with the opponent model over the play: drawn, its texture's two
// colours and its plain material showing, the face towards the light brighter and in the light's
// colour, and turning. The stage is then played until it is won (a lost stage fails): the
// opponent's following model takes over, lit and textured, and the between-rounds screen the
// stage's interlude flag calls shows the level's block model, lit and textured, until A ends it
// and the next stage begins. A further run starts at the level's last stage (the save's record
// for the name is made to hold it) and, once it is won, checks the stage scene screen's looping
// model. Failures name the frame judged, its picture's file, the screen, the scene and the
// model's last commands.
TEST(PlayerScenario, TheSecondGameTypeOpensWithItsPreGameSceneThenPlaysUnderItsOpponent) {
    TempFolder folder;
    ASSERT_GT(copy_first_boot(folder.path()), 0);
    GameRunOptions options = session_options();
    // The play to the stage's end takes from one drop to a dozen (the pieces dealt differ from run
    // to run), and a piece that joins nothing anywhere costs a walk over all 32 rows, a thousand
    // frames and more: on two loaded cores a run took from 210 s to 444 s, and one over 480 s.
    options.limit = std::chrono::seconds(1500);
    GameSession game(kGame.path, kImage, folder.path(), options);
    Timeline timeline(game);
    ASSERT_TRUE(reach_main_menu(game)) << game.result().report();
    timeline.mark("main menu");
    ASSERT_NO_FATAL_FAILURE(choose_game_type(game, timeline, 1));
    ASSERT_TRUE(reached(game, "the pre-game scene", [](const GuestPeek& g) {
        return g.half(kGameMode) == 5 && g.half(kPregamePhase) >= 0;
    }));
    timeline.mark("pre-game scene begun");
    // The pre-game scene at its last step, before anything fades it out.
    const auto last_step = [](const GuestPeek& g) {
        return g.half(kGameMode) == 5 && g.half(kPregamePhase) >= 0 && g.half(kPregameStep) == 5 &&
               g.half(kScreenConfirmed) == 0;
    };
    ASSERT_TRUE(reached(game, "the pre-game scene at its last step", last_step));
    timeline.mark("pre-game scene's last step");
    vantorelium::scenario::ModelDraw draw;
    const vantorelium::scenario::FramePicture picture =
        vantorelium::scenario::picture_model(game, "pre-game", kPregameStyleModel, draw, false, last_step);
    ASSERT_FALSE(picture.rgba.empty()) << "the pre-game scene's last model was not drawn: " << game.look_failure() << "; "
                                       << draw.text("pre-game scene", kPregameStyleScene) << "\n  " << where(game);
    save_picture(picture, "player-pregame.png");
    const std::string missing = vantorelium::scenario::model_not_shown(picture, draw, "pre-game scene", kPregameStyleScene);
    EXPECT_TRUE(missing.empty()) << judged(picture) << ": " << missing;

    // A skips the scene (its fade to black begins, unless its last model's end began it already);
    // after the fade the game of mode 5 is played. Its first stage opens with the stage model,
    // then the stage's message over the play, dimmed by half, which A closes (play meanwhile only
    // pages the message); the opponent model is looked at once the message has faded out.
    bool takes_a = false;
    ASSERT_TRUE(read_held(game, [&](const GuestPeek& g) { takes_a = last_step(g); }));
    if (takes_a) {
        ASSERT_TRUE(press(game, "the pre-game scene", "south", last_step, [](const GuestPeek& g) {
            return g.half(kScreenConfirmed) != 0 || g.half(kPregamePhase) < 0;
        }));
    } else {
        std::printf("frame %zu: the pre-game scene's last model ended it already, no press\n", held_frame(game));
    }
    const std::string screen = "mode 5 play";
    ASSERT_TRUE(reached(game, "the play after the pre-game scene", [](const GuestPeek& g) {
        return g.half(kGameMode) == 5 && g.half(kPregamePhase) < 0 && g.word(kPlaySteps) > 0;
    }));
    // The stage's model plays first, over the darkened play, lit and textured where its scene's
    // camera puts it (judged once the play has faded in from black); A fades it out.
    vantorelium::scenario::ModelDraw stage;
    const auto stage_model_plays = [](const GuestPeek& g) {
        return g.half(kStageModelState) >= 0 && g.word(kStageModel) != 0 && g.word(kPlaySteps) >= kFadedInSteps;
    };
    ASSERT_TRUE(reached(game, "the mode 5 stage model", stage_model_plays, std::chrono::seconds(30)));
    timeline.mark("stage model");
    {
        vantorelium::scenario::FramePicture stage_picture;
        ASSERT_NO_FATAL_FAILURE(picture_shown_and_lit(game, "stage-model", kStageModel, stage, stage_picture,
                                                      "mode 5 stage model", kStageModelScene, stage_model_plays));
    }
    ASSERT_NO_FATAL_FAILURE(close_stage_model_and_message(game, screen));
    // The play with the stage model's darkening and the message faded out.
    const auto plays_in_full = [](const GuestPeek& g) {
        return g.half(kStageModelState) < 0 && g.half(kStageOverlayAlpha) == 0 && (g.word(kMessagePause) >> 24) == 0 &&
               g.half(kMessageFade) == 0;
    };
    vantorelium::scenario::ModelDraw opponent;
    vantorelium::scenario::FramePicture shown;
    ASSERT_NO_FATAL_FAILURE(
        picture_shown_and_lit(game, "opponent", kOpponentModel, opponent, shown, screen, kOpponentScene, plays_in_full));
    timeline.mark("play under the opponent model");
    // Its looping animation turns it: looked at again in the first frame whose draw has turned the
    // root 5 degrees or more from the first look's and puts its texture and plain material in view
    // (worked out from the draw, never from the picture). That picture must show it too.
    vantorelium::scenario::ModelDraw turned;
    vantorelium::scenario::FramePicture moved;
    std::string out_of_sight = "no draw with triangles";
    game.look(
        "opponent-turned",
        [&](const GuestPeek& g) {
            turned = vantorelium::scenario::read_model_draw(g, g.word(kOpponentModel));
            if (!plays_in_full(g) || turned.triangles == 0 || std::fabs(turned.root_yaw - opponent.root_yaw) < 5.0f) return false;
            out_of_sight = vantorelium::scenario::out_of_view(vantorelium::scenario::model_view(turned), false);
            return out_of_sight.empty();
        },
        moved, std::chrono::seconds(30));
    ASSERT_FALSE(moved.rgba.empty()) << screen << ": no frame whose draw turned the opponent model 5 degrees and kept it in view: "
                                     << game.look_failure() << " (the last turned draw looked at: " << out_of_sight << "); "
                                     << turned.text(screen, kOpponentScene) << "\n  " << where(game);
    save_picture(moved, "player-opponent-turned.png");
    const std::string turned_missing = vantorelium::scenario::model_not_shown(moved, turned, screen + " (turned)", kOpponentScene);
    EXPECT_TRUE(turned_missing.empty()) << judged(moved) << ": " << turned_missing;
    const size_t changed = vantorelium::scenario::changed_around(shown, moved, opponent);
    std::printf("%s: %zu pixels around the opponent model changed while it turned\n", screen.c_str(), changed);
    EXPECT_GE(changed, 40u) << judged(shown) << " and " << judged(moved)
                            << ": the model's region did not change while its animation ran: " << turned.text(screen, kOpponentScene);

    // The stage is played to its end (a lost stage fails, naming its state).
    size_t drops = 0;
    ASSERT_NO_FATAL_FAILURE(play_to_the_end(game, screen, drops));
    timeline.mark("stage won");
    ASSERT_NO_FATAL_FAILURE(check_won_stage(game));

    // The won stage is in the save: the name's record slot holds progress 1 in game mode 5 (record
    // index 0, the byte +10 of the slot). A further run is given the level's last stage: the record
    // is made to hold round 29, as a player who had won the 29 before it would have it.
    int slot = -1;
    std::string error;
    ASSERT_TRUE(vantorelium::scenario::rewrite_save(
        folder.path() / "data" / kSaveName,
        [&](std::span<uint8_t, 512> image) {
            for (int k = 0; k < 8 && slot < 0; ++k) {
                const uint8_t* record = image.data() + 0x0CC + 20 * k;
                if (record[4] != 0xFF && record[10] == 1) slot = k;
            }
            if (slot >= 0) image[0x0CC + 20 * slot + 10] = kLastRound;
        },
        error))
        << error;
    ASSERT_GE(slot, 0) << "no record slot holds the won first stage of game mode 5";
    ASSERT_NO_FATAL_FAILURE(play_the_last_stage(folder.path(), options));
}

// After a won first stage of game mode 5: the opponent's following model, the between-rounds
// screen and the next stage.
void check_won_stage(GameSession& game) {
    Timeline timeline(game);
    // The opponent's model that follows: the first one runs six times as fast once the stage is
    // won, and at its end the following one takes over where the play places it (on this image its
    // scene stands it right of the middle, clear of the cube the won stage draws over the middle
    // after it). It is judged in the first frame of the play whose draws leave its texture, its
    // plain material and faces towards its light and turned away in view: shown and lit there.
    {
        vantorelium::scenario::ModelDraw next;
        vantorelium::scenario::FramePicture next_picture;
        const std::string following = "mode 5 won stage";
        const auto taken_over = [](const GuestPeek& g) {
            const uint32_t on_show = g.word(kOpponentModel);
            return on_show != 0 && on_show == g.word(kOpponentModelNext) && g.half(kResultState) == 0 &&
                   g.half(kOverlayState) == 0;
        };
        ASSERT_TRUE(reached(game, following + ": the following opponent model on show", taken_over, std::chrono::seconds(20)))
            << stage_state(game);
        ASSERT_NO_FATAL_FAILURE(picture_shown_and_lit(game, "opponent-following", kOpponentModel, next, next_picture, following,
                                                      kOpponentFollowingScene, taken_over));
    }

    // Its interlude flag calls the between-rounds screen: the level's block model plays, lit and
    // textured where its scene's camera puts it, until A cuts it short after the screen's 30th
    // retrace (or the model's own end does); the screen then fades to black and the next stage
    // begins.
    vantorelium::scenario::ModelDraw block;
    vantorelium::scenario::FramePicture block_picture;
    const std::string between = "mode 5 between-rounds screen";
    const auto block_plays = [](const GuestPeek& g) {
        return g.half(kResultState) == 2 && g.half(kScreenPhase) >= 0 && static_cast<int32_t>(g.word(kScreenClock)) >= 10 &&
               g.half(kStageScenePart) == 0;
    };
    ASSERT_TRUE(reached(game, between + " with its block model playing", block_plays)) << stage_state(game);
    timeline.mark("between-rounds screen");
    ASSERT_NO_FATAL_FAILURE(picture_shown_and_lit(game, "between-rounds", kBetweenRoundsModel, block, block_picture, between,
                                                  kBetweenRoundsScene, block_plays));
    const auto takes_a_now = [&](const GuestPeek& g) {
        return block_plays(g) && static_cast<int32_t>(g.word(kScreenClock)) > 30;
    };
    bool takes_a = false;
    ASSERT_TRUE(reached(game, between + " after its 30th retrace", [&](const GuestPeek& g) {
        takes_a = block_plays(g);
        return static_cast<int32_t>(g.word(kScreenClock)) > 30 || g.half(kResultState) != 2;
    })) << stage_state(game);
    if (takes_a) {
        ASSERT_TRUE(press(game, between, "south", takes_a_now, [](const GuestPeek& g) {
            return g.half(kStageScenePart) != 0 || g.half(kScreenConfirmed) != 0 || g.half(kResultState) != 2;
        })) << stage_state(game);
    } else {
        std::printf("%s: the block model's end cut the scene short, no press\n", between.c_str());
    }
    ASSERT_TRUE(reached(game, "the next stage's play after " + between, [](const GuestPeek& g) {
        return g.half(kResultState) == 0 && g.word(kPlaySteps) > 0;
    })) << stage_state(game);
    EXPECT_EQ(guest_half(game, kRoundIndex), 1) << "the next stage did not begin: frame " << held_frame(game);
    EXPECT_EQ(guest_half(game, kGameMode), 5) << "frame " << held_frame(game);
    timeline.mark("next stage");
    game.kill_now();
    const GameRun run = game.result();
    EXPECT_EQ(run.err.find("{\"event\":\"fatal_"), std::string::npos) << run.report();
    std::printf("the won stage and the next stage: run %.1f s, %zu frames; %s\n", run.seconds, run.frames,
                run.skipped_text().c_str());
}

// The set-up screen's fourth game type starts a game of mode 2, whose first level opens with its
// stage model (a fixed scene) over the darkened play: lit and textured where its scene's camera
// puts it, once the play has faded in from black; A fades it out and play goes on.
TEST(PlayerScenario, TheFourthGameTypeOpensWithItsStageModel) {
    TempFolder folder;
    ASSERT_GT(copy_first_boot(folder.path()), 0);
    GameSession game(kGame.path, kImage, folder.path(), session_options());
    Timeline timeline(game);
    ASSERT_TRUE(reach_main_menu(game)) << game.result().report();
    timeline.mark("main menu");
    ASSERT_NO_FATAL_FAILURE(choose_game_type(game, timeline, 3));
    constexpr uint32_t kModeTwoScene = cartridge_image::kModeTwoStageSceneEntry;
    const std::string screen = "mode 2 stage model";
    vantorelium::scenario::ModelDraw stage;
    vantorelium::scenario::FramePicture stage_picture;
    const auto stage_model_plays = [](const GuestPeek& g) {
        return g.half(kGameMode) == 2 && g.half(kStageModelState) >= 0 && g.word(kStageModel) != 0 &&
               g.word(kPlaySteps) >= kFadedInSteps;
    };
    ASSERT_TRUE(reached(game, "the mode 2 stage model", stage_model_plays));
    timeline.mark("stage model");
    ASSERT_NO_FATAL_FAILURE(
        picture_shown_and_lit(game, "mode-2-stage-model", kStageModel, stage, stage_picture, screen, kModeTwoScene, stage_model_plays));
    ASSERT_NO_FATAL_FAILURE(fade_out_stage_model(game, screen));
    uint32_t steps = 0;
    ASSERT_TRUE(reached(game, "the mode 2 play", [&](const GuestPeek& g) {
        steps = g.word(kPlaySteps);
        return true;
    }));
    EXPECT_TRUE(reached(game, "the mode 2 play going on after the stage model", [steps](const GuestPeek& g) {
        return g.word(kPlaySteps) > steps && g.half(kGameMode) == 2;
    }, std::chrono::seconds(30)));
    timeline.mark("play");
    game.kill_now();
    const GameRun run = game.result();
    EXPECT_EQ(run.err.find("{\"event\":\"fatal_"), std::string::npos) << run.report();
    std::printf("the mode 2 stage model and play: run %.1f s, %zu frames; %s\n", run.seconds, run.frames,
                run.skipped_text().c_str());
}

}  // namespace
