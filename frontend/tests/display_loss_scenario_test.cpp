// The game when its X display goes away: the server ends, the server closes the game's connection
// (as xkill has it do) or the window is destroyed from outside (as xdotool's windowclose does). The
// game ends at once with its "fatal_display" line, exit code 70 and the diagnostics log's error
// line, and no crash: nothing of the process's teardown runs under its threads still at work. Every
// file of the data folder stays as it was, but the save the game may be writing meanwhile, which
// stays a whole file (the old one or the new one).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/rom_fixtures.h"
#include "frontend/save_container.h"
#include "frontend/tests/game_run.h"
#include "frontend/tests/x11_game_window.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vantorelium::scenario::GameRunOptions;
using vantorelium::scenario::GameSession;
using vantorelium::scenario::read_text;
using vantorelium::testkit::TempFolder;

const char kGame[] = VANTORELIUM_CARTRIDGE_FIXTURE_GAME;
const char kImage[] = VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE;
const char kSaveName[] = "vantorelium-us-rev0.eep";

// An X server of the test's own (Xvfb), so that it can be ended; the display's number is the one
// the server chose.
class VirtualDisplay {
public:
    VirtualDisplay() {
        // The server writes its number to the pipe's write end, which it inherits; the read end is ours.
        int fds[2];
        if (pipe(fds) != 0) return;
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                                         "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // Written once the server takes connections.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (pid_ > 0 && !number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() { end(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }  // empty when the server did not start

    // Ends the server as a desktop session's end does (SIGTERM) and waits for it.
    void end() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The files of a data folder by their path within it, with their bytes.
std::map<std::string, std::string> files_of(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = read_text(entry.path());
    }
    return files;
}

// Whether Xlib's own messages of a failed display are in `err`: a refused request, or a lost
// connection in either of its wordings.
bool has_xlib_message(const std::string& err) {
    if (err.find("X Error of failed request") != std::string::npos || err.find("XIO:") != std::string::npos) {
        return true;
    }
    const size_t connection = err.find("X connection to ");
    return connection != std::string::npos && err.find("broken", connection) != std::string::npos;
}

// The event lines of `err` that report the process's end: its fatal lines and a runtime error.
std::vector<std::string> fatal_reports(const std::string& err) {
    std::vector<std::string> fatal;
    for (const std::string& line : vantorelium::scenario::event_lines(err)) {
        if (line.rfind(R"({"event":"fatal_)", 0) == 0 || line.rfind(R"({"event":"runtime_error")", 0) == 0) {
            fatal.push_back(line);
        }
    }
    return fatal;
}

// Waits for the game's end and expects exit code 70 and one line that reports it, starting with
// `report`; nothing else (a sanitizer's report, Xlib's own message) is said. `run` is what it wrote.
void expect_end_with_one_report(GameSession& game, const char* label, const std::string& report,
                                vantorelium::scenario::GameRun& run) {
    ASSERT_TRUE(game.wait_for_end()) << label << ": the game did not end\n" << game.result().report();
    run = game.result();
    ASSERT_TRUE(WIFEXITED(run.status)) << label << ": ended by signal " << WTERMSIG(run.status) << "\n" << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 70) << label << "\n" << run.err;
    const std::vector<std::string> fatal = fatal_reports(run.err);
    ASSERT_EQ(fatal.size(), 1u) << label << "\n" << run.err;
    std::printf("%s: %s after %.1f s\n", label, fatal[0].c_str(), run.seconds);
    EXPECT_EQ(fatal[0].rfind(report, 0), 0u) << label << ": " << fatal[0];
    EXPECT_EQ(run.err.find("AddressSanitizer"), std::string::npos) << label << "\n" << run.err;
    EXPECT_FALSE(has_xlib_message(run.err)) << label << "\n" << run.err;
}

enum class Moment { save_appears, logos };
enum class TakenAway { server_ends, client_killed, window_destroyed };

struct Case {
    const char* label;
    Moment moment;
    TakenAway how;
    const char* reason;
};

class DisplayLoss : public ::testing::TestWithParam<Case> {};

TEST_P(DisplayLoss, EndsTheGameWithItsEventAndCodeAndLeavesItsFilesAsTheyWere) {
    const Case& c = GetParam();
    TempFolder folder;
    const fs::path data = folder.path() / "data";
    const fs::path save = data / kSaveName;
    std::string error;
    // The console's 240 lines: nothing here looks at the pictures.
    ASSERT_TRUE(vantorelium::scenario::write_settings_with_resolution(data, 1, error)) << error;
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "no virtual display could be started";

    GameRunOptions options;
    options.limit = std::chrono::seconds(300);
    options.extra_env = {"DISPLAY=" + display.name(), "XAUTHORITY=", "WAYLAND_DISPLAY="};
    GameSession game(kGame, kImage, folder.path(), options);
    // The first boot on a blank EEPROM ends its logos with the save check, which writes a fresh
    // save (the file appears when the whole store is renamed into place): taken away during the
    // logos, the renderer at work (30 frames in), or the moment the save appears.
    if (c.moment == Moment::logos) {
        ASSERT_TRUE(game.wait_for_frames(30)) << game.result().report();
    } else {
        ASSERT_TRUE(game.wait_for_frames(1)) << game.result().report();
        ASSERT_TRUE(vantorelium::scenario::wait_for_file(save, std::chrono::seconds(240)))
            << "no save written\n" << game.result().report();
    }
    std::map<std::string, std::string> before = files_of(data);

    switch (c.how) {
        case TakenAway::server_ends: display.end(); break;
        case TakenAway::client_killed:
            ASSERT_TRUE(vantorelium::scenario::kill_client_of(game.pid(), display.name().c_str()));
            break;
        case TakenAway::window_destroyed:
            ASSERT_TRUE(vantorelium::scenario::destroy_window_of(game.pid(), display.name().c_str()));
            break;
    }
    vantorelium::scenario::GameRun run;
    ASSERT_NO_FATAL_FAILURE(expect_end_with_one_report(
        game, c.label, std::string(R"({"event":"fatal_display","reason":")") + c.reason + "\"", run));

    // The files: the diagnostics file has gained the error line; the save, which the game may have
    // been writing (from before the moment or just after it), is a whole file; every other file is
    // as it was, and none is left behind.
    std::map<std::string, std::string> after = files_of(data);
    const std::string code = std::string(c.reason) == "connection_lost" ? "display_connection_lost"
                                                                         : "display_request_refused";
    if (after.count(kSaveName)) {
        std::array<uint8_t, vantorelium::kSavePayloadSize> image{};
        EXPECT_TRUE(vantorelium::read_save_container(save, image)) << c.label << ": the save is not whole";
        before.erase(kSaveName);
        after.erase(kSaveName);
    }
    for (auto& [name, bytes] : before) {
        ASSERT_TRUE(after.count(name)) << c.label << ": " << name << " is gone";
        if (name.rfind("diagnostics/", 0) == 0) {
            EXPECT_EQ(after[name], bytes + R"({"code":")" + code + R"(","event":"error"})" + "\n") << c.label;
        } else {
            EXPECT_EQ(after[name], bytes) << c.label << ": " << name << " changed";
        }
        after.erase(name);
    }
    for (const auto& [name, bytes] : after) ADD_FAILURE() << c.label << ": " << name << " was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DisplayLoss,
    ::testing::Values(Case{"the server ends while the first save is written", Moment::save_appears,
                           TakenAway::server_ends, "connection_lost"},
                      Case{"the server closes the game's connection", Moment::logos, TakenAway::client_killed,
                           "connection_lost"},
                      Case{"the window is destroyed from outside", Moment::logos, TakenAway::window_destroyed,
                           "request_refused"}),
    [](const ::testing::TestParamInfo<Case>& info) {
        switch (info.param.how) {
            case TakenAway::server_ends: return std::string("ServerEnds");
            case TakenAway::client_killed: return std::string("ClientKilled");
            case TakenAway::window_destroyed: return std::string("WindowDestroyed");
        }
        return std::string();
    });

// The game's start-up error box open when its display goes away: the box's own client killed (as
// xkill does), or the server ended. The game has no usable Vulkan driver, so its window cannot be
// made and start-up shows its error. SDL draws its own box in a process it forks, on a connection
// of that process's own, and when that box fails shows the same error in its zenity dialog, which
// the test closes as a player would. The box's process ends alone: the game ends as its start-up
// error says, with that error its one report on standard error and its one record in the
// diagnostics file, and nothing of the data folder changes.
enum class BoxLoss { box_killed, server_ends };

struct BoxCase {
    const char* label;
    BoxLoss how;
};

class ErrorBoxDisplayLoss : public ::testing::TestWithParam<BoxCase> {};

TEST_P(ErrorBoxDisplayLoss, LeavesTheGameItsOwnReportRecordAndCode) {
    using vantorelium::scenario::find_message_box;
    using vantorelium::scenario::MessageBoxKind;
    const BoxCase& c = GetParam();
    TempFolder folder;
    const fs::path data = folder.path() / "data";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "no virtual display could be started";

    GameRunOptions options;
    options.limit = std::chrono::seconds(120);
    const std::string no_driver = (folder.path() / "no-such-driver.json").string();
    options.extra_env = {"DISPLAY=" + display.name(), "XAUTHORITY=", "WAYLAND_DISPLAY=",
                         "VK_ICD_FILENAMES=" + no_driver, "VK_DRIVER_FILES=" + no_driver};
    GameSession game(kGame, kImage, folder.path(), options);
    const char* const title = "Vantorelium error";
    const auto shown = [&](MessageBoxKind kind, unsigned long& box) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until && !game.result().ended_by_itself) {
            if ((box = find_message_box(display.name().c_str(), title, kind)) != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    unsigned long box = 0;
    // SDL draws its own box with the X server's core fonts (Debian's xfonts-base).
    ASSERT_TRUE(shown(MessageBoxKind::sdl, box)) << "SDL's own error box never showed\n" << game.result().report();
    std::map<std::string, std::string> before = files_of(data);

    if (c.how == BoxLoss::box_killed) {
        ASSERT_TRUE(vantorelium::scenario::kill_client_of_window(display.name().c_str(), box));
        unsigned long dialog = 0;
        if (shown(MessageBoxKind::zenity, dialog)) {
            std::printf("%s: SDL showed the error again in its zenity dialog, closed\n", c.label);
            // Asked again while it stays open: a dialog just mapped may not take the request yet.
            while (find_message_box(display.name().c_str(), title, MessageBoxKind::zenity) == dialog &&
                   !game.result().ended_by_itself) {
                vantorelium::scenario::request_close_of_window(display.name().c_str(), dialog);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
    } else {
        display.end();
    }
    vantorelium::scenario::GameRun run;
    ASSERT_NO_FATAL_FAILURE(expect_end_with_one_report(game, c.label, R"({"event":"runtime_error","detail":")", run));

    // The diagnostics file holds the start-up error's one record, written before the box showed;
    // nothing of the folder changed after it.
    size_t records = 0;
    for (const auto& [name, bytes] : before) {
        if (name.rfind("diagnostics/", 0) == 0) {
            records += vantorelium::scenario::count_of(bytes, R"("event":"error")");
            EXPECT_NE(bytes.find(R"({"code":"runtime_error","event":"error"})"), std::string::npos) << c.label;
        }
    }
    EXPECT_EQ(records, 1u) << c.label;
    EXPECT_EQ(files_of(data), before) << c.label << ": the data folder changed after the box showed";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ErrorBoxDisplayLoss,
    ::testing::Values(BoxCase{"the box's client killed", BoxLoss::box_killed},
                      BoxCase{"the server ended with the box open", BoxLoss::server_ends}),
    [](const ::testing::TestParamInfo<BoxCase>& info) {
        return std::string(info.param.how == BoxLoss::box_killed ? "BoxKilled" : "ServerEnds");
    });

}  // namespace
