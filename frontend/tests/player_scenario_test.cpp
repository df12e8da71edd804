// A player's paths through the whole game on the synthetic cartridge image, driven from outside
// the process as a QA tool drives it: commands appended to the QA actions file press and release
// buttons of the two virtual controllers, one command at a time, each after the game has
// acknowledged the previous one. What the tests check comes from the game's output, its frame
// trace and its files, never from reaching into its memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/tests/rom_fixtures.h"
#include "frontend/tests/game_run.h"
#include "runtime/testing/child_process.h"

// Last: Xlib defines macros (None, Status, Bool) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using vantorelium::scenario::GameRun;
using vantorelium::scenario::GameRunOptions;
using vantorelium::scenario::GameSession;
using vantorelium::scenario::holds_valid_save;
using vantorelium::testkit::split_lines;
using vantorelium::testkit::TempFolder;

const char kGame[] = VANTORELIUM_CARTRIDGE_FIXTURE_GAME;
const char kImage[] = VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE;

// The game's window on the virtual display, found by the process id SDL sets on it.
class GameWindow {
public:
    explicit GameWindow(int pid) : display_(XOpenDisplay(nullptr)) {
        if (display_ != nullptr) window_ = pid < 0 ? DefaultRootWindow(display_) : find(DefaultRootWindow(display_), pid);
    }
    ~GameWindow() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    bool found() const { return window_ != 0; }

    // Asks the window to close, as a window manager's close button does.
    bool request_close() {
        if (!found()) return false;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window_;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        const Status sent = XSendEvent(display_, window_, False, NoEventMask, &event);
        XFlush(display_);
        return sent != 0;
    }

private:
    Window find(Window window, int pid) {
        const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", True);
        if (pid_atom != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                                   &data) == Success && data != nullptr) {
                const bool match = count == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
                XFree(data);
                if (match) return window;
            }
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window hit = 0;
        if (XQueryTree(display_, window, &root, &parent, &children, &count) != 0) {
            for (unsigned i = 0; i < count && hit == 0; ++i) hit = find(children[i], pid);
            if (children != nullptr) XFree(children);
        }
        return hit;
    }

    Display* display_;
    Window window_ = 0;
};

