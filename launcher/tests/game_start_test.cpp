/*
 * Starts real child processes through play_game and start_process and checks how they were
 * started. A recorder program takes the place of the game and leaves record.txt in the game
 * folder, so a test waits for that file and then reads the working folder, session and environment
 * from it. The fixture prepares a finished installation by hand, while InstalledPrograms makes one
 * with install_game first and then starts both programs from it. Processes are counted through
 * /proc.
 */
#include "launcher/game_start.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/tests/rom_fixtures.h"
#include "launcher/install.h"
#include "launcher/rom_check.h"
#include "runtime/testing/child_process.h"
#include "launcher/tests/launcher_fixtures.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testkit::TempFolder;

// Child processes of this test process that have ended but were not reaped.
int zombie_children() {
    int zombies = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // The command name stands in parentheses and may itself contain spaces or ")", so the
        // fields are read after the last one: "7 (a) b) Z 5" gives state Z and parent 5.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid() &&
            state == 'Z') {
            ++zombies;
        }
    }
    return zombies;
}

bool wait_for(const fs::path& file) {
    // Polls every 10 ms, at most 500 times, so a game that never starts fails the test after about
    // five seconds instead of hanging it.
    for (int i = 0; i < 500 && !fs::exists(file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(file);
}

class PlayingTheGame : public ::testing::Test {
protected:
    void SetUp() override {
        testing::make_package_root(install.path(), profile, testing::GameForm::package);
        // copy_file without options fails when the destination exists, so this relies on a package
        // root of the package form having no unpacked executable.
        fs::copy_file(VANTORELIUM_ENV_RECORDER, install / profile.game_executable);
        fs::create_directories((install / profile.rom_cache).parent_path());
        testkit::write_file(install / profile.rom_cache, testkit::make_synthetic_rom());
        ::setenv("vantorelium_Data_dir", "/stale", 1);
        ::setenv("VANTORELIUM_DATA_DIRX", "kept", 1);
    }
    // The environment belongs to the whole process, so the variables would otherwise reach the
    // tests that run later.
    void TearDown() override {
        ::unsetenv("vantorelium_Data_dir");
        ::unsetenv("VANTORELIUM_DATA_DIRX");
    }
    ProjectProfile profile = testing::test_profile();
    TempFolder install;
};

TEST_F(PlayingTheGame, StartsDetachedInTheResolvedFolderWithOneDataFolderEntry) {
    TempFolder elsewhere;
    // The game is started through a link, while the record must show the canonical folder, both as
    // working folder and in the data path.
    fs::create_directory_symlink(install.path(), elsewhere / "via-link");
    const fs::path canon = fs::canonical(install.path());
    ASSERT_EQ(play_game(elsewhere / "via-link", "es", profile), Result{});
    ASSERT_TRUE(wait_for(canon / "record.txt"));
    const std::string record = read_text(canon / "record.txt");
    EXPECT_NE(record.find("cwd=" + canon.string() + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("session_leader=1\n"), std::string::npos);
    // The stale entry from SetUp differs from this name only in case and must be gone, while the
    // longer name ending in X survives: the match ignores case but covers the whole name.
    EXPECT_NE(record.find("env:VANTORELIUM_DATA_DIR=" + (canon / "data").string() + "\n"), std::string::npos);
    EXPECT_NE(record.find("env:VANTORELIUM_DATA_DIRX=kept\n"), std::string::npos);
    EXPECT_EQ(record.find("/stale"), std::string::npos);
    EXPECT_EQ(read_text(canon / "data" / "language.txt"), "es\n");

    // The finished game is reaped while the launcher stays open.
    int zombies = 1;
    for (int i = 0; i < 300 && (zombies = zombie_children()) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(zombies, 0);
}

TEST_F(PlayingTheGame, IncompleteInstallationStartsNothing) {
    fs::remove(install / profile.rom_cache);
    EXPECT_EQ(play_game(install.path(), "en", profile), (Result{10, install.path().string()}));
    EXPECT_EQ(play_game("", "en", profile), (Result{10, ""}));
    // Gives a game started by mistake time to write its record before the absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(install / "record.txt"));
}

// The player's path from a package holding the unpacked game: the installed game and launcher
// keep their run bits and start.
TEST(InstalledPrograms, GameAndLauncherStartFromTheInstallation) {
    const ProjectProfile profile = testing::test_profile();
    TempFolder source;
    TempFolder work;
    testing::make_package_root(source.path(), profile, testing::GameForm::unpacked);
    // The first required file stands for the launcher here; the loop below replaces the generated
    // placeholder with the real program.
    const fs::path launcher = profile.required_files.front();
    for (const auto& [program, name] : {std::pair{fs::path(VANTORELIUM_ENV_RECORDER), profile.game_executable},
                                        std::pair{fs::path(LAUNCHER_PROGRAM), launcher}}) {
        // The unpacked form already contains both files, so overwriting has to be allowed.
        fs::copy_file(program, source / name, fs::copy_options::overwrite_existing);
    }
    fs::permissions(source / "README.md", fs::perms::owner_read | fs::perms::group_read);  // 0440 stays 0440
    const fs::path target = work / "Carrowdunes";
    ASSERT_EQ(install_game(source.path(), target, testing::good_rom_selection(), "en", nullptr, profile), Result{});

    // The modes are compared with the source, not with fixed values, so the two programs and the
    // read-only README each have to keep their own.
    for (const fs::path& name : {profile.game_executable, launcher, fs::path("README.md")}) {
        EXPECT_EQ(fs::status(target / name).permissions(), fs::status(source / name).permissions()) << name;
    }
    ASSERT_EQ(play_game(target, "en", profile), Result{});
    EXPECT_TRUE(wait_for(target / "record.txt"));
    const testkit::ChildResult version = testkit::run_program((target / launcher).string(), {"--version"});
    EXPECT_TRUE(version.exited);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "Carrowdunes 1.2.1\n");
}

TEST(StartProcess, MissingProgramIsReportedFalse) {
    EXPECT_FALSE(start_process("/no/such/program", {}, "", ""));
}

}  // namespace
}  // namespace vantorelium::launcher
