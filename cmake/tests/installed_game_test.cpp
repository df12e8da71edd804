// A player's path on the synthetic cartridge image, under a virtual display: the launcher, run from
// a package the build laid out (with the test game that accepts that image as its game), takes the
// image, installs into a fresh folder and starts the installed game from there, which boots to the
// image's main menu.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cartridge_fixture_digests.h"
#include "common/file_dialogs.h"
#include "common/tests/rom_fixtures.h"
#include "frontend/tests/game_run.h"
#include "launcher/launcher_ui.h"
#include "launcher/rom_check.h"
#include "launcher/tests/launcher_fixtures.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;
using testkit::TempFolder;
using vantorelium::scenario::count_of;
using vantorelium::scenario::read_text;

const fs::path kPackage = VANTORELIUM_FIXTURE_PACKAGE;
const fs::path kImage = VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE;

// Logos, save check, title and the main menu, as in the game's own scenario run; the time is a
// bound for a game that stopped, not a measure (the sanitizer build of the game, beside the other
// tests, on two cores of a slow machine, runs the boot at a frame or two a second).
constexpr size_t kMenuFrames = 300;
constexpr std::chrono::seconds kGameLimit{180};

using testing::ScriptedDialogs;

// The process running `executable` (a program of a fresh folder, so at most one), or 0.
pid_t process_of(const fs::path& executable) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_error;
        if (fs::read_symlink(entry.path() / "exe", link_error) == executable) return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// While alive, the process's standard output and error streams go to files, for the children it
// starts to inherit.
class StreamsToFiles {
public:
    StreamsToFiles(const fs::path& out, const fs::path& err) {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = ::dup(1);
        saved_err_ = ::dup(2);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::close(o);
        ::close(e);
    }
    ~StreamsToFiles() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_out_, 1);
        ::dup2(saved_err_, 2);
        ::close(saved_out_);
        ::close(saved_err_);
    }

private:
    int saved_out_ = -1;
    int saved_err_ = -1;
};

TEST(InstalledGame, TheLauncherFromThePackageInstallsAndTheInstalledGameReachesTheMainMenu) {
    TempFolder user;
    const fs::path target = user / "Games" / "Carrowdunes";
    ProjectProfile profile = make_project_profile();  // the build's profile, for the synthetic image
    profile.rom_sha256 = test_rom::kSyntheticRomSha256;
    ASSERT_EQ(fs::file_size(kImage), profile.rom_size);
    ASSERT_FALSE(fs::exists(kPackage / profile.game_executable));  // the game travels packed

    // The launcher's and the game's own folders, and what the game is to record.
    testing::set_environment("LOCALAPPDATA", (user / "local").string());
    testing::set_environment("XDG_DATA_HOME", (user / "xdg").string());
    testing::set_environment("VANTORELIUM_TRACE_PATH", (user / "trace.txt").string());
    testing::set_environment("VANTORELIUM_FRAME_METRICS", "1");
    set_file_dialog_backend(std::make_shared<ScriptedDialogs>(kImage, target));

    // The player's steps, one a frame once the one before has finished: choose the image, the
    // folder, install, and play once the installation is done.
    Result played{-1, "not played"};
    using Step = std::function<bool(Launcher&)>;
    const std::vector<Step> steps = {
        [](Launcher& l) { l.choose_rom(); return true; },
        [](Launcher& l) { return !l.busy() && !l.rom_selection().rom.empty(); },
        [](Launcher& l) { l.choose_install_folder(); return true; },
        [](Launcher& l) { l.begin_install(); return true; },
        [](Launcher& l) { return !l.busy() && l.page() == 3; },
        [&](Launcher& l) {
            // The player chose the console's own 240 lines on the graphics page, as in the
            // scenarios: on the software Vulkan device a picture of 1280 x 720 costs the
            // rasteriser nine times as much, and the game waits for the renderer's frames.
            std::string error;
            if (!vantorelium::scenario::write_settings_with_resolution(target / "data", 1, error)) {
                ADD_FAILURE() << "settings not written: " << error;
            }
            const StreamsToFiles streams(user / "out.txt", user / "err.txt");
            l.play();
            played = l.error();
            return true;
        },
        [](Launcher&) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            return true;
        },
    };
    size_t next = 0;
    LauncherHooks hooks;
    hooks.base_dir = kPackage;
    hooks.profile = profile;
    hooks.download = [](std::string_view, bool) { return std::vector<uint8_t>{}; };
    hooks.before_events = [&](Launcher& launcher, int frame) {
        if (frame > 3000 && next < steps.size()) {
            ADD_FAILURE() << "stuck at step " << next << ", page " << launcher.page() << ", error "
                          << launcher.error().code << " " << launcher.error().detail;
            next = steps.size() - 1;  // quit
        }
    };
    hooks.before_new_frame = [&](Launcher& launcher) {
        if (next < steps.size() && steps[next](launcher)) ++next;
    };
    char name[] = "carrowdunes-launcher";
    char* argv[] = {name, nullptr};
    const int code = launcher_main(1, argv, hooks);
    set_file_dialog_backend(nullptr);
    testing::set_environment("LOCALAPPDATA", std::nullopt);

    EXPECT_EQ(code, 0);
    ASSERT_EQ(next, steps.size());
    EXPECT_TRUE(is_installed(target, profile));
    EXPECT_EQ(testkit::read_file(target / profile.rom_cache), testkit::read_file(kImage));
    ASSERT_TRUE(played.ok()) << played.code << " " << played.detail;

    // The game runs from its folder, on the image the installation holds (it is given none).
    const fs::path game = fs::canonical(target / profile.game_executable);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    while (pid == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        pid = process_of(game);
        if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string started_err = read_text(user / "err.txt");
    ASSERT_NE(pid, 0) << "the installed game is not running:\n" << started_err;
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec), fs::canonical(target));

    size_t frames = 0;
    bool alive = true;
    while (true) {
        alive = ::kill(pid, 0) == 0 && process_of(game) == pid;
        frames = count_of(read_text(user / "trace.txt"), "end-canonical-frame\n");
        if (!alive || frames >= kMenuFrames || std::chrono::steady_clock::now() - start > kGameLimit) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (alive) {
        ::kill(pid, SIGKILL);  // the launcher's thread for the game reaps it
        for (int i = 0; i < 100 && process_of(game) == pid; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string out = read_text(user / "out.txt");
    const std::string err = read_text(user / "err.txt");
    const std::string last_err = err.size() > 3000 ? err.substr(err.size() - 3000) : err;
    for (const char* variable : {"XDG_DATA_HOME", "VANTORELIUM_TRACE_PATH", "VANTORELIUM_FRAME_METRICS"}) {
        testing::set_environment(variable, std::nullopt);
    }

    EXPECT_TRUE(alive) << "the game ended by itself after " << frames << " frames:\n" << last_err;
    EXPECT_GE(frames, kMenuFrames) << last_err;
    EXPECT_EQ(err.find("{\"event\":\"fatal_"), std::string::npos) << last_err;
    EXPECT_EQ(err.find("Unable to find a matching GBI"), std::string::npos) << last_err;
    EXPECT_NE(out.find("{\"event\":\"dravix_frame_metrics\""), std::string::npos) << out.substr(0, 3000);
    std::printf("installed game: %zu game frames in %.1f s\n", frames, seconds);
}

}  // namespace
}  // namespace vantorelium::launcher