constexpr auto kLimit = std::chrono::seconds(100);
const char kSaveName[] = "vantorelium-us-rev0.eep";

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void sleep_until_after(Clock::time_point start, double seconds) {
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

GameRunOptions session_options() {
    GameRunOptions options;
    options.limit = kLimit;
    return options;
}

// The first boot on an erased save: the logos run to their end, where the save check finds the
// save erased and writes a fresh one (after which this boot would go on into the first training
// game). Stopped once the whole fresh save is on disk; gives the seconds from the first game
// frame to the save, about the length of the logos, which every later boot shows again.
double first_boot(const fs::path& folder) {
    GameSession game(kGame, kImage, folder, session_options());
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

// From the first frame of a boot with a valid save to the main menu taking input: the logos run
// out by themselves; the title takes the confirm button from 240 retraces (4 s) on, and leaves by
// itself at 901 (15 s), so the press comes 8 s into it. The menu's first frame loads its models
// (the frames stall meanwhile), then it fades in over about a second of retraces. The test goes
// on once both a time and a number of frames have passed since the press: the time covers a
// title that started late on a loaded machine, ignored the press and left by itself, the frames
// a machine too slow to fade the menu in within that time. The press has raised the menu's idle
// limit to 5,400 retraces, so no demonstration starts meanwhile.
constexpr double kTitlePress = 8;
constexpr double kMenuSeconds = 15;
constexpr size_t kMenuFrames = 60;

bool reach_main_menu(GameSession& game, double logos) {
    if (!game.wait_for_frames(1)) return false;
    const Clock::time_point first_frame = Clock::now();
    sleep_until_after(first_frame, logos + kTitlePress);
    if (!game.tap("south")) return false;
    const Clock::time_point left_title = Clock::now();
    if (!game.wait_frames(kMenuFrames)) return false;
    sleep_until_after(left_title, kMenuSeconds);
    return true;
}

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

// "CLOSE GAME", the sixth item of the main menu, is one step up from the first: choosing it ends
// the process in order, with exit status 0, the game's threads joined and the diagnostics file
// complete; nothing is left held.
TEST(PlayerScenario, CloseGameInTheMainMenuEndsTheProcessInOrder) {
    TempFolder folder;
    const double logos = first_boot(folder.path());
    ASSERT_GT(logos, 0);
    GameSession game(kGame, kImage, folder.path(), session_options());
    ASSERT_TRUE(reach_main_menu(game, logos)) << game.result().report();
    ASSERT_TRUE(game.tap("up")) << game.result().report();
    ASSERT_TRUE(game.send(0, "south", true)) << game.result().report();
    ASSERT_TRUE(game.wait_for_end()) << game.result().report();
    const GameRun run = game.result();
    ASSERT_TRUE(WIFEXITED(run.status)) << run.report();
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.report();
    EXPECT_NE(run.out.find("{\"event\":\"close_game_requested\""), std::string::npos) << run.report();
    EXPECT_EQ(run.err.find("{\"event\":\"fatal_"), std::string::npos) << run.report();

    // This run's diagnostics file (the second one) begins with its session line and ends with a
    // whole line.
    const auto diagnostics = files_in(game.data_folder() / "diagnostics");
    ASSERT_EQ(diagnostics.size(), 2u);
    const fs::path latest = std::max(diagnostics[0], diagnostics[1]);
    const std::string text = vantorelium::scenario::read_text(latest);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const auto lines = split_lines(text);
    EXPECT_NE(lines.front().find("\"event\":\"session_started\""), std::string::npos) << text;
    for (const auto& line : lines) EXPECT_TRUE(line.front() == '{' && line.back() == '}') << line;
    std::printf("close game: logos %.1f s, second run %.1f s, %zu frames\n", logos, run.seconds, run.frames);
}

// Closing the window (the window manager's close request) ends the process the same way.
TEST(PlayerScenario, ClosingTheWindowEndsTheProcessInOrder) {
    TempFolder folder;
    GameSession game(kGame, kImage, folder.path(), session_options());
    ASSERT_TRUE(game.wait_for_frames(30)) << game.result().report();
    GameWindow window(game.pid());
    ASSERT_TRUE(window.found());
    ASSERT_TRUE(window.request_close());
    ASSERT_TRUE(game.wait_for_end()) << game.result().report();
    const GameRun run = game.result();
    ASSERT_TRUE(WIFEXITED(run.status)) << run.report();
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.report();
    EXPECT_EQ(run.out.find("close_game_requested"), std::string::npos) << run.report();
    const auto diagnostics = files_in(game.data_folder() / "diagnostics");
    ASSERT_EQ(diagnostics.size(), 1u);
    const std::string text = vantorelium::scenario::read_text(diagnostics[0]);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::printf("window close: %.1f s, %zu frames\n", run.seconds, run.frames);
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
        fs::create_directories(folder / "data");
        std::ofstream(folder / "data" / "actions.jsonl", std::ios::binary) << c.line << "\n";
        GameSession game(kGame, kImage, folder.path(), session_options());
        ASSERT_TRUE(game.wait_for_end()) << game.result().report();
        const GameRun run = game.result();
        ASSERT_TRUE(WIFEXITED(run.status)) << run.report();
        EXPECT_EQ(WEXITSTATUS(run.status), 74) << run.report();
        EXPECT_NE(run.err.find(std::string("QA controller input failed: ") + c.reason + "\n"), std::string::npos)
            << run.report();
        EXPECT_EQ(run.out.find("qa_virtual_action"), std::string::npos) << run.report();
    }
}


// Guest cells the one-player path waits on and checks (read only, never written).
constexpr uint32_t kMenuChoice = 0x800E121C, kTextFade = 0x800E1202, kSetupItem = 0x800E1222;
constexpr uint32_t kSetupCursor = 0x800E1224, kCurrentName = 0x800E13C8, kGameMode = 0x800E44A8;
constexpr uint32_t kPlaySteps = 0x800E4478;
// Player 1's play record: its piece queue (entry 0 the current piece).
constexpr uint32_t kPlayRecord1 = 0x80110220;
constexpr uint32_t kPieceQueue = kPlayRecord1 + 0x2374;

// The text of up to `room` guest bytes from `address`, up to its NUL ("?" when memory cannot be read).
std::string guest_text(GameSession& game, uint32_t address, size_t room) {
    std::string text;
    for (uint32_t at = address & ~3u; text.size() < room + 4; at += 4) {
        uint32_t word = 0;
        if (!game.peek_word(at, word)) return "?";
        for (int b = 3; b >= 0; --b) text.push_back(static_cast<char>(word >> (8 * b)));
    }
    text = text.substr(address & 3u, room);
    return text.substr(0, text.find('\0'));
}

int16_t guest_half(GameSession& game, uint32_t address) {
    uint32_t word = 0;
    game.peek_word(address & ~3u, word);
    return static_cast<int16_t>((address & 2u) != 0 ? word & 0xFFFF : word >> 16);
}

// "SINGLE" from the main menu opens the one-player set-up screen on a save without a name, which
// it shows as "PLAYER 1"; a name typed on its keyboard becomes the player's name, and the first
// entry of its game-type list starts a round of game mode 1, which the player then plays.
TEST(PlayerScenario, OnePlayerRoundStartsFromTheSetUpScreenWithATypedName) {
#if defined(__SANITIZE_ADDRESS__)
    // About twenty taps of a few frames each after the boot and the menu: longer than the
    // sanitizer build's time for the scenarios allows.
    GTEST_SKIP() << "the set-up path is walked in the plain build";
#endif
    TempFolder folder;
    const double logos = first_boot(folder.path());
    ASSERT_GT(logos, 0);
    // The path takes about twenty taps of nine frames after the menu: more time than one
    // screen's scenario.
    GameRunOptions options = session_options();
    options.limit = std::chrono::seconds(240);
    GameSession game(kGame, kImage, folder.path(), options);
    ASSERT_TRUE(reach_main_menu(game, logos)) << game.result().report();
    ASSERT_TRUE(game.wait_until([](const auto& g) { return g.half(kMenuChoice) == 0; })) << game.result().report();
    ASSERT_TRUE(game.tap("south")) << game.result().report();
    // The set-up screen takes input once its texts have faded in.
    ASSERT_TRUE(game.wait_until([](const auto& g) { return g.half(kSetupItem) == 0 && g.half(kTextFade) >= 192; }))
        << game.result().report();
    EXPECT_EQ(guest_text(game, kCurrentName, 8), "PLAYER 1");
    const auto taps = [&](std::initializer_list<const char*> buttons) {
        for (const char* b : buttons) {
            if (!game.tap(b)) return false;
        }
        return true;
    };
    // Item 2 opens the keyboard on its finishing key (row 8, drawn flush right); down wraps to
    // row 0 "ABCDEFG" at its last key. Typed: G, A (six keys left), B, E (three right); Start
    // finishes the name and goes back to item 0.
    ASSERT_TRUE(taps({"down", "down", "south"})) << game.result().report();
    EXPECT_EQ(guest_half(game, kSetupCursor), 68) << "the keyboard opens on its finishing key";
    ASSERT_TRUE(taps({"down", "south", "left", "left", "left", "left", "left", "left", "south", "right", "south", "right",
                      "right", "right", "south", "start"}))
        << game.result().report();
    EXPECT_EQ(guest_text(game, kCurrentName, 8), "GABE");
    EXPECT_EQ(guest_half(game, kSetupItem), 0);
    EXPECT_EQ(guest_half(game, kSetupCursor), -1);
    // Item 0 opens the game-type list; its first entry starts game mode 1.
    ASSERT_TRUE(taps({"south", "south"})) << game.result().report();
    ASSERT_TRUE(game.wait_until([](const auto& g) {
        return g.half(kGameMode) == 1 && g.half(kSetupItem) == -1 && g.word(kPlaySteps) > 0;
    })) << game.result().report();
    // The round runs: player 1's steps advance and a piece is dealt.
    const int16_t piece = guest_half(game, kPieceQueue);
    EXPECT_GE(piece, 0) << "no current piece";
    const GameRun run = game.result();
    EXPECT_EQ(run.err.find("{\"event\":\"fatal_"), std::string::npos) << run.report();
    std::printf("one-player round: logos %.1f s, round reached after %.1f s at frame %zu\n", logos, run.seconds, run.frames);
}

}  // namespace
